/*
 * Carries what the content classes share: event delivery, the list of open operations and the
 * upkeep of the PC-side cache. A code queued by PostEvent reaches OnNotify on the notification
 * thread and goes on through DispatchNotification to DeliverEvent, while ReportConnectionLost
 * enters that path directly on its caller's thread. Only the queued path records a cancel answer
 * in cancel_. Cache failures are mostly swallowed, since a connection works without a cache.
 */
#include "content/ContentConnectionBase.h"

#include <algorithm>
#include <memory>

#include "RuvResultCodes.h"
#include "content/RecordHelpers.h"
#include "core/Guarded.h"
#include "core/HandleCalls.h"
#include "outside/Ostrum.h"
#include "platform/Text.h"

CContentConnectionBase::CContentConnectionBase() : CHandleBaseCA(core::HandleKind::ContentConnection) {
  SetStopTimeout(30000);
}

CContentConnectionBase::~CContentConnectionBase() {
  // The thread delivers through this object's sets: it must be gone first.
  StopAndAwaitEnd();
  // Released only after HoldConnectivityApi was called, so a connection that never took the
  // initialisation does not give one back.
  if (holdsConnectivityApi_) OstrumUninitialize(0);
}

void CContentConnectionBase::HoldConnectivityApi() { holdsConnectivityApi_ = true; }

uint32_t CContentConnectionBase::StartNotifications() {
  return core::Guarded([&] { return Start() == ResultOk ? ResultOk : ErrorUnexpected; });
}

uint32_t CContentConnectionBase::StopNotifications() {
  return core::Guarded([&] {
    Stop(GetStopTimeout());
    DeleteAllOperations();
  });
}

uint32_t CContentConnectionBase::OpenContentCache(const WCHAR*) { return ResultOk; }

uint32_t CContentConnectionBase::RemoveCachedItem(CA_ITEM_ID* id) {
  return core::Guarded([&] {
    core::CheckPointer(id);
    // The cache is keyed by 64-bit numbers, so an id with a key of another length is passed over
    // without an error. The answer of the removal is dropped too: an item that was never cached is
    // no failure.
    if (id->keyLength == 8 && !IsBadCodePtr(id->key) && contentCache_.IsOpen()) {
      uint64_t key = 0;
      KeyToU64(id->keyLength, id->key, &key);
      contentCache_.RemoveItem(GetContentType(), key);
    }
  });
}

// Defaults for content classes without the feature: steps that may be skipped answer ResultOk,
// requests that would need real work answer ErrorNotAvailable.
uint32_t CContentConnectionBase::WriteField(CA_ITEM_ID*, uint32_t, void*) { return ErrorNotAvailable; }
uint32_t CContentConnectionBase::DeleteField(CA_ITEM_ID*, uint32_t, void*) { return ErrorNotAvailable; }
uint32_t CContentConnectionBase::BeforeReplaceItem(CA_ITEM_ID*) { return ResultOk; }
uint32_t CContentConnectionBase::BeginCommit() { return ResultOk; }
uint32_t CContentConnectionBase::EndCommit() { return ResultOk; }
uint32_t CContentConnectionBase::FlushCommit(void*) { return ResultOk; }
uint32_t CContentConnectionBase::PrepareIDList(void*) { return ResultOk; }
uint32_t CContentConnectionBase::PrepareFolderInfo() { return ResultOk; }
uint32_t CContentConnectionBase::SetDeviceInfo(uint32_t, const WCHAR*) { return ResultOk; }
uint32_t CContentConnectionBase::ValidateField(CA_ITEM_ID*, void*) { return ErrorNotAvailable; }
uint32_t CContentConnectionBase::MarkItemRead(CA_ITEM_ID*) { return ResultOk; }
uint32_t CContentConnectionBase::CancelCommit() { return ResultOk; }
uint32_t CContentConnectionBase::CheckFieldSupport() { return ErrorNotAvailable; }
uint32_t CContentConnectionBase::GetFolderPath(uint32_t, BSTR*) { return ErrorNotAvailable; }
uint32_t CContentConnectionBase::CreateFolder(const WCHAR*, CA_ITEM_ID*) { return ErrorNotAvailable; }
uint32_t CContentConnectionBase::DeleteFolder(uint32_t) { return ErrorNotAvailable; }
uint32_t CContentConnectionBase::RegisterFolder(uint32_t, const WCHAR*) { return ErrorNotAvailable; }

uint32_t CContentConnectionBase::AddOperation(CHandleBaseCA* operation) {
  CAutoLock hold(operationsLock_.Native());
  operations_.push_back(operation);
  return ResultOk;
}

uint32_t CContentConnectionBase::RemoveOperation(CHandleBaseCA* operation) {
  CAutoLock hold(operationsLock_.Native());
  if (IsBadCodePtr(operation)) return ResultOk;
  auto found = std::find(operations_.begin(), operations_.end(), operation);
  // An operation that is not listed, for example because DeleteAllOperations has already swapped
  // the list out, is no error.
  if (found != operations_.end()) operations_.erase(found);
  return ResultOk;
}

