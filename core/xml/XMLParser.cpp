/*
 * Loads, searches, edits and saves XML through COM-style DOM interfaces. The free functions
 * create, load and write documents; CXMLParser holds one document reference with a loaded_ flag
 * and builds its searches and edits on it. Methods that answer a code throw result codes inside
 * core::Guarded, while several that answer a node or list give null on failure. Nodes and lists
 * handed out are references the caller must release, whereas GetDocument lends its pointer.
 * Loading drops the old document first, so pointers lent before are no longer valid.
 */
#include "core/xml/XMLParser.h"

#include <optional>
#include <string>

#include "core/Guarded.h"
#include "core/xml/XmlUnescape.h"
#include "platform/CodePages.h"
#include "platform/Files.h"
#include "platform/HostPath.h"
#include "platform/RuntimeFiles.h"
#include "platform/Text.h"

namespace {

// Releases a DOM reference at the end of a scope.
template <class T>
class Held {
 public:
  // Takes over the reference it is given without adding one.
  explicit Held(T* object = nullptr) : object_(object) {}
  ~Held() {
    if (object_) object_->Release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  T* get() const { return object_; }
  // For a DOM getter to write into. The holder must be empty, since a reference already held would
  // be overwritten without being released.
  T** out() { return &object_; }
  // Hands the reference to the caller, and the destructor then has nothing to release.
  T* release() {
    T* object = object_;
    object_ = nullptr;
    return object;
  }

 private:
  T* object_;
};

// The same for a BSTR: out() is filled once, and the string is freed with the scope.
class HeldString {
 public:
  HeldString() = default;
  ~HeldString() { SysFreeString(text_); }
  HeldString(const HeldString&) = delete;
  HeldString& operator=(const HeldString&) = delete;
  BSTR get() const { return text_; }
  BSTR* out() { return &text_; }

 private:
  BSTR text_ = nullptr;
};

// Runs a node-returning operation: any failure gives null.
template <class Body>
auto NullOnFailure(Body&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    // This also takes in the code NextNode throws, so in SelectRelativeNode a list that cannot be
    // stepped gives null like an empty one.
    return nullptr;
  }
}

// What a node's `relation` gives (a new reference), or null for a null node
// or on any failure.
template <class Relative>
Relative* Related(IXMLDOMNode* node, HRESULT (IXMLDOMNode::*relation)(Relative**)) {
  return NullOnFailure([&]() -> Relative* {
    Relative* related = nullptr;
    // A node without the relation, such as a first child, gives null too, so callers cannot tell
    // it from a failure.
    if (!node || FAILED((node->*relation)(&related))) return nullptr;
    return related;
  });
}

bool EqualIgnoringCase(const WCHAR* left, const WCHAR* right) { return _wcsicmp(left, right) == 0; }

using DomLoader = HRESULT (IXMLDOMDocument2::*)(const OLECHAR*, bool*);

// Shared by the file and the text loader, which differ only in the DOM method passed as `load`.
// *out is null until a document has loaded completely.
uint32_t LoadWith(IXMLDOMDocument2** out, const WCHAR* source, DomLoader load) {
  return core::Guarded([&] {
    core::CheckPointer(out);
    core::CheckPointer(source);
    *out = nullptr;
    Held<IXMLDOMDocument2> document(CreateDomDocument());
    if (!document.get()) throw uint32_t{ErrorOutOfMemory};
    bool loaded = false;
    // Both must be tested: a DOM load can answer a success code and still report through `loaded`
    // that the content did not parse. Malformed text therefore answers ErrorFileNotFound, just as
    // a missing file does.
    if (FAILED((document.get()->*load)(source, &loaded)) || !loaded) throw uint32_t{ErrorFileNotFound};
    *out = document.release();
  });
}

}  // namespace

uint32_t ApplyDomSettings(IXMLDOMDocument2* document) {
  // Loading must be synchronous, because LoadWith reads its result right after the call. With the
  // other two off, no validation is done and no external definitions are fetched.
  if (FAILED(document->put_async(false)) || FAILED(document->put_validateOnParse(false)) ||
      FAILED(document->put_resolveExternals(false))) {
    return ErrorUnexpected;
  }
  // A document without XPath still serves everything but selection.
  document->setProperty(u"SelectionLanguage", u"XPath");
  return ResultOk;
}

uint32_t NewDomDocument(IXMLDOMDocument2** out) {
  *out = nullptr;
  IXMLDOMDocument2* created = nullptr;
  if (FAILED(platform::CreateXmlDocument(&created)) || !created) return ErrorComCreate;
  // Held before the settings are applied, so that a refused setting releases the new document.
  Held<IXMLDOMDocument2> document(created);
  if (const uint32_t result = ApplyDomSettings(created); result != ResultOk) return result;
  *out = document.release();
  return ResultOk;
}

