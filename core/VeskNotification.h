// The notification queue of a handle object: working threads post items and
// return at once; the worker thread hands them, one per turn of its loop and
// oldest first, to the owner's OnNotify.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "core/Guarded.h"
#include "core/VeskThread.h"

// `T` is the owner's item type. OnNotify owns each item it is given and frees
// it after delivery; `Release` is the owner's rule for freeing an item that is
// never delivered (still queued when the worker stops, or posted after that).
template <class T, class Release = std::default_delete<T>>
class CVeskNotification : public CVeskThread {
 public:
  CVeskNotification() = default;
  // Stops the worker and waits for it to end (a delivery still in progress
  // reads the queue), then frees what is still queued.
  ~CVeskNotification() override {
    StopAndAwaitEnd();
    ReleaseQueued();
  }

  // Always 0. A null item is not queued; any other is appended and the worker
  // woken, without waiting for delivery. It is woken after the lock is let
  // go, so that it does not wake only to wait for the lock.
  uint32_t Post(T* item) {
    if (IsBadCodePtr(item)) return 0;
    {
      CAutoLock hold(queueLock_.Native());
      queue_.push_back(item);
    }
    SignalWork();
    return 0;
  }

  uint32_t GetQueuedCount() {
    CAutoLock hold(queueLock_.Native());
    return static_cast<uint32_t>(queue_.size());
  }

  // Delivers at most one item, so that the stop event, which the loop checks
  // first, ends delivery between two items; wakes the loop again while items
  // remain. The queue lock is not held during OnNotify, so a delivery may post.
  uint32_t ProcessQueuedItem(uint32_t) {
    T* item = TakeOldest();
    if (item != nullptr) {
      core::Guarded([&] { OnNotify(item); });
      delivered_.fetch_add(1);
    }
    if (GetQueuedCount() != 0) SignalWork();
    return 0;
  }

  uint32_t OnEvent1(uint32_t threadId) override { return ProcessQueuedItem(threadId); }

  // Waits until the worker has delivered every item posted before the call:
  // true then; false when the worker is not running, or when no delivery has
  // ended for a whole `boundMs`. The bound guards against a delivery that
  // never returns and paces nothing: it counts again after each delivery,
  // and the time setting leaves it whole. The loop answers the
  // synchronisation only once no work is left, since work comes first.
  bool AwaitDelivered(uint32_t boundMs) {
    for (;;) {
      const uint64_t deliveredBefore = delivered_.load();
      if (SynchronizeUnshortened(boundMs)) return true;
      if (delivered_.load() == deliveredBefore) return false;
    }
  }

  virtual uint32_t OnNotify(T* item) = 0;

  // The wait the owner passes to Stop when it closes.
  uint32_t GetStopTimeout() const { return stopTimeout_; }
  void SetStopTimeout(uint32_t timeoutMs) { stopTimeout_ = timeoutMs; }

 protected:
  void OnStopped() override { ReleaseQueued(); }

 private:
  T* TakeOldest() {
    CAutoLock hold(queueLock_.Native());
    if (queue_.empty()) return nullptr;
    T* item = queue_.front();
    queue_.pop_front();
    return item;
  }

  void ReleaseQueued() {
    std::deque<T*> undelivered;
    {
      CAutoLock hold(queueLock_.Native());
      undelivered.swap(queue_);
    }
    for (T* item : undelivered) Release{}(item);
  }

  uint32_t stopTimeout_ = 30000;
  std::atomic<uint64_t> delivered_{0};
  std::deque<T*> queue_;
  core::CriticalSection queueLock_;
};
