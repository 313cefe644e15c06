/*
 * Drives the XML DOM through its COM-style interfaces and compares names, texts, result codes and
 * the serialised document. Most tests load a short text into the fixture's fresh document, pick
 * nodes by XPath, change the tree and read it back. Nodes and lists come out of the calls as
 * references the test must release, so raw output pointers are moved into a Ref soon after the
 * call. The last tests cover XmlChildReader, which walks the children of a node and is held to the
 * answers the DOM gives.
 */
#include "platform/xml/XmlDom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>
#include <utility>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Text.h"

namespace {

// The deleter that makes Ref give back one COM reference. Wrapping a pointer in a Ref adds none,
// so it must be handed a reference that is the caller's to release.
struct Releaser {
  template <class T>
  void operator()(T* object) const {
    if (object) object->Release();
  }
};
template <class T>
using Ref = std::unique_ptr<T, Releaser>;

// Takes ownership of the string and frees it. The length comes from SysStringLen, so embedded null
// characters survive, and a null string becomes an empty one.
std::u16string Take(BSTR text) {
  std::u16string value = text ? std::u16string(text, SysStringLen(text)) : std::u16string();
  SysFreeString(text);
  return value;
}

class XmlDom : public testing::Test {
 protected:
  void SetUp() override {
    IXMLDOMDocument2* created = nullptr;
    // A failed assertion here keeps the test body from running without a document.
    ASSERT_EQ(platform::CreateXmlDocument(&created), S_OK);
    document.reset(created);
  }

  // Goes by the loaded flag and not by the result code, so it serves for texts that must be
  // refused as well.
  bool LoadText(const std::u16string& text) {
    bool loaded = false;
    document->loadXML(text.c_str(), &loaded);
    return loaded;
  }

  Ref<IXMLDOMNodeList> Select(const char16_t* expression) {
    IXMLDOMNodeList* list = nullptr;
    // Expects instead of asserting, because gtest's fatal assertions cannot be used in a function
    // that returns a value.
    EXPECT_EQ(document->selectNodes(expression, &list), S_OK);
    return Ref<IXMLDOMNodeList>(list);
  }

  // The first node the expression selects.
  Ref<IXMLDOMNode> First(const char16_t* expression) {
    IXMLDOMNode* node = nullptr;
    // The list is a temporary that is released at the end of this statement, so the node has to
    // live on through its own reference.
    EXPECT_EQ(Select(expression)->nextNode(&node), S_OK);
    return Ref<IXMLDOMNode>(node);
  }

  static std::u16string NameOf(IXMLDOMNode* node) {
    BSTR name = nullptr;
    node->get_nodeName(&name);
    return Take(name);
  }
  static std::u16string TextOf(IXMLDOMNode* node) {
    BSTR text = nullptr;
    node->get_text(&text);
    return Take(text);
  }
  std::u16string Xml() {
    BSTR xml = nullptr;
    document->get_xml(&xml);
    return Take(xml);
  }

  Ref<IXMLDOMDocument2> document;
};

TEST_F(XmlDom, NodeListKeepsItsOwnPositionAndEndsForGood) {
  // The x element matches neither expression, which leaves three nodes in each list.
  ASSERT_TRUE(LoadText(u"<r><i n='1'/><i n='2'/><x/><i n='3'/></r>"));
  Ref<IXMLDOMNodeList> first = Select(u"//i");
  Ref<IXMLDOMNodeList> second = Select(u"/r/i");
  LONG length = 0;
  ASSERT_EQ(first->get_length(&length), S_OK);
  EXPECT_EQ(length, 3);
  IXMLDOMNode* node = nullptr;
  ASSERT_EQ(first->nextNode(&node), S_OK);
  Ref<IXMLDOMNode> a(node);
  ASSERT_EQ(second->nextNode(&node), S_OK);
  Ref<IXMLDOMNode> b(node);
  // The same node is the same handle, and the second list did not move the first.
  EXPECT_EQ(a.get(), b.get());
  ASSERT_EQ(first->nextNode(&node), S_OK);
  Ref<IXMLDOMNode> c(node);
  ASSERT_EQ(first->nextNode(&node), S_OK);
  Ref<IXMLDOMNode> d(node);
  IXMLDOMNode* attribute = nullptr;
  ASSERT_EQ(d->getAttributeNode(u"n", &attribute), S_OK);
  EXPECT_EQ(TextOf(attribute), u"3");
  attribute->Release();
  // Asks twice, because an exhausted list has to stay exhausted and not start over. node still
  // holds the previous pointer, so the check also shows that the call clears it.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(first->nextNode(&node), S_FALSE);
    EXPECT_EQ(node, nullptr);
  }
}

