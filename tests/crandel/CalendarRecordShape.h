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

// The present flag separates a date that was never set from one whose members are given. An absent
// one keeps zeros everywhere, so two absent dates compare equal.
struct DateTimeShape {
  bool present = false;
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int32_t utcOffset = 0, periodOffset = 0;

  bool operator==(const DateTimeShape&) const = default;
};

// Sets present itself, so a table row writes At(2027, 5, 1) for a date and {} for none. The values
// are matched to the members by position, so both orders must stay the same.
inline DateTimeShape At(uint16_t year, uint8_t month, uint8_t day, uint8_t hour = 0, uint8_t minute = 0,
                       uint8_t second = 0, int32_t utcOffset = 0, int32_t periodOffset = 0) {
  return {true, year, month, day, hour, minute, second, utcOffset, periodOffset};
}

// The constructor chosen decides the kind of the field. The member that is not used keeps its
// default, because the comparison covers all four.
struct FieldShape {
  FieldShape(uint32_t fieldType, std::u16string fieldText) : type(fieldType), text(std::move(fieldText)) {}
  FieldShape(uint32_t fieldType, uint32_t fieldNumber) : type(fieldType), number(fieldNumber), isNumber(true) {}

  uint32_t type = 0;
  std::u16string text;
  uint32_t number = 0;
  bool isNumber = false;

  bool operator==(const FieldShape&) const = default;
};

// The array holds dateTime1 to dateTime4 of the record in that order; both directions of the
// conversion rely on it.
struct RecordShape {
  uint32_t entryType = 0;
  DateTimeShape dateTimes[4];
  uint32_t code = 0;
  std::vector<FieldShape> fields;

  bool operator==(const RecordShape&) const = default;
};

