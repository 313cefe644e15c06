/*
 * Drains an inotify descriptor into a callback, reading until nothing is waiting or a read fails.
 */
#include "sim/phone/QueueEvents.h"

#include <unistd.h>

#include <cerrno>

namespace sim {

void ReadQueueEvents(int queue, const std::function<void(const inotify_event&)>& apply) {
  alignas(inotify_event) char events[16 * 1024];
  for (;;) {
    const ssize_t count = ::read(queue, events, sizeof events);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    for (ssize_t at = 0; at < count;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      apply(*event);
      // A name of `len` bytes follows the fixed part, so events differ in size.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

}  // namespace sim
