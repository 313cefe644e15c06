/*
 * Queues writes, deletes and folder creations for one connection and runs them together in Commit.
 * The Queue methods check their input, copy it into a COperationRecord and append that; Commit
 * hands the records in order to the connection through RunRecord and lets FinishCommit flush or
 * cancel. Meanwhile the items posted by ReportProgress reach callbacks and listeners on a progress
 * thread through OnNotify, and an ErrorCancelled answer sets cancel_, which the commit loop reads.
 * The operation lock guards the queue for the whole commit, so locked calls from that thread are
 * refused instead of waiting.
 */
#include "content/OperationBuffer.h"

#include <utility>

#include "RuvResultCodes.h"
#include "content/RecordHelpers.h"
#include "core/Guarded.h"
#include "core/HandleCalls.h"
#include "core/MemoryHelpers.h"
#include "core/device/DeviceAccessInfo.h"
#include "core/device/OnScopeExit.h"
#include "platform/CodePages.h"
#include "platform/Thread.h"

namespace {

// Every committed record of a first-family phone is followed by this pause,
// during which its progress item is delivered and a listener may cancel.
constexpr DWORD kRecordPauseMs = 20;

// Field and folder operations have no kind of their own in the progress reports and go out as
// CaProgressOther.
uint32_t ProgressKindOf(uint32_t operationKind) {
  switch (operationKind) {
    case OperationWriteItem: return CaProgressWriteItem;
    case OperationDeleteItem: return CaProgressDeleteItem;
    default: return CaProgressOther;
  }
}

// The results that end a commit's loop: the phone is full, or gone.
bool StopsCommit(uint32_t result) { return result == ErrorDeviceFull || result == ErrorConnectionLost; }

// Results of FlushCommit after which the connection can no longer end the commit.
bool EndsWithoutEndCommit(uint32_t result) {
  return result == ErrorConnectionLost || result == ErrorNoConnection || result == ErrorConnectionFailed ||
         result == ErrorConnectionAborted;
}

bool HasReadableKey(const CA_ITEM_ID& id) { return id.keyLength != 0 && !IsBadCodePtr(id.key); }

void CheckItemIdSize(const CA_ITEM_ID* id) {
  core::CheckPointer(id);
  if (id->size != sizeof(CA_ITEM_ID)) throw uint32_t{ErrorBadArgument};
}

}  // namespace

// The operation lock, refused to the commit's own progress thread.
class COperationBuffer::Lock : public CAutoLock {
 public:
  // Checked runs before the base takes the lock, so a refused call throws without waiting. Commit
  // holds the lock while it waits for deliveries to finish; a callback waiting for the same lock
  // would keep both threads stuck until the stop time-out.
  explicit Lock(COperationBuffer& operation) : CAutoLock(Checked(operation)) {}

 private:
  static CRITICAL_SECTION* Checked(COperationBuffer& operation) {
    if (operation.IsOwnProgressThread()) throw uint32_t{ErrorBusyRetry};
    return operation.operationLock_.Native();
  }
};

COperationBuffer::COperationBuffer(uint32_t contentType, CContentConnectionBase* owner)
    : CHandleBaseCA(core::HandleKind::ContentOperation), owner_(owner), contentType_(contentType) {
  SetStopTimeout(30000);
  if (owner != nullptr) CAHandleSet().SetOwner(static_cast<CHandleBaseCA*>(this), static_cast<CHandleBaseCA*>(owner));
}

COperationBuffer::~COperationBuffer() {
  // The progress thread delivers through this object's sets: it must be gone first.
  StopAndAwaitEnd();
  // Covers an object deleted without an End: its queue and its listening are still to be given up.
  if (!ended_.load()) {
    FreeQueue();
    if (listening_.exchange(false)) COstrumDeviceNotify::StopListening();
  }
}

uint32_t COperationBuffer::StartListening() {
  // exchange answers the old flag, so repeated or simultaneous calls start listening once, and End
  // and the destructor between them stop it once.
  if (!listening_.exchange(true)) COstrumDeviceNotify::StartListening();
  return ResultOk;
}

