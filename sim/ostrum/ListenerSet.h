// Listeners the API calls on its own threads. Remove waits until no call into
// the set is running, so a listener that stopped listening is never called
// again and may be destroyed; a listener may remove itself from inside a call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace sim::ostrum {

template <class Listener>
class ListenerSet {
 public:
  void Add(Listener listener) {
    std::lock_guard lock(membersMutex_);
    if (std::find(members_.begin(), members_.end(), listener) == members_.end()) members_.push_back(listener);
  }

  void Remove(Listener listener) {
    std::lock_guard dispatch(dispatchMutex_);
    std::lock_guard lock(membersMutex_);
    std::erase(members_, listener);
  }

  bool Empty() const {
    std::lock_guard lock(membersMutex_);
    return members_.empty();
  }

  // Calls `call` for each member; the answer is the first non-zero one.
  template <class Call>
  uint32_t ForEach(Call&& call) {
    std::lock_guard dispatch(dispatchMutex_);
    uint32_t answer = 0;
    for (Listener listener : Snapshot()) {
      if (!Contains(listener)) continue;
      const uint32_t given = call(listener);
      if (answer == 0) answer = given;
    }
    return answer;
  }

 private:
  std::vector<Listener> Snapshot() const {
    std::lock_guard lock(membersMutex_);
    return members_;
  }

  bool Contains(Listener listener) const {
    std::lock_guard lock(membersMutex_);
    return std::find(members_.begin(), members_.end(), listener) != members_.end();
  }

  std::recursive_mutex dispatchMutex_;
  mutable std::mutex membersMutex_;
  std::vector<Listener> members_;
};

}  // namespace sim::ostrum
