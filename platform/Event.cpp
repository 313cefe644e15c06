/*
 * Implements the Win32 event calls and the event that lives inside one process. CreateEventW sends
 * a non-empty name to OpenNamedEvent and builds a LocalEvent otherwise, while SetEvent and
 * ResetEvent reach either sort through the virtual calls of Event. In a LocalEvent, stateLock_
 * guards the signal flag; a waiter registers in waiters_, and takes the signal with TryAcquire.
 */
#include <mutex>
#include <new>
#include <string_view>

#include "platform/Event.h"
#include "platform/LastError.h"
#include "platform/NamedEvent.h"
#include "platform/Sync.h"
#include "platform/Text.h"

namespace platform {
namespace {

class LocalEvent final : public Event {
 public:
  LocalEvent(bool manualReset, bool initialState) : manualReset_(manualReset), signalled_(initialState) {}

  // Only a set that signals the event wakes its waiters: while it stays
  // signalled, every waiter that tests it after the set sees it, and those
  // that tested it before were woken by the set that signalled it.
  bool Set() override {
    {
      std::lock_guard hold(stateLock_);
      if (signalled_) return true;
      signalled_ = true;
    }
    // The lock is released first, so that a woken thread can enter TryAcquire without blocking on
    // this one.
    waiters_.NotifyAll();
    return true;
  }

  bool Reset() override {
    std::lock_guard hold(stateLock_);
    signalled_ = false;
    return true;
  }

  // Tests and consumes the signal under one lock. If two threads try after one set, an auto-reset
  // event lets just the first through, while a manual-reset event lets both through until Reset.
  bool TryAcquire() override {
    std::lock_guard hold(stateLock_);
    if (!signalled_) return false;
    if (!manualReset_) signalled_ = false;
    return true;
  }

  void AddWaiter(Waiter* waiter) override { waiters_.Add(waiter); }
  void RemoveWaiter(Waiter* waiter) override { waiters_.Remove(waiter); }

 private:
  const bool manualReset_;
  std::mutex stateLock_;
  bool signalled_;
  WaiterList waiters_;
};

// A null name and an empty one give the same empty view, which CreateEventW takes as unnamed and
// OpenEventW refuses.
std::u16string_view NameOf(LPCWSTR name) {
  return name == nullptr ? std::u16string_view{} : std::u16string_view(name, WideLength(name));
}

}  // namespace
}  // namespace platform

HANDLE CreateEventW(LPVOID, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  const std::u16string_view eventName = platform::NameOf(name);
  if (!eventName.empty()) {
    return platform::OpenNamedEvent(eventName, platform::NamedEventOpening::CreateOrOpen, manualReset != FALSE,
                                    initialState != FALSE);
  }
  auto* event = new (std::nothrow) platform::LocalEvent(manualReset != FALSE, initialState != FALSE);
  if (event == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return platform::ToHandle(event);
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
  const std::u16string_view eventName = platform::NameOf(name);
  if (eventName.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return platform::OpenNamedEvent(eventName, platform::NamedEventOpening::OpenExisting, false, false);
}

namespace {

// The reference is held until the call returns, so the event outlives a close on another thread.
BOOL ChangeEvent(HANDLE handle, bool set) {
  platform::HandleReference event(platform::HandleAs<platform::Event>(handle));
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return (set ? event->Set() : event->Reset()) ? TRUE : FALSE;
}

}  // namespace

BOOL SetEvent(HANDLE event) { return ChangeEvent(event, true); }

BOOL ResetEvent(HANDLE event) { return ChangeEvent(event, false); }
