/*
 * Passes an exported record release on to the shared conversions by kind.
 */
#include "outside/Crandel.h"
#include "sim/crandel/Conversions.h"

CRANDEL_API int32_t FreeConverterData(uint32_t kind, void* record) {
  return sim::crandel::FreeRecordData(kind, record);
}
