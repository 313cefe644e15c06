// A manual-reset event for tests to wait on with a time-out. It keeps real
// time, so that shortening the platform's waits does not shorten the tests'.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace test {

class Event {
 public:
  void Set() {
    std::lock_guard hold(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  // True when the event was set within the time-out.
  bool Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, timeout, [&] { return set_; });
  }
  bool IsSet() {
    std::lock_guard hold(mutex_);
    return set_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace test
