// A one-way preview of two PC folders of N files (a hundred a folder, two
// levels deep) that were synchronised once, after which 8% of the files of the
// first changed: the state is read, both trees scanned, compared and counted
// through the exports. Beside it, `rsync -a --dry-run --delete` between the
// same two trees, the peer that answers the same question (what a one-way
// copy would change), when rsync is installed. Both report the cost per file
// and their peak memory: the preview's as the growth of the resident set
// while it runs, rsync's as its process's peak resident set. Times are wall-clock
// times: both sides work on more than one thread or process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "RuvAPI64.h"
#include "platform/Text.h"

extern char** environ;

namespace {

constexpr uint32_t kFilesPerFolder = 100;
constexpr uint32_t kFoldersPerLevel = 32;
constexpr uint32_t kChangedEvery = 25;  // 4 of every 50 files: 8%

struct TreePair {
  std::filesystem::path source;
  std::filesystem::path target;
};

std::filesystem::path FileOf(const std::filesystem::path& tree, uint32_t file) {
  const uint32_t folder = file / kFilesPerFolder;
  return tree / ("d" + std::to_string(folder / kFoldersPerLevel)) / ("d" + std::to_string(folder % kFoldersPerLevel)) /
         ("f" + std::to_string(file) + ".txt");
}

bool IsChanged(uint32_t file) { return file % kChangedEvery == 0 || file % kChangedEvery == 13; }

uint32_t ChangedCount(uint32_t files) {
  uint32_t changed = 0;
  for (uint32_t i = 0; i < files; ++i) changed += IsChanged(i) ? 1 : 0;
  return changed;
}

uint32_t Synchronize(const TreePair& pair, uint32_t flags, SYNC_SUMMARY_INFO& summary) {
  void* handle = nullptr;
  void* items[2] = {};
  uint32_t result = RuvOpenFolderSync(10, &handle);
  const std::u16string roots[2] = {platform::Utf8ToUtf16(pair.source.string()),
                                   platform::Utf8ToUtf16(pair.target.string())};
  for (int i = 0; i < 2 && result == 0; ++i)
    result = FolderSyncItemCreate(handle, SyncItemComputer, nullptr, roots[i].c_str(), &items[i]);
  if (result == 0) result = FolderSyncSynchronize(handle, items[0], items[1], flags, nullptr, &summary);
  for (void* item : items) {
    if (item != nullptr) FolderSyncItemClose(item);
  }
  if (handle != nullptr) RuvCloseFolderSync(handle);
  return result;
}

// The second tree is made by a one-way synchronisation into an empty folder,
// which leaves the same state file in both roots; then 8% of the first tree's
// files get other contents and a later time.
class PreviewTrees {
 public:
  ~PreviewTrees() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  const TreePair* Pair(uint32_t files) {
    if (const auto made = pairs_.find(files); made != pairs_.end()) return &made->second;
    const TreePair pair{root_ / ("source-" + std::to_string(files)), root_ / ("target-" + std::to_string(files))};
    for (uint32_t i = 0; i < files; ++i) {
      const std::filesystem::path file = FileOf(pair.source, i);
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << "x";
    }
    std::filesystem::create_directories(pair.target);
    SYNC_SUMMARY_INFO summary{};
    if (Synchronize(pair, SyncFlagOneWay, summary) != 0 || summary.newFiles != files) return nullptr;
    const auto later = std::filesystem::file_time_type::clock::now() + std::chrono::hours(1);
    for (uint32_t i = 0; i < files; ++i) {
      if (!IsChanged(i)) continue;
      std::ofstream(FileOf(pair.source, i)) << "changed";
      std::filesystem::last_write_time(FileOf(pair.source, i), later);
    }
    return &pairs_.emplace(files, pair).first->second;
  }

 private:
  const std::filesystem::path root_ =
      std::filesystem::temp_directory_path() / ("ruv-sync-preview-bench-" + std::to_string(::getpid()));
  std::map<uint32_t, TreePair> pairs_;
};

PreviewTrees& Trees() {
  static PreviewTrees trees;
  return trees;
}

// The pair of trees of `files` files; null, with the benchmark skipped, when
// they could not be made.
const TreePair* PairFor(benchmark::State& state, uint32_t files) {
  const TreePair* pair = Trees().Pair(files);
  if (pair == nullptr) state.SkipWithError("the trees were not made");
  return pair;
}

void PerFile(benchmark::State& state, uint32_t files) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * files);
  state.counters["seconds_per_file"] = benchmark::Counter(
      static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
double StatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string name;
  double kilobytes = 0;
  while (status >> name) {
    if (name == field + ":" && status >> kilobytes) return kilobytes * 1024;
  }
  return 0;
}

// The growth of the resident set while `run` runs: freed memory is given back
// and the peak mark reset before it starts.
template <class Run>
double PeakGrowth(Run&& run) {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const double before = StatusBytes("VmRSS");
  run();
  return StatusBytes("VmHWM") - before;
}

void PreviewChangedPcFolders(benchmark::State& state) {
  const auto files = static_cast<uint32_t>(state.range(0));
  const TreePair* pair = PairFor(state, files);
  if (pair == nullptr) return;
  const uint32_t changed = ChangedCount(files);
  SYNC_SUMMARY_INFO summary{};
  const auto preview = [&] {
    return Synchronize(*pair, SyncFlagOneWay | SyncFlagPreview, summary) == 0 && summary.updatedFiles == changed &&
           summary.unchangedFiles == files - changed;
  };
  bool planned = true;
  const double peak = PeakGrowth([&] { planned = preview(); });
  for (auto _ : state) {
    if (!planned || !preview()) {
      state.SkipWithError("the preview failed");
      break;
    }
  }
  PerFile(state, files);
  state.counters["peak_bytes"] = peak;
  state.counters["peak_bytes_per_file"] = peak / files;
}
BENCHMARK(PreviewChangedPcFolders)->Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);

// One run of rsync over the pair, under /usr/bin/time for its peak resident
// set (bytes, into `peak`): a process started from this one would report
// this one's peak. False when it could not be run.
bool RunRsync(const TreePair& pair, double& peak) {
  const std::string source = pair.source.string() + "/";
  const std::string target = pair.target.string() + "/";
  const std::string peakFile = (pair.target.parent_path() / "rsync-peak").string();
  const char* arguments[] = {"/usr/bin/time",  "-f",           "%M",           "-o",
                             peakFile.c_str(), "rsync",        "-a",           "--dry-run",
                             "--delete",       source.c_str(), target.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, arguments[0], &actions, nullptr, const_cast<char* const*>(arguments), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  double kilobytes = 0;
  std::ifstream(peakFile) >> kilobytes;
  peak = kilobytes * 1024;
  return true;
}

void RsyncDryRunChangedPcFolders(benchmark::State& state) {
  const auto files = static_cast<uint32_t>(state.range(0));
  const TreePair* pair = PairFor(state, files);
  if (pair == nullptr) return;
  double peak = 0;
  for (auto _ : state) {
    if (!RunRsync(*pair, peak)) {
      state.SkipWithError("rsync could not be run (are rsync and /usr/bin/time installed?)");
      break;
    }
  }
  PerFile(state, files);
  state.counters["peak_rss_bytes"] = peak;
}
BENCHMARK(RsyncDryRunChangedPcFolders)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
