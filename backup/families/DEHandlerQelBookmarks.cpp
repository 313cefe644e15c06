// The bookmarks section of the feature-phone backup: the phone's bookmark
// list read and written with the bookmark messages (format 1), or its
// bookmark folder kept as folder paths and item records (format 2).
#include <string_view>
#include <vector>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/OstrumRecords.h"
#include "backup/families/DEHandlerQel.h"
#include "backup/families/DevicePaths.h"
#include "platform/Owners.h"

using backup::qel::kBookmarkRoot;

namespace {

constexpr uint32_t kBookmarkDetail = 1;
constexpr uint32_t kProgressItems = 100;
constexpr uint32_t kLastIndex = 0xFFFF;
// The least a stored bookmark, folder path and item record take in a section.
constexpr uint64_t kStoredBookmarkBytes = 8;
constexpr uint64_t kStoredPathBytes = 2;
constexpr uint64_t kStoredRecordBytes = 22;

// The strings a read reply hands out.
struct ReadBookmarkRecord {
  BOOKMARK_RECORD record{BookmarkRecordSize, 0, 0, 0, nullptr, nullptr};
  ReadBookmarkRecord() = default;
  ~ReadBookmarkRecord() {
    SysFreeString(record.first);
    SysFreeString(record.second);
  }
  ReadBookmarkRecord(const ReadBookmarkRecord&) = delete;
  ReadBookmarkRecord& operator=(const ReadBookmarkRecord&) = delete;
};

std::u16string_view TextOf(const WCHAR* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text, platform::WideLength(text));
}

}  // namespace

uint32_t CDEHandlerQel::ReadBookmark(uint16_t index, BOOKMARK_RECORD* record) {
  BOOKMARK_ENTRY_MSG read{BookmarkEntryMsgSize, index, 0, record};
  return SendMessage(VeskMsgBookmarkRead, &read);
}

// --- Message form ------------------------------------------------------------------

uint32_t CDEHandlerQel::BackupBookmarksByMessage() {
  if (!Connected()) return ErrorBadHandle;
  Tell(DEPhaseSectionBegin, 0, kBookmarkDetail, 0);
  StartProgress(kProgressItems);
  uint32_t result = Stored(WriteByte(SectionFormatMessages));
  const uint64_t countPosition = GetPosition();
  if (result == ResultOk) result = Stored(WriteDWord(0));
  BOOKMARK_SHORT_MSG open{BookmarkShortMsgSize, 0, 0};
  if (result == ResultOk) result = Send(VeskMsgBookmarkOpen, &open);
  const bool opened = result == ResultOk;
  uint32_t stored = 0;
  for (uint32_t index = 0; opened && result == ResultOk && !Cancelled() && index <= kLastIndex; ++index) {
    const uint32_t percent = StepProgress();
    ReadBookmarkRecord read;
    const uint32_t status = ReadBookmark(static_cast<uint16_t>(index), &read.record);
    if (status == BookmarkStatusNoEntry) break;
    if (status != ResultOk) {
      result = ResultOfSend(status);
      Tell(DEPhaseError, 0, kBookmarkDetail, result);
      Tell(DEPhaseProgress, 0, kBookmarkDetail, percent);
      break;
    }
    const BOOKMARK_RECORD& record = read.record;
    for (const uint32_t written :
         {WriteWord(record.id), WriteByte(record.byte), WriteByte(record.flag != 0 ? 1 : 0), WriteString(record.first),
          WriteString(record.second)}) {
      if (result == ResultOk) result = Stored(written);
    }
    if (result != ResultOk) break;
    ++stored;
    Tell(DEPhaseProgress, 0, kBookmarkDetail, percent);
  }
  if (opened) Send(VeskMsgBookmarkClose, nullptr);
  // With none stored a read that ends the run keeps its code.
  if (opened && stored == 0 && MapError(result) == ResultOk) result = ErrorNotFound;
  if (result == ResultOk) result = Stored(WriteAt(countPosition, sizeof stored, &stored));
  if (Cancelled()) result = ErrorCancelled;
  if (result != ResultOk) Tell(DEPhaseError, 0, kBookmarkDetail, result);
  Tell(DEPhaseSectionEnd, 0, kBookmarkDetail, 0);
  return result;
}

