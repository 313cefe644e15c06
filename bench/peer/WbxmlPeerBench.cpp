// The independent WBXML library's decoder on the bytes of the bookmark
// benchmarks, for comparison in the same run: WBXML to compact XML text, the
// peer's only public decoding path, with the bookmark vocabulary selected (the
// documents name no public identifier it knows). Built only where that
// library's development package is installed; nothing else uses it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "bench/WbxmlBenchDocuments.h"
// Last: the peer's header defines TRUE and FALSE as macros.
#include <wbxml/wbxml.h>

namespace {

bool PeerDecode(WBXMLConvWBXML2XML* converter, std::vector<uint8_t>& bytes) {
  WB_UTINY* xml = nullptr;
  WB_ULONG length = 0;
  const WBXMLError result =
      wbxml_conv_wbxml2xml_run(converter, bytes.data(), static_cast<WB_ULONG>(bytes.size()), &xml, &length);
  std::free(xml);
  return result == WBXML_OK && length != 0;
}

// One converter per document, as a program converting one file makes it.
void WbxmlPeerDecodeText(benchmark::State& state) {
  std::vector<uint8_t> bytes = bench::BookmarkBytes(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    WBXMLConvWBXML2XML* converter = nullptr;
    if (wbxml_conv_wbxml2xml_create(&converter) != WBXML_OK) {
      state.SkipWithError("peer converter not created");
      break;
    }
    wbxml_conv_wbxml2xml_set_language(converter, WBXML_LANG_OTA_SETTINGS);
    wbxml_conv_wbxml2xml_set_gen_type(converter, WBXML_GEN_XML_COMPACT);
    const bool decoded = PeerDecode(converter, bytes);
    wbxml_conv_wbxml2xml_destroy(converter);
    if (!decoded) {
      state.SkipWithError("peer decode failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * bench::BookmarkElements(static_cast<int>(state.range(0))));
}

RUV_BOOKMARK_COUNTS(BENCHMARK(WbxmlPeerDecodeText));

}  // namespace
