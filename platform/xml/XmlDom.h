// The platform's XML DOM with XPath 1.0 selection, as the library's XML
// documents use it.
//
// Documents, nodes, node lists and attribute maps are reference-counted objects
// with their own virtual tables: a reference handed out is given back with
// Release, whatever module holds it. A node handle stays valid while it is held,
// also after its node was removed from the tree or its document was reloaded;
// asking twice for the same node gives the same handle.
//
// Parsing never validates and never resolves anything outside the text: no DTD
// or external entity is fetched, and entity references other than the five
// predefined ones and character references stay as they are written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/Types.h"

enum DOMNodeType : int32_t {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_PROCESSING_INSTRUCTION = 7,
  NODE_COMMENT = 8,
  NODE_DOCUMENT = 9,
  NODE_DOCUMENT_TYPE = 10,
};

class IXMLDOMNodeList;
class IXMLDOMNamedNodeMap;

namespace pugi {
struct xml_node_struct;
}

// Results follow the platform's convention: S_OK; S_FALSE with a null out value
// where there is no such node or value; E_POINTER for a null out pointer;
// E_INVALIDARG for an argument of the wrong kind; E_FAIL when the operation
// cannot be done on this node; E_OUTOFMEMORY. Strings come out as BSTRs that
// the caller frees with SysFreeString.
class IXMLDOMNode {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

  virtual HRESULT get_nodeType(DOMNodeType* type) = 0;
  virtual HRESULT get_nodeName(BSTR* name) = 0;
  // Attributes, text, CDATA, comments and processing instructions have a
  // value; elements and documents answer S_FALSE and null.
  virtual HRESULT get_nodeValue(BSTR* value) = 0;
  virtual HRESULT put_nodeValue(const OLECHAR* value) = 0;
  // The text of an element or document is the text of all its descendants in
  // document order; setting it replaces every child with one text node.
  virtual HRESULT get_text(BSTR* text) = 0;
  virtual HRESULT put_text(const OLECHAR* text) = 0;
  virtual HRESULT get_xml(BSTR* xml) = 0;

  virtual HRESULT get_parentNode(IXMLDOMNode** parent) = 0;
  virtual HRESULT get_firstChild(IXMLDOMNode** child) = 0;
  virtual HRESULT get_nextSibling(IXMLDOMNode** sibling) = 0;
  virtual HRESULT get_childNodes(IXMLDOMNodeList** children) = 0;
  virtual HRESULT hasChildNodes(bool* has) = 0;
  // Elements only; other nodes answer S_FALSE and null.
  virtual HRESULT get_attributes(IXMLDOMNamedNodeMap** attributes) = 0;

  // Appends `child` as the last child, moving it from wherever it is (another
  // parent, the detached nodes, another document). `added` (may be null)
  // receives a new reference to the node.
  virtual HRESULT appendChild(IXMLDOMNode* child, IXMLDOMNode** added) = 0;
  // Detaches `child`; the node lives on while a reference to it is held.
  virtual HRESULT removeChild(IXMLDOMNode* child, IXMLDOMNode** removed) = 0;
  // XPath 1.0 with this node as the context; an expression that does not
  // compile or does not give a node set answers E_FAIL.
  virtual HRESULT selectNodes(const OLECHAR* expression, IXMLDOMNodeList** nodes) = 0;

  // Elements only (E_FAIL otherwise). An attribute set again keeps its place.
  virtual HRESULT setAttribute(const OLECHAR* name, const OLECHAR* value) = 0;
  virtual HRESULT getAttributeNode(const OLECHAR* name, IXMLDOMNode** attribute) = 0;
  // Attaches a detached attribute node; one of the same name is replaced and
  // handed back through `replaced` (may be null).
  virtual HRESULT setAttributeNode(IXMLDOMNode* attribute, IXMLDOMNode** replaced) = 0;

 protected:
  virtual ~IXMLDOMNode() = default;
};

// A snapshot of nodes with its own read position.
class IXMLDOMNodeList {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT get_length(LONG* length) = 0;
  virtual HRESULT get_item(LONG index, IXMLDOMNode** node) = 0;
  // The node at the read position, which then moves on; S_FALSE and null at
  // the end, and on every later call.
  virtual HRESULT nextNode(IXMLDOMNode** node) = 0;
  virtual HRESULT reset() = 0;

 protected:
  virtual ~IXMLDOMNodeList() = default;
};

// An element's attributes, in document order, as they are when asked.
class IXMLDOMNamedNodeMap {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT get_length(LONG* length) = 0;
  virtual HRESULT get_item(LONG index, IXMLDOMNode** attribute) = 0;
  virtual HRESULT getNamedItem(const OLECHAR* name, IXMLDOMNode** attribute) = 0;

 protected:
  virtual ~IXMLDOMNamedNodeMap() = default;
};

