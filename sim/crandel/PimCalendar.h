// The PIM family's calendar records (PIM_CALENDAR_DATA) to and from
// vCalendar 1.0 text, in the form of VCalendar.h: the record goes through the
// content-access record, whose reader and writer make and read the text.
// Field 0x101 is SUMMARY, 0x102 DESCRIPTION, 0x103 LOCATION (X-CRANDEL-NUMBER
// for entry type 3), any other type X-CRANDEL-FIELD-<hex type>. The record
// carries the phone's local times without offsets: a time read with offsets,
// or in universal time, keeps its local time only. A to-do has no PIM record.
//
// Memory as the PIM handlers free it: the text made is a block of the global
// operator new; a record read gets a COM task-memory field array (an empty
// one for an entry without fields) and BSTR texts, which FreePimCalendarData
// releases.
#pragma once

#include <cstdint>

#include "outside/Crandel.h"

namespace sim::crandel {

int32_t PimCalendarToVersit(const void* record, VERSIT_DATA* out);
int32_t PimCalendarFromVersit(const VERSIT_DATA* text, void* record);
int32_t FreePimCalendarData(void* record);

}  // namespace sim::crandel
