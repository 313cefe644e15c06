// The sync items of folder synchronisation over trees of N files, a hundred
// a folder, the folders nested two levels deep: a scan of a PC folder, a scan
// of a phone folder (the simulated phone's one listing of its host folders is
// part of the figure), reading the previous state that such a tree leaves
// from a document and from its file, and writing that state into a PC
// folder; the planning of a synchronisation over trees and a state already
// read (comparison, sort and summary), and a preview of two PC folders
// through the exports. Items per second are files; the cost per file is the
// time of one iteration over N.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "BenchWorld.h"
#include "foldersync/ComputerSyncItem.h"
#include "foldersync/DeviceSyncItem.h"
#include "foldersync/FolderSync.h"
#include "foldersync/FolderSyncLogDoc.h"
#include "foldersync/LogSyncItem.h"
#include "RuvAPI64.h"
#include "platform/Text.h"
#include "sim/phone/DeviceBuilder.h"

namespace {

constexpr uint32_t kFilesPerFolder = 100;
constexpr uint32_t kFoldersPerLevel = 32;

class CountingOwner : public CFolderSyncOwner {
 public:
  void PostNotification(uint32_t, uint32_t, const char16_t*) override { ++posted; }
  uint32_t FilterFile(const SYNC_FILE_INFO*) override { return 0; }
  uint32_t FilterFolder(const SYNC_FOLDER_INFO*) override { return 0; }
  bool CancelRequested() const override { return false; }
  const char16_t* GetStateFileName() const override { return u"foldersync.xml"; }
  uint64_t posted = 0;
};

// The relative folder of file i: "d<level 1>\d<level 2>".
std::string FolderOf(uint32_t file) {
  const uint32_t folder = file / kFilesPerFolder;
  return "d" + std::to_string(folder / kFoldersPerLevel) + "\\d" + std::to_string(folder % kFoldersPerLevel);
}

class SyncBenchRoot {
 public:
  SyncBenchRoot() {
    const bench::WorldScope scope = world_.Enter();
    OstrumInitialize(OstrumGetAPIVersion(), 0, 0);
  }
  ~SyncBenchRoot() {
    const bench::WorldScope scope = world_.Enter();
    OstrumUninitialize(0);
  }
  SyncBenchRoot(const SyncBenchRoot&) = delete;
  SyncBenchRoot& operator=(const SyncBenchRoot&) = delete;

  // The world's settings for one run.
  bench::WorldScope Enter() const { return world_.Enter(); }

  std::filesystem::path PcTree(uint32_t files) {
    const std::filesystem::path tree = world_.Root() / ("pc-" + std::to_string(files));
    if (madePc_.insert(files).second) {
      for (uint32_t i = 0; i < files; ++i) {
        std::string folder = FolderOf(i);
        std::replace(folder.begin(), folder.end(), '\\', '/');
        std::filesystem::create_directories(tree / folder);
        std::ofstream(tree / folder / ("f" + std::to_string(i) + ".txt")) << "x";
      }
    }
    return tree;
  }

  std::string Phone(uint32_t files) {
    const std::string serial = "SYNC-TREE-" + std::to_string(files);
    if (madePhones_.insert(files).second) {
      sim::DeviceBuilder builder(serial, 0x1000001);
      builder.Memory("DEV", 'C', 1ull << 34);
      for (uint32_t i = 0; i < files; ++i)
        builder.File("C:\\Tree\\" + FolderOf(i) + "\\f" + std::to_string(i) + ".txt", "x");
      builder.Build(world_.World());
    }
    return serial;
  }

  std::filesystem::path Folder(const std::string& name) const { return world_.Root() / name; }

