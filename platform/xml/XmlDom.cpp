#include "platform/xml/XmlDom.h"

#include <pugixml.hpp>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/FlatIndex.h"
#include "platform/HostPath.h"
#include "platform/Text.h"

namespace {

// Parsing keeps declarations, processing instructions, comments and the
// document type as nodes; it expands only predefined and character references.
// Text outside the root element is kept (as a fragment would) so that the
// document check can refuse it.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration | pugi::parse_pi |
                                   pugi::parse_comments | pugi::parse_doctype | pugi::parse_fragment;
constexpr unsigned kWriteOptions = pugi::format_raw | pugi::format_no_declaration;

// Where a handle points: a node, or an attribute together with its element
// (an attribute does not know its element).
struct NodeRef {
  pugi::xml_node node;
  pugi::xml_attribute attribute;

  const void* Key() const {
    return attribute ? static_cast<const void*>(attribute.internal_object())
                     : static_cast<const void*>(node.internal_object());
  }
};

class DomNode;
class DomDocument;

// The handle of each node that has one, by the address of its node or
// attribute.
class HandleIndex {
 public:
  bool Empty() const { return entries_.Count() == 0; }
  DomNode* Find(const void* key) const {
    const Entry* found = entries_.Find(HashOf(key), Keyed{key});
    return found ? found->handle : nullptr;
  }
  // Throws std::bad_alloc.
  void Set(const void* key, DomNode* handle) {
    entries_.Erase(HashOf(key), Keyed{key});
    entries_.Insert(HashOf(key), {key, handle}, Keyed{key});
  }
  void Erase(const void* key) { entries_.Erase(HashOf(key), Keyed{key}); }

 private:
  struct Entry {
    const void* key;
    DomNode* handle;
  };
  struct Keyed {
    const void* key;
    bool operator()(const Entry& held) const { return held.key == key; }
  };
  // The index mixes the bits itself.
  static size_t HashOf(const void* key) { return reinterpret_cast<uintptr_t>(key); }

  platform::FlatIndex<Entry> entries_;
};

// One document's nodes: the tree, and a second pugixml document holding every
// detached node (created and not yet appended, or removed) as a child of its
// root. A detached attribute sits on a holder element of its own there.
// `handles` maps each node that has a handle to that handle, so that handles
// follow their nodes when the nodes are copied between the two.
struct Storage : std::enable_shared_from_this<Storage> {
  pugi::xml_document tree;
  pugi::xml_document detached;
  HandleIndex handles;
  DomDocument* owner = nullptr;
  // Changes whenever an element gains or loses attributes or a node that may
  // be one is freed, to a value no storage of the process had before, so that
  // a look-up table built at one version is known to be current.
  uint64_t version = NextVersion();

  static uint64_t NextVersion() {
    static std::atomic<uint64_t> last{0};
    return ++last;
  }
  void Changed() { version = NextVersion(); }

  // The element's first attribute of that name. Short attribute lists are
  // scanned; a long one is found through an index of the last element asked
  // about, which the changes made through AttributeReplaced keep current.
  pugi::xml_attribute FindAttribute(pugi::xml_node element, std::string_view name) {
    if (IndexCurrentFor(element)) return IndexedAttribute(element, name);
    size_t scanned = 0;
    for (pugi::xml_attribute attribute = element.first_attribute(); attribute; attribute = attribute.next_attribute()) {
      if (++scanned > kScannedAttributes) return IndexedAttribute(element, name);
      if (attribute.name() == name) return attribute;
    }
    return {};
  }

  // Records that `added` took the place of `removed` (either may be empty) on
  // the element; call before `removed` is freed.
  void AttributeReplaced(pugi::xml_node element, pugi::xml_attribute removed, pugi::xml_attribute added) {
    const bool indexCurrent = IndexCurrentFor(element);
    Changed();
    if (!indexCurrent) return;
    if (removed) attributeIndex.Erase(removed);
    if (added) attributeIndex.Add(added);
    attributeIndex.version = version;
  }

  bool IsDetached(pugi::xml_node node) const { return node.root() == detached; }
  // Holders carry a name that no created element can have.
  static constexpr const char* kHolderName = " attribute";
  bool IsHolder(pugi::xml_node node) const {
    return node.parent() == detached && std::string_view(node.name()) == kHolderName;
  }

 private:
  static constexpr size_t kScannedAttributes = 8;

  bool IndexCurrentFor(pugi::xml_node element) const {
    return attributeIndex.element == element.internal_object() && attributeIndex.version == version;
  }

  pugi::xml_attribute IndexedAttribute(pugi::xml_node element, std::string_view name) {
    if (!IndexCurrentFor(element)) {
      // A fresh table sized for this element: one kept from a larger element
      // would cost its whole size to clear.
      attributeIndex.byName = {};
      size_t count = 0;
      for (auto attribute = element.attributes_begin(); attribute != element.attributes_end(); ++attribute) ++count;
      attributeIndex.byName.Reserve(count);
      for (pugi::xml_attribute attribute : element.attributes()) attributeIndex.Add(attribute);
      attributeIndex.element = element.internal_object();
      attributeIndex.version = version;
    }
    const pugi::xml_attribute* found = attributeIndex.byName.Find(HashOf(name), Named{name});
    return found ? *found : pugi::xml_attribute();
  }

  static size_t HashOf(std::string_view name) { return std::hash<std::string_view>()(name); }
  struct Named {
    std::string_view name;
    bool operator()(pugi::xml_attribute held) const { return held.name() == name; }
  };

