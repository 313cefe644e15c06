/*
 * Lets a thread sleep on a flag guarded by the waiter's mutex, passes an object's change on to its
 * registered waiters, and turns handles into waitable objects.
 */
#include "platform/Waitable.h"

#include <algorithm>

namespace platform {

void Waiter::Notify() {
  {
    std::lock_guard hold(mutex_);
    notified_ = true;
  }
  changed_.notify_one();
}

void Waiter::Rearm() {
  std::lock_guard hold(mutex_);
  notified_ = false;
}

bool Waiter::SleepUntil(const Deadline& deadline) {
  std::unique_lock hold(mutex_);
  if (!deadline) {
    // The predicate returns at once when Notify came before the sleep, and sleeps on after a
    // spurious wake-up.
    changed_.wait(hold, [&] { return notified_; });
    return true;
  }
  return changed_.wait_until(hold, *deadline, [&] { return notified_; });
}

void WaiterList::Add(Waiter* waiter) {
  std::lock_guard hold(mutex_);
  waiters_.push_back(waiter);
}

void WaiterList::Remove(Waiter* waiter) {
  std::lock_guard hold(mutex_);
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
}

void WaiterList::NotifyAll() {
  // Takes the list's lock first, then each waiter's own inside Notify.
  std::lock_guard hold(mutex_);
  for (Waiter* waiter : waiters_) waiter->Notify();
}

Waitable* Waitable::FromHandle(HANDLE handle) {
  KernelObject* object = platform::FromHandle(handle);
  if (object == nullptr) return nullptr;
  const KernelObjectKind kind = object->Kind();
  // Must precede the static_cast, which checks nothing at run time.
  if (kind != KernelObjectKind::Event && kind != KernelObjectKind::Thread) return nullptr;
  return static_cast<Waitable*>(object);
}

}  // namespace platform
