// FILETIME: 100-nanosecond intervals since 1 January 1601 (UTC), split into two
// 32-bit halves as the records that carry it lay it out.
#pragma once

#include "platform/Types.h"

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);

using LPFILETIME = FILETIME*;
