/*
 * Stamps, reads, replaces and appends to store files, and frames the records of their change logs.
 * A reader takes bytes and stamp from one open descriptor, and WatchedStoreFile then holds the
 * file so that later looks compare against that stamp. Both ways of writing set a modification
 * time past the previous one before they take the new stamp, which is what lets equal stamps stand
 * for equal content. File failures come back as false, while malformed log bytes are thrown as the
 * caller's failure code.
 */
#include "sim/phone/StoreFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <ctime>

#include "platform/Descriptor.h"

namespace sim {

namespace {

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr size_t kReadChunk = 64 * 1024;

int64_t Nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * kNanosecondsPerSecond + time.tv_nsec; }

// Splits a count into whole seconds and the rest: 1'500'000'000 becomes 1 s and 500'000'000 ns.
timespec TimespecOf(int64_t nanoseconds) {
  return {static_cast<time_t>(nanoseconds / kNanosecondsPerSecond), static_cast<long>(nanoseconds % kNanosecondsPerSecond)};
}

FileStamp StampOfStat(const struct stat& info) {
  FileStamp stamp;
  stamp.kind = S_ISREG(info.st_mode) ? FileStamp::Kind::File : FileStamp::Kind::Other;
  stamp.inode = info.st_ino;
  stamp.size = static_cast<uint64_t>(info.st_size);
  stamp.modifiedNs = Nanoseconds(info.st_mtim);
  stamp.changedNs = Nanoseconds(info.st_ctim);
  return stamp;
}

// A time later than `previous` and no earlier than now: the kernel stamps a
// write with a clock that may not have moved since the last one.
int64_t LaterThan(int64_t previous) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // If the clock still reads the previous time, say 1000, the result is 1001, so two quick writes
  // of equal size differ in their stamps.
  return std::max(Nanoseconds(now), previous + 1);
}

struct TextWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

}  // namespace

FileStamp StampOf(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0) return StampOfStat(info);
  FileStamp stamp;
  // A path that is there but cannot be looked at is no store either.
  if (errno != ENOENT && errno != ENOTDIR) stamp.kind = FileStamp::Kind::Other;
  return stamp;
}

WatchedStoreFile::WatchedStoreFile(const std::filesystem::path& file, const FileStamp& stamp) {
  if (stamp.kind != FileStamp::Kind::File) return;
  // O_PATH is enough for fstat and opens no content. Holding the descriptor also keeps the inode
  // number from being reused, so an equal inode in a stamp means the same file.
  auto descriptor = std::make_shared<const platform::Descriptor>(::open(file.c_str(), O_PATH | O_CLOEXEC));
  if (descriptor->get() < 0) return;
  // Watched before the held file is checked: a change after the check is
  // reported, one before it fails the check.
  auto watch = StoreChanges::WatchFile(file);
  if (!Unchanged(stamp, descriptor->get())) return;
  // Set only after the check has passed; a null descriptor_ therefore means that nothing is held,
  // and Unchanged answers false.
  descriptor_ = std::move(descriptor);
  watch_ = std::move(watch);
}

bool WatchedStoreFile::Unchanged(const FileStamp& stamp, Look look) const {
  if (descriptor_ == nullptr) return false;
  // Writers skip the queue and take the fstat below, as do readers without a watch.
  if (look == Look::Reading && watch_ != nullptr) return watch_->Quiet();
  return Unchanged(stamp, descriptor_->get());
}

bool WatchedStoreFile::Unchanged(const FileStamp& stamp, int descriptor) {
  struct stat info {};
  // A file renamed over or removed can live on through the held descriptor with no link left, so
  // the link count is checked besides the stamp.
  return ::fstat(descriptor, &info) == 0 && info.st_nlink > 0 && StampOfStat(info) == stamp;
}

bool ReadStoreFile(const std::filesystem::path& file, std::string& bytes, FileStamp& stamp) {
  bytes.clear();
  // Not blocking: a pipe in the store's place must not hold the phone.
  const platform::Descriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (descriptor.get() < 0) {
    // The open failed, so the path itself is asked whether the file is missing or something else
    // stands there.
    stamp = StampOf(file);
    return false;
  }
  struct stat info {};
  if (::fstat(descriptor.get(), &info) != 0) {
    stamp = {FileStamp::Kind::Other};
    return false;
  }
  // Taken before the bytes are read: a store write during the read gives the file a later stamp,
  // and the next comparison notices it.
  stamp = StampOfStat(info);
  if (stamp.kind != FileStamp::Kind::File) return false;
  // Read in one allocation when the file stays the size it was looked at.
  bytes.reserve(static_cast<size_t>(info.st_size));
  char chunk[kReadChunk];
  for (;;) {
    // Reads to the end of the file instead of trusting the size seen earlier. After an error
    // `bytes` may hold a part, so callers must heed the result.
    const ssize_t count = ::read(descriptor.get(), chunk, sizeof chunk);
    if (count == 0) return true;
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.append(chunk, static_cast<size_t>(count));
  }
}

bool ReplaceStoreFile(const std::filesystem::path& file, std::string_view bytes) {
  StoreFileReplacement replacement(file, bytes);
  return replacement.Written() && replacement.Commit();
}

