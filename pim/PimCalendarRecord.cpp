#include "pim/PimCalendarRecord.h"

#include <cstring>
#include <vector>

#include "RuvCalendarRecords.h"
#include "RuvResultCodes.h"
#include "content/qel/CalendarMessages.h"
#include "pim/PimUid.h"
#include "platform/Memory.h"
#include "platform/Text.h"

namespace {

constexpr uint32_t kHighestCode = 4;
constexpr uint32_t kFieldRecordWord = 16;
constexpr size_t kSignatureOffset = 247;
constexpr size_t kLocationOffset = 251;
// A date goes into the fingerprint only while this much room is left.
constexpr size_t kDateReach = 16;
constexpr size_t kDateBytes = 7;

CALENDAR_DATE_TIME ToPhone(const PIM_DATE_TIME& dateTime) {
  return {dateTime.year, dateTime.month, dateTime.day, dateTime.hour, dateTime.minute, dateTime.second, 0, 0, 0};
}

// The offsets of the phone's date-time are not carried.
PIM_DATE_TIME FromPhone(const CALENDAR_DATE_TIME& dateTime) {
  PIM_DATE_TIME result = EmptyPimDateTime();
  result.year = dateTime.year;
  result.month = dateTime.month;
  result.day = dateTime.day;
  result.hour = dateTime.hour;
  result.minute = dateTime.minute;
  result.second = dateTime.second;
  return result;
}

bool IsValid(const PIM_DATE_TIME& dateTime) { return IsValidCalendarDateTime(ToPhone(dateTime)); }
bool IsAbsentOrValid(const PIM_DATE_TIME& dateTime) { return !IsPimDateTimePresent(dateTime) || IsValid(dateTime); }

bool IsNumberField(uint32_t entryType, uint32_t fieldType) {
  return fieldType == PimCalendarFieldThird && entryType == CalendarEntryType3;
}

const PIM_CALENDAR_FIELD* FirstField(const PIM_CALENDAR_DATA& record, uint32_t type) {
  for (uint8_t i = 0; i < record.fieldCount && record.fields != nullptr; ++i) {
    if (record.fields[i].type == type) return &record.fields[i];
  }
  return nullptr;
}

// The phone's field of one record field, when the phone has a place for it.
template <class Fields>
void AddRecordField(Fields& fields, uint32_t entryType, const PIM_CALENDAR_FIELD& field) {
  switch (field.type) {
    case PimCalendarFieldText:
      fields.Text(CalendarIdText1, field.value.text);
      break;
    case PimCalendarFieldSecondText:
      fields.Text(CalendarIdText3, field.value.text);
      break;
    case PimCalendarFieldThird:
      if (entryType == CalendarEntryType3) {
        fields.Number(CalendarIdNumber, field.value.number);
      } else if (entryType == CalendarEntryType2) {
        fields.Text(CalendarIdText4, field.value.text);
      }
      break;
    default:
      break;
  }
}

template <class Fields>
void AddEntryFields(const PIM_CALENDAR_DATA& record, Fields& fields) {
  fields.Number(CalendarIdEntryType, record.entryType);
  fields.Number(CalendarIdListKind, CalendarListFirst);
  fields.DateTime(CalendarIdDateTime1, ToPhone(record.dateTime1));
  fields.DateTime(CalendarIdDateTime2, ToPhone(record.dateTime2));
  if (record.code != 0 && record.entryType != CalendarEntryType3) {
    fields.Number(CalendarIdCode, ReversedCalendarCode(record.code));
    if (IsPimDateTimePresent(record.dateTime4)) fields.DateTime(CalendarIdDateTime4, ToPhone(record.dateTime4));
  }
  if (IsPimDateTimePresent(record.dateTime3)) fields.DateTime(CalendarIdDateTime3, ToPhone(record.dateTime3));
  if (record.entryType == CalendarEntryType3) fields.Number(CalendarIdCode, 1);
  for (uint8_t i = 0; i < record.fieldCount && record.fields != nullptr; ++i) {
    AddRecordField(fields, record.entryType, record.fields[i]);
  }
}

uint32_t ValidateFields(const PIM_CALENDAR_DATA& record) {
  for (uint8_t i = 0; i < record.fieldCount; ++i) {
    const PIM_CALENDAR_FIELD& field = record.fields[i];
    if (record.entryType != CalendarEntryType3 && field.type != PimCalendarFieldThird && field.value.text == nullptr) {
      return ErrorBadArgument;
    }
  }
  const PIM_CALENDAR_FIELD* third = FirstField(record, PimCalendarFieldThird);
  if (record.entryType == CalendarEntryType3 && (third == nullptr || third->value.number == 0)) {
    return ErrorBadArgument;
  }
  if (record.entryType == CalendarEntryType2 &&
      (third == nullptr || third->value.text == nullptr || third->value.text[0] == 0)) {
    return ErrorBadArgument;
  }
  return ResultOk;
}

// Record fields made from the reply, in task memory when handed over.
class RecordFields {
 public:
  explicit RecordFields(uint32_t entryType) : entryType_(entryType) {}
  RecordFields(const RecordFields&) = delete;
  RecordFields& operator=(const RecordFields&) = delete;
  ~RecordFields() {
    for (auto& field : fields_) {
      if (!IsNumberField(entryType_, field.type)) SysFreeString(field.value.text);
    }
  }

