// The bookmarks section of the feature-phone backup: the phone's bookmark
// list read and written with the bookmark messages (format 1), or its
// bookmark folder kept as folder paths and item records (format 2).
#include <vector>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/OstrumRecords.h"
#include "backup/families/BookmarkSection.h"
#include "backup/families/DEHandlerQel.h"
#include "platform/Owners.h"

using backup::qel::kBookmarkRoot;

namespace {

constexpr uint32_t kBookmarkDetail = 1;
// The number of bookmarks is not known before the walk ends, so its progress runs over a fixed
// hundred steps, one taken per index tried.
constexpr uint32_t kProgressItems = 100;
// The read message takes a 16-bit index. The loops count in 32 bits, so that index 0xFFFF is still
// tried and the counter then passes the limit instead of wrapping to 0.
constexpr uint32_t kLastIndex = 0xFFFF;

// The strings a read reply hands out.
struct ReadBookmarkRecord {
  // Both strings start as null, so a read that fails before handing any out leaves the destructor
  // nothing to free.
  BOOKMARK_RECORD record{BookmarkRecordSize, 0, 0, 0, nullptr, nullptr};
  ReadBookmarkRecord() = default;
  ~ReadBookmarkRecord() {
    SysFreeString(record.first);
    SysFreeString(record.second);
  }
  // A copy would hold the same two strings and free them a second time.
  ReadBookmarkRecord(const ReadBookmarkRecord&) = delete;
  ReadBookmarkRecord& operator=(const ReadBookmarkRecord&) = delete;
};

}  // namespace

// The handler in the phone's place while a section is written back: each
// item goes out and its outcome is reported.
class CDEHandlerQel::BookmarkSender : public backup::qel::BookmarkPhone {
 public:
  explicit BookmarkSender(CDEHandlerQel& handler) : handler_(handler) {}

  bool Cancelled() const override { return handler_.Cancelled(); }
  void BeginItems(uint32_t count) override { handler_.StartProgress(count); }
  uint32_t AddBookmark(BOOKMARK_RECORD& record) override {
    BOOKMARK_ENTRY_MSG add{BookmarkEntryMsgSize, 0, 0, &record};
    return Told(handler_.Send(VeskMsgBookmarkAdd, &add));
  }
  // Reports a failure only; a created folder takes no progress step, unlike a bookmark or a file,
  // whose outcome goes through Told.
  uint32_t CreateFolder(const WCHAR* path) override {
    const uint32_t created = handler_.CreateStoredFolder(path);
    if (created != ResultOk) handler_.Tell(DEPhaseError, 0, kBookmarkDetail, created);
    return created;
  }
  // The item record is read and written by WriteDeviceFile, which refuses a folder outside the
  // bookmark root. No path lists are kept, because nothing is removed after this restore.
  uint32_t WriteFile() override { return Told(handler_.WriteDeviceFile(kBookmarkRoot, nullptr, true, false)); }
  void Refused(uint32_t code) override { handler_.Tell(DEPhaseError, 0, kBookmarkDetail, code); }

 private:
  // Reports one item's outcome and hands the result back unchanged. Progress advances on success
  // only.
  uint32_t Told(uint32_t result) {
    if (result == ResultOk) {
      handler_.Tell(DEPhaseProgress, 0, kBookmarkDetail, handler_.StepProgress());
    } else {
      handler_.Tell(DEPhaseError, 0, kBookmarkDetail, result);
    }
    return result;
  }

  CDEHandlerQel& handler_;
};

// Answers the layer's raw status, not a mapped result, because the callers must tell
// BookmarkStatusNoEntry, the end of the list, from a failure.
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
  // The count is not known yet: a zero is written here and overwritten once the walk has ended
  // well.
  const uint64_t countPosition = GetPosition();
  if (result == ResultOk) result = Stored(WriteDWord(0));
  BOOKMARK_SHORT_MSG open{BookmarkShortMsgSize, 0, 0};
  if (result == ResultOk) result = Send(VeskMsgBookmarkOpen, &open);
  // Remembered apart from `result`, which later steps change: the close message is owed exactly
  // when the open succeeded.
  const bool opened = result == ResultOk;
  uint32_t stored = 0;
  for (uint32_t index = 0; opened && result == ResultOk && !Cancelled() && index <= kLastIndex; ++index) {
    // Stepped before the read, so that a failed read can still report its percent.
    const uint32_t percent = StepProgress();
    ReadBookmarkRecord read;
    const uint32_t status = ReadBookmark(static_cast<uint16_t>(index), &read.record);
    // The regular end of the list: `result` stays 0. With indexes 0 to 2 stored, index 3 answers
    // this and the count becomes 3.
    if (status == BookmarkStatusNoEntry) break;
    if (status != ResultOk) {
      result = ResultOfSend(status);
      Tell(DEPhaseError, 0, kBookmarkDetail, result);
      Tell(DEPhaseProgress, 0, kBookmarkDetail, percent);
      break;
    }
    const BOOKMARK_RECORD& record = read.record;
    // The braces run the five writes in order before the loop looks at their codes, and the first
    // failure is the one kept. The flag is stored as 0 or 1 whatever nonzero value the phone gave.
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
  // Reached with at least one bookmark stored. After a failed read or write the placeholder stays
  // zero and the failure is answered.
  if (result == ResultOk) result = Stored(WriteAt(countPosition, sizeof stored, &stored));
  if (Cancelled()) result = ErrorCancelled;
  if (result != ResultOk) Tell(DEPhaseError, 0, kBookmarkDetail, result);
  Tell(DEPhaseSectionEnd, 0, kBookmarkDetail, 0);
  return result;
}