// Drops the reason for a failure: NewDomDocument leaves null, and null is all the caller sees.
IXMLDOMDocument2* CreateDomDocument() {
  IXMLDOMDocument2* document = nullptr;
  NewDomDocument(&document);
  return document;
}

uint32_t LoadXmlDocumentFile(IXMLDOMDocument2** out, const WCHAR* path) {
  return LoadWith(out, path, &IXMLDOMDocument2::load);
}

uint32_t LoadXmlDocumentText(IXMLDOMDocument2** out, const WCHAR* text) {
  return LoadWith(out, text, &IXMLDOMDocument2::loadXML);
}

// Writes straight to `path`; CXMLParser::Save passes a temporary name here and does the replacing
// itself.
uint32_t SaveXmlDocument(IXMLDOMDocument2* document, const WCHAR* path) {
  return core::Guarded([&] {
    core::CheckPointer(document);
    core::CheckPointer(path);
    if (path[0] == 0) throw uint32_t{ErrorBadArgument};
    if (FAILED(document->save(path))) throw uint32_t{ErrorUnexpected};
  });
}

uint32_t GetXmlDocumentText(IXMLDOMDocument2* document, BSTR* out) {
  return core::Guarded([&] {
    core::CheckPointer(document);
    core::CheckPointer(out);
    *out = nullptr;
    if (FAILED(document->get_xml(out)) || !*out) {
      // Frees whatever a failed call may have left, so the caller has nothing to free unless the
      // answer is ResultOk.
      SysFreeString(*out);
      *out = nullptr;
      throw uint32_t{ErrorFileNotFound};
    }
  });
}

// Takes over the caller's reference. loaded_ becomes 1 even for a null document, so CheckLoaded
// can pass where CheckDocument does not; GetDocument tests both.
CXMLParser::CXMLParser(IXMLDOMDocument2* document) : document_(document), loaded_(1) {}

CXMLParser::~CXMLParser() { DropDocument(); }

// May be called repeatedly, as the pointer is cleared along with the flag.
void CXMLParser::DropDocument() {
  if (document_) document_->Release();
  document_ = nullptr;
  loaded_ = 0;
}

uint32_t CXMLParser::CheckLoaded() { return loaded_ == 1 ? ResultOk : ErrorNotInitialized; }

uint32_t CXMLParser::CheckDocument() { return document_ ? ResultOk : ErrorNotInitialized; }

uint32_t CXMLParser::CreateDocument() {
  return core::Guarded([&] {
    // A document already held is kept with its content; only the flag is set again.
    if (!document_) {
      document_ = CreateDomDocument();
      if (!document_) throw uint32_t{ErrorNotInitialized};
    }
    loaded_ = 1;
  });
}

uint32_t CXMLParser::Load(const WCHAR* path) {
  return core::Guarded([&] {
    // The old document goes before the new one is tried, so a failed load leaves the parser empty.
    DropDocument();
    core::ThrowIfFailed(LoadXmlDocumentFile(&document_, path));
    loaded_ = 1;
  });
}

uint32_t CXMLParser::LoadUtf8(const char* buffer, int byteCount) {
  return core::Guarded([&] {
    DropDocument();
    // Tested after the drop: bad arguments also leave the parser without a document.
    if (!buffer || byteCount < 1) throw uint32_t{ErrorBadArgument};
    std::u16string text;
    // The first call only counts the UTF-16 units needed, and the second fills them in. Two bytes
    // of UTF-8 for "é", for example, need one unit.
    const int wideCount = MultiByteToWideChar(CP_UTF8, 0, buffer, byteCount, nullptr, 0);
    // Answers success with no document held and loaded_ at 0, which CheckLoaded then reports.
    if (wideCount == 0) return;  // nothing to load
    try {
      text.assign(static_cast<size_t>(wideCount), u'\0');
    } catch (const std::bad_alloc&) {
      throw uint32_t{ErrorOutOfMemory};
    }
    // An explicit byte count adds no NUL to the result; the string's own terminator ends the text
    // for loadXML.
    MultiByteToWideChar(CP_UTF8, 0, buffer, byteCount, text.data(), wideCount);
    core::ThrowIfFailed(LoadXmlDocumentText(&document_, text.c_str()));
    loaded_ = 1;
  });
}

