// One attribute of a WBXML code page: its name, the value prefix its start
// token carries, and the token.
#pragma once

#include <cstdint>

#include "platform/Types.h"

struct WBXML_ATTRIBUTE_INFO {
  const WCHAR* name;
  // Null when the attribute start token carries no value.
  const WCHAR* valuePrefix;
  // Only the low byte is used.
  uint32_t token;
};
