// The planning phase: the previous state, the two scans, the comparison of
// the three sets of entries, the sorted plan and its summary.
#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "RuvResultCodes.h"
#include "foldersync/FolderSync.h"
#include "foldersync/FolderSyncItem.h"
#include "foldersync/SyncTree.h"
#include "platform/CodePages.h"
#include "platform/Memory.h"
#include "transfer/TransferLog.h"

namespace {

constexpr SyncProgressRange kLoadStateWindow{SyncNotifyLoadState, 0, 15};
constexpr SyncProgressRange kScanFirstWindow{SyncNotifyScanFirst, 15, 20};
constexpr SyncProgressRange kScanSecondWindow{SyncNotifyScanSecond, 35, 20};
constexpr SyncProgressRange kCompareWindow{SyncNotifyCompare, 55, 45};

CSyncEntry* Found(const CAbstractSyncItem& item, const CSyncEntry& entry, bool file) {
  CSyncEntry* found = nullptr;
  const uint32_t result = file ? item.FindFile(&found, entry.key) : item.FindFolder(&found, entry.key);
  return result == ResultOk ? found : nullptr;
}

void MarkVisited(std::initializer_list<CSyncEntry*> entries) {
  for (CSyncEntry* entry : entries) {
    if (entry != nullptr) entry->visited = 1;
  }
}

template <class Each>
void ForEachEntry(const CAbstractSyncItem& item, bool files, Each each) {
  const uint32_t count = files ? item.FileEntryCount() : item.FolderEntryCount();
  for (uint32_t i = 0; i < count; ++i) {
    CSyncEntry* entry = nullptr;
    core::ThrowIfFailed(files ? item.GetFileEntry(&entry, i) : item.GetFolderEntry(&entry, i));
    each(i, *entry);
  }
}

// Lists a PC tree on a thread of its own for its scan to come; a listing
// that a failed planning never scanned goes with it.
class TreeListingAhead {
 public:
  explicit TreeListingAhead(CFolderSyncItem& item) : item_(item) { item_.ListTreeAhead(); }
  ~TreeListingAhead() { item_.DropTreeListing(); }
  TreeListingAhead(const TreeListingAhead&) = delete;
  TreeListingAhead& operator=(const TreeListingAhead&) = delete;

 private:
  CFolderSyncItem& item_;
};

}  // namespace

void CFolderSync::CheckCancel() const {
  if (CancelRequested()) throw uint32_t{ErrorCancelled};
}

void CFolderSync::AddAction(uint32_t code, CSyncEntry* first, CSyncEntry* second) {
  if (first == nullptr) return;
  actions_.push_back(CSyncAction{first->key, code, first, second, 0});
}

void CFolderSync::AddDecision(const SyncDecision& decision) {
  AddAction(decision.code, decision.first, decision.second);
}

uint32_t CFolderSync::Prepare(SYNC_SUMMARY_INFO* summary) {
  return core::Guarded([&] {
    // A plan never outlives the scans it was made from.
    ClearActions();
    ReleasePreviousState();
    cancel_.store(0);
    ClearSummary(summary);
    if (item1_ == nullptr || item2_ == nullptr) return ErrorBadPointer;
    if (item1_->IsSameItem(item2_) != 0) return ErrorBadArgument;
    // The scans rebuild both trees anyway; releasing them first also drops a
    // phone session that a lost connection left behind, so that the state
    // check below does not fail on it.
    core::ThrowIfFailed(item1_->ClearEntries());
    core::ThrowIfFailed(item2_->ClearEntries());
    RenewSharedKeys();
    // The first tree is listed while the state is read, the second while
    // the first is scanned. The state's document is the largest thing the
    // planning holds for a while: it is gone, and its memory given back,
    // before the second listing grows on a thread that could not reuse it.
    const TreeListingAhead firstListing(*item1_);
    if ((flags_ & SyncFlagIgnoreState) == 0 && StateFilesDiffer() == 0) {
      LoadPreviousState(kLoadStateWindow);
      platform::ReturnFreedHeapPages();
    }
    const TreeListingAhead secondListing(*item2_);
    // A scan that could not read its whole tree would make every entry it
    // missed look deleted: the synchronisation ends before comparing.
    core::ThrowIfFailed(item1_->Scan(&kScanFirstWindow));
    core::ThrowIfFailed(item2_->Scan(&kScanSecondWindow));
    return Plan(item1_, item2_, previousState_.get(), flags_, summary);
  });
}