uint32_t CDEHandlerQel::ClearBookmarks() {
  if (!Connected()) return ErrorBadHandle;
  BOOKMARK_SHORT_MSG open{BookmarkShortMsgSize, 0, 0};
  uint32_t result = Send(VeskMsgBookmarkOpen, &open);
  if (result != ResultOk) return result;
  std::vector<uint16_t> ids;
  for (uint32_t index = 0; result == ResultOk && !Cancelled() && index <= kLastIndex; ++index) {
    ReadBookmarkRecord read;
    const uint32_t status = ReadBookmark(static_cast<uint16_t>(index), &read.record);
    if (status == BookmarkStatusNoEntry) break;
    result = ResultOfSend(status);
    if (result == ResultOk) ids.push_back(read.record.id);
  }
  for (size_t at = 0; result == ResultOk && at < ids.size() && !Cancelled(); ++at) {
    BOOKMARK_SHORT_MSG remove{BookmarkShortMsgSize, ids[at], 0};
    const uint32_t status = SendMessage(VeskMsgBookmarkDelete, &remove);
    if (status != BookmarkStatusNoEntry) result = ResultOfSend(status);
  }
  Send(VeskMsgBookmarkClose, nullptr);
  return Cancelled() ? ErrorCancelled : result;
}

uint32_t CDEHandlerQel::RestoreStoredBookmarks() {
  Tell(DEPhaseSectionBegin, 0, kBookmarkDetail, 0);
  if (!Connected()) {
    Tell(DEPhaseError, 0, kBookmarkDetail, ErrorBadHandle);
    Tell(DEPhaseSectionEnd, 0, kBookmarkDetail, 0);
    return ErrorBadHandle;
  }
  BOOKMARK_SHORT_MSG open{BookmarkShortMsgSize, 0, 0};
  uint32_t result = Send(VeskMsgBookmarkOpen, &open);
  uint32_t firstRefusal = ResultOk;
  if (result == ResultOk) {
    const uint32_t count = ReadDWord();
    if (!CountFits(count, kStoredBookmarkBytes)) result = ErrorBadSection;
    if (result == ResultOk) StartProgress(count);
    for (uint32_t at = 0; result == ResultOk && at < count && !Cancelled(); ++at) {
      ReadWord();  // the id it had; the phone gives a new one
      const uint8_t byte = ReadByte();
      const uint8_t flag = ReadByte() != 0 ? 1 : 0;
      ReadBookmarkRecord stored;
      result = ReadStringWithin(&stored.record.first);
      if (result == ResultOk) result = ReadStringWithin(&stored.record.second);
      if (result != ResultOk) break;
      BOOKMARK_RECORD record{BookmarkRecordSize, BookmarkNewId, byte, flag, stored.record.first, stored.record.second};
      BOOKMARK_ENTRY_MSG add{BookmarkEntryMsgSize, 0, 0, &record};
      const uint32_t added = Send(VeskMsgBookmarkAdd, &add);
      if (added == ResultOk) {
        Tell(DEPhaseProgress, 0, kBookmarkDetail, StepProgress());
        continue;
      }
      Tell(DEPhaseError, 0, kBookmarkDetail, added);
      if (firstRefusal == ResultOk) firstRefusal = added;
      // A refused bookmark is reported and the next one still added.
      if (MapError(added) != ResultOk) result = added;
    }
  }
  Send(VeskMsgBookmarkClose, nullptr);
  Tell(DEPhaseSectionEnd, 0, kBookmarkDetail, 0);
  if (Cancelled()) return ErrorCancelled;
  return result != ResultOk ? result : firstRefusal;
}

// --- File form -----------------------------------------------------------------------

uint32_t CDEHandlerQel::BackupBookmarksFolder() {
  uint32_t result = OpenFileSystem();
  if (result != ResultOk) return result;
  Tell(DEPhaseSectionBegin, 0, kBookmarkDetail, 0);
  result = Stored(WriteByte(SectionFormatFiles));
  backup::Listing tree;
  if (result == ResultOk) result = GetDeviceFolderListing(kBookmarkRoot, &tree.root);
  bool patched = false;
  if (result == ResultOk) {
    StartProgress(tree.root.folder != nullptr ? tree.root.folder->treeFileCount : 0);
    const uint64_t folderPosition = GetPosition();
    uint32_t folders = 0;
    result = Stored(WriteDWord(0));
    if (result == ResultOk) result = WriteSubfolderPaths(&tree.root, &folders);
    if (result == ResultOk && folders > 0) {
      result = Stored(WriteAt(folderPosition, sizeof folders, &folders));
      patched = true;
    }
    const uint64_t filePosition = GetPosition();
    uint32_t files = 0;
    if (result == ResultOk) result = Stored(WriteDWord(0));
    if (result == ResultOk) result = BackupListingFiles(&tree.root, &files, kBookmarkDetail);
    if (result == ResultOk && files > 0) {
      result = Stored(WriteAt(filePosition, sizeof files, &files));
      patched = true;
    }
  }
  if (Cancelled()) {
    result = ErrorCancelled;
  } else if (result == ResultOk && !patched) {
    result = ErrorNotFound;
  }
  if (result != ResultOk) Tell(DEPhaseError, 0, kBookmarkDetail, result);
  Tell(DEPhaseSectionEnd, 0, kBookmarkDetail, 0);
  return result;
}