// Makes a unique dotted name beside the target: "dir/a.xml" becomes "dir/.a.xml.XXXXXX" with the
// X's replaced. Staying in the same directory keeps the later move on one volume, where it is a
// rename and not a copy. A path without a separator gets the dot at its start.
std::u16string HiddenSibling(const std::u16string& path) {
  size_t nameStart = path.size();
  while (nameStart > 0 && !platform::IsPathSeparator(path[nameStart - 1])) --nameStart;
  std::u16string hidden = path.substr(0, nameStart) + u"." + path.substr(nameStart) + u".XXXXXX";
  // _wmktemp_s wants a size that includes the NUL, so one is made part of the string for the call
  // and taken off afterwards.
  hidden.push_back(u'\0');
  if (_wmktemp_s(hidden.data(), hidden.size()) != 0) throw uint32_t{ErrorUnexpected};
  hidden.pop_back();
  return hidden;
}

// The file is replaced only by a complete save, so a save that fails half-way
// (a full disk, a size limit) leaves the previous content whole.
uint32_t CXMLParser::Save(const WCHAR* path) {
  return core::Guarded([&] {
    core::CheckPointer(document_);
    core::CheckPointer(path);
    if (path[0] == 0) throw uint32_t{ErrorBadArgument};
    const std::u16string hidden = HiddenSibling(path);
    const uint32_t saved = SaveXmlDocument(document_, hidden.c_str());
    if (saved != ResultOk || !MoveFileExW(hidden.c_str(), path, MOVEFILE_REPLACE_EXISTING)) {
      // Reached when either the save or the move failed; the temporary file must not stay behind.
      // The save's own code is preferred, and a failed move answers ErrorUnexpected.
      _wremove(hidden.c_str());
      throw uint32_t{saved != ResultOk ? saved : ErrorUnexpected};
    }
  });
}

uint32_t CXMLParser::GetXml(BSTR* out) { return GetXmlDocumentText(document_, out); }

// Adds no reference: the caller must not release the pointer, nor use it after the parser loads
// again or is destroyed.
uint32_t CXMLParser::GetDocument(IXMLDOMDocument2** out) {
  return core::Guarded([&] {
    core::CheckPointer(out);
    if (loaded_ != 1 || !document_) throw uint32_t{ErrorNotInitialized};
    *out = document_;
  });
}

uint32_t CXMLParser::AddXmlDeclaration() { return AddProcessingInstruction(u"version='1.0'"); }

// Appends at the end of the document. XML wants the declaration first, so this must be called
// before the root element is appended.
uint32_t CXMLParser::AddProcessingInstruction(const WCHAR* data) {
  return core::Guarded([&] {
    if (!document_) throw uint32_t{ErrorNotInitialized};
    Held<IXMLDOMNode> instruction;
    if (FAILED(document_->createProcessingInstruction(u"xml", data, instruction.out())) || !instruction.get() ||
        FAILED(document_->appendChild(instruction.get(), nullptr))) {
      throw uint32_t{ErrorUnexpected};
    }
  });
}

// Answers the list of all matches, not one node; a valid expression that matches nothing gives an
// empty list.
IXMLDOMNodeList* CXMLParser::SelectSingleNode(const WCHAR* expression) {
  return NullOnFailure([&]() -> IXMLDOMNodeList* {
    if (!document_ || !expression) return nullptr;
    IXMLDOMNodeList* list = nullptr;
    if (FAILED(document_->selectNodes(expression, &list))) return nullptr;
    return list;
  });
}

// Answers the first match in list order. Without an attribute name that is simply the first node;
// without a value it is the first node that has the attribute. Values are compared ignoring case.
// A list that cannot be stepped throws out of this method, as nothing here catches it.
IXMLDOMNode* CXMLParser::FindNodeByAttribute(const WCHAR* expression, const WCHAR* attributeName,
                                             const WCHAR* value) {
  Held<IXMLDOMNodeList> list(SelectSingleNode(expression));
  if (!list.get()) return nullptr;
  while (IXMLDOMNode* candidate = NextNode(list.get())) {
    // Releases each candidate that is passed over; the one that matches leaves through release().
    Held<IXMLDOMNode> node(candidate);
    if (!attributeName) return node.release();
    HeldString text;
    if (GetAttributeText(text.out(), node.get(), attributeName) != ResultOk) continue;
    if (!value || EqualIgnoringCase(text.get() ? text.get() : u"", value)) return node.release();
  }
  return nullptr;
}

