/*
 * Drives CXMLParser over short XML literals: loading, selecting, reading, editing, saving and
 * loading again. The fixture gives each test its own parser, and its helpers turn the returned
 * BSTRs into std::u16string and free them, so that expectations compare plain values. A document
 * has to be loaded or created before anything can be selected or appended. Nodes and lists come
 * back as handles that the tests give to ReleaseNode or ReleaseList, which also set the caller's
 * variable to null.
 */
#include "core/xml/XMLParser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <string>

#include "RuvResultCodes.h"
#include "platform/Text.h"

namespace {

// The three items differ on purpose. The second has no attributes, so attribute searches must step
// over it; the third keeps its text in a nested element; and the source names differ in case from
// the values the tests search for.
constexpr char kBookmarks[] =
    "<list>"
    "<item source-name='Alpha' kind='a'>one</item>"
    "<item>no attributes</item>"
    "<item source-name='BETA' kind='b'><name>two</name><empty/></item>"
    "</list>";

// GoogleTest builds a new fixture for each TEST_F, so a document or the raw-text setting of one
// test does not reach the next.
class XmlParser : public testing::Test {
 protected:
  // The length counts bytes without the closing zero, so an é in UTF-8 counts as two. A failed
  // ASSERT leaves only this helper, not the test that called it.
  void Load(const char* text) { ASSERT_EQ(parser.LoadUtf8(text, static_cast<int>(strlen(text))), ResultOk); }

  // A null result becomes "<null>", which keeps it apart from an empty text. The check is an
  // EXPECT because ASSERT macros can't be used in a function that returns a value.
  std::u16string Text(IXMLDOMNode* node) {
    BSTR text = nullptr;
    EXPECT_EQ(parser.GetNodeText(&text, node), ResultOk);
    std::u16string value = text ? std::u16string(text) : u"<null>";
    parser.FreeString(&text);
    return value;
  }

  // An attribute that can't be read gives "<missing>", while one that is present but empty gives
  // an empty string. The early return has nothing to free, as a failing call leaves the null in
  // place.
  std::u16string Attribute(IXMLDOMNode* node, const char16_t* name) {
    BSTR text = nullptr;
    if (parser.GetAttributeText(&text, node, name) != ResultOk) return u"<missing>";
    std::u16string value(text);
    parser.FreeString(&text);
    return value;
  }

  // Takes the parser as an argument because the save test compares the XML of several parsers;
  // each string goes back to the parser that made it.
  std::u16string Xml(CXMLParser& source) {
    BSTR xml = nullptr;
    EXPECT_EQ(source.GetXml(&xml), ResultOk);
    std::u16string value(xml);
    source.FreeString(&xml);
    return value;
  }

