/*
 * Writes and reads back the list of files held in a container, as a format word, an entry count
 * and then the entries field by field. Reading goes through a bounded reader that starts at the
 * file's current position and throws a result code rather than pass the given end, so the caller
 * must have positioned the file in an open section first. The writer and the reader must keep the
 * same field order. The remaining helpers work on single entries: their path, their byte range and
 * a check word taken from the content's first bytes.
 */
#include "backup/FileIndex.h"

#include <algorithm>
#include <cstring>

#include "RuvResultCodes.h"
#include "core/Guarded.h"

namespace backup {

namespace {

constexpr size_t kCheckWordBytes = sizeof(uint32_t);

// Reads the index without passing its sub-item's end: every read first
// checks that its bytes are there.
class BoundedReader {
 public:
  BoundedReader(CFileAccess& file, uint64_t end) : file_(file), end_(end) {}

  void Raw(void* buffer, uint64_t count) {
    const uint64_t position = file_.GetPosition();
    // The position is compared first so that the subtraction cannot wrap; at position 90 with end
    // 100, a count of 10 passes and 11 throws.
    if (position > end_ || count > end_ - position) throw uint32_t{ErrorBadBackupFile};
    if (count != 0) core::ThrowIfFailed(file_.ReadBytes(static_cast<uint32_t>(count), buffer));
  }
  uint32_t U32() {
    uint32_t value = 0;
    Raw(&value, sizeof(value));
    return value;
  }
  uint64_t U64() {
    uint64_t value = 0;
    Raw(&value, sizeof(value));
    return value;
  }
  // Reads a 16-bit count of UTF-16 units, then the units; a zero count gives null, not an empty
  // string.
  platform::BstrOwner String() {
    uint16_t units = 0;
    Raw(&units, sizeof(units));
    if (units == 0) return nullptr;
    platform::BstrOwner text(SysAllocStringLen(nullptr, units));
    if (!text) throw uint32_t{ErrorOutOfMemory};
    Raw(text.get(), uint64_t{units} * sizeof(char16_t));
    return text;
  }
  uint64_t Left() const {
    const uint64_t position = file_.GetPosition();
    return position > end_ ? 0 : end_ - position;
  }

 private:
  CFileAccess& file_;
  uint64_t end_;
};

}  // namespace

// Content shorter than the word is padded with zero bytes, and null content gives 0.
uint32_t CheckWordOf(const uint8_t* content, uint64_t size) {
  uint8_t bytes[kCheckWordBytes] = {};
  if (content != nullptr) std::memcpy(bytes, content, std::min<uint64_t>(size, kCheckWordBytes));
  uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof(word));
  return word;
}

// Compares just the bytes the content has, so padding is ignored and empty content matches any
// word.
bool MatchesCheckWord(uint32_t checkWord, const uint8_t* content, uint64_t size) {
  const size_t compared = static_cast<size_t>(std::min<uint64_t>(size, kCheckWordBytes));
  return compared == 0 || std::memcmp(&checkWord, content, compared) == 0;
}

// The end is exclusive: for 100 to 200, offset 190 with size 10 fits, size 11 does not.
bool EntryLiesWithin(const XrbFileIndexEntry& entry, uint64_t begin, uint64_t end) {
  return entry.offset >= begin && entry.offset <= end && entry.size <= end - entry.offset;
}

std::u16string EntryPath(const XrbFileIndexEntry& entry) {
  std::u16string path;
  if (entry.folder) path.append(entry.folder.get(), SysStringLen(entry.folder.get()));
  if (entry.name) path.append(entry.name.get(), SysStringLen(entry.name.get()));
  return path;
}

uint32_t WriteFileIndexPayload(CFileAccess& file, const FileIndex& index) {
  uint32_t first = file.WriteDWord(kFileIndexFormat);
  // Later writes are still attempted after a failure, but the first failure is the one answered.
  auto keep = [&first](uint32_t result) {
    if (first == ResultOk) first = result;
  };
  keep(file.WriteDWord(static_cast<uint32_t>(index.size())));
  for (const auto& entry : index) {
    keep(file.WriteBytes(sizeof(entry->offset), &entry->offset));
    keep(file.WriteString(entry->folder.get()));
    keep(file.WriteString(entry->name.get()));
    keep(file.WriteDWord(entry->attributes));
    keep(file.WriteDWord(entry->size));
    keep(file.WriteDWord(entry->modified.dwHighDateTime));
    keep(file.WriteDWord(entry->modified.dwLowDateTime));
    keep(file.WriteDWord(entry->checkWord));
  }
  return first;
}

uint32_t ReadFileIndexPayload(CFileAccess& file, uint64_t end, FileIndex& index) {
  index.clear();
  const uint32_t result = core::Guarded([&]() -> uint32_t {
    BoundedReader reader(file, end);
    if (reader.U32() != kFileIndexFormat) return ErrorBadBackupFile;
    const uint32_t count = reader.U32();
    // Bounds the count by the bytes left before reserve allocates for it; dividing avoids an
    // overflowing product.
    if (count > reader.Left() / kFileIndexEntryMinimumSize) return ErrorBadBackupFile;
    index.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      auto entry = std::make_unique<XrbFileIndexEntry>();
      entry->offset = reader.U64();
      entry->folder = reader.String();
      entry->name = reader.String();
      entry->attributes = reader.U32();
      entry->size = reader.U32();
      entry->modified.dwHighDateTime = reader.U32();
      entry->modified.dwLowDateTime = reader.U32();
      entry->checkWord = reader.U32();
      index.push_back(std::move(entry));
    }
    return ResultOk;
  });
  // A failure midway leaves no partial index behind.
  if (result != ResultOk) index.clear();
  return result;
}

}  // namespace backup
