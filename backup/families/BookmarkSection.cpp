/*
 * Restores stored bookmarks and folder trees to a phone and checks item records before they are
 * used. Counts from the file are tested against the space left before a loop starts, and stored
 * paths must lie within a given root. The two restore functions report through BookmarkOutcome:
 * last decides whether the work goes on, while firstFailure remembers the earliest failure even if
 * the work continued after it.
 */
#include "backup/families/BookmarkSection.h"

#include <string_view>

#include "RuvResultCodes.h"
#include "backup/DEHandlerBase.h"
#include "backup/families/DevicePaths.h"
#include "platform/Owners.h"

namespace backup::qel {

namespace {

// The least a stored bookmark, folder path and item record take.
constexpr uint64_t kStoredBookmarkBytes = 8;
constexpr uint64_t kStoredPathBytes = 2;
// Two empty strings, four u32 fields and a third empty string: 2 + 2 + 16 + 2 = 22.
constexpr uint64_t kStoredRecordBytes = 22;

// The strings a stored bookmark brings.
struct StoredStrings {
  BSTR first = nullptr;
  BSTR second = nullptr;
  StoredStrings() = default;
  ~StoredStrings() {
    SysFreeString(first);
    SysFreeString(second);
  }
  StoredStrings(const StoredStrings&) = delete;
  StoredStrings& operator=(const StoredStrings&) = delete;
};

// Later failures never replace the first, and a success never clears it.
void Keep(BookmarkOutcome& outcome, uint32_t failure) {
  if (failure != ResultOk && outcome.firstFailure == ResultOk) outcome.firstFailure = failure;
}

}  // namespace

StoredRecord::~StoredRecord() {
  SysFreeString(folder);
  SysFreeString(info.name);
  SysFreeString(info.mimeType);
  CoTaskMemFree(content);
}

// Walks the record's lengths without loading its strings or content. The file must not stand
// beyond end, since the unsigned end - at would wrap.
bool ItemRecordFits(CFileAccess& file, uint64_t end) {
  uint64_t at = file.GetPosition();
  const auto field = [&](uint32_t bytes, void* value) {
    // Comparing with the space left, rather than adding to at, avoids an overflow on a large
    // length.
    if (end - at < bytes || file.ReadAt(at, bytes, value) != ResultOk) return false;
    at += bytes;
    return true;
  };
  const auto string = [&] {
    uint16_t units = 0;
    if (!field(sizeof units, &units) || end - at < uint64_t{units} * sizeof(char16_t)) return false;
    at += uint64_t{units} * sizeof(char16_t);
    return true;
  };
  uint32_t fixed[4] = {};  // attributes, the time's two halves, the size
  if (!string() || !string() || !field(sizeof fixed, fixed) || !string()) return false;
  // fixed[3] is the content size; the content follows the third string and must fit as well.
  return end - at >= fixed[3];
}

// What was read stays in record even when the path is refused, and its destructor frees it.
uint32_t ReadConfinedRecord(CFileAccess& file, const WCHAR* root, StoredRecord& record) {
  const uint32_t read = file.ReadItemRecord(&record.folder, &record.info, &record.content);
  if (read != ResultOk) return read;
  if (root == nullptr) return ErrorBadArgument;
  const std::u16string_view folder = TextOf(record.folder);
  // With kAnyDriveRoot the limit is the drive named by the stored folder itself; a folder that
  // yields no drive root gives an empty limit and is refused below.
  const std::u16string confinedTo = TextOf(root) == kAnyDriveRoot ? DriveRootOf(folder) : std::u16string(TextOf(root));
  if (confinedTo.empty() || !LiesWithin(confinedTo, folder) || !IsPlainName(TextOf(record.info.name))) {
    return ErrorBadArgument;
  }
  return ResultOk;
}

BookmarkOutcome RestoreStoredBookmarkList(CFileAccess& file, BookmarkPhone& phone) {
  BookmarkOutcome outcome;
  const uint32_t count = file.ReadDWord();
  if (!file.CountFits(count, kStoredBookmarkBytes)) {
    outcome.last = ErrorBadSection;
    return outcome;
  }
  phone.BeginItems(count);
  for (uint32_t at = 0; at < count && !phone.Cancelled(); ++at) {
    file.ReadWord();  // the id it had; the phone gives a new one
    const uint8_t byte = file.ReadByte();
    const uint8_t flag = file.ReadByte() != 0 ? 1 : 0;
    // Declared inside the loop so that both strings are freed on each pass, also when the second
    // read fails. The record only borrows them for AddBookmark.
    StoredStrings strings;
    outcome.last = file.ReadStringWithin(&strings.first);
    if (outcome.last == ResultOk) outcome.last = file.ReadStringWithin(&strings.second);
    if (outcome.last != ResultOk) return outcome;
    BOOKMARK_RECORD record{BookmarkRecordSize, BookmarkNewId, byte, flag, strings.first, strings.second};
    const uint32_t added = phone.AddBookmark(record);
    Keep(outcome, added);
    // A failure that MapError turns into ResultOk costs just this bookmark: Keep has noted it and
    // the loop goes on. Others end the list.
    if (CDEHandlerBase::MapError(added) != ResultOk) {
      outcome.last = added;
      return outcome;
    }
  }
  return outcome;
}

// Works in two passes, folders before files, so a file's folder can exist by the time the file is
// written.
BookmarkOutcome RestoreStoredFolderTree(CFileAccess& file, const WCHAR* root, BookmarkPhone& phone) {
  BookmarkOutcome outcome;
  const uint32_t folders = file.ReadDWord();
  if (!file.CountFits(folders, kStoredPathBytes)) {
    outcome.last = ErrorBadSection;
    return outcome;
  }
  for (uint32_t at = 0; at < folders && !phone.Cancelled() && outcome.last == ResultOk; ++at) {
    BSTR madePath = nullptr;
    outcome.last = file.ReadStringWithin(&madePath);
    // Takes ownership before the result is looked at, so the string is freed on every way out of
    // the pass.
    const platform::BstrOwner path(madePath);
    // After a failed read the loop condition ends the loop; an empty path is simply skipped.
    if (outcome.last != ResultOk || !path) continue;
    // A path outside the root is reported and skipped, but last stays ResultOk, so the remaining
    // folders are still made.
    if (!LiesWithin(TextOf(root), TextOf(path.get()))) {
      phone.Refused(ErrorBadArgument);
      Keep(outcome, ErrorBadArgument);
      continue;
    }
    // Unlike a file's result below, this one is not mapped: a folder that cannot be made ends the
    // restore before the files.
    outcome.last = phone.CreateFolder(path.get());
    Keep(outcome, outcome.last);
  }
  if (outcome.last != ResultOk) return outcome;
  const uint32_t files = file.ReadDWord();
  if (!file.CountFits(files, kStoredRecordBytes)) {
    outcome.last = ErrorBadSection;
    return outcome;
  }
  phone.BeginItems(files);
  for (uint32_t at = 0; at < files && !phone.Cancelled() && outcome.last == ResultOk; ++at) {
    const uint32_t written = phone.WriteFile();
    // Noted before the mapping, so a failure that MapError lets pass still shows in firstFailure.
    Keep(outcome, written);
    // A record that crosses the section's end ends the tree.
    outcome.last = written == ErrorBadSection ? written : CDEHandlerBase::MapError(written);
  }
  return outcome;
}

}  // namespace backup::qel