TEST_F(XmlDom, BadExpressionsAndNonNodeSetsAreRefused) {
  ASSERT_TRUE(LoadText(u"<r/>"));
  // A non-null marker that must not be used or released; it shows that a failing call sets the
  // output to null.
  IXMLDOMNodeList* list = reinterpret_cast<IXMLDOMNodeList*>(1);
  EXPECT_EQ(document->selectNodes(u"//[", &list), E_FAIL);
  EXPECT_EQ(list, nullptr);
  // A valid expression whose value is a number, so there is no node set to return.
  EXPECT_EQ(document->selectNodes(u"count(//r)", &list), E_FAIL);
  EXPECT_EQ(document->selectNodes(nullptr, &list), E_INVALIDARG);
  // Matching nothing is no error: the result is an empty list. The -1 below shows that the length
  // is really written.
  Ref<IXMLDOMNodeList> none = Select(u"//missing");
  LONG length = -1;
  none->get_length(&length);
  EXPECT_EQ(length, 0);
}

TEST_F(XmlDom, ElementTextIsTheTextOfAllDescendants) {
  ASSERT_TRUE(LoadText(u"<r>a<b>b<c>c</c></b><!--no--><![CDATA[d]]></r>"));
  IXMLDOMNode* root = nullptr;
  ASSERT_EQ(document->get_documentElement(&root), S_OK);
  Ref<IXMLDOMNode> owner(root);
  // The texts a, b and c and the CDATA section's d are joined in document order, and the comment
  // contributes nothing.
  EXPECT_EQ(TextOf(root), u"abcd");
  // Replaces the whole content, child elements included, as the serialised form below shows.
  ASSERT_EQ(root->put_text(u"new"), S_OK);
  EXPECT_EQ(Xml(), u"<r>new</r>");
}

TEST_F(XmlDom, AttributesComeInDocumentOrderAndKeepTheirPlace) {
  ASSERT_TRUE(LoadText(u"<r z='1' a='2' m='3'/>"));
  IXMLDOMNode* root = nullptr;
  document->get_documentElement(&root);
  Ref<IXMLDOMNode> owner(root);
  // An existing attribute changes its value in place, while the new b goes to the end, so the
  // order becomes z, a, m, b.
  ASSERT_EQ(root->setAttribute(u"a", u"x"), S_OK);
  ASSERT_EQ(root->setAttribute(u"b", u"<&\""), S_OK);
  IXMLDOMNamedNodeMap* map = nullptr;
  ASSERT_EQ(root->get_attributes(&map), S_OK);
  Ref<IXMLDOMNamedNodeMap> attributes(map);
  LONG length = 0;
  attributes->get_length(&length);
  ASSERT_EQ(length, 4);
  const char16_t* names[] = {u"z", u"a", u"m", u"b"};
  for (LONG i = 0; i < length; ++i) {
    IXMLDOMNode* item = nullptr;
    ASSERT_EQ(attributes->get_item(i, &item), S_OK);
    EXPECT_EQ(NameOf(item), names[i]);
    item->Release();
  }
  // The <, & and quote of the new value come back escaped, and the single quotes of the source
  // have become double ones.
  EXPECT_EQ(Xml(), u"<r z=\"1\" a=\"x\" m=\"3\" b=\"&lt;&amp;&quot;\"/>");
  // A name with a space is no XML name.
  EXPECT_EQ(root->setAttribute(u"bad name", u"v"), E_INVALIDARG);
}

