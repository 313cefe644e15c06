// SMS codec speed per PDU: splitting a text into segments, encoding the
// parts of a message as the message-file writer builds them, and decoding
// received parts back to their text, for messages of 1, 3 and 10 parts in
// GSM 7-bit and UCS-2.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "content/sms/GsmAlphabet.h"
#include "content/sms/SmsPdu.h"
#include "content/sms/SmsSegments.h"
#include "testsupport/SmsTestSupport.h"

using namespace sms_test;

namespace {

constexpr uint8_t kGsm7 = 0x00;
constexpr uint8_t kUcs2 = 0x08;

// A text that fills `parts` parts of its alphabet exactly.
std::u16string TextOfParts(uint8_t dcs, int64_t parts) {
  if (dcs == kUcs2) {
    // A message carries 140 octets, so 70 two-byte characters fit alone. Joined parts lose 6
    // octets to the concatenation header, which leaves 134 octets or 67 characters; three parts
    // take 201.
    const size_t characters = parts == 1 ? 70 : static_cast<size_t>(parts) * 67;
    std::u16string text;
    // These ideographs take one UTF-16 unit each, so characters and units agree and no part
    // boundary can split a surrogate pair.
    for (size_t index = 0; index < characters; ++index) text.push_back(static_cast<char16_t>(0x4E00 + index % 500));
    return text;
  }
  // In 7-bit coding 140 octets hold 160 septets. The 6-octet header uses up 7 of them, which
  // leaves 153 a part, or 1530 for ten parts.
  const size_t characters = parts == 1 ? 160 : static_cast<size_t>(parts) * 153;
  // Each character here is in the basic GSM table and costs one septet. One from the extension
  // table, such as the euro sign, would cost two and push the text into a further part.
  const std::u16string pattern = u"The quick brown fox jumps over the lazy dog. ";
  std::u16string text;
  while (text.size() < characters) text += pattern;
  text.resize(characters);
  return text;
}

// The parts' user data: GSM codes, or the UTF-16 text's bytes.
std::vector<Bytes> PartUnits(uint8_t dcs, const std::u16string& text) {
  Bytes units;
  if (dcs == kGsm7) {
    uint8_t* codes = nullptr;
    const uint16_t count = UnicodeToGsm(text.data(), static_cast<uint16_t>(text.size()), &codes, nullptr);
    units = Copy(codes, count);
    CoTaskMemFree(codes);
  } else {
    units = Copy(reinterpret_cast<const uint8_t*>(text.data()), text.size() * 2);
  }
  const size_t single = dcs == kGsm7 ? kSmsSingleSeptets : kSmsSingleOctets;
  // Units that fit one message use the full single size as the step, so the loop runs once; longer
  // ones use the smaller size that leaves room for the header. 459 GSM codes at 153 a step make
  // three parts.
  const size_t step = units.size() <= single ? single : (dcs == kGsm7 ? kSmsSegmentSeptets : kSmsSegmentOctets);
  std::vector<Bytes> parts;
  for (size_t start = 0; start < units.size(); start += step) {
    parts.emplace_back(units.begin() + static_cast<std::ptrdiff_t>(start),
                       units.begin() + static_cast<std::ptrdiff_t>(std::min(units.size(), start + step)));
  }
  return parts;
}

// Parts are numbered from 1 and share the reference 42, which ties them together; a message of one
// part gets reference 0.
std::vector<PduOwner> MessageParts(uint8_t type, uint8_t dcs, int64_t count) {
  const std::vector<Bytes> units = PartUnits(dcs, TextOfParts(dcs, count));
  std::vector<PduOwner> parts;
  const uint8_t total = static_cast<uint8_t>(units.size());
  for (uint8_t number = 1; number <= total; ++number) {
    const Bytes& part = units[number - 1];
    parts.push_back(MessageFilePart(type, dcs, part.data(), static_cast<uint32_t>(part.size()), total > 1 ? 42 : 0,
                                    total, number));
    // A received part carries its service-centre time stamp.
    parts.back()->timeStamp = {1'800'000'000u, 8, {}};
  }
  return parts;
}

void CountPdus(benchmark::State& state, size_t pdus) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pdus));
  state.counters["pdus_per_message"] = static_cast<double>(pdus);
}

void BM_SmsSplitText(benchmark::State& state) {
  const uint8_t dcs = static_cast<uint8_t>(state.range(0));
  const std::u16string text = TextOfParts(dcs, state.range(1));
  uint8_t count = 0;
  for (auto _ : state) {
    SMS_SEGMENT* segments = nullptr;
    // The length is given in bytes, two per UTF-16 unit. The segments' data has to be freed before
    // the array that holds its pointers, and both frees count in the measured time.
    SplitTextIntoSegments(dcs, static_cast<uint16_t>(text.size() * 2), text.data(), &count, &segments);
    for (uint8_t index = 0; index < count; ++index) CoTaskMemFree(segments[index].data);
    CoTaskMemFree(segments);
  }
  CountPdus(state, count);
}

void BM_SmsEncodeParts(benchmark::State& state) {
  const std::vector<PduOwner> parts =
      MessageParts(SmsPduSubmit, static_cast<uint8_t>(state.range(0)), state.range(1));
  for (auto _ : state) {
    for (const PduOwner& part : parts) {
      uint8_t* tpdu = nullptr;
      uint32_t length = 0;
      benchmark::DoNotOptimize(SmsPduEncode(part.get(), &tpdu, &length));
      CoTaskMemFree(tpdu);
    }
  }
  CountPdus(state, parts.size());
}

// Encoding is done before the timed loop, so the figure covers decoding and joining the text
// alone. The fixed time zone spans both, which keeps local-time handling the same on every
// machine.
void BM_SmsDecodeParts(benchmark::State& state) {
  const ScopedTimeZone zone("Europe/Berlin");
  std::vector<Bytes> tpdus;
  for (const PduOwner& part : MessageParts(SmsPduDeliver, static_cast<uint8_t>(state.range(0)), state.range(1))) {
    tpdus.push_back(Encode(part.get()).tpdu);
  }
  for (auto _ : state) {
    std::u16string text;
    for (const Bytes& tpdu : tpdus) {
      const Decoded decoded = Decode(tpdu);
      text += PartText(*decoded.pdu);
    }
    benchmark::DoNotOptimize(text);
  }
  CountPdus(state, tpdus.size());
}

// Gives six runs, two alphabets by three part counts. The argument order is what the benchmarks
// rely on: range(0) is the coding, range(1) the parts.
void Sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"dcs", "parts"});
  for (const int64_t dcs : {kGsm7, kUcs2}) {
    for (const int64_t parts : {1, 3, 10}) benchmark->Args({dcs, parts});
  }
}

BENCHMARK(BM_SmsSplitText)->Apply(Sizes);
BENCHMARK(BM_SmsEncodeParts)->Apply(Sizes);
BENCHMARK(BM_SmsDecodeParts)->Apply(Sizes);

}  // namespace