uint32_t CContentConnectionBase::DeleteAllOperations() {
  std::vector<CHandleBaseCA*> open;
  {
    CAutoLock hold(operationsLock_.Native());
    // The list is emptied under the lock but the operations are deleted after it is released, so
    // no destructor runs with the lock held, and one that calls RemoveOperation finds nothing left
    // to erase.
    open.swap(operations_);
  }
  // An operation that another close has already taken (the close-all, or its
  // own end waiting for a call) is left to that close.
  for (CHandleBaseCA* operation : open) {
    if (CAHandleSet().Take(operation)) delete operation;
  }
  return ResultOk;
}

BSTR CContentConnectionBase::CopyDeviceId() const {
  if (serial_ == nullptr) return nullptr;
  // Copied by byte length, not up to the first zero character, so the copy has exactly the length
  // of the held string.
  return SysAllocStringByteLen(reinterpret_cast<LPCSTR>(serial_.get()), SysStringByteLen(serial_.get()));
}

void CContentConnectionBase::SetDeviceSerial(const WCHAR* serial) {
  if (serial == serial_.get()) return;
  // The copy is made before the held string is replaced, so a failed copy cannot leave a
  // half-changed serial.
  serial_.reset(CopyBstr(serial));
}

uint32_t CContentConnectionBase::DispatchNotification(uint32_t code) { return DeliverEvent(code, 0, nullptr); }

uint32_t CContentConnectionBase::DeliverEvent(uint32_t code, uint32_t value, uint32_t* lastAnswer) {
  if (lastAnswer != nullptr) *lastAnswer = ResultOk;
  // The class has several bases, so the cast matters: handles are known by the address of the
  // CHandleBaseCA part, which may differ from that of the other parts.
  void* handle = static_cast<CHandleBaseCA*>(this);
  const core::Delivery delivery(CAHandleSet(), handle);
  if (!delivery.Entered()) return ResultOk;
  bool cancelled = false;
  const auto keep = [&](uint32_t answer) {
    // A cancel is remembered although later answers overwrite lastAnswer: with the answers
    // ErrorCancelled and then ResultOk, lastAnswer ends as ResultOk while the method returns
    // ErrorCancelled.
    if (answer == ErrorCancelled) cancelled = true;
    if (lastAnswer != nullptr) *lastAnswer = answer;
  };
  ForEachCallbackThenListener(
      [&](void* member) {
        auto callback = reinterpret_cast<CANotifyCallback>(member);
        if (callback != nullptr) keep(callback(handle, code, value, 0));
      },
      [&](void* member) {
        auto* listener = static_cast<ICANotify*>(member);
        if (listener != nullptr) keep(listener->OnEvent(code, value, 0));
      });
  return cancelled ? ErrorCancelled : ResultOk;
}

uint32_t CContentConnectionBase::OnNotify(CONNECTION_BASE_NOTIFY* item) {
  if (IsBadCodePtr(item)) return ResultOk;
  // From here the item is owned and freed on each way out, also when the delivery is not entered.
  const std::unique_ptr<CONNECTION_BASE_NOTIFY, content::NotifyItemRelease> owned(item);
  // Held past the delivery: a close made from it frees the object only once
  // this thread is done with it.
  const core::Delivery delivery(CAHandleSet(), static_cast<CHandleBaseCA*>(this));
  if (!delivery.Entered()) return ResultOk;
  const uint32_t answer = DispatchNotification(item->code);
  // This touches the object after the listeners have run, which is why the outer delivery is
  // needed besides the one inside DeliverEvent. The flag stays set until ClearCancel.
  if (answer == ErrorCancelled) cancel_.store(1);
  return answer;
}

uint32_t CContentConnectionBase::PostEvent(uint32_t code) {
  // The item is a single uint32_t, so the code itself can serve as the source of the copy.
  auto* item = static_cast<CONNECTION_BASE_NOTIFY*>(HeapAllocCopy(sizeof(CONNECTION_BASE_NOTIFY), &code));
  if (item == nullptr) return ErrorOutOfMemory;
  return Post(item);
}

uint32_t CContentConnectionBase::ReportConnectionLost() {
  const core::Delivery delivery(CAHandleSet(), static_cast<CHandleBaseCA*>(this));
  if (!delivery.Entered()) return ResultOk;
  // Listeners run before the flag is set, so IsConnectionLost still answers 0 to them on the first
  // report. A cancel answer is ignored here.
  DispatchNotification(CaEventConnectionLost);
  connectionLost_.store(1);
  return ResultOk;
}

uint32_t CContentConnectionBase::SyncContentCache(const std::set<uint64_t>& keys, uint32_t folderNumber) {
  if (contentCache_.IsOpen()) contentCache_.Reconcile(GetContentType(), keys, folderNumber);
  return ResultOk;
}

uint32_t CContentConnectionBase::OpenDeviceCache(const WCHAR* serial) {
  // Open answers ResultOk even when no store could be created, so IsOpen has to be asked as well.
  if (contentCache_.Open() == ResultOk && contentCache_.IsOpen()) contentCache_.SetStorageFolder(serial);
  return ResultOk;
}

uint32_t CContentConnectionBase::CloseDeviceCache() {
  // Flushed first, because Close drops the store pointer and a later Flush would do nothing.
  contentCache_.Flush();
  return contentCache_.Close();
}
