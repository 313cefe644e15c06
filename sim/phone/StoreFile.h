// The files that hold a phone's stores (its description, calendar, ...):
// what one look at such a file tells, reading it, and replacing it whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "platform/Descriptor.h"
#include "sim/phone/StoreChanges.h"

namespace sim {

// A file's identity and state as one stat gives them. Two equal stamps are
// taken for one content: the stand-ins move a store's modification time
// forward on every write they make, and an edit by hand changes the time.
struct FileStamp {
  enum class Kind { Missing, File, Other };  // Other: a folder, a device, ...
  Kind kind = Kind::Missing;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;

  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::filesystem::path& file);

// A store file held open and watched, so that the next look at it is no walk
// of its path: a writer's look is one fstat of the held file, a reader's one
// read of the process's change queue (StoreChanges), shared by every store
// one call looks at. The file the path names is still the one held while the
// held one keeps a link and its stamp: writing it changes its times, and
// renaming another file over it, removing it or moving it away unlinks it or
// changes its change time, and each of these is reported to the queue.
class WatchedStoreFile {
 public:
  enum class Look { Reading, Writing };

  WatchedStoreFile() = default;
  // Holds `file` when it still has `stamp`; otherwise holds nothing.
  WatchedStoreFile(const std::filesystem::path& file, const FileStamp& stamp);
  // True when the held file is certainly still the path's file with `stamp`;
  // false sends the caller to the path.
  bool Unchanged(const FileStamp& stamp, Look look) const;

 private:
  static bool Unchanged(const FileStamp& stamp, int descriptor);

  std::shared_ptr<const platform::Descriptor> descriptor_;
  std::shared_ptr<const StoreChanges::Watch> watch_;  // null when the queue could not take the file
};

// The bytes of a regular file and the stamp of what was read, taken from the
// open file so that the two belong together. False when the file is missing
// or is no regular file (`stamp` tells which) or cannot be read.
bool ReadStoreFile(const std::filesystem::path& file, std::string& bytes, FileStamp& stamp);

// Writes `bytes` to a new file beside `file` and renames it over `file`, so a
// reader sees the old content or the new one, never a part. The new file's
// modification time is later than the one it replaces. The caller holds the
// world's lock. False when the file could not be written (nothing changed).
bool ReplaceStoreFile(const std::filesystem::path& file, std::string_view bytes);

// The same in two steps: the new content is written beside `file` first, so
// that its stamp is known before it takes the file's place. Removed unless
// put in place.
class StoreFileReplacement {
 public:
  StoreFileReplacement(const std::filesystem::path& file, std::string_view bytes);
  ~StoreFileReplacement();
  StoreFileReplacement(const StoreFileReplacement&) = delete;
  StoreFileReplacement& operator=(const StoreFileReplacement&) = delete;

  bool Written() const { return written_; }
  // The new file's stamp but for its change time, which the rename moves.
  const FileStamp& Stamp() const { return stamp_; }
  bool Commit();

 private:
  const std::filesystem::path& file_;
  std::filesystem::path temporary_;
  FileStamp stamp_;
  bool written_ = false;
};

// Appends `bytes` to `file` (made when missing) after its first `kept`
// bytes, dropping what follows them (the rest of a write a crash cut short),
// and moves its modification time forward. `stamp` is the file's as written.
// The caller holds the world's lock. False when the file could not be written.
bool AppendStoreFile(const std::filesystem::path& file, uint64_t kept, std::string_view bytes, FileStamp& stamp);

// A store's change log: records one after another, each the line
// "<tag> <length>" and then its `length` bytes and a line end, so that a
// reader can skip a record it does not know and tell a record that a write
// is still adding from one that is whole.
void AppendLogRecord(std::string& log, std::string_view tag, std::string_view payload);
// Appends the record of a store's head (what it holds but its items) when it
// differs from `written`, the head as its files hold it, which it becomes.
void AppendHeadRecord(std::string& log, std::string_view tag, std::string head, std::string& written);
struct LogRecord {
  std::string_view tag;
  std::string_view payload;
};
// The whole records of `log`; `whole` is the length they take. A last record
// cut short is left out; bytes that are no records throw `failure`.
std::vector<LogRecord> ReadLogRecords(std::string_view log, uint32_t failure, uint64_t& whole);

// The text of a store kept as XML, as a file holds it.
std::string DocumentText(const pugi::xml_document& document);
// One element of it on one line, as a change log holds it.
std::string NodeText(const pugi::xml_node& node);

}  // namespace sim
