/*
 * Checks calendar records and converts them to the phone's field list and back. Entry types 1 to 6
 * follow the shared first-list rules, bound to this record type by CaCalendarTraits, while entry
 * type 7 has its own second-list rules here. For writing, a record is meant to pass
 * ValidateCalendarRecord before one of the build functions fills the request. For reading, the
 * reply is walked twice, first for the header and then for texts and numbers, since the entry type
 * decides what the later fields mean. Collector objects own the texts until MoveTo hands them
 * over.
 */
#include "content/qel/CalendarEntryFields.h"

#include <cstring>
#include <vector>

#include "RuvResultCodes.h"
#include "content/RecordHelpers.h"
#include "content/qel/CalendarMessages.h"
#include "content/qel/FirstListEntry.h"
#include "core/MemoryHelpers.h"
#include "platform/Memory.h"
#include "platform/Text.h"

namespace {

constexpr uint32_t kHighestCode = 4;
// Date-time 4 with this year means "no alarm" to the phone.
constexpr uint16_t kNoAlarmYear = 2100;

// Second-list fields 0x303 and 0x304 and the phone's 0x107 and 0x108.
uint32_t PhoneFirstOfKind2(uint32_t recordValue) {
  // Record values 1, 2 and 3 become 1, 3 and 5, and RecordFirstOfKind2 turns these back. Any other
  // value is sent as 3 and so reads back as 2: a record value of 0 does not survive the round
  // trip.
  if (recordValue == 1) return 1;
  if (recordValue == 3) return 5;
  return 3;
}
uint32_t RecordFirstOfKind2(uint32_t phoneValue) {
  if (phoneValue == 1) return 1;
  if (phoneValue == 5) return 3;
  return 2;
}
// Serves both directions, since 1 stays 1 and everything else, 0 included, becomes 2.
uint32_t SecondOfKind2(uint32_t value) { return value == 1 ? 1 : 2; }

CALENDAR_DATE_TIME ToPhone(const ITEM_DATE_TIME& dateTime) {
  // The values are positional and must follow the member order of CALENDAR_DATE_TIME. The 0 after
  // the seconds fills a member that is not taken from the record's date-time.
  return {dateTime.year,   dateTime.month,  dateTime.day, dateTime.hour, dateTime.minute, dateTime.second, 0,
          dateTime.utcOffset, dateTime.periodOffset};
}

ITEM_DATE_TIME FromPhone(const CALENDAR_DATE_TIME& dateTime) {
  // Starts from the empty date-time, so members not assigned below keep their empty values.
  ITEM_DATE_TIME result = EmptyItemDateTime();
  result.year = dateTime.year;
  result.month = dateTime.month;
  result.day = dateTime.day;
  result.hour = dateTime.hour;
  result.minute = dateTime.minute;
  result.second = dateTime.second;
  result.utcOffset = dateTime.utcOffset;
  result.periodOffset = dateTime.periodOffset;
  return result;
}

// Whether date-time 4 goes to the phone. Midnight is a time like any other:
// an alarm at hour 0 is kept.
bool AlarmQualifies(const ITEM_DATE_TIME& dateTime) {
  // Month and day are not looked at here. An alarm at 00:00:00 in 2024 qualifies, while any
  // date-time in 2100 does not.
  return IsItemDateTimePresent(dateTime) && dateTime.year != 0 && dateTime.hour <= 23 && dateTime.minute < 60 &&
         dateTime.second < 60 && dateTime.year != kNoAlarmYear;
}

// The content-access record for the rules of FirstListEntry.h.
struct CaCalendarTraits {
  using Record = CA_CALENDAR_DATA;
  using Field = CA_CALENDAR_FIELD;
  using DateTime = ITEM_DATE_TIME;
  static constexpr uint32_t kText = CalendarFieldText;
  static constexpr uint32_t kSecondText = CalendarFieldSecondText;
  static constexpr uint32_t kThird = CalendarFieldThird;
  static constexpr bool kThirdOfType1 = true;
  // The leading :: is needed here and in the two similar members below: without it the name would
  // find the member itself, and the call would recurse without end.
  static CALENDAR_DATE_TIME ToPhone(const ITEM_DATE_TIME& dateTime) { return ::ToPhone(dateTime); }
  static bool IsPresent(const ITEM_DATE_TIME& dateTime) { return IsItemDateTimePresent(dateTime); }
  static bool AlarmQualifies(const ITEM_DATE_TIME& dateTime) { return ::AlarmQualifies(dateTime); }
  static ITEM_DATE_TIME FromPhone(const CALENDAR_DATE_TIME& dateTime) { return ::FromPhone(dateTime); }
  static constexpr bool kSecondList = true;
};

const CA_CALENDAR_FIELD* FirstField(const CA_CALENDAR_DATA& record, uint32_t type) {
  return content::FirstField<CaCalendarTraits>(record, type);
}

// Record fields made from the reply, in the process heap when handed over.
class RecordFields {
 public:
  // Whether a value is a number or a text depends on the entry type as well as the field type, so
  // the destructor needs the entry type to know which values are BSTRs to free.
  explicit RecordFields(uint32_t entryType) : entryType_(entryType) {}
  RecordFields(const RecordFields&) = delete;
  RecordFields& operator=(const RecordFields&) = delete;
  ~RecordFields() {
    // Finds something to free only when an exception stops the work before MoveTo, which empties
    // the vector on success.
    for (auto& field : fields_) {
      if (!IsCalendarNumberField(entryType_, field.type)) SysFreeString(field.value.text);
    }
  }