  CXMLParser parser;
};

TEST_F(XmlParser, NextNodeWalksOnceAndStaysAtTheEnd) {
  Load(kBookmarks);
  // The result is a list of every match, here all three items, not just the first one.
  IXMLDOMNodeList* list = parser.SelectSingleNode(u"/list/item");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(parser.GetListLength(list), 3u);
  std::u16string seen;
  // The third item reads as "two": the text comes from its nested name element, and the empty
  // element adds nothing.
  while (IXMLDOMNode* node = parser.NextNode(list)) {
    seen += Text(node) + u"|";
    parser.ReleaseNode(&node);
    EXPECT_EQ(node, nullptr);
  }
  EXPECT_EQ(seen, u"one|no attributes|two|");
  // Asked twice, since a list that started over after its first null would pass a single check.
  EXPECT_EQ(parser.NextNode(list), nullptr);
  EXPECT_EQ(parser.NextNode(list), nullptr);
  EXPECT_EQ(parser.ReleaseList(&list), ResultOk);
  EXPECT_EQ(list, nullptr);
  // A null address is an error for ReleaseList, whereas a null list simply reads as one with no
  // nodes.
  EXPECT_EQ(parser.ReleaseList(nullptr), ErrorBadPointer);
  EXPECT_EQ(parser.NextNode(nullptr), nullptr);
  EXPECT_EQ(parser.GetListLength(nullptr), 0u);
}

TEST_F(XmlParser, SelectionGivesEmptyListsForNoMatchAndNullForBadExpressions) {
  Load(kBookmarks);
  IXMLDOMNodeList* none = parser.SelectSingleNode(u"//missing");
  // No match still gives a real list, which has to be released like a filled one.
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(parser.GetListLength(none), 0u);
  parser.ReleaseList(&none);
  EXPECT_EQ(parser.SelectSingleNode(u"//["), nullptr);
  EXPECT_EQ(parser.SelectSingleNode(nullptr), nullptr);
  // With no document loaded even a valid expression gives null, not an empty list.
  CXMLParser empty;
  EXPECT_EQ(empty.SelectSingleNode(u"//item"), nullptr);
}

TEST_F(XmlParser, FindNodeByAttributeSkipsNodesWithoutItAndIgnoresCase) {
  Load(kBookmarks);
  // The second item lacks source-name and lies before the match, so the search has to go on past
  // it; "beta" then matches "BETA".
  IXMLDOMNode* beta = parser.FindNodeByAttribute(u"//item", u"source-name", u"beta");
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(Attribute(beta, u"kind"), u"b");
  parser.ReleaseNode(&beta);
  // A null value accepts any value, so the first item that has a kind at all is found.
  IXMLDOMNode* first = parser.FindNodeByAttribute(u"//item", u"kind", nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Attribute(first, u"kind"), u"a");
  parser.ReleaseNode(&first);
  // With a null name as well, the first node of the expression is taken. Other tests use this form
  // to fetch a single node by path.
  IXMLDOMNode* any = parser.FindNodeByAttribute(u"//item", nullptr, nullptr);
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(Text(any), u"one");
  parser.ReleaseNode(&any);
  EXPECT_EQ(parser.FindNodeByAttribute(u"//item", u"kind", u"c"), nullptr);
  EXPECT_EQ(parser.FindNodeByAttribute(u"//item", u"absent", nullptr), nullptr);
}

TEST_F(XmlParser, MissingAttributeLeavesTheOutputAlone) {
  Load(kBookmarks);
  // XPath positions start at one, so this is the item without attributes.
  IXMLDOMNode* second = parser.FindNodeByAttribute(u"/list/item[2]", nullptr, nullptr);
  ASSERT_NE(second, nullptr);
  BSTR text = SysAllocString(u"kept");
  BSTR before = text;
  EXPECT_EQ(parser.GetAttributeText(&text, second, u"kind"), ErrorUnexpected);
  // Comparing pointers shows that the failed call neither cleared nor replaced the caller's
  // string, which the test therefore still has to free.
  EXPECT_EQ(text, before);
  SysFreeString(text);
  EXPECT_EQ(parser.GetAttributeText(&text, nullptr, u"kind"), ErrorUnexpected);
  parser.ReleaseNode(&second);
}

TEST_F(XmlParser, NodeTextIsDecodedUnlessRaw) {
  // The references are escaped twice. Parsing turns &amp;lt; into &lt;, which is the raw text; the
  // decoding under test then turns that into <.
  Load("<r a='&amp;amp;'>&amp;lt;x<e/></r>");
  IXMLDOMNode* root = parser.FindNodeByAttribute(u"/r", nullptr, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Text(root), u"<x");
  EXPECT_EQ(Attribute(root, u"a"), u"&");
  // The setting acts when a text is read, not when it is parsed: the same node now gives its
  // undecoded text without a new load.
  parser.SetRawText(1);
  EXPECT_EQ(Text(root), u"&lt;x");
  EXPECT_EQ(Attribute(root, u"a"), u"&amp;");
  IXMLDOMNode* empty = parser.SelectRelativeNode(root, u"e");
  ASSERT_NE(empty, nullptr);
  // An element without content succeeds with an empty string; a null would have shown as "<null>".
  EXPECT_EQ(Text(empty), u"");
  parser.ReleaseNode(&empty);
  parser.ReleaseNode(&root);
  BSTR text = nullptr;
  EXPECT_EQ(parser.GetNodeText(&text, nullptr), ErrorBadPointer);
}

// Read in place, each attribute reads as through its handle, decoded or raw:
// references left after parsing, a cut at a decoded U+0000, text beyond
// ASCII, a short text after a long one in the same buffer.
TEST_F(XmlParser, AttributesReadInPlaceReadAsThroughHandles) {
  // The root has seven children. The leading text and the comment can't carry attributes, so they
  // must read as missing both ways, just like the last element, which has only b. Once parsed, the
  // first value is &lt;&#x0041;&#x41;, so there are references left to decode.
  Load("<r>text<e a='&amp;lt;&amp;#x0041;&amp;#x41;' b='x'/><!--c-->"
       "<e a='before&amp;#x0000;after'/><e a='caf\xC3\xA9 \xF0\x9F\x98\x80'/><e a=''/><e b='no a'/></r>");
  IXMLDOMNode* root = parser.FindNodeByAttribute(u"/r", nullptr, nullptr);
  ASSERT_NE(root, nullptr);
  for (const uint32_t raw : {0u, 1u}) {
    SCOPED_TRACE(raw);
    parser.SetRawText(raw);
    IXMLDOMNodeList* children = parser.GetChildNodes(root);
    // The reader and the list walk the same children in step; a differing count would pair the
    // wrong nodes below.
    platform::XmlChildReader reader(root);
    EXPECT_EQ(reader.Count(), parser.GetListLength(children));
    std::u16string read;
    while (reader.Next()) {
      IXMLDOMNode* child = parser.NextNode(children);
      ASSERT_NE(child, nullptr);
      const std::u16string expected = Attribute(child, u"a");
      // The old content must be replaced, not appended to. When the read fails the buffer is
      // ignored, so what it holds then does not matter.
      read = u"stale";
      EXPECT_EQ(parser.ReadAttributeText(reader, "a", read) ? read : u"<missing>", expected);
      parser.ReleaseNode(&child);
    }
    EXPECT_EQ(parser.NextNode(children), nullptr);
    parser.ReleaseList(&children);
  }
  parser.ReleaseNode(&root);
}

TEST_F(XmlParser, RelativeSelectionStartsBelowTheGivenNode) {
  Load("<r><a><x>first</x></a><a><x>second</x><b><x>deep</x></b></a></r>");
  IXMLDOMNode* root = parser.FindNodeByAttribute(u"/r", nullptr, nullptr);
  IXMLDOMNode* secondA = parser.FindNodeByAttribute(u"/r/a[2]", nullptr, nullptr);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(secondA, nullptr);
  struct RelativeCase {
    IXMLDOMNode* node;
    const char16_t* path;
    const char16_t* text;
  };
  // A leading slash does not lead back to the document: /a/x still starts at r, and //x from the
  // second a gives "second", where a search of the whole document would meet "first" earlier.
  const RelativeCase cases[] = {
      {root, u"a/x", u"first"}, {root, u"/a/x", u"first"}, {secondA, u"x", u"second"},
      {secondA, u"//x", u"second"}, {secondA, u"b/x", u"deep"},
  };
  for (const RelativeCase& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.path));
    IXMLDOMNode* found = parser.SelectRelativeNode(c.node, c.path);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Text(found), c.text);
    parser.ReleaseNode(&found);
  }
  EXPECT_EQ(parser.SelectRelativeNode(secondA, nullptr), nullptr);
  EXPECT_EQ(parser.SelectRelativeNode(secondA, u"missing"), nullptr);
  BSTR path = nullptr;
  ASSERT_EQ(parser.GetNodePath(&path, secondA), ResultOk);
  // The path leaves out both the root element and the position, so the node selected by /r/a[2]
  // reads as /a.
  EXPECT_EQ(std::u16string(path), u"/a");
  parser.FreeString(&path);
  EXPECT_EQ(parser.GetNodePath(&path, nullptr), ErrorBadArgument);
  parser.ReleaseNode(&secondA);
  parser.ReleaseNode(&root);
}

