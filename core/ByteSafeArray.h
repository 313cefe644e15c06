// Bytes handed to the smartphone PIM server: a one-dimensional VT_UI1 array.
#pragma once

#include <cstdint>

#include "platform/Automation.h"

// A new zero-based VT_UI1 array holding `length` bytes of `bytes`, destroyed
// by the caller with SafeArrayDestroy. An empty or missing text throws
// ErrorUnexpected, an array that cannot be had ErrorOutOfMemory.
SAFEARRAY* MakeByteSafeArray(uint32_t length, const uint8_t* bytes);
