// The converter's work, shared by both of its files. Each kind the converter
// knows has one entry of conversions; a kind without one answers
// CrandelStatusNotSupported.
#pragma once

#include <cstdint>

#include "outside/Crandel.h"

namespace sim::crandel {

int32_t ToVersit(uint32_t kind, const void* record, VERSIT_DATA* out);
int32_t FromVersit(uint32_t kind, const VERSIT_DATA* text, void* record);
int32_t FreeRecordData(uint32_t kind, void* record);
int32_t FreeText(VERSIT_DATA* text);

}  // namespace sim::crandel
