// The task-protocol smartphone backed up whole and restored through the
// exports, against the simulated phone. One iteration backs the phone up into
// a new backup file, wipes it and restores it.
// - BackupAndRestoreWholePhone/owners/files: owners of Type 1, each with a
//   1 KiB archive, and small public files (1 KiB) declared in turn by them.
//   Counters: ms per public file and per owner of each way, which stay flat
//   when the merge of the listings and the path check stay linear.
// - BackupAndRestoreLargePublicFile/bytes: one owner declaring one file past
//   the size that is read at once (the temporary-file way). Counters: ms per
//   MiB of each way and the process's peak memory.
// The simulated phone's own work is part of the figures. The root and the
// phone are removed when each run ends; the session's pauses are shortened
// as in the tests.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchWorld.h"
#include "RuvAPI64.h"
#include "platform/Text.h"
#include "sim/phone/DataOwnerStore.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/Wipe.h"

namespace {

constexpr uint64_t kMebibyte = 1 << 20;
constexpr uint64_t kSmallFile = 1024;
constexpr uint32_t kSessionPacing = 100;
constexpr char kSerial[] = "VORB-BENCH";

// A root and world of their own for one run with the phone in it.
class WholePhoneRoot {
 public:
  // `owners` owners; `fileSizes` public files, the n-th declared by owner n
  // modulo the owners.
  WholePhoneRoot(uint32_t owners, const std::vector<uint64_t>& fileSizes)
      : world_("ruv-whole-phone-bench", kSessionPacing), scope_(world_.Enter()) {
    for (uint64_t size : fileSizes) totalBytes_ += size;
    const sim::Device phone = sim::DeviceBuilder(kSerial, sim::TaskProtocolDeviceType)
                                  .Memory("DEV", 'C', 4 * totalBytes_ + (1ull << 30))
                                  .Build(world_.World());
    std::vector<sim::PhoneDataOwner> records;
    for (uint32_t n = 0; n < owners; ++n) {
      // HasFiles 3: the owner has files, public ones among them.
      records.push_back({"0x" + std::to_string(0x10000000 + n), 1, {"C"}, "App " + std::to_string(n), false, 3});
    }
    std::vector<char> block(kMebibyte);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    const std::filesystem::path folder = phone.DriveFolder('C') / "Files";
    std::filesystem::create_directories(folder);
    for (size_t n = 0; n < fileSizes.size(); ++n) {
      const std::string name = "f" + std::to_string(n) + ".dat";
      std::ofstream out(folder / name, std::ios::binary);
      for (uint64_t left = fileSizes[n]; left != 0;) {
        const uint64_t part = std::min<uint64_t>(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(part));
        left -= part;
      }
      records[n % owners].publicFiles.push_back("C:\\Files\\" + name);
    }
    sim::DataOwnerStoreBuilder builder(phone);
    for (const sim::PhoneDataOwner& record : records) {
      builder.Owner(record).Archive(record.uid, "8", "C", kSmallFile);
    }
    builder.Build();
    phone_.emplace(phone);
  }

  // Backs up, wipes and restores once; what went wrong, empty when nothing.
  std::string RoundTrip(void* handle, double& backupSeconds, double& restoreSeconds) const {
    DE_ITEMS items{{0, BackupFullBit, 0, 0, 0, 0}};
    const std::u16string path = platform::Utf8ToUtf16((world_.Root() / "whole.xrb").string());
    const auto backupStart = std::chrono::steady_clock::now();
    const uint32_t backedUp = DEBackup(handle, DEOptionBackup, &items, path.c_str());
    backupSeconds += bench::SecondsSince(backupStart);
    sim::WipeContents(*phone_);
    const auto restoreStart = std::chrono::steady_clock::now();
    const uint32_t restored = DERestore(handle, DEOptionRestore, &items, path.c_str());
    restoreSeconds += bench::SecondsSince(restoreStart);
    if (backedUp != 0 || restored != 0) {
      return "the backup answered " + std::to_string(backedUp) + ", the restore " + std::to_string(restored);
    }
    const uint64_t restoredBytes = RestoredBytes();
    if (restoredBytes != totalBytes_) return std::to_string(restoredBytes) + " bytes of public files came back";
    return {};
  }
  // The bytes of the public files on the phone.
  uint64_t RestoredBytes() const {
    uint64_t bytes = 0;
    for (const auto& item : std::filesystem::directory_iterator(phone_->DriveFolder('C') / "Files")) {
      bytes += item.file_size();
    }
    return bytes;
  }

 private:
  const bench::BenchWorld world_;
  const bench::WorldScope scope_;
  std::optional<sim::Device> phone_;
  uint64_t totalBytes_ = 0;
};

// Runs the round trips of a run; the two ways' seconds, or false.
bool RunRoundTrips(benchmark::State& state, const WholePhoneRoot& root, double& backup, double& restore) {
  uint32_t media = 1;
  void* handle = nullptr;
  if (RuvOpenDE(platform::Utf8ToUtf16(kSerial).c_str(), &media, nullptr, &handle) != 0) {
    state.SkipWithError("the phone did not open");
    return false;
  }
  for (auto _ : state) {
    const double before = backup + restore;
    if (const std::string failed = root.RoundTrip(handle, backup, restore); !failed.empty()) {
      state.SkipWithError(failed.c_str());
    }
    state.SetIterationTime(backup + restore - before);
  }
  RuvCloseDE(handle);
  return true;
}

void BackupAndRestoreWholePhone(benchmark::State& state) {
  const auto owners = static_cast<uint32_t>(state.range(0));
  const auto files = static_cast<size_t>(state.range(1));
  const WholePhoneRoot root(owners, std::vector<uint64_t>(files, kSmallFile));
  double backup = 0;
  double restore = 0;
  if (!RunRoundTrips(state, root, backup, restore)) return;
  const double runs = static_cast<double>(state.iterations());
  state.counters["backup_ms_per_file"] = 1000 * backup / runs / static_cast<double>(files);
  state.counters["restore_ms_per_file"] = 1000 * restore / runs / static_cast<double>(files);
  state.counters["backup_ms_per_owner"] = 1000 * backup / runs / owners;
  state.counters["restore_ms_per_owner"] = 1000 * restore / runs / owners;
}

void BackupAndRestoreLargePublicFile(benchmark::State& state) {
  const auto bytes = static_cast<uint64_t>(state.range(0));
  const WholePhoneRoot root(1, {bytes});
  double backup = 0;
  double restore = 0;
  if (!RunRoundTrips(state, root, backup, restore)) return;
  const double mebibytes = static_cast<double>(bytes) / kMebibyte * static_cast<double>(state.iterations());
  state.counters["backup_ms_per_MiB"] = 1000 * backup / mebibytes;
  state.counters["restore_ms_per_MiB"] = 1000 * restore / mebibytes;
  state.counters["peak_rss_kb"] = bench::PeakResidentKb();
}

BENCHMARK(BackupAndRestoreWholePhone)
    ->ArgsProduct({{10, 100}, {10, 100, 1000}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BackupAndRestoreLargePublicFile)
    ->Arg(5'000'001)
    ->Arg(16 * kMebibyte)
    ->Arg(64 * kMebibyte)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
