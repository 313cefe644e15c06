// The listener classes and the registrations of a session's notifications.
#include "outside/Ostrum.h"
#include "sim/ostrum/Api.h"
#include "sim/ostrum/Guard.h"
#include "sim/phone/Faults.h"

using namespace sim::ostrum;

// The default 0 counts as no answer in ListenerSet::ForEach, which keeps the first non-zero one.
uint32_t COstrumFSNotify::OnProgress(uint32_t, uint32_t) { return 0; }
uint32_t COstrumFSNotify::OnError(uint32_t) { return 0; }

// The session stores the bare pointer and does not own the listener, which must stop listening
// before it is destroyed. Starting twice adds it once.
uint32_t COstrumFSNotify::StartListening(HANDLE session) {
  return Guarded([&] {
    Api::Instance().sessions.Find(session)->FsListeners().Add(this);
    return ResultOk;
  });
}

// Needs the session to be open still; after OstrumCloseFS the handle gives ErrorBadHandle.
uint32_t COstrumFSNotify::StopListening(HANDLE session) {
  return Guarded([&] {
    Api::Instance().sessions.Find(session)->FsListeners().Remove(this);
    return ResultOk;
  });
}

void COstrumDeviceNotify::OnDeviceArrived(const WCHAR*) {}
void COstrumDeviceNotify::OnDeviceChanged(const WCHAR*) {}
void COstrumDeviceNotify::OnDeviceRemoved(const WCHAR*) {}
void COstrumDeviceNotify::OnDeviceError(const WCHAR*, uint32_t) {}

// Registers with the one watcher of the Api instance, so no session is needed.
uint32_t COstrumDeviceNotify::StartListening() {
  return Guarded([&] {
    Api::Instance().watcher.AddListener(this);
    return ResultOk;
  });
}

uint32_t COstrumDeviceNotify::StopListening() {
  return Guarded([&] {
    Api::Instance().watcher.RemoveListener(this);
    return ResultOk;
  });
}

OSTRUM_API uint32_t OstrumRegisterFSNotifyIF(HANDLE session, uint32_t onOff, IFSAPINotify* listener) {
  return Guarded([&] {
    CheckPointer(listener);
    const auto owner = Api::Instance().sessions.Find(session);
    if (onOff == OstrumNotifyOn) {
      owner->InterfaceListeners().Add(listener);
      // Interface listeners also need the device watcher; switching one off leaves the watcher
      // running.
      Api::Instance().watcher.EnsureRunning();
    } else if (onOff == OstrumNotifyOff) {
      owner->InterfaceListeners().Remove(listener);
    } else {
      throw uint32_t{ErrorBadArgument};
    }
    return ResultOk;
  });
}

// These callbacks are the ones RunExchange notifies during a typed exchange.
OSTRUM_API uint32_t OstrumRegisterFSCallback(HANDLE session, uint32_t onOff, OSTRUM_FS_CALLBACK callback) {
  return Guarded([&] {
    CheckPointer(reinterpret_cast<const void*>(callback));
    const auto owner = Api::Instance().sessions.Find(session);
    // Taken before `onOff` is looked at, so a prepared answer wins over ErrorBadArgument.
    const uint32_t answer = sim::TakeCallAnswer(owner->Owner(), "OstrumRegisterFSCallback", {});
    if (answer != ResultOk) throw answer;
    if (onOff == OstrumCallbackOn) {
      owner->Callbacks().Add(callback);
    } else if (onOff == OstrumCallbackOff) {
      owner->Callbacks().Remove(callback);
    } else {
      throw uint32_t{ErrorBadArgument};
    }
    return ResultOk;
  });
}