// An element with many attributes is found through an index; every change
// made through the DOM, to it or to other elements, keeps by-name and
// by-position answers as a plain list of the attributes would give them.
TEST_F(XmlDom, LongAttributeListsAnswerAsTheListThroughEveryChange) {
  ASSERT_TRUE(LoadText(u"<r><e/><f/></r>"));
  Ref<IXMLDOMNode> root = First(u"/r");
  Ref<IXMLDOMNode> element = First(u"/r/e");
  Ref<IXMLDOMNode> other = First(u"/r/f");
  IXMLDOMNamedNodeMap* rawMap = nullptr;
  // The map is fetched once, before the changes, and has to show the current attributes at every
  // step.
  ASSERT_EQ(element->get_attributes(&rawMap), S_OK);
  Ref<IXMLDOMNamedNodeMap> map(rawMap);
  // The expected attributes as name and value pairs in document order, which the element is
  // compared with after each step.
  std::vector<std::pair<std::u16string, std::u16string>> model;
  auto nameOf = [](unsigned k) { return u"a" + platform::Utf8ToUtf16(std::to_string(k)); };
  // A fixed seed repeats the same sequence on every run, so a failing step number can be
  // reproduced. Unsigned overflow wraps by definition.
  unsigned seed = 12345;
  auto next = [&](unsigned bound) {
    seed = seed * 1103515245u + 12345u;
    // The upper bits are used because the low bits of such a generator repeat after very few
    // steps.
    return (seed >> 16) % bound;
  };
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE(step);
    // Only 40 names are drawn from in 600 steps, so steps soon hit existing attributes as well as
    // new ones.
    const std::u16string name = nameOf(next(40));
    const std::u16string value = platform::Utf8ToUtf16("v" + std::to_string(step));
    // Looked up before the change, to know whether a namesake exists. The iterator stays usable
    // until the model itself is changed below.
    auto kept = std::find_if(model.begin(), model.end(), [&](const auto& entry) { return entry.first == name; });
    // Of five equally likely cases, 1 falls through to 2 and 2 falls through to the default, so
    // each path ends by giving the element the new value.
    switch (next(5)) {
      case 0: {  // through a detached attribute node, which replaces a namesake in its place
        IXMLDOMNode* created = nullptr;
        ASSERT_EQ(document->createAttribute(name.c_str(), &created), S_OK);
        Ref<IXMLDOMNode> attribute(created);
        attribute->put_nodeValue(value.c_str());
        IXMLDOMNode* replaced = nullptr;
        ASSERT_EQ(element->setAttributeNode(attribute.get(), &replaced), S_OK);
        // A node comes back exactly when the name was already there, and that reference is the
        // test's to release.
        EXPECT_EQ(replaced != nullptr, kept != model.end());
        if (replaced) replaced->Release();
        break;
      }
      case 1:  // another element takes the index for a while
        // Twelve attributes are enough for the other element to need an index of its own.
        for (unsigned k = 0; k < 12; ++k) other->setAttribute(nameOf(k).c_str(), u"x");
        other->setAttribute(name.c_str(), u"y");
        [[fallthrough]];
      case 2: {  // the element moves out of the tree and back
        IXMLDOMNode* removed = nullptr;
        // The test holds the element through its own Ref, so it outlives the removal and keeps its
        // attributes.
        ASSERT_EQ(root->removeChild(element.get(), &removed), S_OK);
        Ref<IXMLDOMNode> held(removed);
        ASSERT_EQ(root->appendChild(element.get(), nullptr), S_OK);
        [[fallthrough]];
      }
      default:
        ASSERT_EQ(element->setAttribute(name.c_str(), value.c_str()), S_OK);
    }
    // Mirrors the rule for the element: a known name keeps its place and a new one goes to the
    // end.
    if (kept != model.end()) {
      kept->second = value;
    } else {
      model.emplace_back(name, value);
    }
    LONG length = 0;
    map->get_length(&length);
    ASSERT_EQ(static_cast<size_t>(length), model.size());
    // Checks position, lookup on the element and lookup through the map, since each could go stale
    // separately.
    for (size_t k = 0; k < model.size(); ++k) {
      IXMLDOMNode* item = nullptr;
      ASSERT_EQ(map->get_item(static_cast<LONG>(k), &item), S_OK);
      EXPECT_EQ(NameOf(item), model[k].first);
      item->Release();
      IXMLDOMNode* found = nullptr;
      ASSERT_EQ(element->getAttributeNode(model[k].first.c_str(), &found), S_OK);
      EXPECT_EQ(TextOf(found), model[k].second);
      found->Release();
      ASSERT_EQ(map->getNamedItem(model[k].first.c_str(), &found), S_OK);
      EXPECT_EQ(TextOf(found), model[k].second);
      found->Release();
    }
    IXMLDOMNode* missing = nullptr;
    EXPECT_EQ(element->getAttributeNode(u"absent", &missing), S_FALSE);
  }
}

