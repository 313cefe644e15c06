// One content of a feature phone backed up and restored through the full
// backup exports, in the shared world: each iteration backs the content up
// into a new file, resets the phone (not timed) and restores the file.
// Counters: microseconds per entry of each way.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>

#include "BenchWorld.h"
#include "platform/Text.h"
#include "sim/phone/Reset.h"
#include "sim/phone/World.h"

namespace bench {

// `restoredWhole` tells whether the phone holds all it held again.
inline void RunFullBackupAndRestore(benchmark::State& state, const sim::Device& phone, uint32_t contentBit,
                                    uint32_t entries, const std::function<bool()>& restoredWhole) {
  const auto seconds = [](const std::chrono::steady_clock::time_point& since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  };
  const std::u16string serial = platform::Utf8ToUtf16(phone.Description().serial);
  const std::u16string path =
      platform::Utf8ToUtf16((SharedWorld().World() / (phone.Description().serial + ".xrb")).string());
  uint32_t media = 1;
  void* handle = nullptr;
  if (RuvOpenDE(serial.c_str(), &media, nullptr, &handle) != 0) {
    state.SkipWithError("the phone did not open");
    return;
  }
  const DE_ITEMS items{{0, contentBit, 0, 0, 0, 0}};
  double backupSeconds = 0;
  double restoreSeconds = 0;
  for (auto _ : state) {
    const auto backupStart = std::chrono::steady_clock::now();
    const uint32_t backedUp = DEBackup(handle, DEOptionBackup, &items, path.c_str());
    const double backup = seconds(backupStart);
    sim::ResetPhone(phone);
    const auto restoreStart = std::chrono::steady_clock::now();
    const uint32_t restored = DERestore(handle, DEOptionRestore, &items, path.c_str());
    const double restore = seconds(restoreStart);
    if (backedUp != 0 || restored != 0 || !restoredWhole()) {
      state.SkipWithError("the backup or the restore failed");
      break;
    }
    state.SetIterationTime(backup + restore);
    backupSeconds += backup;
    restoreSeconds += restore;
  }
  RuvCloseDE(handle);
  const double runs = static_cast<double>(state.iterations());
  state.counters["backup_us_per_entry"] = 1e6 * backupSeconds / runs / entries;
  state.counters["restore_us_per_entry"] = 1e6 * restoreSeconds / runs / entries;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * entries);
}

}  // namespace bench
