// BSTR and UTF-8/UTF-16 conversion.
//
// A BSTR points at its first character; the four bytes before it hold the byte
// length (without the terminator), and two zero bytes follow the text. The BSTR
// functions themselves are declared with the public functions.
#pragma once

#include <string>
#include <string_view>

#include "platform/Types.h"

namespace platform {

// Length in characters of a zero-terminated UTF-16 string; 0 for null.
size_t WideLength(const WCHAR* text);

// Ill-formed input (unpaired surrogates, bad UTF-8) becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// The same into `out`, whose storage is reused: for a loop over many names.
void Utf8ToUtf16(std::string_view text, std::u16string& out);
std::string Utf16ToUtf8(std::u16string_view text);
// True when the text is well-formed UTF-8: when it reads back unchanged
// through UTF-16.
bool IsUtf8(std::string_view text);

// The text of a BSTR, as long as its length prefix says (it may hold zero
// characters); a null BSTR is empty.
std::u16string_view BstrText(BSTR text);

// Zero-terminated UTF-16 to UTF-8; null gives "".
std::string ToUtf8(const WCHAR* text);

// A BSTR made from UTF-8 text; the caller frees it with SysFreeString.
BSTR AllocBstrUtf8(std::string_view text);

}  // namespace platform
