// The calendar message group of a feature phone (0x1301 to 0x1305) and the
// open parameters (0x1903) that a notes or text-message connection asks for,
// served from the phone's calendar store.
#include <cstring>
#include <vector>

#include "outside/VeskCalendar.h"
#include "platform/Memory.h"
#include "platform/Text.h"
#include "sim/phone/CalendarStore.h"
#include "sim/phone/DeviceDescription.h"
#include "sim/vesk/MessageHandlers.h"

namespace sim::vesk {

namespace {

// The group's ids serve only the registrations at the end, where each is given as both first and
// last id, a range of one.
constexpr uint32_t kCalendarList = 0x1301;
constexpr uint32_t kCalendarRead = 0x1302;
constexpr uint32_t kCalendarWrite = 0x1303;
constexpr uint32_t kCalendarDelete = 0x1304;
constexpr uint32_t kCalendarClear = 0x1305;
constexpr uint32_t kOpenParameters = 0x1903;
constexpr uint32_t kOpenParametersVersion = 1;

// Checks neither null nor size, since the accepted sizes differ from message to message; each
// handler tests its own record.
template <class Record>
Record* RecordOf(Message& message) {
  return static_cast<Record*>(message.record);
}

uint32_t List(Message& message) {
  auto* record = RecordOf<CALENDAR_LIST_MSG>(message);
  if (record == nullptr || record->size != CalendarListMsgSize) return CalendarStatusBadRecord;
  std::vector<uint32_t> locations;
  const uint32_t status = CalendarStore(message.device).List(record->kind, locations);
  // A kind without entries is no failure here: the reply still gets a count of 0 and a null
  // pointer, and then the no-entry status is returned.
  if (status != 0 && status != CalendarStatusNoEntry) return status;
  record->count = static_cast<uint32_t>(locations.size());
  record->locations = nullptr;
  if (locations.empty()) return status;
  // The array passes to the receiver, who frees it as task memory. Three locations take 12 bytes.
  record->locations = static_cast<uint32_t*>(CoTaskMemAlloc(locations.size() * sizeof(uint32_t)));
  if (record->locations == nullptr) return CalendarStatusMemoryFull;
  std::memcpy(record->locations, locations.data(), locations.size() * sizeof(uint32_t));
  return 0;
}

// Starts from an all-zero field, so what is not set here does not carry stray bytes to the
// receiver.
CALENDAR_FIELD NumberField(uint16_t id, uint32_t number) {
  CALENDAR_FIELD field{};
  field.id = id;
  field.value.number = number;
  return field;
}

// The reply's fields: the location and the kind, then what the entry holds.
uint32_t FillReply(const CalendarEntry& entry, CALENDAR_ENTRY_MSG& record) {
  // Two places go to the location and the kind: an entry with 5 fields gives 7, and its fields 0
  // to 4 land at 2 to 6.
  const size_t count = entry.fields.size() + 2;
  auto* fields = static_cast<CALENDAR_FIELD*>(CoTaskMemAlloc(count * sizeof(CALENDAR_FIELD)));
  if (fields == nullptr) return CalendarStatusMemoryFull;
  // CoTaskMemAlloc does not clear its memory, and the loop below sets just one member of each
  // value.
  std::memset(fields, 0, count * sizeof(CALENDAR_FIELD));
  fields[0] = NumberField(CalendarIdLocation, entry.location);
  fields[1] = NumberField(CalendarIdListKind, entry.kind);
  for (size_t i = 0; i < entry.fields.size(); ++i) {
    const CalendarValue& value = entry.fields[i];
    CALENDAR_FIELD& field = fields[i + 2];
    field.id = value.id;
    // The id alone decides which member is filled, and an id that is neither text nor date goes
    // out as a number. ValueOf has to choose in the same way, or a value would not survive a read
    // followed by a write.
    if (IsCalendarTextId(value.id)) {
      field.value.text = SysAllocStringLen(value.text.data(), static_cast<UINT>(value.text.size()));
    } else if (IsCalendarDateTimeId(value.id)) {
      field.value.dateTime = value.dateTime;
    } else {
      field.value.number = value.number;
    }
  }
  // The record is touched only once the array is complete, so a failed allocation leaves it
  // unchanged.
  record.fieldCount = static_cast<uint8_t>(count);
  record.fields = fields;
  return 0;
}

// The reply is made from the entry as the store holds it.
uint32_t Read(Message& message) {
  auto* record = RecordOf<CALENDAR_ENTRY_MSG>(message);
  if (record == nullptr || record->size != CalendarReadMsgSize) return CalendarStatusBadRecord;
  uint32_t filled = 0;
  // The callback cannot return a status through the store, so filled carries a failed allocation
  // out of it. The store's own status takes precedence.
  const uint32_t status = CalendarStore(message.device).Read(
      record->location, [&](const CalendarEntry& entry) { filled = FillReply(entry, *record); });
  return status != 0 ? status : filled;
}

// The reverse of FillReply for one field; the text is copied, so the value does not depend on the
// sender's memory.
CalendarValue ValueOf(const CALENDAR_FIELD& field) {
  CalendarValue value;
  value.id = field.id;
  if (IsCalendarTextId(field.id)) {
    // The length comes from the BSTR itself, so embedded null characters are kept and the pointer
    // must be a real BSTR. A null pointer leaves the text empty.
    if (field.value.text != nullptr) value.text.assign(field.value.text, SysStringLen(field.value.text));
  } else if (IsCalendarDateTimeId(field.id)) {
    value.dateTime = field.value.dateTime;
    // Whatever the sender left in this member does not reach the store.
    value.dateTime.zero = 0;
  } else {
    value.number = field.value.number;
  }
  return value;
}

// The content classes send no size, the restore sends 24.
uint32_t Write(Message& message) {
  auto* record = RecordOf<CALENDAR_ENTRY_MSG>(message);
  // A null field array is accepted with a count of 0, since the loop below then reads nothing.
  if (record == nullptr || (record->size != 0 && record->size != CalendarReadMsgSize) ||
      (record->fieldCount != 0 && record->fields == nullptr)) {
    return CalendarStatusBadRecord;
  }
  std::vector<CalendarValue> values;
  for (uint8_t i = 0; i < record->fieldCount; ++i) values.push_back(ValueOf(record->fields[i]));
  uint32_t written = 0;
  const uint32_t status = CalendarStore(message.device).Write(record->location, values, written);
  // With dropped fields the entry still counts as written, so the sender needs its location as
  // after a full success. After another status the location stays as it was sent.
  if (status == 0 || status == CalendarStatusFieldsDropped) record->location = written;
  return status;
}

uint32_t Delete(Message& message) {
  const auto* record = RecordOf<CALENDAR_DELETE_MSG>(message);
  if (record == nullptr || record->size != CalendarDeleteMsgSize) return CalendarStatusBadRecord;
  return CalendarStore(message.device).Delete(record->location);
}

// Takes a kind where Delete takes one location.
uint32_t Clear(Message& message) {
  const auto* record = RecordOf<CALENDAR_CLEAR_MSG>(message);
  if (record == nullptr || record->size != CalendarClearMsgSize) return CalendarStatusBadRecord;
  return CalendarStore(message.device).Clear(record->kind);
}

// The phone's parameters: its version of the group, how many entries one
// list holds and how long one text may be.
uint32_t OpenParameters(Message& message) {
  auto* record = RecordOf<OPEN_PARAMETERS_MSG>(message);
  if (record == nullptr) return CalendarStatusBadRecord;
  // The limits come without a status, so a missing record is the one failure this handler reports.
  const CalendarLimits limits = CalendarStore(message.device).Limits();
  record->values[0] = kOpenParametersVersion;
  record->values[1] = limits.entriesPerKind;
  record->values[2] = limits.textLength;
  return 0;
}

// These objects register their handlers while static initialization runs, before any message can
// be served from main.
const MessageHandlerRegistration listHandler(sim::FeaturePhoneDeviceType, kCalendarList, kCalendarList, List);
const MessageHandlerRegistration readHandler(sim::FeaturePhoneDeviceType, kCalendarRead, kCalendarRead, Read);
const MessageHandlerRegistration writeHandler(sim::FeaturePhoneDeviceType, kCalendarWrite, kCalendarWrite, Write);
const MessageHandlerRegistration deleteHandler(sim::FeaturePhoneDeviceType, kCalendarDelete, kCalendarDelete, Delete);
const MessageHandlerRegistration clearHandler(sim::FeaturePhoneDeviceType, kCalendarClear, kCalendarClear, Clear);
const MessageHandlerRegistration openParametersHandler(sim::FeaturePhoneDeviceType, kOpenParameters, kOpenParameters,
                                                       OpenParameters);

}  // namespace

}  // namespace sim::vesk
