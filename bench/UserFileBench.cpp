// The user-file backup and restore of a gallery of N MB through the exports,
// against the simulated phone: half the bytes in files of 64 KiB, half in
// files of 8 MB (the temporary-file way). One iteration backs the gallery up
// into a new backup file, empties the gallery and restores it. Counters: MB/s
// and ms per MB of each way, and the process's peak memory after the run,
// which stays flat in N when no file is held whole. The simulated phone's
// own work is part of the figures. bench/gallery_vs_cp.sh runs it beside
// `cp -r` of the same gallery.
//
// The root, the phone and the backup file are removed when each run ends;
// the session's pauses are shortened as in the tests.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchWorld.h"
#include "RuvAPI64.h"
#include "platform/Text.h"
#include "sim/phone/DeviceBuilder.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMegabyte = 1 << 20;
constexpr uint64_t kSmallFile = 64 * 1024;
constexpr uint64_t kLargeFile = 8 * kMegabyte;
// The time divisor of the tests.
constexpr uint32_t kSessionPacing = 100;

double PeakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss);
}

// A root and world of their own for one run, removed at its end; the
// settings of the program's other benchmarks come back with it.
class GalleryRoot {
 public:
  explicit GalleryRoot(uint64_t megabytes)
      : world_("ruv-gallery-bench-" + std::to_string(megabytes), kSessionPacing), scope_(world_.Enter()) {
    const sim::Device phone = sim::DeviceBuilder("VORA-BENCH", 0x2000010)
                                  .Memory("DEV", 'C', 4 * megabytes * kMegabyte)
                                  .Folder("C:\\Quenor")
                                  .Build(world_.World());
    gallery_ = phone.DriveFolder('C') / "Quenor";
    Fill(megabytes * kMegabyte);
  }
  GalleryRoot(const GalleryRoot&) = delete;
  GalleryRoot& operator=(const GalleryRoot&) = delete;

  // The phone's files, written on its drive with one buffer.
  void Fill(uint64_t bytes) {
    std::vector<char> block(kLargeFile);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    uint64_t written = 0;
    for (uint32_t n = 0; written < bytes / 2; ++n, written += kSmallFile) {
      const fs::path folder = gallery_ / ("album" + std::to_string(n / 256));
      fs::create_directories(folder);
      std::ofstream(folder / ("p" + std::to_string(n) + ".jpg"), std::ios::binary).write(block.data(), kSmallFile);
    }
    for (uint32_t n = 0; written < bytes; ++n, written += kLargeFile) {
      std::ofstream(gallery_ / ("v" + std::to_string(n) + ".mp4"), std::ios::binary).write(block.data(), kLargeFile);
    }
  }
  void Empty() {
    for (const auto& item : fs::directory_iterator(gallery_)) fs::remove_all(item.path());
  }
  std::u16string BackupFile() const { return platform::Utf8ToUtf16((world_.Root() / "gallery.xrb").string()); }

 private:
  const bench::BenchWorld world_;
  const bench::WorldScope scope_;
  fs::path gallery_;
};

double Seconds(const std::chrono::steady_clock::time_point& since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BackupAndRestoreGallery(benchmark::State& state) {
  const auto megabytes = static_cast<uint64_t>(state.range(0));
  GalleryRoot root(megabytes);
  uint32_t media = 1;
  void* handle = nullptr;
  if (RuvOpenDE(u"VORA-BENCH", &media, nullptr, &handle) != 0) {
    state.SkipWithError("the phone did not open");
    return;
  }
  DE_ITEMS items{{0, BackupUserFilesBit, MemoryPhoneBit, 0, 0, 0}};
  const std::u16string path = root.BackupFile();
  double backupSeconds = 0, restoreSeconds = 0;
  for (auto _ : state) {
    const auto backupStart = std::chrono::steady_clock::now();
    const uint32_t backedUp = DEBackup(handle, DEOptionBackup, &items, path.c_str());
    const double backup = Seconds(backupStart);
    root.Empty();
    const auto restoreStart = std::chrono::steady_clock::now();
    const uint32_t restored = DERestore(handle, DEOptionRestore, &items, path.c_str());
    const double restore = Seconds(restoreStart);
    if (backedUp != 0 || restored != 0) state.SkipWithError("the backup or the restore failed");
    state.SetIterationTime(backup + restore);
    backupSeconds += backup;
    restoreSeconds += restore;
  }
  RuvCloseDE(handle);
  const double runs = static_cast<double>(state.iterations());
  state.counters["backup_MB_per_s"] = static_cast<double>(megabytes) * runs / backupSeconds;
  state.counters["restore_MB_per_s"] = static_cast<double>(megabytes) * runs / restoreSeconds;
  state.counters["backup_ms_per_MB"] = 1000 * backupSeconds / runs / static_cast<double>(megabytes);
  state.counters["restore_ms_per_MB"] = 1000 * restoreSeconds / runs / static_cast<double>(megabytes);
  state.counters["peak_rss_kb"] = PeakResidentKb();
}

BENCHMARK(BackupAndRestoreGallery)->Arg(8)->Arg(64)->Arg(512)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
