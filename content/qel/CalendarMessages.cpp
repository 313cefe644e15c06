/*
 * Holds the common groundwork for calendar messages: mapping device results, checking date-times,
 * building a request's field list and freeing a message's fields. CalendarRequestFields collects
 * fields in a vector and owns their texts until MoveTo copies the array into task memory and
 * passes it to the request. From then on FreeCalendarRecordTexts is the matching release. Both
 * sides use IsCalendarTextId to tell which values are BSTRs.
 */
#include "content/qel/CalendarMessages.h"

#include <cstring>

#include "RuvResultCodes.h"
#include "platform/Memory.h"
#include "platform/Text.h"

uint32_t MapCalendarResult(uint32_t deviceResult) {
  switch (deviceResult) {
    case ResultOk:
    // Dropped fields still count as success, so a caller cannot tell from the result that the
    // phone left some out.
    case CalendarStatusFieldsDropped:
      return ResultOk;
    case CalendarStatusMemoryFull:
    case CalendarStatusListFull:
      return ErrorDeviceFull;
    case CalendarStatusBadRecord:
    case CalendarStatusBadKind:
    case CalendarStatusNoEntry:
    case CalendarStatusBadField:
    case CalendarStatusBadDateTime:
      return ErrorBadArgument;
    case CalendarStatusStoreFailed:
      return ErrorDevice;
    // Both connection codes come out as ErrorConnectionLost, so callers have one code to test for.
    case ErrorConnectionFailed:
    case ErrorConnectionLost:
      return ErrorConnectionLost;
    case ErrorDeviceBusy:
      return ErrorDeviceBusy;
    default:
      return ErrorUnexpected;
  }
}

void FreeCalendarRecordTexts(CALENDAR_ENTRY_MSG* message) {
  if (message == nullptr || message->fields == nullptr) return;
  for (uint8_t i = 0; i < message->fieldCount; ++i) {
    CALENDAR_FIELD& field = message->fields[i];
    // Every id the group gives a text carries a BSTR, also those no record keeps.
    if (IsCalendarTextId(field.id) && field.value.text != nullptr) {
      SysFreeString(field.value.text);
      field.value.text = nullptr;
    }
  }
  CoTaskMemFree(message->fields);
  // The count is left as it was; the null array is what makes a second call return at once.
  message->fields = nullptr;
}

namespace {

constexpr uint32_t kHighestCode = 4;
constexpr uint16_t kFirstValidYear = 1900;

}  // namespace

uint32_t ReversedCalendarCode(uint32_t code) {
  // Mirrors 1 to 4, so 1 gives 4 and 3 gives 2, and applying it twice restores the code. 0 and
  // anything above 4 give 0.
  return code >= 1 && code <= kHighestCode ? kHighestCode + 1 - code : 0;
}

bool IsValidCalendarDateTime(const CALENDAR_DATE_TIME& dateTime) {
  // Each part is tested by itself, without regard to the length of the month: 31 February 1900
  // passes, 31 December 1899 does not.
  return dateTime.year >= kFirstValidYear && dateTime.month >= 1 && dateTime.month <= 12 && dateTime.day >= 1 &&
         dateTime.day <= 31 && dateTime.hour <= 23 && dateTime.minute <= 59 && dateTime.second <= 59;
}

CalendarRequestFields::~CalendarRequestFields() {
  // After a successful MoveTo the vector is empty, so only texts that were not handed over are
  // freed.
  for (auto& field : fields_) {
    if (IsCalendarTextId(field.id)) SysFreeString(field.value.text);
  }
}

void CalendarRequestFields::Number(uint16_t id, uint32_t number) { Add(id).value.number = number; }

void CalendarRequestFields::DateTime(uint16_t id, const CALENDAR_DATE_TIME& dateTime) {
  Add(id).value.dateTime = dateTime;
}

void CalendarRequestFields::Text(uint16_t id, const WCHAR* text) {
  // A null text becomes an empty BSTR, and the copy is tested before Add so that a failed
  // allocation adds no field.
  BSTR copy = SysAllocString(text == nullptr ? u"" : text);
  if (copy == nullptr) throw uint32_t{ErrorOutOfMemory};
  Add(id).value.text = copy;
}

void CalendarRequestFields::MoveTo(CALENDAR_ENTRY_MSG& request) {
  // Must precede the cast to one byte below, which would otherwise cut the count. On this throw
  // and the next, the request is unchanged and the texts stay with this object.
  if (fields_.size() > MostFields) throw uint32_t{ErrorBadArgument};
  const size_t bytes = fields_.size() * sizeof(CALENDAR_FIELD);
  auto* array = static_cast<CALENDAR_FIELD*>(CoTaskMemAlloc(bytes));
  if (array == nullptr) throw uint32_t{ErrorOutOfMemory};
  std::memcpy(array, fields_.data(), bytes);
  request.fieldCount = static_cast<uint8_t>(fields_.size());
  request.fields = array;
  // The copied array now holds the same BSTR pointers; without this the destructor would free them
  // under the request.
  fields_.clear();
}

CALENDAR_FIELD& CalendarRequestFields::Add(uint16_t id) {
  CALENDAR_FIELD field{};
  field.id = id;
  // The reference holds only until the next Add, which may move the vector's storage.
  return fields_.emplace_back(field);
}
