// A factory reset of a phone: everything its user put on it goes, as after
// the reset of the phone's own menu. It erases what sim::WipeContents
// erases (sim/phone/Wipe.h); the phone's identity, connections, memories and
// faults stay, so a test can restore a backup onto the phone it came from.
#pragma once

#include "sim/phone/World.h"

namespace sim {

void ResetPhone(const Device& device);

}  // namespace sim
