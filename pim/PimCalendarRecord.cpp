/*
 * Converts a calendar entry between the PIM record and the phone's message fields, and makes the
 * identifier by which an entry is found again. For a write, ValidatePimCalendarRecord counts the
 * fields with the same template call that BuildPimCalendarFields then uses to make them. For a
 * read, the header pass sets the entry type first, and the field pass relies on it to tell a
 * number from a text. That same type later steers the release, so it must stay unchanged for as
 * long as the record owns its fields. Failures to allocate are thrown as result codes, not
 * returned.
 */
#include "pim/PimCalendarRecord.h"

#include <cstring>
#include <vector>

#include "RuvCalendarRecords.h"
#include "RuvResultCodes.h"
#include "content/qel/CalendarMessages.h"
#include "content/qel/FirstListEntry.h"
#include "pim/PimUid.h"
#include "platform/Memory.h"
#include "platform/Text.h"

namespace {

constexpr uint32_t kHighestCode = 4;
constexpr uint32_t kFieldRecordWord = 16;
// The fingerprint has the bytes below this offset; the signature stands between it and the
// location at 251.
constexpr size_t kSignatureOffset = 247;
constexpr size_t kLocationOffset = 251;
// A date goes into the fingerprint only while this much room is left.
constexpr size_t kDateReach = 16;
// Two bytes for the year and one each for month, day, hour, minute and second.
constexpr size_t kDateBytes = 7;

// The last three members go out as zero, whatever the PIM date-time holds.
CALENDAR_DATE_TIME ToPhone(const PIM_DATE_TIME& dateTime) {
  return {dateTime.year, dateTime.month, dateTime.day, dateTime.hour, dateTime.minute, dateTime.second, 0, 0, 0};
}

// The offsets of the phone's date-time are not carried.
PIM_DATE_TIME FromPhone(const CALENDAR_DATE_TIME& dateTime) {
  // Starting from the empty value sets the size, which IsPimDateTimePresent compares along with
  // the date itself.
  PIM_DATE_TIME result = EmptyPimDateTime();
  result.year = dateTime.year;
  result.month = dateTime.month;
  result.day = dateTime.day;
  result.hour = dateTime.hour;
  result.minute = dateTime.minute;
  result.second = dateTime.second;
  return result;
}

// Decides which member of the value union is in use. Both release paths ask it before
// SysFreeString, because a number passed there would be taken for a string's address.
bool IsNumberField(uint32_t entryType, uint32_t fieldType) {
  return fieldType == PimCalendarFieldThird && entryType == CalendarEntryType3;
}

// The PIM family's record for the rules of FirstListEntry.h. Its alarm goes
// to the phone whenever it is set, entry type 1 has no third field there,
// and list kinds and 0x304 are not read.
struct PimCalendarTraits {
  using Record = PIM_CALENDAR_DATA;
  using Field = PIM_CALENDAR_FIELD;
  using DateTime = PIM_DATE_TIME;
  static constexpr uint32_t kText = PimCalendarFieldText;
  static constexpr uint32_t kSecondText = PimCalendarFieldSecondText;
  static constexpr uint32_t kThird = PimCalendarFieldThird;
  static constexpr bool kThirdOfType1 = false;
  static CALENDAR_DATE_TIME ToPhone(const PIM_DATE_TIME& dateTime) { return ::ToPhone(dateTime); }
  static bool IsPresent(const PIM_DATE_TIME& dateTime) { return IsPimDateTimePresent(dateTime); }
  static bool AlarmQualifies(const PIM_DATE_TIME& dateTime) { return IsPimDateTimePresent(dateTime); }
  static PIM_DATE_TIME FromPhone(const CALENDAR_DATE_TIME& dateTime) { return ::FromPhone(dateTime); }
  // Only entries of the first list are PIM calendar entries.
  static constexpr bool kSecondList = false;
};

// Record fields made from the reply, in task memory when handed over.
class RecordFields {
 public:
  explicit RecordFields(uint32_t entryType) : entryType_(entryType) {}
  RecordFields(const RecordFields&) = delete;
  RecordFields& operator=(const RecordFields&) = delete;
  // Releases the texts when reading stops early through a throw; after MoveTo the list is empty
  // and nothing is freed here.
  ~RecordFields() {
    for (auto& field : fields_) {
      if (!IsNumberField(entryType_, field.type)) SysFreeString(field.value.text);
    }
  }

  void Number(uint32_t type, uint32_t number) { Add(type).value.number = number; }
  void Text(uint32_t type, BSTR text) {
    // A null source becomes an empty BSTR, so a null copy can only mean that memory ran out.
    // Taking the length from the BSTR keeps zero units inside the text.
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
    // Copies the text pointers, not the texts: for a moment both the array and the list refer to
    // the same strings.
    if (bytes != 0) std::memcpy(array, fields_.data(), bytes);
    // The cast loses nothing, since a reply counts its fields in a u8 and gives at most one record
    // field for each.
    record.fieldCount = static_cast<uint8_t>(fields_.size());
    record.fields = array;
    // Hands the texts over to the record. Without it the destructor would free strings the record
    // now owns; done before the allocation, a throw would leak them.
    fields_.clear();
  }

