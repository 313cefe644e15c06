// Encoding through the encoder's entry points, for the tests and benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "core/MemoryHelpers.h"
#include "core/wbxml/WbxmlEncoder.h"
#include "core/xml/XMLParser.h"

namespace wbxmltest {

// The bytes for `document` with `page` selected (0: none); empty when a step fails.
inline std::vector<uint8_t> EncodeDocument(IXMLDOMDocument2* document, uint32_t page) {
  WbxmlEncoder* encoder = nullptr;
  std::vector<uint8_t> bytes;
  uint8_t* block = nullptr;
  uint32_t length = 0;
  if (WbxmlEncoderCreate(&encoder) == 0 && (page == 0 || WbxmlEncoderSetCodePage(encoder, page) == 0) &&
      WbxmlEncoderSetSource(encoder, document) == 0 && WbxmlEncoderEncode(encoder) == 0 &&
      WbxmlEncoderGetOutput(encoder, &block, &length) == 0) {
    bytes.assign(block, block + length);
    SafeHeapFree(block, false);
  }
  WbxmlEncoderDestroy(encoder);
  return bytes;
}

inline std::vector<uint8_t> EncodeXml(const char16_t* xml, uint32_t page) {
  IXMLDOMDocument2* document = nullptr;
  if (LoadXmlDocumentText(&document, xml) != 0) return {};
  std::vector<uint8_t> bytes = EncodeDocument(document, page);
  document->Release();
  return bytes;
}

}  // namespace wbxmltest
