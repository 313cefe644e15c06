// CDEHandlerBase: the base of every handler that writes one share of a backup
// into the container file, or reads it back to the phone. A handler is its
// file (it derives CFileAccess); the base adds the run's cancel and busy
// events, the sink its progress leaves through, the progress arithmetic, the
// filter that tells a failure that ends a loop from one that stays local,
// and the device-path helpers.
//
// Event protocol, driven by the subclasses: a running Backup or Restore keeps
// the busy event signalled, tests the cancel event with zero waits between
// its steps and ends with ErrorCancelled when it finds it signalled; Cancel
// signals the cancel event only while the busy event is.
#pragma once

#include <cstdint>
#include <memory>

#include "RuvPlatform.h"
#include "backup/FileAccess.h"
#include "backup/FileManager.h"
#include "backup/HandlerNotify.h"
#include "core/device/DeviceAccessInfo.h"
#include "platform/Sync.h"

class CDeviceHandler;

class CDEHandlerBase : public CFileAccess {
 public:
  CDEHandlerBase() = default;
  // Closes what a Close did not (the file without its header, the events).
  ~CDEHandlerBase() override = default;

  // (options, content bits, sub bits, reserved word, a copy of the access
  // methods made for this call)
  virtual uint32_t Backup(uint32_t options, uint32_t contentBits, uint32_t subBits, uint32_t reserved,
                          const DEVICE_ACCESS_INFO* access) = 0;
  virtual uint32_t Restore(uint32_t options, uint32_t contentBits, uint32_t subBits, uint32_t reserved,
                           const DEVICE_ACCESS_INFO* access) = 0;
  virtual uint32_t Cancel() = 0;

  // Creates the two events when missing, opens the file, then keeps device,
  // sink and file manager. ErrorBadArgument for a missing path, device or
  // sink; ErrorInitFailed when an event cannot be made; a failed file open
  // unchanged, and then nothing is kept.
  uint32_t Open(const WCHAR* path, uint32_t mode, CDeviceHandler* device, CHandlerNotify* sink,
                CFileManager* fileManager = nullptr);
  // Releases a run still going, closes the events and the file (the header
  // is written after a write pass) and forgets device, sink and file
  // manager whatever the file's close answers; its answer.
  uint32_t Close();

  // To the sink unchanged; ErrorBadPointer without one.
  uint32_t Notify(uint32_t status, uint32_t content, uint32_t detail, uint32_t value, const WCHAR* text);
  // Status operation + phase; a content of 0 sends the last non-zero one.
  uint32_t NotifyProgress(uint32_t operation, uint32_t phase, uint32_t content, uint32_t detail, uint32_t value,
                          const WCHAR* text);

  // 0 when a failure stays local to its section or item; otherwise the code
  // that ends the loop (a bad handle, no memory, a cancel, a lost connection).
  static uint32_t MapError(uint32_t result);
  // Whether a section (or memory) that ended with `result` counts as lost
  // for the run's answer, even where the run goes on after it: any failure
  // but no items to store or restore, and, for a backup, a content the
  // phone does not offer.
  static bool LosesSection(uint32_t result, bool restore);
  // *step = 100 / count; false (and 0.0) for count 0, false for no pointer.
  static bool SetProgressStep(uint32_t count, double* step);
  // Adds the step to *accumulator, or the handler's own step to its own
  // accumulator when none is given; the percent, at most 99, or 50 when the
  // step used is 0.
  uint32_t AdvanceProgress(double step, double* accumulator);

  // *out (which must be empty): the path with exactly two leading
  // backslashes (leading) or none.
  static uint32_t NormalizeDevicePath(bool leading, const WCHAR* path, BSTR* out);
  // Splits at the last backslash, one trailing backslash ignored; a path
  // whose only separator is its first character answers 0 with both outputs
  // empty; ErrorNotFound without a separator.
  static uint32_t SplitPath(const WCHAR* path, BSTR* folder, BSTR* name, bool keepSeparator);
  // Joins with one backslash in a buffer of 260 characters; ErrorUnexpected
  // when the join fails.
  static uint32_t CombinePath(const WCHAR* folder, const WCHAR* name, BSTR* out);
  // Sub-items of the device-content section of `contentBit` in the open file.
  uint32_t CountSectionItems(uint32_t contentBit);

  CDeviceHandler* Device() const { return device_; }
  CFileManager* FileManager() const { return fileManager_; }
  HANDLE CancelEvent() const { return cancelEvent_.get(); }
  HANDLE BusyEvent() const { return busyEvent_.get(); }

 protected:
  // The event protocol's three moves, for the subclasses.
  void EnterRun();
  void LeaveRun();
  bool CancelRequested() const;
  // Signals the cancel event while a run is going; 0.
  uint32_t SignalCancel();

  double progressStep_ = 0.0;
  double progressAccumulator_ = 0.0;

 private:
  struct CloseEvent {
    void operator()(void* event) const { CloseHandle(event); }
  };
  using EventOwner = std::unique_ptr<void, CloseEvent>;

  static bool IsSignalled(HANDLE event);

  EventOwner cancelEvent_;
  EventOwner busyEvent_;
  CDeviceHandler* device_ = nullptr;
  uint32_t stickyContent_ = 0;
  CHandlerNotify* sink_ = nullptr;
  CFileManager* fileManager_ = nullptr;
};
