// The shortened-time setting: tests run the system's long waits (1000 to
// 30000 ms) in milliseconds by dividing every sleep and every finite wait
// time-out of the layer by one factor.
//
// The factor comes from the setting RUVAPI_TIME_DIVISOR when the layer first
// needs it (1, i.e. off, when unset or not a positive number); SetTimeDivisor
// changes it for this module's copy of the layer. INFINITE stays infinite and a
// time-out that is not 0 never becomes 0.
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace platform {

// 0 is taken as 1.
void SetTimeDivisor(uint32_t divisor);
uint32_t TimeDivisor();

// `milliseconds` divided by the factor: INFINITE and 0 unchanged, anything else
// at least 1.
DWORD ScaledMilliseconds(DWORD milliseconds);

}  // namespace platform
