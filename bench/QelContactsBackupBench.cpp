// The full backup and restore of a feature phone's contacts (device word 1)
// through the exports, against the simulated phone, at N entries of the
// phone memory, every tenth with a picture file of its own. One iteration
// backs the contacts up into a new file, resets the phone (not timed) and
// restores the file, which writes every picture again and registers it
// anew. Counters: microseconds per entry of each way, which stay flat in N
// unless some step of the library costs more than the entry it works on.
//
// The simulated phone's own work is part of the figures: a phonebook of
// 16 KiB or more logs each change, so its share per entry stays flat too.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchWorld.h"
#include "FullBackupRun.h"
#include "platform/Text.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/PhonebookStore.h"

namespace {

constexpr uint32_t kPictureEvery = 10;

std::string PicturePath(uint32_t picture) { return "C:\\Pictures\\p" + std::to_string(picture) + ".jpg"; }

// A phone of `entries` entries, made in one change of its store, with its
// picture files registered; built once per size.
sim::Device ContactsPhone(uint32_t entries) {
  const std::string serial = "QEL-PBB-" + std::to_string(entries);
  sim::DeviceBuilder builder(serial, 0x1000001);
  builder.Memory("DEV", 'C', 256ull << 20);
  for (uint32_t picture = 1; picture <= entries / kPictureEvery; ++picture) {
    builder.File(PicturePath(picture), std::string(2048, static_cast<char>('a' + picture % 26)), 0x700, "image/jpeg");
  }
  const sim::Device phone = builder.Build(bench::SharedWorld().World());
  sim::PhonebookStore store(phone);
  store.SetMemory({PhonebookMemoryPhone,
                   static_cast<uint16_t>(entries + 1),
                   {{PhonebookTypeName, {}}, {PhonebookTypeNumber, {2}}, {PhonebookTypePicture, {}}}});
  std::vector<sim::PhonebookEntry> made;
  for (uint32_t at = 1; at <= entries; ++at) {
    sim::PhonebookEntry entry{PhonebookMemoryPhone, static_cast<uint16_t>(at), 0, {}};
    sim::PhonebookValue name;
    name.type = PhonebookTypeName;
    name.text = platform::Utf8ToUtf16("Person " + std::to_string(at));
    sim::PhonebookValue number;
    number.type = PhonebookTypeNumber;
    number.numberType = 2;
    number.text = platform::Utf8ToUtf16("+4930" + std::to_string(100000 + at));
    entry.fields = {name, number};
    if (at % kPictureEvery == 0) {
      const uint32_t picture = at / kPictureEvery;
      store.SetPicture(picture, u"\\\\" + platform::Utf8ToUtf16(PicturePath(picture)));
      sim::PhonebookValue field;
      field.type = PhonebookTypePicture;
      field.pictureId = picture;
      entry.fields.push_back(field);
    }
    for (size_t index = 0; index < entry.fields.size(); ++index) {
      entry.fields[index].index = static_cast<uint8_t>(index + 1);
    }
    made.push_back(std::move(entry));
  }
  store.Add(made);
  return phone;
}

void BM_ContactsFullBackupAndRestore(benchmark::State& state) {
  const bench::WorldScope world = bench::SharedWorld().Enter();
  const auto entries = static_cast<uint32_t>(state.range(0));
  const sim::Device phone = ContactsPhone(entries);
  bench::RunFullBackupAndRestore(state, phone, BackupContactsBit, entries, [&] {
    const sim::PhonebookStore store(phone);
    return store.Entries(PhonebookMemoryPhone).size() == entries && store.Pictures().size() == entries / kPictureEvery;
  });
}

BENCHMARK(BM_ContactsFullBackupAndRestore)
    ->Arg(100)
    ->Arg(500)
    ->Arg(2000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
