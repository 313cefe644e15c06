// The checks a smartphone content class makes of a contact or calendar record
// before it queues a write of it: one table each, every row one rule.
#include <gtest/gtest.h>

#include <functional>

#include "RuvResultCodes.h"
#include "content/vor/VorRecordChecks.h"
#include "platform/Owners.h"

namespace {

// All refused rows share this code, so a row proves that a record is refused, not which rule
// refused it. Rows therefore change as little as possible.
constexpr uint32_t kBad = ErrorBadArgument;

// A record that passes as built, with one field in each of the four groups. It holds pointers into
// itself, so it is handed on by reference: a copy's record would still point at the fields of the
// original.
struct ContactSample {
  platform::BstrOwner text{SysAllocString(u"Jane")};
  CA_CONTACT_STRUCTURED block{};
  // Stands in for a block whose leading size word is 20 and not 64. Sixteen words make 64 bytes,
  // so code that reads a whole block from here still stays inside the array.
  uint32_t shortBlock[16] = {20};
  CA_CONTACT_FIELD name{sizeof(CA_CONTACT_FIELD), 1, 1, 1, nullptr};
  CA_CONTACT_FIELD number{sizeof(CA_CONTACT_FIELD), 2, 2, 0x40, nullptr};
  CA_CONTACT_FIELD third{sizeof(CA_CONTACT_FIELD), 3, 3, 0x100, nullptr};
  CA_CONTACT_FIELD fourth{sizeof(CA_CONTACT_FIELD), 4, 4, 0x200, nullptr};
  CA_CONTACT_DATA record{};