TEST_F(XmlDom, RemovedNodeLivesOnAndCanBeAppendedAgain) {
  ASSERT_TRUE(LoadText(u"<r><a><b>t</b></a><c/></r>"));
  IXMLDOMNode* root = nullptr;
  document->get_documentElement(&root);
  Ref<IXMLDOMNode> owner(root);
  Ref<IXMLDOMNodeList> found = Select(u"//b");
  IXMLDOMNode* b = nullptr;
  found->nextNode(&b);
  Ref<IXMLDOMNode> heldB(b);
  IXMLDOMNode* a = nullptr;
  root->get_firstChild(&a);
  Ref<IXMLDOMNode> heldA(a);
  IXMLDOMNode* removed = nullptr;
  ASSERT_EQ(root->removeChild(a, &removed), S_OK);
  Ref<IXMLDOMNode> heldRemoved(removed);
  // Removal hands back the same object and not a copy, so the two pointers are equal.
  EXPECT_EQ(removed, a);
  EXPECT_EQ(Xml(), u"<r><c/></r>");
  IXMLDOMNode* parent = nullptr;
  EXPECT_EQ(a->get_parentNode(&parent), S_FALSE);
  // The held grandchild followed its node out of the tree.
  EXPECT_EQ(TextOf(b), u"t");
  IXMLDOMNode* c = nullptr;
  root->get_firstChild(&c);
  Ref<IXMLDOMNode> heldC(c);
  // The removed subtree moves below c as a whole, with b still inside it.
  ASSERT_EQ(c->appendChild(a, nullptr), S_OK);
  EXPECT_EQ(Xml(), u"<r><c><a><b>t</b></a></c></r>");
  ASSERT_EQ(b->get_parentNode(&parent), S_OK);
  EXPECT_EQ(parent, a);
  parent->Release();
  // A node cannot go below itself, and a removed child is no longer a child.
  EXPECT_EQ(b->appendChild(c, nullptr), E_FAIL);
  // b is a grandchild further down and not a direct child of the root, so the root cannot remove
  // it.
  EXPECT_EQ(root->removeChild(b, nullptr), E_INVALIDARG);
}

// Only the top of a detached subtree stands alone: below it, parents and
// siblings are there as in the tree, so a removed or not yet appended subtree
// can be walked like any other.
TEST_F(XmlDom, NodesBelowADetachedNodeKeepTheirParentAndSiblings) {
  ASSERT_TRUE(LoadText(u"<r><a><b/><c/></a><d/></r>"));
  Ref<IXMLDOMNode> heldA = First(u"/r/a");
  IXMLDOMNode* a = heldA.get();
  // The null output means the caller does not want the reference to the removed node; heldA keeps
  // it alive.
  ASSERT_EQ(First(u"/r")->removeChild(a, nullptr), S_OK);
  IXMLDOMNode* created = nullptr;
  ASSERT_EQ(document->createElement(u"e", &created), S_OK);
  Ref<IXMLDOMNode> heldCreated(created);
  for (const char16_t* name : {u"f", u"g"}) {
    IXMLDOMNode* child = nullptr;
    ASSERT_EQ(document->createElement(name, &child), S_OK);
    ASSERT_EQ(created->appendChild(child, nullptr), S_OK);
    // Gives up the test's reference at once, since the child is now held by the tree it was
    // appended to.
    child->Release();
  }
  struct Walk { IXMLDOMNode* top; std::u16string first; std::u16string second; };
  // One top was removed from the document and the other was never part of it; both must allow the
  // same walk.
  for (const Walk& walk : {Walk{a, u"b", u"c"}, Walk{created, u"f", u"g"}}) {
    SCOPED_TRACE(platform::ToUtf8(NameOf(walk.top).c_str()));
    IXMLDOMNode* node = nullptr;
    ASSERT_EQ(walk.top->get_firstChild(&node), S_OK);
    Ref<IXMLDOMNode> first(node);
    EXPECT_EQ(NameOf(first.get()), walk.first);
    ASSERT_EQ(first->get_nextSibling(&node), S_OK);
    Ref<IXMLDOMNode> second(node);
    EXPECT_EQ(NameOf(second.get()), walk.second);
    ASSERT_EQ(second->get_parentNode(&node), S_OK);
    Ref<IXMLDOMNode> parent(node);
    EXPECT_EQ(parent.get(), walk.top);
    // The detached top has no parent and no siblings among the other detached nodes.
    EXPECT_EQ(walk.top->get_parentNode(&node), S_FALSE);
    EXPECT_EQ(walk.top->get_nextSibling(&node), S_FALSE);
  }
}

