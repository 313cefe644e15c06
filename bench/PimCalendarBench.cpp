// A feature phone's calendar through the PIM exports, against the simulated
// phone: RuvGetUIDList, which reads every entry to make its identifier, and
// the reads of all N entries as native records. Items per second are entries
// listed or read, and entry_cost is the time per entry, which stays flat
// over N unless some step costs more than the work it does. The platform's
// waits are shortened by the time divisor, as in the content-access
// benchmark; the PIM handler itself has no pacing pause.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "BenchWorld.h"
#include "RuvAPI64.h"
#include "platform/Com.h"
#include "platform/Text.h"
#include "sim/phone/CalendarStore.h"
#include "sim/phone/DeviceBuilder.h"

namespace {

// A fresh root shared by the benchmark's runs, with one phone per size.
class PimBenchRoot {
 public:
  // The world's settings for one run.
  bench::WorldScope Enter() const { return world_.Enter(); }

  // The serial of a phone whose calendar holds `entries` entries.
  std::u16string PhoneWith(uint32_t entries) {
    const std::string serial = "QEL-PIM-BENCH-" + std::to_string(entries);
    if (made_.insert(entries).second) {
      const sim::Device device = sim::DeviceBuilder(serial, 0x1000001).Build(world_.World());
      sim::CalendarStore store(device);
      sim::CalendarLimits limits;
      limits.entriesPerKind = entries;
      store.SetLimits(limits);
      std::vector<sim::CalendarEntry> made;
      for (uint32_t i = 1; i <= entries; ++i) {
        const CALENDAR_DATE_TIME start{2026, 12, static_cast<uint8_t>(1 + i % 28), 18, 0, 0, 0, 0, 0};
        made.push_back({i, CalendarListFirst,
                        {{0x103, 4, {}, {}}, {0x301, 0, {}, start}, {0x302, 0, {}, start},
                         {0x201, 0, platform::Utf8ToUtf16("Calendar entry " + std::to_string(i)), {}}}});
      }
      store.Add(made);
    }
    return std::u16string(serial.begin(), serial.end());
  }

 private:
  const bench::BenchWorld world_{"ruv-pim-bench"};
  std::set<uint32_t> made_;
};

PimBenchRoot& Root() {
  static PimBenchRoot root;
  return root;
}

// The PIM family started and a calendar handle open for one run: a handle
// left open to the program's end would be closed after the library's own
// objects are gone.
class OpenCalendar {
 public:
  explicit OpenCalendar(const std::u16string& serial) {
    RuvInitialize(10, 0);
    uint32_t media = 1;
    if (RuvOpenPIM(serial.c_str(), &media, ContentCalendar, &handle_) != ResultOk) handle_ = nullptr;
  }
  ~OpenCalendar() {
    if (handle_ != nullptr) RuvClosePIM(handle_);
    RuvUnInitialize(0);
  }
  OpenCalendar(const OpenCalendar&) = delete;
  OpenCalendar& operator=(const OpenCalendar&) = delete;

  void* Handle() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

// The identifiers of every entry; empty, with the reason in `state`, on a failure.
std::vector<PIM_UID> ListAll(benchmark::State& state, void* calendar, uint32_t expected) {
  uint32_t count = 0;
  PIM_UID* list = nullptr;
  const uint32_t listed = RuvGetUIDList(calendar, &count, &list);
  std::vector<PIM_UID> uids(list, list + count);
  CoTaskMemFree(list);
  if (listed != ResultOk || count != expected) {
    state.SkipWithError("RuvGetUIDList failed");
    uids.clear();
  }
  return uids;
}

void CountEntries(benchmark::State& state, uint32_t entries) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * entries);
  state.counters["entry_cost"] = benchmark::Counter(
      static_cast<double>(entries), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PimListCalendar(benchmark::State& state) {
  const bench::WorldScope world = Root().Enter();
  const auto entries = static_cast<uint32_t>(state.range(0));
  const OpenCalendar open(Root().PhoneWith(entries));
  void* calendar = open.Handle();
  if (calendar == nullptr) {
    state.SkipWithError("RuvOpenPIM failed");
    return;
  }
  for (auto _ : state) {
    if (ListAll(state, calendar, entries).empty()) break;
  }
  CountEntries(state, entries);
}

void BM_PimReadCalendar(benchmark::State& state) {
  const bench::WorldScope world = Root().Enter();
  const auto entries = static_cast<uint32_t>(state.range(0));
  const OpenCalendar open(Root().PhoneWith(entries));
  void* calendar = open.Handle();
  if (calendar == nullptr) {
    state.SkipWithError("RuvOpenPIM failed");
    return;
  }
  const std::vector<PIM_UID> uids = ListAll(state, calendar, entries);
  if (uids.empty()) return;
  for (auto _ : state) {
    for (const PIM_UID& uid : uids) {
      PIM_CALENDAR_DATA record{};
      record.size = sizeof(record);
      if (RuvReadItem(calendar, &uid, ItemDataNative, &record) != ResultOk) {
        state.SkipWithError("RuvReadItem failed");
        return;
      }
      benchmark::DoNotOptimize(record.fieldCount);
      RuvFreeItemData(calendar, ItemDataNative, &record);
    }
  }
  CountEntries(state, entries);
}

BENCHMARK(BM_PimListCalendar)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PimReadCalendar)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
