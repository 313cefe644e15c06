// A factory reset of a phone: everything its user put on it goes, as after
// the reset of the phone's own menu. It erases what sim::WipeContents
// erases (sim/phone/Wipe.h), and the phonebook's records and its table of
// registered files (the files themselves stay); the phone's identity, connections, memories and
// faults stay, so a test can restore a backup onto the phone it came from.
#pragma once

#include "sim/phone/World.h"

namespace sim {

void ResetPhone(const Device& device);

}  // namespace sim