IXMLDOMNode* CXMLParser::SelectRelativeNode(IXMLDOMNode* node, const WCHAR* relativePath) {
  return NullOnFailure([&]() -> IXMLDOMNode* {
    if (!relativePath || !node) return nullptr;
    // Selected with the node as the context, so that the path starts below this
    // very node wherever it stands; for the root element this is the same as
    // joining its path and the relative path.
    std::u16string expression(relativePath, platform::WideLength(relativePath));
    // A leading slash would make XPath start at the document. "//item" becomes ".//item", which
    // searches below this node, and "/a/b" becomes "a/b".
    if (expression.starts_with(u"//")) {
      expression.insert(0, u".");
    } else if (expression.starts_with(u"/")) {
      expression.erase(0, 1);
    }
    Held<IXMLDOMNodeList> list;
    if (FAILED(node->selectNodes(expression.c_str(), list.out())) || !list.get()) return nullptr;
    return NextNode(list.get());
  });
}

// Looks at direct children only and always at "source-name": the attribute name passed in is
// ignored. Children without attributes, such as text, are skipped because GetAttributeText fails
// for them.
IXMLDOMNode* CXMLParser::FindChildBySourceName(IXMLDOMNode* parent, const WCHAR* /*attributeName*/,
                                               const WCHAR* value) {
  Held<IXMLDOMNodeList> children(GetChildNodes(parent));
  if (!children.get()) return nullptr;
  while (IXMLDOMNode* candidate = NextNode(children.get())) {
    Held<IXMLDOMNode> child(candidate);
    HeldString text;
    if (GetAttributeText(text.out(), child.get(), u"source-name") != ResultOk) continue;
    if (!value || EqualIgnoringCase(text.get() ? text.get() : u"", value)) return child.release();
  }
  return nullptr;
}

uint32_t CXMLParser::GetNodePath(BSTR* out, IXMLDOMNode* node) {
  return core::Guarded([&] {
    if (!node) throw uint32_t{ErrorBadArgument};
    core::CheckPointer(out);
    HeldString name;
    if (FAILED(node->get_nodeName(name.out())) || !name.get()) throw uint32_t{ErrorUnexpected};
    // Holds the node's own name alone, without its ancestors: a nested "item" gives "/item". It
    // locates a node from the document only when that node is the root element.
    const std::u16string path = u"/" + std::u16string(name.get(), SysStringLen(name.get()));
    *out = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    if (!*out) throw uint32_t{ErrorOutOfMemory};
  });
}

IXMLDOMNodeList* CXMLParser::GetChildNodes(IXMLDOMNode* node) { return Related(node, &IXMLDOMNode::get_childNodes); }

IXMLDOMNode* CXMLParser::GetFirstChild(IXMLDOMNode* node) { return Related(node, &IXMLDOMNode::get_firstChild); }

IXMLDOMNode* CXMLParser::GetNextSibling(IXMLDOMNode* node) { return Related(node, &IXMLDOMNode::get_nextSibling); }

// Answers the next node as a reference the caller releases, or null at the end; a null list counts
// as ended.
IXMLDOMNode* CXMLParser::NextNode(IXMLDOMNodeList* list) {
  if (!list) return nullptr;
  IXMLDOMNode* node = nullptr;
  // A list that cannot be stepped is the caller's failure, not the end.
  if (FAILED(list->nextNode(&node))) throw uint32_t{ErrorUnexpected};
  return node;
}

// A null list or a failed call gives 0, the same as an empty list.
uint32_t CXMLParser::GetListLength(IXMLDOMNodeList* list) {
  LONG length = 0;
  if (!list || FAILED(list->get_length(&length)) || length < 0) return 0;
  return static_cast<uint32_t>(length);
}

// Clears the caller's pointer, so a second call does nothing. A null argument is accepted here,
// whereas ReleaseList answers ErrorBadPointer for it.
uint32_t CXMLParser::ReleaseNode(IXMLDOMNode** node) {
  if (node && *node) {
    (*node)->Release();
    *node = nullptr;
  }
  return ResultOk;
}

uint32_t CXMLParser::ReleaseList(IXMLDOMNodeList** list) {
  if (!list) return ErrorBadPointer;
  if (*list) {
    (*list)->Release();
    *list = nullptr;
  }
  return ResultOk;
}

uint32_t CXMLParser::FreeString(BSTR* text) {
  if (text && *text) {
    SysFreeString(*text);
    *text = nullptr;
  }
  return ResultOk;
}

uint32_t CXMLParser::GetNodeName(BSTR* out, IXMLDOMNode* node) {
  return core::Guarded([&] {
    core::CheckPointer(out);
    core::CheckPointer(node);
    if (FAILED(node->get_nodeName(out))) throw uint32_t{ErrorUnexpected};
  });
}