// Works in two passes: the first walks the indexes and gathers the ids, the second deletes by id.
// Nothing is deleted while the index walk runs, so the walk does not depend on how the phone
// renumbers its list.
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
    // A bookmark that is already gone is as good as deleted, so this status does not end the loop.
    if (status != BookmarkStatusNoEntry) result = ResultOfSend(status);
  }
  Send(VeskMsgBookmarkClose, nullptr);
  return Cancelled() ? ErrorCancelled : result;
}

uint32_t CDEHandlerQel::RestoreStoredBookmarks() {
  // The begin notice comes before the connection test, so that the error is reported between a
  // begin and an end.
  Tell(DEPhaseSectionBegin, 0, kBookmarkDetail, 0);
  if (!Connected()) {
    Tell(DEPhaseError, 0, kBookmarkDetail, ErrorBadHandle);
    Tell(DEPhaseSectionEnd, 0, kBookmarkDetail, 0);
    return ErrorBadHandle;
  }
  BOOKMARK_SHORT_MSG open{BookmarkShortMsgSize, 0, 0};
  uint32_t result = Send(VeskMsgBookmarkOpen, &open);
  if (result == ResultOk) {
    BookmarkSender phone(*this);
    const backup::qel::BookmarkOutcome outcome = backup::qel::RestoreStoredBookmarkList(*this, phone);
    // The outcome's `last` is answered before its `firstFailure`, which counts only when `last` is
    // 0.
    result = outcome.last != ResultOk ? outcome.last : outcome.firstFailure;
  }
  Send(VeskMsgBookmarkClose, nullptr);
  Tell(DEPhaseSectionEnd, 0, kBookmarkDetail, 0);
  return Cancelled() ? ErrorCancelled : result;
}

// --- File form -----------------------------------------------------------------------

uint32_t CDEHandlerQel::BackupBookmarksFolder() {
  // A failure to open the session returns before the begin notice, so no end notice is owed.
  uint32_t result = OpenFileSystem();
  if (result != ResultOk) return result;
  Tell(DEPhaseSectionBegin, 0, kBookmarkDetail, 0);
  result = Stored(WriteByte(SectionFormatFiles));
  backup::Listing tree;
  if (result == ResultOk) result = GetDeviceFolderListing(kBookmarkRoot, &tree.root);
  // Set when either count is overwritten, that is when the tree has at least one subfolder or
  // file. Two empty subfolders are enough: the folder count becomes 2, the file count stays 0 and
  // the section is kept.
  bool patched = false;
  if (result == ResultOk) {
    StartProgress(tree.root.folder != nullptr ? tree.root.folder->treeFileCount : 0);
    const uint64_t folderPosition = GetPosition();
    uint32_t folders = 0;
    // The section's layout after the format byte: folder count, folder paths, file count, item
    // records. Both counts start at zero and keep it when there is nothing to count.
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

// Writes the paths depth first, a folder before its own subfolders, so that a reader taking them
// in order meets the parent first. The node's own path is not written. For a root with A (holding
// A1) and B it writes A, A1, B, and the shared counter ends at 3.
uint32_t CDEHandlerQel::WriteSubfolderPaths(const OSTRUM_FOLDER_LISTING* node, uint32_t* counter) {
  if (node == nullptr || counter == nullptr) return ErrorBadArgument;
  uint32_t result = ResultOk;
  for (uint32_t at = 0; at < node->subFolderCount && node->subFolders != nullptr && !Cancelled() && result == ResultOk;
       ++at) {
    const OSTRUM_FOLDER_LISTING& subfolder = node->subFolders[at];
    result = Stored(WriteString(subfolder.folderPath));
    if (result != ResultOk) break;
    ++*counter;
    // A failure below this folder that does not end the run is dropped here, and the walk goes on
    // with the next sibling.
    result = MapError(WriteSubfolderPaths(&subfolder, counter));
  }
  return Cancelled() ? ErrorCancelled : result;
}

uint32_t CDEHandlerQel::RestoreBookmarksFolder() {
  if (Cancelled()) return ErrorCancelled;
  const uint32_t cleared = ClearDeviceFolder(kBookmarkRoot);
  // Only a failure that ends the run stops here; after another one the stored tree is written into
  // what is left of the folder.
  if (MapError(cleared) != ResultOk) return cleared;
  const uint32_t result = RestoreFolderTree();
  return Cancelled() ? ErrorCancelled : result;
}

// Needs the file-system session to be open; RestoreFolderTree opens it before it hands out the
// sender that calls this.
uint32_t CDEHandlerQel::CreateStoredFolder(const WCHAR* path) {
  BSTR madeParent = nullptr;
  BSTR madeName = nullptr;
  uint32_t result = SplitPath(path, &madeParent, &madeName, true);
  // The owners take the strings before the result is looked at, so whatever a failing split made
  // is freed as well.
  const platform::BstrOwner parent(madeParent);
  const platform::BstrOwner name(madeName);
  if (result == ResultOk) result = OstrumCreateFolder(fileSystem_, name.get(), parent.get());
  // An existing folder is what was wanted, and counts as created.
  return result == ErrorFolderExists ? ResultOk : result;
}

uint32_t CDEHandlerQel::RestoreFolderTree() {
  const uint32_t result = OpenFileSystem();
  if (result != ResultOk) return result;
  BookmarkSender phone(*this);
  const backup::qel::BookmarkOutcome outcome = backup::qel::RestoreStoredFolderTree(*this, kBookmarkRoot, phone);
  // A cancel is answered before whatever failure it may have caused in the restore.
  if (Cancelled()) return ErrorCancelled;
  return outcome.last != ResultOk ? outcome.last : outcome.firstFailure;
}
