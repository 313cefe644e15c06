// A smartphone's contacts through the content-access exports and the
// simulated PIM server: one iteration of the first opens the contacts, lists
// the N contacts of its store and reads each (native record or vCard text);
// one iteration of the second queues N new contacts in one operation and
// commits them in one Synchronize. contact_cost is the time per contact,
// which stays flat over N unless some step costs more than its share. One
// read before the timed ones fills the PC-side store, so that every timed
// native read is a re-read, which replaces each stored contact.
#include <benchmark/benchmark.h>

#include <set>
#include <string>

#include "BenchWorld.h"
#include "platform/Owners.h"
#include "platform/Text.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/PimStore.h"

namespace {

constexpr uint32_t kSmartphoneType = 0x2000010;
constexpr uint32_t kContactsBit = 1;

sim::Device Smartphone(const std::string& serial) {
  sim::DeviceBuilder builder(serial, kSmartphoneType);
  builder.Connection({0, 4, "USB", serial, 0});
  return builder.Build(bench::SharedWorld().World());
}

// One name and one number per contact, which is what ReadOne's check for count2 == 1 relies on.
std::string VCard(uint32_t i) {
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Contact;" + std::to_string(i) + "\r\nTEL;CELL:+44 7700 " +
         std::to_string(i) + "\r\nEND:VCARD\r\n";
}

// The serial of a smartphone whose contacts store holds `entries` contacts,
// written in one change.
std::string SmartphoneWithContacts(uint32_t entries) {
  // The library may call a benchmark function several times for one argument while it settles the
  // iteration count. Remembering the sizes already made keeps a second call from adding another N
  // contacts, which would break the count check in ListAndReadAll.
  static std::set<uint32_t> made;
  const std::string serial = "VOR-CONTACTS-" + std::to_string(entries);
  if (!made.insert(entries).second) return serial;
  sim::PimStore(Smartphone(serial), kContactsBit).Edit([&](sim::PimStoreContents& contents) {
    for (uint32_t i = 1; i <= entries; ++i) contents.Add(u"", VCard(i), true);
    return true;
  });
  return serial;
}

void* OpenContacts(benchmark::State& state, const std::string& phone) {
  // Widens char by char, which is enough because the serials made here are ASCII.
  const std::u16string serial(phone.begin(), phone.end());
  uint32_t media = 4;
  void* contacts = nullptr;
  if (RuvOpenCA(serial.c_str(), &media, ContentContacts, &contacts) != ResultOk) {
    state.SkipWithError("RuvOpenCA failed");
    return nullptr;
  }
  // The folder information is released unread. In the listing benchmarks this call is part of each
  // timed iteration; in the commit benchmark the store is opened before timing starts.
  CA_FOLDER_INFO root{};
  root.size = sizeof(root);
  CAGetFolderInfo(contacts, &root);
  CAFreeFolderInfoStructure(&root);
  return contacts;
}

// Reads one contact and checks that it has content, not just a good result code. The check has to
// come before CAFreeItemData, which runs whether or not the read succeeded.
bool ReadOne(void* contacts, void* operation, CA_ITEM_ID& id, uint32_t format) {
  if (format == ItemDataNative) {
    CA_CONTACT_DATA record{};
    record.size = sizeof(record);
    const bool read = CAReadItem(operation, &id, 0, ItemDataNative, &record) == ResultOk && record.count2 == 1;
    CAFreeItemData(contacts, ItemDataNative, &record);
    return read;
  }
  VERSIT_DATA versit{};
  versit.size = sizeof(versit);
  const bool read = CAReadItem(operation, &id, 0, ItemDataVersit, &versit) == ResultOk && versit.length != 0;
  CAFreeItemData(contacts, ItemDataVersit, &versit);
  return read;
}

bool ListAndReadAll(benchmark::State& state, const std::string& phone, uint32_t expected, uint32_t format) {
  void* contacts = OpenContacts(state, phone);
  if (contacts == nullptr) return false;
  CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
  // An incomplete list counts as a failure, since reading fewer contacts than expected would make
  // the cost per contact look too low.
  bool whole = CAGetIDList(contacts, 1, 0, &list) == ResultOk && list.count == expected;
  void* operation = nullptr;
  CABeginOperation(contacts, 0, &operation);
  // The first failed read ends the loop, but the list, the operation and the connection are still
  // released below, in that order.
  for (uint32_t i = 0; whole && i < list.count; ++i) whole = ReadOne(contacts, operation, list.items[i], format);
  CAFreeIdListStructure(&list);
  CAEndOperation(operation);
  RuvCloseCA(contacts);
  if (!whole) state.SkipWithError("listing or reading failed");
  return whole;
}

// The inverted rate is time per contact: 10 iterations of 1000 contacts in 2 s are 5000 a second,
// shown as 200 microseconds.
void SetContactCost(benchmark::State& state, uint32_t entries) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * entries);
  state.counters["contact_cost"] = benchmark::Counter(
      static_cast<double>(entries), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ListAndRead(benchmark::State& state, uint32_t format) {
  // Entered before the phone is built or opened, and held until the function returns.
  const bench::WorldScope world = bench::SharedWorld().Enter();
  const auto entries = static_cast<uint32_t>(state.range(0));
  const std::string phone = SmartphoneWithContacts(entries);
  // The untimed first read. On failure ListAndReadAll has already marked the benchmark as skipped,
  // so returning is enough.
  if (!ListAndReadAll(state, phone, entries, format)) return;
  for (auto _ : state) {
    if (!ListAndReadAll(state, phone, entries, format)) break;
  }
  SetContactCost(state, entries);
}

void BM_ListAndReadSmartphoneContacts(benchmark::State& state) { ListAndRead(state, ItemDataNative); }
void BM_ListAndReadSmartphoneContactsAsVCard(benchmark::State& state) { ListAndRead(state, ItemDataVersit); }

void BM_CommitSmartphoneContactWrites(benchmark::State& state) {
  const bench::WorldScope world = bench::SharedWorld().Enter();
  const auto entries = static_cast<uint32_t>(state.range(0));
  // A serial prefix of its own keeps the Clear below away from the phones that
  // SmartphoneWithContacts has filled and will not fill again.
  const std::string phone = "VOR-WRITES-" + std::to_string(entries);
  sim::PimStore store(Smartphone(phone), kContactsBit);
  // The record points to the fields and the fields to these strings, so all of them have to
  // outlive the writes in the loop. Every write queues this same record.
  platform::BstrOwner name(platform::AllocBstrUtf8("Written Contact"));
  platform::BstrOwner number(platform::AllocBstrUtf8("+44 7700 900000"));
  CA_CONTACT_FIELD fields[2] = {{sizeof(CA_CONTACT_FIELD), 1, 1, 1, name.get()},
                                {sizeof(CA_CONTACT_FIELD), 2, 2, 0x40, number.get()}};
  CA_CONTACT_DATA record{};
  record.size = sizeof(record);
  record.count1 = 1;
  record.fields1 = &fields[0];
  record.count2 = 1;
  record.fields2 = &fields[1];
  void* contacts = OpenContacts(state, phone);
  if (contacts == nullptr) return;
  for (auto _ : state) {
    // Each iteration starts from an empty store, which makes the item count checked at its end
    // equal to N. Emptying it is kept out of the figures.
    state.PauseTiming();
    store.Edit([](sim::PimStoreContents& contents) {
      contents.Clear();
      return true;
    });
    state.ResumeTiming();
    void* operation = nullptr;
    CABeginOperation(contacts, 0, &operation);
    bool queued = true;
    for (uint32_t i = 0; queued && i < entries; ++i) {
      // A new id for each write, so nothing a call might store in it reaches the next one.
      CA_ITEM_ID id{sizeof(CA_ITEM_ID), 1, 0, 0, nullptr, 0};
      queued = CAWriteItem(operation, &id, 0, ItemDataNative, &record) == ResultOk;
    }
    // Committed only when every write was queued; the operation is ended either way.
    const bool committed = queued && CACommitOperations(operation, nullptr) == ResultOk;
    CAEndOperation(operation);
    // Counts what reached the simulated store: with 10000 writes, 9999 items fail the run even if
    // the commit reported success.
    if (!committed || store.Contents().items.size() != entries) {
      state.SkipWithError("queueing or committing failed");
      break;
    }
  }
  RuvCloseCA(contacts);
  SetContactCost(state, entries);
}

// The argument is a whole BENCHMARK(...) registration, to which the calls are chained. The
// parameter has a trailing underscore because one named benchmark would also replace the namespace
// in benchmark::kMillisecond. UseRealTime bases the rates on wall-clock time, which includes
// waiting that this thread's CPU time would miss.
#define RUV_SMARTPHONE_CONTACT_COUNTS(benchmark_) \
  benchmark_->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()
RUV_SMARTPHONE_CONTACT_COUNTS(BENCHMARK(BM_ListAndReadSmartphoneContacts));
RUV_SMARTPHONE_CONTACT_COUNTS(BENCHMARK(BM_ListAndReadSmartphoneContactsAsVCard));
BENCHMARK(BM_CommitSmartphoneContactWrites)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