 private:
  PIM_CALENDAR_FIELD& Add(uint32_t type) {
    PIM_CALENDAR_FIELD field{};
    field.sixteen = kFieldRecordWord;
    field.type = type;
    // The reference holds only until the next Add, which may move the vector's storage, so callers
    // fill the value at once.
    return fields_.emplace_back(field);
  }

  uint32_t entryType_;
  std::vector<PIM_CALENDAR_FIELD> fields_;
};

// Second pass: texts and the number, in reply order.
void ReadEntryFields(const CALENDAR_ENTRY_MSG& reply, PIM_CALENDAR_DATA& record) {
  // The third field has two sources. Entry type 3 takes it from CalendarIdNumber and skips
  // CalendarIdText4; the other types do the reverse, so the union member always agrees with
  // IsNumberField.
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
  // Compares the whole structure, size included: a date-time with zeros throughout but another
  // size than PimDateTimeSize counts as present.
  return std::memcmp(&dateTime, &empty, sizeof empty) != 0;
}

uint32_t ValidatePimCalendarRecord(const PIM_CALENDAR_DATA* record) {
  if (record == nullptr || record->code > kHighestCode || record->entryType < CalendarEntryType1 ||
      record->entryType > CalendarEntryLastFirstList) {
    return ErrorBadArgument;
  }
  // Every record needs its field array, an empty one included.
  if (record->fields == nullptr) return ErrorBadArgument;
  if (content::ValidateFirstListEntry<PimCalendarTraits>(*record) != ResultOk) return ErrorBadArgument;
  // A dry run: the counter stands in for the request's fields, so the limit is tested without
  // allocating any text.
  CalendarFieldCount count;
  content::AddFirstListEntryFields<PimCalendarTraits>(*record, count);
  return count.Count() <= CalendarRequestFields::MostFields ? ResultOk : ErrorBadArgument;
}

void BuildPimCalendarFields(const PIM_CALENDAR_DATA& record, CALENDAR_ENTRY_MSG& request) {
  CalendarRequestFields fields;
  content::AddFirstListEntryFields<PimCalendarTraits>(record, fields);
  fields.MoveTo(request);
}

void PimRecordFromEntryFields(const CALENDAR_ENTRY_MSG& reply, PIM_CALENDAR_DATA& record) {
  // Overwrites the record without releasing what it held, so a used record must go through
  // FreePimCalendarRecordFields first.
  record = PIM_CALENDAR_DATA{};
  record.size = PimCalendarDataSize;
  record.dateTime1 = record.dateTime2 = record.dateTime3 = record.dateTime4 = EmptyPimDateTime();
  // Such a record keeps a null field array, and ValidatePimCalendarRecord refuses it if it is
  // written back unchanged.
  if (reply.fieldCount == 0 || reply.fields == nullptr) return;
  // Must run before ReadEntryFields, which reads the record's entry type.
  content::ReadEntryHeader<PimCalendarTraits>(reply, record);
  ReadEntryFields(reply, record);
}

void FreePimCalendarRecordFields(PIM_CALENDAR_DATA& record) {
  if (record.fields != nullptr) {
    for (uint8_t i = 0; i < record.fieldCount; ++i) {
      PIM_CALENDAR_FIELD& field = record.fields[i];
      if (!IsNumberField(record.entryType, field.type)) SysFreeString(field.value.text);
      // With the pointers null and the count 0 afterwards, a second call finds nothing to free.
      field.value.text = nullptr;
    }
    CoTaskMemFree(record.fields);
  }
  record.fields = nullptr;
  record.fieldCount = 0;
}

// Texts and dates enter in reply order, so the same values in another order give another
// fingerprint.
PIM_UID BuildCalendarUid(const CALENDAR_ENTRY_MSG& reply) {
  PimUidBuilder builder;
  for (uint8_t i = 0; i < reply.fieldCount && reply.fields != nullptr; ++i) {
    const CALENDAR_FIELD& field = reply.fields[i];
    if (field.id >= CalendarIdText1 && field.id <= CalendarIdText4 && field.value.text != nullptr) {
      builder.Append(field.value.text, SysStringByteLen(field.value.text));
    } else if (field.id == CalendarIdDateTime1 || field.id == CalendarIdDateTime2) {
      const CALENDAR_DATE_TIME& time = field.value.dateTime;
      // Most significant byte of the year first: 2024-03-05 10:30:00 becomes 07 E8 03 05 0A 1E 00.
      const uint8_t bytes[kDateBytes] = {static_cast<uint8_t>(time.year >> 8), static_cast<uint8_t>(time.year),
                                         time.month, time.day, time.hour, time.minute, time.second};
      builder.Append(bytes, sizeof bytes, kDateReach);
    }
  }
  builder.PlaceSignature(kSignatureOffset);
  builder.PlaceNumber(kLocationOffset, reply.location);
  return builder.Uid();
}

// Looks for the signature at the offset where BuildCalendarUid places it; the two must change
// together.
uint32_t CheckCalendarUid(const PIM_UID* uid) { return CheckSignedPimUid(uid, kSignatureOffset); }

uint32_t CalendarUidLocation(const PIM_UID& uid) { return ReadPimUidNumber(uid, kLocationOffset); }