  // The first attribute of each name; names are read from the attributes
  // themselves.
  struct AttributeIndex {
    const void* element = nullptr;
    uint64_t version = 0;
    platform::FlatIndex<pugi::xml_attribute> byName;

    void Add(pugi::xml_attribute attribute) {
      byName.Insert(HashOf(attribute.name()), attribute, Named{attribute.name()});
    }
    void Erase(pugi::xml_attribute attribute) {
      byName.Erase(HashOf(attribute.name()), [attribute](pugi::xml_attribute held) { return held == attribute; });
    }
  };
  AttributeIndex attributeIndex;
};

std::string Narrow(const OLECHAR* text) { return platform::ToUtf8(text); }

HRESULT OutString(BSTR* out, std::string_view utf8) {
  const std::u16string wide = platform::Utf8ToUtf16(utf8);
  *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// XML names as the DOM accepts them for new elements and attributes. Characters
// beyond ASCII are accepted as name characters.
bool IsXmlName(std::string_view name) {
  if (name.empty()) return false;
  auto isStart = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
  };
  if (!isStart(static_cast<unsigned char>(name.front()))) return false;
  for (unsigned char c : name) {
    if (!isStart(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  }
  return true;
}

std::string EscapeAttribute(std::string_view value) {
  std::string escaped;
  for (char c : value) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// The node after `current` in document order, below `top`; none after the last.
pugi::xml_node NextBelow(pugi::xml_node current, pugi::xml_node top) {
  if (current.first_child()) return current.first_child();
  while (current != top && !current.next_sibling()) current = current.parent();
  return current == top ? pugi::xml_node() : current.next_sibling();
}

// The text of all descendant text and CDATA nodes, in document order.
void AppendDescendantText(pugi::xml_node top, std::string& text) {
  for (pugi::xml_node current = top.first_child(); current; current = NextBelow(current, top)) {
    if (current.type() == pugi::node_pcdata || current.type() == pugi::node_cdata) {
      text += current.value();
    }
  }
}

// IsUtf8 of a zero-terminated text, read once where it is ASCII.
bool IsUtf8Text(const char* text) {
  while (*text != 0 && static_cast<unsigned char>(*text) < 0x80) ++text;
  return *text == 0 || platform::IsUtf8(text);
}

// Whether the node reads back as it is when the tree is written as text and
// parsed again: elements, and texts other than white space only (parsing
// drops those) or with a carriage return (parsing makes it a line feed), all
// in well-formed UTF-8 (the text passes through UTF-16).
bool ReadsBackUnchanged(pugi::xml_node node) {
  if (node.type() == pugi::node_pcdata) {
    const std::string_view text = node.value();
    return text.find('\r') == std::string_view::npos && text.find_first_not_of(" \t\n") != std::string_view::npos &&
           platform::IsUtf8(text);
  }
  if (node.type() != pugi::node_element || !IsUtf8Text(node.name())) return false;
  for (pugi::xml_attribute attribute : node.attributes()) {
    if (!IsUtf8Text(attribute.name()) || !IsUtf8Text(attribute.value())) return false;
  }
  return true;
}

// The same for a whole document: nothing, or one root element whose every
// node reads back unchanged.
bool TreeReadsBackUnchanged(pugi::xml_node document) {
  const pugi::xml_node root = document.first_child();
  if (!root) return true;
  if (root.next_sibling()) return false;
  for (pugi::xml_node node = root; node; node = NextBelow(node, document)) {
    if (!ReadsBackUnchanged(node)) return false;
  }
  return true;
}

// Calls `visit` for each pair of corresponding nodes of two subtrees of the
// same shape, and for their attributes.
template <class Visit>
void WalkPairs(pugi::xml_node from, pugi::xml_node to, Visit&& visit) {
  std::vector<std::pair<pugi::xml_node, pugi::xml_node>> pending{{from, to}};
  while (!pending.empty()) {
    auto [a, b] = pending.back();
    pending.pop_back();
    visit(NodeRef{a, {}}, NodeRef{b, {}});
    for (auto x = a.first_attribute(), y = b.first_attribute(); x && y;
         x = x.next_attribute(), y = y.next_attribute()) {
      visit(NodeRef{a, x}, NodeRef{b, y});
    }
    for (auto x = a.first_child(), y = b.first_child(); x && y; x = x.next_sibling(), y = y.next_sibling()) {
      pending.emplace_back(x, y);
    }
  }
}

// The internal side of every node object, reached from an interface pointer.
class NodeAccess {
 public:
  virtual std::shared_ptr<Storage> StorageRef() const = 0;
  virtual NodeRef Ref() const = 0;

 protected:
  ~NodeAccess() = default;
};

NodeAccess* AccessOf(IXMLDOMNode* node) { return node ? dynamic_cast<NodeAccess*>(node) : nullptr; }

IXMLDOMNode* HandleFor(const std::shared_ptr<Storage>& storage, NodeRef ref);

HRESULT OutNode(IXMLDOMNode** out, const std::shared_ptr<Storage>& storage, NodeRef ref) {
  if (!ref.node && !ref.attribute) {
    *out = nullptr;
    return S_FALSE;
  }
  *out = HandleFor(storage, ref);
  return S_OK;
}

// Moves the handles of a subtree that was copied from `from` to `to`.
void Relocate(Storage& source, pugi::xml_node from, Storage& target, pugi::xml_node to);
// Same, for one attribute.
void RelocateAttribute(Storage& source, NodeRef from, Storage& target, NodeRef to);

bool HasHandles(const Storage& storage, pugi::xml_node top) {
  if (storage.handles.Empty()) return false;
  bool found = false;
  WalkPairs(top, top, [&](NodeRef a, NodeRef) { found = found || storage.handles.Find(a.Key()) != nullptr; });
  return found;
}

// Moves a node out of the tree into the detached nodes, keeping its handles.
pugi::xml_node Detach(Storage& storage, pugi::xml_node node) {
  pugi::xml_node copy = storage.detached.append_copy(node);
  if (!copy) throw std::bad_alloc();
  Relocate(storage, node, storage, copy);
  storage.Changed();
  node.parent().remove_child(node);
  return copy;
}

// pugixml takes names zero-terminated.
template <class Named>
bool SetName(Named target, std::string_view name) {
  char terminated[128];
  if (name.size() >= sizeof(terminated)) return target.set_name(std::string(name).c_str());
  std::memcpy(terminated, name.data(), name.size());
  terminated[name.size()] = '\0';
  return target.set_name(terminated);
}

// The element's attribute of that name, appended when it has none.
pugi::xml_attribute AttributeNamed(Storage& storage, pugi::xml_node element, std::string_view name) {
  pugi::xml_attribute attribute = storage.FindAttribute(element, name);
  if (attribute) return attribute;
  attribute = element.append_attribute("");
  if (!attribute || !SetName(attribute, name)) return {};
  storage.AttributeReplaced(element, {}, attribute);
  return attribute;
}

// Replaces every child of the element with one text node (none for no text).
HRESULT ReplaceChildrenWithText(Storage& storage, pugi::xml_node element, std::string_view text) {
  storage.Changed();
  while (pugi::xml_node child = element.first_child()) {
    if (HasHandles(storage, child)) {
      Detach(storage, child);
    } else {
      element.remove_child(child);
    }
  }
  if (text.empty()) return S_OK;
  pugi::xml_node textNode = element.append_child(pugi::node_pcdata);
  return textNode && textNode.set_value(text.data(), text.size()) ? S_OK : E_OUTOFMEMORY;
}

// The reference count of every object the DOM hands out: the last Release
// deletes the object, whichever module holds it.
template <class Interface>
class Counted : public Interface {
 public:
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> references_{1};
};

class NodeList final : public Counted<IXMLDOMNodeList> {
 public:
  explicit NodeList(std::vector<IXMLDOMNode*> nodes) : nodes_(std::move(nodes)) {}

  HRESULT get_length(LONG* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<LONG>(nodes_.size());
    return S_OK;
  }
  HRESULT get_item(LONG index, IXMLDOMNode** node) override {
    if (!node) return E_POINTER;
    *node = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= nodes_.size()) return S_FALSE;
    *node = nodes_[static_cast<size_t>(index)];
    (*node)->AddRef();
    return S_OK;
  }
  HRESULT nextNode(IXMLDOMNode** node) override {
    if (!node) return E_POINTER;
    const HRESULT result = get_item(static_cast<LONG>(position_), node);
    if (result == S_OK) ++position_;
    return result;
  }
  HRESULT reset() override {
    position_ = 0;
    return S_OK;
  }

 private:
  ~NodeList() {
    for (IXMLDOMNode* node : nodes_) node->Release();
  }

  std::vector<IXMLDOMNode*> nodes_;
  size_t position_ = 0;
};

template <class Interface>
class NodeImpl : public Counted<Interface>, public NodeAccess {
 public:
  HRESULT get_nodeType(DOMNodeType* type) override {
    if (!type) return E_POINTER;
    *type = TypeOf(Ref());
    return S_OK;
  }

  HRESULT get_nodeName(BSTR* name) override {
    if (!name) return E_POINTER;
    NodeRef ref = Ref();
    if (ref.attribute) return OutString(name, ref.attribute.name());
    switch (ref.node.type()) {
      case pugi::node_pcdata: return OutString(name, "#text");
      case pugi::node_cdata: return OutString(name, "#cdata-section");
      case pugi::node_comment: return OutString(name, "#comment");
      case pugi::node_document: return OutString(name, "#document");
      case pugi::node_doctype: {
        const std::string_view declaration = ref.node.value();
        return OutString(name, declaration.substr(0, declaration.find_first_of(" \t\r\n[")));
      }
      default: return OutString(name, ref.node.name());
    }
  }

  HRESULT get_nodeValue(BSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    NodeRef ref = Ref();
    if (ref.attribute) return OutString(value, ref.attribute.value());
    switch (ref.node.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata:
      case pugi::node_comment:
      case pugi::node_pi: return OutString(value, ref.node.value());
      case pugi::node_declaration: return OutString(value, DeclarationData(ref.node));
      default: return S_FALSE;
    }
  }

  HRESULT put_nodeValue(const OLECHAR* value) override {
    NodeRef ref = Ref();
    const std::string text = Narrow(value);
    if (ref.attribute) return ref.attribute.set_value(text.c_str()) ? S_OK : E_OUTOFMEMORY;
    switch (ref.node.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata:
      case pugi::node_comment:
      case pugi::node_pi: return ref.node.set_value(text.c_str()) ? S_OK : E_OUTOFMEMORY;
      default: return E_FAIL;
    }
  }

  HRESULT get_text(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    NodeRef ref = Ref();
    if (ref.attribute) return OutString(text, ref.attribute.value());
    const pugi::xml_node_type type = ref.node.type();
    if (type == pugi::node_element || type == pugi::node_document) {
      std::string collected;
      AppendDescendantText(ref.node, collected);
      return OutString(text, collected);
    }
    if (type == pugi::node_declaration) return OutString(text, DeclarationData(ref.node));
    return OutString(text, ref.node.value());
  }

  HRESULT put_text(const OLECHAR* text) override {
    NodeRef ref = Ref();
    const pugi::xml_node_type type = ref.node.type();
    if (ref.attribute || (type != pugi::node_element && type != pugi::node_document)) return put_nodeValue(text);
    if (type == pugi::node_document) return E_FAIL;
    return ReplaceChildrenWithText(*StorageRef(), ref.node, Narrow(text));
  }

  HRESULT get_xml(BSTR* xml) override {
    if (!xml) return E_POINTER;
    *xml = nullptr;
    NodeRef ref = Ref();
    std::string written;
    if (ref.attribute) {
      written = std::string(ref.attribute.name()) + "=\"" + EscapeAttribute(ref.attribute.value()) + '"';
    } else {
      StringWriter writer{written};
      ref.node.print(writer, "", kWriteOptions, pugi::encoding_utf8);
    }
    return OutString(xml, written);
  }

  HRESULT get_parentNode(IXMLDOMNode** parent) override { return OutRelative(parent, &pugi::xml_node::parent); }

  HRESULT get_firstChild(IXMLDOMNode** child) override {
    if (!child) return E_POINTER;
    NodeRef ref = Ref();
    return OutNode(child, StorageRef(), {ref.attribute ? pugi::xml_node() : ref.node.first_child(), {}});
  }

  HRESULT get_nextSibling(IXMLDOMNode** sibling) override {
    return OutRelative(sibling, &pugi::xml_node::next_sibling);
  }

  HRESULT get_childNodes(IXMLDOMNodeList** children) override {
    if (!children) return E_POINTER;
    NodeRef ref = Ref();
    const std::shared_ptr<Storage> storage = StorageRef();
    std::vector<IXMLDOMNode*> nodes;
    if (!ref.attribute) {
      for (pugi::xml_node child : ref.node.children()) nodes.push_back(HandleFor(storage, {child, {}}));
    }
    *children = new NodeList(std::move(nodes));
    return S_OK;
  }

  HRESULT hasChildNodes(bool* has) override {
    if (!has) return E_POINTER;
    NodeRef ref = Ref();
    *has = !ref.attribute && ref.node.first_child();
    return S_OK;
  }

  HRESULT get_attributes(IXMLDOMNamedNodeMap** attributes) override;

  HRESULT appendChild(IXMLDOMNode* child, IXMLDOMNode** added) override {
    if (added) *added = nullptr;
    NodeAccess* childAccess = AccessOf(child);
    if (!childAccess) return E_INVALIDARG;
    NodeRef parentRef = Ref();
    NodeRef childRef = childAccess->Ref();
    const std::shared_ptr<Storage> parentStorage = StorageRef();
    const std::shared_ptr<Storage> childStorage = childAccess->StorageRef();
    const pugi::xml_node_type parentType = parentRef.node.type();
    if (parentRef.attribute || (parentType != pugi::node_element && parentType != pugi::node_document)) {
      return E_FAIL;
    }
    if (childRef.attribute || childRef.node.type() == pugi::node_document) return E_INVALIDARG;
    if (parentType == pugi::node_document && childRef.node.type() == pugi::node_element) {
      for (pugi::xml_node present : parentRef.node.children()) {
        if (present.type() == pugi::node_element && present != childRef.node) return E_FAIL;  // one root
      }
    }
    for (pugi::xml_node up = parentRef.node; up; up = up.parent()) {
      if (up == childRef.node) return E_FAIL;  // a node cannot go below itself
    }
    if (childRef.node.root() == parentRef.node.root()) {
      if (!parentRef.node.append_move(childRef.node)) return E_FAIL;
    } else {
      pugi::xml_node copy = parentRef.node.append_copy(childRef.node);
      if (!copy) return E_FAIL;
      Relocate(*childStorage, childRef.node, *parentStorage, copy);
      childStorage->Changed();
      childRef.node.parent().remove_child(childRef.node);
    }
    if (added) {
      *added = child;
      child->AddRef();
    }
    return S_OK;
  }

  HRESULT removeChild(IXMLDOMNode* child, IXMLDOMNode** removed) override {
    if (removed) *removed = nullptr;
    NodeAccess* childAccess = AccessOf(child);
    if (!childAccess) return E_INVALIDARG;
    NodeRef parentRef = Ref();
    NodeRef childRef = childAccess->Ref();
    if (parentRef.attribute || childRef.attribute || childRef.node.parent() != parentRef.node) return E_INVALIDARG;
    const std::shared_ptr<Storage> storage = StorageRef();
    child->AddRef();  // the handle must survive the move
    Detach(*storage, childRef.node);
    if (removed) {
      *removed = child;
    } else {
      child->Release();
    }
    return S_OK;
  }

  HRESULT selectNodes(const OLECHAR* expression, IXMLDOMNodeList** nodes) override {
    if (!nodes) return E_POINTER;
    *nodes = nullptr;
    if (!expression) return E_INVALIDARG;
    NodeRef ref = Ref();
    const std::shared_ptr<Storage> storage = StorageRef();
    pugi::xpath_node_set selected;
    try {
      const pugi::xpath_query query(Narrow(expression).c_str());
      if (query.return_type() != pugi::xpath_type_node_set) return E_FAIL;
      const pugi::xpath_node context = ref.attribute ? pugi::xpath_node(ref.attribute, ref.node)
                                                     : pugi::xpath_node(ref.node);
      selected = query.evaluate_node_set(context);
    } catch (const pugi::xpath_exception&) {
      return E_FAIL;
    }
    selected.sort();
    // A detached node's expressions must not reach the other detached nodes.
    const pugi::xml_node scope = storage->IsDetached(ref.node) ? TopOf(ref.node) : pugi::xml_node();
    std::vector<IXMLDOMNode*> found;
    for (const pugi::xpath_node& item : selected) {
      const pugi::xml_node node = item.attribute() ? item.parent() : item.node();
      if (scope && TopOf(node) != scope) continue;
      found.push_back(HandleFor(storage, {node, item.attribute()}));
    }
    *nodes = new NodeList(std::move(found));
    return S_OK;
  }

  HRESULT setAttribute(const OLECHAR* name, const OLECHAR* value) override {
    NodeRef ref = Ref();
    if (ref.attribute || ref.node.type() != pugi::node_element) return E_FAIL;
    const std::string attributeName = Narrow(name);
    if (!IsXmlName(attributeName)) return E_INVALIDARG;
    pugi::xml_attribute attribute = AttributeNamed(*StorageRef(), ref.node, attributeName);
    return attribute && attribute.set_value(Narrow(value).c_str()) ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT getAttributeNode(const OLECHAR* name, IXMLDOMNode** attribute) override {
    if (!attribute) return E_POINTER;
    *attribute = nullptr;
    NodeRef ref = Ref();
    if (ref.attribute || ref.node.type() != pugi::node_element) return E_FAIL;
    const std::shared_ptr<Storage> storage = StorageRef();
    const pugi::xml_attribute found = storage->FindAttribute(ref.node, Narrow(name).c_str());
    return found ? OutNode(attribute, storage, {ref.node, found}) : OutNode(attribute, nullptr, {});
  }

  HRESULT setAttributeNode(IXMLDOMNode* attribute, IXMLDOMNode** replaced) override {
    if (replaced) *replaced = nullptr;
    NodeRef ref = Ref();
    if (ref.attribute || ref.node.type() != pugi::node_element) return E_FAIL;
    NodeAccess* access = AccessOf(attribute);
    if (!access) return E_INVALIDARG;
    NodeRef attributeRef = access->Ref();
    const std::shared_ptr<Storage> storage = StorageRef();
    const std::shared_ptr<Storage> attributeStorage = access->StorageRef();
    if (!attributeRef.attribute || !attributeStorage->IsHolder(attributeRef.node)) return E_INVALIDARG;
    pugi::xml_attribute existing = storage->FindAttribute(ref.node, attributeRef.attribute.name());
    const pugi::xml_attribute copy = existing ? ref.node.insert_copy_after(attributeRef.attribute, existing)
                                              : ref.node.append_copy(attributeRef.attribute);
    if (!copy) return E_OUTOFMEMORY;
    storage->AttributeReplaced(ref.node, existing, copy);
    RelocateAttribute(*attributeStorage, attributeRef, *storage, {ref.node, copy});
    attributeStorage->detached.remove_child(attributeRef.node);
    if (existing) {
      IXMLDOMNode* old = HandleFor(storage, {ref.node, existing});
      pugi::xml_node holder = storage->detached.append_child(Storage::kHolderName);
      const pugi::xml_attribute kept = holder.append_copy(existing);
      RelocateAttribute(*storage, {ref.node, existing}, *storage, {holder, kept});
      ref.node.remove_attribute(existing);
      if (replaced) {
        *replaced = old;
      } else {
        old->Release();
      }
    }
    return S_OK;
  }

 protected:
  // The parent or the next sibling of a node. An attribute has neither, and
  // neither has the top of a detached subtree (the other detached nodes are no
  // relatives of it); the nodes below that top have both, as in the tree.
  HRESULT OutRelative(IXMLDOMNode** out, pugi::xml_node (pugi::xml_node::*relative)() const) {
    if (!out) return E_POINTER;
    NodeRef ref = Ref();
    const std::shared_ptr<Storage> storage = StorageRef();
    if (ref.attribute || ref.node.parent() == storage->detached) return OutNode(out, storage, {});
    return OutNode(out, storage, {(ref.node.*relative)(), {}});
  }

  struct StringWriter : pugi::xml_writer {
    explicit StringWriter(std::string& target) : text(target) {}
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
    std::string& text;
  };

  static DOMNodeType TypeOf(const NodeRef& ref) {
    if (ref.attribute) return NODE_ATTRIBUTE;
    switch (ref.node.type()) {
      case pugi::node_element: return NODE_ELEMENT;
      case pugi::node_pcdata: return NODE_TEXT;
      case pugi::node_cdata: return NODE_CDATA_SECTION;
      case pugi::node_pi:
      case pugi::node_declaration: return NODE_PROCESSING_INSTRUCTION;
      case pugi::node_comment: return NODE_COMMENT;
      case pugi::node_document: return NODE_DOCUMENT;
      case pugi::node_doctype: return NODE_DOCUMENT_TYPE;
      default: return NODE_INVALID;
    }
  }

  // A parsed declaration keeps its pseudo-attributes; its data is their text.
  static std::string DeclarationData(pugi::xml_node declaration) {
    std::string data;
    for (pugi::xml_attribute attribute : declaration.attributes()) {
      if (!data.empty()) data += ' ';
      data += attribute.name();
      data += "=\"";
      data += attribute.value();
      data += '"';
    }
    return data;
  }

  static pugi::xml_node TopOf(pugi::xml_node node) {
    while (node.parent() && node.parent().parent()) node = node.parent();
    return node;
  }
};

class DomNode final : public NodeImpl<IXMLDOMNode> {
 public:
  DomNode(std::shared_ptr<Storage> storage, NodeRef ref) : storage_(std::move(storage)), ref_(ref) {
    storage_->handles.Set(ref_.Key(), this);
  }

  std::shared_ptr<Storage> StorageRef() const override { return storage_; }
  NodeRef Ref() const override { return ref_; }

  void Rebind(std::shared_ptr<Storage> storage, NodeRef ref) {
    storage_ = std::move(storage);
    ref_ = ref;
  }

 private:
  ~DomNode() { storage_->handles.Erase(ref_.Key()); }

  std::shared_ptr<Storage> storage_;
  NodeRef ref_;
};

class AttributeMap final : public Counted<IXMLDOMNamedNodeMap> {
 public:
  AttributeMap(IXMLDOMNode* element, NodeAccess* access) : element_(element), access_(access) { element_->AddRef(); }

  HRESULT get_length(LONG* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<LONG>(InOrder().size());
    return S_OK;
  }
  HRESULT get_item(LONG index, IXMLDOMNode** attribute) override {
    if (!attribute) return E_POINTER;
    const std::vector<pugi::xml_attribute>& attributes = InOrder();
    const bool inRange = index >= 0 && static_cast<size_t>(index) < attributes.size();
    return OutAttribute(attribute, inRange ? attributes[static_cast<size_t>(index)] : pugi::xml_attribute());
  }
  HRESULT getNamedItem(const OLECHAR* name, IXMLDOMNode** attribute) override {
    if (!attribute) return E_POINTER;
    return OutAttribute(attribute, Access()->StorageRef()->FindAttribute(Element(), Narrow(name).c_str()));
  }

 private:
  ~AttributeMap() { element_->Release(); }

  // The element's attributes as they are now: listed again only after a change.
  const std::vector<pugi::xml_attribute>& InOrder() {
    const pugi::xml_node element = Element();
    const uint64_t version = Access()->StorageRef()->version;
    if (listedVersion_ != version || listedElement_ != element.internal_object()) {
      listed_.assign(element.attributes_begin(), element.attributes_end());
      listedVersion_ = version;
      listedElement_ = element.internal_object();
    }
    return listed_;
  }

  HRESULT OutAttribute(IXMLDOMNode** out, pugi::xml_attribute found) const {
    return found ? OutNode(out, Access()->StorageRef(), {Element(), found}) : OutNode(out, nullptr, {});
  }
  NodeAccess* Access() const { return access_; }
  pugi::xml_node Element() const { return Access()->Ref().node; }

  IXMLDOMNode* element_;
  NodeAccess* access_;  // the element's, alive while element_ is held
  std::vector<pugi::xml_attribute> listed_;
  uint64_t listedVersion_ = 0;
  const void* listedElement_ = nullptr;
};

template <class Interface>
HRESULT NodeImpl<Interface>::get_attributes(IXMLDOMNamedNodeMap** attributes) {
  if (!attributes) return E_POINTER;
  *attributes = nullptr;
  NodeRef ref = Ref();
  if (ref.attribute || ref.node.type() != pugi::node_element) return S_FALSE;
  *attributes = new AttributeMap(this, this);
  return S_OK;
}

class DomDocument final : public NodeImpl<IXMLDOMDocument2> {
 public:
  DomDocument() { Reset(); }

  std::shared_ptr<Storage> StorageRef() const override { return storage_; }
  NodeRef Ref() const override { return {storage_->tree, {}}; }

  HRESULT get_documentElement(IXMLDOMNode** element) override {
    if (!element) return E_POINTER;
    return OutNode(element, storage_, {storage_->tree.document_element(), {}});
  }

  HRESULT createElement(const OLECHAR* name, IXMLDOMNode** element) override {
    if (!element) return E_POINTER;
    *element = nullptr;
    const std::string elementName = Narrow(name);
    if (!IsXmlName(elementName)) return E_INVALIDARG;
    pugi::xml_node node = storage_->detached.append_child(elementName.c_str());
    if (!node) return E_OUTOFMEMORY;
    return OutNode(element, storage_, {node, {}});
  }

  HRESULT createAttribute(const OLECHAR* name, IXMLDOMNode** attribute) override {
    if (!attribute) return E_POINTER;
    *attribute = nullptr;
    const std::string attributeName = Narrow(name);
    if (!IsXmlName(attributeName)) return E_INVALIDARG;
    pugi::xml_node holder = storage_->detached.append_child(Storage::kHolderName);
    pugi::xml_attribute created = holder.append_attribute(attributeName.c_str());
    if (!created) return E_OUTOFMEMORY;
    return OutNode(attribute, storage_, {holder, created});
  }

  HRESULT createProcessingInstruction(const OLECHAR* target, const OLECHAR* data,
                                      IXMLDOMNode** instruction) override {
    if (!instruction) return E_POINTER;
    *instruction = nullptr;
    const std::string targetName = Narrow(target);
    if (!IsXmlName(targetName)) return E_INVALIDARG;
    if (targetName == "xml") return CreateDeclaration(Narrow(data), instruction);
    pugi::xml_node node = storage_->detached.append_child(pugi::node_pi);
    if (!node || !node.set_name(targetName.c_str()) || !node.set_value(Narrow(data).c_str())) return E_OUTOFMEMORY;
    return OutNode(instruction, storage_, {node, {}});
  }

  HRESULT load(const OLECHAR* path, bool* loaded) override {
    if (!path || !loaded) return E_POINTER;
    Reset();
    *loaded = Accept(storage_->tree.load_file(platform::HostPath(path).c_str(), kParseOptions));
    return *loaded ? S_OK : S_FALSE;
  }

  HRESULT loadXML(const OLECHAR* text, bool* loaded) override {
    if (!text || !loaded) return E_POINTER;
    Reset();
    const size_t bytes = platform::WideLength(text) * sizeof(OLECHAR);
    *loaded = Accept(storage_->tree.load_buffer(text, bytes, kParseOptions, pugi::encoding_utf16));
    return *loaded ? S_OK : S_FALSE;
  }

  HRESULT save(const OLECHAR* path) override {
    if (!path) return E_POINTER;
    // PC paths as the platform reads them: "\" separates, as "/" does.
    const std::string target = platform::HostPath(path);
    if (target.empty()) return E_INVALIDARG;
    return storage_->tree.save_file(target.c_str(), "", kWriteOptions, pugi::encoding_utf8) ? S_OK : E_FAIL;
  }

  // The tree of `source`, copied node for node; S_FALSE, as a load of no
  // text, for an empty tree.
  HRESULT CopyTree(pugi::xml_node source) {
    Reset();
    const pugi::xml_node root = source.first_child();
    if (!root) return S_FALSE;
    if (storage_->tree.append_copy(root)) return S_OK;
    storage_->tree.reset();
    return E_OUTOFMEMORY;
  }

  HRESULT put_async(bool async) override { return async ? E_NOTIMPL : S_OK; }
  HRESULT put_validateOnParse(bool validate) override { return validate ? E_NOTIMPL : S_OK; }
  HRESULT put_resolveExternals(bool resolve) override { return resolve ? E_NOTIMPL : S_OK; }
  HRESULT setProperty(const OLECHAR* name, const OLECHAR* value) override {
    // Compared as they come: every document made sets this property.
    if (!name || std::u16string_view(name) != u"SelectionLanguage") return E_INVALIDARG;
    return value && std::u16string_view(value) == u"XPath" ? S_OK : E_NOTIMPL;
  }

 private:
  ~DomDocument() { storage_->owner = nullptr; }

  // The "xml" instruction is the declaration: its data are pseudo-attributes
  // (name='value' or name="value"), kept so that it reads back as it was made.
  HRESULT CreateDeclaration(const std::string& data, IXMLDOMNode** declaration) {
    pugi::xml_node node = storage_->detached.append_child(pugi::node_declaration);
    if (!node) return E_OUTOFMEMORY;
    size_t at = 0;
    auto skipSpace = [&] {
      while (at < data.size() && (data[at] == ' ' || data[at] == '\t' || data[at] == '\r' || data[at] == '\n')) ++at;
    };
    for (skipSpace(); at < data.size(); skipSpace()) {
      const size_t equals = data.find('=', at);
      const size_t open = equals + 1;
      const size_t close = open < data.size() ? data.find(data[open], open + 1) : std::string::npos;
      const std::string name = data.substr(at, equals == std::string::npos ? 0 : equals - at);
      if (equals == std::string::npos || open >= data.size() || (data[open] != '\'' && data[open] != '"') ||
          close == std::string::npos || !IsXmlName(name)) {
        storage_->detached.remove_child(node);
        return E_INVALIDARG;
      }
      node.append_attribute(name.c_str()).set_value(data.substr(open + 1, close - open - 1).c_str());
      at = close + 1;
    }
    return OutNode(declaration, storage_, {node, {}});
  }

  // Handles to the old tree keep the old nodes alive; the document starts over.
  void Reset() {
    if (storage_) storage_->owner = nullptr;
    storage_ = std::make_shared<Storage>();
    storage_->owner = this;
  }

  // A document is well-formed text with exactly one root element and nothing
  // but markup around it; anything else leaves the document empty.
  bool Accept(const pugi::xml_parse_result& parsed) {
    bool good = static_cast<bool>(parsed);
    int elements = 0;
    for (pugi::xml_node child : storage_->tree.children()) {
      const pugi::xml_node_type type = child.type();
      if (type == pugi::node_element) ++elements;
      if (type == pugi::node_pcdata || type == pugi::node_cdata) good = false;
    }
    if (good && elements == 1) return true;
    storage_->tree.reset();
    return false;
  }

  std::shared_ptr<Storage> storage_;
};

IXMLDOMNode* HandleFor(const std::shared_ptr<Storage>& storage, NodeRef ref) {
  if (!ref.attribute && ref.node == storage->tree && storage->owner) {
    storage->owner->AddRef();
    return storage->owner;
  }
  if (DomNode* found = storage->handles.Find(ref.Key())) {
    found->AddRef();
    return found;
  }
  return new DomNode(storage, ref);
}

void RelocateAttribute(Storage& source, NodeRef from, Storage& target, NodeRef to) {
  DomNode* handle = source.handles.Find(from.Key());
  if (!handle) return;
  source.handles.Erase(from.Key());
  target.handles.Set(to.Key(), handle);
  handle->Rebind(target.shared_from_this(), to);
}

void Relocate(Storage& source, pugi::xml_node from, Storage& target, pugi::xml_node to) {
  if (source.handles.Empty()) return;
  const std::shared_ptr<Storage> keepSource = source.shared_from_this();
  WalkPairs(from, to, [&](NodeRef a, NodeRef b) { RelocateAttribute(source, a, target, b); });
}

}  // namespace

namespace platform {

HRESULT CreateXmlDocument(IXMLDOMDocument2** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  try {
    *document = new DomDocument();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

struct XmlTreeBuilder::Position {
  std::shared_ptr<Storage> storage;
  pugi::xml_node open;  // the open element, or the document node when none is
  pugi::xml_attribute attribute;

  bool ElementOpen() const { return open != storage->tree; }
};

XmlTreeBuilder::XmlTreeBuilder(IXMLDOMDocument2* document) : document_(document) {
  if (!document_) return;
  document_->AddRef();
  if (NodeAccess* access = AccessOf(document_); access && access->Ref().node.type() == pugi::node_document) {
    const std::shared_ptr<Storage> storage = access->StorageRef();
    position_.reset(new Position{storage, storage->tree, {}});
  }
}

XmlTreeBuilder::~XmlTreeBuilder() {
  if (document_) document_->Release();
}

HRESULT XmlTreeBuilder::OpenElement(std::string_view name) {
  if (!position_ || !IsXmlName(name)) return E_INVALIDARG;
  Position& at = *position_;
  if (!at.ElementOpen() && at.open.find_child([](pugi::xml_node child) { return child.type() == pugi::node_element; })) {
    return E_FAIL;  // one root
  }
  pugi::xml_node element = at.open.append_child(pugi::node_element);
  if (!element) return E_OUTOFMEMORY;
  if (!SetName(element, name)) {
    at.open.remove_child(element);
    return E_OUTOFMEMORY;
  }
  at.open = element;
  at.attribute = pugi::xml_attribute();
  return S_OK;
}

void XmlTreeBuilder::CloseElement() {
  if (!position_ || !position_->ElementOpen()) return;
  position_->open = position_->open.parent();
  position_->attribute = pugi::xml_attribute();
}

void XmlTreeBuilder::DiscardElement() {
  if (!position_ || !position_->ElementOpen()) return;
  Position& at = *position_;
  const pugi::xml_node element = at.open;
  at.open = element.parent();
  at.attribute = pugi::xml_attribute();
  if (HasHandles(*at.storage, element)) {
    Detach(*at.storage, element);
  } else {
    at.storage->Changed();
    at.open.remove_child(element);
  }
}

HRESULT XmlTreeBuilder::AddAttribute(std::string_view name) {
  if (!position_ || !IsXmlName(name)) return E_INVALIDARG;
  Position& at = *position_;
  if (!at.ElementOpen()) return E_FAIL;
  at.attribute = AttributeNamed(*at.storage, at.open, name);
  return at.attribute && at.attribute.set_value("") ? S_OK : E_OUTOFMEMORY;
}

HRESULT XmlTreeBuilder::SetAttributeValue(std::string_view value) {
  if (!position_ || !position_->attribute) return E_FAIL;
  return position_->attribute.set_value(value.data(), value.size()) ? S_OK : E_OUTOFMEMORY;
}

HRESULT XmlTreeBuilder::SetText(std::string_view text) {
  if (!position_) return E_INVALIDARG;
  if (!position_->ElementOpen()) return E_FAIL;
  return ReplaceChildrenWithText(*position_->storage, position_->open, text);
}

XmlChildReader::XmlChildReader(IXMLDOMNode* parent) : parent_(nullptr) {
  NodeAccess* access = AccessOf(parent);
  if (!access) return;
  parent_ = parent;
  parent_->AddRef();
  const NodeRef ref = access->Ref();
  if (!ref.attribute) first_ = ref.node.first_child().internal_object();
}

XmlChildReader::~XmlChildReader() {
  if (parent_) parent_->Release();
}

uint32_t XmlChildReader::Count() const {
  uint32_t count = 0;
  for (pugi::xml_node child(first_); child; child = child.next_sibling()) ++count;
  return count;
}

bool XmlChildReader::Next() {
  current_ = started_ ? pugi::xml_node(current_).next_sibling().internal_object() : first_;
  started_ = true;
  return current_ != nullptr;
}

// A plain scan finds the first attribute of the name, as the storage's
// look-up does: no index is worth building for the few attributes of one
// element read once.
std::optional<std::string_view> XmlChildReader::Attribute(std::string_view name) const {
  const pugi::xml_node child(current_);
  if (child.type() != pugi::node_element) return std::nullopt;
  for (pugi::xml_attribute attribute = child.first_attribute(); attribute; attribute = attribute.next_attribute()) {
    if (attribute.name() == name) return std::string_view(attribute.value());
  }
  return std::nullopt;
}

HRESULT CopyXmlDocument(IXMLDOMDocument2* source, IXMLDOMDocument2* copy) {
  if (!source || !copy) return E_POINTER;
  auto* from = dynamic_cast<DomDocument*>(source);
  auto* to = dynamic_cast<DomDocument*>(copy);
  if (from && to && from != to) {
    const std::shared_ptr<Storage> storage = from->StorageRef();
    if (TreeReadsBackUnchanged(storage->tree)) return to->CopyTree(storage->tree);
  }
  BSTR xml = nullptr;
  source->get_xml(&xml);
  bool loaded = false;
  const HRESULT result = copy->loadXML(xml ? xml : u"", &loaded);
  SysFreeString(xml);
  return result;
}

}  // namespace platform