  void Number(uint32_t type, uint32_t number) { Add(type).value.number = number; }
  void Text(uint32_t type, BSTR text) {
    BSTR copy = SysAllocStringLen(text, text == nullptr ? 0 : SysStringLen(text));
    if (copy == nullptr) throw uint32_t{ErrorOutOfMemory};
    Add(type).value.text = copy;
  }

  // An entry without fields comes with an empty array all the same: a record
  // written back needs one.
  void MoveTo(PIM_CALENDAR_DATA& record) {
    const size_t bytes = fields_.size() * sizeof(PIM_CALENDAR_FIELD);
    auto* array = static_cast<PIM_CALENDAR_FIELD*>(CoTaskMemAlloc(bytes == 0 ? 1 : bytes));
    if (array == nullptr) throw uint32_t{ErrorOutOfMemory};
    if (bytes != 0) std::memcpy(array, fields_.data(), bytes);
    record.fieldCount = static_cast<uint8_t>(fields_.size());
    record.fields = array;
    fields_.clear();
  }

 private:
  PIM_CALENDAR_FIELD& Add(uint32_t type) {
    PIM_CALENDAR_FIELD field{};
    field.sixteen = kFieldRecordWord;
    field.type = type;
    return fields_.emplace_back(field);
  }

  uint32_t entryType_;
  std::vector<PIM_CALENDAR_FIELD> fields_;
};

// First pass: entry type, code and date-times.
void ReadEntryHeader(const CALENDAR_ENTRY_MSG& reply, PIM_CALENDAR_DATA& record) {
  for (uint8_t i = 0; i < reply.fieldCount; ++i) {
    const CALENDAR_FIELD& field = reply.fields[i];
    switch (field.id) {
      case CalendarIdEntryType:
        // Entry type 6 is written like 1 to 5 and so reads back as itself.
        if (field.value.number >= CalendarEntryType1 && field.value.number <= CalendarEntryLastFirstList) {
          record.entryType = field.value.number;
        }
        break;
      case CalendarIdCode:
        record.code = ReversedCalendarCode(field.value.number);
        break;
      case CalendarIdDateTime1:
        record.dateTime1 = FromPhone(field.value.dateTime);
        break;
      case CalendarIdDateTime2:
        record.dateTime2 = FromPhone(field.value.dateTime);
        break;
      case CalendarIdDateTime3:
        record.dateTime3 = FromPhone(field.value.dateTime);
        break;
      case CalendarIdDateTime4:
        record.dateTime4 = FromPhone(field.value.dateTime);
        break;
      default:
        break;
    }
  }
}

// Second pass: texts and the number, in reply order.
void ReadEntryFields(const CALENDAR_ENTRY_MSG& reply, PIM_CALENDAR_DATA& record) {
  const bool numbered = record.entryType == CalendarEntryType3;
  RecordFields fields(record.entryType);
  for (uint8_t i = 0; i < reply.fieldCount; ++i) {
    const CALENDAR_FIELD& field = reply.fields[i];
    switch (field.id) {
      case CalendarIdText1:
        fields.Text(PimCalendarFieldText, field.value.text);
        break;
      case CalendarIdText3:
        fields.Text(PimCalendarFieldSecondText, field.value.text);
        break;
      case CalendarIdText4:
        if (!numbered) fields.Text(PimCalendarFieldThird, field.value.text);
        break;
      case CalendarIdNumber:
        if (numbered) fields.Number(PimCalendarFieldThird, field.value.number);
        break;
      default:
        break;
    }
  }
  fields.MoveTo(record);
}

}  // namespace