void CFolderSync::ClearSummary(SYNC_SUMMARY_INFO* summary) {
  if (summary == nullptr) return;
  *summary = SYNC_SUMMARY_INFO{};
  summary->size = sizeof(SYNC_SUMMARY_INFO);
}

uint32_t CFolderSync::Plan(CFolderSyncItem* item1, CFolderSyncItem* item2, CAbstractSyncItem* previous,
                           uint32_t flags, SYNC_SUMMARY_INFO* summary) {
  return core::Guarded([&] {
    if (item1 != item1_ || item2 != item2_) {
      std::lock_guard hold(itemsLock_);
      item1_ = item1;
      item2_ = item2;
    }
    flags_ = flags;
    ClearActions();
    ClearSummary(summary);
    core::ThrowIfFailed(Compare(previous, kCompareWindow));
    return summary == nullptr ? ResultOk : CountSummary(summary);
  });
}

uint32_t CFolderSync::StateFilesDiffer() {
  SYNC_FILE_INFO first{};
  SYNC_FILE_INFO second{};
  const uint32_t firstResult = item1_->GetStateFileInfo(&first);
  const uint32_t secondResult = item2_->GetStateFileInfo(&second);
  const bool differ = firstResult != ResultOk || secondResult != ResultOk || first.fileSize != second.fileSize ||
                      first.modified.dwLowDateTime != second.modified.dwLowDateTime ||
                      first.modified.dwHighDateTime != second.modified.dwHighDateTime ||
                      first.name == nullptr || second.name == nullptr || _wcsicmp(first.name, second.name) != 0;
  SysFreeString(first.name);
  SysFreeString(second.name);
  return differ ? 1 : 0;
}

uint32_t CFolderSync::LoadPreviousState(const SyncProgressRange& window) {
  PostNotification(window.code, window.base, nullptr);
  const uint32_t loaded = core::Guarded([&] {
    // The PC's copy is preferred: the lower item type reads.
    CFolderSyncItem* reader = item2_->ItemType() < item1_->ItemType() ? item2_ : item1_;
    auto document = std::make_unique<CXMLParser>();
    // The parse has decoded the state's texts already: decoded once more, a
    // name such as "x&amp;y" would read as "x&y", and its file would lose
    // its previous state.
    document->SetRawText(1);
    core::ThrowIfFailed(reader->LoadStateFile(document.get()));
    core::ThrowIfFailed(document->CheckDocument());
    auto state = std::make_unique<CLogSyncItem>(this);
    core::ThrowIfFailed(state->SetDocument(document.get()));
    core::ThrowIfFailed(state->Scan(&window));
    // The document holds the whole state a second time, as a tree of nodes:
    // it goes before the items are scanned, so that it never adds to the
    // planning's peak.
    state->ForgetDocument();
    previousState_ = std::move(state);
  });
  PostNotification(window.code, window.base + window.range, nullptr);
  return loaded;
}

uint32_t CFolderSync::Compare(CAbstractSyncItem* previous, const SyncProgressRange& window) {
  PostNotification(window.code, window.base, nullptr);
  const uint32_t third = window.range / 3;
  const SyncProgressRange steps[3] = {{window.code, window.base, third},
                                      {window.code, window.base + third, third},
                                      {window.code, window.base + 2 * third, third}};
  // Nearly every key gets one action: the plan is made in one block of about
  // its size, where doubling would leave up to half of it unused.
  const auto entries = [](const CAbstractSyncItem* item) {
    return item == nullptr ? size_t{0} : size_t{item->FileEntryCount()} + item->FolderEntryCount();
  };
  actions_.reserve(std::max({entries(previous), entries(item1_), entries(item2_)}));
  if (previous != nullptr) core::ThrowIfFailed(CompareWithPreviousState(*previous, steps[0]));
  core::ThrowIfFailed(CompareNewEntries(steps[1]));
  core::ThrowIfFailed(CompareRemainingEntries(steps[2]));
  KeepFoldersWithCopiesBelow();
  std::sort(actions_.begin(), actions_.end(), ActionLess);
  PostNotification(window.code, window.base + window.range, nullptr);
  return ResultOk;
}

