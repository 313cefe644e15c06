// WBXML encode and decode speed of a bookmark document and of a large
// generated one, with the process's peak resident memory as a counter.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "core/MemoryHelpers.h"
#include "core/wbxml/WbxmlDecoder.h"
#include "core/wbxml/WbxmlEncoder.h"
#include "core/xml/XMLParser.h"
#include "platform/Text.h"
#include "tests/core/wbxml/WbxmlTestCodec.h"

namespace {

std::u16string BookmarkXml(int bookmarks) {
  std::u16string xml = u"<CHARACTERISTIC-LIST>";
  for (int i = 0; i < bookmarks; ++i) {
    const std::u16string number = platform::Utf8ToUtf16(std::to_string(i));
    xml += u"<CHARACTERISTIC TYPE=\"BOOKMARK\"><PARM NAME=\"NAME\" VALUE=\"Bookmark " + number +
           u" – Übersicht\"/><PARM NAME=\"URL\" VALUE=\"http://example.org/page/" + number +
           u"\"/></CHARACTERISTIC>";
  }
  return xml + u"</CHARACTERISTIC-LIST>";
}

IXMLDOMDocument2* Document(int bookmarks) {
  IXMLDOMDocument2* document = nullptr;
  LoadXmlDocumentText(&document, BookmarkXml(bookmarks).c_str());
  return document;
}

std::vector<uint8_t> Encode(IXMLDOMDocument2* document) { return wbxmltest::EncodeDocument(document, 2); }

void ReportPeakMemory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_kb"] = static_cast<double>(usage.ru_maxrss);
}

void BM_WbxmlEncode(benchmark::State& state) {
  IXMLDOMDocument2* document = Document(static_cast<int>(state.range(0)));
  const size_t outputSize = Encode(document).size();
  for (auto _ : state) benchmark::DoNotOptimize(Encode(document));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * outputSize));
  ReportPeakMemory(state);
  document->Release();
}

void BM_WbxmlDecode(benchmark::State& state) {
  IXMLDOMDocument2* document = Document(static_cast<int>(state.range(0)));
  const std::vector<uint8_t> bytes = Encode(document);
  document->Release();
  for (auto _ : state) {
    WbxmlDecoder* decoder = nullptr;
    WbxmlDecoderCreate(&decoder);
    WbxmlDecoderSetInput(decoder, bytes.data(), bytes.size());
    WbxmlDecoderSetCodePage(decoder, 2);
    benchmark::DoNotOptimize(WbxmlDecoderDecode(decoder));
    WbxmlDecoderDestroy(decoder);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  ReportPeakMemory(state);
}

// One bookmark, as a phone's bookmark file holds it, and a generated list of
// 5000 bookmarks.
BENCHMARK(BM_WbxmlEncode)->Arg(1)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WbxmlDecode)->Arg(1)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