class IXMLDOMDocument2 : public IXMLDOMNode {
 public:
  virtual HRESULT get_documentElement(IXMLDOMNode** element) = 0;
  // New nodes are detached until appended.
  virtual HRESULT createElement(const OLECHAR* name, IXMLDOMNode** element) = 0;
  virtual HRESULT createAttribute(const OLECHAR* name, IXMLDOMNode** attribute) = 0;
  virtual HRESULT createProcessingInstruction(const OLECHAR* target, const OLECHAR* data,
                                              IXMLDOMNode** instruction) = 0;

  // A load replaces the whole tree; `loaded` says whether the text was a
  // well-formed document with one root element. A failed load leaves the
  // document empty.
  virtual HRESULT load(const OLECHAR* path, bool* loaded) = 0;
  virtual HRESULT loadXML(const OLECHAR* text, bool* loaded) = 0;
  // Writes the tree as UTF-8 without a byte-order mark.
  virtual HRESULT save(const OLECHAR* path) = 0;

  // Loading is always synchronous, never validates and never resolves external
  // references: asking for any of these answers E_NOTIMPL.
  virtual HRESULT put_async(bool async) = 0;
  virtual HRESULT put_validateOnParse(bool validate) = 0;
  virtual HRESULT put_resolveExternals(bool resolve) = 0;
  // "SelectionLanguage" accepts "XPath" only; other properties are unknown
  // (E_INVALIDARG).
  virtual HRESULT setProperty(const OLECHAR* name, const OLECHAR* value) = 0;
};

namespace platform {

// A new empty document; the caller releases it.
HRESULT CreateXmlDocument(IXMLDOMDocument2** document);

// Builds a document's tree in document order for a reader that turns a whole
// input into a tree: each node is made in its place, with no detached copy
// and no handle, and names and texts are taken as UTF-8. The tree is what
// creating each node, setting it up and appending it would make. The nodes
// it makes are handed to nobody; nothing else changes the document while it
// builds. Holds a reference to the document.
class XmlTreeBuilder {
 public:
  explicit XmlTreeBuilder(IXMLDOMDocument2* document);
  ~XmlTreeBuilder();
  XmlTreeBuilder(const XmlTreeBuilder&) = delete;
  XmlTreeBuilder& operator=(const XmlTreeBuilder&) = delete;

  // A new element, the last child of the open element or, with none open,
  // the document's root; it becomes the open element. E_INVALIDARG for a
  // name that createElement refuses or a document of another kind, E_FAIL
  // for a second root, E_OUTOFMEMORY.
  HRESULT OpenElement(std::string_view name);
  // The open element is complete; its parent is open again.
  void CloseElement();
  // Removes the open element with everything below it; its parent is open
  // again.
  void DiscardElement();
  // An attribute of the open element with no value, attached as
  // setAttributeNode attaches a new one: one of the same name is replaced in
  // its place. E_INVALIDARG for a name that createAttribute refuses.
  HRESULT AddAttribute(std::string_view name);
  // The value of the attribute added last.
  HRESULT SetAttributeValue(std::string_view value);
  // The open element's text, as put_text sets it.
  HRESULT SetText(std::string_view text);

 private:
  struct Position;
  IXMLDOMDocument2* document_;
  std::unique_ptr<Position> position_;
};

// Reads the child nodes of one node in document order, and the attributes
// of those that are elements, without making a handle for any of them: for
// a reader that walks a large loaded tree once. Attribute values are views
// of the stored UTF-8 text, valid while the tree does not change. Holds a
// reference to the node.
class XmlChildReader {
 public:
  // A null node, an attribute or a node of another DOM has no children.
  explicit XmlChildReader(IXMLDOMNode* parent);
  ~XmlChildReader();
  XmlChildReader(const XmlChildReader&) = delete;
  XmlChildReader& operator=(const XmlChildReader&) = delete;

  // The child nodes of every kind, as get_childNodes lists them.
  uint32_t Count() const;
  // Moves to the next child, the first one on the first call; false after
  // the last.
  bool Next();
  // The value of the current child's attribute of that name, the one
  // getNamedItem finds; none where the child is no element or has no such
  // attribute, and before the first child.
  std::optional<std::string_view> Attribute(std::string_view name) const;

 private:
  IXMLDOMNode* parent_;  // held; null for no node of this DOM
  pugi::xml_node_struct* first_ = nullptr;
  pugi::xml_node_struct* current_ = nullptr;
  bool started_ = false;
};

// Gives `copy` the tree that loading the XML text of `source` into it
// (loadXML of get_xml) gives. Where that tree is the source's own, it is
// copied without writing and reading the text.
HRESULT CopyXmlDocument(IXMLDOMDocument2* source, IXMLDOMDocument2* copy);

}  // namespace platform
