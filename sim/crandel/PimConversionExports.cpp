// The functions of "Crandel.dll", which the PIM handlers look up by name.
#include "outside/Crandel.h"
#include "sim/crandel/PimConversions.h"

CRANDEL_API int32_t ConvertToVersit(uint32_t kind, const void* record, VERSIT_DATA* out) {
  return sim::crandel::PimToVersit(kind, record, out);
}

CRANDEL_API int32_t ConvertFromVersit(uint32_t kind, const VERSIT_DATA* text, void* record) {
  return sim::crandel::PimFromVersit(kind, text, record);
}

CRANDEL_API int32_t FreeConverterData(uint32_t kind, void* record) {
  return sim::crandel::PimFreeRecordData(kind, record);
}
