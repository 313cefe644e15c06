// The handle's lifecycle, its notification path, its cancel and what its
// items ask of it.
#include "foldersync/FolderSync.h"

#include "core/HandleCalls.h"

#include "RuvResultCodes.h"
#include "foldersync/SyncTree.h"
#include "outside/Ostrum.h"
#include "platform/CodePages.h"

namespace {

constexpr uint32_t kStopTimeoutRunning = 2000;

}  // namespace

// Only a file directly in the item root can match: its parent has the location "\" and no name.
// With the state name foldersync.xml, both that name and foldersync.xml.new are left out, in any
// letter case; the same names in a subfolder stay in.
uint32_t CFolderSyncStateFilter::FilterFile(const SYNC_FILE_INFO* file) {
  // Without a parent the file's place in the tree is unknown, so it is left out.
  if (file == nullptr || file->parent == nullptr) return 1;
  const SYNC_FOLDER_INFO& parent = *file->parent;
  const bool inRoot = foldersync::TextOf(parent.location) == u"\\" && !foldersync::HasName(parent.name);
  const char16_t* stateName = handle_.GetStateFileName();
  if (!inRoot || file->name == nullptr || stateName == nullptr) return 0;
  if (_wcsicmp(file->name, stateName) == 0) return 1;
  return _wcsicmp(file->name, foldersync::StagedStateFileName(stateName).c_str()) == 0 ? 1 : 0;
}

CFolderSync::CFolderSync() : filters_(std::make_unique<CFileFilterSet>(this)) {
  // The set keeps the address of stateFilter_, which is declared before filters_ and therefore
  // outlives it.
  filters_->AddFilterObject(&stateFilter_);
}

CFolderSync::~CFolderSync() {
  StopAndAwaitEnd();
  Close();
  if (apiInitialized_) OstrumUninitialize(0);
}

uint32_t CFolderSync::Init() {
  if (Start() != ResultOk) return ErrorUnexpected;
  SetStopTimeout(kStopTimeoutRunning);
  if (OstrumInitialize(OstrumGetAPIVersion(), 0, 0) != ResultOk) return ErrorInitFailed;
  // Set only after success, so the destructor does not undo an initialisation that never took
  // place.
  apiInitialized_ = true;
  return ResultOk;
}

uint32_t CFolderSync::SetStateFileName(const char16_t* name) {
  // A null name and a failed allocation both end here as null, and the earlier name is gone in
  // either case.
  stateFileName_.reset(SysAllocString(name));
  return stateFileName_ == nullptr ? ErrorUnexpected : ResultOk;
}

uint32_t CFolderSync::Close() {
  {
    std::lock_guard hold(conflictsLock_);
    conflicts_.reset();
  }
  // From here on FilterFile and FilterFolder answer 0, and the exports that register filters find
  // no set and do nothing.
  filters_.reset();
  ClearActions();
  ReleasePreviousState();
  return ResultOk;
}

void CFolderSync::ReleasePreviousState() {
  previousState_.reset();
}

CConflictProcessor& CFolderSync::Conflicts() {
  std::lock_guard hold(conflictsLock_);
  if (conflicts_ == nullptr) conflicts_ = std::make_unique<CConflictProcessor>(this);
  return *conflicts_;
}

bool CFolderSync::ForgetItem(const CFolderSyncItem* item) {
  std::lock_guard hold(itemsLock_);
  const bool inUse = item1_ == item || item2_ == item;
  if (inUse && synchronising_) return false;
  // The pointers outlast a finished run, so they are cleared here; otherwise a later Cancel would
  // reach a deleted item.
  if (item1_ == item) item1_ = nullptr;
  if (item2_ == item) item2_ = nullptr;
  return true;
}

// A successful call must be followed by RunSynchronize, which clears synchronising_; without it
// the handle stays busy and its two items cannot be closed.
uint32_t CFolderSync::BeginSynchronize(CFolderSyncItem* item1, CFolderSyncItem* item2, uint32_t flags) {
  std::lock_guard hold(itemsLock_);
  if (synchronising_) return ErrorDeviceBusy;
  synchronising_ = true;
  item1_ = item1;
  item2_ = item2;
  flags_ = flags;
  return ResultOk;
}

