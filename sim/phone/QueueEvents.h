// The events waiting in a change queue (an inotify descriptor opened without
// blocking), each handed to `apply` in the order the queue holds them.
#pragma once

#include <sys/inotify.h>

#include <functional>

namespace sim {

void ReadQueueEvents(int queue, const std::function<void(const inotify_event&)>& apply);

}  // namespace sim
