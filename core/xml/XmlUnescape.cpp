/*
 * Turns the references in text read from XML back into characters, in a single pass that does not
 * look again at what it has written. Two entry points share the decoder: one fills a caller's
 * string from stored UTF-8, the other hands out a new BSTR from UTF-16. Both skip decoding when
 * raw is set, and both cut the result at its first U+0000 afterwards, so a decoded "&#x0000;" ends
 * the text too.
 */
#include "core/xml/XmlUnescape.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "core/Guarded.h"
#include "platform/Text.h"

namespace {

struct NamedReference {
  std::u16string_view text;
  char16_t character;
};
constexpr NamedReference kNamedReferences[] = {
    {u"&quot;", u'"'}, {u"&apos;", u'\''}, {u"&amp;", u'&'}, {u"&gt;", u'>'}, {u"&lt;", u'<'},
};

// "&#x" + four characters + ";" is eight characters long.
constexpr size_t kHexReferenceLength = 8;
constexpr std::u16string_view kHexReferenceStart = u"&#x";

// Four digits fill the 16 bits exactly: "00E9" runs through 0, 0, 0xE and 0xE9. One foreign
// character rejects the whole group.
std::optional<char16_t> HexUnit(std::u16string_view digits) {
  unsigned value = 0;
  for (char16_t digit : digits) {
    value <<= 4;
    if (digit >= u'0' && digit <= u'9') {
      value |= digit - u'0';
    } else if (digit >= u'a' && digit <= u'f') {
      value |= digit - u'a' + 10;
    } else if (digit >= u'A' && digit <= u'F') {
      value |= digit - u'A' + 10;
    } else {
      return std::nullopt;
    }
  }
  return static_cast<char16_t>(value);
}

std::u16string Decode(std::u16string_view text) {
  std::u16string decoded;
  decoded.reserve(text.size());
  bool hexReferencesLive = true;
  size_t at = 0;
  while (at < text.size()) {
    const std::u16string_view rest = text.substr(at);
    if (rest.front() != u'&') {
      decoded += rest.front();
      ++at;
      continue;
    }
    bool replaced = false;
    for (const NamedReference& reference : kNamedReferences) {
      if (rest.starts_with(reference.text)) {
        decoded += reference.character;
        at += reference.text.size();
        replaced = true;
        break;
      }
    }
    if (!replaced && hexReferencesLive && rest.starts_with(kHexReferenceStart)) {
      // In "&#x00E9;" the semicolon is at index 7. In "&#xE9;" it is at 6, so that reference stays
      // as text and hexadecimal decoding ends for the rest of the text, while named references go
      // on being replaced.
      if (rest.find(u';') != kHexReferenceLength - 1) {
        hexReferencesLive = false;
      } else if (const auto unit = HexUnit(rest.substr(kHexReferenceStart.size(), 4))) {
        decoded += *unit;
        at += kHexReferenceLength;
        replaced = true;
      }
    }
    if (!replaced) {
      // Just the ampersand is copied; the characters behind it pass through the loop as ordinary
      // text.
      decoded += u'&';
      ++at;
    }
  }
  return decoded;
}

// A decoded text ends at its first U+0000, as a BSTR read as a string would.
void CutAtFirstNul(std::u16string& text) {
  const size_t end = text.find(u'\0');
  if (end != std::u16string::npos) text.resize(end);
}

}  // namespace

void XmlUnescapeUtf8(std::string_view stored, uint32_t raw, std::u16string& out) {
  platform::Utf8ToUtf16(stored.substr(0, stored.find('\0')), out);
  // Only a reference changes a text: most texts have none and stay as read.
  if (!raw && out.find(u'&') != std::u16string::npos) out = Decode(out);
  CutAtFirstNul(out);
}

uint32_t XmlUnescape(BSTR* out, const WCHAR* text, uint32_t raw) {
  return core::Guarded([&] {
    core::CheckPointer(out);
    core::CheckPointer(text);
    const std::u16string_view source(text, platform::WideLength(text));
    std::u16string result;
    try {
      result = raw ? std::u16string(source) : Decode(source);
    } catch (const std::bad_alloc&) {
      throw uint32_t{ErrorOutOfMemory};
    }
    CutAtFirstNul(result);
    *out = SysAllocStringLen(result.data(), static_cast<UINT>(result.size()));
    if (!*out) throw uint32_t{ErrorOutOfMemory};
  });
}
