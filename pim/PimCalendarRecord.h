// A calendar entry between the PIM family's native record (PIM_CALENDAR_DATA)
// and the phone's fields of the calendar message group, and the identifier
// of an entry.
#pragma once

#include <cstdint>

#include "RuvPIM.h"
#include "outside/VeskCalendar.h"

PIM_DATE_TIME EmptyPimDateTime();
bool IsPimDateTimePresent(const PIM_DATE_TIME& dateTime);

// 0 or ErrorBadArgument: entry types 1 to 6 with their start and end, the
// fields each type needs, valid date-times; also refused is a record whose
// write request would carry more fields than the request's count can say.
uint32_t ValidatePimCalendarRecord(const PIM_CALENDAR_DATA* record);

// Fills a write request of a new entry (no location field) with the
// record's fields: task memory, texts made with SysAllocString, released
// with FreeCalendarRecordTexts. A record field the phone has no place for
// (0x103 of entry types 1, 4, 5 and 6) is left out.
void BuildPimCalendarFields(const PIM_CALENDAR_DATA& record, CALENDAR_ENTRY_MSG& request);

// The record that a read reply's fields make: size 72, the date-times not in
// the reply empty, the fields a task-memory array with new BSTR texts.
void PimRecordFromEntryFields(const CALENDAR_ENTRY_MSG& reply, PIM_CALENDAR_DATA& record);

// Frees the texts of the record's fields (the number of entry type 3 is no
// text) and the field array, and leaves the record without fields.
void FreePimCalendarRecordFields(PIM_CALENDAR_DATA& record);

// The identifier of the entry a read reply holds: its texts and dates as the
// fingerprint, PimUidSignature at 247, the location at 251.
PIM_UID BuildCalendarUid(const CALENDAR_ENTRY_MSG& reply);
// ErrorBadArgument for an identifier of zeros, of 0xFF or without the
// signature; else 0.
uint32_t CheckCalendarUid(const PIM_UID* uid);
// The entry's location in an identifier that passed CheckCalendarUid.
uint32_t CalendarUidLocation(const PIM_UID& uid);
