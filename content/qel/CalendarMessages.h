// What every sender of the calendar message group shares: the map of the
// group's device statuses to result codes, the release of the texts and the
// field array of a read reply or a write request, the making of a write
// request's fields, and the rules on codes and date-times that the phone's
// fields follow. The calendar and notes content classes and the PIM calendar
// handler use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "outside/VeskCalendar.h"
#include "platform/Types.h"

// The raw result of one exchange of the group as a result code.
uint32_t MapCalendarResult(uint32_t deviceResult);

// Frees the BSTR of every text field (ids 0x201 to 0x2FF) and then the field array, and
// sets the pointers to null. A null message or array frees nothing.
void FreeCalendarRecordTexts(CALENDAR_ENTRY_MSG* message);

// The texts and array of a read reply or write request, whoever made them,
// freed with FreeCalendarRecordTexts when the scope ends.
struct CalendarMessageTexts {
  CALENDAR_ENTRY_MSG& message;
  ~CalendarMessageTexts() { FreeCalendarRecordTexts(&message); }
};

// The records' codes 1 to 4 are the phone's 4 to 1, in both directions; any
// other value is no code (0).
uint32_t ReversedCalendarCode(uint32_t code);

// A day of the year 1900 or later and a time of day, each field on its own.
bool IsValidCalendarDateTime(const CALENDAR_DATE_TIME& dateTime);

// A write request's fields while they are made; texts are freed unless the
// request takes them.
class CalendarRequestFields {
 public:
  // A write request counts its fields in one byte.
  static constexpr size_t MostFields = UINT8_MAX;

  CalendarRequestFields() = default;
  CalendarRequestFields(const CalendarRequestFields&) = delete;
  CalendarRequestFields& operator=(const CalendarRequestFields&) = delete;
  ~CalendarRequestFields();

  void Number(uint16_t id, uint32_t number);
  void DateTime(uint16_t id, const CALENDAR_DATE_TIME& dateTime);
  // A copy of the text (an empty one for null), made with SysAllocString.
  void Text(uint16_t id, const WCHAR* text);

  // Hands the fields to the request as one task-memory array, released with
  // FreeCalendarRecordTexts. More fields than the request's count can say
  // throw ErrorBadArgument: a count that wrapped would send the phone an
  // entry without its fields.
  void MoveTo(CALENDAR_ENTRY_MSG& request);

 private:
  CALENDAR_FIELD& Add(uint16_t id);

  std::vector<CALENDAR_FIELD> fields_;
};

// Counts the fields a request would carry, without making them, through the
// same calls as CalendarRequestFields.
class CalendarFieldCount {
 public:
  void Number(uint16_t, uint32_t) { ++count_; }
  void DateTime(uint16_t, const CALENDAR_DATE_TIME&) { ++count_; }
  void Text(uint16_t, const WCHAR*) { ++count_; }
  size_t Count() const { return count_; }

 private:
  size_t count_ = 0;
};
