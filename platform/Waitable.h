// What every object a wait can end on has in common (events, named events,
// threads), and the waiter those objects wake.
//
// A wait registers one Waiter with each of its objects, then tests them in list
// order and sleeps on the waiter until one of them reports a change. Because
// the waiter is registered before the first test, a change between the test and
// the sleep still wakes it: no set is missed, and no wait polls.
//
// Handles cross module boundaries, so both sides of this protocol are reached
// through virtual calls only and carry their own state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/KernelObject.h"

namespace platform {

class Waiter {
 public:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  virtual ~Waiter() = default;

  // Called by an object whose state changed; safe on any thread.
  virtual void Notify();

  // Forgets earlier notifications; call before testing the objects.
  void Rearm();
  // Sleeps until notified since the last Rearm, or until the deadline (none:
  // no limit). False when the deadline passed without a notification.
  bool SleepUntil(const Deadline& deadline);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool notified_ = false;
};

// The waiters registered with one object. Notify runs under the list's lock,
// so a waiter that has removed itself is never touched again.
class WaiterList {
 public:
  void Add(Waiter* waiter);
  void Remove(Waiter* waiter);
  void NotifyAll();

 private:
  std::mutex mutex_;
  std::vector<Waiter*> waiters_;
};

class Waitable : public KernelObject {
 public:
  // True when the object is signalled; an automatic-reset event is reset by
  // the same call, so only the caller that gets true consumes it.
  virtual bool TryAcquire() = 0;
  virtual void AddWaiter(Waiter* waiter) = 0;
  virtual void RemoveWaiter(Waiter* waiter) = 0;

  // The waitable object behind a handle (an event or a thread), or null.
  static Waitable* FromHandle(HANDLE handle);
};

}  // namespace platform