uint32_t CFolderSync::CompareWithPreviousState(CAbstractSyncItem& state, const SyncProgressRange& window) {
  const bool oneWay = (flags_ & SyncFlagOneWay) != 0;
  const uint32_t files = state.FileEntryCount();
  ForEachEntry(state, true, [&](uint32_t i, CSyncEntry& previous) {
    CheckCancel();
    PostProgress(window, i + 1, files);
    CSyncEntry* first = Found(*item1_, previous, true);
    CSyncEntry* second = Found(*item2_, previous, true);
    AddDecision(oneWay ? DecideFileOneWay(&previous, first, second) : DecideFileTwoWay(&previous, first, second));
    MarkVisited({&previous, first, second});
  });
  ForEachEntry(state, false, [&](uint32_t, CSyncEntry& previous) {
    CheckCancel();
    CSyncEntry* first = Found(*item1_, previous, false);
    CSyncEntry* second = Found(*item2_, previous, false);
    AddDecision(oneWay ? DecideFolderOneWay(&previous, first, second)
                       : DecideFolderTwoWay(&previous, first, second));
    MarkVisited({&previous, first, second});
  });
  return ResultOk;
}

uint32_t CFolderSync::CompareNewEntries(const SyncProgressRange& window) {
  const uint32_t files = item1_->FileEntryCount();
  ForEachEntry(*item1_, true, [&](uint32_t i, CSyncEntry& entry) {
    CheckCancel();
    PostProgress(window, i + 1, files);
    if (entry.visited != 0) return;
    CSyncEntry* other = Found(*item2_, entry, true);
    AddAction(other != nullptr ? SyncActionConflict : SyncActionCopyNewFile, &entry, other);
    MarkVisited({&entry, other});
  });
  ForEachEntry(*item1_, false, [&](uint32_t, CSyncEntry& entry) {
    CheckCancel();
    if (entry.visited != 0) return;
    CSyncEntry* other = Found(*item2_, entry, false);
    AddAction(other != nullptr ? SyncActionFolderKept : SyncActionCreateFolder, &entry, nullptr);
    MarkVisited({&entry, other});
  });
  return ResultOk;
}

uint32_t CFolderSync::CompareRemainingEntries(const SyncProgressRange& window) {
  const uint32_t files = item2_->FileEntryCount();
  ForEachEntry(*item2_, true, [&](uint32_t i, CSyncEntry& entry) {
    CheckCancel();
    PostProgress(window, i + 1, files);
    if (entry.visited != 0) return;
    AddAction(SyncActionCopyNewFile, &entry, nullptr);
    MarkVisited({&entry});
  });
  ForEachEntry(*item2_, false, [&](uint32_t, CSyncEntry& entry) {
    if (entry.visited != 0) return;
    AddAction(SyncActionCreateFolder, &entry, nullptr);
    MarkVisited({&entry});
  });
  return ResultOk;
}

// A folder deleted on one side is made there again, instead of deleted on the
// other, when the plan copies a file or creates a folder below it towards
// that side: the copy would otherwise land in a folder about to go, or go
// with it.
void CFolderSync::KeepFoldersWithCopiesBelow() {
  std::set<std::pair<const CAbstractSyncItem*, std::u16string>> foldersAboveCopies;
  for (const CSyncAction& action : actions_) {
    if (action.code != SyncActionCopyNewFile && action.code != SyncActionCreateFolder) continue;
    const std::u16string key = transfer::FoldedKey(foldersync::TextOf(action.key));
    // Every ancestor folder key, the root's excluded; a folder's own key too.
    for (size_t at = key.find(u'\\', 1); at != std::u16string::npos; at = key.find(u'\\', at + 1))
      foldersAboveCopies.emplace(action.first->item, key.substr(0, at + 1));
  }
  if (foldersAboveCopies.empty()) return;
  for (CSyncAction& action : actions_) {
    if (action.code != SyncActionDeleteFolder) continue;
    const std::u16string key = transfer::FoldedKey(foldersync::TextOf(action.key));
    if (foldersAboveCopies.contains({action.first->item, key})) action.code = SyncActionCreateFolder;
  }
}

uint32_t CFolderSync::CountSummary(SYNC_SUMMARY_INFO* summary) {
  for (const CSyncAction& action : actions_) {
    CheckCancel();
    if (action.done != 0) continue;
    switch (action.code) {
      case SyncActionUnchanged: ++summary->unchangedFiles; break;
      case SyncActionFolderKept: ++summary->keptFolders; break;
      case SyncActionDeleteFile: ++summary->deletedFiles; break;
      case SyncActionDeleteFolder: ++summary->deletedFolders; break;
      case SyncActionUpdateFile: ++summary->updatedFiles; break;
      case SyncActionConflict: ++summary->conflicts; break;
      case SyncActionCreateFolder: ++summary->createdFolders; break;
      case SyncActionCopyNewFile: ++summary->newFiles; break;
      default: break;
    }
  }
  return ResultOk;
}
