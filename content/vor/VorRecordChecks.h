// The checks a smartphone content class makes of a native record before a
// write of it is queued. Each answers 0 or ErrorBadArgument and reads no
// entry through a missing array.
#pragma once

#include <cstdint>

#include "RuvContentAccess.h"

uint32_t ValidateVorContactRecord(const CA_CONTACT_DATA* record);
uint32_t ValidateVorCalendarRecord(const CA_CALENDAR_DATA* record);
