// The base of every content class: one open connection to one content type
// of one device. It holds the slots the exports, the operation buffer and the
// backup engine call, the state every content class shares, the connection's
// notification thread, and the list of its open operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <vector>

#include "RuvContentAccess.h"
#include "content/ContentCache.h"
#include "content/HandleBaseCA.h"
#include "core/AutoLock.h"
#include "core/MemoryHelpers.h"
#include "core/NotificationBase.h"
#include "core/VeskNotification.h"
#include "platform/Owners.h"

// An item of the notification queue: one CaEvent code in a process-heap block.
struct CONNECTION_BASE_NOTIFY {
  uint32_t code;
};
static_assert(sizeof(CONNECTION_BASE_NOTIFY) == 4);

namespace content {

struct NotifyItemRelease {
  void operator()(CONNECTION_BASE_NOTIFY* item) const { SafeHeapFree(item, false); }
};

}  // namespace content

class CDatabaseConnectionBase {};

class CContentConnectionBase : public CHandleBaseCA,
                               public CNotificationBase,
                               public CVeskNotification<CONNECTION_BASE_NOTIFY, content::NotifyItemRelease>,
                               public CDatabaseConnectionBase {
 public:
  ~CContentConnectionBase() override;

  // Slots 1 and 2.
  uint32_t StartNotifications() override;
  // Stops the thread (waiting up to the stop time-out) and deletes every
  // operation still open on the connection.
  uint32_t StopNotifications() override;

  // Slots 3 to 33, in this order; "not available" answers ErrorNotAvailable.
  virtual uint32_t Open(const WCHAR* serial, uint32_t* media) = 0;
  virtual uint32_t OpenContentCache(const WCHAR* serial);
  virtual uint32_t Close() = 0;
  virtual uint32_t GetFolderInfo(CA_FOLDER_INFO* root) = 0;
  virtual uint32_t GetIDList(uint32_t folderId, CA_ID_LIST* list) = 0;
  virtual uint32_t FreeItemData(uint32_t format, void* item) = 0;
  virtual uint32_t ReadItem(uint32_t format, uint32_t readFlags, CA_ITEM_ID* id, void* item) = 0;
  virtual uint32_t WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) = 0;
  virtual uint32_t DeleteItem(CA_ITEM_ID* id) = 0;
  virtual uint32_t RemoveCachedItem(CA_ITEM_ID* id);
  virtual uint32_t WriteField(CA_ITEM_ID* id, uint32_t reserved, void* field);
  virtual uint32_t DeleteField(CA_ITEM_ID* id, uint32_t reserved, void* field);
  virtual uint32_t BeforeReplaceItem(CA_ITEM_ID* id);
  virtual uint32_t BeginCommit();
  virtual uint32_t EndCommit();
  virtual uint32_t FlushCommit(void* results);
  virtual uint32_t PrepareIDList(void* reserved);
  virtual uint32_t PrepareFolderInfo();
  virtual uint32_t GetContentType() = 0;
  virtual uint32_t GetPlatformId() = 0;
  virtual uint32_t SetDeviceInfo(uint32_t deviceType, const WCHAR* identity);
  virtual uint32_t ValidateItem(uint32_t format, CA_ITEM_ID* id, void* item, uint32_t idResult) = 0;
  virtual uint32_t ValidateField(CA_ITEM_ID* id, void* field);
  virtual uint32_t ValidateItemId(CA_ITEM_ID* id) = 0;
  virtual uint32_t MarkItemRead(CA_ITEM_ID* id);
  virtual uint32_t CancelCommit();
  virtual uint32_t CheckFieldSupport();
  virtual uint32_t GetFolderPath(uint32_t folderId, BSTR* path);
  virtual uint32_t CreateFolder(const WCHAR* path, CA_ITEM_ID* id);
  virtual uint32_t DeleteFolder(uint32_t folderId);
  virtual uint32_t RegisterFolder(uint32_t temporaryFolderId, const WCHAR* path);

  // The list of open operations, under its own lock. `operation` is an
  // operation buffer of this connection.
  uint32_t AddOperation(CHandleBaseCA* operation);
  uint32_t RemoveOperation(CHandleBaseCA* operation);
  uint32_t DeleteAllOperations();

  // The connection keeps the connectivity API initialisation its open took
  // and releases it when it ends, however it is closed.
  void HoldConnectivityApi();

  // A new copy of the serial (the caller frees it), or null.
  BSTR CopyDeviceId() const;
  uint32_t GetMedia() const { return media_; }
  uint32_t IsConnectionLost() const { return connectionLost_.load(); }

  // Calls every callback, then every ICANotify listener, with the code, all
  // of them even after one asked to cancel; ErrorCancelled when any did.
  uint32_t DispatchNotification(uint32_t code);
  // The same with a value; `lastAnswer`, when given, receives the answer of
  // the last one called (0 when none was).
  uint32_t DeliverEvent(uint32_t code, uint32_t value, uint32_t* lastAnswer);
  // Removes the cached items that a listing of the folder did not find.
  uint32_t SyncContentCache(const std::set<uint64_t>& keys, uint32_t folderNumber);

  // The notification thread's delivery of a queued code.
  uint32_t OnNotify(CONNECTION_BASE_NOTIFY* item) final;

 protected:
  CContentConnectionBase();

  // Queues a code for the notification thread (CaEvent 1 of a listing).
  uint32_t PostEvent(uint32_t code);
  // Delivers CaEvent 7 and then sets the lost flag, which stays set.
  uint32_t ReportConnectionLost();
  uint32_t IsCancelled() const { return cancel_.load(); }
  void ClearCancel() { cancel_.store(0); }
  // Kept by the content class's Open.
  void SetDeviceSerial(const WCHAR* serial);
  void SetMedia(uint32_t media) { media_ = media; }

  // The body of OpenContentCache for the classes that keep a PC-side cache:
  // the cache opened on the device's store folder; always 0, since the class
  // works without a cache too.
  uint32_t OpenDeviceCache(const WCHAR* serial);
  // The part of Close for those classes: flushed, then closed.
  uint32_t CloseDeviceCache();
  CContentCache& ContentCache() { return contentCache_; }

 private:
  CContentCache contentCache_;
  core::CriticalSection operationsLock_;
  std::vector<CHandleBaseCA*> operations_;
  std::atomic<uint32_t> cancel_{0};
  platform::BstrOwner serial_;
  uint32_t media_ = 0;
  std::atomic<uint32_t> connectionLost_{0};
  bool holdsConnectivityApi_ = false;
};