// Keeps a reference to `file`, so the path must outlive this object. The temporary has a fixed
// name beside the store, and two replacements of one store must not overlap; the world's lock sees
// to that.
StoreFileReplacement::StoreFileReplacement(const std::filesystem::path& file, std::string_view bytes)
    : file_(file), temporary_(file) {
  // A missing file gives a modification time of 0, and the current time then wins in LaterThan.
  const FileStamp previous = StampOf(file);
  temporary_ += ".new";
  const platform::Descriptor descriptor(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (descriptor.get() < 0) return;
  const timespec times[2] = {{0, UTIME_OMIT}, TimespecOf(LaterThan(previous.modifiedNs))};
  struct stat info {};
  // The order matters: writing would move the modification time again, so futimens follows it, and
  // fstat comes last to record the size and time as they end up.
  if (!platform::WriteAllBytes(descriptor.get(), bytes.data(), bytes.size()) ||
      ::futimens(descriptor.get(), times) != 0 || ::fstat(descriptor.get(), &info) != 0) {
    ::unlink(temporary_.c_str());
    return;
  }
  stamp_ = StampOfStat(info);
  written_ = true;
}

StoreFileReplacement::~StoreFileReplacement() {
  if (written_) ::unlink(temporary_.c_str());
}

bool StoreFileReplacement::Commit() {
  if (!written_ || ::rename(temporary_.c_str(), file_.c_str()) != 0) return false;
  // The temporary name is gone after the rename; clearing the flag keeps the destructor from
  // unlinking it and makes a second Commit answer false.
  written_ = false;
  return true;
}

bool AppendStoreFile(const std::filesystem::path& file, uint64_t kept, std::string_view bytes, FileStamp& stamp) {
  const platform::Descriptor descriptor(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  struct stat info {};
  if (descriptor.get() < 0 || ::fstat(descriptor.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const auto offset = static_cast<off_t>(kept);
  // With 120 bytes kept of a file of 150, the last 30 are cut off and the new bytes start at
  // offset 120.
  if (static_cast<uint64_t>(info.st_size) != kept && ::ftruncate(descriptor.get(), offset) != 0) return false;
  const timespec times[2] = {{0, UTIME_OMIT}, TimespecOf(LaterThan(Nanoseconds(info.st_mtim)))};
  if (::lseek(descriptor.get(), offset, SEEK_SET) != offset ||
      !platform::WriteAllBytes(descriptor.get(), bytes.data(), bytes.size()) ||
      ::futimens(descriptor.get(), times) != 0 || ::fstat(descriptor.get(), &info) != 0) {
    // Part of `bytes` may be in the file by now and `stamp` is untouched; an append with the same
    // `kept` drops that part.
    return false;
  }
  stamp = StampOfStat(info);
  return true;
}

// Tag "part" with payload "abc" gives "part 3", a line end, "abc" and a line end, 11 bytes. The
// length lets a payload contain line ends itself.
void AppendLogRecord(std::string& log, std::string_view tag, std::string_view payload) {
  log.append(tag);
  log.push_back(' ');
  log.append(std::to_string(payload.size()));
  log.push_back('\n');
  log.append(payload);
  log.push_back('\n');
}

void AppendHeadRecord(std::string& log, std::string_view tag, std::string head, std::string& written) {
  if (head == written) return;
  AppendLogRecord(log, tag, head);
  written = std::move(head);
}

// The records are views into `log`, which must outlive them.
std::vector<LogRecord> ReadLogRecords(std::string_view log, uint32_t failure, uint64_t& whole) {
  std::vector<LogRecord> records;
  size_t at = 0;
  for (;;) {
    // Updated only at a record boundary, so on leaving the loop it is the offset where the next
    // append belongs.
    whole = at;
    const size_t lineEnd = log.find('\n', at);
    // A record cut short: a write still adding it, or one that a crash ended.
    if (lineEnd == std::string_view::npos) break;
    const std::string_view line = log.substr(at, lineEnd - at);
    // The last space separates the length, so a tag may contain spaces.
    const size_t space = line.rfind(' ');
    if (space == std::string_view::npos || space == 0) throw failure;
    size_t length = 0;
    const char* const end = line.data() + line.size();
    const auto [parsed, error] = std::from_chars(line.data() + space + 1, end, length);
    if (error != std::errc{} || parsed != end) throw failure;
    const size_t payload = lineEnd + 1;
    // Equality counts as cut short because the closing line end is missing: "part 3" and its line
    // end take 7 bytes, and with just "abc" after them 3 >= 3 stops here. Comparing with the
    // remainder also avoids overflow for a huge length.
    if (length >= log.size() - payload) break;
    if (log[payload + length] != '\n') throw failure;
    records.push_back({line.substr(0, space), log.substr(payload, length)});
    at = payload + length + 1;
  }
  return records;
}

std::string DocumentText(const pugi::xml_document& document) {
  TextWriter writer;
  document.save(writer, "  ");
  return std::move(writer.text);
}

std::string NodeText(const pugi::xml_node& node) {
  TextWriter writer;
  // Raw format adds no indentation or line breaks, unlike DocumentText, which indents by two
  // spaces.
  node.print(writer, "", pugi::format_raw);
  return std::move(writer.text);
}

}  // namespace sim
