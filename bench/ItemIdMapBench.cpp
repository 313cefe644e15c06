// The item identifier map alone, over table sizes up to a million entries:
// each case reports its cost per entry ("per_item", seconds), which stays flat
// in N when add, lookup by index, lookup by key and removal cost no scan. The
// single-operation cases visit the table in a scattered order, so that their
// cost per entry also shows the caches running out at the larger sizes; the
// listing case visits it in order, as a listing and its reads do.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "content/ItemIdMap.h"
#include "core/MemoryHelpers.h"

namespace {

void ReportPerItem(benchmark::State& state, int64_t items) {
  state.SetItemsProcessed(state.iterations() * items);
  state.counters["per_item"] = benchmark::Counter(static_cast<double>(items),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

// A listing's 4-byte location keys, as the calendar adds them.
void AddListing(CItemIdMap& map, uint32_t count) {
  for (uint32_t location = 1; location <= count; ++location) {
    const uint8_t key[4] = {static_cast<uint8_t>(location >> 24), static_cast<uint8_t>(location >> 16),
                            static_cast<uint8_t>(location >> 8), static_cast<uint8_t>(location)};
    uint32_t index = 0;
    map.AddItem(0, sizeof(key), key, &index);
  }
}

// A visiting order that jumps about the table (a stride coprime with N).
std::vector<uint32_t> ScatteredNumbers(uint32_t count) {
  std::vector<uint32_t> numbers(count);
  const uint64_t stride = 7919;  // prime, and no table size here is its multiple
  for (uint32_t i = 0; i < count; ++i) numbers[i] = static_cast<uint32_t>((i * stride) % count) + 1;
  return numbers;
}

void BM_ItemIdMapAdd(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    auto map = std::make_unique<CItemIdMap>();
    AddListing(*map, count);
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
  ReportPerItem(state, count);
}

void BM_ItemIdMapGetKey(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  CItemIdMap map;
  AddListing(map, count);
  const std::vector<uint32_t> numbers = ScatteredNumbers(count);
  for (auto _ : state) {
    for (uint32_t number : numbers) {
      uint32_t length = 0;
      uint8_t* key = nullptr;
      map.GetKey(number, &length, &key);
      SafeHeapFree(key, false);
    }
  }
  ReportPerItem(state, count);
}

void BM_ItemIdMapFindByKey(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  CItemIdMap map;
  uint32_t index = 0;
  for (uint64_t key = 1; key <= count; ++key) map.FindOrAddKey(key << 32 | key, &index);
  const std::vector<uint32_t> numbers = ScatteredNumbers(count);
  std::vector<platform::BstrOwner> names;
  for (auto _ : state) {
    for (uint64_t number : numbers) {
      const uint64_t key = number << 32 | number;
      const uint8_t bytes[8] = {static_cast<uint8_t>(key >> 56), static_cast<uint8_t>(key >> 48),
                                static_cast<uint8_t>(key >> 40), static_cast<uint8_t>(key >> 32),
                                static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16),
                                static_cast<uint8_t>(key >> 8),  static_cast<uint8_t>(key)};
      benchmark::DoNotOptimize(map.FindFileNamesByKey(sizeof(bytes), bytes, names));
    }
  }
  ReportPerItem(state, count);
}

void BM_ItemIdMapRemove(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  const std::vector<uint32_t> numbers = ScatteredNumbers(count);
  for (auto _ : state) {
    state.PauseTiming();
    auto map = std::make_unique<CItemIdMap>();
    AddListing(*map, count);
    state.ResumeTiming();
    for (uint32_t number : numbers) map->Remove(number);
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
  ReportPerItem(state, count);
}

// What a listing and a pass of reads do to a connection's item table: clear
// it, add N entries and look each key up in listing order.
void BM_ItemIdMapListingAndReads(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  CItemIdMap map;
  for (auto _ : state) {
    map.Clear();
    AddListing(map, count);
    for (uint32_t number = 1; number <= count; ++number) {
      uint32_t length = 0;
      uint8_t* key = nullptr;
      map.GetKey(number, &length, &key);
      SafeHeapFree(key, false);
    }
  }
  ReportPerItem(state, count);
}

void TableSizes(benchmark::internal::Benchmark* bench) {
  bench->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ItemIdMapAdd)->Apply(TableSizes);
BENCHMARK(BM_ItemIdMapGetKey)->Apply(TableSizes);
BENCHMARK(BM_ItemIdMapFindByKey)->Apply(TableSizes);
BENCHMARK(BM_ItemIdMapRemove)->Apply(TableSizes);
BENCHMARK(BM_ItemIdMapListingAndReads)->Apply(TableSizes);

}  // namespace