  void Number(uint32_t type, uint32_t number) { Add(type).value.number = number; }
  void Text(uint32_t type, BSTR text) { Add(type).value.text = CopyBstr(text); }

  void MoveTo(CA_CALENDAR_DATA& record) {
    // The cast cannot cut the count: ReadEntryFields adds at most one field for each reply field,
    // and the reply's own count is a single byte.
    record.fieldCount = static_cast<uint8_t>(fields_.size());
    record.fields = nullptr;
    if (fields_.empty()) return;
    const auto bytes = static_cast<uint32_t>(fields_.size() * sizeof(CA_CALENDAR_FIELD));
    // A bytewise copy, so the BSTR pointers now belong to the record. Clearing the vector
    // afterwards keeps the destructor from freeing them; if the allocation fails, they are still
    // in the vector and are freed there.
    record.fields = static_cast<CA_CALENDAR_FIELD*>(HeapAllocCopy(bytes, fields_.data()));
    if (record.fields == nullptr) throw uint32_t{ErrorOutOfMemory};
    fields_.clear();
  }

 private:
  CA_CALENDAR_FIELD& Add(uint32_t type) {
    CA_CALENDAR_FIELD field{};
    field.third = CalendarFieldRecordWord;
    field.type = type;
    return fields_.emplace_back(field);
  }

  uint32_t entryType_;
  std::vector<CA_CALENDAR_FIELD> fields_;
};

// Second pass: the texts and numbers, in reply order.
void ReadEntryFields(const CALENDAR_ENTRY_MSG& reply, CA_CALENDAR_DATA& record) {
  // The record's entry type steers the choices below, so ReadEntryHeader must have run on the
  // record first.
  const uint32_t entryType = record.entryType;
  const bool secondList = entryType == CalendarEntrySecondList;
  RecordFields fields(entryType);
  for (uint8_t i = 0; i < reply.fieldCount; ++i) {
    const CALENDAR_FIELD& field = reply.fields[i];
    switch (field.id) {
      case CalendarIdKind2First:
        if (secondList) fields.Number(CalendarFieldKind2First, RecordFirstOfKind2(field.value.number));
        break;
      case CalendarIdKind2Second:
        if (secondList) fields.Number(CalendarFieldKind2Second, SecondOfKind2(field.value.number));
        break;
      case CalendarIdNumber:
        // Entry type 3 keeps its third field as a number, the other types as a text. This must
        // agree with IsCalendarNumberField, which decides on release whether the value is freed as
        // a BSTR.
        if (entryType == CalendarEntryType3) fields.Number(CalendarFieldThird, field.value.number);
        break;
      case CalendarIdText1:
        fields.Text(CalendarFieldText, field.value.text);
        break;
      case CalendarIdText2:
        if (entryType == CalendarEntryType1) fields.Text(CalendarFieldThird, field.value.text);
        break;
      case CalendarIdText3:
        fields.Text(CalendarFieldSecondText, field.value.text);
        break;
      case CalendarIdText4:
        if (entryType != CalendarEntryType3) fields.Text(CalendarFieldThird, field.value.text);
        break;
      default:
        // Ids without a case, such as the date-times, give no field in this pass.
        break;
    }
  }
  fields.MoveTo(record);
}

uint32_t ValidateSecondListRecord(const CA_CALENDAR_DATA& record) {
  // Only date-times 1 and 3 are checked, being the ones AddSecondListFields sends. Either may be
  // absent, but one that is present must be valid.
  if (!content::IsAbsentOrValid<CaCalendarTraits>(record.dateTime1) ||
      !content::IsAbsentOrValid<CaCalendarTraits>(record.dateTime3)) {
    return ErrorBadArgument;
  }
  // A record without fields passes and is sent with an empty text, but once it has fields, a
  // non-null text must be among them.
  if (record.fieldCount == 0) return ResultOk;
  const CA_CALENDAR_FIELD* text = FirstField(record, CalendarFieldText);
  return text != nullptr && text->value.text != nullptr ? ResultOk : ErrorBadArgument;
}

// A template so that the same steps can fill a CalendarRequestFields or merely be counted by a
// CalendarFieldCount.
template <class Fields>
void AddFirstListFields(uint32_t location, const CA_CALENDAR_DATA& record, Fields& fields) {
  fields.Number(CalendarIdLocation, location);
  content::AddFirstListEntryFields<CaCalendarTraits>(record, fields);
}

template <class Fields>
void AddSecondListFields(uint32_t location, const CA_CALENDAR_DATA& record, Fields& fields) {
  fields.Number(CalendarIdLocation, location);
  // Entry type 7 exists only in the record: the phone gets entry type 1, and the list kind marks
  // the entry as one of the second list.
  fields.Number(CalendarIdEntryType, CalendarEntryType1);
  fields.Number(CalendarIdListKind, CalendarListSecond);
  if (IsItemDateTimePresent(record.dateTime1)) {
    // Date-time 1 fills both of the phone's first two date-times; the record's own date-time 2 is
    // not sent.
    fields.DateTime(CalendarIdDateTime1, ToPhone(record.dateTime1));
    fields.DateTime(CalendarIdDateTime2, ToPhone(record.dateTime1));
  }
  if (IsItemDateTimePresent(record.dateTime3)) fields.DateTime(CalendarIdDateTime3, ToPhone(record.dateTime3));
  const CA_CALENDAR_FIELD* text = FirstField(record, CalendarFieldText);
  // The text field is sent even when the record has none, and CalendarRequestFields::Text then
  // makes it an empty string.
  fields.Text(CalendarIdText1, text == nullptr ? nullptr : text->value.text);
  const CA_CALENDAR_FIELD* first = FirstField(record, CalendarFieldKind2First);
  // A missing field counts as 0, which goes out as 3 here and as 2 for the second value below.
  fields.Number(CalendarIdKind2First, PhoneFirstOfKind2(first == nullptr ? 0 : first->value.number));
  const CA_CALENDAR_FIELD* second = FirstField(record, CalendarFieldKind2Second);
  fields.Number(CalendarIdKind2Second, SecondOfKind2(second == nullptr ? 0 : second->value.number));
}

// Whether the request the record makes counts its fields in the message's byte.
bool FitsOneRequest(const CA_CALENDAR_DATA& record) {
  // Counts by running the same functions that build the request, so the check cannot drift from
  // what is sent. The location does not affect the count, hence the 0. A second-list record makes
  // at most nine fields: six fixed ones and three date-times.
  CalendarFieldCount count;
  if (record.entryType == CalendarEntrySecondList) {
    AddSecondListFields(0, record, count);
  } else {
    AddFirstListFields(0, record, count);
  }
  return count.Count() <= CalendarRequestFields::MostFields;
}

}  // namespace

