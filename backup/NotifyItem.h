// One queued notification of a backup session, owned by the queue until it
// has been delivered.
#pragma once

#include <cstdint>

#include "platform/Owners.h"

struct CNotifyItem {
  uint32_t status = 0;
  uint32_t content = 0;
  uint32_t detail = 0;
  uint32_t value = 0;
  platform::BstrOwner text;  // null when the producer gave none
};
