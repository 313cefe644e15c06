// The XML document wrapper: one DOM document with the operations the library's
// documents need, every DOM failure turned into a result code or a null node.
//
// Nodes and node lists handed out are new references, given back with
// ReleaseNode and ReleaseList; nodes and lists passed in stay the caller's.
// Strings handed out are BSTRs, freed with FreeString.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Types.h"
#include "platform/xml/XmlDom.h"

// Makes a document load synchronously, never validate and never resolve
// external references, and select with XPath: 0x80100010 when one of the
// first three settings fails (whether XPath is taken is not looked at).
uint32_t ApplyDomSettings(IXMLDOMDocument2* document);
// A new document with those settings in *out: 0x80100002 when none can be
// created, else ApplyDomSettings' answer; on a failure *out is null and
// nothing is kept.
uint32_t NewDomDocument(IXMLDOMDocument2** out);
// The same document, null on any failure.
IXMLDOMDocument2* CreateDomDocument();

// 0x80100012 for a null out or path; 0x80100015 when no document can be had;
// 0x80400004 when the file cannot be read or is not a well-formed document.
uint32_t LoadXmlDocumentFile(IXMLDOMDocument2** out, const WCHAR* path);
// As LoadXmlDocumentFile, for XML text.
uint32_t LoadXmlDocumentText(IXMLDOMDocument2** out, const WCHAR* text);
// 0x80100012 for a null document or path, 0x80100013 for an empty path,
// 0x80100010 when the file cannot be written.
uint32_t SaveXmlDocument(IXMLDOMDocument2* document, const WCHAR* path);
// The document's XML text; 0x80100012 for a null argument, 0x80400004 when the
// text cannot be had.
uint32_t GetXmlDocumentText(IXMLDOMDocument2* document, BSTR* out);

// A hidden name beside `path` that no entry has yet, for a file written
// there whole and then moved over `path`.
std::u16string HiddenSibling(const std::u16string& path);

class CXMLParser {
 public:
  CXMLParser() = default;
  // Takes over the caller's reference; the document counts as loaded.
  explicit CXMLParser(IXMLDOMDocument2* document);
  ~CXMLParser();
  CXMLParser(const CXMLParser&) = delete;
  CXMLParser& operator=(const CXMLParser&) = delete;

  uint32_t CheckLoaded();
  uint32_t CheckDocument();
  uint32_t CreateDocument();
  uint32_t Load(const WCHAR* path);
  uint32_t LoadUtf8(const char* buffer, int byteCount);
  uint32_t Save(const WCHAR* path);
  uint32_t GetXml(BSTR* out);
  // Lends the held document: the wrapper keeps its reference.
  uint32_t GetDocument(IXMLDOMDocument2** out);
  uint32_t AddXmlDeclaration();
  uint32_t AddProcessingInstruction(const WCHAR* data);

  // Every node of the document that the expression selects; an expression that
  // selects nothing gives an empty list, one the DOM refuses gives null.
  IXMLDOMNodeList* SelectSingleNode(const WCHAR* expression);
  IXMLDOMNodeList* SelectNodes(const WCHAR* expression) { return SelectSingleNode(expression); }
  // The first selected node that has the attribute (when a name is given) with
  // the value ignoring case (when a value is given); null when none does.
  IXMLDOMNode* FindNodeByAttribute(const WCHAR* expression, const WCHAR* attributeName, const WCHAR* value);
  // The first node the relative path selects below `node`.
  IXMLDOMNode* SelectRelativeNode(IXMLDOMNode* node, const WCHAR* relativePath);
  // The first child whose "source-name" attribute equals the value ignoring
  // case (any child with the attribute when no value is given).
  IXMLDOMNode* FindChildBySourceName(IXMLDOMNode* parent, const WCHAR* attributeName, const WCHAR* value);
  // "/" and the node's name.
  uint32_t GetNodePath(BSTR* out, IXMLDOMNode* node);

  IXMLDOMNodeList* GetChildNodes(IXMLDOMNode* node);
  IXMLDOMNode* GetFirstChild(IXMLDOMNode* node);
  IXMLDOMNode* GetNextSibling(IXMLDOMNode* node);
  // The list's next node; null at the end and from then on.
  IXMLDOMNode* NextNode(IXMLDOMNodeList* list);
  uint32_t GetListLength(IXMLDOMNodeList* list);
  uint32_t ReleaseNode(IXMLDOMNode** node);
  uint32_t ReleaseList(IXMLDOMNodeList** list);
  uint32_t FreeString(BSTR* text);

  uint32_t GetNodeName(BSTR* out, IXMLDOMNode* node);
  // An element's text (of all its descendants) or another node's value,
  // entity-decoded unless the raw-text flag is set.
  uint32_t GetNodeText(BSTR* out, IXMLDOMNode* node);
  uint32_t GetAttributeText(BSTR* out, IXMLDOMNode* node, const WCHAR* attributeName);
  // The text GetAttributeText gives for that attribute of the reader's
  // current child, into `out`, whose storage is reused; false where
  // GetAttributeText fails. Throws std::bad_alloc.
  bool ReadAttributeText(const platform::XmlChildReader& reader, std::string_view attributeName,
                         std::u16string& out) const;
  uint32_t SetAttribute(IXMLDOMNode* node, const WCHAR* name, const WCHAR* value);
  IXMLDOMNode* CreateElement(const WCHAR* name);
  uint32_t AppendChild(void* reserved, IXMLDOMNode* parent, IXMLDOMNode* child);
  uint32_t AppendToDocument(IXMLDOMNode* node);
  uint32_t RemoveChild(IXMLDOMNode* parent, IXMLDOMNode* child, IXMLDOMNode** removed);

  // Texts are handed out as the DOM gives them, without entity decoding.
  void SetRawText(uint32_t raw) { rawText_ = raw; }

 private:
  uint32_t SetAttributeImpl(IXMLDOMNode* node, const WCHAR* name, const WCHAR* value);
  void DropDocument();

  IXMLDOMDocument2* document_ = nullptr;
  uint32_t loaded_ = 0;
  uint32_t rawText_ = 0;
};
