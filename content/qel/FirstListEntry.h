// The rules an entry of the phone's first calendar list (entry types 1 to 6)
// follows whichever family's record carries it: the content-access record
// (CA_CALENDAR_DATA) and the PIM family's (PIM_CALENDAR_DATA) name their
// members alike and differ in their field types and date-time records, which
// a traits class gives:
//   Record, Field, DateTime                     the record's types
//   kText, kSecondText, kThird                  its field types of the phone's 0x201, 0x203 and the third field
//   kThirdOfType1                               whether entry type 1 sends its third field (as 0x202)
//   ToPhone(DateTime), IsPresent(DateTime)      the date-time as the phone's, and whether it is set
//   AlarmQualifies(DateTime)                    whether date-time 4 goes to the phone
//   FromPhone(CALENDAR_DATE_TIME)               the phone's date-time as the record's
//   kSecondList                                 whether the record holds entries of the second list too
#pragma once

#include <cstdint>

#include "RuvCalendarRecords.h"
#include "RuvResultCodes.h"
#include "content/qel/CalendarMessages.h"

namespace content {

template <class Traits>
const typename Traits::Field* FirstField(const typename Traits::Record& record, uint32_t type) {
  for (uint8_t i = 0; i < record.fieldCount && record.fields != nullptr; ++i) {
    if (record.fields[i].type == type) return &record.fields[i];
  }
  return nullptr;
}

template <class Traits>
bool IsAbsentOrValid(const typename Traits::DateTime& dateTime) {
  return !Traits::IsPresent(dateTime) || IsValidCalendarDateTime(Traits::ToPhone(dateTime));
}

// Start and end present and valid, date-time 3 absent or valid, date-time 4
// too when there is a code; every field but the third a text, the third a
// non-zero number for entry type 3 and a non-empty text for entry type 2.
template <class Traits>
uint32_t ValidateFirstListEntry(const typename Traits::Record& record) {
  if (!Traits::IsPresent(record.dateTime1) || !Traits::IsPresent(record.dateTime2)) return ErrorBadArgument;
  for (uint8_t i = 0; i < record.fieldCount; ++i) {
    const typename Traits::Field& field = record.fields[i];
    if (record.entryType != CalendarEntryType3 && field.type != Traits::kThird && field.value.text == nullptr) {
      return ErrorBadArgument;
    }
  }
  const typename Traits::Field* third = FirstField<Traits>(record, Traits::kThird);
  if (record.entryType == CalendarEntryType3 && (third == nullptr || third->value.number == 0)) {
    return ErrorBadArgument;
  }
  if (record.entryType == CalendarEntryType2 &&
      (third == nullptr || third->value.text == nullptr || third->value.text[0] == 0)) {
    return ErrorBadArgument;
  }
  if (!IsValidCalendarDateTime(Traits::ToPhone(record.dateTime1)) ||
      !IsValidCalendarDateTime(Traits::ToPhone(record.dateTime2)) || !IsAbsentOrValid<Traits>(record.dateTime3)) {
    return ErrorBadArgument;
  }
  if (record.code != 0 && !IsAbsentOrValid<Traits>(record.dateTime4)) return ErrorBadArgument;
  return ResultOk;
}

// The phone's field of one record field, when it has one. Fields the phone
// has no place for are left out rather than sent as empty slots.
template <class Traits, class Fields>
void AddRecordField(Fields& fields, uint32_t entryType, const typename Traits::Field& field) {
  if (field.type == Traits::kText) {
    fields.Text(CalendarIdText1, field.value.text);
  } else if (field.type == Traits::kSecondText) {
    fields.Text(CalendarIdText3, field.value.text);
  } else if (field.type == Traits::kThird) {
    if (entryType == CalendarEntryType3) {
      fields.Number(CalendarIdNumber, field.value.number);
    } else if (entryType == CalendarEntryType2) {
      fields.Text(CalendarIdText4, field.value.text);
    } else if (entryType == CalendarEntryType1 && Traits::kThirdOfType1) {
      fields.Text(CalendarIdText2, field.value.text);
    }
  }
}

// The write request's fields from the entry type on (a caller that names
// the entry's location sends it first): CalendarRequestFields or
// CalendarFieldCount.
template <class Traits, class Fields>
void AddFirstListEntryFields(const typename Traits::Record& record, Fields& fields) {
  fields.Number(CalendarIdEntryType, record.entryType);
  fields.Number(CalendarIdListKind, CalendarListFirst);
  fields.DateTime(CalendarIdDateTime1, Traits::ToPhone(record.dateTime1));
  fields.DateTime(CalendarIdDateTime2, Traits::ToPhone(record.dateTime2));
  if (record.code != 0 && record.entryType != CalendarEntryType3) {
    fields.Number(CalendarIdCode, ReversedCalendarCode(record.code));
    if (Traits::AlarmQualifies(record.dateTime4)) {
      fields.DateTime(CalendarIdDateTime4, Traits::ToPhone(record.dateTime4));
    }
  }
  if (Traits::IsPresent(record.dateTime3)) fields.DateTime(CalendarIdDateTime3, Traits::ToPhone(record.dateTime3));
  if (record.entryType == CalendarEntryType3) fields.Number(CalendarIdCode, 1);
  for (uint8_t i = 0; i < record.fieldCount && record.fields != nullptr; ++i) {
    AddRecordField<Traits>(fields, record.entryType, record.fields[i]);
  }
}

// The first pass over a read reply: the entry type (1 to 6), the code and
// the date-times. For a record that holds second-list entries, a list kind
// of 2 makes the entry type 7, and 0x304 is date-time 3 once such a list
// kind came before it, whatever list kind comes last.
template <class Traits>
void ReadEntryHeader(const CALENDAR_ENTRY_MSG& reply, typename Traits::Record& record) {
  uint32_t listKind = 0;
  bool secondListSeen = false;
  for (uint8_t i = 0; i < reply.fieldCount; ++i) {
    const CALENDAR_FIELD& field = reply.fields[i];
    switch (field.id) {
      case CalendarIdListKind:
        listKind = field.value.number;
        secondListSeen = secondListSeen || listKind == CalendarListSecond;
        break;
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
        record.dateTime1 = Traits::FromPhone(field.value.dateTime);
        break;
      case CalendarIdDateTime2:
        record.dateTime2 = Traits::FromPhone(field.value.dateTime);
        break;
      case CalendarIdDateTime3:
        record.dateTime3 = Traits::FromPhone(field.value.dateTime);
        break;
      case CalendarIdDateTime3Second:
        if (Traits::kSecondList && secondListSeen) record.dateTime3 = Traits::FromPhone(field.value.dateTime);
        break;
      case CalendarIdDateTime4:
        record.dateTime4 = Traits::FromPhone(field.value.dateTime);
        break;
      default:
        break;
    }
  }
  if (Traits::kSecondList && listKind == CalendarListSecond) record.entryType = CalendarEntrySecondList;
}

// Hands a working record's contents to the caller's record, whose other
// members stay as the caller had them.
template <class Record>
void MoveToCaller(Record& working, Record& caller) {
  caller.entryType = working.entryType;
  caller.code = working.code;
  caller.dateTime1 = working.dateTime1;
  caller.dateTime2 = working.dateTime2;
  caller.dateTime3 = working.dateTime3;
  caller.dateTime4 = working.dateTime4;
  caller.fieldCount = working.fieldCount;
  caller.fields = working.fields;
  working.fields = nullptr;
  working.fieldCount = 0;
}

// A record handed to a read: its size and nothing else.
template <class Record>
bool IsEmptyOutputRecord(const Record& record, uint32_t size) {
  return record.size == size && record.fieldCount == 0 && record.fields == nullptr && record.code == 0 &&
         record.entryType == 0;
}

}  // namespace content