// Reads the stored text into a temporary and lets XmlUnescape produce the result under rawText_.
// *out is cleared before the node is checked, so a null node leaves it null.
uint32_t CXMLParser::GetNodeText(BSTR* out, IXMLDOMNode* node) {
  return core::Guarded([&] {
    core::CheckPointer(out);
    *out = nullptr;
    core::CheckPointer(node);
    DOMNodeType type = NODE_INVALID;
    if (FAILED(node->get_nodeType(&type))) throw uint32_t{ErrorNotFound};
    HeldString text;
    // For an element get_text joins the text of everything below it; other nodes, attributes
    // included, give their own value.
    if (type == NODE_ELEMENT) {
      if (FAILED(node->get_text(text.out())) || !text.get()) throw uint32_t{ErrorNotFound};
    } else {
      const HRESULT read = node->get_nodeValue(text.out());
      if (FAILED(read)) throw uint32_t{ErrorUnexpected};
      if (!text.get()) throw uint32_t{ErrorBadPointer};  // the value is not a string
    }
    return XmlUnescape(out, text.get(), rawText_);
  });
}

// Finds the attribute node and reads it through GetNodeText. When there is no such attribute, *out
// is left as it was, so callers should start it at null.
uint32_t CXMLParser::GetAttributeText(BSTR* out, IXMLDOMNode* node, const WCHAR* attributeName) {
  return core::Guarded([&] {
    Held<IXMLDOMNamedNodeMap> attributes;
    Held<IXMLDOMNode> attribute;
    if (!node || FAILED(node->get_attributes(attributes.out())) || !attributes.get() ||
        FAILED(attributes.get()->getNamedItem(attributeName, attribute.out())) || !attribute.get()) {
      throw uint32_t{ErrorUnexpected};
    }
    return GetNodeText(out, attribute.get());
  });
}

// Does for the streaming reader what GetAttributeText does for the DOM, under the same rawText_
// setting. When the attribute is missing, `out` is not touched.
bool CXMLParser::ReadAttributeText(const platform::XmlChildReader& reader, std::string_view attributeName,
                                   std::u16string& out) const {
  const std::optional<std::string_view> stored = reader.Attribute(attributeName);
  if (!stored) return false;
  XmlUnescapeUtf8(*stored, rawText_, out);
  return true;
}

uint32_t CXMLParser::SetAttribute(IXMLDOMNode* node, const WCHAR* name, const WCHAR* value) {
  return SetAttributeImpl(node, name, value);
}

uint32_t CXMLParser::SetAttributeImpl(IXMLDOMNode* node, const WCHAR* name, const WCHAR* value) {
  return core::Guarded([&] {
    DOMNodeType type = NODE_INVALID;
    // Only elements carry attributes, so other node types are refused like a null node.
    if (!node || FAILED(node->get_nodeType(&type)) || type != NODE_ELEMENT) throw uint32_t{ErrorBadPointer};
    // A null value stores an empty attribute; it does not remove one.
    if (FAILED(node->setAttribute(name, value ? value : u""))) throw uint32_t{ErrorUnexpected};
  });
}

// The element belongs to this document but has no place in the tree until AppendChild or
// AppendToDocument puts it there.
IXMLDOMNode* CXMLParser::CreateElement(const WCHAR* name) {
  return NullOnFailure([&]() -> IXMLDOMNode* {
    IXMLDOMNode* element = nullptr;
    if (!document_ || FAILED(document_->createElement(name, &element))) return nullptr;
    return element;
  });
}

uint32_t CXMLParser::AppendChild(void* /*reserved*/, IXMLDOMNode* parent, IXMLDOMNode* child) {
  return core::Guarded([&] {
    core::CheckPointer(parent);
    core::CheckPointer(child);
    // appendChild gives back a further reference to the child, which is released here; the caller
    // still has to release its own.
    Held<IXMLDOMNode> added;
    if (FAILED(parent->appendChild(child, added.out())) || !added.get()) throw uint32_t{ErrorUnexpected};
  });
}

// The document itself is the parent, so an element appended here becomes the root.
uint32_t CXMLParser::AppendToDocument(IXMLDOMNode* node) { return AppendChild(nullptr, document_, node); }

uint32_t CXMLParser::RemoveChild(IXMLDOMNode* parent, IXMLDOMNode* child, IXMLDOMNode** removed) {
  return core::Guarded([&] {
    // With nothing to remove the call succeeds and leaves *removed as it was. Otherwise `removed`
    // is required, as it receives the detached node, which the caller then releases.
    if (!parent || !child) return;
    if (!removed) throw uint32_t{ErrorBadArgument};
    *removed = nullptr;
    if (FAILED(parent->removeChild(child, removed)) || !*removed) throw uint32_t{ErrorUnexpected};
  });
}
