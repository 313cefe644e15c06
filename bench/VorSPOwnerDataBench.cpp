// The task-protocol smartphone handler's owner data through the handler
// against the simulated phone: one owner's data of N MiB fetched into a
// sub-item of a new backup file, the phone wiped, and the entry supplied
// back, at the phone's max object size of 64 KiB or 1 MiB. Counters: ms per
// MiB of each way, and the process's peak memory after the run, which stays
// flat in N when no entry is held whole. The simulated phone's own work is
// part of the figures.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <string>

#include "BenchWorld.h"
#include "RuvResultCodes.h"
#include "backup/HandlerNotify.h"
#include "backup/XrbSections.h"
#include "backup/families/DEHandlerVorSP.h"
#include "core/device/DeviceHandler.h"
#include "outside/Ostrum.h"
#include "platform/Text.h"
#include "sim/phone/DataOwnerStore.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/Wipe.h"

namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr char16_t kSerial[] = u"VORB-BENCH";
// The sub-item BackUp writes and SupplyBack restores; both have to use the same number.
constexpr uint32_t kOwnerData3 = 0x1006;

// The peak is a high-water mark of the whole process and never falls, so a small run after a large
// one still reports at least the large one's peak.
double PeakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss);
}

double Seconds(const std::chrono::steady_clock::time_point& since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

class SilentSink : public CHandlerNotify {
 public:
  uint32_t Notify(uint32_t, uint32_t, uint32_t, uint32_t, const WCHAR*) override { return 0; }
};

// The handler's owner-data steps, with the connection a sequence opens.
class OwnerDataHandler : public CDEHandlerVorSP {
 public:
  // The benchmark drives the single steps through BackUp and SupplyBack, so the two whole
  // sequences do nothing here.
  uint32_t Backup(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override { return 0; }
  uint32_t Restore(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override { return 0; }
  // Needs a handler that Open has already given its device. The first step with a checked result
  // that fails ends the sequence, and its code is returned.
  uint32_t Connect() {
    const uint32_t connected = ConnectDevice(1);
    if (connected != ResultOk) return connected;
    if (const uint32_t created = CreateCodec(); created != ResultOk) return created;
    BuildDeviceDrives(false);
    if (const uint32_t info = UpdateDeviceInfo(); info != ResultOk) return info;
    return ListDataOwners();
  }
  void Disconnect() {
    codec_.Reset();
    fileSystem_.reset();
  }
  // SupplyBack calls RestoreSection directly, so it hands over the length of the opened section
  // itself.
  void SetSectionLength(uint64_t length) { sectionLength_ = length; }
};

// The owner's data into sub-item 0x1006 of a new file; false on a failure.
bool BackUp(OwnerDataHandler& handler, const std::u16string& file, CDeviceHandler& device, SilentSink& sink) {
  platform::BstrOwner transferType(SysAllocString(u"3"));
  // Each step runs only if the ones before it succeeded, so a failure skips straight to Close.
  bool good = handler.Open(file.c_str(), FileAccessCreate, &device, &sink) == ResultOk &&
              handler.SetBackupMode(true) == ResultOk && handler.GetDataOwnerStatus() == ResultOk &&
              handler.BeginSection(backup::XrbSectionFull) == ResultOk && handler.BeginSubItem(kOwnerData3) == ResultOk;
  good = good && handler.RequestAllData(transferType.get(), 90.0) == ResultOk;
  good = good && handler.WriteWord(0xFFFF) == ResultOk && handler.EndSubItem() == ResultOk &&
         handler.CloseSection() == ResultOk && handler.SetBackupMode(false) == ResultOk;
  // Close stands first in the condition so that the file is closed after a failure too, and a
  // failing Close makes the backup count as failed.
  return handler.Close() == ResultOk && good;
}

bool SupplyBack(OwnerDataHandler& handler, const std::u16string& file, CDeviceHandler& device, SilentSink& sink) {
  bool good = handler.Open(file.c_str(), FileAccessRead, &device, &sink) == ResultOk &&
              handler.SetRestoreMode(true) == ResultOk && handler.OpenSection(backup::XrbSectionFull) == ResultOk;
  // The length can be asked for only once OpenSection has succeeded, and must be set before
  // RestoreSection.
  if (good) handler.SetSectionLength(handler.GetSectionLength());
  good = good && handler.RestoreSection(kOwnerData3) == ResultOk && handler.SetRestoreMode(false) == ResultOk;
  handler.Close();
  return good;
}

void OwnerDataBackupAndSupply(benchmark::State& state) {
  const auto mebibytes = static_cast<uint64_t>(state.range(0));
  const auto maxObjectSize = static_cast<uint64_t>(state.range(1));
  // Declared first, so that the handler, the device and the scope are all gone before the world
  // they work in is destroyed.
  const bench::BenchWorld world("ruv-owner-data-bench-" + std::to_string(mebibytes));
  const bench::WorldScope scope = world.Enter();
  const sim::Device phone = sim::DeviceBuilder("VORB-BENCH", sim::TaskProtocolDeviceType).Build(world.World());
  // The archive is stored for owner 0xB under the same "3" that BackUp passes to RequestAllData.
  // Its size is N MiB less 8 bytes, 1048568 for N = 1.
  sim::DataOwnerStoreBuilder(phone)
      .MaxObjectSize(std::to_string(maxObjectSize))
      .Owner({"0xB", 2, {"C"}, "Notes", false, 0, false, false})
      .Archive("0xB", "3", "C", mebibytes * kMiB - 8)
      .Build();
  OstrumInitialize(OstrumGetAPIVersion(), 0, 0);
  uint32_t media = 4;
  CDeviceHandler device;
  SilentSink sink;
  OwnerDataHandler handler;
  const std::u16string file = platform::Utf8ToUtf16((world.Root() / "owner-data.xrb").string());
  double backupSeconds = 0;
  double supplySeconds = 0;
  // This Open gives the handler its device and sink, which Connect needs. The file it creates is
  // created anew by BackUp.
  if (device.ReadDeviceInfo(kSerial, &media) != ResultOk || handler.Open(file.c_str(), FileAccessCreate, &device,
                                                                         &sink) != ResultOk ||
      handler.Connect() != ResultOk) {
    // There is no return here: a skipped state gives the loop no iterations, and the closing calls
    // after it still run.
    state.SkipWithError("the phone did not open");
  }
  // The loop relies on the connection outlasting this Close, since BackUp and SupplyBack open the
  // handler again without calling Connect.
  handler.Close();
  for (auto _ : state) {
    const auto backupStart = std::chrono::steady_clock::now();
    const bool backedUp = BackUp(handler, file, device, sink);
    const double backup = Seconds(backupStart);
    // Without the wipe the entry would be supplied to a phone that still holds it. It falls
    // between the two measured spans, so it is not in the reported time.
    sim::WipeContents(phone);
    const auto supplyStart = std::chrono::steady_clock::now();
    const bool supplied = SupplyBack(handler, file, device, sink);
    const double supply = Seconds(supplyStart);
    if (!backedUp || !supplied) state.SkipWithError("the backup or the supply failed");
    state.SetIterationTime(backup + supply);
    backupSeconds += backup;
    supplySeconds += supply;
  }
  // The connection is let go while Ostrum is still initialized; the handler itself is destroyed
  // only when the function returns.
  handler.Disconnect();
  OstrumUninitialize(0);
  const double runs = static_cast<double>(state.iterations());
  // One iteration of 3.2 s over 64 MiB gives 1000 * 3.2 / 1 / 64 = 50 ms per MiB.
  state.counters["backup_ms_per_MiB"] = 1000 * backupSeconds / runs / static_cast<double>(mebibytes);
  state.counters["supply_ms_per_MiB"] = 1000 * supplySeconds / runs / static_cast<double>(mebibytes);
  state.counters["peak_rss_kb"] = PeakResidentKb();
}

// Every size is paired with both object sizes, eight runs in all. UseManualTime is what makes the
// library take the time set by SetIterationTime.
BENCHMARK(OwnerDataBackupAndSupply)
    ->ArgsProduct({{1, 16, 64, 256}, {64 * 1024, 1 << 20}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
