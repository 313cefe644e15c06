// What a PIM handle's callback and a CPIMNotify listener were told, in order,
// waited for with a time-out.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <tuple>
#include <vector>

#include "RuvAPI64.h"

namespace e2e {

using PimEvent = std::tuple<uint32_t, uint32_t, const uint8_t*>;

struct PimEvents {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PimEvent> told;

  void Add(uint32_t content, uint32_t event, const uint8_t* uid) {
    std::lock_guard hold(mutex);
    told.emplace_back(content, event, uid);
    changed.notify_all();
  }
  bool WaitFor(const PimEvent& event, size_t times) {
    std::unique_lock hold(mutex);
    return changed.wait_for(hold, std::chrono::seconds(10),
                            [&] { return static_cast<size_t>(std::count(told.begin(), told.end(), event)) >= times; });
  }
};

// The events a plain callback hears go to the test's current record.
inline PimEvents*& CallbackEvents() {
  static PimEvents* events = nullptr;
  return events;
}
inline void RecordPimCallback(uint32_t content, uint32_t event, uint8_t* uid) { CallbackEvents()->Add(content, event, uid); }

class PimEventListener : public CPIMNotify {
 public:
  explicit PimEventListener(PimEvents& events) : events_(events) {}
  void PIMNotify(uint32_t content, uint32_t event, uint8_t* const uid) override { events_.Add(content, event, uid); }

 private:
  PimEvents& events_;
};

}  // namespace e2e
