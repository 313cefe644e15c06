// The calendar of the content-access family: the native record of format 1
// for content type 2 (calendar entries), its fields, and the numbers that
// name entry types and field types.
//
// Layouts are those of the 64-bit form and are checked below. Texts are
// BSTRs; the field array is one process-heap block.
#pragma once

#include <cstddef>
#include <cstdint>

// The same alias as the platform's: UTF-16 text with its length before it.
using BSTR = char16_t*;

// A record with size 20 and every other byte 0 carries no time (the empty record).
struct ITEM_DATE_TIME {
  uint32_t size;  // 20
  uint16_t year;
  uint8_t month;  // 1-12
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t unused;
  int32_t utcOffset;     // minutes east of UTC: the negated zone bias
  int32_t periodOffset;  // the negated standard or daylight bias in force, else 0
};
static_assert(sizeof(ITEM_DATE_TIME) == 20);
static_assert(offsetof(ITEM_DATE_TIME, year) == 4);
static_assert(offsetof(ITEM_DATE_TIME, second) == 10);
static_assert(offsetof(ITEM_DATE_TIME, utcOffset) == 12);
static_assert(offsetof(ITEM_DATE_TIME, periodOffset) == 16);

// CalendarEntryType: 1 to 6 are entries of the phone's first list (the phone
// numbers its own types 1 to 5), 7 an entry of its second list.
inline constexpr uint32_t CalendarEntryType1 = 1;  // its third field goes to two phone texts
inline constexpr uint32_t CalendarEntryType2 = 2;  // its third field goes to the phone's fourth text
inline constexpr uint32_t CalendarEntryType3 = 3;  // its third field is a number
inline constexpr uint32_t CalendarEntryLastPhoneType = 5;
inline constexpr uint32_t CalendarEntryLastFirstList = 6;
inline constexpr uint32_t CalendarEntrySecondList = 7;

// CaCalendarFieldType.
inline constexpr uint32_t CalendarFieldText = 0x300;
inline constexpr uint32_t CalendarFieldSecondText = 0x301;
inline constexpr uint32_t CalendarFieldThird = 0x302;  // a text, a number for entry type 3
inline constexpr uint32_t CalendarFieldKind2First = 0x303;   // entry type 7: 1, 2 or 3
inline constexpr uint32_t CalendarFieldKind2Second = 0x304;  // entry type 7: 1 or 2

struct CA_CALENDAR_FIELD {
  uint32_t first;   // 0
  uint32_t second;  // 0
  uint32_t third;   // 16
  uint32_t type;    // CaCalendarFieldType
  union {
    BSTR text;
    uint32_t number;
  } value;
};
static_assert(sizeof(CA_CALENDAR_FIELD) == 24);
static_assert(offsetof(CA_CALENDAR_FIELD, type) == 12);
static_assert(offsetof(CA_CALENDAR_FIELD, value) == 16);

inline constexpr uint32_t CalendarFieldRecordWord = 16;  // the third u32 of every field

// Whether a field of this type holds a number rather than a text.
constexpr bool IsCalendarNumberField(uint32_t entryType, uint32_t fieldType) {
  return fieldType == CalendarFieldKind2First || fieldType == CalendarFieldKind2Second ||
         (fieldType == CalendarFieldThird && entryType == CalendarEntryType3);
}

struct CA_CALENDAR_DATA {
  uint32_t size;  // 112
  uint32_t entryType;
  ITEM_DATE_TIME dateTime1;
  ITEM_DATE_TIME dateTime2;
  uint32_t reserved;
  ITEM_DATE_TIME dateTime3;
  uint32_t code;  // 0 to 4; non-zero brings date-time 4 into play
  ITEM_DATE_TIME dateTime4;
  uint8_t fieldCount;
  CA_CALENDAR_FIELD* fields;  // process heap
};
static_assert(sizeof(CA_CALENDAR_DATA) == 112);
static_assert(offsetof(CA_CALENDAR_DATA, dateTime1) == 8);
static_assert(offsetof(CA_CALENDAR_DATA, dateTime2) == 28);
static_assert(offsetof(CA_CALENDAR_DATA, reserved) == 48);
static_assert(offsetof(CA_CALENDAR_DATA, dateTime3) == 52);
static_assert(offsetof(CA_CALENDAR_DATA, code) == 72);
static_assert(offsetof(CA_CALENDAR_DATA, dateTime4) == 76);
static_assert(offsetof(CA_CALENDAR_DATA, fieldCount) == 96);
static_assert(offsetof(CA_CALENDAR_DATA, fields) == 104);

inline constexpr uint32_t CalendarDataSize = 112;
inline constexpr uint32_t ItemDateTimeSize = 20;
