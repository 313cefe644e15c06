// The iterations of a full-backup benchmark: one content of a simulated
// phone backed up through the exports into a new file, the phone reset (not
// timed) and the file restored. Counters: microseconds per item of each way.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>

#include "BenchWorld.h"
#include "platform/Text.h"
#include "sim/phone/Reset.h"

namespace bench {

// `items` items of content `contentBit`; `whole` tells whether the phone
// holds them all again after a restore. The counters are named after `item`.
inline void RunFullBackupAndRestore(benchmark::State& state, const sim::Device& phone, uint32_t contentBit,
                                    uint32_t items, const std::string& item, const std::function<bool()>& whole) {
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
  const DE_ITEMS selected{{0, contentBit, 0, 0, 0, 0}};
  double backupSeconds = 0;
  double restoreSeconds = 0;
  for (auto _ : state) {
    const auto backupStart = std::chrono::steady_clock::now();
    const uint32_t backedUp = DEBackup(handle, DEOptionBackup, &selected, path.c_str());
    const double backup = seconds(backupStart);
    sim::ResetPhone(phone);
    const auto restoreStart = std::chrono::steady_clock::now();
    const uint32_t restored = DERestore(handle, DEOptionRestore, &selected, path.c_str());
    const double restore = seconds(restoreStart);
    if (backedUp != 0 || restored != 0 || !whole()) {
      state.SkipWithError("the backup or the restore failed");
      break;
    }
    state.SetIterationTime(backup + restore);
    backupSeconds += backup;
    restoreSeconds += restore;
  }
  RuvCloseDE(handle);
  const double runs = static_cast<double>(state.iterations());
  state.counters["backup_us_per_" + item] = 1e6 * backupSeconds / runs / items;
  state.counters["restore_us_per_" + item] = 1e6 * restoreSeconds / runs / items;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * items);
}

}  // namespace bench
