// Multimedia-message header decodes per second, for headers of 1, 10, 100 and
// 1000 recipients: the per-header cost, and per recipient the cost of one
// address text.
#include <benchmark/benchmark.h>

#include <string>

#include "content/vor/MMSCodec2.h"
#include "testsupport/MmsPdus.h"

using namespace mms_test;

namespace {

// Cuts the fixture's last 27 bytes off, inserts the recipients and puts those bytes back, because
// the content type has to end an MMS header. The 27 must follow any change to that fixture.
Bytes HeaderOfRecipients(int64_t recipients) {
  Bytes pdu = RetrievedHeader(0x5F5E1000);
  const Bytes contentType(pdu.end() - 27, pdu.end());
  pdu.resize(pdu.size() - contentType.size());
  for (int64_t index = 0; index < recipients; ++index) {
    // The length byte 0x19 is 25: the charset byte 0xEA, 6 + 7 + 10 characters of address and the
    // closing zero. Counting from 1000000 keeps the number at seven digits, so that one length
    // fits each recipient.
    const Bytes to = Join({{0x97, 0x19, 0xEA}, Z("+49170" + std::to_string(1000000 + index) + "/TYPE=PLMN")});
    pdu.insert(pdu.end(), to.begin(), to.end());
  }
  pdu.insert(pdu.end(), contentType.begin(), contentType.end());
  return pdu;
}

void BM_MmsDecodeHeader(benchmark::State& state) {
  const Bytes pdu = HeaderOfRecipients(state.range(0));
  const CMMSCodec2 codec;
  for (auto _ : state) {
    CMMSHeader header;
    const int32_t length = codec.DecodeHeader(pdu.data(), static_cast<int32_t>(pdu.size()), &header);
    if (length != static_cast<int32_t>(pdu.size())) state.SkipWithError("the header did not decode");
    benchmark::DoNotOptimize(header.to.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pdu.size()));
  state.counters["recipients"] = static_cast<double>(state.range(0));
  // The inverted rate gives seconds per recipient: 10,000 recipients in 2 ms come out as 200 ns.
  state.counters["time_per_recipient"] = benchmark::Counter(
      static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_MmsDecodeHeader)->RangeMultiplier(10)->Range(1, 1000);
