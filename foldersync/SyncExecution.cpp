// The execution phase: the sorted plan carried out action by action through
// the items, the conflicts decided by the resolvers, and the new state
// written into both roots.
#include <utility>

#include "RuvResultCodes.h"
#include "foldersync/FolderSync.h"
#include "foldersync/FolderSyncLogDoc.h"
#include "platform/Time.h"

namespace {

constexpr SyncProgressRange kExecuteWindow{SyncNotifyCompare, 0, 80};
constexpr SyncProgressRange kWriteStateWindow{SyncNotifyWriteState, 80, 20};
constexpr uint64_t kFileTimeUnitsPerSecond = 10'000'000;

const SYNC_FILE_INFO* FileOf(const CSyncEntry* entry) {
  return entry == nullptr ? nullptr : static_cast<const SYNC_FILE_INFO*>(entry->record);
}
const SYNC_FOLDER_INFO* FolderOf(const CSyncEntry* entry) {
  return entry == nullptr ? nullptr : static_cast<const SYNC_FOLDER_INFO*>(entry->record);
}

bool IsDeletion(uint32_t code) { return code == SyncActionDeleteFile || code == SyncActionDeleteFolder; }
bool RecordsFile(uint32_t code) {
  return code == SyncActionUnchanged || code == SyncActionUpdateFile || code == SyncActionConflict ||
         code == SyncActionCopyNewFile;
}

// Now, in whole seconds as phones keep file times, so that both copies of the
// state read the same time.
FILETIME StateFileTime() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  uint64_t units = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  units -= units % kFileTimeUnitsPerSecond;
  return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

}  // namespace

CAbstractSyncItem* CFolderSync::OtherItem(const CAbstractSyncItem* item) const {
  return item == item2_ ? static_cast<CAbstractSyncItem*>(item1_) : item2_;
}

uint32_t CFolderSync::Execute() {
  if (!actions_.empty()) {
    const uint32_t executed = ExecuteActions(kExecuteWindow);
    if (executed != ResultOk) return executed;
    const uint32_t written = WriteNewState(kWriteStateWindow);
    PostNotification(SyncNotifyWriteState, 100, nullptr);
    if (written != ResultOk) return written;
  }
  ReleasePreviousState();
  ClearActions();
  return ResultOk;
}

uint32_t CFolderSync::ExecuteActions(const SyncProgressRange& window) {
  return core::Guarded([&] {
    const uint64_t count = actions_.size();
    for (uint64_t i = 0; i < count; ++i) {
      CheckCancel();
      CSyncAction& action = actions_[i];
      if (action.done != 0 || action.first == nullptr || action.first->item == nullptr) continue;
      const uint64_t percent = window.base + (uint64_t{window.range} * i * 100) / (count * 100);
      bool carriedOut = false;
      core::ThrowIfFailed(ExecuteAction(static_cast<uint32_t>(percent), action, carriedOut));
      if (carriedOut) action.done = 1;
    }
    return ResultOk;
  });
}

void CFolderSync::NotifyAction(uint32_t percent, uint32_t code, const CSyncEntry* first) {
  uint32_t notification = 0;
  if (code == SyncActionDeleteFile || code == SyncActionDeleteFolder) notification = SyncNotifyDeleted;
  else if (code == SyncActionUpdateFile) notification = SyncNotifyUpdated;
  else if (code == SyncActionCreateFolder || code == SyncActionCopyNewFile) notification = SyncNotifyCreated;
  if (notification != 0) PostNotification(notification, percent, first->key);
}

// The item operation of one action; ErrorCancelled when a copy was cancelled
// or a pre-delete answer cancels, otherwise the operation's own result, the
// item having reported a failure itself.
uint32_t CFolderSync::RunOperation(uint32_t code, CSyncEntry* first, CSyncEntry* second) {
  CAbstractSyncItem* item = first->item;
  switch (code) {
    case SyncActionDeleteFile: return item->DeleteFileChecked(FileOf(first));
    case SyncActionDeleteFolder: return item->DeleteFolderChecked(FolderOf(first));
    case SyncActionUpdateFile:
      return item->CopyFileTo(FileOf(first), second == nullptr ? OtherItem(item) : second->item);
    case SyncActionCreateFolder: return OtherItem(item)->CreateFolderReported(FolderOf(first));
    case SyncActionCopyNewFile: return item->CopyFileTo(FileOf(first), OtherItem(item));
    default: return ResultOk;
  }
}