PIM_DATE_TIME EmptyPimDateTime() {
  PIM_DATE_TIME empty{};
  empty.size = PimDateTimeSize;
  return empty;
}

bool IsPimDateTimePresent(const PIM_DATE_TIME& dateTime) {
  const PIM_DATE_TIME empty = EmptyPimDateTime();
  return std::memcmp(&dateTime, &empty, sizeof empty) != 0;
}

uint32_t ValidatePimCalendarRecord(const PIM_CALENDAR_DATA* record) {
  if (record == nullptr || record->code > kHighestCode || record->entryType < CalendarEntryType1 ||
      record->entryType > CalendarEntryLastFirstList) {
    return ErrorBadArgument;
  }
  if (!IsPimDateTimePresent(record->dateTime1) || !IsPimDateTimePresent(record->dateTime2)) return ErrorBadArgument;
  // Every record needs its field array, an empty one included.
  if (record->fields == nullptr) return ErrorBadArgument;
  if (ValidateFields(*record) != ResultOk) return ErrorBadArgument;
  if (!IsValid(record->dateTime1) || !IsValid(record->dateTime2) || !IsAbsentOrValid(record->dateTime3)) {
    return ErrorBadArgument;
  }
  if (record->code != 0 && !IsAbsentOrValid(record->dateTime4)) return ErrorBadArgument;
  CalendarFieldCount count;
  AddEntryFields(*record, count);
  return count.Count() <= CalendarRequestFields::MostFields ? ResultOk : ErrorBadArgument;
}

void BuildPimCalendarFields(const PIM_CALENDAR_DATA& record, CALENDAR_ENTRY_MSG& request) {
  CalendarRequestFields fields;
  AddEntryFields(record, fields);
  fields.MoveTo(request);
}

void PimRecordFromEntryFields(const CALENDAR_ENTRY_MSG& reply, PIM_CALENDAR_DATA& record) {
  record = PIM_CALENDAR_DATA{};
  record.size = PimCalendarDataSize;
  record.dateTime1 = record.dateTime2 = record.dateTime3 = record.dateTime4 = EmptyPimDateTime();
  if (reply.fieldCount == 0 || reply.fields == nullptr) return;
  ReadEntryHeader(reply, record);
  ReadEntryFields(reply, record);
}

void FreePimCalendarRecordFields(PIM_CALENDAR_DATA& record) {
  if (record.fields != nullptr) {
    for (uint8_t i = 0; i < record.fieldCount; ++i) {
      PIM_CALENDAR_FIELD& field = record.fields[i];
      if (!IsNumberField(record.entryType, field.type)) SysFreeString(field.value.text);
      field.value.text = nullptr;
    }
    CoTaskMemFree(record.fields);
  }
  record.fields = nullptr;
  record.fieldCount = 0;
}

PIM_UID BuildCalendarUid(const CALENDAR_ENTRY_MSG& reply) {
  PimUidBuilder builder;
  for (uint8_t i = 0; i < reply.fieldCount && reply.fields != nullptr; ++i) {
    const CALENDAR_FIELD& field = reply.fields[i];
    if (field.id >= CalendarIdText1 && field.id <= CalendarIdText4 && field.value.text != nullptr) {
      builder.Append(field.value.text, SysStringByteLen(field.value.text));
    } else if (field.id == CalendarIdDateTime1 || field.id == CalendarIdDateTime2) {
      const CALENDAR_DATE_TIME& time = field.value.dateTime;
      const uint8_t bytes[kDateBytes] = {static_cast<uint8_t>(time.year >> 8), static_cast<uint8_t>(time.year),
                                         time.month, time.day, time.hour, time.minute, time.second};
      builder.Append(bytes, sizeof bytes, kDateReach);
    }
  }
  builder.PlaceSignature(kSignatureOffset);
  builder.PlaceNumber(kLocationOffset, reply.location);
  return builder.Uid();
}

uint32_t CheckCalendarUid(const PIM_UID* uid) { return CheckSignedPimUid(uid, kSignatureOffset); }

uint32_t CalendarUidLocation(const PIM_UID& uid) { return ReadPimUidNumber(uid, kLocationOffset); }
