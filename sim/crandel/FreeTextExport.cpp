/*
 * Passes an exported text release on to the converter's shared code.
 */
#include "outside/Crandel.h"
#include "sim/crandel/Conversions.h"

CRANDEL_API int32_t FreeVersitData(VERSIT_DATA* text) { return sim::crandel::FreeText(text); }
