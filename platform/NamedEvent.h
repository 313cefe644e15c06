// Machine-wide named events ("Global\..."), shared by every process of this
// user through POSIX shared memory.
//
// The event's state is two words in a small shared segment: whether it is
// signalled, and a generation counter that every set raises. A waiting process
// never sleeps on shared locks (a process killed while holding one would block
// the others): each handle runs a watcher thread that sleeps on the generation
// word with a futex and wakes this process's waits when it changes. A process
// that dies leaves no state behind but its open count, which its file locks
// carry, so the event ends with its last live holder as on the platform.
#pragma once

#include <string_view>

#include "platform/Types.h"

namespace platform {

enum class NamedEventOpening { CreateOrOpen, OpenExisting };

// The handle of the named event, or null with the last error set. On success
// the last error is ERROR_ALREADY_EXISTS when the event was opened rather than
// created. `manualReset` and `initialState` apply only when it is created.
HANDLE OpenNamedEvent(std::u16string_view name, NamedEventOpening opening, bool manualReset, bool initialState);

}  // namespace platform
