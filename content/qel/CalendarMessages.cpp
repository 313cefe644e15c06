#include "content/qel/CalendarMessages.h"

#include "RuvResultCodes.h"
#include "platform/Memory.h"
#include "platform/Text.h"

uint32_t MapCalendarResult(uint32_t deviceResult) {
  switch (deviceResult) {
    case ResultOk:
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
  message->fields = nullptr;
}