// Lets GoogleTest print readable records when a comparison fails.
inline std::ostream& operator<<(std::ostream& out, const RecordShape& shape) {
  out << "type " << shape.entryType << " code " << shape.code;
  for (const auto& dateTime : shape.dateTimes) {
    if (!dateTime.present) {
      out << " [-]";
      continue;
    }
    // The int conversions matter: a uint8_t goes to a stream as a character, so month 5 would
    // print a control character, not the digit.
    out << " [" << dateTime.year << "-" << int{dateTime.month} << "-" << int{dateTime.day} << " "
        << int{dateTime.hour} << ":" << int{dateTime.minute} << ":" << int{dateTime.second} << " "
        << dateTime.utcOffset << "/" << dateTime.periodOffset << "]";
  }
  for (const auto& field : shape.fields) {
    // Hexadecimal output stays on until it is changed, so it is switched back before the number;
    // otherwise 16 would print as 10.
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

// An absent date still gets its size. That form, with all else zero, is what ToShape recognises as
// absent.
inline ITEM_DATE_TIME ToDateTime(const DateTimeShape& shape) {
  ITEM_DATE_TIME dateTime{};
  dateTime.size = ItemDateTimeSize;
  if (!shape.present) return dateTime;
  dateTime.year = shape.year;
  dateTime.month = shape.month;
  dateTime.day = shape.day;
  dateTime.hour = shape.hour;
  dateTime.minute = shape.minute;
  dateTime.second = shape.second;
  dateTime.utcOffset = shape.utcOffset;
  dateTime.periodOffset = shape.periodOffset;
  return dateTime;
}

// Compares the whole structure with an empty one of the right size. A date whose size is wrong
// therefore counts as present and shows up as a difference, while At(0, 0, 0) would come back as
// absent.
inline DateTimeShape ToShape(const ITEM_DATE_TIME& dateTime) {
  ITEM_DATE_TIME empty{};
  empty.size = ItemDateTimeSize;
  if (std::memcmp(&dateTime, &empty, sizeof empty) == 0) return {};
  return {true, dateTime.year, dateTime.month, dateTime.day, dateTime.hour, dateTime.minute, dateTime.second,
          dateTime.utcOffset, dateTime.periodOffset};
}

inline RecordShape ToShape(const CA_CALENDAR_DATA& record) {
  RecordShape shape;
  shape.entryType = record.entryType;
  shape.code = record.code;
  const ITEM_DATE_TIME* dateTimes[] = {&record.dateTime1, &record.dateTime2, &record.dateTime3, &record.dateTime4};
  for (int i = 0; i < 4; ++i) shape.dateTimes[i] = ToShape(*dateTimes[i]);
  for (uint8_t i = 0; i < record.fieldCount; ++i) {
    const CA_CALENDAR_FIELD& field = record.fields[i];
    // Entry type and field type together decide whether value holds a number or a text, so the
    // field type alone is not enough.
    if (IsCalendarNumberField(record.entryType, field.type)) {
      shape.fields.push_back({field.type, field.value.number});
    } else {
      const BSTR text = field.value.text;
      // A null text becomes an empty one, so a comparison can't tell the two apart. The stored
      // length is used, which keeps characters after an embedded zero.
      shape.fields.push_back({field.type, std::u16string(text, text == nullptr ? 0 : SysStringLen(text))});
    }
  }
  return shape;
}

// A record built from a shape, owning its field array and texts as a caller
// of the converter would.
class OwnedRecord {
 public:
  explicit OwnedRecord(const RecordShape& shape) {
    record_.size = CalendarDataSize;
    record_.entryType = shape.entryType;
    record_.dateTime1 = ToDateTime(shape.dateTimes[0]);
    record_.dateTime2 = ToDateTime(shape.dateTimes[1]);
    record_.dateTime3 = ToDateTime(shape.dateTimes[2]);
    record_.dateTime4 = ToDateTime(shape.dateTimes[3]);
    record_.code = shape.code;
    // The count has eight bits, so a shape may have at most 255 fields; 256 would become 0.
    record_.fieldCount = static_cast<uint8_t>(shape.fields.size());
    if (shape.fields.empty()) return;
    // The memory is zeroed, so members not set below are 0, and it comes from the heap to which
    // the destructor returns it.
    record_.fields = static_cast<CA_CALENDAR_FIELD*>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, shape.fields.size() * sizeof(CA_CALENDAR_FIELD)));
    for (size_t i = 0; i < shape.fields.size(); ++i) {
      CA_CALENDAR_FIELD& field = record_.fields[i];
      field.third = CalendarFieldRecordWord;
      field.type = shape.fields[i].type;
      // The shape's own flag decides here, but the destructor asks IsCalendarNumberField. Both
      // must agree for each field, or a number would be freed as a string.
      if (shape.fields[i].isNumber) {
        field.value.number = shape.fields[i].number;
      } else {
        const std::u16string& text = shape.fields[i].text;
        field.value.text = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      }
    }
  }
  // A copy would hold the same array and strings, and both destructors would free them.
  OwnedRecord(const OwnedRecord&) = delete;
  OwnedRecord& operator=(const OwnedRecord&) = delete;
  ~OwnedRecord() {
    // The texts go first, since they can only be reached through the array that is freed after
    // them.
    for (uint8_t i = 0; i < record_.fieldCount && record_.fields != nullptr; ++i) {
      if (!IsCalendarNumberField(record_.entryType, record_.fields[i].type)) {
        SysFreeString(record_.fields[i].value.text);
      }
    }
    HeapFree(GetProcessHeap(), 0, record_.fields);
  }

  // The record stays owned here, so the pointer must not be used after this object is gone.
  CA_CALENDAR_DATA* Get() { return &record_; }

 private:
  CA_CALENDAR_DATA record_{};
};

// An empty record of the right size, as a caller hands it to be filled.
inline CA_CALENDAR_DATA EmptyRecord() {
  CA_CALENDAR_DATA record{};
  record.size = CalendarDataSize;
  return record;
}

}  // namespace crandel_test
