// The library frame's exports: the PIM family's counted initialisation, the
// version query and self-registration. Ordinals as noted.
#pragma once

#include <cstdint>

#include "RuvExport.h"

// Ordinal 10. Accepts version 10 only (else 0x80100005). The first of the
// counted calls initialises the connectivity API, handing it `argument`
// unchanged; when that fails the answer is 0x80100000 and nothing is counted.
RUV_EXPORT uint32_t RuvInitialize(uint32_t version, uintptr_t argument);
// Ordinal 11. `reserved` must be 0. 0x80100004 when nothing is counted. The
// call that ends the count releases the connectivity API, answering its
// result, and unloads the vCard/vCalendar converter.
RUV_EXPORT uint32_t RuvUnInitialize(uint32_t reserved);
// Ordinal 12. The interface version of the library: always 10.
RUV_EXPORT uint32_t RuvGetAPIVersion();
// Ordinal 71. Writes the values "CAAPI" and "DEAPI", each the library's own
// path, under HKEY_LOCAL_MACHINE\SOFTWARE\Tallisk\API\. Answers 0 in every
// case, whether or not the values could be written.
RUV_EXPORT uint32_t DllRegisterServer();
// Ordinal 72. Deletes both values (the key stays). Answers 0 in every case.
RUV_EXPORT uint32_t DllUnregisterServer();
