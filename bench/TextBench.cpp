/*
 * Times platform::Utf8ToUtf16 on a run of one-byte letters, 64 bytes and then 64 KiB long, and
 * reports bytes per second.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "platform/Text.h"

namespace {

void BM_Utf8ToUtf16(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(platform::Utf8ToUtf16(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Utf8ToUtf16)->Arg(64)->Arg(64 << 10);

}  // namespace
