// The conversions of "Crandel.dll", the converter file that the PIM handlers
// load by name: the PIM family's records, by kind. A kind without an entry
// answers CrandelStatusNotSupported. (The imported file converts the
// content-access records: Conversions.h.)
#pragma once

#include <cstdint>

#include "outside/Crandel.h"

namespace sim::crandel {

int32_t PimToVersit(uint32_t kind, const void* record, VERSIT_DATA* out);
int32_t PimFromVersit(uint32_t kind, const VERSIT_DATA* text, void* record);
int32_t PimFreeRecordData(uint32_t kind, void* record);

}  // namespace sim::crandel
