/*
 * Converts text between code pages and UTF-16, and compares wide strings with a small fixed case
 * folding. Both public conversions take the same path: InputOf and ValidOutput check the
 * arguments, a helper for the code page builds the whole result in a string, and CopyOut then
 * reports its size or copies it. A size query therefore costs a full conversion, and a buffer that
 * is too small is refused before anything reaches it. UTF-8 goes through Text.h, the ANSI page
 * through the table below, and the decode-only pages through iconv. Failures answer 0 through
 * Refuse, which sets the last error.
 */
#include "platform/CodePages.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/LastError.h"
#include "platform/Text.h"

namespace {

// Windows-1252 differs from Latin-1 only in bytes 0x80 to 0x9F.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool IsAnsi(UINT codePage) { return codePage == CP_ACP || codePage == CP_THREAD_ACP || codePage == CP_WINDOWS_1252; }

char16_t FromWindows1252(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F ? kWindows1252High[byte - 0x80] : char16_t{byte};
}

std::optional<char> ToWindows1252(char16_t unit) {
  // Outside 0x80 to 0x9F the page agrees with Latin-1, so a unit up to 0xFF is its own byte.
  // Larger units can only come from the table: U+20AC is found at index 0 and gives byte 0x80,
  // U+0178 at index 31 gives 0x9F.
  if (unit < 0x80 || unit >= 0xA0) {
    if (unit <= 0xFF) return static_cast<char>(unit);
    for (int i = 0; i < 32; ++i) {
      if (kWindows1252High[i] == unit) return static_cast<char>(0x80 + i);
    }
    return std::nullopt;
  }
  // A unit from 0x80 to 0x9F has a byte only where the table maps that byte to itself. U+0081
  // passes, while U+0080 has none, because byte 0x80 already means U+20AC.
  if (kWindows1252High[unit - 0x80] == unit) return static_cast<char>(unit);
  return std::nullopt;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Sets `usedDefault` but does not clear it, so the caller must start it at false.
std::string EncodeWindows1252(std::u16string_view wide, char defaultChar, bool& usedDefault) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    if (const std::optional<char> byte = ToWindows1252(wide[i])) {
      out += *byte;
      continue;
    }
    if (IsHighSurrogate(wide[i]) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) ++i;
    out += defaultChar;
    usedDefault = true;
  }
  return out;
}

// The UTF-8 conversions of Text.h replace what is ill-formed with U+FFFD, so a
// text was well-formed exactly when it survives the way back unchanged.
std::optional<std::u16string> DecodeUtf8(std::string_view bytes, bool refuseIllFormed) {
  std::u16string wide = platform::Utf8ToUtf16(bytes);
  // A genuine U+FFFD in the input (bytes EF BF BD) also survives the round trip, so it is not
  // mistaken for a replacement.
  if (refuseIllFormed && platform::Utf16ToUtf8(wide) != bytes) return std::nullopt;
  return wide;
}

std::optional<std::string> EncodeUtf8(std::u16string_view wide, bool refuseIllFormed) {
  std::string bytes = platform::Utf16ToUtf8(wide);
  if (refuseIllFormed && platform::Utf8ToUtf16(bytes) != wide) return std::nullopt;
  return bytes;
}

