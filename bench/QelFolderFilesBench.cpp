// The feature-phone handler's file layer over one phone folder of N files:
// the folder copied into a sub-item as a file list block, then written back
// record by record and the removal pass run over the folder. Counters:
// microseconds per file of each way, which stay flat in N unless a step
// (the grouping of written paths, the lookup of each listed file) costs more
// than the file it works on.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "BenchWorld.h"
#include "backup/HandlerNotify.h"
#include "backup/XrbSections.h"
#include "backup/families/DEHandlerQel.h"
#include "core/device/DeviceHandler.h"
#include "platform/Text.h"
#include "sim/phone/DeviceBuilder.h"

namespace {

// Names the folder that FolderPhone fills, here with two leading backslashes; the two spellings
// must change together.
const WCHAR* const kFolder = u"\\\\C:\\benchfolder";

class QuietSink : public CHandlerNotify {
 public:
  uint32_t Notify(uint32_t, uint32_t, uint32_t, uint32_t, const WCHAR*) override { return 0; }
};

// The count is part of the serial, so each size gets a phone of its own. The files hold 64 bytes
// each, which keeps the figures about the cost per file and not about copying data.
sim::Device FolderPhone(uint32_t files) {
  sim::DeviceBuilder builder("QEL-FILES-" + std::to_string(files), 0x1000001);
  builder.Memory("DEV", 'C', uint64_t{1} << 32);
  for (uint32_t at = 0; at < files; ++at) {
    builder.File("C:\\benchfolder\\file" + std::to_string(at) + ".txt", std::string(64, 'a' + at % 26));
  }
  return builder.Build(bench::SharedWorld().World());
}

double Seconds(const std::chrono::steady_clock::time_point& since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Times the two directions by hand: the clock runs over the folder copy and over the write-back
// with its removal pass, while opening, section handling and closing stay outside.
void BM_QelFolderFilesBackupAndRestore(benchmark::State& state) {
  const bench::WorldScope world = bench::SharedWorld().Enter();
  const auto files = static_cast<uint32_t>(state.range(0));
  const sim::Device phone = FolderPhone(files);
  OstrumInitialize(OstrumGetAPIVersion(), 0, 0);
  CDeviceHandler device;
  uint32_t media = 1;
  const std::u16string serial = platform::Utf8ToUtf16(phone.Description().serial);
  const std::u16string path =
      platform::Utf8ToUtf16((bench::SharedWorld().World() / (phone.Description().serial + ".xrb")).string());
  if (device.ReadDeviceInfo(serial.c_str(), &media) != 0) {
    state.SkipWithError("the phone did not open");
    return;
  }
  QuietSink sink;
  double backupSeconds = 0;
  double restoreSeconds = 0;
  for (auto _ : state) {
    CDEHandlerQel writer;
    writer.Open(path.c_str(), FileAccessCreate, &device, &sink);
    // The reader below has to open this same section and sub-item 1 to find the block again.
    writer.BeginSection(backup::XrbSectionSettings);
    writer.BeginSubItem(1);
    const auto backupStart = std::chrono::steady_clock::now();
    const uint32_t backedUp = writer.BackupFolderFiles(kFolder, nullptr, false);
    const double backup = Seconds(backupStart);
    writer.EndSubItem();
    writer.CloseSection();
    writer.Close();

    CDEHandlerQel reader;
    reader.Open(path.c_str(), FileAccessRead, &device, &sink);
    reader.OpenSection(backup::XrbSectionSettings);
    reader.FindSubItem(1);
    const auto restoreStart = std::chrono::steady_clock::now();
    // The block starts with its file count, which has to be read before the first record because
    // the reads move forward through the sub-item.
    const uint32_t count = reader.ReadDWord();
    backup::qel::RestoredPaths paths;
    uint32_t restored = 0;
    // Each call consumes one record and notes what it wrote in the shared paths. The first nonzero
    // result ends the loop and is kept for the check below.
    for (uint32_t at = 0; at < count && restored == 0; ++at) restored = reader.WriteDeviceFile(kFolder, &paths, true, false);
    // Runs only when every record was written: after a failure the paths would be incomplete, and
    // the pass decides by them which files of the folder were not restored.
    if (restored == 0) restored = reader.RemoveFilesNotRestored(kFolder, paths, nullptr);
    const double restore = Seconds(restoreStart);
    reader.Close();
    // Zero results alone are not enough: a block that lists too few files, or a write that leaves
    // no path behind, would make the cost per file look lower than it is.
    if (backedUp != 0 || restored != 0 || count != files || paths.written.size() != files) {
      state.SkipWithError("the backup or the restore failed");
      break;
    }
    state.SetIterationTime(backup + restore);
    backupSeconds += backup;
    restoreSeconds += restore;
  }
  OstrumUninitialize(0);
  const double runs = static_cast<double>(state.iterations());
  // Total seconds become microseconds per file and run: 0.5 s in one run over 1000 files gives
  // 500.
  state.counters["backup_us_per_file"] = 1e6 * backupSeconds / runs / files;
  state.counters["restore_us_per_file"] = 1e6 * restoreSeconds / runs / files;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * files);
}

BENCHMARK(BM_QelFolderFilesBackupAndRestore)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
