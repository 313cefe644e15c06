// A find over a phone tree of N files in nested folders through the
// file-finding exports, against the simulated phone: one iteration begins a
// find over the whole tree with an extension and a date filter, takes every
// entry it hands out and ends it. Items per second are files of the tree; the
// cost per file is the time of one iteration over N. The simulated phone's own
// work (one listing of its host folders per find) is part of the figure.
#include <benchmark/benchmark.h>


#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "BenchWorld.h"
#include "RuvAPI64.h"
#include "platform/Text.h"
#include "sim/phone/DeviceBuilder.h"

namespace {

constexpr uint32_t kFilesPerFolder = 100;
constexpr uint32_t kFoldersPerLevel = 32;
constexpr uint64_t kFirstDay = 134116992000000000ull;  // 2026-01-01
constexpr uint64_t kDay = 864000000000ull;

// A fresh root and world for the benchmark's runs; the stand-ins install it on first use.
class FindBenchRoot {
 public:
  FindBenchRoot() = default;
  ~FindBenchRoot() {
    const bench::WorldScope scope = world_.Enter();
    IEAPI_Terminate();
  }
  FindBenchRoot(const FindBenchRoot&) = delete;
  FindBenchRoot& operator=(const FindBenchRoot&) = delete;

  // The world's settings for one run.
  bench::WorldScope Enter() const { return world_.Enter(); }

  // A phone whose "\\C:\Tree\" holds `files` files, a hundred a folder, the
  // folders nested two levels deep; half are pictures, their days spread
  // over a year.
  std::string PhoneWith(uint32_t files) {
    const std::string serial = "QEL-TREE-" + std::to_string(files);
    if (made_.insert(files).second) {
      sim::DeviceBuilder builder(serial, 0x1000001);
      for (uint32_t i = 0; i < files; ++i) {
        const uint32_t folder = i / kFilesPerFolder;
        const std::string path = "C:\\Tree\\d" + std::to_string(folder / kFoldersPerLevel) + "\\d" +
                                 std::to_string(folder % kFoldersPerLevel) + "\\f" + std::to_string(i) +
                                 (i % 2 == 0 ? ".jpg" : ".txt");
        builder.File(path, "x", 0x700, {}, kFirstDay + (i % 365) * kDay);
      }
      builder.Build(world_.World());
    }
    return serial;
  }

 private:
  const bench::BenchWorld world_{"ruv-find-bench", bench::kPacingAsStarted};
  std::set<uint32_t> made_;
};

FindBenchRoot& Root() {
  static FindBenchRoot root;
  return root;
}

void FindOverTree(benchmark::State& state) {
  const bench::WorldScope world = Root().Enter();
  const auto files = static_cast<uint32_t>(state.range(0));
  const std::u16string serial = platform::Utf8ToUtf16(Root().PhoneWith(files));
  uint32_t media = 1;
  void* session = nullptr;
  if (RuvOpenIE(serial.c_str(), &media, u"bench", &session, nullptr) != ResultOk) {
    state.SkipWithError("the session did not open");
    return;
  }
  IE_OPTIONS options{};
  options.options = IEOptionSubfolders | IEOptionExtensions | IEOptionDate | (IEDateNotEarlier << IEDateShift);
  options.extensions = u"jpg:jpeg";
  const uint64_t halfYear = kFirstDay + 182 * kDay;
  options.referenceDate = {static_cast<DWORD>(halfYear & 0xFFFFFFFFu), static_cast<DWORD>(halfYear >> 32)};
  uint64_t found = 0;
  for (auto _ : state) {
    void* find = nullptr;
    if (IEFindFileBegin(session, u"\\\\C:\\Tree\\", &options, &find) != ResultOk) {
      state.SkipWithError("the find did not begin");
      break;
    }
    IE_FILE_INFO info{};
    while (IEFindFileNext(find, &info) == ResultOk) {
      IEFreeIEFileInfoStructure(find, &info);
      ++found;
    }
    IEFindFileEnd(&find);
  }
  RuvCloseIE(session);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * files);
  state.counters["found_per_find"] = static_cast<double>(found) / static_cast<double>(std::max<uint64_t>(1, state.iterations()));
  state.counters["seconds_per_file"] =
      benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(FindOverTree)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
