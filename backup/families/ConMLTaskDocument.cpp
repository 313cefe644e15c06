/*
 * Builds a task's XML tree through the DOM and reads nodes, texts and names out of a result
 * document. Create must succeed before Add can attach elements, starting from Root(), and Text
 * then serializes the whole tree. On the reply side, LoadConMLResult yields the document whose
 * nodes SelectConMLNodes picks for the two node readers.
 */
#include "backup/families/ConMLTaskDocument.h"

#include <string>

#include "RuvResultCodes.h"
#include "core/xml/XMLParser.h"

namespace {

constexpr char16_t kResultDeclaration[] = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

}  // namespace

uint32_t ConMLTaskDocument::Create(const WCHAR* task) {
  // Dropped first, so Root() is null after any failure; it is set again only once the element is
  // attached.
  root_.Reset();
  if (const uint32_t created = NewDomDocument(document_.Put()); created != ResultOk) return created;
  platform::ComRef<IXMLDOMNode> root;
  if (FAILED(document_->createElement(task, root.Put())) || !root) return ErrorUnexpected;
  if (FAILED(document_->appendChild(root.Get(), nullptr))) return ErrorUnexpected;
  root_ = std::move(root);
  return ResultOk;
}

uint32_t ConMLTaskDocument::Add(IXMLDOMNode* parent, const WCHAR* name, const WCHAR* text,
                                platform::ComRef<IXMLDOMNode>* added) {
  platform::ComRef<IXMLDOMNode> element;
  if (!document_ || parent == nullptr || FAILED(document_->createElement(name, element.Put())) || !element) {
    return ErrorUnexpected;
  }
  // Text is set before the element joins the tree, so a failure at either step leaves the parent
  // unchanged and *added untouched.
  if (text != nullptr && FAILED(element->put_text(text))) return ErrorUnexpected;
  if (FAILED(parent->appendChild(element.Get(), nullptr))) return ErrorUnexpected;
  if (added != nullptr) *added = std::move(element);
  return ResultOk;
}

uint32_t ConMLTaskDocument::Text(platform::BstrOwner* xml) const {
  BSTR text = nullptr;
  const uint32_t written = GetXmlDocumentText(document_.Get(), &text);
  // The owner takes the string even when the call fails, so anything it handed out is still freed.
  xml->reset(text);
  return written;
}

uint32_t LoadConMLResult(BSTR resultXml, platform::ComRef<IXMLDOMDocument2>* document) {
  std::u16string text(kResultDeclaration);
  text.append(resultXml, SysStringLen(resultXml));
  return LoadXmlDocumentText(document->Put(), text.c_str());
}

std::vector<platform::ComRef<IXMLDOMNode>> SelectConMLNodes(IXMLDOMNode* context, const WCHAR* path) {
  std::vector<platform::ComRef<IXMLDOMNode>> nodes;
  platform::ComRef<IXMLDOMNodeList> list;
  if (context == nullptr || FAILED(context->selectNodes(path, list.Put())) || !list) return nodes;
  // nextNode answers S_FALSE at the end of the list, which is no failure code, hence the
  // comparison with S_OK.
  for (platform::ComRef<IXMLDOMNode> node; list->nextNode(node.Put()) == S_OK && node;) nodes.push_back(node);
  return nodes;
}

platform::BstrOwner ConMLNodeText(IXMLDOMNode* node) {
  BSTR text = nullptr;
  if (node == nullptr || FAILED(node->get_text(&text)) || text == nullptr) {
    SysFreeString(text);
    // A null node or failed read gives an allocated empty string, so callers need not tell these
    // apart from a node without text.
    text = SysAllocString(u"");
  }
  return platform::BstrOwner(text);
}

// Unlike ConMLNodeText, this gives a null string for a null node or a failed read, so callers must
// allow for null.
platform::BstrOwner ConMLNodeName(IXMLDOMNode* node) {
  BSTR name = nullptr;
  if (node != nullptr && FAILED(node->get_nodeName(&name))) {
    SysFreeString(name);
    name = nullptr;
  }
  return platform::BstrOwner(name);
}
