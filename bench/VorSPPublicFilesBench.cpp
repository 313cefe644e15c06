// The task-protocol smartphone handler's public-file lists at 10 to 10,000
// files: the merge of two owners that list the same files (each listed name
// looked up once in the index by name), against the simulated phone, whose
// ListPublicFiles answers are part of the figure; and the restore's path
// check of every stored file against ten stored owners' lists, without a
// phone. Counters: seconds per listed or checked file, which stay flat
// in N while both stay linear.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchWorld.h"
#include "RuvResultCodes.h"
#include "backup/HandlerNotify.h"
#include "backup/families/DEHandlerVorSP.h"
#include "core/device/DeviceHandler.h"
#include "outside/Ostrum.h"
#include "platform/Text.h"
#include "sim/phone/DataOwnerStore.h"
#include "sim/phone/DeviceBuilder.h"

namespace {

constexpr char16_t kSerial[] = u"VORB-BENCH";
constexpr int kStoredOwners = 10;

std::string FilePath(int64_t index) { return "C:\\Pub\\f" + std::to_string(index) + ".dat"; }

class QuietSink : public CHandlerNotify {
 public:
  uint32_t Notify(uint32_t, uint32_t, uint32_t, uint32_t, const WCHAR*) override { return 0; }
};

// The handler with the connection and owner lists a sequence would make.
class BenchHandler : public CDEHandlerVorSP {
 public:
  uint32_t Backup(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override {
    return ErrorNotSupported;
  }
  uint32_t Restore(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override {
    return ErrorNotSupported;
  }
  uint32_t Connect() {
    const uint32_t connected = ConnectDevice(1);
    if (connected != ResultOk) return connected;
    BuildDeviceDrives(false);
    return CreateCodec();
  }
  void Disconnect() {
    codec_.Reset();
    fileSystem_.reset();
  }
  // What an earlier collection added to the records.
  void ForgetListedFiles() {
    for (auto& [uid, first] : deviceOwners_) {
      for (CSPDataOwner* record = first.get(); record != nullptr; record = record->next.get()) {
        record->publicFiles.clear();
      }
    }
  }
  // Ten stored owners, on the phone too, sharing out `files` names.
  void StoreOwners(int64_t files) {
    ownerDrives_.emplace_back(SysAllocString(u"C"));
    for (int owner = 0; owner < kStoredOwners; ++owner) {
      const std::u16string uid = u"0x" + platform::Utf8ToUtf16(std::to_string(owner));
      auto stored = std::make_unique<CSPDataOwner>();
      for (int64_t index = owner; index < files; index += kStoredOwners) {
        const platform::BstrOwner name(SysAllocString(platform::Utf8ToUtf16(FilePath(index)).c_str()));
        stored->AddPublicFile(name.get());
      }
      storedOwners_.emplace(platform::BstrOwner(SysAllocString(uid.c_str())), std::move(stored));
      deviceOwners_.emplace(platform::BstrOwner(SysAllocString(uid.c_str())), std::make_unique<CSPDataOwner>());
    }
  }
};

void CollectSharedPublicFiles(benchmark::State& state) {
  const int64_t files = state.range(0);
  const bench::BenchWorld world("ruv-vorsp-files-bench");
  const bench::WorldScope scope = world.Enter();
  sim::DeviceBuilder builder(platform::ToUtf8(kSerial), sim::TaskProtocolDeviceType);
  sim::PhoneDataOwner first{"0x1", 1, {"C"}, "First"};
  first.hasFiles = 1;
  for (int64_t index = 0; index < files; ++index) {
    builder.File(FilePath(index), "public file " + std::to_string(index));
    first.publicFiles.push_back(FilePath(index));
  }
  const sim::Device phone = builder.Build(world.World());
  sim::PhoneDataOwner second = first;
  second.uid = "0x2";
  sim::DataOwnerStoreBuilder(phone).Owner(first).Owner(second).Build();

  OstrumInitialize(OstrumGetAPIVersion(), 0, 0);
  CDeviceHandler device;
  uint32_t media = 4;
  QuietSink sink;
  BenchHandler handler;
  const std::u16string container = platform::Utf8ToUtf16((world.Root() / "bench.xrb").string());
  if (device.ReadDeviceInfo(kSerial, &media) != ResultOk ||
      handler.Open(container.c_str(), FileAccessCreate, &device, &sink) != ResultOk || handler.Connect() != ResultOk ||
      handler.ListDataOwners() != ResultOk) {
    state.SkipWithError("the phone did not open");
  }
  for (auto _ : state) {
    state.PauseTiming();
    handler.ForgetListedFiles();
    CDEHandlerVorSP::PublicFileList list;
    state.ResumeTiming();
    handler.CollectPublicFiles(&list);
    if (static_cast<int64_t>(list.size()) != files) state.SkipWithError("the files were not listed once each");
  }
  handler.Close();
  handler.Disconnect();
  OstrumUninitialize(0);
  state.counters["s_per_listed_file"] = benchmark::Counter(
      static_cast<double>(2 * files), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void CheckStoredPublicFilePaths(benchmark::State& state) {
  const int64_t files = state.range(0);
  std::vector<platform::BstrOwner> paths;
  for (int64_t index = 0; index < files; ++index) {
    paths.emplace_back(SysAllocString(platform::Utf8ToUtf16(FilePath(index)).c_str()));
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto handler = std::make_unique<BenchHandler>();
    handler->StoreOwners(files);
    state.ResumeTiming();
    int64_t restorable = 0;
    for (const platform::BstrOwner& path : paths) restorable += handler->CheckRestorePath(path.get()) ? 1 : 0;
    state.PauseTiming();
    if (restorable != files) state.SkipWithError("a stored file was refused");
    handler.reset();
    state.ResumeTiming();
  }
  state.counters["s_per_checked_file"] = benchmark::Counter(
      static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(CollectSharedPublicFiles)->RangeMultiplier(10)->Range(10, 10000)->Unit(benchmark::kMillisecond);
BENCHMARK(CheckStoredPublicFilePaths)->RangeMultiplier(10)->Range(10, 10000)->Unit(benchmark::kMillisecond);

}  // namespace
