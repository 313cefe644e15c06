// Listing and reading a feature phone's calendar through the content-access
// exports, against the simulated phone. Three figures:
// - BM_ListAndReadCalendar: on a calendar opened once, one iteration lists
//   its N entries and reads each as its native record. Items per second are
//   entries listed and read, and entry_cost is the time per entry, which
//   stays flat over N unless some step costs more than the work it does. A
//   listing on an open calendar does the work of the first one: the class
//   keeps no PC-side copy of the calendar, so every listing asks the phone
//   for its locations again and numbers the items anew, and every read asks
//   the phone for the entry;
// - BM_OpenAndCloseCalendar: the fixed cost of one open and close, which
//   loads and frees the connectivity layer, starts and stops its threads and
//   the connection's notification thread;
// - BM_OpenListReadCloseCalendar: both in one iteration, as a caller that
//   opens the calendar for one pass sees them.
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

  const bench::BenchWorld& world_ = bench::SharedWorld();
  std::set<uint32_t> made_;
};

BenchRoot& Root() {
  static BenchRoot root;
  return root;
}

// An open calendar of one phone, closed when it goes.
class OpenCalendar {
 public:
  explicit OpenCalendar(const std::string& phone) {
    const std::u16string serial(phone.begin(), phone.end());
    uint32_t media = 1;
    if (RuvOpenCA(serial.c_str(), &media, ContentCalendar, &handle_) != ResultOk) handle_ = nullptr;
  }
  ~OpenCalendar() {
    if (handle_ != nullptr) RuvCloseCA(handle_);
  }
  OpenCalendar(const OpenCalendar&) = delete;
  OpenCalendar& operator=(const OpenCalendar&) = delete;

  void* Handle() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

// Lists and reads every entry of an open calendar; false with the reason in
// `state` on a failure.
bool ListAndReadAll(benchmark::State& state, void* calendar, uint32_t expected) {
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
  if (!whole) state.SkipWithError("listing or reading failed");
  return whole;
}

bool OpenListReadClose(benchmark::State& state, const std::string& phone, uint32_t expected) {
  const OpenCalendar calendar(phone);
  if (calendar.Handle() == nullptr) {
    state.SkipWithError("RuvOpenCA failed");
    return false;
  }
  return ListAndReadAll(state, calendar.Handle(), expected);
}

void ReportEntries(benchmark::State& state, uint32_t entries) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * entries);
  state.counters["entry_cost"] =
      benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void ListAndReadWithDivisor(benchmark::State& state, uint32_t divisor) {
  const bench::WorldScope world = bench::SharedWorld().Enter();
  const auto entries = static_cast<uint32_t>(state.range(0));
  const std::string phone = Root().PhoneWith(entries);
  {
    const bench::ScopedTimeDivisor pacing(divisor);
    const OpenCalendar calendar(phone);
    if (calendar.Handle() == nullptr) state.SkipWithError("RuvOpenCA failed");
    for (auto _ : state) {
      if (calendar.Handle() == nullptr || !ListAndReadAll(state, calendar.Handle(), entries)) break;
    }
  }
  ReportEntries(state, entries);
}

void BM_ListAndReadCalendar(benchmark::State& state) { ListAndReadWithDivisor(state, kPacingRemoved); }
void BM_ListAndReadCalendarPaced(benchmark::State& state) { ListAndReadWithDivisor(state, kPacingShortened); }

void BM_OpenAndCloseCalendar(benchmark::State& state) {
  const bench::WorldScope world = bench::SharedWorld().Enter();
  const std::string phone = Root().PhoneWith(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    const OpenCalendar calendar(phone);
    if (calendar.Handle() == nullptr) {
      state.SkipWithError("RuvOpenCA failed");
      break;
    }
  }
}

void BM_OpenListReadCloseCalendar(benchmark::State& state) {
  const bench::WorldScope world = bench::SharedWorld().Enter();
  const auto entries = static_cast<uint32_t>(state.range(0));
  const std::string phone = Root().PhoneWith(entries);
  for (auto _ : state) {
    if (!OpenListReadClose(state, phone, entries)) break;
  }
  ReportEntries(state, entries);
}

// The calendar sizes of the per-entry figures. 65535 entries are the most one
// listing hands out: item indexes past 0xFFFF would read as the temporary
// indexes of new items.
void OverCalendarSizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(100)->Arg(1000)->Arg(10000)->Arg(65535)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_ListAndReadCalendar)->Apply(OverCalendarSizes);
BENCHMARK(BM_ListAndReadCalendarPaced)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
// The phone's calendar size should not matter to an open that lists nothing.
BENCHMARK(BM_OpenAndCloseCalendar)->Arg(100)->Arg(65535)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OpenListReadCloseCalendar)->Apply(OverCalendarSizes);

}  // namespace
