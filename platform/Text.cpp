/*
 * Allocates length-prefixed BSTR strings and converts text between UTF-8 and UTF-16. Each BSTR
 * allocation ends in AllocBytes, and the length and free functions step back from the text pointer
 * to the prefix that it wrote. Conversions go one code point at a time: a decoding step reads a
 * whole sequence or surrogate pair, and an append helper writes it in the other encoding. Input
 * that cannot be decoded turns into U+FFFD, so a conversion has no failure result; IsUtf8 is the
 * way to find out beforehand.
 */
#include "platform/Text.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kPrefixBytes = sizeof(uint32_t);
constexpr char16_t kReplacement = 0xFFFD;

// The inverse of the offset added in AllocBytes. It must not be given null or a pointer into the
// middle of a text, since the result is read as the length and passed to free.
uint32_t* PrefixOf(BSTR text) { return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(text) - kPrefixBytes); }

BSTR AllocBytes(const void* bytes, UINT byteLength) {
  // Prefix, text, and a terminator of two zero bytes (plus one more so that an
  // odd byte length still ends on a whole zero character).
  auto* block = static_cast<char*>(std::calloc(1, kPrefixBytes + size_t{byteLength} + 3));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &byteLength, kPrefixBytes);
  // Null bytes with a nonzero length give a zero-filled text of that length, which calloc has
  // already prepared.
  if (bytes != nullptr) std::memcpy(block + kPrefixBytes, bytes, byteLength);
  return reinterpret_cast<BSTR>(block + kPrefixBytes);
}

// Expects a code point up to 0x10FFFF that is not a surrogate; both conditions are met by its
// caller. U+20AC, for example, becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t code) {
  if (code < 0x10000) {
    out += static_cast<char16_t>(code);
  } else {
    // The 20 bits left after the subtraction are split evenly: U+1F600 leaves 0xF600, which gives
    // D83D and DE00.
    code -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (code >> 10));
    out += static_cast<char16_t>(0xDC00 | (code & 0x3FF));
  }
}

// Decodes one UTF-8 sequence at `pos`; advances `pos` past it. Returns U+FFFD
// for an ill-formed sequence and skips only its first byte.
char32_t DecodeUtf8(std::string_view text, size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos++]);
  if (lead < 0x80) return lead;
  int continuation = 0;
  char32_t code = 0;
  // The smallest code point that needs this sequence length; anything below it is an overlong
  // form.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    continuation = 1, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    continuation = 2, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    continuation = 3, code = lead & 0x07, minimum = 0x10000;
  } else {
    return kReplacement;
  }
  const size_t start = pos;
  for (int i = 0; i < continuation; ++i) {
    if (pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
      // Going back to just after the lead byte lets the next call look at the following bytes
      // afresh, so a valid character after a cut-off sequence is not lost.
      pos = start;
      return kReplacement;
    }
    code = (code << 6) | (static_cast<unsigned char>(text[pos++]) & 0x3F);
  }
  // Rejects overlong forms (C0 80 would decode to 0), values past the end of Unicode, and
  // surrogates encoded as UTF-8.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    pos = start;
    return kReplacement;
  }
  return code;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(platform::WideLength(text)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // The byte length must fit the four-byte prefix.
  UINT byteLength = 0;
  if (__builtin_mul_overflow(length, static_cast<UINT>(sizeof(OLECHAR)), &byteLength)) return nullptr;
  return AllocBytes(text, byteLength);
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT byteLength) { return AllocBytes(bytes, byteLength); }

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(PrefixOf(text));
}

UINT SysStringByteLen(BSTR text) { return text == nullptr ? 0 : *PrefixOf(text); }

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

namespace platform {

size_t WideLength(const WCHAR* text) {
  if (text == nullptr) return 0;
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

void Utf8ToUtf16(std::string_view text, std::u16string& out) {
  out.clear();
  // Enough for the whole result: no input byte yields more than one UTF-16 unit, and a four-byte
  // sequence yields two.
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) AppendUtf16(out, DecodeUtf8(text, pos));
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  Utf8ToUtf16(text, out);
  return out;
}

bool IsUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const size_t start = pos;
    // A replacement character written out takes three bytes; a sequence
    // replaced because it is ill-formed takes one.
    if (DecodeUtf8(text, pos) == kReplacement && pos - start != 3) return false;
  }
  return true;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The increment inside the expression
      // consumes the low surrogate, so the loop does not see it again.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = kReplacement;
    }
    AppendUtf8(out, code);
  }
  return out;
}

std::u16string_view BstrText(BSTR text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text, SysStringLen(text));
}

std::string ToUtf8(const WCHAR* text) {
  return text == nullptr ? std::string() : Utf16ToUtf8(std::u16string_view(text, WideLength(text)));
}

BSTR AllocBstrUtf8(std::string_view text) {
  const std::u16string wide = Utf8ToUtf16(text);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

}  // namespace platform