uint32_t CFolderSync::RunSynchronize(SYNC_SUMMARY_INFO* summary) {
  const uint32_t prepared = Prepare(summary);
  // A failed planning returns its own code, and a preview returns the planning's result; Execute
  // runs only after a good plan without SyncFlagPreview.
  const uint32_t result = prepared != ResultOk || (flags_ & SyncFlagPreview) != 0 ? prepared : Execute();
  std::lock_guard hold(itemsLock_);
  synchronising_ = false;
  return result;
}

uint32_t CFolderSync::Cancel() {
  if (cancel_.exchange(1) != 0) return ResultOk;
  {
    // ForgetItem takes the same lock, so an item cannot be forgotten and deleted while its
    // transfer is being cancelled.
    std::lock_guard hold(itemsLock_);
    for (CFolderSyncItem* item : {item1_, item2_}) {
      if (item != nullptr) item->CancelTransfer();
    }
  }
  PostNotification(SyncNotifyCancelled, 0, nullptr);
  return ResultOk;
}

void CFolderSync::PostNotification(uint32_t code, uint32_t percent, const char16_t* text) {
  core::Guarded([&] {
    // The worker delivers later, when the caller's text may be gone, so the notification carries
    // its own copy. A null text is allowed; a null copy of a real text means the allocation
    // failed.
    platform::BstrOwner copy(text == nullptr ? nullptr : SysAllocString(text));
    if (text != nullptr && copy == nullptr) throw uint32_t{ErrorOutOfMemory};
    Post(new CFSyncNotifyData{code, percent, std::move(copy)});
  });
}

void CFolderSync::PostProgress(const SyncProgressRange& window, uint64_t done, uint64_t total) {
  if (ProgressMoved(window, done, total)) PostNotification(window.code, ProgressPercent(window, done, total), nullptr);
}

uint32_t CFolderSync::FilterFile(const SYNC_FILE_INFO* file) {
  return filters_ == nullptr ? 0 : filters_->FilterFile(file);
}

uint32_t CFolderSync::FilterFolder(const SYNC_FOLDER_INFO* folder) {
  return filters_ == nullptr ? 0 : filters_->FilterFolder(folder);
}

uint32_t CFolderSync::DispatchNotification(uint32_t code, uint32_t percent, const char16_t* text) {
  uint32_t answer = ResultOk;
  void* textArgument = const_cast<char16_t*>(text);
  ForEachCallback([&](void* member) {
    // Each answer replaces the last, but ErrorCancelled sticks: the remaining callbacks are
    // skipped and the listeners are not called. Other failures do not stop the round.
    if (answer != ErrorCancelled && member != nullptr)
      answer = reinterpret_cast<FolderSyncNotifyCallback>(member)(static_cast<CHandleBase2*>(this), code, percent,
                                                                  textArgument);
  });
  if (answer == ErrorCancelled) return answer;
  ForEachListener([&](void* member) {
    if (answer != ErrorCancelled && member != nullptr)
      answer = static_cast<CFolderSyncNotify*>(member)->OperationState(code, percent, textArgument);
  });
  return answer;
}

uint32_t CFolderSync::OnNotify(CFSyncNotifyData* item) {
  // Takes ownership before any return, so the item is freed even when the delivery is not entered.
  const std::unique_ptr<CFSyncNotifyData> owned(item);
  if (item == nullptr) return ErrorBadPointer;
  // Held past the delivery: a close made from it frees the handle only once
  // this thread is done with it.
  const core::Delivery delivery(FolderSyncHandleSet(), static_cast<CHandleBase2*>(this));
  if (!delivery.Entered()) return ResultOk;
  const uint32_t answer = DispatchNotification(item->code, item->percent, item->text.get());
  // Cancel itself posts SyncNotifyCancelled, so an ErrorCancelled answer to that code does not ask
  // for another cancel.
  if (answer == ErrorCancelled && item->code != SyncNotifyCancelled) Cancel();
  return ResultOk;
}
