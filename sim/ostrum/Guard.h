// The stand-ins' catch clauses, under the names the connectivity API's code uses.
#pragma once

#include "sim/phone/Guard.h"

namespace sim::ostrum {

using sim::CheckPointer;
using sim::Guarded;

}  // namespace sim::ostrum
