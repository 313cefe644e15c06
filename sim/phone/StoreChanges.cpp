/*
 * Turns inotify events into per-file counters that can be compared cheaply. WatchFile registers a
 * path and hands out a Watch holding the counts of that moment; Quiet drains the pending events
 * into the counters and compares. One mutex guards the process-wide queue and its map, while the
 * call depth and the read flag belong to each thread.
 */
#include "sim/phone/StoreChanges.h"

#include <sys/inotify.h>

#include <mutex>
#include <new>
#include <unordered_map>

#include "sim/phone/QueueEvents.h"

namespace sim {

namespace {

constexpr uint32_t kChangeEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;

thread_local int callDepth = 0;
thread_local bool readInCall = false;

class ChangeQueue {
 public:
  // Never destroyed: stores are let go during static destruction too.
  static ChangeQueue& Instance() {
    static auto* queue = new ChangeQueue;
    return *queue;
  }

  // Counts one more holder of the file's watch; -1 when there is none.
  int Add(const std::filesystem::path& file, uint64_t& eventsBefore, uint64_t& overflowsBefore) {
    // The kernel gives one descriptor per inode, so adding a file twice returns the same number
    // and the holders are counted.
    std::lock_guard hold(mutex_);
    if (queue_ < 0) return -1;
    const int watch = ::inotify_add_watch(queue_, file.c_str(), kChangeEvents);
    if (watch < 0) return -1;
    try {
      Entry& entry = watches_[watch];
      ++entry.holders;
      // Events still unread at this point are counted later, so a new watch may report a change
      // too many but does not miss one.
      eventsBefore = entry.events;
    } catch (const std::bad_alloc&) {
      return -1;
    }
    overflowsBefore = overflows_;
    return watch;
  }

  void Remove(int watch) {
    std::lock_guard hold(mutex_);
    const auto found = watches_.find(watch);
    if (found == watches_.end() || --found->second.holders != 0) return;
    watches_.erase(found);
    ::inotify_rm_watch(queue_, watch);
  }

  bool Quiet(int watch, uint64_t eventsBefore, uint64_t overflowsBefore) {
    std::lock_guard hold(mutex_);
    // Outside a call scope each look reads the queue; inside one only the thread's first does.
    if (callDepth == 0 || !readInCall) ReadQueue();
    if (callDepth != 0) readInCall = true;
    const auto found = watches_.find(watch);
    return overflows_ == overflowsBefore && found != watches_.end() && found->second.events == eventsBefore;
  }

 private:
  struct Entry {
    uint32_t holders = 0;
    uint64_t events = 0;  // reported changes, the removal of the watch included
  };

  ChangeQueue() : queue_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

  void ReadQueue() {
    ReadQueueEvents(queue_, [this](const inotify_event& event) { Count(event); });
  }

  void Count(const inotify_event& event) {
    // A full queue dropped events: every watch may have missed one.
    if ((event.mask & IN_Q_OVERFLOW) != 0) ++overflows_;
    // Events of a watch already let go find no entry and are dropped.
    if (const auto found = watches_.find(event.wd); found != watches_.end()) ++found->second.events;
  }

  std::mutex mutex_;
  const int queue_;
  std::unordered_map<int, Entry> watches_;
  uint64_t overflows_ = 0;
};

}  // namespace

StoreChanges::Watch::~Watch() { ChangeQueue::Instance().Remove(descriptor_); }

bool StoreChanges::Watch::Quiet() const {
  return ChangeQueue::Instance().Quiet(descriptor_, eventsBefore_, overflowsBefore_);
}

std::shared_ptr<const StoreChanges::Watch> StoreChanges::WatchFile(const std::filesystem::path& file) {
  uint64_t eventsBefore = 0;
  uint64_t overflowsBefore = 0;
  const int watch = ChangeQueue::Instance().Add(file, eventsBefore, overflowsBefore);
  if (watch < 0) return nullptr;
  try {
    return std::make_shared<const Watch>(watch, eventsBefore, overflowsBefore);
  } catch (const std::bad_alloc&) {
    ChangeQueue::Instance().Remove(watch);
    return nullptr;
  }
}

StoreChanges::CallScope::CallScope() {
  // Only the outermost scope clears the flag, so nested scopes share one read.
  if (callDepth++ == 0) readInCall = false;
}

StoreChanges::CallScope::~CallScope() { --callDepth; }

}  // namespace sim
