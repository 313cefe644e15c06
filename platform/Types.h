// The platform's basic types, under the names the system's code is written in.
// The public header declares them with what a caller of the families uses; the
// rest of the layer's headers build on this one.
#pragma once

#include "include/RuvPlatform.h"

// There is no way to probe memory for readability here: a pointer is usable
// when it is not null.
inline BOOL IsBadCodePtr(const void* pointer) { return pointer == nullptr ? TRUE : FALSE; }