uint32_t COperationBuffer::End() {
  return core::Guarded([&] {
    ClearQueue();
    if (owner_ != nullptr) {
      // The connection drops this operation before the pointer to it is cleared. Afterwards
      // UsableOwner throws ErrorNoConnection, so nothing more can be queued or committed.
      owner_->RemoveOperation(this);
      owner_ = nullptr;
    }
    if (listening_.exchange(false)) COstrumDeviceNotify::StopListening();
    ended_.store(true);
  });
}

uint32_t COperationBuffer::SetDeviceId(const WCHAR* serial) {
  std::lock_guard hold(serialLock_);
  // The old serial goes first, so a bad pointer leaves none set and OnDeviceNotify then ignores
  // every notice.
  serial_.reset();
  if (IsBadCodePtr(serial)) return ErrorBadArgument;
  serial_.reset(SysAllocString(serial));
  return ResultOk;
}

uint32_t COperationBuffer::GetContentType(uint32_t* contentType) const {
  if (!IsBadCodePtr(contentType)) *contentType = contentType_;
  return ResultOk;
}

uint32_t COperationBuffer::GetQueuedCount(uint32_t* count) {
  return core::Guarded([&] {
    Lock hold(*this);
    if (!IsBadCodePtr(count)) *count = static_cast<uint32_t>(queue_.size());
  });
}

bool COperationBuffer::IsOwnProgressThread() const {
  // Both tests are needed: progressThreadId_ keeps its value after a commit, and Windows may give
  // that id to another thread later.
  return committing_.load() && progressThreadId_.load() == GetCurrentThreadId();
}

CContentConnectionBase& COperationBuffer::UsableOwner() const {
  // The handle set is asked about the address without reading through it, so a connection that is
  // already deleted is noticed before a method is called on it.
  if (owner_ == nullptr || !IsValidCAHandle(owner_, core::HandleKind::ContentConnection)) {
    throw uint32_t{ErrorNoConnection};
  }
  return *owner_;
}

uint32_t COperationBuffer::ReadItem(uint32_t format, uint32_t readFlags, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&] {
    Lock hold(*this);
    CheckItemIdSize(id);
    if (owner_ == nullptr) return ResultOk;
    return owner_->ReadItem(format, readFlags, id, item);
  });
}

uint32_t COperationBuffer::MarkItemRead(CA_ITEM_ID* id) {
  // Takes no operation lock, unlike ReadItem, so a progress callback may call it during a commit.
  return core::Guarded([&] { return UsableOwner().MarkItemRead(id); });
}

uint32_t COperationBuffer::RemoveCachedItem(CA_ITEM_ID* id) {
  return core::Guarded([&] { return UsableOwner().RemoveCachedItem(id); });
}

CContentConnectionBase& COperationBuffer::FieldOwner(const CA_ITEM_ID* id) const {
  core::CheckPointer(id);
  CContentConnectionBase& owner = UsableOwner();
  core::ThrowIfFailed(owner.CheckFieldSupport());
  return owner;
}

std::unique_ptr<COperationRecord> COperationBuffer::NewRecord(uint32_t kind) const {
  // Until Append takes it, the record belongs to the calling method's unique_ptr, so a throw in
  // between leaves the queue unchanged.
  auto record = std::unique_ptr<COperationRecord>(new (std::nothrow) COperationRecord(contentType_, kind));
  if (record == nullptr) throw uint32_t{ErrorOutOfMemory};
  return record;
}

void COperationBuffer::Append(std::unique_ptr<COperationRecord> record) { queue_.push_back(std::move(record)); }

uint32_t COperationBuffer::QueueWriteItem(uint32_t format, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&] {
    Lock hold(*this);
    CheckItemIdSize(id);
    CContentConnectionBase& owner = UsableOwner();
    // A failure here is not thrown: it marks the item as new. ValidateItem is given the result
    // along with the item.
    const uint32_t idResult = owner.ValidateItemId(id);
    core::ThrowIfFailed(owner.ValidateItem(format, id, item, idResult));
    auto record = NewRecord(OperationWriteItem);
    // The temporary index is written into the caller's id, and the commit's result entry carries
    // the same index, so the caller can match the two.
    if (idResult != ResultOk) id->index = NextTemporaryIndex();
    core::ThrowIfFailed(record->SetItemId(id));
    core::ThrowIfFailed(record->CopyItemData(format, item));
    Append(std::move(record));
  });
}

