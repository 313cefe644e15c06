// A calendar entry's read reply as a hostile phone could send it, read into
// the content-access record and the PIM record (with the PIM identifier the
// entry's fields make), and each record that passes its check written back
// into a write request, as a copy from phone to phone does it.
//
// Input: the read reply (location, field count, fields as their ids say).
#include <cstddef>
#include <cstdint>

#include "content/qel/CalendarEntryFields.h"
#include "content/qel/CalendarMessages.h"
#include "fuzz/VeskReplyBytes.h"
#include "pim/PimCalendarRecord.h"

namespace {

void CopyAsRecord(const CALENDAR_ENTRY_MSG& reply) {
  CA_CALENDAR_DATA record{};
  CALENDAR_ENTRY_MSG request{};
  const CalendarMessageTexts requestTexts{request};
  try {
    RecordFromEntryFields(reply, record);
    if (ValidateCalendarRecord(&record) == 0) {
      if (record.entryType == CalendarEntrySecondList) {
        BuildKind2EntryFields(reply.location, record, request);
      } else {
        BuildCalendarEntryFields(reply.location, record, request);
      }
    }
  } catch (uint32_t) {
  }
  FreeCalendarRecordFields(record);
}

void CopyAsPimRecord(const CALENDAR_ENTRY_MSG& reply) {
  PIM_CALENDAR_DATA record{};
  CALENDAR_ENTRY_MSG request{};
  const CalendarMessageTexts requestTexts{request};
  try {
    const PIM_UID uid = BuildCalendarUid(reply);
    if (CheckCalendarUid(&uid) == 0) CalendarUidLocation(uid);
    PimRecordFromEntryFields(reply, record);
    if (ValidatePimCalendarRecord(&record) == 0) BuildPimCalendarFields(record, request);
  } catch (uint32_t) {
  }
  FreePimCalendarRecordFields(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzBytes input(data, size);
  CALENDAR_ENTRY_MSG reply{CalendarReadMsgSize, 0, 0, {}, nullptr};
  const CalendarMessageTexts replyTexts{reply};
  fuzz::ReadCalendarEntry(input, reply);
  CopyAsRecord(reply);
  CopyAsPimRecord(reply);
  return 0;
}
