// The maker's vCard/vCalendar converter: native records to and from versit
// text. It comes as two files with the same functions: one that the
// content-access classes import ("CrandelImport", ordinals below), and
// "Crandel.dll", which the PIM handlers load by file name and whose
// ConvertToVersit, ConvertFromVersit and FreeConverterData they look up by name.
//
// Every function answers a converter status: 0 success, otherwise one of the
// statuses below. The callers map them to result codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/RuvContentAccess.h"

#if defined(CRANDEL_BUILDING)
#define CRANDEL_API extern "C" __attribute__((visibility("default")))
#else
#define CRANDEL_API extern "C"
#endif

// Converter kinds.
inline constexpr uint32_t CrandelKindContact = 1;   // vCard
inline constexpr uint32_t CrandelKindCalendar = 2;  // vCalendar
inline constexpr uint32_t CrandelKindSms = 3;       // vMessage
inline constexpr uint32_t CrandelKindBookmark = 4;

// Converter statuses.
inline constexpr int32_t CrandelStatusOk = 0;
// The record or text pointer is missing, or a size field is wrong.
inline constexpr int32_t CrandelStatusBadArgument = 1;
// The text cannot be read as versit text of the kind: properties missing or
// out of place, a line without a colon, a value that does not parse.
inline constexpr int32_t CrandelStatusMalformedText = 2;
// The converter has no conversion for this kind.
inline constexpr int32_t CrandelStatusNotSupported = 3;
// Memory for the result could not be had.
inline constexpr int32_t CrandelStatusOutOfMemory = 4;

// Versit text crosses the boundary as the content-access family's VERSIT_DATA.
// The two files convert different records and hand out memory differently:
// - The imported file converts the content-access records (CA_CALENDAR_DATA,
//   ...). Its text is a block of the process heap, which FreeVersitData
//   releases whoever made it; the arrays of a record it reads are process-heap
//   blocks and their texts BSTRs.
// - "Crandel.dll" converts the PIM family's records (kind 2 PIM_CALENDAR_DATA,
//   kind 1 PIM_CONTACT_DATA, kind 3 PIM_SMS_DATA). Its text comes from the global operator new and
//   is released with the global operator delete (the PIM handlers'
//   FreeItemData does so); the arrays of a record it reads are COM task memory
//   and their texts BSTRs, so that its FreeConverterData and the handlers'
//   FreeItemData both release them.

// Ordinal 100. The native record of `kind` to versit text in `out` (size 24).
CRANDEL_API int32_t ConvertToVersit(uint32_t kind, const void* record, VERSIT_DATA* out);
// Ordinal 101. Versit text to the native record of `kind`; what it puts into
// the record is released with FreeConverterData.
CRANDEL_API int32_t ConvertFromVersit(uint32_t kind, const VERSIT_DATA* text, void* record);
// Ordinal 102.
CRANDEL_API int32_t FreeConverterData(uint32_t kind, void* record);
// Ordinal 103. Frees the text and clears the length and pointer; imported
// file only.
CRANDEL_API int32_t FreeVersitData(VERSIT_DATA* text);

// The functions of "Crandel.dll" as its loader holds them.
using ConvertToVersitFunction = int32_t (*)(uint32_t kind, const void* record, VERSIT_DATA* out);
using ConvertFromVersitFunction = int32_t (*)(uint32_t kind, const VERSIT_DATA* text, void* record);
using FreeConverterDataFunction = int32_t (*)(uint32_t kind, void* record);
