/*
 * Writes a Node tree as WBXML bytes and reads such bytes back into a tree. WriteWbxml puts out a
 * fixed header and then the elements recursively, without checking the tree it is given. ReadWbxml
 * runs a Reader whose position only moves forward: it compares each header field with the one
 * accepted value, then builds the tree with an explicit stack of open elements. IsXmlText screens
 * the strings it reads, and MultiByteLength lets callers work out sizes before writing.
 */
#include "sim/conml/ConMLWbxml.h"

#include <cstring>
#include <string_view>

#include "sim/conml/ConMLCodePage.h"

namespace sim::conml {

namespace {

// The global tokens the form uses; every other one is refused.
constexpr uint8_t kEnd = 0x01;
constexpr uint8_t kInlineString = 0x03;
// Has the attribute bit set, so IsTag can never take it for an element.
constexpr uint8_t kOpaque = 0xC3;
constexpr uint8_t kContentBit = 0x40;
constexpr uint8_t kAttributeBit = 0x80;
constexpr uint8_t kTagBits = 0x3F;

// Splits the value into seven-bit groups, lowest first, then writes them highest first with the
// top bit set on all but the last. 0x0A20 becomes 0x94 0x20. The do loop makes zero one byte
// rather than none.
void PutMultiByte(Bytes& out, uint32_t value) {
  uint8_t groups[5];
  size_t count = 0;
  do {
    groups[count++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 1) out.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
  out.push_back(groups[0]);
}

void PutNode(Bytes& out, const Node& node) {
  switch (node.kind) {
    case Node::Kind::Text:
      out.push_back(kInlineString);
      out.insert(out.end(), node.text.begin(), node.text.end());
      // The zero byte ends the string for the reader, so the text itself must not contain one.
      out.push_back(0);
      return;
    case Node::Kind::Opaque:
      out.push_back(kOpaque);
      PutMultiByte(out, static_cast<uint32_t>(node.bytes.size()));
      out.insert(out.end(), node.bytes.begin(), node.bytes.end());
      return;
    case Node::Kind::Element:
      // The content bit and the closing END go together: an empty ConML element is the single byte
      // 0x05, one with children starts with 0x45 and needs an END.
      out.push_back(static_cast<uint8_t>(node.tag | (node.children.empty() ? 0 : kContentBit)));
      if (node.children.empty()) return;
      for (const Node& child : node.children) PutNode(out, child);
      out.push_back(kEnd);
      return;
  }
}

// The bytes of the UTF-8 sequence `lead` begins; 0 for no lead byte.
size_t SequenceLength(uint8_t lead) {
  // 0xC0 and 0xC1 could only begin overlong forms, and leads from 0xF5 up would pass U+10FFFF, so
  // both count as no lead byte, as do continuation bytes.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Reads one message front to back; every read is bounded by what is left.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool Read(Node& root) {
    uint32_t publicId = 0;
    uint32_t charset = 0;
    uint32_t stringTable = 0;
    uint8_t version = 0;
    if (!Byte(version) || version != kWbxmlVersion) return false;
    if (!MultiByte(publicId) || publicId != kPublicId) return false;
    if (!MultiByte(charset) || charset != kCharsetUtf8) return false;
    if (!MultiByte(stringTable) || stringTable != 0) return false;
    uint8_t token = 0;
    if (!Byte(token) || !IsTag(token)) return false;
    root = Node::Element(token & kTagBits);
    if ((token & kContentBit) != 0 && !Content(root)) return false;
    // Bytes left over after the root element make the message invalid.
    return at_ == bytes_.size();
  }

 private:
  bool Byte(uint8_t& value) {
    if (at_ == bytes_.size()) return false;
    value = bytes_[at_++];
    return true;
  }

  // At most 32 bits in at most five bytes, without a leading zero group, so
  // that every number has the one form the writer gives it.
  bool MultiByte(uint32_t& value) {
    value = 0;
    for (size_t count = 0; count < 5; ++count) {
      uint8_t byte = 0;
      // Before the fifth byte the value may use at most 25 bits; any more would be shifted out by
      // the next seven. 0x1FFFFFF followed by 0x7F gives exactly 0xFFFFFFFF.
      if (!Byte(byte) || (count == 0 && byte == 0x80) || (count == 4 && value > 0x1FFFFFF)) return false;
      value = value << 7 | (byte & 0x7F);
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }

  static bool IsTag(uint8_t token) {
    return (token & kAttributeBit) == 0 && !ElementName(token & kTagBits).empty();
  }

  // The content of the elements from `root` down to its END, without
  // recursion: `open` holds the elements not yet ended, each the last child
  // of the one before, so adding to the last never moves the others.
  bool Content(Node& root) {
    std::vector<Node*> open = {&root};
    while (!open.empty()) {
      Node& parent = *open.back();
      const bool isData = parent.tag == kTokenData;
      uint8_t token = 0;
      if (!Byte(token)) return false;
      if (token == kEnd) {
        open.pop_back();
      } else if (token == kOpaque) {
        // A "Data" element takes at most one opaque run, and no other element takes any; the next
        // branch then refuses text and child elements inside "Data".
        if (!isData || !parent.children.empty() || !OpaqueRun(parent)) return false;
      } else if (isData) {
        return false;
      } else if (token == kInlineString) {
        if (!InlineString(parent)) return false;
      } else if (IsTag(token)) {
        // A child's level is open.size() + 1, so level 32 is the deepest accepted, the same bound
        // NodeOf applies to XML.
        if (open.size() == kMostNesting) return false;
        parent.children.push_back(Node::Element(token & kTagBits));
        // An element without the content bit has no END, so it must not be put on the stack.
        if ((token & kContentBit) != 0) open.push_back(&parent.children.back());
      } else {
        return false;
      }
    }
    return true;
  }

  bool InlineString(Node& parent) {
    const uint8_t* start = bytes_.data() + at_;
    const void* end = std::memchr(start, 0, bytes_.size() - at_);
    if (end == nullptr) return false;
    const std::string_view text(reinterpret_cast<const char*>(start),
                                static_cast<const uint8_t*>(end) - start);
    if (!IsXmlText(text)) return false;
    at_ += text.size() + 1;
    parent.children.push_back(Node::Text(std::string(text)));
    return true;
  }

  bool OpaqueRun(Node& parent) {
    uint32_t length = 0;
    // The length is checked against the bytes left before anything is allocated, so a huge claimed
    // length costs nothing.
    if (!MultiByte(length) || length > bytes_.size() - at_) return false;
    const auto first = bytes_.begin() + static_cast<ptrdiff_t>(at_);
    parent.children.push_back(Node::Opaque(Bytes(first, first + length)));
    at_ += length;
    return true;
  }

  std::span<const uint8_t> bytes_;
  // Index of the next unread byte; it never passes bytes_.size(), so the subtractions from the
  // size cannot wrap.
  size_t at_ = 0;
};

}  // namespace

bool IsXmlText(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<uint8_t>(text[at]);
    const size_t length = SequenceLength(lead);
    if (length == 0 || length > text.size() - at) return false;
    // Strips the length marker from the lead byte: the mask is 0x1F, 0x0F or 0x07 for two, three
    // or four bytes.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t next = 1; next < length; ++next) {
      const auto unit = static_cast<uint8_t>(text[at + next]);
      if ((unit & 0xC0) != 0x80) return false;
      code = code << 6 | (unit & 0x3F);
    }
    // The smallest code point each length may encode, indexed by length. 0xE0 0x80 0x80 decodes to
    // 0, below 0x800, and is refused as overlong.
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    if (code < 0x20 && code != u'\t' && code != u'\n' && code != u'\r') return false;
    if (code == 0xFFFE || code == 0xFFFF) return false;
    at += length;
  }
  return true;
}

// Must agree with the number of bytes PutMultiByte writes, since supply requests are sized by it:
// 127 takes one byte, 128 two, 16384 three.
size_t MultiByteLength(uint32_t value) {
  size_t length = 1;
  for (; value > 0x7F; value >>= 7) ++length;
  return length;
}

Bytes WriteWbxml(const Node& root) {
  Bytes out = {kWbxmlVersion};
  PutMultiByte(out, kPublicId);
  PutMultiByte(out, kCharsetUtf8);
  PutMultiByte(out, 0);
  PutNode(out, root);
  return out;
}

bool ReadWbxml(std::span<const uint8_t> bytes, Node& root) { return Reader(bytes).Read(root); }

}  // namespace sim::conml