  ContactSample() {
    block.size = 64;
    name.value = text.get();
    number.value = text.get();
    // Group 3 is the odd one: by default it points at a structured block, while the other groups
    // point at the shared text. Rows that turn it into a text have to change both the subtype and
    // the pointer.
    third.value = &block;
    fourth.value = text.get();
    record.size = sizeof(CA_CONTACT_DATA);
    record.count1 = 1;
    record.fields1 = &name;
    record.count2 = 1;
    record.fields2 = &number;
    record.count3 = 1;
    record.fields3 = &third;
    record.count4 = 1;
    record.fields4 = &fourth;
  }
};

// The change is applied to a fresh sample, and the result is what the check must then return.
struct ContactCase {
  const char* what;
  std::function<void(ContactSample&)> change;
  uint32_t result;
};

// Counts and arrays are judged together. A group with count 0 may lack its array, and a group with
// count 1 may not, even when another group is readable. At least one group must have a field. In
// the last row the subtype stays 0x100, so the text is read as a block: its first two characters,
// 0x004A and 0x0061, form the size word 0x0061004A, which is not 64.
const ContactCase kContactCases[] = {
    {"every group filled", [](ContactSample&) {}, ResultOk},
    {"size not 64", [](ContactSample& c) { c.record.size = 56; }, kBad},
    {"no field at all",
     [](ContactSample& c) { c.record.count1 = c.record.count2 = c.record.count3 = c.record.count4 = 0; }, kBad},
    {"counts but no arrays",
     [](ContactSample& c) { c.record.fields1 = c.record.fields2 = c.record.fields3 = c.record.fields4 = nullptr; },
     kBad},
    {"one group alone", [](ContactSample& c) { c.record.count2 = c.record.count3 = c.record.count4 = 0; }, ResultOk},
    {"a count with no array beside a readable group", [](ContactSample& c) { c.record.fields2 = nullptr; }, kBad},
    {"an empty group without array", [](ContactSample& c) { c.record.count4 = 0, c.record.fields4 = nullptr; },
     ResultOk},
    {"group 1 field without data", [](ContactSample& c) { c.name.value = nullptr; }, kBad},
    {"group 2 field without data", [](ContactSample& c) { c.number.value = nullptr; }, kBad},
    {"group 4 field without data", [](ContactSample& c) { c.fourth.value = nullptr; }, kBad},
    {"group 3 block without data", [](ContactSample& c) { c.third.value = nullptr; }, kBad},
    {"group 3 block of another size", [](ContactSample& c) { c.third.value = c.shortBlock; }, kBad},
    // The texts of group 3 are told by the subtype, the field code.
    {"group 3 e-mail text", [](ContactSample& c) { c.third.subtype = 0x103, c.third.value = c.text.get(); }, ResultOk},
    {"group 3 URL text", [](ContactSample& c) { c.third.subtype = 0x110, c.third.value = c.text.get(); }, ResultOk},
    {"group 3 text 0x120", [](ContactSample& c) { c.third.subtype = 0x120, c.third.value = c.text.get(); }, ResultOk},
    {"group 3 text 0x121", [](ContactSample& c) { c.third.subtype = 0x121, c.third.value = c.text.get(); }, ResultOk},
    {"group 3 text without data", [](ContactSample& c) { c.third.subtype = 0x103, c.third.value = nullptr; }, kBad},
    {"group 3 field id is not its type", [](ContactSample& c) { c.third.fieldId = 0x103, c.third.value = c.text.get(); },
     kBad},
};

TEST(VorContactCheck, RefusesEachMalformedRecord) {
  for (const ContactCase& c : kContactCases) {
    SCOPED_TRACE(c.what);
    // Built inside the loop, so that one row's change cannot carry over into the next.
    ContactSample sample;
    c.change(sample);
    EXPECT_EQ(ValidateVorContactRecord(&sample.record), c.result);
  }
  // Checked apart from the table, whose rows can only alter a record that exists.
  EXPECT_EQ(ValidateVorContactRecord(nullptr), kBad);
}

// The default of ten o'clock lets a row name just the parts it is about. No range is checked here,
// so month 13 or hour 24 passes through to the check under test.
ITEM_DATE_TIME At(uint16_t year, uint8_t month, uint8_t day, uint8_t hour = 10, uint8_t minute = 0,
                  uint8_t second = 0) {
  return {sizeof(ITEM_DATE_TIME), year, month, day, hour, minute, second, 0, 0, 0};
}
// A date-time with its size set and all else zero counts as absent, not as malformed: it is
// accepted in the third and fourth place and refused as start or end.
ITEM_DATE_TIME Empty() { return {sizeof(ITEM_DATE_TIME), 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

// A valid one-hour entry of type 1, from 10:00 to 11:00, without a third date-time or an alarm.
// Like the contact sample it points into itself and must not be copied.
struct CalendarSample {
  platform::BstrOwner text{SysAllocString(u"meeting")};
  platform::BstrOwner emptyText{SysAllocString(u"")};
  CA_CALENDAR_FIELD fields[2]{};
  CA_CALENDAR_DATA record{};

  CalendarSample() {
    // The order of the two fields matters to the table: lowering fieldCount to 1 drops the 0x302
    // field and keeps the text.
    fields[0] = {0, 0, 16, CalendarFieldText, {text.get()}};
    fields[1] = {0, 0, 16, CalendarFieldThird, {text.get()}};
    record.size = sizeof(CA_CALENDAR_DATA);
    record.entryType = 1;
    record.dateTime1 = At(2026, 12, 24);
    record.dateTime2 = At(2026, 12, 24, 11);
    record.dateTime3 = Empty();
    record.dateTime4 = Empty();
    // The count must match the array above, since rows lower it or clear the pointer separately.
    record.fieldCount = 2;
    record.fields = fields;
  }
};

struct CalendarCase {
  const char* what;
  std::function<void(CalendarSample&)> change;
  uint32_t result;
};

// The entry type, 1 to 6, decides what the 0x302 field must hold. Type 1 accepts it without data,
// type 2 needs a text that is not empty, and type 3 needs the field but takes an empty text. The
// alarm word decides whether the fourth date-time counts: month 0 passes with alarm 0 and is
// refused with alarm 1, while an absent alarm time passes even then. Limits are tested from both
// sides where it matters, as with the years 1899 and 1900.
const CalendarCase kCalendarCases[] = {
    {"a plain entry", [](CalendarSample&) {}, ResultOk},
    {"alarm word 5", [](CalendarSample& c) { c.record.code = 5; }, kBad},
    {"entry type 0", [](CalendarSample& c) { c.record.entryType = 0; }, kBad},
    {"entry type 7", [](CalendarSample& c) { c.record.entryType = 7; }, kBad},
    {"entry type 6", [](CalendarSample& c) { c.record.entryType = 6; }, ResultOk},
    {"no start", [](CalendarSample& c) { c.record.dateTime1 = Empty(); }, kBad},
    {"no end", [](CalendarSample& c) { c.record.dateTime2 = Empty(); }, kBad},
    {"no field array and no fields", [](CalendarSample& c) { c.record.fields = nullptr, c.record.fieldCount = 0; },
     kBad},
    {"a field count without array", [](CalendarSample& c) { c.record.fields = nullptr; }, kBad},
    {"an array of no fields", [](CalendarSample& c) { c.record.fieldCount = 0; }, ResultOk},
    {"a text field without data", [](CalendarSample& c) { c.fields[0].value.text = nullptr; }, kBad},
    {"a 0x302 field without data", [](CalendarSample& c) { c.fields[1].value.text = nullptr; }, ResultOk},
    {"type 3 takes fields without data",
     [](CalendarSample& c) { c.record.entryType = 3, c.fields[0].value.text = nullptr; }, ResultOk},
    {"type 3 without a 0x302 value", [](CalendarSample& c) { c.record.entryType = 3, c.record.fieldCount = 1; }, kBad},
    {"type 3 with an empty 0x302 text",
     [](CalendarSample& c) { c.record.entryType = 3, c.fields[1].value.text = c.emptyText.get(); }, ResultOk},
    {"type 2 with its 0x302 text", [](CalendarSample& c) { c.record.entryType = 2; }, ResultOk},
    {"type 2 with an empty 0x302 text",
     [](CalendarSample& c) { c.record.entryType = 2, c.fields[1].value.text = c.emptyText.get(); }, kBad},
    {"type 2 without a 0x302 field", [](CalendarSample& c) { c.record.entryType = 2, c.record.fieldCount = 1; },
     kBad},
    {"start month 13", [](CalendarSample& c) { c.record.dateTime1 = At(2026, 13, 1); }, kBad},
    {"end day 0", [](CalendarSample& c) { c.record.dateTime2 = At(2026, 12, 0); }, kBad},
    {"end day 32", [](CalendarSample& c) { c.record.dateTime2 = At(2026, 12, 32); }, kBad},
    {"start year 1899", [](CalendarSample& c) { c.record.dateTime1 = At(1899, 12, 31); }, kBad},
    {"start year 1900", [](CalendarSample& c) { c.record.dateTime1 = At(1900, 1, 1); }, ResultOk},
    {"end hour 24", [](CalendarSample& c) { c.record.dateTime2 = At(2026, 12, 24, 24); }, kBad},
    {"end minute 60", [](CalendarSample& c) { c.record.dateTime2 = At(2026, 12, 24, 23, 60); }, kBad},
    {"start second 60", [](CalendarSample& c) { c.record.dateTime1 = At(2026, 12, 24, 23, 59, 60); }, kBad},
    {"a third date-time that is no time", [](CalendarSample& c) { c.record.dateTime3 = At(2026, 0, 1); }, kBad},
    {"a valid third date-time", [](CalendarSample& c) { c.record.dateTime3 = At(2027, 1, 1); }, ResultOk},
    {"alarm 0 with a bad alarm time", [](CalendarSample& c) { c.record.dateTime4 = At(2026, 0, 0); }, ResultOk},
    {"alarm 1 with a bad alarm time", [](CalendarSample& c) { c.record.code = 1, c.record.dateTime4 = At(2026, 0, 0); },
     kBad},
    {"alarm 1 without an alarm time", [](CalendarSample& c) { c.record.code = 1; }, ResultOk},
    {"alarm 4 with its time", [](CalendarSample& c) { c.record.code = 4, c.record.dateTime4 = At(2026, 12, 24, 9); },
     ResultOk},
};

TEST(VorCalendarCheck, RefusesEachMalformedRecord) {
  for (const CalendarCase& c : kCalendarCases) {
    SCOPED_TRACE(c.what);
    // A new sample for each row, so the rows do not depend on their order.
    CalendarSample sample;
    c.change(sample);
    EXPECT_EQ(ValidateVorCalendarRecord(&sample.record), c.result);
  }
  // A missing record has to be refused before any of its members is read.
  EXPECT_EQ(ValidateVorCalendarRecord(nullptr), kBad);
}

}  // namespace
