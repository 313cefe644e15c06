// The operation handle of the content-access family: reads go to the phone at
// once, changes wait in a queue until the commit runs them in order through the
// connection, with one result per record, progress on the operation's own
// thread, and a cancel that a listener may ask for. The backup engine drives
// the same object directly.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "RuvContentAccessExports.h"
#include "content/ContentConnectionBase.h"
#include "content/HandleBaseCA.h"
#include "content/OperationRecord.h"
#include "core/AutoLock.h"
#include "core/NotificationBase.h"
#include "core/VeskNotification.h"
#include "outside/Ostrum.h"
#include "platform/Owners.h"

// One progress item of a commit: 24 bytes in the process heap, freed by the
// progress thread once delivered.
struct NOTIFY_DATA_STRUCT {
  uint32_t kind;   // CaProgressWriteItem, CaProgressDeleteItem or CaProgressOther
  uint32_t index;  // 0-based position of the record in the queue
  uint32_t count;  // number of queued records
  uint32_t reserved;
  void* unused;
};
static_assert(sizeof(NOTIFY_DATA_STRUCT) == 24);
static_assert(offsetof(NOTIFY_DATA_STRUCT, index) == 4);
static_assert(offsetof(NOTIFY_DATA_STRUCT, count) == 8);
static_assert(offsetof(NOTIFY_DATA_STRUCT, unused) == 16);

namespace content {

struct ProgressItemRelease {
  void operator()(NOTIFY_DATA_STRUCT* item) const { SafeHeapFree(item, false); }
};

}  // namespace content

// The first index given to a new item; a temporary index has non-zero high 16 bits.
inline constexpr uint32_t FirstTemporaryIndex = 0xFFFF0001;
inline constexpr uint32_t LastTemporaryIndex = 0xFFFFFFFF;
inline bool IsTemporaryIndex(uint32_t index) { return (index >> 16) != 0; }

class COperationBuffer : public CHandleBaseCA,
                         public CNotificationBase,
                         public CVeskNotification<NOTIFY_DATA_STRUCT, content::ProgressItemRelease>,
                         public COstrumDeviceNotify {
 public:
  COperationBuffer(uint32_t contentType, CContentConnectionBase* owner);
  ~COperationBuffer() override;

  // Slots 1 and 2 of the handle base.
  uint32_t StartNotifications() override { return StartListening(); }
  uint32_t StopNotifications() override { return End(); }

  uint32_t StartListening();
  // Clears the queue, leaves the owner's list and stops listening for device removal.
  uint32_t End();
  // ErrorBadArgument, with no serial kept, for a null serial.
  uint32_t SetDeviceId(const WCHAR* serial);
  uint32_t IsDeviceLost() const { return deviceLost_.load(); }
  uint32_t GetContentType(uint32_t* contentType) const;
  uint32_t GetQueuedCount(uint32_t* count);
  // The connection the operation was begun on; null after End.
  CContentConnectionBase* Owner() const { return owner_; }

  uint32_t ReadItem(uint32_t format, uint32_t readFlags, CA_ITEM_ID* id, void* item);
  uint32_t MarkItemRead(CA_ITEM_ID* id);
  uint32_t RemoveCachedItem(CA_ITEM_ID* id);
  uint32_t QueueWriteItem(uint32_t format, CA_ITEM_ID* id, void* item);
  uint32_t QueueDeleteItem(CA_ITEM_ID* id);
  uint32_t QueueWriteField(CA_ITEM_ID* id, uint32_t reserved, void* field);
  uint32_t QueueDeleteField(CA_ITEM_ID* id, uint32_t reserved, void* field);
  uint32_t QueueCreateFolder(CA_ITEM_ID* id, const WCHAR* path);
  uint32_t AssignTemporaryId(uint32_t* index);
  uint32_t ClearQueue();
  // Runs the queue; see the content-access exports for its stop codes.
  uint32_t Commit(CA_COMMIT_RESULTS* results);

  // The progress thread's delivery of one item.
  uint32_t OnNotify(NOTIFY_DATA_STRUCT* item) final;
  // Every callback, then every listener; ErrorCancelled when any asked to cancel.
  uint32_t DispatchProgress(uint32_t kind, uint32_t index, uint32_t count);
  // The connectivity API's thread: the kept phone was removed.
  uint32_t OnDeviceNotify(const WCHAR* serial);
  void OnDeviceRemoved(const WCHAR* serial) override { OnDeviceNotify(serial); }

  // True on the progress thread of a running commit. The commit holds the
  // operation lock for its whole length, so a listener that calls back into
  // the operation from there would wait for the commit, which in turn waits
  // for the listener; such calls are refused with ErrorBusyRetry instead.
  bool IsOwnProgressThread() const;

 private:
  class Lock;

  // The owner, or ErrorNoConnection when it is no longer a live connection.
  CContentConnectionBase& UsableOwner() const;
  // The owner of a field operation, once it has accepted field operations.
  CContentConnectionBase& FieldOwner(const CA_ITEM_ID* id) const;
  uint32_t NextTemporaryIndex() const;
  void Append(std::unique_ptr<COperationRecord> record);
  std::unique_ptr<COperationRecord> NewRecord(uint32_t kind) const;
  void FreeQueue();
  uint32_t RunRecord(CContentConnectionBase& owner, COperationRecord& record);
  void ReportProgress(uint32_t kind, uint32_t index, uint32_t count);
  uint32_t FinishCommit(CContentConnectionBase& owner, uint32_t lastResult, CA_COMMIT_RESULTS* results);
  void StopProgress();

  core::CriticalSection operationLock_;
  std::vector<std::unique_ptr<COperationRecord>> queue_;
  CContentConnectionBase* owner_;
  uint32_t contentType_;
  std::mutex serialLock_;
  platform::BstrOwner serial_;
  std::atomic<uint32_t> deviceLost_{0};
  std::atomic<uint32_t> cancel_{0};
  std::atomic<bool> listening_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> committing_{false};
  std::atomic<uint32_t> progressThreadId_{0};
};