TEST_F(XmlParser, FindChildBySourceNameComparesIgnoringCase) {
  Load(kBookmarks);
  IXMLDOMNode* root = parser.FindNodeByAttribute(u"/list", nullptr, nullptr);
  IXMLDOMNode* alpha = parser.FindChildBySourceName(root, u"source-name", u"ALPHA");
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(Attribute(alpha, u"kind"), u"a");
  parser.ReleaseNode(&alpha);
  // As in FindNodeByAttribute, a null value accepts the first child that has the attribute.
  IXMLDOMNode* firstWith = parser.FindChildBySourceName(root, u"source-name", nullptr);
  ASSERT_NE(firstWith, nullptr);
  EXPECT_EQ(Attribute(firstWith, u"kind"), u"a");
  parser.ReleaseNode(&firstWith);
  EXPECT_EQ(parser.FindChildBySourceName(root, u"source-name", u"gamma"), nullptr);
  EXPECT_EQ(parser.FindChildBySourceName(nullptr, u"source-name", u"alpha"), nullptr);
  parser.ReleaseNode(&root);
}

TEST_F(XmlParser, FailedLoadsLeaveNoDocument) {
  // A good document comes first, so that the refused load below has something to drop.
  Load(kBookmarks);
  EXPECT_EQ(parser.LoadUtf8("<a>", 0), ErrorBadArgument);
  EXPECT_EQ(parser.CheckDocument(), ErrorNotInitialized);
  EXPECT_EQ(parser.LoadUtf8(nullptr, 5), ErrorBadArgument);
  // Text that does not parse gives the same code as a file that does not exist.
  EXPECT_EQ(parser.LoadUtf8("<a>", 3), ErrorFileNotFound);
  EXPECT_EQ(parser.CheckLoaded(), ErrorNotInitialized);
  EXPECT_EQ(parser.CheckDocument(), ErrorNotInitialized);
  EXPECT_EQ(parser.Load(u"/nonexistent/state.xml"), ErrorFileNotFound);
  EXPECT_EQ(parser.Load(nullptr), ErrorBadPointer);
  IXMLDOMDocument2* document = nullptr;
  EXPECT_EQ(parser.GetDocument(&document), ErrorNotInitialized);
  // There is no document here either, so this also shows that the null argument is reported first.
  EXPECT_EQ(parser.GetDocument(nullptr), ErrorBadPointer);
  EXPECT_EQ(parser.AddXmlDeclaration(), ErrorNotInitialized);
  // Without a document Save answers ErrorBadPointer, not the ErrorNotInitialized of the calls
  // above.
  EXPECT_EQ(parser.Save(u"x.xml"), ErrorBadPointer);
}

