// The description-driven smartphone's own backup through the exports, on a
// phone whose description names the benchmark's files: N files of one folder
// backed up and restored, one file of 1 KiB to 16 MiB, and the whole-phone
// section over a System tree whose N files the settings already covered.
// Counters: microseconds per file (or per MiB) of each way, which stay flat
// in N unless a step costs more than the file it works on (the covered-file
// look-up is one per file).
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>

#include "BenchWorld.h"
#include "sim/phone/BackupDescription.h"
#include "sim/phone/DeviceBuilder.h"
#include "platform/Text.h"

namespace {

constexpr uint32_t kFiveTypes = BackupContactsBit | BackupCalendarBit | BackupSettingsBit | BackupMessagesBit |
                                BackupBookmarksBit;

double Seconds(const std::chrono::steady_clock::time_point& since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A phone of `files` files of `size` bytes in `folder` ("C:\..."), which the
// description gives to `content`.
sim::Device BenchPhone(const std::string& serial, const std::string& content, const std::string& folder,
                       uint32_t files, size_t size) {
  sim::DeviceBuilder builder(serial, 0x2000010);
  builder.Memory("DEV", 'C', uint64_t{1} << 34);
  sim::BackupContent rules{content, {{}, {"\\\\" + folder + "\\"}}, {}, {}};
  builder.File(sim::BackupDescriptionPath, sim::BackupDescriptionText({rules}));
  std::string bytes(size, '\0');
  for (size_t at = 0; at < size; ++at) bytes[at] = static_cast<char>(at * 131 + 7);
  for (uint32_t at = 0; at < files; ++at) builder.File(folder + "\\file" + std::to_string(at) + ".bin", bytes);
  return builder.Build(bench::SharedWorld().World());
}

struct Timing {
  double backup = 0;
  double restore = 0;
};

// Backs up `backupBits` and restores `restoreBits` of the phone once per
// iteration; false when either fails.
bool Run(benchmark::State& state, const std::string& serial, uint32_t backupBits, uint32_t restoreBits,
         Timing& timing) {
  uint32_t media = 1;
  void* handle = nullptr;
  const std::u16string wide = platform::Utf8ToUtf16(serial);
  if (RuvOpenDE(wide.c_str(), &media, nullptr, &handle) != 0) return false;
  const std::u16string path = platform::Utf8ToUtf16((bench::SharedWorld().World() / (serial + ".xrb")).string());
  bool ran = true;
  for (auto _ : state) {
    DE_ITEMS items{{0, backupBits, 0, 0, 0, 0}};
    const auto backupStart = std::chrono::steady_clock::now();
    const uint32_t backedUp = DEBackup(handle, DEOptionBackup, &items, path.c_str());
    const double backup = Seconds(backupStart);
    items.words[1] = restoreBits;
    const auto restoreStart = std::chrono::steady_clock::now();
    const uint32_t restored = restoreBits == 0 ? 0 : DERestore(handle, DEOptionRestore, &items, path.c_str());
    const double restore = Seconds(restoreStart);
    if (backedUp != 0 || restored != 0) {
      ran = false;
      break;
    }
    state.SetIterationTime(backup + restore);
    timing.backup += backup;
    timing.restore += restore;
  }
  RuvCloseDE(handle);
  return ran;
}

// The phone of `files` files made in the shared world and the runs timed;
// nothing, and the benchmark skipped, when a run failed.
std::optional<Timing> Measure(benchmark::State& state, const std::string& serial, const std::string& content,
                              const std::string& folder, uint32_t files, size_t size, uint32_t backupBits,
                              uint32_t restoreBits) {
  const bench::WorldScope world = bench::SharedWorld().Enter();
  BenchPhone(serial, content, folder, files, size);
  Timing timing;
  if (!Run(state, serial, backupBits, restoreBits, timing)) {
    state.SkipWithError("the backup or the restore failed");
    return std::nullopt;
  }
  const double runs = static_cast<double>(state.iterations());
  timing.backup /= runs;
  timing.restore /= runs;
  return timing;
}

void BM_VorBackupFiles(benchmark::State& state) {
  const auto files = static_cast<uint32_t>(state.range(0));
  const auto timing = Measure(state, "VOR-FILES-" + std::to_string(files), "CONTACTS", "C:\\Bench", files, 1024,
                              BackupContactsBit, BackupContactsBit);
  if (!timing) return;
  state.counters["backup_us_per_file"] = 1e6 * timing->backup / files;
  state.counters["restore_us_per_file"] = 1e6 * timing->restore / files;
}

void BM_VorBackupOneFile(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  const auto timing = Measure(state, "VOR-ONE-" + std::to_string(size), "CONTACTS", "C:\\Bench", 1, size,
                              BackupContactsBit, BackupContactsBit);
  if (!timing) return;
  const double mebibytes = static_cast<double>(size) / (1 << 20);
  state.counters["backup_ms_per_MiB"] = 1e3 * timing->backup / mebibytes;
  state.counters["restore_ms_per_MiB"] = 1e3 * timing->restore / mebibytes;
}

// The settings hold the N files; the whole-phone section lists the same
// System tree and leaves every one of them out.
void BM_VorWholePhoneCoveredFiles(benchmark::State& state) {
  const auto files = static_cast<uint32_t>(state.range(0));
  const auto timing = Measure(state, "VOR-WHOLE-" + std::to_string(files), "SETTINGS", "C:\\System\\Covered",
                              files, 64, kFiveTypes, 0);
  if (!timing) return;
  state.counters["backup_us_per_covered_file"] = 1e6 * timing->backup / files;
}

BENCHMARK(BM_VorBackupFiles)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VorBackupOneFile)
    ->RangeMultiplier(16)
    ->Range(1 << 10, 16 << 20)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VorWholePhoneCoveredFiles)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
