// Entity decoding of the text read back from XML documents.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Types.h"

// Decodes the five named references and four-digit hexadecimal character
// references ("&#x00E9;") in one left-to-right scan; a replacement is never
// scanned again. From the first "&#x" reference that is not exactly four
// characters long on, no further hexadecimal reference is decoded. A
// four-character reference that is not hexadecimal stays as it is written.
// With `raw` set, the text is copied unchanged. *out is a new BSTR (freed with
// SysFreeString) that ends at the first U+0000 of the decoded text.
// 0; 0x80100012 for a null out or text; 0x80100015 when memory runs out.
uint32_t XmlUnescape(BSTR* out, const WCHAR* text, uint32_t raw);
// What XmlUnescape gives for the UTF-16 form of the UTF-8 text a document
// stores, into `out`, whose storage is reused: a reader of many texts
// allocates only for the longest. Throws std::bad_alloc.
void XmlUnescapeUtf8(std::string_view stored, uint32_t raw, std::u16string& out);
