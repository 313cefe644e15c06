// Feeds arbitrary bytes to the WBXML decoder, as a phone's bookmark file could
// hold them. The first byte chooses whether code page 2 is preselected, as the
// bookmark reader does, or the header's identifier decides.
#include <cstddef>
#include <cstdint>

#include "core/wbxml/WbxmlDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  WbxmlDecoder* decoder = nullptr;
  if (WbxmlDecoderCreate(&decoder) != 0) return 0;
  WbxmlDecoderSetInput(decoder, data + 1, size - 1);
  if (data[0] & 1) WbxmlDecoderSetCodePage(decoder, 2);
  if (data[0] & 2) WbxmlDecoderSetCodePage(decoder, 3);
  WbxmlDecoderDecode(decoder);
  IXMLDOMDocument2* document = nullptr;
  if (WbxmlDecoderGetDocument(decoder, &document) == 0) document->Release();
  WbxmlDecoderDestroy(decoder);
  return 0;
}
