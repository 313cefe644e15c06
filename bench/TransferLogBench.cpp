// The PC-side transfer log against a log of N entries for N phone files, a
// hundred a folder: one iteration loads the log and asks the skip filter
// about every file, or loads it and logs every file again (each finding its
// entry) as a find's end does. Items per second are files; the cost per file
// is the time of one iteration over N, the load and its index included.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "transfer/IEFileFinder.h"
#include "transfer/IEHandler.h"
#include "transfer/LogWriter.h"

namespace {

constexpr uint32_t kFilesPerFolder = 100;

// N phone files as a find's listing holds them, and a log that lists them all.
class LoggedFiles {
 public:
  explicit LoggedFiles(uint32_t count)
      : root_(std::filesystem::temp_directory_path() / ("ruv-log-bench-" + std::to_string(::getpid()))),
        folderPaths_(count / kFilesPerFolder + 1),
        names_(count),
        folders_(count / kFilesPerFolder + 1),
        nodes_(count / kFilesPerFolder + 1),
        files_(count) {
    std::filesystem::create_directories(root_);
    path_ = platform::Utf8ToUtf16((root_ / "transfer.xml").string());
    for (size_t folder = 0; folder < nodes_.size(); ++folder) {
      folderPaths_[folder] = u"\\\\C:\\Pictures\\f" + platform::Utf8ToUtf16(std::to_string(folder)) + u"\\";
      folders_[folder].memoryName = const_cast<WCHAR*>(u"DEV");
      nodes_[folder].folder = &folders_[folder];
      nodes_[folder].folderPath = folderPaths_[folder].data();
    }
    for (uint32_t i = 0; i < count; ++i) {
      names_[i] = u"photo" + platform::Utf8ToUtf16(std::to_string(i)) + u".jpg";
      files_[i].name = names_[i].data();
      files_[i].size = 1000 + i;
      files_[i].modified = {i, 30000000};
    }
    CLogWriter log;
    log.CreateLog(&session_);
    LogAll(log);
    log.SetFilePath(path_.c_str());
    log.Save();
  }
  ~LoggedFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void LogAll(CLogWriter& log) {
    for (size_t i = 0; i < files_.size(); ++i) {
      IEFetchedFile fetched{&files_[i], &nodes_[i / kFilesPerFolder], platform::BstrOwner(SysAllocString(u"C:\\x"))};
      log.LogFile(&fetched);
    }
  }
  size_t SkipAll(CLogWriter& log) {
    size_t skipped = 0;
    for (size_t i = 0; i < files_.size(); ++i)
      skipped += transfer::ListedUnchanged(log, nodes_[i / kFilesPerFolder].folderPath, files_[i]) ? 1 : 0;
    return skipped;
  }
  const char16_t* Path() const { return path_.c_str(); }
  CIEHandler& Session() { return session_; }

 private:
  std::filesystem::path root_;
  std::u16string path_;
  CIEHandler session_;
  std::vector<std::u16string> folderPaths_;
  std::vector<std::u16string> names_;
  std::vector<OSTRUM_LISTING_FOLDER> folders_;
  std::vector<OSTRUM_FOLDER_LISTING> nodes_;
  std::vector<OSTRUM_FILE_INFO> files_;
};

void SkipFilterOverALogOfNEntries(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  LoggedFiles logged(count);
  for (auto _ : state) {
    CLogWriter log;
    log.LoadLog(logged.Path());
    if (logged.SkipAll(log) != count) state.SkipWithError("a logged file was not recognised");
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(SkipFilterOverALogOfNEntries)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void PcLogWriterOverALogOfNEntries(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  LoggedFiles logged(count);
  for (auto _ : state) {
    CLogWriter log;
    log.LoadLog(logged.Path());
    log.CreateLog(&logged.Session());
    logged.LogAll(log);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(PcLogWriterOverALogOfNEntries)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