TEST_F(XmlParser, BuiltDocumentSurvivesSaveAndLoadWithNonAsciiText) {
  ASSERT_EQ(parser.CreateDocument(), ResultOk);
  ASSERT_EQ(parser.AddXmlDeclaration(), ResultOk);
  IXMLDOMNode* root = parser.CreateElement(u"log");
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(parser.AppendToDocument(root), ResultOk);
  IXMLDOMNode* entry = parser.CreateElement(u"file");
  ASSERT_EQ(parser.SetAttribute(entry, u"name", u"Müller – 写真 <1>.jpg"), ResultOk);
  ASSERT_EQ(parser.AppendChild(nullptr, root, entry), ResultOk);
  EXPECT_EQ(parser.AppendChild(nullptr, root, nullptr), ErrorBadPointer);
  // Releasing the handles does not take the nodes out of the document: /log/file is found again
  // after saving.
  parser.ReleaseNode(&entry);
  parser.ReleaseNode(&root);

  // The process id keeps test processes that run at the same time from sharing a file.
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("xmlparser-" + std::to_string(getpid()) + ".xml");
  const std::u16string path = platform::Utf8ToUtf16(file.string());
  ASSERT_EQ(parser.Save(path.c_str()), ResultOk);
  EXPECT_EQ(parser.Save(u""), ErrorBadArgument);
  CXMLParser reread;
  ASSERT_EQ(reread.Load(path.c_str()), ResultOk);
  // Removed as soon as it is loaded, so that a failure further down leaves no file behind; the
  // comparisons need only the documents in memory.
  std::filesystem::remove(file);
  EXPECT_EQ(Xml(reread), Xml(parser));
  // Ignoring case has to reach beyond ASCII: Ü must match the ü that was saved.
  IXMLDOMNode* saved = reread.FindNodeByAttribute(u"/log/file", u"name", u"MÜLLER – 写真 <1>.JPG");
  ASSERT_NE(saved, nullptr);
  reread.ReleaseNode(&saved);

  // The same document from its UTF-8 bytes.
  const std::string bytes = platform::Utf16ToUtf8(Xml(parser));
  CXMLParser fromBytes;
  ASSERT_EQ(fromBytes.LoadUtf8(bytes.data(), static_cast<int>(bytes.size())), ResultOk);
  EXPECT_EQ(Xml(fromBytes), Xml(parser));
}

