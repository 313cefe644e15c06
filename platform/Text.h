// BSTR and UTF-8/UTF-16 conversion.
//
// A BSTR points at its first character; the four bytes before it hold the byte
// length (without the terminator), and two zero bytes follow the text. The block
// comes from malloc, so any module's copy of the layer can free it.
#pragma once

#include <string>
#include <string_view>

#include "platform/Types.h"

BSTR SysAllocString(const OLECHAR* text);
// Null when the byte length (2 x length) does not fit the prefix.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// `bytes` may be null: the string is then allocated uninitialised (zero-filled here).
BSTR SysAllocStringByteLen(LPCSTR bytes, UINT byteLength);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

namespace platform {

// Length in characters of a zero-terminated UTF-16 string; 0 for null.
size_t WideLength(const WCHAR* text);

// Ill-formed input (unpaired surrogates, bad UTF-8) becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Zero-terminated UTF-16 to UTF-8; null gives "".
std::string ToUtf8(const WCHAR* text);

// A BSTR made from UTF-8 text; the caller frees it with SysFreeString.
BSTR AllocBstrUtf8(std::string_view text);

}  // namespace platform
