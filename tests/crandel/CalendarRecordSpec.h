// Calendar records described by value, so that tests can build a
// CA_CALENDAR_DATA from a table row and compare what comes back with it.
#pragma once

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "include/RuvCalendarRecords.h"
#include "platform/Memory.h"
#include "platform/Text.h"

namespace crandel_test {

// All zeros is not enough to mean "no date", so a flag says it. Defaults stand in the other
// members, which makes every unset date equal to every other.
struct DateTimeSpec {
  bool present = false;
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int32_t utcOffset = 0, periodOffset = 0;

  bool operator==(const DateTimeSpec&) const = default;
};

// Marks the date as present, and leaves time and offsets at zero unless given: At(2027, 5, 1) is
// midnight with no offset. The initialiser follows the member order of DateTimeSpec.
inline DateTimeSpec At(uint16_t year, uint8_t month, uint8_t day, uint8_t hour = 0, uint8_t minute = 0,
                       uint8_t second = 0, int32_t utcOffset = 0, int32_t periodOffset = 0) {
  return {true, year, month, day, hour, minute, second, utcOffset, periodOffset};
}

// Holds either a text or a number. An empty text and the number 0 still differ, because isNumber
// is part of the comparison.
struct FieldSpec {
  FieldSpec(uint32_t fieldType, std::u16string fieldText) : type(fieldType), text(std::move(fieldText)) {}
  FieldSpec(uint32_t fieldType, uint32_t fieldNumber) : type(fieldType), number(fieldNumber), isNumber(true) {}

  uint32_t type = 0;
  std::u16string text;
  uint32_t number = 0;
  bool isNumber = false;

  bool operator==(const FieldSpec&) const = default;
};

// Fields compare in order, so a record that returns the same fields in another sequence is not
// equal.
struct RecordSpec {
  uint32_t entryType = 0;
  DateTimeSpec dateTimes[4];
  uint32_t code = 0;
  std::vector<FieldSpec> fields;

