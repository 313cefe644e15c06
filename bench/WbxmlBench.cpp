// WBXML encode and decode over a range of document sizes, so that a cost that
// grows faster than the document shows as a rising time per element.
//
// Three shapes of document: bookmark lists as phones keep them (N bookmarks,
// three elements each, all names tokens of code page 2), N elements with
// distinct literal names (a string table of N names), and one element with N
// distinct attributes. Each shape runs two ways: from a DOM to bytes and back
// to a DOM, and from XML text to bytes and back to XML text (loading and
// writing the text included). Items are elements, or attributes for the last
// shape; the process's peak resident memory is a counter. The text decode of
// the bookmark lists compares with the peer library's decoder
// (peer/WbxmlPeerBench.cpp), which times the same bytes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "bench/WbxmlBenchDocuments.h"
#include "core/MemoryHelpers.h"
#include "core/wbxml/WbxmlDecoder.h"
#include "core/wbxml/WbxmlEncoder.h"
#include "core/xml/XMLParser.h"
#include "platform/Text.h"
#include "testsupport/WbxmlTestCodec.h"

namespace {

std::u16string Number(int value) { return platform::Utf8ToUtf16(std::to_string(value)); }

std::u16string LiteralNamesXml(int names) {
  std::u16string xml = u"<list>";
  for (int i = 0; i < names; ++i) xml += u"<entry-" + Number(i) + u">text</entry-" + Number(i) + u">";
  return xml + u"</list>";
}

std::u16string AttributesXml(int attributes) {
  std::u16string xml = u"<element";
  for (int i = 0; i < attributes; ++i) xml += u" attribute-" + Number(i) + u"=\"value " + Number(i) + u"\"";
  return xml + u"/>";
}

struct Shape {
  std::u16string (*xml)(int);
  uint32_t page;
  int64_t (*items)(int);
};

const Shape kBookmarks{bench::BookmarkXml, bench::kBookmarkPage, bench::BookmarkElements};
const Shape kLiteralNames{LiteralNamesXml, 0, [](int n) { return int64_t{n} + 1; }};
const Shape kAttributes{AttributesXml, 0, [](int n) { return int64_t{n}; }};

IXMLDOMDocument2* Document(const Shape& shape, int size) {
  IXMLDOMDocument2* document = nullptr;
  LoadXmlDocumentText(&document, shape.xml(size).c_str());
  return document;
}

// The decoded document, or null; the caller releases it.
IXMLDOMDocument2* Decode(const std::vector<uint8_t>& bytes, uint32_t page) {
  WbxmlDecoder* decoder = nullptr;
  IXMLDOMDocument2* document = nullptr;
  if (WbxmlDecoderCreate(&decoder) == 0 && WbxmlDecoderSetInput(decoder, bytes.data(), bytes.size()) == 0 &&
      (page == 0 || WbxmlDecoderSetCodePage(decoder, page) == 0) && WbxmlDecoderDecode(decoder) == 0) {
    WbxmlDecoderGetDocument(decoder, &document);
  }
  WbxmlDecoderDestroy(decoder);
  return document;
}

std::u16string DocumentText(IXMLDOMDocument2* document) {
  BSTR xml = nullptr;
  GetXmlDocumentText(document, &xml);
  std::u16string text = xml ? xml : u"";
  SysFreeString(xml);
  return text;
}

void Report(benchmark::State& state, const Shape& shape) {
  state.SetItemsProcessed(state.iterations() * shape.items(static_cast<int>(state.range(0))));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_kb"] = static_cast<double>(usage.ru_maxrss);
}

void WbxmlEncodeDom(benchmark::State& state, const Shape& shape) {
  IXMLDOMDocument2* document = Document(shape, static_cast<int>(state.range(0)));
  if (wbxmltest::EncodeDocument(document, shape.page).empty()) state.SkipWithError("encode failed");
  for (auto _ : state) benchmark::DoNotOptimize(wbxmltest::EncodeDocument(document, shape.page));
  Report(state, shape);
  document->Release();
}

void WbxmlDecodeDom(benchmark::State& state, const Shape& shape) {
  IXMLDOMDocument2* document = Document(shape, static_cast<int>(state.range(0)));
  const std::vector<uint8_t> bytes = wbxmltest::EncodeDocument(document, shape.page);
  document->Release();
  for (auto _ : state) {
    IXMLDOMDocument2* decoded = Decode(bytes, shape.page);
    if (!decoded) {
      state.SkipWithError("decode failed");
      break;
    }
    decoded->Release();
  }
  Report(state, shape);
}

void WbxmlEncodeText(benchmark::State& state, const Shape& shape) {
  const std::u16string xml = shape.xml(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (wbxmltest::EncodeXml(xml.c_str(), shape.page).empty()) {
      state.SkipWithError("encode failed");
      break;
    }
  }
  Report(state, shape);
}

void WbxmlDecodeText(benchmark::State& state, const Shape& shape) {
  const std::vector<uint8_t> bytes = wbxmltest::EncodeXml(shape.xml(static_cast<int>(state.range(0))).c_str(), shape.page);
  for (auto _ : state) {
    IXMLDOMDocument2* decoded = Decode(bytes, shape.page);
    if (!decoded) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(DocumentText(decoded));
    decoded->Release();
  }
  Report(state, shape);
}

RUV_BOOKMARK_COUNTS(BENCHMARK_CAPTURE(WbxmlEncodeDom, Bookmarks, kBookmarks));
RUV_BOOKMARK_COUNTS(BENCHMARK_CAPTURE(WbxmlDecodeDom, Bookmarks, kBookmarks));
RUV_BOOKMARK_COUNTS(BENCHMARK_CAPTURE(WbxmlEncodeText, Bookmarks, kBookmarks));
RUV_BOOKMARK_COUNTS(BENCHMARK_CAPTURE(WbxmlDecodeText, Bookmarks, kBookmarks));
#define RUV_WBXML_SIZES(codec, shape) \
  BENCHMARK_CAPTURE(codec, shape, k##shape)->Arg(1)->Arg(100)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond)
RUV_WBXML_SIZES(WbxmlEncodeDom, LiteralNames);
RUV_WBXML_SIZES(WbxmlDecodeDom, LiteralNames);
RUV_WBXML_SIZES(WbxmlEncodeText, LiteralNames);
RUV_WBXML_SIZES(WbxmlDecodeText, LiteralNames);
RUV_WBXML_SIZES(WbxmlEncodeDom, Attributes);
RUV_WBXML_SIZES(WbxmlDecodeDom, Attributes);
RUV_WBXML_SIZES(WbxmlEncodeText, Attributes);
RUV_WBXML_SIZES(WbxmlDecodeText, Attributes);

}  // namespace
