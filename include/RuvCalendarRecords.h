// The calendar of the content-access family: what goes with its native
// record of format 1 (CA_CALENDAR_DATA, RuvContentAccess.h) for content type
// 2: the entry types, which fields hold numbers, and the fixed sizes.
#pragma once

#include <cstdint>

#include "RuvContentAccess.h"

// CalendarEntryType: 1 to 6 are entries of the phone's first list (the phone
// numbers its own types 1 to 5), 7 an entry of its second list.
inline constexpr uint32_t CalendarEntryType1 = 1;  // its third field goes to two phone texts
inline constexpr uint32_t CalendarEntryType2 = 2;  // its third field goes to the phone's fourth text
inline constexpr uint32_t CalendarEntryType3 = 3;  // its third field is a number
inline constexpr uint32_t CalendarEntryLastPhoneType = 5;
inline constexpr uint32_t CalendarEntryLastFirstList = 6;
inline constexpr uint32_t CalendarEntrySecondList = 7;

inline constexpr uint32_t CalendarFieldRecordWord = 16;  // the third u32 of every field

// Whether a field of this type holds a number rather than a text.
constexpr bool IsCalendarNumberField(uint32_t entryType, uint32_t fieldType) {
  return fieldType == CalendarFieldKind2First || fieldType == CalendarFieldKind2Second ||
         (fieldType == CalendarFieldThird && entryType == CalendarEntryType3);
}

inline constexpr uint32_t CalendarDataSize = 112;
inline constexpr uint32_t ItemDateTimeSize = 20;
