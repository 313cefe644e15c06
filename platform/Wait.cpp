/*
 * Carries out waits on one or several handles, along with closing a handle and the interlocked
 * operations. A wait collects its objects in a WaitSet, registers one waiter with them, then
 * alternates between testing the objects and sleeping until one is acquired or the deadline
 * passes. The wait functions all end in WaitForAny and differ in their argument checks, their
 * error form and whether the time divisor applies.
 */
#include <array>
#include <chrono>

#include "platform/LastError.h"
#include "platform/Sync.h"
#include "platform/Waitable.h"

namespace platform {
namespace {

// The objects of one wait, each held by its own reference and registered with
// the wait's waiter for as long as the wait runs.
class WaitSet {
 public:
  WaitSet() = default;
  WaitSet(const WaitSet&) = delete;
  WaitSet& operator=(const WaitSet&) = delete;

  // Runs before the members are destroyed, so the references still hold the objects while the
  // waiter is taken off them.
  ~WaitSet() {
    for (DWORD i = 0; i < registered_; ++i) objects_[i]->RemoveWaiter(&waiter_);
  }

  // False when a handle cannot be waited on.
  bool Hold(DWORD count, const HANDLE* handles) {
    // A bad handle part-way leaves count_ and registered_ at 0, so there is nothing to unregister.
    for (DWORD i = 0; i < count; ++i) {
      HandleReference<Waitable> object(Waitable::FromHandle(handles[i]));
      if (!object) return false;
      objects_[i] = std::move(object);
    }
    count_ = count;
    return true;
  }

  DWORD WaitForFirst(DWORD milliseconds, bool shortened) {
    const Waiter::Deadline deadline = DeadlineAfter(milliseconds, shortened);
    // A zero time-out tests once and never sleeps, so it needs no registration.
    if (milliseconds != 0) Register();
    for (;;) {
      // Must come before the tests: clearing the flag after them would lose a change made in
      // between.
      waiter_.Rearm();
      for (DWORD i = 0; i < count_; ++i) {
        // The lowest index wins: with objects 1 and 3 signalled this returns WAIT_OBJECT_0 + 1 and
        // leaves 3 unconsumed.
        if (objects_[i]->TryAcquire()) return WAIT_OBJECT_0 + i;
      }
      // Every change before the deadline notifies the waiter, so a sleep that
      // ends unnotified is a time-out.
      if (milliseconds == 0 || !waiter_.SleepUntil(deadline)) return WAIT_TIMEOUT;
    }
  }

 private:
  // Computed once per wait, so wake-ups that acquire nothing do not extend it. With a divisor of
  // 10, a shortened 5000 ms ends after 500 ms.
  static Waiter::Deadline DeadlineAfter(DWORD milliseconds, bool shortened) {
    if (milliseconds == INFINITE) return std::nullopt;
    const std::chrono::microseconds timeout =
        shortened ? ScaledTimeout(milliseconds) : std::chrono::milliseconds(milliseconds);
    return std::chrono::steady_clock::now() + timeout;
  }

  void Register() {
    for (; registered_ < count_; ++registered_) objects_[registered_]->AddWaiter(&waiter_);
  }

  std::array<HandleReference<Waitable>, MAXIMUM_WAIT_OBJECTS> objects_;
  DWORD count_ = 0;
  DWORD registered_ = 0;
  Waiter waiter_;
};

DWORD WaitForAny(DWORD count, const HANDLE* handles, DWORD milliseconds, bool shortened) {
  WaitSet waitSet;
  if (!waitSet.Hold(count, handles)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return waitSet.WaitForFirst(milliseconds, shortened);
}

}  // namespace
}  // namespace platform

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (waitAll != FALSE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  return platform::WaitForAny(count, handles, milliseconds, true);
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}

DWORD WaitForSingleObjectUnshortened(HANDLE object, DWORD milliseconds) {
  return platform::WaitForAny(1, &object, milliseconds, false);
}

// Wait-all and too large a count are refused by WaitForMultipleObjects and come back as its last
// error in HRESULT form. *index is written only on S_OK.
HRESULT CoWaitForMultipleHandles(DWORD flags, DWORD timeout, ULONG count, const HANDLE* handles, DWORD* index) {
  if (handles == nullptr || index == nullptr || count == 0) return E_INVALIDARG;
  const BOOL waitAll = (flags & COWAIT_WAITALL) != 0 ? TRUE : FALSE;
  const DWORD result = WaitForMultipleObjects(count, handles, waitAll, timeout);
  if (result == WAIT_TIMEOUT) return RPC_S_CALLPENDING;
  if (result == WAIT_FAILED) return HRESULT_FROM_WIN32(GetLastError());
  *index = result - WAIT_OBJECT_0;
  return S_OK;
}

BOOL CloseHandle(HANDLE handle) { return platform::CloseKernelHandle(handle); }

LONG InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }

// Returns the new value, so a count going from 1 to 0 gives 0.
LONG InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

// Returns the value held before the exchange.
LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
