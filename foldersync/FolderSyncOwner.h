// What the sync items, the previous state and the state document need of the
// synchronisation handle that owns them. The handle implements it; tests use
// an owner that records what is posted.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "RuvFolderSync.h"
#include "foldersync/SyncKeyPool.h"

class CFolderSyncItem;

class CFolderSyncOwner {
 public:
  // Queues a notification for the handle's worker; never waits for its
  // delivery. A null text posts none.
  virtual void PostNotification(uint32_t code, uint32_t percent, const char16_t* text) = 0;
  // The handle's client filters: non-zero leaves the entry out.
  virtual uint32_t FilterFile(const SYNC_FILE_INFO* file) = 0;
  virtual uint32_t FilterFolder(const SYNC_FOLDER_INFO* folder) = 0;
  // Set by a cancel of the synchronisation; read from any thread.
  virtual bool CancelRequested() const = 0;
  // "foldersync.xml".
  virtual const char16_t* GetStateFileName() const = 0;

  // Post SyncNotifyFileError with the file's absolute path in `item`, and
  // SyncNotifyFolderError with the folder's path; both answer 0 and stop
  // nothing.
  static uint32_t ReportFileError(CFolderSyncOwner* owner, CFolderSyncItem* item, const SYNC_FILE_INFO* file);
  static uint32_t ReportFolderError(CFolderSyncOwner* owner, CFolderSyncItem* item, const SYNC_FOLDER_INFO* folder);

  // The pool in which the owner's items keep the keys they enter now.
  std::shared_ptr<CSyncKeyPool> SharedKeys();
  // Later entries go to a new pool; the old one goes with the last entries
  // in it, so that a handle used for years holds only the keys of its last
  // planning.
  void RenewSharedKeys();

 protected:
  ~CFolderSyncOwner() = default;

 private:
  std::mutex keysMutex_;
  std::shared_ptr<CSyncKeyPool> keys_;
};
