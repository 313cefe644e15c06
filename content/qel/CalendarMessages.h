// What every sender of the calendar message group shares: the map of the
// group's device statuses to result codes, and the release of the texts and
// the field array of a read reply or a write request. The calendar and notes
// content classes and the PIM calendar handler use both.
#pragma once

#include <cstdint>

#include "outside/VeskCalendar.h"

// The raw result of one exchange of the group as a result code.
uint32_t MapCalendarResult(uint32_t deviceResult);

// Frees the BSTR of every text field (ids 0x201 to 0x2FF) and then the field array, and
// sets the pointers to null. A null message or array frees nothing.
void FreeCalendarRecordTexts(CALENDAR_ENTRY_MSG* message);

// Frees the texts and array of a read reply or a write request however the
// exchange ends.
struct CalendarEntryTexts {
  CALENDAR_ENTRY_MSG& message;
  ~CalendarEntryTexts() { FreeCalendarRecordTexts(&message); }
};
