/*
 * Converts between ConML XML text and Node trees. On the way in, pugixml parses the text and
 * NodeOf copies its nodes recursively, refusing whatever the form cannot carry; on the way out,
 * AppendXml writes the tree as markup. Element names pass through the code page in both
 * directions.
 */
#include "sim/conml/ConMLXml.h"

#include <pugixml.hpp>

#include "platform/Text.h"
#include "sim/conml/ConMLCodePage.h"

namespace sim::conml {

namespace {

bool IsText(const pugi::xml_node& node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

bool NodeOf(const pugi::xml_node& source, size_t level, Node& element) {
  const uint8_t tag = TagToken(source.name());
  // Checking the level before descending also bounds the recursion.
  if (tag == 0 || level > kMostNesting || source.first_attribute()) return false;
  element = Node::Element(tag);
  // By default pugixml drops text made only of white space, so a "Data" element holding just
  // blanks still counts as empty.
  if (tag == kTokenData && source.first_child()) return false;
  for (const pugi::xml_node& child : source.children()) {
    if (IsText(child)) {
      // The parser has already expanded character references, so a control character written as
      // one is caught here.
      if (!IsXmlText(child.value())) return false;
      element.children.push_back(Node::Text(child.value()));
    } else if (child.type() == pugi::node_element) {
      element.children.emplace_back();
      if (!NodeOf(child, level + 1, element.children.back())) return false;
    }
  }
  return true;
}

// Quotes need no escaping because the text never goes into an attribute.
void AppendEscaped(std::string& xml, const std::string& text) {
  for (const char character : text) {
    switch (character) {
      case '&': xml += "&amp;"; break;
      case '<': xml += "&lt;"; break;
      case '>': xml += "&gt;"; break;
      // A parser reads a bare carriage return as a line feed.
      case '\r': xml += "&#13;"; break;
      default: xml += character;
    }
  }
}

// On failure `xml` keeps the part written so far, so XmlOfElement builds in a local string and
// sets its output only on success.
bool AppendXml(std::string& xml, const Node& node) {
  if (node.kind == Node::Kind::Opaque) return false;
  if (node.kind == Node::Kind::Text) {
    AppendEscaped(xml, node.text);
    return true;
  }
  const std::string_view name = ElementName(node.tag);
  xml.append("<").append(name);
  if (node.children.empty()) {
    xml += "/>";
    return true;
  }
  xml += '>';
  for (const Node& child : node.children) {
    if (!AppendXml(xml, child)) return false;
  }
  xml.append("</").append(name).append(">");
  return true;
}

}  // namespace

bool ElementOfXml(std::u16string_view xml, size_t level, Node& element) {
  const std::string text = platform::Utf16ToUtf8(xml);
  pugi::xml_document document;
  // As a fragment, so that text beside the element is seen and refused.
  constexpr unsigned kFlags = pugi::parse_default | pugi::parse_fragment;
  if (!document.load_buffer(text.data(), text.size(), kFlags)) return false;
  pugi::xml_node root;
  for (const pugi::xml_node& child : document.children()) {
    // Refuses "<Task/><Task/>" as well as stray text, since either would otherwise be lost
    // silently.
    if (IsText(child) || (child.type() == pugi::node_element && root)) return false;
    if (child.type() == pugi::node_element) root = child;
  }
  return root && NodeOf(root, level, element);
}

bool XmlOfElement(const Node& element, std::u16string& xml) {
  std::string text;
  if (!AppendXml(text, element)) return false;
  xml = platform::Utf8ToUtf16(text);
  return true;
}

}  // namespace sim::conml