uint32_t COperationBuffer::QueueDeleteItem(CA_ITEM_ID* id) {
  return core::Guarded([&] {
    Lock hold(*this);
    core::CheckPointer(id);
    CContentConnectionBase& owner = UsableOwner();
    // An id that brings its own key is queued as it is; only one without a key has to pass the
    // connection's check.
    if (!HasReadableKey(*id)) core::ThrowIfFailed(owner.ValidateItemId(id));
    auto record = NewRecord(OperationDeleteItem);
    core::ThrowIfFailed(record->SetItemId(id));
    Append(std::move(record));
  });
}

uint32_t COperationBuffer::QueueWriteField(CA_ITEM_ID* id, uint32_t, void* field) {
  return core::Guarded([&] {
    Lock hold(*this);
    CContentConnectionBase& owner = FieldOwner(id);
    // As with items, an id that fails the check means a new item, not an error. The unnamed
    // argument is not used, and RunRecord passes 0 in its place.
    const bool existing = owner.ValidateItemId(id) == ResultOk;
    core::ThrowIfFailed(owner.ValidateField(id, field));
    auto record = NewRecord(OperationWriteField);
    if (!existing) id->index = NextTemporaryIndex();
    core::ThrowIfFailed(record->SetItemId(id));
    core::ThrowIfFailed(record->CopyFieldData(static_cast<const CA_CONTACT_FIELD*>(field)));
    Append(std::move(record));
  });
}

uint32_t COperationBuffer::QueueDeleteField(CA_ITEM_ID* id, uint32_t, void* field) {
  return core::Guarded([&] {
    Lock hold(*this);
    CContentConnectionBase& owner = FieldOwner(id);
    // Deleting a field needs an item the connection accepts, so here the failed check is thrown.
    core::ThrowIfFailed(owner.ValidateItemId(id));
    auto record = NewRecord(OperationDeleteField);
    core::ThrowIfFailed(record->SetItemId(id));
    core::ThrowIfFailed(record->CopyFieldData(static_cast<const CA_CONTACT_FIELD*>(field)));
    Append(std::move(record));
  });
}

uint32_t COperationBuffer::QueueCreateFolder(CA_ITEM_ID* id, const WCHAR* path) {
  return core::Guarded([&] {
    Lock hold(*this);
    core::CheckPointer(path);
    if (path[0] == 0) throw uint32_t{ErrorBadArgument};
    core::CheckPointer(id);
    CContentConnectionBase& owner = UsableOwner();
    auto record = NewRecord(OperationCreateFolder);
    id->index = NextTemporaryIndex();
    // The connection learns index and path when the folder is queued, not when the commit creates
    // it.
    owner.RegisterFolder(id->index, path);
    core::ThrowIfFailed(record->SetItemId(id));
    core::ThrowIfFailed(record->SetFolderPath(path));
    Append(std::move(record));
  });
}

uint32_t COperationBuffer::NextTemporaryIndex() const {
  // Walks back from the newest record to the nearest temporary index. After a new item with
  // FirstTemporaryIndex and a replacement of listed item 5, the 5 is skipped and the answer is
  // FirstTemporaryIndex + 1.
  for (auto record = queue_.rbegin(); record != queue_.rend(); ++record) {
    const uint32_t index = (*record)->GetIndex();
    if (!IsTemporaryIndex(index)) continue;
    // One more would wrap to 0 and then name listed items: the queue holds
    // as many new items as it can number.
    if (index == LastTemporaryIndex) throw uint32_t{ErrorNotSupported};
    return index + 1;
  }
  return FirstTemporaryIndex;
}

uint32_t COperationBuffer::AssignTemporaryId(uint32_t* index) {
  return core::Guarded([&] {
    Lock hold(*this);
    core::CheckPointer(index);
    *index = NextTemporaryIndex();
  });
}

