// The full backup and restore of a feature phone's text messages (device
// word 8) through the exports, against the simulated phone, at N messages,
// in each form: read and stored with the text-message messages on a phone
// without the message server (form 1), or the message store's files on one
// with it (form 2). One iteration backs the messages up into a new file,
// resets the phone (not timed) and restores the file. Counters: microseconds
// per message of each way, which stay flat in N unless some step of the
// library costs more than the message it works on.
//
// The simulated phone's own work is part of the figures: in form 1 each
// stored message is one change of its message store (a record appended to
// the store's change log), in form 2 one file written.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchWorld.h"
#include "FullBackupRun.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/MessageFileFixtures.h"
#include "sim/phone/MessageFiles.h"
#include "sim/phone/SmsStore.h"

namespace {

enum Form : int64_t { kByMessage = 1, kByFiles = 2 };

// A phone of the form holding `count` text messages in its inbox; built
// once per size.
sim::Device MessagesPhone(uint32_t count, Form form) {
  const std::string serial = "QEL-MSGB-" + std::to_string(form) + "-" + std::to_string(count);
  sim::DeviceBuilder builder(serial, 0x1000001);
  builder.Capability("Zintra_MSGServer", form == kByFiles ? "1" : "0");
  const sim::Device phone = builder.Build(bench::SharedWorld().World());
  if (form == kByFiles) {
    sim::MessageFiles files(phone);
    for (uint32_t at = 0; at < count; ++at) {
      files.Add(sim::TextMessageFile(1, "message " + std::to_string(at), "+4911", 5, 1000 + at));
    }
    return phone;
  }
  sim::SmsStore store(phone);
  store.SetLimits({count});
  std::vector<sim::SmsPart> parts(count);
  for (uint32_t at = 0; at < count; ++at) {
    parts[at].first = {SmsAddressOtherParty, sim::SmsNumberField("+4912345")};
    parts[at].timeStamp = {0x42, 0x30, 0x51, 0x90, 0x03, 0x00, 0x40};
    parts[at].udl = 4;
    parts[at].userData = {0xC8, 0x34, 0x88, static_cast<uint8_t>(at)};
  }
  store.Add(parts);
  return phone;
}

uint32_t Held(const sim::Device& phone, Form form) {
  if (form == kByMessage) return static_cast<uint32_t>(sim::SmsStore(phone).Parts().size());
  return static_cast<uint32_t>(sim::MessageFiles(phone).Files(1).size());
}

void BM_MessagesFullBackupAndRestore(benchmark::State& state) {
  const bench::WorldScope world = bench::SharedWorld().Enter();
  const auto count = static_cast<uint32_t>(state.range(0));
  const auto form = static_cast<Form>(state.range(1));
  const sim::Device phone = MessagesPhone(count, form);
  bench::RunFullBackupAndRestore(state, phone, BackupMessagesBit, count, "message",
                                 [&] { return Held(phone, form) == count; });
}

BENCHMARK(BM_MessagesFullBackupAndRestore)
    ->ArgNames({"messages", "form"})
    ->ArgsProduct({{100, 1000, 5000}, {kByMessage, kByFiles}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
