// The simulated feature phone alone: calendar messages sent to the
// connectivity layer's stand-in, nothing of the content classes around them.
// The phone holds its calendar in memory and looks at its file's stamp before
// each answer, so a list or a read costs the same whatever N is; a write
// writes the whole calendar back, so its cost grows with N. The smartphone's
// calendar store (a binary file) is measured beside it, through a change as
// the phone's user makes it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "BenchWorld.h"
#include "core/vesk/VeskApi.h"
#include "outside/VeskCalendar.h"
#include "platform/Memory.h"
#include "platform/Text.h"
#include "sim/phone/CalendarStore.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/PimStore.h"

namespace {

// A world of its own with one feature phone per calendar size, and the layer
// started; shared by the benchmark's runs.
class PhoneWorld {
 public:
  PhoneWorld() {
    const bench::WorldScope scope = world_.Enter();
    started_ = VeskAPI_Initialize(VeskCallerVersion, 0) == ResultOk;
  }
  ~PhoneWorld() {
    const bench::WorldScope scope = world_.Enter();
    for (VeskConnection connection : connections_) VeskCloseConnection(connection);
    if (started_) VeskAPI_Terminate(0);
  }
  PhoneWorld(const PhoneWorld&) = delete;
  PhoneWorld& operator=(const PhoneWorld&) = delete;

  // The world's settings for one run.
  bench::WorldScope Enter() const { return world_.Enter(); }

  // A connection to a phone whose calendar holds entries 1 to `entries` of
  // list kind 1; null when the layer does not answer.
  VeskConnection PhoneWith(uint32_t entries) {
    const std::string serial = "QEL-PHONE-" + std::to_string(entries);
    if (made_.insert(entries).second) {
      const sim::Device device = sim::DeviceBuilder(serial, sim::FeaturePhoneDeviceType).Build(world_.World());
      std::vector<sim::CalendarEntry> calendar;
      calendar.reserve(entries);
      for (uint32_t location = 1; location <= entries; ++location) calendar.push_back(EntryAt(location));
      sim::CalendarStore store(device);
      store.SetLimits({entries + 1, 512});
      store.Add(calendar);
    }
    const std::u16string wide(serial.begin(), serial.end());
    uint32_t media = 1;
    VeskConnection connection = nullptr;
    if (!started_ || VeskOpenConnectionUsingSN(wide.c_str(), &media, &connection) != ResultOk) return nullptr;
    connections_.push_back(connection);
    return connection;
  }

 private:
  static sim::CalendarEntry EntryAt(uint32_t location) {
    const uint8_t day = static_cast<uint8_t>(1 + location % 28);
    return {location,
            CalendarListFirst,
            {{CalendarIdEntryType, 4, {}, {}},
             {CalendarIdDateTime1, 0, {}, {2026, 12, day, 18, 0, 0, 0, 0, 0}},
             {CalendarIdDateTime2, 0, {}, {2026, 12, day, 19, 30, 0, 0, 0, 0}},
             {CalendarIdText1, 0, u"Calendar entry " + std::u16string(1, u'a' + location % 26), {}}}};
  }

  const bench::BenchWorld world_{"ruv-phone-bench", bench::kPacingAsStarted};
  bool started_ = false;
  std::set<uint32_t> made_;
  std::vector<VeskConnection> connections_;
};

PhoneWorld& World() {
  static PhoneWorld world;
  return world;
}

bool ReadEntry(VeskConnection connection, uint32_t location) {
  CALENDAR_ENTRY_MSG reply{CalendarReadMsgSize, location, 0, {}, nullptr};
  const bool read = VeskSendMessage(connection, VeskMsgCalendarRead, &reply) == ResultOk;
  for (uint8_t i = 0; i < reply.fieldCount; ++i) {
    if (IsCalendarTextId(reply.fields[i].id)) SysFreeString(reply.fields[i].value.text);
  }
  CoTaskMemFree(reply.fields);
  return read;
}

// The connection to the phone of the run's N, or null with the run skipped.
VeskConnection PhoneFor(benchmark::State& state) {
  VeskConnection connection = World().PhoneWith(static_cast<uint32_t>(state.range(0)));
  if (connection == nullptr) state.SkipWithError("the phone did not answer");
  return connection;
}

// One list of kind 1 and a read of every entry it names; items are entries.
void BM_PhoneListAndReadAll(benchmark::State& state) {
  const bench::WorldScope scope = World().Enter();
  const auto entries = static_cast<uint32_t>(state.range(0));
  VeskConnection connection = PhoneFor(state);
  if (connection == nullptr) return;
  for (auto _ : state) {
    CALENDAR_LIST_MSG list{CalendarListMsgSize, CalendarListAllKinds, CalendarListFirst, 0, 0, 0, nullptr};
    bool whole = VeskSendMessage(connection, VeskMsgCalendarList, &list) == ResultOk && list.count == entries;
    for (uint32_t i = 0; whole && i < list.count; ++i) whole = ReadEntry(connection, list.locations[i]);
    CoTaskMemFree(list.locations);
    if (!whole) {
      state.SkipWithError("listing or reading failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * entries);
}

// One read message of an entry somewhere in a calendar of N.
void BM_PhoneReadOne(benchmark::State& state) {
  const bench::WorldScope scope = World().Enter();
  const auto entries = static_cast<uint32_t>(state.range(0));
  VeskConnection connection = PhoneFor(state);
  if (connection == nullptr) return;
  uint32_t location = 0;
  for (auto _ : state) {
    location = location % entries + 1;
    if (!ReadEntry(connection, location)) {
      state.SkipWithError("reading failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// One write replacing an entry of a calendar of N.
void BM_PhoneReplaceOne(benchmark::State& state) {
  const bench::WorldScope scope = World().Enter();
  VeskConnection connection = PhoneFor(state);
  if (connection == nullptr) return;
  std::vector<CALENDAR_FIELD> fields(4);
  fields[0].id = CalendarIdLocation;
  fields[0].value.number = 1;
  fields[1].id = CalendarIdListKind;
  fields[1].value.number = CalendarListFirst;
  fields[2].id = CalendarIdDateTime1;
  fields[2].value.dateTime = {2026, 12, 24, 18, 0, 0, 0, 0, 0};
  fields[3].id = CalendarIdEntryType;
  fields[3].value.number = 4;
  for (auto _ : state) {
    CALENDAR_ENTRY_MSG request{0, 1, static_cast<uint8_t>(fields.size()), {}, fields.data()};
    if (VeskSendMessage(connection, VeskMsgCalendarWrite, &request) != ResultOk) {
      state.SkipWithError("writing failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// One change replacing an item of a smartphone's calendar store of N items.
void BM_PimStoreReplaceOne(benchmark::State& state) {
  const auto items = static_cast<uint32_t>(state.range(0));
  const bench::WorldScope scope = World().Enter();
  const std::filesystem::path world = std::getenv("RUVSIM_WORLD");
  const sim::Device device =
      sim::DeviceBuilder("VORA-STORE-" + std::to_string(items), 0x2000010).Build(world);
  sim::PimStore store(device, 2);
  const std::string bytes(200, 'c');
  store.Edit([&](sim::PimStoreContents& contents) {
    for (uint32_t i = 0; i < items; ++i) contents.Add(u"", bytes, true);
    return true;
  });
  const uint64_t first = sim::PimStoreContents::kFirstId;
  for (auto _ : state) store.Replace(first, bytes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_PhoneListAndReadAll)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhoneReadOne)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhoneReplaceOne)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PimStoreReplaceOne)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
