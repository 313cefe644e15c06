// The folder-synchronisation handle: the family's callback and listener sets,
// its filters and conflict resolvers, the notification worker, and the two
// phases of a synchronisation, the planning and the execution.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "RuvFolderSync.h"
#include "core/HandleBase.h"
#include "core/VeskNotification.h"
#include "foldersync/ConflictProcessor.h"
#include "foldersync/FileFilterSet.h"
#include "foldersync/FolderSyncItem.h"
#include "foldersync/FolderSyncLogDoc.h"
#include "foldersync/FolderSyncOwner.h"
#include "foldersync/LogSyncItem.h"
#include "foldersync/SyncAction.h"
#include "platform/Owners.h"

// One queued notification; the worker frees the text after delivery.
struct CFSyncNotifyData {
  uint32_t code;
  uint32_t percent;
  platform::BstrOwner text;  // null when none
};

class CFolderSync;

// The handle's own filter: the state file in an item root stays out of every
// tree; every folder stays in.
class CFolderSyncStateFilter : public CFolderSyncFileFilter {
 public:
  explicit CFolderSyncStateFilter(const CFolderSyncOwner& handle) : handle_(handle) {}
  uint32_t FilterFile(const SYNC_FILE_INFO* file) override;

 private:
  const CFolderSyncOwner& handle_;
};

class CFolderSync : public CHandleBase2,
                    public CVeskNotification<CFSyncNotifyData>,
                    public CFolderSyncOwner {
 public:
  CFolderSync();
  // Stops the worker before anything it reads goes, then releases the
  // connectivity API when Init took it.
  ~CFolderSync() override;

  // Starts the worker (ErrorUnexpected) and initialises the connectivity API
  // (ErrorInitFailed).
  uint32_t Init();
  uint32_t SetStateFileName(const char16_t* name);
  // Frees the resolvers, the filters, the plan and the previous state.
  uint32_t Close();

  // A synchronisation of two items made on this handle: ErrorDeviceBusy
  // while another one runs on it, else the handle takes the items and flags.
  // The caller holds the lock under which items are closed.
  uint32_t BeginSynchronize(CFolderSyncItem* item1, CFolderSyncItem* item2, uint32_t flags);
  // The planning and, unless previewed, the execution of the synchronisation
  // begun; then the handle is free for the next one.
  uint32_t RunSynchronize(SYNC_SUMMARY_INFO* summary);
  // Sets the cancel flag once, stops a running copy of either item and posts
  // SyncNotifyCancelled; a second cancel does nothing.
  uint32_t Cancel();
  // An item being closed: false while a synchronisation runs on it, else the
  // handle no longer reaches it.
  bool ForgetItem(const CFolderSyncItem* item);

  CFileFilterSet* Filters() { return filters_.get(); }
  // Made on first use.
  CConflictProcessor& Conflicts();
  CConflictProcessor* ConflictsIfAny() { return conflicts_.get(); }

  // CFolderSyncOwner.
  void PostNotification(uint32_t code, uint32_t percent, const char16_t* text) override;
  uint32_t FilterFile(const SYNC_FILE_INFO* file) override;
  uint32_t FilterFolder(const SYNC_FOLDER_INFO* folder) override;
  bool CancelRequested() const override { return cancel_.load() != 0; }
  const char16_t* GetStateFileName() const override { return stateFileName_.get(); }

  uint32_t OnNotify(CFSyncNotifyData* item) override;

  // The planning and the execution, public for the tests that drive them.
  uint32_t Prepare(SYNC_SUMMARY_INFO* summary);
  // The planning's last step, the comparison, sort and summary, over two
  // items already scanned and, where given, a previous state already read.
  uint32_t Plan(CFolderSyncItem* item1, CFolderSyncItem* item2, CAbstractSyncItem* previous, uint32_t flags,
                SYNC_SUMMARY_INFO* summary);
  uint32_t Execute();
  const std::vector<CSyncAction>& Actions() const { return actions_; }

 private:
  uint32_t DispatchNotification(uint32_t code, uint32_t percent, const char16_t* text);
  void PostProgress(const SyncProgressRange& window, uint64_t done, uint64_t total);

  // Planning.
  uint32_t StateFilesDiffer();
  uint32_t LoadPreviousState(const SyncProgressRange& window);
  uint32_t Compare(CAbstractSyncItem* previous, const SyncProgressRange& window);
  uint32_t CompareWithPreviousState(CAbstractSyncItem& previous, const SyncProgressRange& window);
  uint32_t CompareNewEntries(const SyncProgressRange& window);
  uint32_t CompareRemainingEntries(const SyncProgressRange& window);
  void KeepFoldersWithCopiesBelow();
  void AddAction(uint32_t code, CSyncEntry* first, CSyncEntry* second);
  void AddDecision(const SyncDecision& decision);
  uint32_t CountSummary(SYNC_SUMMARY_INFO* summary);
  void CheckCancel() const;
  static void ClearSummary(SYNC_SUMMARY_INFO* summary);

  // Execution.
  uint32_t ExecuteActions(const SyncProgressRange& window);
  // ErrorCancelled ends the run; otherwise whether the action was carried out.
  uint32_t ExecuteAction(uint32_t percent, CSyncAction& action, bool& carriedOut);
  uint32_t RunOperation(uint32_t code, CSyncEntry* first, CSyncEntry* second);
  void NotifyAction(uint32_t percent, uint32_t code, const CSyncEntry* first);
  uint32_t WriteNewState(const SyncProgressRange& window);
  uint32_t SaveStateFiles(CFolderSyncLogDoc& document);
  // What the new state records of an action not carried out: the previous
  // state's record of its key, or nothing.
  uint32_t KeepPreviousRecord(CFolderSyncLogDoc& document, const CSyncAction& action);
  CAbstractSyncItem* OtherItem(const CAbstractSyncItem* item) const;

  void ReleasePreviousState();
  void ClearActions() { actions_.clear(); }

  std::unique_ptr<CLogSyncItem> previousState_;
  std::mutex itemsLock_;  // item1_ and item2_ against a cancel or an item close
  CFolderSyncItem* item1_ = nullptr;
  CFolderSyncItem* item2_ = nullptr;
  uint32_t flags_ = 0;
  std::unique_ptr<CConflictProcessor> conflicts_;
  std::mutex conflictsLock_;
  CFolderSyncStateFilter stateFilter_{*this};
  std::unique_ptr<CFileFilterSet> filters_;
  std::vector<CSyncAction> actions_;
  platform::BstrOwner stateFileName_;
  std::atomic<uint32_t> cancel_{0};
  bool synchronising_ = false;  // under itemsLock_
  bool apiInitialized_ = false;
};
