// Handles handed to callers: numbers, never addresses, so that a stale or
// foreign handle is recognised and answered with ErrorBadHandle.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "include/RuvResultCodes.h"
#include "platform/Types.h"

namespace sim::ostrum {

// Shares ownership of its objects with the calls using them. The mutex guards the map and the
// counter, not the objects.
template <class Object>
class HandleTable {
 public:
  explicit HandleTable(uintptr_t firstHandle) : next_(firstHandle) {}

  HANDLE Add(std::shared_ptr<Object> object) {
    std::lock_guard lock(mutex_);
    // Only counts up, so a removed handle's number is not given out again.
    const uintptr_t handle = next_++;
    objects_.emplace(handle, std::move(object));
    return reinterpret_cast<HANDLE>(handle);
  }

  std::shared_ptr<Object> Find(HANDLE handle) const {
    std::lock_guard lock(mutex_);
    const auto found = objects_.find(reinterpret_cast<uintptr_t>(handle));
    if (found == objects_.end()) throw uint32_t{ErrorBadHandle};
    // A copy, so the object outlives a Remove on another thread.
    return found->second;
  }

  std::shared_ptr<Object> Remove(HANDLE handle) {
    std::lock_guard lock(mutex_);
    const auto found = objects_.find(reinterpret_cast<uintptr_t>(handle));
    if (found == objects_.end()) throw uint32_t{ErrorBadHandle};
    // Moved out before the erase, so the object is not destroyed under the lock; the caller
    // decides when it goes.
    auto object = std::move(found->second);
    objects_.erase(found);
    return object;
  }

  // A snapshot, which lets the caller loop without holding the lock.
  std::vector<std::shared_ptr<Object>> All() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Object>> all;
    for (const auto& [handle, object] : objects_) all.push_back(object);
    return all;
  }

 private:
  mutable std::mutex mutex_;
  uintptr_t next_;
  std::map<uintptr_t, std::shared_ptr<Object>> objects_;
};

}  // namespace sim::ostrum