 private:
  const bench::BenchWorld world_{"ruv-sync-bench", bench::kPacingAsStarted};
  std::set<uint32_t> madePc_;
  std::set<uint32_t> madePhones_;
};

SyncBenchRoot& Root() {
  static SyncBenchRoot root;
  return root;
}

void PerFile(benchmark::State& state, uint32_t files) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * files);
  state.counters["seconds_per_file"] =
      benchmark::Counter(static_cast<double>(files),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ScanPcFolder(benchmark::State& state) {
  const bench::WorldScope world = Root().Enter();
  const auto files = static_cast<uint32_t>(state.range(0));
  const std::u16string root = platform::Utf8ToUtf16(Root().PcTree(files).string());
  CountingOwner owner;
  CComputerSyncItem item(&owner);
  item.SetRootFolderPath(root.c_str());
  const SyncProgressRange window{2, 15, 20};
  for (auto _ : state) {
    if (item.Scan(&window) != 0 || item.FileEntryCount() != files) {
      state.SkipWithError("the scan failed");
      break;
    }
  }
  PerFile(state, files);
}
BENCHMARK(ScanPcFolder)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void ScanPhoneFolder(benchmark::State& state) {
  const bench::WorldScope world = Root().Enter();
  const auto files = static_cast<uint32_t>(state.range(0));
  const std::u16string serial = platform::Utf8ToUtf16(Root().Phone(files));
  CountingOwner owner;
  CDeviceSyncItem item(&owner);
  item.SetDeviceId(serial.c_str());
  item.SetRootFolderPath(u"C:\\Tree");
  const SyncProgressRange window{4, 35, 20};
  for (auto _ : state) {
    if (item.Scan(&window) != 0 || item.FileEntryCount() != files) {
      state.SkipWithError("the scan failed");
      break;
    }
  }
  PerFile(state, files);
}
BENCHMARK(ScanPhoneFolder)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// `tree` on the PC tree of N files, scanned.
void ScanPcTree(CComputerSyncItem& tree, uint32_t files) {
  tree.SetRootFolderPath(platform::Utf8ToUtf16(Root().PcTree(files).string()).c_str());
  tree.Scan(nullptr);
}

// The state of the PC tree of N files, built as the execution builds it.
void FillState(CFolderSyncLogDoc& document, const CAbstractSyncItem& item) {
  document.CreateSkeleton();
  for (uint32_t i = 0; i < item.FolderEntryCount(); ++i) {
    CSyncEntry* entry = nullptr;
    item.GetFolderEntry(&entry, i);
    document.AddFolder(static_cast<SYNC_FOLDER_INFO*>(entry->record));
  }
  for (uint32_t i = 0; i < item.FileEntryCount(); ++i) {
    CSyncEntry* entry = nullptr;
    item.GetFileEntry(&entry, i);
    document.AddFile(static_cast<SYNC_FILE_INFO*>(entry->record));
  }
}

void ReadPreviousState(benchmark::State& state) {
  const bench::WorldScope world = Root().Enter();
  const auto files = static_cast<uint32_t>(state.range(0));
  CountingOwner owner;
  CComputerSyncItem tree(&owner);
  ScanPcTree(tree, files);
  CFolderSyncLogDoc document(&owner);
  FillState(document, tree);
  CLogSyncItem previous(&owner);
  previous.SetDocument(&document);
  const SyncProgressRange window{0x100, 0, 15};
  for (auto _ : state) {
    if (previous.Scan(&window) != 0 || previous.FileEntryCount() != files) {
      state.SkipWithError("the state was not read");
      break;
    }
  }
  PerFile(state, files);
}
BENCHMARK(ReadPreviousState)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The state of `tree` written into the PC folder `saver` names, as the
// execution writes it.
bool SaveState(CFolderSyncOwner& owner, const CAbstractSyncItem& tree, CComputerSyncItem& saver) {
  CFolderSyncLogDoc document(&owner);
  FillState(document, tree);
  return saver.SaveStateFile(&document) == 0;
}

// `item` on the PC folder that holds the state of the tree of N files.
void SetStateFolder(CComputerSyncItem& item, uint32_t files) {
  const std::filesystem::path folder = Root().Folder("state-" + std::to_string(files));
  std::filesystem::create_directories(folder);
  item.SetRootFolderPath(platform::Utf8ToUtf16(folder.string()).c_str());
}

void WriteState(benchmark::State& state) {
  const bench::WorldScope world = Root().Enter();
  const auto files = static_cast<uint32_t>(state.range(0));
  CountingOwner owner;
  CComputerSyncItem tree(&owner);
  ScanPcTree(tree, files);
  CComputerSyncItem saver(&owner);
  SetStateFolder(saver, files);
  for (auto _ : state) {
    if (!SaveState(owner, tree, saver)) {
      state.SkipWithError("the state was not saved");
      break;
    }
  }
  PerFile(state, files);
}
BENCHMARK(WriteState)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The whole load of a previous state as the planning does it: the state
// file parsed into a document, the document read into the tree and
// entries and dropped; the tree is released at the end of each iteration.
void LoadStateFile(benchmark::State& state) {
  const bench::WorldScope world = Root().Enter();
  const auto files = static_cast<uint32_t>(state.range(0));
  CountingOwner owner;
  CComputerSyncItem tree(&owner);
  ScanPcTree(tree, files);
  CComputerSyncItem reader(&owner);
  SetStateFolder(reader, files);
  if (!SaveState(owner, tree, reader)) {
    state.SkipWithError("the state was not saved");
    return;
  }
  // A planning of its own, which starts each load with a new key pool as
  // the planning does.
  CountingOwner planning;
  const SyncProgressRange window{0x100, 0, 15};
  for (auto _ : state) {
    planning.RenewSharedKeys();
    CLogSyncItem previous(&planning);
    {
      CXMLParser document;
      const bool read = reader.LoadStateFile(&document) == 0 && document.CheckDocument() == 0 &&
                        previous.SetDocument(&document) == 0 && previous.Scan(&window) == 0;
      previous.ForgetDocument();
      if (!read || previous.FileEntryCount() != files) {
        state.SkipWithError("the state was not read");
        break;
      }
    }
  }
  PerFile(state, files);
}
BENCHMARK(LoadStateFile)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Both sides hold the tree and the state knows every file: each file is
// looked up on both sides and decided unchanged.
void PlanScannedTrees(benchmark::State& state) {
  const bench::WorldScope world = Root().Enter();
  const auto files = static_cast<uint32_t>(state.range(0));
  CFolderSync handle;
  handle.Init();
  const std::u16string root = platform::Utf8ToUtf16(Root().PcTree(files).string());
  CComputerSyncItem first(&handle);
  CComputerSyncItem second(&handle);
  for (CComputerSyncItem* item : {&first, &second}) {
    item->SetRootFolderPath(root.c_str());
    item->Scan(nullptr);
  }
  CFolderSyncLogDoc document(&handle);
  FillState(document, first);
  CLogSyncItem previous(&handle);
  previous.SetDocument(&document);
  previous.Scan(nullptr);
  SYNC_SUMMARY_INFO summary{};
  for (auto _ : state) {
    if (handle.Plan(&first, &second, &previous, 0, &summary) != 0 || summary.unchangedFiles != files) {
      state.SkipWithError("the planning failed");
      break;
    }
  }
  PerFile(state, files);
}
BENCHMARK(PlanScannedTrees)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Two PC folders of N files each, never synchronised: every file is a
// conflict; scans, comparison and summary through the exports.
void PreviewTwoPcFolders(benchmark::State& state) {
  const bench::WorldScope world = Root().Enter();
  const auto files = static_cast<uint32_t>(state.range(0));
  const std::filesystem::path tree = Root().PcTree(files);
  const std::filesystem::path copy = Root().Folder("copy-" + std::to_string(files));
  if (!std::filesystem::exists(copy)) std::filesystem::copy(tree, copy, std::filesystem::copy_options::recursive);
  void* handle = nullptr;
  void* items[2] = {};
  RuvOpenFolderSync(10, &handle);
  const std::u16string roots[2] = {platform::Utf8ToUtf16(tree.string()), platform::Utf8ToUtf16(copy.string())};
  for (int i = 0; i < 2; ++i) FolderSyncItemCreate(handle, SyncItemComputer, nullptr, roots[i].c_str(), &items[i]);
  SYNC_SUMMARY_INFO summary{};
  for (auto _ : state) {
    if (FolderSyncSynchronize(handle, items[0], items[1], SyncFlagPreview, nullptr, &summary) != 0 ||
        summary.conflicts != files) {
      state.SkipWithError("the preview failed");
      break;
    }
  }
  for (void* item : items) FolderSyncItemClose(item);
  RuvCloseFolderSync(handle);
  PerFile(state, files);
}
BENCHMARK(PreviewTwoPcFolders)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
