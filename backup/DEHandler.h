// CDEHandler: the object behind a backup handle. It holds what lives as long
// as the handle: the phone's identity and access methods (read once at
// Open), the caller's callbacks and listeners, the notification queue with
// its thread, and the handler running at the moment. A backup or restore is
// one call on the caller's thread that runs up to three handlers, one after
// the other, into or out of one backup file.
//
// A backup writes a new file beside its target and puts it in place only
// when the call answers 0. The first failure of any step is the call's
// answer; a later step that succeeds does not replace it.
//
// One operation at a time: a second Backup or Restore while one runs answers
// ErrorDeviceBusy. Cancel may come from any thread; one lock covers its call
// into the running handler and the session's emptying of that pointer, so a
// handler is never deleted under a cancel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "RuvBackup.h"
#include "backup/ConvertFileNotify.h"
#include "backup/DEHandlerBase.h"
#include "backup/HandlerNotify.h"
#include "backup/HandlerTable.h"
#include "backup/NotifyItem.h"
#include "backup/StagedContainer.h"
#include "core/AutoLock.h"
#include "core/HandleBase.h"
#include "core/NotificationBase.h"
#include "core/VeskNotification.h"
#include "core/device/DeviceHandler.h"
#include "platform/Owners.h"

class CDEHandler : public CHandleBase,
                   public CNotificationBase,
                   public CVeskNotification<CNotifyItem>,
                   public CHandlerNotify,
                   public CDeviceHandler,
                   public CDEConvertFileNotify {
 public:
  CDEHandler();
  // Waits for the notification thread to end before anything else goes.
  ~CDEHandler() override;

  // The identity and access methods of the phone, then the notification
  // thread. ErrorBadArgument for no serial; the connectivity API's failures,
  // the identity's and the access methods' unchanged; ErrorUnexpected when
  // the thread does not start.
  uint32_t Open(const WCHAR* serial, uint32_t* media);
  // Stops the notification thread and releases the connectivity API.
  uint32_t Close();
  uint32_t GetDeviceInfo(DE_DEVICE_INFO* info);
  uint32_t Backup(uint32_t options, const DE_ITEMS* items, const WCHAR* path);
  uint32_t Restore(uint32_t options, const DE_ITEMS* items, const WCHAR* path);
  // 0 when a handler was running, ErrorNothingToCancel otherwise.
  uint32_t Cancel();
  // Cancels what runs and keeps any later step of it from starting: the
  // handle is being closed.
  void EndOperation();
  // The sections the operation will report and the selection the handlers
  // get; for a restore also the file's check against this phone.
  uint32_t PrepareOperation(uint32_t options, const DE_ITEMS* items, BSTR* path, uint32_t* count,
                            uint32_t selection[6]);

  // Queues a copy for the notification thread; always 0.
  uint32_t Notify(uint32_t status, uint32_t content, uint32_t detail, uint32_t value, const WCHAR* text) override;
  uint32_t OnNotify(CNotifyItem* item) override;
  // A conversion's progress, as status operation + phase; always 0.
  uint32_t OnConvertProgress(uint32_t operation, uint32_t phase, uint32_t content, uint32_t detail, uint32_t value,
                             const WCHAR* text) override;
  // Repeats the last slow phase, with a value that rises by one each time.
  uint32_t OnTimeout(uint32_t threadId) override;

  void* Handle() { return static_cast<CHandleBase*>(this); }

 private:
  struct Step {
    backup::HandlerStep kind;
    uint32_t mode;
    bool writeHeader;
    bool restore;
    uint32_t options, contentBits, subBits, reserved;
    // The user-file handler of the call, for the handlers after it.
    CFileManager* fileManager = nullptr;
    // A backup's new file, which the handler writes in place of the path.
    backup::StagedContainer* staged = nullptr;
  };
  // What one step came to: `ran` when it counts as a step that ran (a
  // handler was driven, or none was there to make).
  struct StepOutcome {
    uint32_t result;
    bool ran;
    bool succeeded;
    bool missing = false;  // the table has no handler for the step and the phone's type
  };

  uint32_t GetMemoryInfo(DE_DEVICE_INFO* info);
  void SetFirstFamilyMasks(DE_DEVICE_INFO& info);
  void SetSecondFamilyMasks(DE_DEVICE_INFO& info);
  // The path copy, the section count and the selection of one call.
  struct PreparedCall {
    platform::BstrOwner path;
    uint32_t count = 0;
    uint32_t selection[6] = {};
    uint32_t result = 0;
  };

  PreparedCall Prepare(uint32_t options, const DE_ITEMS* items, const WCHAR* path);
  // Converts an old content file and points *path at the container made of it.
  uint32_t ConvertOldFile(BSTR* path);
  // Makes the step's handler through the table and drives it; `keep`, when
  // given, receives the handler instead of its deletion.
  StepOutcome RunStep(const Step& step, const WCHAR* path, std::unique_ptr<CDEHandlerBase>* keep = nullptr);
  StepOutcome Drive(CDEHandlerBase& handler, const Step& step, const WCHAR* path);
  void SetActive(CDEHandlerBase* handler);
  bool EndsTheCall(uint32_t result) const;
  // Waits a little while notifications are still queued, so that most reach
  // the caller before the call returns; answers `result`.
  uint32_t Finish(uint32_t result);

  DEVICE_ACCESS_INFO access_{};
  CDEHandlerBase* active_ = nullptr;
  core::CriticalSection activeLock_;
  std::atomic<bool> running_{false};
  std::atomic<bool> ending_{false};
  bool connectivityInitialized_ = false;
  // The slow phase to repeat, read by the notification thread.
  std::atomic<uint32_t> rememberedStatus_{0};
  std::atomic<uint32_t> rememberedContent_{0};
  std::atomic<uint32_t> keepAliveCounter_{0};
};
