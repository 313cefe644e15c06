/*
 * Exports the interface version, the fixed number 10, to callers.
 */
#include "RuvFrame.h"

RUV_EXPORT uint32_t RuvGetAPIVersion() { return 10; }