TEST_F(XmlParser, RemoveChildHandsTheChildOut) {
  Load(kBookmarks);
  IXMLDOMNode* root = parser.FindNodeByAttribute(u"/list", nullptr, nullptr);
  IXMLDOMNode* first = parser.GetFirstChild(root);
  ASSERT_NE(first, nullptr);
  IXMLDOMNode* removed = nullptr;
  // A null child, or a null parent in the next call, succeeds without doing anything; the count of
  // three below proves it.
  EXPECT_EQ(parser.RemoveChild(root, nullptr, &removed), ResultOk);
  EXPECT_EQ(parser.RemoveChild(nullptr, first, &removed), ResultOk);
  IXMLDOMNodeList* children = parser.GetChildNodes(root);
  EXPECT_EQ(parser.GetListLength(children), 3u);
  parser.ReleaseList(&children);
  // Without a place to hand the child to, nothing is removed, which is why the next call can still
  // succeed.
  EXPECT_EQ(parser.RemoveChild(root, first, nullptr), ErrorBadArgument);
  ASSERT_EQ(parser.RemoveChild(root, first, &removed), ResultOk);
  // The pointer is the same one, but it is handed out as a reference of its own, so both variables
  // are released at the end.
  EXPECT_EQ(removed, first);
  EXPECT_EQ(Text(removed), u"one");
  IXMLDOMNode* newFirst = parser.GetFirstChild(root);
  EXPECT_EQ(Text(newFirst), u"no attributes");
  IXMLDOMNode* next = parser.GetNextSibling(newFirst);
  EXPECT_EQ(Attribute(next, u"kind"), u"b");
  EXPECT_EQ(parser.GetNextSibling(next), nullptr);
  IXMLDOMNode* again = nullptr;
  // The node is no longer a child of root, so a second removal fails and leaves the output null.
  EXPECT_EQ(parser.RemoveChild(root, first, &again), ErrorUnexpected);
  EXPECT_EQ(again, nullptr);
  for (IXMLDOMNode** node : {&next, &newFirst, &removed, &first, &root}) parser.ReleaseNode(node);
}

TEST_F(XmlParser, AttributesOnlyOnElements) {
  Load(kBookmarks);
  // Selects the text nodes directly inside the items. They are valid nodes, yet SetAttribute
  // refuses them with the same code as null.
  IXMLDOMNodeList* texts = parser.SelectSingleNode(u"//item/text()");
  IXMLDOMNode* text = parser.NextNode(texts);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(parser.SetAttribute(text, u"a", u"b"), ErrorBadPointer);
  EXPECT_EQ(parser.SetAttribute(nullptr, u"a", u"b"), ErrorBadPointer);
  BSTR name = nullptr;
  ASSERT_EQ(parser.GetNodeName(&name, text), ResultOk);
  EXPECT_EQ(std::u16string(name), u"#text");
  parser.FreeString(&name);
  EXPECT_EQ(parser.GetNodeName(&name, nullptr), ErrorBadPointer);
  parser.ReleaseNode(&text);
  parser.ReleaseList(&texts);
  CXMLParser empty;
  EXPECT_EQ(empty.AppendToDocument(nullptr), ErrorBadPointer);
  EXPECT_EQ(empty.CreateElement(u"x"), nullptr);
}

}  // namespace
