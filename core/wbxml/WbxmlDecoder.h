// The library's WBXML decoder: WBXML bytes (as the library's encoder writes
// them and as the phones' bookmark files hold them) to a DOM document.
//
// The bytes come from a phone: every length, offset and string-table reference
// is checked against the input, and nesting is bounded, so that a malformed
// document answers an error code. A document that ends early, nests deeper
// than kWbxmlMaxDepth or has no root element answers 0x80100013; a name that
// the tables or the string table lack, or that the DOM refuses, 0x80100025.
#pragma once

#include <cstdint>

#include "platform/Types.h"
#include "platform/xml/XmlDom.h"

inline constexpr uint32_t kWbxmlMaxDepth = 256;

struct WbxmlDecoder;

// Order of use: Create, SetInput and SetCodePage (either order), Decode,
// GetDocument, Destroy. Each answers 0x80100014 for a null decoder.
uint32_t WbxmlDecoderCreate(WbxmlDecoder** decoder);
uint32_t WbxmlDecoderDestroy(WbxmlDecoder* decoder);
// A page that does not exist changes nothing and still answers 0.
uint32_t WbxmlDecoderSetCodePage(WbxmlDecoder* decoder, uint32_t page);
// The bytes are not copied: they must stay valid until decoding is done.
uint32_t WbxmlDecoderSetInput(WbxmlDecoder* decoder, const uint8_t* data, uint64_t length);
uint32_t WbxmlDecoderDecode(WbxmlDecoder* decoder);
// A new document holding a copy of the decoded tree; the caller releases it.
uint32_t WbxmlDecoderGetDocument(WbxmlDecoder* decoder, IXMLDOMDocument2** document);
