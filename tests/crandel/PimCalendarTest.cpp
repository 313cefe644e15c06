// The by-name converter file's calendar kind: PIM_CALENDAR_DATA records to
// vCalendar text and back, other writers' text, and what it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crandel/ConverterText.h"
#include "include/RuvPIM.h"
#include "platform/Owners.h"
#include "platform/Text.h"
#include "sim/crandel/PimConversions.h"

namespace {

using sim::crandel::PimFreeRecordData;
using sim::crandel::PimFromVersit;
using sim::crandel::PimToVersit;

// A field is a number only by its place, the third field type in entry type 3; there the text
// stays empty. Elsewhere number stays 0.
struct PimField {
  uint32_t type;
  std::u16string text;
  uint32_t number = 0;
  bool operator==(const PimField&) const = default;
};

// The dates stand in the order dateTime1 to dateTime4, with kNone for an unset one. The zeroed
// default is not the same as kNone, so rows spell out all four.
struct PimShape {
  uint32_t entryType = 1;
  PIM_DATE_TIME dates[4] = {};
  uint32_t code = 0;
  std::vector<PimField> fields;
};

// The first and last values are the same as in kNone. They must match what the converter writes,
// since SameDate compares them as well.
PIM_DATE_TIME At(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second = 0) {
  return {12, year, month, day, hour, minute, second, 0};
}
constexpr PIM_DATE_TIME kNone{12, 0, 0, 0, 0, 0, 0, 0};

// Compares every byte, including members that At does not take as arguments, so a stray value in
// one of them fails the test.
bool SameDate(const PIM_DATE_TIME& a, const PIM_DATE_TIME& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A record made from a shape; it owns its texts.
class OwnedRecord {
 public:
  explicit OwnedRecord(const PimShape& shape) {
    record_.size = sizeof(PIM_CALENDAR_DATA);
    record_.entryType = shape.entryType;
    record_.dateTime1 = shape.dates[0];
    record_.dateTime2 = shape.dates[1];
    record_.dateTime3 = shape.dates[2];
    record_.code = shape.code;
    record_.dateTime4 = shape.dates[3];
    for (const PimField& field : shape.fields) {
      PIM_CALENDAR_FIELD made{0, 16, field.type, 0, {}};
      // All three conditions are needed. {0x103, u"", 4711} in entry type 3 becomes a number,
      // while {0x103, u""} in entry type 1 must stay an empty text.
      if (field.text.empty() && field.type == PimCalendarFieldThird && shape.entryType == 3) {
        made.value.number = field.number;
      } else {
        // The field only borrows the pointer. When the vector grows, the owners move but the
        // strings stay where they are.
        texts_.emplace_back(SysAllocStringLen(field.text.data(), static_cast<UINT>(field.text.size())));
        made.value.text = texts_.back().get();
      }
      fields_.push_back(made);
    }
    record_.fieldCount = static_cast<uint8_t>(fields_.size());
    // Taken after the last push_back, because a growing vector moves its elements and would leave
    // an earlier pointer dangling.
    record_.fields = fields_.data();
  }
  const PIM_CALENDAR_DATA* Get() const { return &record_; }

 private:
  std::vector<platform::BstrOwner> texts_;
  std::vector<PIM_CALENDAR_FIELD> fields_;
  PIM_CALENDAR_DATA record_{};
};

using MadeText = crandel_test::PimConverterText;

// Frees the fields at the end of each scope, also after a refused read, and checks that freeing
// works in both situations.
struct ReadRecord {
  PIM_CALENDAR_DATA data{};
  // The size must be right even if nothing is read, since PimFreeRecordData refuses a record with
  // a wrong one.
  ReadRecord() { data.size = sizeof(PIM_CALENDAR_DATA); }
  ~ReadRecord() { EXPECT_EQ(PimFreeRecordData(CrandelKindCalendar, &data), CrandelStatusOk); }
};

// The cast only satisfies the type of the text member. The input points into text, so it is valid
// for this call alone.
int32_t Read(const std::string& text, ReadRecord& record) {
  const VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(text.size()),
                           reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()))};
  return PimFromVersit(CrandelKindCalendar, &versit, &record.data);
}

