// The bytes of a fuzz input read as the values of a reply, in order, and the
// writer that turns a real reply into such bytes for a seed corpus. Every
// input is a reply: past the end each number reads as 0 and each text as
// none. A text is a length byte (0xFF: no text at all) and that many UTF-16
// code units, low byte first; a block is a length byte and that many bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Memory.h"
#include "platform/Types.h"

namespace fuzz {

inline constexpr uint8_t kNoText = 0xFF;

class FuzzBytes {
 public:
  FuzzBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool AtEnd() const { return at_ >= size_; }
  uint8_t U8() { return AtEnd() ? 0 : data_[at_++]; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }

  std::optional<std::u16string> Text() {
    if (AtEnd()) return std::nullopt;
    const uint8_t length = U8();
    if (length == kNoText) return std::nullopt;
    std::u16string text;
    for (uint8_t i = 0; i < length && !AtEnd(); ++i) text.push_back(static_cast<char16_t>(U16()));
    return text;
  }
  // The text as a new BSTR, null for none; the caller frees it.
  BSTR Bstr() {
    const std::optional<std::u16string> text = Text();
    return text ? SysAllocStringLen(text->data(), static_cast<UINT>(text->size())) : nullptr;
  }
  std::vector<uint8_t> Block() {
    const uint8_t length = U8();
    std::vector<uint8_t> block;
    for (uint8_t i = 0; i < length && !AtEnd(); ++i) block.push_back(U8());
    return block;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

class FuzzBytesWriter {
 public:
  void U8(uint8_t value) { bytes_.push_back(value); }
  void U16(uint16_t value) {
    U8(static_cast<uint8_t>(value));
    U8(static_cast<uint8_t>(value >> 8));
  }
  void U32(uint32_t value) {
    U16(static_cast<uint16_t>(value));
    U16(static_cast<uint16_t>(value >> 16));
  }
  // False when the text is too long to be written.
  bool Text(const std::optional<std::u16string_view>& text) {
    if (!text) {
      U8(kNoText);
      return true;
    }
    if (text->size() >= kNoText) return false;
    U8(static_cast<uint8_t>(text->size()));
    for (char16_t unit : *text) U16(static_cast<uint16_t>(unit));
    return true;
  }
  bool Bstr(const WCHAR* text) {
    if (text == nullptr) return Text(std::nullopt);
    return Text(std::u16string_view(text, SysStringLen(const_cast<BSTR>(text))));
  }
  bool Block(const uint8_t* bytes, size_t count) {
    if (count > UINT8_MAX || (count != 0 && bytes == nullptr)) return false;
    U8(static_cast<uint8_t>(count));
    bytes_.insert(bytes_.end(), bytes, bytes + count);
    return true;
  }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace fuzz
