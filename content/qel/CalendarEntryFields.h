// A calendar entry between the native record (CA_CALENDAR_DATA) and the
// phone's fields of the calendar message group.
#pragma once

#include <cstdint>

#include "RuvCalendarRecords.h"
#include "content/DateTimeConversions.h"
#include "outside/VeskCalendar.h"

// 0 or ErrorBadArgument; also refused is a record whose write request would
// carry more fields than the request's one-byte count can say.
uint32_t ValidateCalendarRecord(const CA_CALENDAR_DATA* record);

// Fill the write request's field count and field array (task memory, texts
// made with SysAllocString, released with FreeCalendarRecordTexts). The
// first serves entry types 1 to 6, the second entry type 7. A request of more
// fields than its count can say throws ErrorBadArgument.
void BuildCalendarEntryFields(uint32_t location, const CA_CALENDAR_DATA& record, CALENDAR_ENTRY_MSG& request);
void BuildKind2EntryFields(uint32_t location, const CA_CALENDAR_DATA& record, CALENDAR_ENTRY_MSG& request);

// The record that a read reply's fields make: size 112, the date-times not in
// the reply empty, the fields a process-heap array with new BSTR texts.
void RecordFromEntryFields(const CALENDAR_ENTRY_MSG& reply, CA_CALENDAR_DATA& record);

// Frees the texts of the record's fields (numbers are not texts) and the
// field array, and leaves the record without fields.
void FreeCalendarRecordFields(CA_CALENDAR_DATA& record);