uint32_t CDEHandlerQel::WriteSubfolderPaths(const OSTRUM_FOLDER_LISTING* node, uint32_t* counter) {
  if (node == nullptr || counter == nullptr) return ErrorBadArgument;
  uint32_t result = ResultOk;
  for (uint32_t at = 0; at < node->subFolderCount && node->subFolders != nullptr && !Cancelled() && result == ResultOk;
       ++at) {
    const OSTRUM_FOLDER_LISTING& subfolder = node->subFolders[at];
    result = Stored(WriteString(subfolder.folderPath));
    if (result != ResultOk) break;
    ++*counter;
    result = MapError(WriteSubfolderPaths(&subfolder, counter));
  }
  return Cancelled() ? ErrorCancelled : result;
}

uint32_t CDEHandlerQel::RestoreBookmarksFolder() {
  if (Cancelled()) return ErrorCancelled;
  const uint32_t cleared = ClearDeviceFolder(kBookmarkRoot);
  if (MapError(cleared) != ResultOk) return cleared;
  const uint32_t result = RestoreFolderTree();
  return Cancelled() ? ErrorCancelled : result;
}

uint32_t CDEHandlerQel::CreateStoredFolder(const WCHAR* path) {
  // A stored path may only name a folder of the bookmark root.
  if (!backup::qel::LiesWithin(TextOf(kBookmarkRoot), TextOf(path))) return ErrorBadArgument;
  BSTR madeParent = nullptr;
  BSTR madeName = nullptr;
  uint32_t result = SplitPath(path, &madeParent, &madeName, true);
  const platform::BstrOwner parent(madeParent);
  const platform::BstrOwner name(madeName);
  if (result == ResultOk) result = OstrumCreateFolder(fileSystem_, name.get(), parent.get());
  return result == ErrorFolderExists ? ResultOk : result;
}

uint32_t CDEHandlerQel::RestoreFolderTree() {
  uint32_t result = OpenFileSystem();
  if (result != ResultOk) return result;
  uint32_t firstFailure = ResultOk;
  const auto failed = [&](uint32_t code) {
    Tell(DEPhaseError, 0, kBookmarkDetail, code);
    if (firstFailure == ResultOk) firstFailure = code;
  };
  const uint32_t folders = ReadDWord();
  if (!CountFits(folders, kStoredPathBytes)) return ErrorBadSection;
  for (uint32_t at = 0; at < folders && !Cancelled() && result == ResultOk; ++at) {
    BSTR madePath = nullptr;
    result = ReadStringWithin(&madePath);
    const platform::BstrOwner path(madePath);
    if (result != ResultOk || !path) continue;
    result = CreateStoredFolder(path.get());
    // A path outside the root is refused; the rest of the tree goes on.
    if (result == ErrorBadArgument) {
      failed(result);
      result = ResultOk;
    }
  }
  if (result != ResultOk) return Cancelled() ? ErrorCancelled : result;
  const uint32_t files = ReadDWord();
  if (!CountFits(files, kStoredRecordBytes)) return ErrorBadSection;
  StartProgress(files);
  for (uint32_t at = 0; at < files && !Cancelled() && result == ResultOk; ++at) {
    const uint32_t written = WriteDeviceFile(kBookmarkRoot, nullptr, true, false);
    if (written == ResultOk) {
      Tell(DEPhaseProgress, 0, kBookmarkDetail, StepProgress());
      continue;
    }
    failed(written);
    // A record that crosses the section's end ends the tree.
    result = written == ErrorBadSection ? written : MapError(written);
  }
  if (Cancelled()) return ErrorCancelled;
  return result != ResultOk ? result : firstFailure;
}