uint32_t ValidateCalendarRecord(const CA_CALENDAR_DATA* record) {
  // The null test must come first, as the other tests read the record. Codes 0 to 4 are accepted.
  if (record == nullptr || record->code > kHighestCode || record->entryType < CalendarEntryType1 ||
      record->entryType > CalendarEntrySecondList) {
    return ErrorBadArgument;
  }
  // Every record needs its field array, an empty one included.
  if (record->fields == nullptr) return ErrorBadArgument;
  const uint32_t valid = record->entryType == CalendarEntrySecondList
                             ? ValidateSecondListRecord(*record)
                             : content::ValidateFirstListEntry<CaCalendarTraits>(*record);
  if (valid != ResultOk) return valid;
  // Comes last because counting walks the record's fields, which the checks above have gone
  // through by then.
  return FitsOneRequest(*record) ? ResultOk : ErrorBadArgument;
}

void BuildCalendarEntryFields(uint32_t location, const CA_CALENDAR_DATA& record, CALENDAR_ENTRY_MSG& request) {
  // The collector owns the texts until MoveTo, so an exception before that frees them and leaves
  // the request untouched.
  CalendarRequestFields fields;
  AddFirstListFields(location, record, fields);
  fields.MoveTo(request);
}

void BuildKind2EntryFields(uint32_t location, const CA_CALENDAR_DATA& record, CALENDAR_ENTRY_MSG& request) {
  CalendarRequestFields fields;
  AddSecondListFields(location, record, fields);
  fields.MoveTo(request);
}

void RecordFromEntryFields(const CALENDAR_ENTRY_MSG& reply, CA_CALENDAR_DATA& record) {
  // Done before the early return, so that a reply without fields still gives a record with its
  // size set and its date-times empty. Earlier field pointers are overwritten, not freed.
  record = CA_CALENDAR_DATA{};
  record.size = CalendarDataSize;
  record.dateTime1 = record.dateTime2 = record.dateTime3 = record.dateTime4 = EmptyItemDateTime();
  if (reply.fieldCount == 0 || reply.fields == nullptr) return;
  content::ReadEntryHeader<CaCalendarTraits>(reply, record);
  ReadEntryFields(reply, record);
}

void FreeCalendarRecordFields(CA_CALENDAR_DATA& record) {
  if (record.fields != nullptr) {
    // The entry type must still be the one the fields were made for; with another, a number could
    // be taken for a BSTR and freed.
    for (uint8_t i = 0; i < record.fieldCount; ++i) {
      CA_CALENDAR_FIELD& field = record.fields[i];
      if (!IsCalendarNumberField(record.entryType, field.type)) SafeSysFreeString(field.value.text);
      field.value.text = nullptr;
    }
    SafeHeapFree(record.fields, false);
  }
  // With pointer and count cleared, a second call finds nothing to free.
  record.fields = nullptr;
  record.fieldCount = 0;
}
