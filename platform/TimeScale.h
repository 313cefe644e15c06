// The shortened-time setting: tests and benchmarks run the system's pauses
// and waits (20 ms to 30000 ms) faster by dividing every sleep and every
// finite wait time-out of the layer by one factor, in proportion and below a
// millisecond too, so that a large factor removes the pacing while every
// order that code keeps between its steps still holds.
//
// The factor comes from the setting RUVAPI_TIME_DIVISOR when the layer first
// needs it (1, i.e. off, when unset or not a positive number); SetTimeDivisor
// changes it for this module's copy of the layer. INFINITE stays infinite and
// 0 stays 0. A wait that only guards against a peer that never answers asks
// for its whole time instead (WaitForSingleObjectUnshortened).
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/Types.h"

namespace platform {

// 0 is taken as 1.
void SetTimeDivisor(uint32_t divisor);
uint32_t TimeDivisor();

// The length of a pause of `milliseconds` (not INFINITE), divided by the
// factor and rounded down to whole microseconds: it may come to 0, which Sleep
// takes as a yield.
std::chrono::microseconds ScaledPause(DWORD milliseconds);
// The same for a wait's time-out (not INFINITE), which never comes below one
// millisecond unless it is 0: a wait for another thread keeps the time that
// thread needs to be scheduled.
std::chrono::microseconds ScaledTimeout(DWORD milliseconds);

}  // namespace platform
