// The whole backup and restore of a feature phone (device word 0x1F) through
// the exports, against the simulated phone, at one, four and sixteen times
// the default phone's settings and personal files. One iteration backs the
// phone up into a new file, resets it (not timed) and restores the file.
// Counters: microseconds per entry, a setting (device-management element,
// list item, group setting) or a file, of each way, which stay flat in the
// size unless some step costs more than the entry it works on.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchWorld.h"
#include "FullBackupRun.h"
#include "platform/Text.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/SettingsGroupStore.h"

namespace {

constexpr const char* kFolders[] = {"predefomadm", "predefmenuapps\\predeftolvane", "predefhiddenfolder\\usernote",
                                    "predefcalendar", "predefinfofolder", "predeffiledownload"};

struct Content {
  uint32_t settings = 0;
  uint32_t files = 0;
};

// The default settings `times` over, and two files in each personal folder
// `times` over.
sim::Device WholePhone(uint32_t times, Content& content) {
  const sim::SettingsGroups defaults = sim::DefaultSettingsGroups();
  sim::SettingsGroups settings = defaults;
  settings.elements.clear();
  settings.lists.clear();
  for (auto& [id, group] : settings.groups) group.clear();
  for (uint32_t copy = 0; copy < times; ++copy) {
    settings.elements.insert(settings.elements.end(), defaults.elements.begin(), defaults.elements.end());
    for (sim::Settings3EList list : defaults.lists) {
      list.name += platform::Utf8ToUtf16(" " + std::to_string(copy));
      settings.lists.push_back(list);
    }
    for (const auto& [id, group] : defaults.groups) {
      settings.groups[id].insert(settings.groups[id].end(), group.begin(), group.end());
    }
  }
  content.settings = static_cast<uint32_t>(settings.elements.size());
  for (const sim::Settings3EList& list : settings.lists) content.settings += static_cast<uint32_t>(list.items.size());
  for (const auto& [id, group] : settings.groups) content.settings += static_cast<uint32_t>(group.size());
  const std::string serial = "QEL-WHOLE-" + std::to_string(times);
  sim::DeviceBuilder builder(serial, 0x1000001);
  builder.Capability("Zintra_MSGServer", "0").Settings(settings);
  for (const char* folder : kFolders) {
    for (uint32_t at = 0; at < 2 * times; ++at) {
      builder.File(std::string("C:\\") + folder + "\\file" + std::to_string(at) + ".dat", std::string(512, 'x'));
      ++content.files;
    }
  }
  return builder.Build(bench::SharedWorld().World());
}

void BM_QelWholePhoneBackupAndRestore(benchmark::State& state) {
  const bench::WorldScope world = bench::SharedWorld().Enter();
  Content content;
  const sim::Device phone = WholePhone(static_cast<uint32_t>(state.range(0)), content);
  // An entry is a setting or a file.
  bench::RunFullBackupAndRestore(state, phone, 0x1F, content.settings + content.files, "entry", [] { return true; });
  state.counters["settings"] = content.settings;
  state.counters["files"] = content.files;
}

BENCHMARK(BM_QelWholePhoneBackupAndRestore)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
