// Calendar entries (CA_CALENDAR_DATA) to and from vCalendar 1.0 text.
//
// An entry of the second list (entry type 7) is a VTODO, every other entry a
// VEVENT that names its entry type in X-CRANDEL-ENTRYTYPE (1 when a VEVENT
// from another writer has none). Date-time 1 is DTSTART, 2 DTEND, 3 DUE and 4
// the run time of AALARM, whose X-CRANDEL-CODE parameter carries the code
// (1 when absent). Date-times are written as the local times they are, in
// the basic form YYYYMMDDTHHMMSS; offsets other than 0 travel in the
// parameters X-CRANDEL-UTC-OFFSET and X-CRANDEL-PERIOD-OFFSET. A UTC time
// ("...Z") from another writer is moved to the system's local time. Fields:
// 0x300 SUMMARY, 0x301 DESCRIPTION, 0x302 LOCATION (X-CRANDEL-NUMBER when
// entry type 3 makes it a number), 0x303 PRIORITY and 0x304 STATUS (1 NEEDS
// ACTION, 2 COMPLETED; read in to-dos only), any other field type
// X-CRANDEL-FIELD-<hex type>; in the record's order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "include/RuvCalendarRecords.h"
#include "outside/Crandel.h"

namespace sim::crandel {

// 0, or CrandelStatusBadArgument for a record that cannot be written (wrong
// size, fields missing, a date-time that does not fit its digits).
int32_t WriteVCalendar(const CA_CALENDAR_DATA& record, std::string& text);

// Fills every member but the size; the fields are a process-heap array and
// BSTRs, released with FreeCalendarRecord. 0, CrandelStatusBadArgument for a
// record whose size is wrong, CrandelStatusMalformedText for text that is not
// one vCalendar 1.0 entry.
int32_t ReadVCalendar(std::string_view text, CA_CALENDAR_DATA& record);

// Frees the texts of the fields and the field array; 0, or
// CrandelStatusBadArgument for a record whose size is wrong.
int32_t FreeCalendarRecord(CA_CALENDAR_DATA& record);

// The calendar kind of the converter's functions: the record is a
// CA_CALENDAR_DATA. The text made is a process-heap block that FreeVersitData
// releases.
int32_t CalendarToVersit(const void* record, VERSIT_DATA* out);
int32_t CalendarFromVersit(const VERSIT_DATA* text, void* record);
int32_t FreeCalendarData(void* record);

}  // namespace sim::crandel
