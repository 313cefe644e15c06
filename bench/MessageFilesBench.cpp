// Listing and reading a feature phone's text messages kept as message files,
// through the content-access exports against the simulated phone: one
// iteration opens the text messages, lists the inbox's N messages and reads
// each as its native record. Items per second are messages listed and read;
// message_cost is the time per message, which stays flat over N unless some
// step costs more than the work it does. The pauses of the system's pacing
// are removed by the time divisor (see CalendarExportsBench.cpp).
#include <benchmark/benchmark.h>

#include <set>
#include <string>

#include "RuvAPI64.h"
#include "bench/BenchWorld.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/MessageFileFixtures.h"
#include "sim/phone/MessageFiles.h"

namespace {

class MessageFilesBenchRoot {
 public:
  // The serial of a phone whose inbox holds `messages` text messages.
  std::string PhoneWith(uint32_t messages) {
    const std::string serial = "QEL-MSGF-BENCH-" + std::to_string(messages);
    if (made_.insert(messages).second) {
      const sim::Device device =
          sim::DeviceBuilder(serial, 0x1000001).Capability("Zintra_MSGServer", "1").Build(world_.World());
      sim::MessageFiles files(device);
      for (uint32_t i = 1; i <= messages; ++i) {
        sim::MessageFile file = sim::TextMessageFile(1, "Message number " + std::to_string(i), "+4912345", 5,
                                                     0x2000000 + i * 60);
        file.messageId = i;  // ids of their own, so that filling costs no store write per file
        files.Add(std::move(file));
      }
    }
    return serial;
  }

 private:
  const bench::BenchWorld& world_ = bench::SharedWorld();
  std::set<uint32_t> made_;
};

MessageFilesBenchRoot& Root() {
  static MessageFilesBenchRoot root;
  return root;
}

bool ListAndReadAll(benchmark::State& state, const std::string& phone, uint32_t expected) {
  const std::u16string serial(phone.begin(), phone.end());
  uint32_t media = 1;
  void* messages = nullptr;
  if (RuvOpenCA(serial.c_str(), &media, ContentSms, &messages) != ResultOk) {
    state.SkipWithError("RuvOpenCA failed");
    return false;
  }
  CA_FOLDER_INFO root{};
  root.size = sizeof(root);
  CAGetFolderInfo(messages, &root);
  CAFreeFolderInfoStructure(&root);
  CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
  const uint32_t listed = CAGetIDList(messages, 1, 0, &list);
  bool whole = listed == ResultOk && list.count == expected;
  void* operation = nullptr;
  CABeginOperation(messages, 0, &operation);
  for (uint32_t i = 0; whole && i < list.count; ++i) {
    CA_SMS_DATA record{};
    record.size = sizeof(record);
    whole = CAReadItem(operation, &list.items[i], 0, ItemDataNative, &record) == ResultOk && record.textLength != 0;
    benchmark::DoNotOptimize(record.textLength);
    CAFreeItemData(messages, ItemDataNative, &record);
  }
  CAFreeIdListStructure(&list);
  CAEndOperation(operation);
  RuvCloseCA(messages);
  if (!whole) state.SkipWithError("listing or reading failed");
  return whole;
}

void BM_ListAndReadMessageFiles(benchmark::State& state) {
  const bench::WorldScope world = bench::SharedWorld().Enter();
  const auto messages = static_cast<uint32_t>(state.range(0));
  const std::string phone = Root().PhoneWith(messages);
  for (auto _ : state) {
    if (!ListAndReadAll(state, phone, messages)) break;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * messages);
  state.counters["message_cost"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

BENCHMARK(BM_ListAndReadMessageFiles)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
