// A feature phone's calendar through the PIM exports, against the simulated
// phone: RuvGetUIDList, which reads every entry to make its identifier, and
// the reads of all N entries as native records. Items per second are entries
// listed or read, and entry_cost is the time per entry, which stays flat
// over N unless some step costs more than the work it does. The platform's
// waits are shortened by the time divisor, as in the content-access
// benchmark; the PIM handler itself has no pacing pause.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "RuvAPI64.h"
#include "platform/Com.h"
#include "platform/TimeScale.h"
#include "platform/Text.h"
#include "sim/phone/CalendarStore.h"
#include "sim/phone/DeviceBuilder.h"

namespace {

constexpr uint32_t kPacingRemoved = 1000000;

// A fresh root shared by the benchmark's runs, with one phone per size and a
// calendar handle open on each.
class PimBenchRoot {
 public:
  PimBenchRoot() {
    std::filesystem::create_directories(world_);
    ::setenv("RUVAPI_ROOT", root_.c_str(), 1);
    ::setenv("RUVSIM_WORLD", world_.c_str(), 1);
    ::setenv("RUVAPI_TIME_DIVISOR", "1000000", 1);
    platform::SetTimeDivisor(kPacingRemoved);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    RuvInitialize(10, 0);
  }
  ~PimBenchRoot() {
    for (const auto& [entries, handle] : handles_) RuvClosePIM(handle);
    RuvUnInitialize(0);
    CoUninitialize();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // A calendar handle on a phone whose calendar holds `entries` entries.
  void* CalendarWith(uint32_t entries) {
    const auto found = handles_.find(entries);
    if (found != handles_.end()) return found->second;
    const std::string serial = "QEL-PIM-BENCH-" + std::to_string(entries);
    const sim::Device device = sim::DeviceBuilder(serial, 0x1000001).Build(world_);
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
    const std::u16string wide(serial.begin(), serial.end());
    uint32_t media = 1;
    void* handle = nullptr;
    if (RuvOpenPIM(wide.c_str(), &media, ContentCalendar, &handle) != ResultOk) return nullptr;
    handles_[entries] = handle;
    return handle;
  }

 private:
  const std::filesystem::path root_ =
      std::filesystem::temp_directory_path() / ("ruv-pim-bench-" + std::to_string(::getpid()));
  const std::filesystem::path world_ = root_ / "world";
  std::map<uint32_t, void*> handles_;
};

PimBenchRoot& Root() {
  static PimBenchRoot root;
  return root;
}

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
  const auto entries = static_cast<uint32_t>(state.range(0));
  void* calendar = Root().CalendarWith(entries);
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
  const auto entries = static_cast<uint32_t>(state.range(0));
  void* calendar = Root().CalendarWith(entries);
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