uint32_t COperationBuffer::ClearQueue() {
  return core::Guarded([&] {
    Lock hold(*this);
    FreeQueue();
  });
}

// Takes no lock itself: ClearQueue and Commit call it with the lock held, the destructor once the
// progress thread has been stopped.
void COperationBuffer::FreeQueue() {
  for (auto& record : queue_) record->FreeItemData();
  queue_.clear();
}

uint32_t COperationBuffer::RunRecord(CContentConnectionBase& owner, COperationRecord& record) {
  CA_ITEM_ID* id = nullptr;
  record.GetItemId(&id);
  uint32_t format = 0;
  void* data = nullptr;
  record.GetItemData(&format, &data);
  switch (record.GetKind()) {
    case OperationWriteItem:
      // A temporary index means a new item, so there is nothing on the phone to replace.
      if (id != nullptr && !IsTemporaryIndex(id->index)) owner.BeforeReplaceItem(id);
      return owner.WriteItem(format, id, data);
    case OperationDeleteItem:
      return owner.DeleteItem(id);
    case OperationWriteField:
      return owner.WriteField(id, 0, data);
    case OperationDeleteField:
      return owner.DeleteField(id, 0, data);
    case OperationCreateFolder: {
      BSTR path = nullptr;
      record.GetFolderPath(&path);
      return owner.CreateFolder(path, id);
    }
    case OperationDeleteFolder:
      return owner.DeleteFolder(id != nullptr ? id->folderId : 0);
    default:
      // This does not stop the commit; the record's entry gets the error and the next record runs.
      return ErrorBadArgument;
  }
}

void COperationBuffer::ReportProgress(uint32_t kind, uint32_t index, uint32_t count) {
  const NOTIFY_DATA_STRUCT progress{kind, index, count, 0, nullptr};
  // The item is delivered on another thread, after this local may be gone, so a heap copy is
  // posted and OnNotify frees it. Without memory this one report is left out and the commit goes
  // on.
  auto* item = static_cast<NOTIFY_DATA_STRUCT*>(HeapAllocCopy(sizeof(progress), &progress));
  if (item != nullptr) Post(item);
  Sleep(kRecordPauseMs);
}

uint32_t COperationBuffer::Commit(CA_COMMIT_RESULTS* results) {
  return core::Guarded([&] {
    Lock hold(*this);
    // Reset before the progress thread starts, so that an old cancel does not stop this commit and
    // a new one is not wiped out.
    cancel_.store(0);
    CContentConnectionBase& owner = UsableOwner();
    core::ThrowIfFailed(Start());
    // The id is stored before committing_, so a thread that reads true also reads this commit's
    // thread id.
    progressThreadId_.store(GetThreadId());
    committing_.store(true);
    // From here every way out, a throw included, empties the queue and stops the thread, and does
    // so before the lock is released. A throw further up leaves the queue as it was.
    core::OnScopeExit finish([&] {
      FreeQueue();
      StopProgress();
    });

    // This result reaches FinishCommit only when no record runs; each record overwrites it.
    uint32_t result = owner.BeginCommit();
    const auto count = static_cast<uint32_t>(queue_.size());
    CA_COMMIT_RESULT_ENTRY* entries = nullptr;
    if (!IsBadCodePtr(results)) {
      results->count = count;
      if (count != 0) {
        entries = static_cast<CA_COMMIT_RESULT_ENTRY*>(
            HeapAllocCopy(BlockSize(count, sizeof(CA_COMMIT_RESULT_ENTRY)), nullptr));
        if (entries == nullptr) throw uint32_t{ErrorOutOfMemory};
        results->entries = entries;
      }
    }
    const bool pacedFamily = owner.GetPlatformId() == DeviceTypeQel;
    uint32_t ran = 0;
    // A cancel is seen between records and does not break one off. Of 5 records, a cancel during
    // the second leaves ran at 2; if both succeeded, entries 2 to 4 get ErrorCancelled below.
    while (ran < count && cancel_.load() == 0) {
      COperationRecord& record = *queue_[ran];
      result = RunRecord(owner, record);
      if (entries != nullptr) entries[ran] = {{}, record.GetIndex(), {}, result, 0};
      if (pacedFamily) ReportProgress(ProgressKindOf(record.GetKind()), ran, count);
      ++ran;
      // Other failures stay in the record's own entry and the next record still runs.
      if (StopsCommit(result)) break;
    }
    const uint32_t finished = FinishCommit(owner, result, results);
    // A record that never ran says so: its entry carries what stopped the
    // commit, never a zero that would read as written.
    for (uint32_t notRun = ran; entries != nullptr && notRun < count; ++notRun) {
      entries[notRun] = {{}, queue_[notRun]->GetIndex(), {}, finished, 0};
    }
    return finished;
  });
}