TEST_F(XmlDom, BuiltDocumentHasOneRootAndAProcessingInstruction) {
  IXMLDOMNode* pi = nullptr;
  ASSERT_EQ(document->createProcessingInstruction(u"xml", u"version='1.0'", &pi), S_OK);
  Ref<IXMLDOMNode> heldPi(pi);
  ASSERT_EQ(document->appendChild(pi, nullptr), S_OK);
  IXMLDOMNode* root = nullptr;
  ASSERT_EQ(document->createElement(u"root", &root), S_OK);
  Ref<IXMLDOMNode> heldRoot(root);
  IXMLDOMNode* attribute = nullptr;
  ASSERT_EQ(document->createAttribute(u"k", &attribute), S_OK);
  Ref<IXMLDOMNode> heldAttribute(attribute);
  ASSERT_EQ(attribute->put_nodeValue(u"v"), S_OK);
  ASSERT_EQ(root->setAttributeNode(attribute, nullptr), S_OK);
  // The attribute already belongs to an element, and even setting it on that same element again is
  // refused.
  EXPECT_EQ(root->setAttributeNode(attribute, nullptr), E_INVALIDARG);  // already in use
  ASSERT_EQ(document->appendChild(root, nullptr), S_OK);
  IXMLDOMNode* second = nullptr;
  ASSERT_EQ(document->createElement(u"second", &second), S_OK);
  Ref<IXMLDOMNode> heldSecond(second);
  // The document has its root element by now, and a second one is refused while the first stays.
  EXPECT_EQ(document->appendChild(second, nullptr), E_FAIL);
  EXPECT_EQ(Xml(), u"<?xml version=\"1.0\"?><root k=\"v\"/>");
  IXMLDOMNode* none = nullptr;
  EXPECT_EQ(document->createElement(u"", &none), E_INVALIDARG);
  EXPECT_EQ(document->createElement(nullptr, &none), E_INVALIDARG);
  // The parent of the root element is the document object itself.
  IXMLDOMNode* parent = nullptr;
  ASSERT_EQ(root->get_parentNode(&parent), S_OK);
  // The cast converts to the node interface, so that pointers of the same type are compared.
  EXPECT_EQ(parent, static_cast<IXMLDOMNode*>(document.get()));
  parent->Release();
}

TEST_F(XmlDom, MalformedTextLeavesTheDocumentEmpty) {
  ASSERT_TRUE(LoadText(u"<r/>"));
  // In turn: nothing at all, an unclosed element, a mismatched end tag, two roots, text outside
  // the root, and a comment without a root.
  for (const char16_t* text : {u"", u"<a>", u"<a></b>", u"<a/><b/>", u"text<a/>", u"<!-- only -->"}) {
    SCOPED_TRACE(platform::ToUtf8(text));
    EXPECT_FALSE(LoadText(text));
    IXMLDOMNode* root = nullptr;
    // The content loaded before must be gone, not kept, when a load fails.
    EXPECT_EQ(document->get_documentElement(&root), S_FALSE);
  }
}

