// Listing and reading a feature phone's contacts through the content-access
// exports, against the simulated phone: one iteration opens the contacts,
// lists the N entries of the phone memory and reads each as its native
// record. Items per second are contacts listed and read, and contact_cost
// the time per contact, which stays flat over N unless some step costs more
// than the work it does. The pacing pauses (20 ms per listed entry) are
// removed, or shortened to 20 microseconds in the "Paced" runs. One read
// before the timed ones fills the PC-side store, so that every timed native
// read is a re-read, which replaces each stored contact.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "BenchWorld.h"
#include "sim/phone/DeviceBuilder.h"

namespace {

// The serial of a feature phone whose phone memory holds `entries`
// contacts, each a name and two numbers; the file is written in one go in
// the form the simulated phone keeps it.
std::string PhoneWithContacts(uint32_t entries) {
  static std::set<uint32_t> made;
  const std::string serial = "QEL-CONTACTS-" + std::to_string(entries);
  if (!made.insert(entries).second) return serial;
  const sim::Device device = sim::DeviceBuilder(serial, 0x1000001).Build(bench::SharedWorld().World());
  std::ofstream out(device.Folder() / "phonebook.xml");
  out << "<?xml version=\"1.0\"?>\n<phonebook sim=\"true\" next-value=\"" << entries + 1 << "\">\n"
      << "  <memory id=\"5\" locations=\"" << entries << "\"><type id=\"0x7\"/><type id=\"0xB\" numbers=\"1,2\"/></memory>\n"
      << "  <memory id=\"6\" locations=\"10\"><type id=\"0x7\"/><type id=\"0xB\" numbers=\"1\"/></memory>\n";
  for (uint32_t i = 1; i <= entries; ++i) {
    out << "  <entry memory=\"5\" location=\"" << i << "\" value=\"" << i << "\">"
        << "<field index=\"1\" type=\"0x7\"><text>Contact " << i << "</text></field>"
        << "<field index=\"2\" type=\"0xB\" number=\"1\"><text>+44 7700 " << i << "</text></field>"
        << "<field index=\"3\" type=\"0xB\" number=\"2\"><text>+44 20 " << i << "</text></field></entry>\n";
  }
  out << "</phonebook>\n";
  return serial;
}

bool ListAndReadAll(benchmark::State& state, const std::string& phone, uint32_t expected, uint32_t format) {
  const std::u16string serial(phone.begin(), phone.end());
  uint32_t media = 1;
  void* contacts = nullptr;
  if (RuvOpenCA(serial.c_str(), &media, ContentContacts, &contacts) != ResultOk) {
    state.SkipWithError("RuvOpenCA failed");
    return false;
  }
  CA_FOLDER_INFO root{};
  root.size = sizeof(root);
  CAGetFolderInfo(contacts, &root);
  CAFreeFolderInfoStructure(&root);
  CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
  bool whole = CAGetIDList(contacts, 1, 0, &list) == ResultOk && list.count == expected;
  void* operation = nullptr;
  CABeginOperation(contacts, 0, &operation);
  for (uint32_t i = 0; whole && i < list.count; ++i) {
    if (format == ItemDataNative) {
      CA_CONTACT_DATA record{};
      record.size = sizeof(record);
      whole = CAReadItem(operation, &list.items[i], 0, ItemDataNative, &record) == ResultOk && record.count2 == 2;
      CAFreeItemData(contacts, ItemDataNative, &record);
    } else {
      VERSIT_DATA versit{};
      versit.size = sizeof(versit);
      whole = CAReadItem(operation, &list.items[i], 0, ItemDataVersit, &versit) == ResultOk && versit.length != 0;
      CAFreeItemData(contacts, ItemDataVersit, &versit);
    }
  }
  CAFreeIdListStructure(&list);
  CAEndOperation(operation);
  RuvCloseCA(contacts);
  if (!whole) state.SkipWithError("listing or reading failed");
  return whole;
}

void ListAndRead(benchmark::State& state, uint32_t divisor, uint32_t format) {
  const bench::WorldScope world = bench::SharedWorld().Enter();
  const auto entries = static_cast<uint32_t>(state.range(0));
  const std::string phone = PhoneWithContacts(entries);
  {
    const bench::ScopedTimeDivisor pacing(divisor);
    if (!ListAndReadAll(state, phone, entries, format)) return;
    for (auto _ : state) {
      if (!ListAndReadAll(state, phone, entries, format)) break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * entries);
  state.counters["contact_cost"] = benchmark::Counter(
      static_cast<double>(entries), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ListAndReadContacts(benchmark::State& state) { ListAndRead(state, bench::kPacingRemoved, ItemDataNative); }
void BM_ListAndReadContactsAsVCard(benchmark::State& state) {
  ListAndRead(state, bench::kPacingRemoved, ItemDataVersit);
}
void BM_ListAndReadContactsPaced(benchmark::State& state) {
  ListAndRead(state, bench::kPacingShortened, ItemDataNative);
}

#define RUV_PHONE_CONTACT_COUNTS(benchmark_) \
  benchmark_->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime()
RUV_PHONE_CONTACT_COUNTS(BENCHMARK(BM_ListAndReadContacts));
RUV_PHONE_CONTACT_COUNTS(BENCHMARK(BM_ListAndReadContactsAsVCard));
BENCHMARK(BM_ListAndReadContactsPaced)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