  bool operator==(const RecordSpec&) const = default;
};

// GoogleTest uses this operator to show both sides of a failed comparison.
inline std::ostream& operator<<(std::ostream& out, const RecordSpec& spec) {
  out << "type " << spec.entryType << " code " << spec.code;
  for (const auto& dateTime : spec.dateTimes) {
    // An unset date keeps its place as [-], so the position in the line still tells which of the
    // four dates it is.
    if (!dateTime.present) {
      out << " [-]";
      continue;
    }
    // Without int{...} the byte-sized members would be written as characters: a day of 65 would
    // print as A.
    out << " [" << dateTime.year << "-" << int{dateTime.month} << "-" << int{dateTime.day} << " "
        << int{dateTime.hour} << ":" << int{dateTime.minute} << ":" << int{dateTime.second} << " "
        << dateTime.utcOffset << "/" << dateTime.periodOffset << "]";
  }
  for (const auto& field : spec.fields) {
    // The base is set back to decimal at once, as it would otherwise carry over to the number and
    // the records printed later.
    out << " {0x" << std::hex << field.type << std::dec << " ";
    if (field.isNumber) {
      out << field.number;
    } else {
      out << '"' << platform::Utf16ToUtf8(field.text) << '"';
    }
    out << "}";
  }
  return out;
}

// The size is filled in before the early return, so that an unset date has the exact bytes ToSpec
// compares against.
inline ITEM_DATE_TIME ToDateTime(const DateTimeSpec& spec) {
  ITEM_DATE_TIME dateTime{};
  dateTime.size = ItemDateTimeSize;
  if (!spec.present) return dateTime;
  dateTime.year = spec.year;
  dateTime.month = spec.month;
  dateTime.day = spec.day;
  dateTime.hour = spec.hour;
  dateTime.minute = spec.minute;
  dateTime.second = spec.second;
  dateTime.utcOffset = spec.utcOffset;
  dateTime.periodOffset = spec.periodOffset;
  return dateTime;
}

// Looks at all bytes, not just the members copied below. Anything other than the right size
// followed by zeros makes the date present, so a forgotten size is noticed too.
inline DateTimeSpec ToSpec(const ITEM_DATE_TIME& dateTime) {
  ITEM_DATE_TIME empty{};
  empty.size = ItemDateTimeSize;
  if (std::memcmp(&dateTime, &empty, sizeof empty) == 0) return {};
  return {true, dateTime.year, dateTime.month, dateTime.day, dateTime.hour, dateTime.minute, dateTime.second,
          dateTime.utcOffset, dateTime.periodOffset};
}

// The reverse of building an OwnedRecord, so what a converter returns can be compared with the
// table row it started from.
inline RecordSpec ToSpec(const CA_CALENDAR_DATA& record) {
  RecordSpec spec;
  spec.entryType = record.entryType;
  spec.code = record.code;
  const ITEM_DATE_TIME* dateTimes[] = {&record.dateTime1, &record.dateTime2, &record.dateTime3, &record.dateTime4};
  for (int i = 0; i < 4; ++i) spec.dateTimes[i] = ToSpec(*dateTimes[i]);
  for (uint8_t i = 0; i < record.fieldCount; ++i) {
    const CA_CALENDAR_FIELD& field = record.fields[i];
    // The answer depends on the entry type as well, so entryType has to be set in the record
    // before its fields can be read.
    if (IsCalendarNumberField(record.entryType, field.type)) {
      spec.fields.push_back({field.type, field.value.number});
    } else {
      const BSTR text = field.value.text;
      // Null and empty texts both end up empty. For others the BSTR's own length counts, not the
      // first zero in it.
      spec.fields.push_back({field.type, std::u16string(text, text == nullptr ? 0 : SysStringLen(text))});
    }
  }
  return spec;
}

// A record built from a spec, owning its field array and texts as a caller
// of the converter would.
class OwnedRecord {
 public:
  explicit OwnedRecord(const RecordSpec& spec) {
    record_.size = CalendarDataSize;
    record_.entryType = spec.entryType;
    record_.dateTime1 = ToDateTime(spec.dateTimes[0]);
    record_.dateTime2 = ToDateTime(spec.dateTimes[1]);
    record_.dateTime3 = ToDateTime(spec.dateTimes[2]);
    record_.dateTime4 = ToDateTime(spec.dateTimes[3]);
    record_.code = spec.code;
    // Only eight bits are kept, so 255 fields is the limit for one spec.
    record_.fieldCount = static_cast<uint8_t>(spec.fields.size());
    // With no fields the pointer stays null and the count 0, which the destructor's loop passes
    // over.
    if (spec.fields.empty()) return;
    record_.fields = static_cast<CA_CALENDAR_FIELD*>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, spec.fields.size() * sizeof(CA_CALENDAR_FIELD)));
    for (size_t i = 0; i < spec.fields.size(); ++i) {
      CA_CALENDAR_FIELD& field = record_.fields[i];
      field.third = CalendarFieldRecordWord;
      field.type = spec.fields[i].type;
      // A spec must mark as numbers just the fields for which IsCalendarNumberField says so,
      // because the destructor goes by that function and frees the rest as strings.
      if (spec.fields[i].isNumber) {
        field.value.number = spec.fields[i].number;
      } else {
        const std::u16string& text = spec.fields[i].text;
        // The length is passed along, so a text with a zero inside is stored whole.
        field.value.text = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      }
    }
  }
  // Copying is ruled out because array and texts have one owner that frees them.
  OwnedRecord(const OwnedRecord&) = delete;
  OwnedRecord& operator=(const OwnedRecord&) = delete;
  ~OwnedRecord() {
    // The strings are freed before the array that holds their pointers.
    for (uint8_t i = 0; i < record_.fieldCount && record_.fields != nullptr; ++i) {
      if (!IsCalendarNumberField(record_.entryType, record_.fields[i].type)) {
        SysFreeString(record_.fields[i].value.text);
      }
    }
    HeapFree(GetProcessHeap(), 0, record_.fields);
  }

  CA_CALENDAR_DATA* Get() { return &record_; }

 private:
  CA_CALENDAR_DATA record_{};
};

// An empty record of the right size, as a caller hands it to be filled.
inline CA_CALENDAR_DATA EmptyRecord() {
  // Everything but the size is zero, so fields is null until the record is filled.
  CA_CALENDAR_DATA record{};
  record.size = CalendarDataSize;
  return record;
}

}  // namespace crandel_test
