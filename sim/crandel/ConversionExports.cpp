// The two conversions, exported by every file of the converter.
#include "outside/Crandel.h"
#include "sim/crandel/Conversions.h"

CRANDEL_API int32_t ConvertToVersit(uint32_t kind, const void* record, VERSIT_DATA* out) {
  return sim::crandel::ToVersit(kind, record, out);
}

CRANDEL_API int32_t ConvertFromVersit(uint32_t kind, const VERSIT_DATA* text, void* record) {
  return sim::crandel::FromVersit(kind, text, record);
}
