// The backup-mode commands of the description-driven handler: a session
// opened with the mode flag holds the phone in its backup or restore mode,
// switched on and off by command objects, while the phone's own thread
// reports each switch through the file-system callback.
#include <map>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/OstrumRecords.h"
#include "backup/families/DEHandlerVor.h"
#include "core/AutoLock.h"
#include "core/device/DeviceHandler.h"
#include "platform/Thread.h"

namespace {

constexpr uint32_t kOpenAttempts = 4;
constexpr DWORD kOpenRetryPauseMs = 2000;

// The handlers that hold a mode session, by session. A callback finds its
// handler here under the lock, and a handler leaves before its session
// closes, so a callback never reaches a handler that is gone.
struct ModeSessions {
  core::CriticalSection lock;
  std::map<HANDLE, CDEHandlerVor*> handlers;
};

ModeSessions& TheModeSessions() {
  static ModeSessions sessions;
  return sessions;
}

void Enter(HANDLE session, CDEHandlerVor* handler) {
  ModeSessions& sessions = TheModeSessions();
  CAutoLock hold(sessions.lock.Native());
  sessions.handlers[session] = handler;
}

void Leave(HANDLE session) {
  ModeSessions& sessions = TheModeSessions();
  CAutoLock hold(sessions.lock.Native());
  sessions.handlers.erase(session);
}

bool IsBusyOpen(uint32_t result) { return result == ErrorDeviceBusy || result == ErrorDeviceNotReady; }

// The operation and phase that the phone's switch on a command means.
struct ModeEvent {
  uint32_t command;
  uint32_t operation;
  uint32_t phase;
};
constexpr ModeEvent kModeEvents[] = {
    {ModeCommandBackupOff, DEOptionBackup, DEPhaseModeOff},
    {ModeCommandBackupOn, DEOptionBackup, DEPhaseModeOn},
    {ModeCommandRestoreOff, DEOptionRestore, DEPhaseModeOff},
    {ModeCommandRestoreOn, DEOptionRestore, DEPhaseModeOn},
};

}  // namespace

uint32_t CDEHandlerVor::BeginBackupMode(uint32_t mode) {
  if (mode != DEOptionBackup && mode != DEOptionRestore) return ErrorBadArgument;
  if (session_ != nullptr) return ErrorDeviceBusy;
  TellOperation(mode, DEPhaseConnecting);
  uint32_t result = OpenModeSession();
  if (session_ != nullptr) {
    Enter(session_, this);
    if (OstrumRegisterFSCallback(session_, OstrumCallbackOn, &CDEHandlerVor::OnBackupModeEvent) == ResultOk) {
      callbackRegistered_ = true;
    }
    result = WriteModeCommand(mode == DEOptionBackup ? ModeCommandBackupOn : ModeCommandRestoreOn);
    if (result == ResultOk) {
      mode_ = mode;
    } else {
      CloseSession();
    }
  }
  TellOperation(mode, DEPhaseConnected);
  return result;
}

uint32_t CDEHandlerVor::OpenModeSession() {
  CDeviceHandler* device = Device();
  if (device == nullptr) return ErrorBadPointer;
  uint32_t result = ResultOk;
  for (uint32_t attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (attempt != 0) Sleep(kOpenRetryPauseMs);
    uint32_t media = device->ConnectionMedia() | OstrumMediaModeFlag;
    uint32_t deviceId = 0;
    HANDLE opened = nullptr;
    result = OstrumOpenFS(device->DeviceString(1), &media, &opened, &deviceId);
    if (result == ResultOk) {
      session_ = opened;
      return ResultOk;
    }
    if (!IsBusyOpen(result)) break;
  }
  return result;
}

uint32_t CDEHandlerVor::WriteModeCommand(uint32_t command) {
  backup::FileRecord object;
  object.info.attributes = command;
  object.info.mimeType = OstrumAllocString(backup::vor::kModeCommandMimeType);
  if (object.info.mimeType == nullptr) return ErrorOutOfMemory;
  modeCommand_ = command;
  const uint32_t result = OstrumWriteFile(session_, &object.info, nullptr, nullptr);
  modeCommand_ = 0;
  return result;
}

uint32_t CDEHandlerVor::EndBackupMode(uint32_t operation) {
  TellOperation(operation, DEPhaseDisconnecting);
  uint32_t result = ResultOk;
  if (mode_ != 0) {
    result = WriteModeCommand(mode_ == DEOptionBackup ? ModeCommandBackupOff : ModeCommandRestoreOff);
    if (result == ResultOk) mode_ = 0;
  }
  if (callbackRegistered_) {
    result = OstrumRegisterFSCallback(session_, OstrumCallbackOff, &CDEHandlerVor::OnBackupModeEvent);
    callbackRegistered_ = false;
  }
  if (session_ != nullptr) {
    Leave(session_);
    result = OstrumCloseFS(session_);
    if (result == ResultOk) session_ = nullptr;
  }
  TellOperation(operation, DEPhaseDisconnected);
  return result;
}

void CDEHandlerVor::CloseSession() {
  if (session_ == nullptr) return;
  Leave(session_);
  OstrumCloseFS(session_);
  session_ = nullptr;
}

uint32_t CDEHandlerVor::OnBackupModeEvent(HANDLE session, uint32_t, uint32_t) {
  ModeSessions& sessions = TheModeSessions();
  CAutoLock hold(sessions.lock.Native());
  const auto found = sessions.handlers.find(session);
  if (found == sessions.handlers.end()) return ResultOk;
  CDEHandlerVor* handler = found->second;
  const uint32_t command = handler->modeCommand_;
  for (const ModeEvent& event : kModeEvents) {
    if (event.command == command) handler->TellOperation(event.operation, event.phase);
  }
  return ResultOk;
}
