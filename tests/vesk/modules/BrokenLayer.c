/* Layers that cannot be started, for the loader's tests. Built twice: as
   "VeskAPI64NoInit.dll", which lacks VeskAPI_Initialize, and as
   "VeskAPI64InitFails.dll", whose VeskAPI_Initialize refuses. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

#if defined(BROKEN_LAYER_INIT_FAILS)
EXPORT uint32_t VeskAPI_Initialize(uint32_t version, uint32_t argument) {
  (void)version;
  (void)argument;
  return 0x80100010u;
}
#endif

EXPORT uint32_t VeskAPI_Terminate(uint32_t argument) {
  (void)argument;
  return 0;
}

EXPORT uint32_t VeskGetAPIVersion(uint32_t* version) {
  *version = 1;
  return 0;
}
