// The backup container's speed against the disk: a container of N MB (one
// section of 1 MB sub-items) written and read back, against a plain copy of
// a file of the same bytes on the same disk in the same run, with the ratio
// of the two times and the process's peak memory for each N; and the cost of
// one call per value in a section of many small records.
//
// Files go to a folder of their own under the temporary folder, removed when
// each benchmark ends.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "backup/FileAccess.h"
#include "backup/XrbSections.h"
#include "platform/Files.h"
#include "platform/Sync.h"
#include "platform/Text.h"

namespace {

constexpr uint32_t kSubItemBytes = 1 << 20;

double PeakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss);
}

// A scratch folder under the temporary folder, removed with its files.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ruv-xrb-bench-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  bool Made() const { return !folder_.empty(); }
  std::u16string File(const char* name) const { return platform::Utf8ToUtf16(folder_ + "/" + name); }

 private:
  std::string folder_;
};

std::vector<uint8_t> Pattern() {
  std::vector<uint8_t> bytes(kSubItemBytes);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  return bytes;
}

bool WriteSourceFile(const std::u16string& path, const std::vector<uint8_t>& block, uint32_t blocks) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool written = true;
  for (uint32_t i = 0; i < blocks && written; ++i) {
    DWORD done = 0;
    written = WriteFile(file, block.data(), kSubItemBytes, &done, nullptr) && done == kSubItemBytes;
  }
  CloseHandle(file);
  return written;
}

bool WriteContainer(const std::u16string& path, const std::vector<uint8_t>& block, uint32_t blocks) {
  CFileAccess access;
  if (access.Open(path.c_str(), FileAccessCreate) != 0) return false;
  if (access.BeginSection(backup::XrbSectionFull) != 0) return false;
  for (uint32_t id = 1; id <= blocks; ++id) {
    if (access.BeginSubItem(id) != 0 || access.WriteBytes(kSubItemBytes, block.data()) != 0 ||
        access.EndSubItem() != 0) {
      return false;
    }
  }
  return access.CloseSection() == 0 && access.Close() == 0;
}

bool ReadContainer(const std::u16string& path, std::vector<uint8_t>& block, uint32_t blocks) {
  CFileAccess access;
  if (access.Open(path.c_str(), FileAccessRead) != 0 || access.OpenSection(backup::XrbSectionFull) != 0) return false;
  for (uint32_t id = 1; id <= blocks; ++id) {
    if (access.FindSubItem(id) != 0 || access.ReadBytes(kSubItemBytes, block.data()) != 0) return false;
  }
  return access.Close() == 0;
}

// Each timed step starts with the page cache clean, so that neither pays for
// the write-back of what the step before it wrote.
double SecondsOf(const std::function<bool()>& step, bool& succeeded) {
  ::sync();
  const auto start = std::chrono::steady_clock::now();
  succeeded = step() && succeeded;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ContainerAgainstCopy(benchmark::State& state) {
  const auto megabytes = static_cast<uint32_t>(state.range(0));
  ScratchFolder scratch;
  std::vector<uint8_t> block = Pattern();
  const std::u16string source = scratch.File("source.bin");
  const std::u16string copy = scratch.File("copy.bin");
  const std::u16string container = scratch.File("backup.xrb");
  if (!scratch.Made() || !WriteSourceFile(source, block, megabytes)) {
    state.SkipWithError("cannot write the source file");
    return;
  }
  double containerSeconds = 0;
  double copySeconds = 0;
  bool succeeded = true;
  for (auto _ : state) {
    const double written = SecondsOf([&] { return WriteContainer(container, block, megabytes); }, succeeded);
    const double read = SecondsOf([&] { return ReadContainer(container, block, megabytes); }, succeeded);
    const double copied = SecondsOf([&] { return CopyFileW(source.c_str(), copy.c_str(), FALSE) != FALSE; }, succeeded);
    state.SetIterationTime(written + read);
    containerSeconds += written + read;
    copySeconds += copied;
  }
  if (!succeeded) state.SkipWithError("a container or copy step failed");
  const double iterations = static_cast<double>(state.iterations());
  state.counters["container_ms"] = 1000 * containerSeconds / iterations;
  state.counters["copy_ms"] = 1000 * copySeconds / iterations;
  state.counters["ratio"] = containerSeconds / copySeconds;
  state.counters["ms_per_MB"] = 1000 * containerSeconds / iterations / megabytes;
  state.counters["peak_rss_kb"] = PeakResidentKb();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * megabytes * kSubItemBytes * 2);
}
BENCHMARK(BM_ContainerAgainstCopy)->Arg(16)->Arg(256)->Arg(1024)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Each record is three values, each one call: a u32, a short string, a u32.
void BM_SmallRecords(benchmark::State& state) {
  const auto records = static_cast<uint32_t>(state.range(0));
  ScratchFolder scratch;
  const std::u16string container = scratch.File("records.xrb");
  bool succeeded = scratch.Made();
  for (auto _ : state) {
    CFileAccess writer;
    succeeded = succeeded && writer.Open(container.c_str(), FileAccessCreate) == 0 &&
                writer.BeginSection(backup::XrbSectionVCard) == 0;
    for (uint32_t i = 0; i < records && succeeded; ++i) {
      succeeded = writer.WriteDWord(i) == 0 && writer.WriteString(u"record name") == 0 && writer.WriteDWord(~i) == 0;
    }
    succeeded = succeeded && writer.CloseSection() == 0 && writer.Close() == 0;
    CFileAccess reader;
    succeeded = succeeded && reader.Open(container.c_str(), FileAccessRead) == 0 &&
                reader.OpenSection(backup::XrbSectionVCard) == 0;
    for (uint32_t i = 0; i < records && succeeded; ++i) {
      succeeded = reader.ReadDWord() == i;
      BSTR name = reader.ReadString();
      succeeded = succeeded && name != nullptr && reader.ReadDWord() == ~i;
      SysFreeString(name);
    }
  }
  if (!succeeded) state.SkipWithError("a record did not round-trip");
  // Three values written and three read per record.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records * 6);
  state.counters["peak_rss_kb"] = PeakResidentKb();
}
BENCHMARK(BM_SmallRecords)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
