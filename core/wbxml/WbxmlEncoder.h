// The library's WBXML encoder: a DOM document to WBXML bytes, with the tokens
// of a selected code page and literal names in the string table otherwise.
// Text is written as UTF-8, as the header's charset 106 declares.
#pragma once

#include <cstdint>

#include "platform/Types.h"
#include "platform/xml/XmlDom.h"

struct WbxmlEncoder;

// Order of use: Create, SetCodePage, SetSource, Encode, GetOutput, Destroy.
// Each answers 0x80100014 for a null encoder.
uint32_t WbxmlEncoderCreate(WbxmlEncoder** encoder);
uint32_t WbxmlEncoderDestroy(WbxmlEncoder* encoder);
// A page that does not exist changes nothing and still answers 0.
uint32_t WbxmlEncoderSetCodePage(WbxmlEncoder* encoder, uint32_t page);
// The document stays the caller's; it must outlive the encode.
uint32_t WbxmlEncoderSetSource(WbxmlEncoder* encoder, IXMLDOMDocument2* document);
// 0x80100004 without a source; 0x80100010 for a source without a root element;
// 0x80100015 when memory runs out, and then no output is kept. Encoding again
// starts over.
uint32_t WbxmlEncoderEncode(WbxmlEncoder* encoder);
// A new process-heap block with the whole output, freed with SafeHeapFree.
uint32_t WbxmlEncoderGetOutput(WbxmlEncoder* encoder, uint8_t** bytes, uint32_t* length);
