// The library frame's exports.
#pragma once

#include <cstdint>

#include "RuvExport.h"

// Ordinal 12. The interface version of the library: always 10.
RUV_EXPORT uint32_t RuvGetAPIVersion();