// Makes the same choice between number and text as OwnedRecord, so that the result can be compared
// with the shape's fields directly.
std::vector<PimField> FieldsOf(const PIM_CALENDAR_DATA& record) {
  std::vector<PimField> fields;
  for (uint8_t i = 0; i < record.fieldCount; ++i) {
    const PIM_CALENDAR_FIELD& field = record.fields[i];
    if (record.entryType == 3 && field.type == PimCalendarFieldThird) {
      fields.push_back({field.type, u"", field.value.number});
    } else {
      fields.push_back({field.type, std::u16string(field.value.text, SysStringLen(field.value.text))});
    }
  }
  return fields;
}

struct RoundTripCase {
  const char* what;
  PimShape shape;
};

// Has to stand above kRoundTrips, which copies it while being initialised; objects in one source
// file are initialised from top to bottom.
const std::u16string kLongText(300, u'w');

// Each row gives the entry type, the four dates, the code and the fields. Several rows leave
// something out on purpose: a code with no fourth date, or no fields at all, must survive the trip
// as well.
const RoundTripCase kRoundTrips[] = {
    {"a plain entry", {4, {At(2027, 5, 1, 9, 0), At(2027, 5, 1, 10, 0), kNone, kNone}, 0, {{0x101, u"Standup"}}}},
    {"every date and an alarm code",
     {2,
      {At(2027, 5, 1, 9, 0), At(2027, 5, 1, 10, 0, 30), At(2027, 5, 2, 0, 0), At(2027, 5, 1, 8, 45)},
      3,
      {{0x101, u"Trip"}, {0x102, u"second"}, {0x103, u"Bahnhof"}}}},
    {"a code without an alarm time", {5, {At(2027, 5, 1, 9, 0), At(2027, 5, 1, 10, 0), kNone, kNone}, 4, {}}},
    {"entry type 3 and its number",
     {3, {At(2027, 5, 1, 9, 0), At(2027, 5, 1, 10, 0), kNone, kNone}, 0, {{0x101, u"Call"}, {0x103, u"", 4711}}}},
    {"entry type 6", {6, {At(2027, 5, 1, 9, 0), At(2027, 5, 1, 10, 0), kNone, kNone}, 0, {{0x101, u"six"}}}},
    {"texts that need escapes and encoding",
     {1,
      {At(2027, 5, 1, 9, 0), At(2027, 5, 1, 10, 0), kNone, kNone},
      0,
      {{0x101, u"Zürich; 東京 \r\nnext line "}, {0x102, kLongText}, {0x103, u""}}}},
    {"a field type of another writer", {1, {At(2027, 5, 1, 9, 0), kNone, kNone, kNone}, 0, {{0x1A0, u"extra"}}}},
    {"no fields at all", {1, {At(1999, 12, 31, 23, 59, 59), At(2000, 1, 1, 0, 0), kNone, kNone}, 0, {}}},
};

TEST(PimCalendarConversion, RoundTripKeepsEveryMember) {
  for (const RoundTripCase& c : kRoundTrips) {
    SCOPED_TRACE(c.what);
    const OwnedRecord record(c.shape);
    MadeText text;
    ASSERT_EQ(PimToVersit(CrandelKindCalendar, record.Get(), &text.data), CrandelStatusOk);
    ASSERT_NE(text.data.text, nullptr);
    // A zero follows the text but is not counted in its length.
    EXPECT_EQ(text.data.text[text.data.length], 0);
    // Declared inside the loop, so each row starts with an empty record and frees it before the
    // next.
    ReadRecord back;
    ASSERT_EQ(PimFromVersit(CrandelKindCalendar, &text.data, &back.data), CrandelStatusOk) << text.Text();
    EXPECT_EQ(back.data.size, sizeof(PIM_CALENDAR_DATA));
    EXPECT_EQ(back.data.entryType, c.shape.entryType);
    EXPECT_EQ(back.data.code, c.shape.code);
    EXPECT_TRUE(SameDate(back.data.dateTime1, c.shape.dates[0]));
    EXPECT_TRUE(SameDate(back.data.dateTime2, c.shape.dates[1]));
    EXPECT_TRUE(SameDate(back.data.dateTime3, c.shape.dates[2]));
    EXPECT_TRUE(SameDate(back.data.dateTime4, c.shape.dates[3]));
    // Holds for the row without fields too: a successful read gives a non-null array even when the
    // count is 0.
    EXPECT_NE(back.data.fields, nullptr);
    EXPECT_EQ(FieldsOf(back.data), c.shape.fields) << text.Text();
  }
}

