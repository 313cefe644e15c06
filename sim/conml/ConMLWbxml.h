// The ConML WBXML form as elements: the writer that makes a message's bytes
// and the reader that takes them apart again. Every element is a tag token of
// the form's one code page (sim/conml/ConMLCodePage.h), every text an inline
// UTF-8 string, and the bytes of a "Data" element one opaque run. Nothing
// else of WBXML is part of the form: no attributes, no string table, no
// entities, extensions or processing instructions, no other code page.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim::conml {

using Bytes = std::vector<uint8_t>;

// Deeper messages are refused: ConML's deepest reply (a listed owner's drive
// name) lies ten levels down.
inline constexpr size_t kMostNesting = 32;

struct Node {
  enum class Kind : uint8_t { Element, Text, Opaque };
  Kind kind = Kind::Element;
  uint8_t tag = 0;             // an element's tag token
  std::string text;            // a text's UTF-8 characters
  Bytes bytes;                 // an opaque run's bytes
  std::vector<Node> children;  // an element's content, in order

  static Node Element(uint8_t tag) { return Node{Kind::Element, tag, {}, {}, {}}; }
  static Node Text(std::string text) { return Node{Kind::Text, 0, std::move(text), {}, {}}; }
  static Node Opaque(Bytes bytes) { return Node{Kind::Opaque, 0, {}, std::move(bytes), {}}; }

  bool operator==(const Node&) const = default;
};

// The message whose root element is `root`. The tree must be one the reader
// could give: tags of the code page, texts for which IsXmlText holds, opaque
// runs only as the one child of a "Data" element, within kMostNesting.
Bytes WriteWbxml(const Node& root);

// The root element of a message; false for bytes that are not one whole
// message of the form. Every length and index is checked against the bytes.
bool ReadWbxml(std::span<const uint8_t> bytes, Node& root);

// UTF-8 that an XML text can hold: no overlong forms, surrogates or values
// above U+10FFFF, no control characters but tab, line feed and carriage
// return, and neither U+FFFE nor U+FFFF.
bool IsXmlText(std::string_view text);

// The bytes an mb_u_int32 of `value` takes.
size_t MultiByteLength(uint32_t value);

}  // namespace sim::conml