uint32_t CFolderSync::ExecuteAction(uint32_t percent, CSyncAction& action, bool& carriedOut) {
  return core::Guarded([&] {
    if (action.code != SyncActionConflict) {
      NotifyAction(percent, action.code, action.first);
      const uint32_t result = RunOperation(action.code, action.first, action.second);
      if (result == ErrorCancelled) return ErrorCancelled;
      carriedOut = result == ResultOk;
      return ResultOk;
    }
    CConflictProcessor* resolvers = ConflictsIfAny();
    const uint32_t answer =
        resolvers == nullptr ? 0 : resolvers->Resolve(FileOf(action.first), FileOf(action.second));
    if (answer != SyncConflictFirstWins && answer != SyncConflictSecondWins) {
      // Left as they are, the two files enter the new state only when they
      // are alike, so that neither is later copied over the other unasked.
      carriedOut = action.second != nullptr &&
                   FileOf(action.first)->fileSize == FileOf(action.second)->fileSize &&
                   FileOf(action.first)->modified.dwLowDateTime == FileOf(action.second)->modified.dwLowDateTime &&
                   FileOf(action.first)->modified.dwHighDateTime == FileOf(action.second)->modified.dwHighDateTime;
      return ResultOk;
    }
    if (answer == SyncConflictSecondWins) std::swap(action.first, action.second);
    NotifyAction(percent, SyncActionUpdateFile, action.first);
    const uint32_t result = RunOperation(SyncActionUpdateFile, action.first, action.second);
    if (result == ErrorCancelled) return ErrorCancelled;
    carriedOut = result == ResultOk;
    return ResultOk;
  });
}

uint32_t CFolderSync::KeepPreviousRecord(CFolderSyncLogDoc& document, const CSyncAction& action) {
  if (previousState_ == nullptr || IsDeletion(action.code)) return ResultOk;
  CSyncEntry* previous = nullptr;
  if (RecordsFile(action.code)) {
    if (previousState_->FindFile(&previous, action.key) != ResultOk) return ResultOk;
    return document.AddFile(FileOf(previous));
  }
  if (previousState_->FindFolder(&previous, action.key) != ResultOk) return ResultOk;
  return document.AddFolder(FolderOf(previous));
}

uint32_t CFolderSync::WriteNewState(const SyncProgressRange& window) {
  return core::Guarded([&] {
    CheckCancel();
    if ((flags_ & SyncFlagNoStateWrite) != 0) return ResultOk;
    CFolderSyncLogDoc document(this);
    core::ThrowIfFailed(document.CreateSkeleton());
    const uint64_t count = actions_.size();
    for (uint64_t i = 0; i < count; ++i) {
      CheckCancel();
      PostProgress(window, i, count);
      const CSyncAction& action = actions_[i];
      if (action.done == 0) {
        core::ThrowIfFailed(KeepPreviousRecord(document, action));
      } else if (RecordsFile(action.code)) {
        core::ThrowIfFailed(document.AddFile(FileOf(action.first)));
      } else if (action.code == SyncActionFolderKept || action.code == SyncActionCreateFolder) {
        core::ThrowIfFailed(document.AddFolder(FolderOf(action.first)));
      }
    }
    return SaveStateFiles(document);
  });
}

// Both copies are staged before either goes in place, so that a failure
// leaves both roots with the previous state and the next run still has it.
// The phone's copy goes in place first: placing it is another write, while
// the PC's is a rename.
uint32_t CFolderSync::SaveStateFiles(CFolderSyncLogDoc& document) {
  const FILETIME modified = StateFileTime();
  uint32_t saved = item1_->StageStateFile(&document, &modified);
  if (saved == ResultOk) saved = item2_->StageStateFile(&document, &modified);
  const bool phoneFirst = item2_->ItemType() > item1_->ItemType();
  CFolderSyncItem* first = phoneFirst ? item2_ : item1_;
  CFolderSyncItem* second = phoneFirst ? item1_ : item2_;
  if (saved == ResultOk) saved = first->PlaceStateFile();
  if (saved == ResultOk) saved = second->PlaceStateFile();
  if (saved != ResultOk) {
    item1_->DiscardStateFile();
    item2_->DiscardStateFile();
  }
  return saved;
}