// The C library's name of a wide-only code page, or null.
const char* IconvNameOf(UINT codePage) {
  static constexpr const char* kIso8859[] = {"ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5",
                                             "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "ISO-8859-9"};
  // The offset from the first page is the index, so 28592 gives entry 1, "ISO-8859-2". The table
  // needs one entry for each page of the range, in order.
  if (codePage >= CP_ISO_8859_1 && codePage <= CP_ISO_8859_9) return kIso8859[codePage - CP_ISO_8859_1];
  if (codePage == CP_SHIFT_JIS) return "CP932";
  if (codePage == CP_BIG5) return "BIG5";
  return nullptr;
}

// Owns one iconv descriptor. Copying is deleted because two owners would close the same descriptor
// twice.
class IconvOwner {
 public:
  IconvOwner(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~IconvOwner() {
    if (valid()) iconv_close(handle_);
  }
  IconvOwner(const IconvOwner&) = delete;
  IconvOwner& operator=(const IconvOwner&) = delete;
  // iconv_open reports failure as -1 cast to the handle type, so a test against null would miss
  // it.
  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

// Converts through the C library; a sequence it cannot take is skipped one byte
// at a time as U+FFFD, unless `refuseIllFormed` asks to fail on it.
std::optional<std::u16string> DecodeWithIconv(const char* name, std::string_view bytes, bool refuseIllFormed) {
  // Naming the byte order keeps iconv from writing a byte order mark, which plain "UTF-16" may do,
  // and lets the output be read directly as char16_t.
  const char* wideName = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
  const IconvOwner converter(wideName, name);
  if (!converter.valid()) return std::nullopt;
  // One unit per input byte is the upper bound; the unused tail is cut off at the end.
  std::u16string wide(bytes.size(), u'\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* out = reinterpret_cast<char*>(wide.data());
  size_t outLeft = wide.size() * sizeof(char16_t);
  while (inLeft > 0) {
    // iconv advances both pointers and both counts past whatever it managed to convert. After a
    // failure `in` therefore stands on the offending sequence and `out` just behind the last good
    // unit, which is where the replacement goes.
    if (iconv(converter.get(), &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) break;
    // Every byte of these code pages gives at most one UTF-16 unit, so the
    // output never runs short: the stop is a sequence the page lacks.
    if (refuseIllFormed || (errno != EILSEQ && errno != EINVAL)) return std::nullopt;
    *reinterpret_cast<char16_t*>(out) = 0xFFFD;
    out += sizeof(char16_t);
    outLeft -= sizeof(char16_t);
    // Only one byte is dropped, so the byte after a bad lead byte gets its own chance to convert.
    // An incomplete sequence at the end (EINVAL) is used up the same way, which guarantees that
    // the loop ends.
    ++in;
    --inLeft;
    // Null buffers put the converter back into its initial state before it resumes in the middle
    // of the input.
    iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
  }
  // `outLeft` counts unused bytes. Two double-byte characters give 4 units of room (8 bytes), use
  // 4 bytes and leave 4, so the size becomes 4 - 2 = 2.
  wide.resize(wide.size() - outLeft / sizeof(char16_t));
  return wide;
}

// A refusal: 0, with the reason in the last error.
int Refuse(DWORD error) {
  SetLastError(error);
  return 0;
}

// The input as a view, with the terminator when `count` is -1; nothing for a
// length that cannot be.
template <class Unit>
std::optional<std::basic_string_view<Unit>> InputOf(const Unit* text, int count) {
  if (text == nullptr || count == 0 || count < -1) return std::nullopt;
  if (count > 0) return std::basic_string_view<Unit>(text, static_cast<size_t>(count));
  // The added 1 brings the terminator into the view, so it is converted and counted like any other
  // unit: "abc" gives a length of 4.
  const size_t length = std::basic_string_view<Unit>(text).size() + 1;
  if (length > static_cast<size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  return std::basic_string_view<Unit>(text, length);
}

// Whether the caller's output arguments can be: a size query (count 0) or a
// buffer of `count` units.
template <class Unit>
bool ValidOutput(const Unit* out, int outCount) {
  return outCount == 0 || (outCount > 0 && out != nullptr);
}

template <class Unit>
int CopyOut(const std::basic_string<Unit>& converted, Unit* out, int outCount) {
  // The result can exceed an int even when the input did not, since one UTF-16 unit may take three
  // bytes in UTF-8.
  if (converted.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return Refuse(ERROR_INSUFFICIENT_BUFFER);
  }
  const int needed = static_cast<int>(converted.size());
  if (outCount == 0) return needed;
  if (needed > outCount) return Refuse(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(out, converted.data(), converted.size() * sizeof(Unit));
  return needed;
}

// Both ranges lie 0x20 below their small letters, as with U+00C9 and U+00E9. U+00D7 is left out
// because it is the multiplication sign, and adding 0x20 would make it equal to the division sign
// U+00F7.
constexpr char16_t FoldCase(char16_t unit) {
  const bool asciiCapital = unit >= u'A' && unit <= u'Z';
  const bool latin1Capital = unit >= 0xC0 && unit <= 0xDE && unit != 0xD7;
  return asciiCapital || latin1Capital ? static_cast<char16_t>(unit + 0x20) : unit;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR bytes, int byteCount, LPWSTR wide, int wideCount) {
  const auto input = InputOf(bytes, byteCount);
  if (!input || !ValidOutput(wide, wideCount)) return Refuse(ERROR_INVALID_PARAMETER);
  // Flags are checked before the code page, so an unknown flag wins over an unknown page. Under
  // the ANSI page the accepted flag changes nothing, since each byte has a mapping.
  if ((flags & ~MB_ERR_INVALID_CHARS) != 0) return Refuse(ERROR_INVALID_FLAGS);
  std::u16string converted;
  if (codePage == CP_UTF8) {
    std::optional<std::u16string> decoded = DecodeUtf8(*input, (flags & MB_ERR_INVALID_CHARS) != 0);
    if (!decoded) return Refuse(ERROR_NO_UNICODE_TRANSLATION);
    converted = std::move(*decoded);
  } else if (IsAnsi(codePage)) {
    converted.reserve(input->size());
    for (const char byte : *input) converted += FromWindows1252(static_cast<unsigned char>(byte));
  } else if (const char* name = IconvNameOf(codePage)) {
    std::optional<std::u16string> decoded = DecodeWithIconv(name, *input, (flags & MB_ERR_INVALID_CHARS) != 0);
    if (!decoded) return Refuse(ERROR_NO_UNICODE_TRANSLATION);
    converted = std::move(*decoded);
  } else {
    return Refuse(ERROR_INVALID_PARAMETER);
  }
  return CopyOut(converted, wide, wideCount);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR bytes, int byteCount,
                        LPCSTR defaultChar, BOOL* usedDefaultChar) {
  const auto input = InputOf(wide, wideCount);
  if (!input || !ValidOutput(bytes, byteCount)) return Refuse(ERROR_INVALID_PARAMETER);
  std::string converted;
  if (codePage == CP_UTF8) {
    if ((flags & ~WC_ERR_INVALID_CHARS) != 0) return Refuse(ERROR_INVALID_FLAGS);
    if (defaultChar != nullptr || usedDefaultChar != nullptr) return Refuse(ERROR_INVALID_PARAMETER);
    std::optional<std::string> encoded = EncodeUtf8(*input, (flags & WC_ERR_INVALID_CHARS) != 0);
    if (!encoded) return Refuse(ERROR_NO_UNICODE_TRANSLATION);
    converted = std::move(*encoded);
  } else if (IsAnsi(codePage)) {
    if (flags != 0) return Refuse(ERROR_INVALID_FLAGS);
    bool usedDefault = false;
    converted = EncodeWindows1252(*input, defaultChar != nullptr ? *defaultChar : '?', usedDefault);
    // Written before CopyOut runs, so a size query, or a call whose buffer turns out too small,
    // reports it too.
    if (usedDefaultChar != nullptr) *usedDefaultChar = usedDefault ? TRUE : FALSE;
  } else {
    return Refuse(ERROR_INVALID_PARAMETER);
  }
  return CopyOut(converted, bytes, byteCount);
}

int _wcsnicmp(const WCHAR* left, const WCHAR* right, size_t count) {
  if (left == nullptr || right == nullptr) return _NLSCMPERROR;
  for (size_t i = 0; i < count; ++i) {
    const char16_t l = FoldCase(left[i]);
    const char16_t r = FoldCase(right[i]);
    // Units compare as unsigned values, and a terminator is less than any other unit: "ab" against
    // "abc" meets 0 against 'c' and answers -1.
    if (l != r) return l < r ? -1 : 1;
    // Both strings end here, since the units were just found equal. Reading on would pass both
    // terminators.
    if (l == 0) return 0;
  }
  return 0;
}

int _wcsicmp(const WCHAR* left, const WCHAR* right) {
  // With the largest possible count, only a difference or the terminator ends the comparison, so
  // both strings must be terminated.
  return _wcsnicmp(left, right, std::numeric_limits<size_t>::max());
}
