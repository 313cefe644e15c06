// Automation types: VARIANT, SAFEARRAY and the comparison of COM strings, with
// the full IUnknown that the variants and arrays hold objects through. The
// records and functions are declared with the public functions; their layouts
// are those of the 64-bit platform, since variants and arrays travel between
// the library and the servers it talks to.
#pragma once

#include "platform/Text.h"
#include "platform/Types.h"
#include "platform/Unknown.h"