TEST_F(XmlDom, NoEntityIsExpandedAndNothingOutsideIsFetched) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "xmldom-entities";
  std::filesystem::create_directories(folder);
  const std::filesystem::path secret = folder / "secret.txt";
  // The file really exists, so a parser that fetched external entities would bring its text into
  // the document.
  std::ofstream(secret) << "SECRET";
  const std::string text = "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret.string() +
                           "\"><!ENTITY i \"inner\">]><r>&e;&i;&amp;&#x41;</r>";
  ASSERT_TRUE(LoadText(platform::Utf8ToUtf16(text)));
  IXMLDOMNode* root = nullptr;
  document->get_documentElement(&root);
  Ref<IXMLDOMNode> owner(root);
  const std::u16string content = TextOf(root);
  EXPECT_EQ(content.find(u"SECRET"), std::u16string::npos);
  EXPECT_EQ(content.find(u"inner"), std::u16string::npos);
  // The predefined &amp; and the character reference 0x41, the letter A, are still resolved; the
  // declared entities e and i are the ones left unexpanded.
  EXPECT_NE(content.find(u"&A"), std::u16string::npos);
  std::filesystem::remove_all(folder);
}

TEST_F(XmlDom, SaveAndLoadKeepNonAsciiText) {
  // The file name is outside ASCII too, so the path conversion is tested along with the content.
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "xmldom-ümlaut.xml";
  // The last character lies beyond U+FFFF and takes two UTF-16 units, which must survive the way
  // through the file.
  ASSERT_TRUE(LoadText(u"<r a='Grüße €'>日本語 \U0001F600</r>"));
  const std::u16string before = Xml();
  ASSERT_EQ(document->save(platform::Utf8ToUtf16(file.string()).c_str()), S_OK);
  bool loaded = false;
  ASSERT_EQ(document->load(platform::Utf8ToUtf16(file.string()).c_str(), &loaded), S_OK);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(Xml(), before);
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // These three bytes are U+65E5, the first character of the element's text.
  EXPECT_NE(bytes.find("\xE6\x97\xA5"), std::string::npos);  // UTF-8 on disk
  std::filesystem::remove(file);
  // A missing file gives S_FALSE and clears the flag, which was true from the load before, whereas
  // a save that cannot write is an error.
  EXPECT_EQ(document->load(u"/nonexistent/file.xml", &loaded), S_FALSE);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(document->save(u""), E_INVALIDARG);
  EXPECT_EQ(document->save(u"/nonexistent/folder/x.xml"), E_FAIL);
}

TEST_F(XmlDom, HandlesOutliveTheirDocument) {
  ASSERT_TRUE(LoadText(u"<r><a>kept</a></r>"));
  Ref<IXMLDOMNodeList> list = Select(u"//a");
  // Drops the fixture's reference; from here on the list alone has to keep the tree alive.
  document.reset();
  IXMLDOMNode* a = nullptr;
  ASSERT_EQ(list->nextNode(&a), S_OK);
  EXPECT_EQ(TextOf(a), u"kept");
  IXMLDOMNode* parent = nullptr;
  ASSERT_EQ(a->get_parentNode(&parent), S_OK);
  IXMLDOMNode* top = nullptr;
  ASSERT_EQ(parent->get_parentNode(&top), S_OK);
  DOMNodeType type = NODE_INVALID;
  top->get_nodeType(&type);
  // The walk upwards still reaches the document node, although the test no longer holds it.
  EXPECT_EQ(type, NODE_DOCUMENT);
  top->Release();
  parent->Release();
  a->Release();
}

// Switching a feature off is accepted because that is how the parser works anyway; switching it on
// must fail so that the caller finds out. A known property with an unsupported value and an
// unknown property get different codes.
TEST_F(XmlDom, SettingsAskingForMoreThanPlainParsingAreRefused) {
  EXPECT_EQ(document->put_async(false), S_OK);
  EXPECT_EQ(document->put_validateOnParse(false), S_OK);
  EXPECT_EQ(document->put_resolveExternals(false), S_OK);
  EXPECT_EQ(document->put_resolveExternals(true), E_NOTIMPL);
  EXPECT_EQ(document->put_validateOnParse(true), E_NOTIMPL);
  EXPECT_EQ(document->setProperty(u"SelectionLanguage", u"XPath"), S_OK);
  EXPECT_EQ(document->setProperty(u"SelectionLanguage", u"XSLPattern"), E_NOTIMPL);
  EXPECT_EQ(document->setProperty(u"Other", u"x"), E_INVALIDARG);
}

}  // namespace

