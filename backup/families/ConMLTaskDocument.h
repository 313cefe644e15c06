// The two documents of a ConML task as the task-protocol smartphone handler
// sees them: the task document it builds (one element tree whose root is the
// task element, sent as its text without an XML declaration) and the result
// document it reads (the decoded reply's text, loaded and selected by XPath).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Owners.h"
#include "platform/Types.h"
#include "platform/xml/XmlDom.h"

class ConMLTaskDocument {
 public:
  // A document whose root element is the task `task`; 0x80100002 when no
  // document can be had.
  uint32_t Create(const WCHAR* task);
  IXMLDOMNode* Root() const { return root_.Get(); }
  // A new last child of `parent`, with `text` when given; *added (may be
  // null) holds it.
  uint32_t Add(IXMLDOMNode* parent, const WCHAR* name, const WCHAR* text = nullptr,
               platform::ComRef<IXMLDOMNode>* added = nullptr);
  // The document's text, which ExecuteTask takes.
  uint32_t Text(platform::BstrOwner* xml) const;

 private:
  platform::ComRef<IXMLDOMDocument2> document_;
  platform::ComRef<IXMLDOMNode> root_;
};

// The result text of a task behind the XML declaration and a line feed,
// loaded into *document; 0x80400004 when it does not parse.
uint32_t LoadConMLResult(BSTR resultXml, platform::ComRef<IXMLDOMDocument2>* document);

// Every node `path` selects, in document order; an empty list when the path
// selects nothing or is refused.
std::vector<platform::ComRef<IXMLDOMNode>> SelectConMLNodes(IXMLDOMNode* context, const WCHAR* path);

// The text of a node and all its descendants; an empty string for a node
// without text.
platform::BstrOwner ConMLNodeText(IXMLDOMNode* node);
// The node's name.
platform::BstrOwner ConMLNodeName(IXMLDOMNode* node);
