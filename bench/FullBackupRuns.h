// Full backups and restores of one simulated phone through the exports, timed
// way by way: each iteration backs the phone up into a new file, resets it
// (not timed) and restores the file.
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

struct FullBackupSeconds {
  double backup = 0;
  double restore = 0;
};

// The seconds of each way over the run's iterations; a failed call, or a
// restore `restoredWhole` does not take, ends the run with an error.
inline FullBackupSeconds TimeFullBackups(benchmark::State& state, const sim::Device& phone, const DE_ITEMS& items,
                                         const std::function<bool()>& restoredWhole) {
  FullBackupSeconds seconds;
  const std::u16string serial = platform::Utf8ToUtf16(phone.Description().serial);
  const std::u16string path =
      platform::Utf8ToUtf16((SharedWorld().World() / (phone.Description().serial + ".xrb")).string());
  uint32_t media = 1;
  void* handle = nullptr;
  if (RuvOpenDE(serial.c_str(), &media, nullptr, &handle) != 0) {
    state.SkipWithError("the phone did not open");
    return seconds;
  }
  const auto since = [](const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : state) {
    const auto backupStart = std::chrono::steady_clock::now();
    const uint32_t backedUp = DEBackup(handle, DEOptionBackup, &items, path.c_str());
    const double backup = since(backupStart);
    sim::ResetPhone(phone);
    const auto restoreStart = std::chrono::steady_clock::now();
    const uint32_t restored = DERestore(handle, DEOptionRestore, &items, path.c_str());
    const double restore = since(restoreStart);
    if (backedUp != 0 || restored != 0 || !restoredWhole()) {
      state.SkipWithError("the backup or the restore failed");
      break;
    }
    state.SetIterationTime(backup + restore);
    seconds.backup += backup;
    seconds.restore += restore;
  }
  RuvCloseDE(handle);
  return seconds;
}

}  // namespace bench