TEST(PimCalendarConversion, ReadsOtherWritersTextAsLocalTimesWithoutOffsets) {
  // Lines end in a bare line feed, and the start carries an offset of 60 that must not shift it:
  // 09:00 stays 09:00. The end has no time and becomes midnight, and =C3=A9 is the UTF-8 form of
  // é.
  const std::string text =
      "BEGIN:VCALENDAR\nVERSION:1.0\nBEGIN:VEVENT\nDTSTART;X-CRANDEL-UTC-OFFSET=60:20270501T090000\n"
      "DTEND:20270501\nSUMMARY;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Caf=C3=A9\nEND:VEVENT\nEND:VCALENDAR\n";
  ReadRecord record;
  ASSERT_EQ(Read(text, record), CrandelStatusOk);
  // The text names no entry type, and the record gets 1.
  EXPECT_EQ(record.data.entryType, 1u);
  EXPECT_TRUE(SameDate(record.data.dateTime1, At(2027, 5, 1, 9, 0)));
  EXPECT_TRUE(SameDate(record.data.dateTime2, At(2027, 5, 1, 0, 0)));
  EXPECT_TRUE(SameDate(record.data.dateTime3, kNone));
  EXPECT_EQ(FieldsOf(record.data), (std::vector<PimField>{{0x101, u"Café"}}));
}

TEST(PimCalendarConversion, RefusesWhatHasNoPimForm) {
  const struct {
    const char* what;
    std::string text;
    int32_t status;
  } texts[] = {
      {"a to-do", "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nSUMMARY:x\r\nEND:VTODO\r\nEND:VCALENDAR\r\n",
       CrandelStatusMalformedText},
      {"no entry", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", CrandelStatusMalformedText},
      {"a line without a colon", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
       CrandelStatusMalformedText},
      {"a date that does not parse",
       "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:2027-05-01\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
       CrandelStatusMalformedText},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(c.what);
    ReadRecord record;
    EXPECT_EQ(Read(c.text, record), c.status);
    // After a refusal nothing may be left in the record, so the destructor of ReadRecord has no
    // fields to free.
    EXPECT_EQ(record.data.fields, nullptr);
  }
  // Records: a to-do type, a field type of the content-access record, a wrong size.
  PimShape toDo{7, {At(2027, 5, 1, 9, 0), kNone, kNone, kNone}, 0, {}};
  // It is the field type that is refused: the shape is otherwise ordinary, and the round trips
  // accept 0x1A0, which is not one of the three usual types either.
  PimShape foreignField{1, {At(2027, 5, 1, 9, 0), kNone, kNone, kNone}, 0, {{0x300, u"x"}}};
  for (const PimShape* shape : {&toDo, &foreignField}) {
    const OwnedRecord record(*shape);
    MadeText text;
    EXPECT_EQ(PimToVersit(CrandelKindCalendar, record.Get(), &text.data), CrandelStatusBadArgument);
    // The output stays null on refusal, so MadeText has nothing to delete.
    EXPECT_EQ(text.data.text, nullptr);
  }
  PIM_CALENDAR_DATA wrongSize{};
  // Not held in a ReadRecord, whose destructor expects freeing to succeed; here the free is
  // refused as well.
  wrongSize.size = 112;
  MadeText text;
  EXPECT_EQ(PimToVersit(CrandelKindCalendar, &wrongSize, &text.data), CrandelStatusBadArgument);
  EXPECT_EQ(PimFreeRecordData(CrandelKindCalendar, &wrongSize), CrandelStatusBadArgument);
}

TEST(PimCalendarConversion, OtherKindsAreNotSupported) {
  PIM_CALENDAR_DATA record{};
  // The size is right, so the kind is the only reason left to refuse the record.
  record.size = sizeof(record);
  MadeText text;
  for (const uint32_t kind : {CrandelKindBookmark, 0u, 5u}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(PimToVersit(kind, &record, &text.data), CrandelStatusNotSupported);
    // The text is still empty here, yet the answer is about the kind and not about malformed text.
    EXPECT_EQ(PimFromVersit(kind, &text.data, &record), CrandelStatusNotSupported);
    EXPECT_EQ(PimFreeRecordData(kind, &record), CrandelStatusNotSupported);
  }
}

}  // namespace