uint32_t COperationBuffer::FinishCommit(CContentConnectionBase& owner, uint32_t lastResult,
                                        CA_COMMIT_RESULTS* results) {
  // A full or lost phone outranks a cancel: its result is answered, and the connection is asked
  // neither to cancel nor to flush.
  if (StopsCommit(lastResult)) return lastResult;
  // A cancel that comes during the last record still cancels the commit, though each record keeps
  // the result of its own run.
  if (cancel_.load() != 0) {
    owner.CancelCommit();
    return ErrorCancelled;
  }
  const uint32_t flushed = owner.FlushCommit(results);
  // The commit is ended after a failed flush too, as long as the connection is there; the answer
  // is still the flush's.
  if (!EndsWithoutEndCommit(flushed)) owner.EndCommit();
  return flushed;
}

// Progress items still queued when the records are done are delivered before
// the thread stops, so that a listener hears of every record that ran; only a
// delivery that does not return within the stop time-out gives up the rest.
void COperationBuffer::StopProgress() {
  AwaitDelivered(GetStopTimeout());
  // Kept true until the deliveries are over, so that callbacks calling back in are refused instead
  // of waiting for the lock held here.
  committing_.store(false);
  Stop(GetStopTimeout());
}

uint32_t COperationBuffer::OnNotify(NOTIFY_DATA_STRUCT* item) {
  if (IsBadCodePtr(item)) return ResultOk;
  // Frees the posted item on every return below, so its fields may be read until the end of this
  // method.
  const std::unique_ptr<NOTIFY_DATA_STRUCT, content::ProgressItemRelease> owned(item);
  // Held past the delivery: an end made from it frees the operation only
  // once this thread is done with it.
  const core::Delivery delivery(CAHandleSet(), static_cast<CHandleBaseCA*>(this));
  if (!delivery.Entered()) return ResultOk;
  const uint32_t answer = DispatchProgress(item->kind, item->index, item->count);
  if (answer == ErrorCancelled) cancel_.store(1);
  return answer;
}

uint32_t COperationBuffer::DispatchProgress(uint32_t kind, uint32_t index, uint32_t count) {
  bool cancelled = false;
  // Callbacks get the address of the CHandleBaseCA part, which may differ from this in a class
  // with several bases.
  void* handle = static_cast<CHandleBaseCA*>(this);
  // One ErrorCancelled is enough to cancel, but the remaining callbacks and listeners still hear
  // of this record.
  ForEachCallbackThenListener(
      [&](void* member) {
        auto callback = reinterpret_cast<CAOperationCallback>(member);
        if (callback != nullptr && callback(handle, kind, index, count, 0, nullptr) == ErrorCancelled) {
          cancelled = true;
        }
      },
      [&](void* member) {
        auto* listener = static_cast<ICAOperationNotify*>(member);
        if (listener != nullptr && listener->OnProgress(kind, index, count, 0, nullptr) == ErrorCancelled) {
          cancelled = true;
        }
      });
  return cancelled ? ErrorCancelled : ResultOk;
}

uint32_t COperationBuffer::OnDeviceNotify(const WCHAR* serial) {
  // A lock of its own, so a device notice need not wait for a running commit.
  std::lock_guard hold(serialLock_);
  if (serial_ == nullptr || IsBadCodePtr(serial) || _wcsicmp(serial_.get(), serial) != 0) return ResultOk;
  // With the serial dropped, further notices for the same phone are ignored until SetDeviceId sets
  // one again.
  serial_.reset();
  deviceLost_.store(1);
  return ResultOk;
}
