// The conversions of "Crandel.dll", the converter file that the PIM handlers
// load by name: the PIM family's records, by kind. A kind without an entry
// answers CrandelStatusNotSupported. (The imported file converts the
// content-access records: Conversions.h.)
#pragma once

#include <cstdint>
#include <string>

#include "outside/Crandel.h"

namespace sim::crandel {

int32_t PimToVersit(uint32_t kind, const void* record, VERSIT_DATA* out);
int32_t PimFromVersit(uint32_t kind, const VERSIT_DATA* text, void* record);
int32_t PimFreeRecordData(uint32_t kind, void* record);

// The text made for a PIM handler, in a block of the global operator new
// (which the handlers release with the global operator delete).
int32_t HandOutPimVersitText(const std::string& text, VERSIT_DATA* out);

}  // namespace sim::crandel
