// Listing and reading a feature phone's calendar through the content-access
// exports, against the simulated phone: one iteration opens the calendar,
// lists its N entries and reads each as its native record. Items per second
// are entries listed and read, and entry_cost is the time per entry, which
// stays flat over N unless some step costs more than the work it does.
//
// The system's pacing pauses (20 ms per listed entry) are shortened by the
// time divisor: 1,000,000 removes them (each becomes a yield), so that the
// figures are the library's and the simulated phone's own work; 1000 keeps
// them at 20 microseconds, for comparison.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "BenchWorld.h"
#include "sim/phone/DeviceBuilder.h"

namespace {

using bench::kPacingRemoved;
using bench::kPacingShortened;

// The world of the benchmark's phones, shared by its runs.
class BenchRoot {
 public:
  // The serial of a feature phone whose calendar holds `entries` entries.
  std::string PhoneWith(uint32_t entries) {
    const std::string serial = "QEL-BENCH-" + std::to_string(entries);
    if (made_.insert(entries).second) {
      const sim::Device device = sim::DeviceBuilder(serial, 0x1000001).Build(world_.World());
      WriteCalendar(device.Folder() / "calendar.xml", entries);
    }
    return serial;
  }

 private:
  // The phone's calendar file, written in one go in the form the simulated
  // phone keeps it: a calendar of N entries made one message at a time would
  // cost the phone N writes of its whole file.
  static void WriteCalendar(const std::filesystem::path& file, uint32_t entries) {
    std::ofstream out(file);
    out << "<?xml version=\"1.0\"?>\n<calendar entries-per-kind=\"" << entries << "\" text-length=\"512\">\n";
    for (uint32_t i = 1; i <= entries; ++i) {
      const uint32_t day = 1 + i % 28;
      out << "  <entry location=\"" << i << "\" kind=\"1\">\n"
          << "    <number id=\"0x103\" value=\"4\" />\n"
          << "    <date id=\"0x301\" value=\"2026-12-" << (day < 10 ? "0" : "") << day
          << " 18:00:00\" utc=\"0\" period=\"0\" />\n"
          << "    <date id=\"0x302\" value=\"2026-12-" << (day < 10 ? "0" : "") << day
          << " 19:30:00\" utc=\"0\" period=\"0\" />\n"
          << "    <text id=\"0x201\" value=\"Calendar entry " << i << "\" />\n"
          << "  </entry>\n";
    }
    out << "</calendar>\n";
  }

  bench::BenchWorld& world_ = bench::SharedWorld();
  std::set<uint32_t> made_;
};

BenchRoot& Root() {
  static BenchRoot root;
  return root;
}

// Lists and reads every entry; false with the reason in `state` on a failure.
bool ListAndReadAll(benchmark::State& state, const std::string& phone, uint32_t expected) {
  const std::u16string serial(phone.begin(), phone.end());
  uint32_t media = 1;
  void* calendar = nullptr;
  if (RuvOpenCA(serial.c_str(), &media, ContentCalendar, &calendar) != ResultOk) {
    state.SkipWithError("RuvOpenCA failed");
    return false;
  }
  CA_FOLDER_INFO root{};
  root.size = sizeof(root);
  CAGetFolderInfo(calendar, &root);
  CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
  const uint32_t listed = CAGetIDList(calendar, root.folderId, 0, &list);
  CAFreeFolderInfoStructure(&root);
  bool whole = listed == ResultOk && list.count == expected;
  void* operation = nullptr;
  CABeginOperation(calendar, 0, &operation);
  for (uint32_t i = 0; whole && i < list.count; ++i) {
    CA_CALENDAR_DATA record{};
    record.size = sizeof(record);
    whole = CAReadItem(operation, &list.items[i], 0, ItemDataNative, &record) == ResultOk;
    benchmark::DoNotOptimize(record.fieldCount);
    CAFreeItemData(calendar, ItemDataNative, &record);
  }
  CAFreeIdListStructure(&list);
  CAEndOperation(operation);
  RuvCloseCA(calendar);
  if (!whole) state.SkipWithError("listing or reading failed");
  return whole;
}

void ListAndReadWithDivisor(benchmark::State& state, uint32_t divisor) {
  const auto entries = static_cast<uint32_t>(state.range(0));
  const std::string phone = Root().PhoneWith(entries);
  platform::SetTimeDivisor(divisor);
  for (auto _ : state) {
    if (!ListAndReadAll(state, phone, entries)) break;
  }
  platform::SetTimeDivisor(kPacingRemoved);
  const auto items = static_cast<int64_t>(state.iterations()) * entries;
  state.SetItemsProcessed(items);
  state.counters["entry_cost"] =
      benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_ListAndReadCalendar(benchmark::State& state) { ListAndReadWithDivisor(state, kPacingRemoved); }
void BM_ListAndReadCalendarPaced(benchmark::State& state) { ListAndReadWithDivisor(state, kPacingShortened); }

// 65535 entries are the most one listing hands out: item indexes past 0xFFFF
// would read as the temporary indexes of new items.
BENCHMARK(BM_ListAndReadCalendar)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(65535)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ListAndReadCalendarPaced)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
