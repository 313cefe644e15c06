// One file-system session on a phone: the device it reaches, its current
// folder, its listeners and the transfer running on it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "outside/Ostrum.h"
#include "sim/ostrum/ListenerSet.h"
#include "sim/phone/PhoneFileSystem.h"
#include "sim/phone/World.h"

namespace sim::ostrum {

class Session {
 public:
  Session(Device device, std::string serial) : device_(std::move(device)), serial_(std::move(serial)) {}

  const std::string& Serial() const { return serial_; }
  // The handle the caller knows the session by, for the callbacks.
  HANDLE Handle() const { return handle_; }
  void SetHandle(HANDLE handle) { handle_ = handle; }
  const Device& Owner() const { return device_; }

  // The device's file system for one call: the call is admitted first, and
  // the device's faults answer it when they say so.
  PhoneFileSystem Admit() const;
  // The same for a call of the exported operation `operation` on the file
  // or folder `name` (the last part of a path), which a call-answer fault
  // of the device may answer instead.
  PhoneFileSystem Admit(std::string_view operation, const WCHAR* name) const;

  PhonePath CurrentFolder() const;
  void SetCurrentFolder(PhonePath folder);
  // A folder argument: null is the current folder, a full path stands as it
  // is, anything else is relative to the current folder.
  PhonePath ResolveFolder(const WCHAR* folder) const;
  // A file or folder `name` in `folder` (resolved as above): the entry of
  // that very name when the folder holds one (a phone may give names such as
  // "..\x"), else the name read as a path; a full path stands on its own.
  PhonePath ResolveName(const WCHAR* name, const WCHAR* folder, const PhoneFileSystem& files) const;

  // Transfers: one at a time; a cancel ends the running one.
  void BeginTransfer();
  void EndTransfer();
  bool CancelTransfer();
  bool CancelRequested() const { return cancelRequested_; }

  // Opened with the mode flag; holds the phone in a mode it switched to.
  bool ModeSession() const { return modeSession_; }
  void SetModeSession(bool mode) { modeSession_ = mode; }
  bool HoldsMode() const { return holdsMode_; }
  void SetHoldsMode(bool holds) { holdsMode_ = holds; }

  ListenerSet<COstrumFSNotify*>& FsListeners() { return fsListeners_; }
  ListenerSet<IFSAPINotify*>& InterfaceListeners() { return interfaceListeners_; }
  ListenerSet<OSTRUM_FS_CALLBACK>& Callbacks() { return callbacks_; }

 private:
  Device device_;
  std::string serial_;
  HANDLE handle_ = nullptr;
  mutable std::mutex mutex_;
  PhonePath current_;
  bool transferRunning_ = false;
  std::atomic<bool> cancelRequested_{false};
  bool modeSession_ = false;
  std::atomic<bool> holdsMode_{false};
  ListenerSet<COstrumFSNotify*> fsListeners_;
  ListenerSet<IFSAPINotify*> interfaceListeners_;
  ListenerSet<OSTRUM_FS_CALLBACK> callbacks_;
};

}  // namespace sim::ostrum