namespace {

// What the child reader sees of each child: the attribute `a`, or "-".
std::vector<std::string> ReadChildren(IXMLDOMNode* parent, uint32_t* count = nullptr) {
  platform::XmlChildReader reader(parent);
  // Read before the first Next, so the count must be the full number of children and not the
  // progress so far.
  if (count) *count = reader.Count();
  std::vector<std::string> seen;
  while (reader.Next()) {
    const std::optional<std::string_view> value = reader.Attribute("a");
    // The value is copied, since the view does not own its characters and the reader moves on.
    seen.push_back(value ? std::string(*value) : "-");
  }
  // Past the end the reader has to stay there, and no attribute of the last child may remain
  // readable.
  EXPECT_FALSE(reader.Next());
  EXPECT_FALSE(reader.Attribute("a"));
  return seen;
}

}  // namespace

TEST_F(XmlDom, ChildReaderSeesEveryChildAndTheAttributesOfElements) {
  // Seven children: text, element, comment, two elements, a processing instruction and an element.
  // The last one has a child element named a, which must not be taken for an attribute.
  ASSERT_TRUE(LoadText(u"<r>text<e a='1' b='2'/><!--note--><e b='3'/><e a='caf\u00E9 &amp; &#x41;'/>"
                       u"<?pi data?><e><a>not an attribute</a></e></r>"));
  const Ref<IXMLDOMNode> root = First(u"/r");
  uint32_t count = 0;
  EXPECT_EQ(ReadChildren(root.get(), &count),
            (std::vector<std::string>{"-", "1", "-", "-", "caf\xC3\xA9 & A", "-", "-"}));
  IXMLDOMNodeList* children = nullptr;
  ASSERT_EQ(root->get_childNodes(&children), S_OK);
  LONG listed = 0;
  children->get_length(&listed);
  children->Release();
  // Non-element children count too, so the number has to match the DOM's own child list.
  EXPECT_EQ(count, static_cast<uint32_t>(listed));
  // Documents and elements without children, attributes and no node at all
  // have none to read.
  EXPECT_EQ(ReadChildren(First(u"/r/e[2]").get(), &count), std::vector<std::string>{});
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ReadChildren(First(u"/r/e/@a").get()), std::vector<std::string>{});
  EXPECT_EQ(ReadChildren(nullptr), std::vector<std::string>{});
  // The document's one child is the root element, which has no attribute a.
  EXPECT_EQ(ReadChildren(document.get()), std::vector<std::string>{"-"});
}

TEST_F(XmlDom, ChildReaderFindsTheAttributeGetNamedItemFinds) {
  // Past eight attributes the DOM looks names up through an index.
  std::u16string attributes;
  for (int i = 0; i < 12; ++i) attributes += u" n" + platform::Utf8ToUtf16(std::to_string(i)) + u"='v'";
  ASSERT_TRUE(LoadText(u"<r><e" + attributes + u" a='last'/></r>"));
  const Ref<IXMLDOMNode> element = First(u"/r/e");
  // Changed after loading, so the reader has to see the current value and not the parsed one.
  ASSERT_EQ(element->setAttribute(u"n3", u"changed"), S_OK);
  platform::XmlChildReader reader(First(u"/r").get());
  ASSERT_TRUE(reader.Next());
  EXPECT_EQ(reader.Attribute("a"), std::optional<std::string_view>("last"));
  EXPECT_EQ(reader.Attribute("n3"), std::optional<std::string_view>("changed"));
  // n is the beginning of twelve attribute names but equals none, so names must be compared whole.
  EXPECT_EQ(reader.Attribute("n"), std::nullopt);
}

TEST_F(XmlDom, ChildReaderKeepsItsNodeAlive) {
  ASSERT_TRUE(LoadText(u"<r><e a='kept'/></r>"));
  // The Ref returned by First ends with this statement and the document goes next, which leaves
  // the reader as the sole holder of the node.
  platform::XmlChildReader reader(First(u"/r").get());
  document.reset();
  ASSERT_TRUE(reader.Next());
  EXPECT_EQ(reader.Attribute("a"), std::optional<std::string_view>("kept"));
}
