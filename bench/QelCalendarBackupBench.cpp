// The full backup and restore of a feature phone's calendar (device word 2)
// through the exports, against the simulated phone, at N entries. One
// iteration backs the calendar up into a new file, resets the phone (not
// timed) and restores the file. Counters: microseconds per entry of each
// way, which stay flat in N unless some step of the library costs more than
// the entry it works on.
//
// The simulated phone's own work is part of the figures: every entry it is
// given is one write of its whole calendar file, so its share of the
// restore's cost per entry grows with the entries the phone already holds.
// The backup reads from the phone's copy in memory.
#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <vector>

#include "BenchWorld.h"
#include "FullBackupRun.h"
#include "platform/Text.h"
#include "sim/phone/CalendarStore.h"
#include "sim/phone/DeviceBuilder.h"

namespace {

// A phone whose calendar holds `entries` entries of the first list, made in
// one change of its store; built once per size.
sim::Device CalendarPhone(uint32_t entries) {
  const std::string serial = "QEL-CALB-" + std::to_string(entries);
  const sim::Device phone = sim::DeviceBuilder(serial, 0x1000001).Build(bench::SharedWorld().World());
  sim::CalendarStore store(phone);
  store.SetLimits({entries, 512});
  std::vector<sim::CalendarEntry> made;
  for (uint32_t at = 1; at <= entries; ++at) {
    const CALENDAR_DATE_TIME start{2026, 12, static_cast<uint8_t>(1 + at % 28), 9, 30, 0, 0, 60, 0};
    made.push_back({at,
                    CalendarListFirst,
                    {{CalendarIdEntryType, 4, {}, {}},
                     {CalendarIdDateTime1, 0, {}, start},
                     {CalendarIdDateTime2, 0, {}, start},
                     {CalendarIdText1, 0, platform::Utf8ToUtf16("meeting " + std::to_string(at)), {}}}});
  }
  store.Add(made);
  return phone;
}

void BM_CalendarFullBackupAndRestore(benchmark::State& state) {
  const bench::WorldScope world = bench::SharedWorld().Enter();
  const auto entries = static_cast<uint32_t>(state.range(0));
  const sim::Device phone = CalendarPhone(entries);
  bench::RunFullBackupAndRestore(state, phone, BackupCalendarBit, entries,
                                 [&] { return sim::CalendarStore(phone).Entries().size() == entries; });
}

BENCHMARK(BM_CalendarFullBackupAndRestore)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
