/*
 * Table-driven checks of the calendar conversion in both directions, of the validation before a
 * write and of the mapping of device status codes. Write cases turn a RecordShape into an owned
 * record, run the builder its entry type selects and copy the request's fields to values before
 * the request is freed. Read cases allocate a reply, convert it to a record and compare the
 * record's shape. The fit cases tie validation to the builders: what one refuses, the other must
 * throw on. Field lists are compared as vectors, so the order of the fields is checked along with
 * their values.
 */
#include "content/qel/CalendarEntryFields.h"

#include <gtest/gtest.h>

#include <vector>

#include "RuvResultCodes.h"
#include "content/qel/CalendarMessages.h"
#include "crandel/CalendarRecordShape.h"
#include "platform/Memory.h"

namespace {

using crandel_test::At;
using crandel_test::OwnedRecord;
using crandel_test::RecordShape;
using crandel_test::ToShape;

// A request's fields as values, for comparing with what a case expects.
struct SentField {
  uint16_t id;
  uint32_t number = 0;
  std::u16string text;
  crandel_test::DateTimeShape dateTime;
  bool operator==(const SentField&) const = default;
};

// Number, Text and Date each fill one value member and leave the others at their defaults. The
// defaulted comparison can then cover all members without tripping over one that the id does not
// use.
SentField Number(uint16_t id, uint32_t number) { return {id, number, {}, {}}; }
SentField Text(uint16_t id, std::u16string text) { return {id, 0, std::move(text), {}}; }
SentField Date(uint16_t id, const crandel_test::DateTimeShape& dateTime) { return {id, 0, {}, dateTime}; }

// Copies the request's fields into values that outlive it, since Build frees the request before
// anything is compared. The id alone decides which member of the field's value is read: text ids
// first, then date-time ids, and whatever remains is read as a number.
std::vector<SentField> Sent(const CALENDAR_ENTRY_MSG& request) {
  std::vector<SentField> sent;
  // The index is as narrow as the one-byte count. With the largest count, 255, it stops at 255 and
  // does not wrap.
  for (uint8_t i = 0; i < request.fieldCount; ++i) {
    const CALENDAR_FIELD& field = request.fields[i];
    if (IsCalendarTextId(field.id)) {
      sent.push_back(Text(field.id, field.value.text));
    } else if (IsCalendarDateTimeId(field.id)) {
      const CALENDAR_DATE_TIME& time = field.value.dateTime;
      sent.push_back(Date(field.id, At(time.year, time.month, time.day, time.hour, time.minute, time.second,
                                       time.utcOffset, time.periodOffset)));
    } else {
      sent.push_back(Number(field.id, field.value.number));
    }
  }
  return sent;
}

// Takes one shape through the builder and back to comparable values. The location comes out as
// field 0x101, which is why the expected lists open with it.
std::vector<SentField> Build(const RecordShape& shape, uint32_t location) {
  OwnedRecord record(shape);
  // The request starts with a count of 0 and no array; both are read back after the builder has
  // run.
  CALENDAR_ENTRY_MSG request{0, location, 0, {}, nullptr};
  if (shape.entryType == CalendarEntrySecondList) {
    BuildKind2EntryFields(location, *record.Get(), request);
  } else {
    BuildCalendarEntryFields(location, *record.Get(), request);
  }
  // This copy has to come before the free below, which releases the texts and the array that Sent
  // reads.
  std::vector<SentField> sent = Sent(request);
  FreeCalendarRecordTexts(&request);
  // Freeing must also reset the pointer, so that nobody can mistake the released array for a live
  // one.
  EXPECT_EQ(request.fields, nullptr);
  return sent;
}

// The last two arguments are the UTC offset, 60, and the period offset, 0, in the same order in
// which Sent passes them.
const auto kStart = At(2024, 3, 15, 9, 30, 0, 60, 0);
const auto kEnd = At(2024, 3, 15, 10, 30, 0, 60, 0);

struct BuildCase {
  const char* what;
  // An initialiser lists the entry type, then start, end, third date-time and alarm, then the
  // code, and last the fields as pairs of id and value. An empty pair of braces stands for a
  // date-time that is not set.
  RecordShape record;
  std::vector<SentField> expected;
};

// The code is translated for 0x104: 2 goes out as 3, 1 as 4 and 4 as 1, while 0 sends no 0x104 at
// all. Where 0x302 goes depends on the entry type: to 0x202 for type 1, 0x204 for type 2, the
// number 0x10B for type 3, and nowhere for type 6. A to-do translates 0x303 as well, so 3 is sent
// as 5, and it sends only its first 0x300 text. Its missing end is filled with the start, but
// without a start neither date is sent.
const BuildCase kBuildCases[] = {
    {"an entry with its alarm and every text",
     {1, {kStart, kEnd, At(2024, 3, 20), At(2024, 3, 15, 9)}, 2, {{0x300, u"Meeting"}, {0x301, u"Agenda"}, {0x302, u"Room"}}},
     {Number(0x101, 7), Number(0x103, 1), Number(0x102, 1), Date(0x301, kStart), Date(0x302, kEnd), Number(0x104, 3),
      Date(0x305, At(2024, 3, 15, 9)), Date(0x303, At(2024, 3, 20)), Text(0x201, u"Meeting"), Text(0x203, u"Agenda"),
      Text(0x202, u"Room")}},
    {"an alarm at midnight is kept",
     {4, {kStart, kEnd, {}, At(2024, 3, 15, 0)}, 1, {}},
     {Number(0x101, 7), Number(0x103, 4), Number(0x102, 1), Date(0x301, kStart), Date(0x302, kEnd), Number(0x104, 4),
      Date(0x305, At(2024, 3, 15, 0))}},
    {"an alarm in 2100 is no alarm time",
     {5, {kStart, kEnd, {}, At(2100, 1, 1, 8)}, 4, {}},
     {Number(0x101, 7), Number(0x103, 5), Number(0x102, 1), Date(0x301, kStart), Date(0x302, kEnd), Number(0x104, 1)}},
    {"a numbered entry always carries code 1 and its number",
     {3, {kStart, kEnd, {}, At(2024, 3, 15, 9)}, 2, {{0x300, u"Birthday"}, {0x302, uint32_t{1975}}}},
     {Number(0x101, 7), Number(0x103, 3), Number(0x102, 1), Date(0x301, kStart), Date(0x302, kEnd), Number(0x104, 1),
      Text(0x201, u"Birthday"), Number(0x10B, 1975)}},
    {"the third text of entry type 2 is the fourth phone text",
     {2, {kStart, kEnd, {}, {}}, 0, {{0x302, u"+4420"}}},
     {Number(0x101, 7), Number(0x103, 2), Number(0x102, 1), Date(0x301, kStart), Date(0x302, kEnd),
      Text(0x204, u"+4420")}},
    {"fields the phone has no place for are not sent",
     {6, {kStart, kEnd, {}, {}}, 0, {{0x302, u"lost"}, {0x305, u"other"}, {0x300, u"kept"}}},
     {Number(0x101, 7), Number(0x103, 6), Number(0x102, 1), Date(0x301, kStart), Date(0x302, kEnd),
      Text(0x201, u"kept")}},
    {"a to-do sends its start twice, its texts and both numbers",
     {7, {kStart, {}, At(2024, 3, 22), At(2024, 3, 21)}, 3,
      {{0x301, u"not sent"}, {0x300, u"Buy milk"}, {0x303, uint32_t{3}}, {0x304, uint32_t{1}}, {0x300, u"second"}}},
     {Number(0x101, 7), Number(0x103, 1), Number(0x102, 2), Date(0x301, kStart), Date(0x302, kStart),
      Date(0x303, At(2024, 3, 22)), Text(0x201, u"Buy milk"), Number(0x107, 5), Number(0x108, 1)}},
    {"a to-do without text or numbers sends an empty text, 3 and 2",
     {7, {{}, {}, {}, {}}, 0, {}},
     {Number(0x101, 7), Number(0x103, 1), Number(0x102, 2), Text(0x201, u""), Number(0x107, 3), Number(0x108, 2)}},
};

TEST(CalendarEntryFields, WriteRequestsCarryThePhonesFields) {
  for (const auto& c : kBuildCases) {
    SCOPED_TRACE(c.what);
    // The 7 is the location, which each expected list repeats as 0x101.
    EXPECT_EQ(Build(c.record, 7), c.expected);
  }
}

// A read reply as the phone's layer would hand it, freed afterwards.
class Reply {
 public:
  // Builds the message with the allocators its release expects: the array comes from
  // CoTaskMemAlloc and each text from SysAllocString. The id picks the value member just as in
  // Sent, so a case that gives a text id must fill the text.
  explicit Reply(std::vector<SentField> fields) {
    message_.size = CalendarReadMsgSize;
    // The count is one byte, so a case may hold 255 fields at most; with 256 it would become 0.
    message_.fieldCount = static_cast<uint8_t>(fields.size());
    message_.fields = static_cast<CALENDAR_FIELD*>(CoTaskMemAlloc(fields.size() * sizeof(CALENDAR_FIELD)));
    for (size_t i = 0; i < fields.size(); ++i) {
      CALENDAR_FIELD field{};
      field.id = fields[i].id;
      if (IsCalendarTextId(field.id)) {
        field.value.text = SysAllocString(fields[i].text.c_str());
      } else if (IsCalendarDateTimeId(field.id)) {
        const auto& time = fields[i].dateTime;
        // The literal 0 fills the member between the second and the UTC offset, which the shape
        // does not supply and Sent does not read.
        field.value.dateTime = {time.year,   time.month,  time.day, time.hour, time.minute,
                                time.second, 0,           time.utcOffset, time.periodOffset};
      } else {
        field.value.number = fields[i].number;
      }
      // The new array holds indeterminate bytes, so each field is zeroed and filled on the stack
      // and then copied in whole.
      message_.fields[i] = field;
    }
  }
  ~Reply() { FreeCalendarRecordTexts(&message_); }

  // Converts the message and returns a shape with its own values. The record is freed here and the
  // message in the destructor, so the two must not share their texts.
  RecordShape Read() {
    CA_CALENDAR_DATA record{};
    RecordFromEntryFields(message_, record);
    // The record went in zeroed, so the size found here was written by the conversion.
    EXPECT_EQ(record.size, CalendarDataSize);
    // The shape has to be taken before the record's fields are freed, as the texts go with them.
    RecordShape shape = ToShape(record);
    FreeCalendarRecordFields(record);
    return shape;
  }

 private:
  CALENDAR_ENTRY_MSG message_{};
};

struct ReadCase {
  const char* what;
  std::vector<SentField> reply;
  RecordShape expected;
};

// The code in 0x104 is mapped back: 3 gives 2, 1 gives 4, and 9, which has no counterpart, gives
// 0. A list kind (0x102) of 2 makes the entry type 7 whatever 0x103 says. The order of the fields
// matters for 0x304, which is taken only if a list kind of 2 came before it. Repeated fields are
// not merged: 0x107 with 5 and later 4 gives two 0x303 fields, 3 and 2, and for type 1 both 0x202
// and 0x204 become 0x302 texts.
const ReadCase kReadCases[] = {
    {"a calendar entry with every text",
     {Number(0x101, 4), Number(0x102, 1), Number(0x103, 1), Number(0x104, 3), Date(0x301, kStart), Date(0x302, kEnd),
      Date(0x305, At(2024, 3, 15, 9)), Text(0x201, u"Meeting"), Text(0x203, u"Agenda"), Text(0x202, u"Room"),
      Text(0x204, u"Also room")},
     {1, {kStart, kEnd, {}, At(2024, 3, 15, 9)}, 2,
      {{0x300, u"Meeting"}, {0x301, u"Agenda"}, {0x302, u"Room"}, {0x302, u"Also room"}}}},
    {"entry type 6 reads back as itself",
     {Number(0x102, 1), Number(0x103, 6), Date(0x301, kStart), Date(0x302, kEnd)},
     {6, {kStart, kEnd, {}, {}}, 0, {}}},
    {"an entry type the phone does not number gives type 0",
     {Number(0x103, 9), Text(0x201, u"x")},
     {0, {}, 0, {{0x300, u"x"}}}},
    {"a numbered entry takes its number and no fourth text",
     {Number(0x103, 3), Number(0x104, 1), Number(0x10B, 1990), Text(0x204, u"dropped"), Text(0x202, u"dropped too")},
     {3, {}, 4, {{0x302, uint32_t{1990}}}}},
    {"a second-list entry maps its numbers and takes 0x304 after the list kind",
     {Number(0x102, 2), Number(0x103, 1), Date(0x301, kStart), Date(0x304, At(2024, 4, 1)), Text(0x201, u"Todo"),
      Number(0x107, 5), Number(0x108, 7), Number(0x107, 4)},
     {7, {kStart, {}, At(2024, 4, 1), {}}, 0,
      {{0x300, u"Todo"}, {0x303, uint32_t{3}}, {0x304, uint32_t{2}}, {0x303, uint32_t{2}}}}},
    {"0x304 before the list kind leaves date-time 3 unset",
     {Date(0x304, At(2024, 4, 1)), Number(0x102, 2), Number(0x107, 1), Number(0x108, 1)},
     {7, {}, 0, {{0x303, uint32_t{1}}, {0x304, uint32_t{1}}}}},
    {"0x304 after a list kind of 2 sets date-time 3 though a later list kind wins",
     {Number(0x102, 2), Number(0x102, 1), Number(0x103, 4), Date(0x304, At(2024, 4, 1))},
     {4, {{}, {}, At(2024, 4, 1), {}}, 0, {}}},
    {"numbers of the second list mean nothing in the first",
     {Number(0x102, 1), Number(0x103, 2), Number(0x107, 1), Number(0x104, 9)},
     {2, {}, 0, {}}},
};

TEST(CalendarEntryFields, ReadRepliesBecomeRecords) {
  for (const auto& c : kReadCases) {
    SCOPED_TRACE(c.what);
    Reply reply(c.reply);
    EXPECT_EQ(reply.Read(), c.expected);
  }
}

struct ValidationCase {
  const char* what;
  RecordShape record;
  uint32_t expected;
};

// Rows sit on both sides of a limit: types 6 and 7 pass while 0 and 8 do not, and days 0 and 32
// both fail. The alarm is checked only when there is a code, so hour 24 passes with code 0 and
// fails with code 1. Type 3 needs a nonzero number in 0x302 and type 2 a text there that is not
// empty. A to-do may have no fields at all, but once it has some, one must be a text.
const ValidationCase kValidationCases[] = {
    {"a plain entry", {1, {kStart, kEnd, {}, {}}, 0, {{0x300, u"x"}}}, ResultOk},
    {"entry type 6", {6, {kStart, kEnd, {}, {}}, 0, {{0x300, u"x"}}}, ResultOk},
    {"entry type 0", {0, {kStart, kEnd, {}, {}}, 0, {{0x300, u"x"}}}, ErrorBadArgument},
    {"entry type 8", {8, {kStart, kEnd, {}, {}}, 0, {{0x300, u"x"}}}, ErrorBadArgument},
    {"code 5", {1, {kStart, kEnd, {}, {}}, 5, {{0x300, u"x"}}}, ErrorBadArgument},
    {"no end", {1, {kStart, {}, {}, {}}, 0, {{0x300, u"x"}}}, ErrorBadArgument},
    {"an end on day 0", {1, {kStart, At(2024, 3, 0, 10), {}, {}}, 0, {{0x300, u"x"}}}, ErrorBadArgument},
    {"an end on day 32", {1, {kStart, At(2024, 3, 32, 10), {}, {}}, 0, {{0x300, u"x"}}}, ErrorBadArgument},
    {"a start before 1900", {1, {At(1899, 12, 31), kEnd, {}, {}}, 0, {{0x300, u"x"}}}, ErrorBadArgument},
    {"a third date-time at minute 60", {1, {kStart, kEnd, At(2024, 1, 1, 1, 60), {}}, 0, {{0x300, u"x"}}},
     ErrorBadArgument},
    {"an alarm at hour 24 with a code", {1, {kStart, kEnd, {}, At(2024, 1, 1, 24)}, 1, {{0x300, u"x"}}},
     ErrorBadArgument},
    {"an alarm at hour 24 without a code", {1, {kStart, kEnd, {}, At(2024, 1, 1, 24)}, 0, {{0x300, u"x"}}}, ResultOk},
    {"a numbered entry without its number", {3, {kStart, kEnd, {}, {}}, 0, {{0x300, u"x"}}}, ErrorBadArgument},
    {"a numbered entry with number 0", {3, {kStart, kEnd, {}, {}}, 0, {{0x302, uint32_t{0}}}}, ErrorBadArgument},
    {"a numbered entry with its number", {3, {kStart, kEnd, {}, {}}, 0, {{0x302, uint32_t{1990}}}}, ResultOk},
    {"entry type 2 with an empty third text", {2, {kStart, kEnd, {}, {}}, 0, {{0x302, u""}}}, ErrorBadArgument},
    {"entry type 2 with its third text", {2, {kStart, kEnd, {}, {}}, 0, {{0x302, u"+1"}}}, ResultOk},
    {"a to-do with nothing but an empty array", {7, {{}, {}, {}, {}}, 0, {}}, ResultOk},
    {"a to-do whose fields have no text", {7, {{}, {}, {}, {}}, 0, {{0x303, uint32_t{1}}}}, ErrorBadArgument},
    {"a to-do with a bad start", {7, {At(2024, 13, 1), {}, {}, {}}, 0, {{0x300, u"x"}}}, ErrorBadArgument},
};

TEST(CalendarEntryFields, ValidationRefusesWhatTheRecordCannotBe) {
  for (const auto& c : kValidationCases) {
    SCOPED_TRACE(c.what);
    OwnedRecord record(c.record);
    // An empty array is an array: records made here always have one.
    if (record.Get()->fields == nullptr) {
      // A shape without fields leaves the pointer null, which validation refuses whatever else the
      // record holds. HeapAlloc with size 0 still returns a block, so the to-do with an empty
      // array is judged on its contents.
      record.Get()->fields = static_cast<CA_CALENDAR_FIELD*>(HeapAlloc(GetProcessHeap(), 0, 0));
    }
    EXPECT_EQ(ValidateCalendarRecord(record.Get()), c.expected);
  }
}

TEST(CalendarEntryFields, ValidationRefusesARecordWithoutItsArray) {
  // With no fields in the shape the array pointer stays null, and this time it is left so. The
  // same record passes in the table above once it has an array of no elements.
  OwnedRecord record({7, {{}, {}, {}, {}}, 0, {}});
  EXPECT_EQ(ValidateCalendarRecord(record.Get()), ErrorBadArgument);
  record.Get()->fieldCount = 1;
  EXPECT_EQ(ValidateCalendarRecord(record.Get()), ErrorBadArgument);
  // Sets the count back to agree with the null array before the record goes out of scope.
  record.Get()->fieldCount = 0;
  EXPECT_EQ(ValidateCalendarRecord(nullptr), ErrorBadArgument);
}

// A record of `texts` text fields and `unsent` fields the phone has no place
// for (0x302 of entry type 6), besides those of the fixed part.
RecordShape WithFields(RecordShape shape, size_t texts, size_t unsent = 0) {
  for (size_t i = 0; i < texts; ++i) shape.fields.emplace_back(0x300, u"t");
  for (size_t i = 0; i < unsent; ++i) shape.fields.emplace_back(0x302, u"u");
  return shape;
}

// The sums sit right at the one-byte limit: 5 + 250 = 255 passes, while 5 + 251 = 256 would be
// stored as 0. With a code, its alarm and a third date-time it is 8 + 247 = 255. A code alone
// gives 6 + 250 = 256 and is refused. The row with 55 unsent fields reaches only 5 + 200 = 205,
// but would come to 260 if they were counted.
struct FitCase {
  const char* what;
  RecordShape record;
  uint32_t expected;
};

// The write request counts its fields in one byte: the fixed fields (5, one
// more for a code, its alarm, a third date-time and entry type 3's code) and
// one per record field the phone keeps must come to 255 at most.
const FitCase kFitCases[] = {
    {"5 fixed and 250 texts", WithFields({4, {kStart, kEnd, {}, {}}, 0, {}}, 250), ResultOk},
    {"5 fixed and 251 texts", WithFields({4, {kStart, kEnd, {}, {}}, 0, {}}, 251), ErrorBadArgument},
    {"8 fixed and 247 texts", WithFields({1, {kStart, kEnd, At(2024, 3, 20), At(2024, 3, 15, 9)}, 2, {}}, 247),
     ResultOk},
    {"8 fixed and 248 texts", WithFields({1, {kStart, kEnd, At(2024, 3, 20), At(2024, 3, 15, 9)}, 2, {}}, 248),
     ErrorBadArgument},
    {"a code without an alarm time adds one", WithFields({1, {kStart, kEnd, {}, {}}, 2, {}}, 250), ErrorBadArgument},
    {"fields the phone has no place for are not counted",
     WithFields({6, {kStart, kEnd, {}, {}}, 0, {}}, 200, 55), ResultOk},
    {"a to-do sends one text whatever it holds", WithFields({7, {kStart, {}, {}, {}}, 0, {}}, 255), ResultOk},
};

// Validation and the builders count the fields independently, so each record goes through both. A
// change to what a builder sends needs the same change in validation, or a row near the limit
// fails here.
TEST(CalendarEntryFields, ValidationRefusesARecordWhoseRequestWouldNotCountItsFields) {
  for (const auto& c : kFitCases) {
    SCOPED_TRACE(c.what);
    OwnedRecord record(c.record);
    EXPECT_EQ(ValidateCalendarRecord(record.Get()), c.expected);
    CALENDAR_ENTRY_MSG request{0, 0, 0, {}, nullptr};
    // The request is captured by reference and declared outside, so its state can still be
    // examined after the builder has thrown.
    const auto build = [&] {
      if (c.record.entryType == CalendarEntrySecondList) {
        BuildKind2EntryFields(0, *record.Get(), request);
      } else {
        BuildCalendarEntryFields(0, *record.Get(), request);
      }
    };
    if (c.expected == ResultOk) {
      ASSERT_NO_THROW(build());
      // A total of 256 cut to one byte would show up here as 0.
      EXPECT_NE(request.fieldCount, 0u);
    } else {
      // Whoever builds it without validating gets no wrapped count either.
      EXPECT_THROW(build(), uint32_t);
      // A builder that throws must leave no array behind, because its caller has no count to go
      // with it.
      EXPECT_EQ(request.fields, nullptr);
    }
    // Runs after a refused build as well, so freeing must accept a request whose array is null.
    FreeCalendarRecordTexts(&request);
  }
}

// Every text id of the group is a BSTR in a reply, also those no record keeps;
// a leak checker sees the ones left behind.
TEST(CalendarEntryFields, RepliesFreeEveryTextOfTheGroup) {
  Reply reply({Number(0x102, 1), Number(0x103, 4), Date(0x301, kStart), Date(0x302, kEnd), Text(0x201, u"kept"),
               Text(0x205, u"not kept"), Text(0x2FF, u"nor this")});
  const RecordShape read = reply.Read();
  // Stops the test if the count is wrong, as the next line indexes the first field.
  ASSERT_EQ(read.fields.size(), 1u);
  EXPECT_EQ(read.fields[0].text, u"kept");
}

struct StatusCase {
  uint32_t device;
  uint32_t expected;
};

// Status 0x1306 counts as success just like 0. A device status without a rule of its own ends as
// 0x80100010, and that includes a value already in the form of a result code, such as 0x80100004.
// Of the 0x802 codes, 0x80200005 and 0x80200006 pass unchanged while 0x80200002 becomes
// 0x80200006.
TEST(MapCalendarResult, GivesEachDeviceStatusItsCode) {
  const StatusCase cases[] = {
      {0, 0},
      {0x1306, 0},
      {0x1302, 0x80300001},
      {0x1303, 0x80300001},
      {0x1304, 0x80100013},
      {0x1305, 0x80100013},
      {0x1307, 0x80100013},
      {0x1308, 0x80100013},
      {0x1309, 0x80100013},
      {0x130C, 0x80200000},
      {0x80200002, 0x80200006},
      {0x80200006, 0x80200006},
      {0x80200005, 0x80200005},
      {0x1301, 0x80100010},
      {0x130A, 0x80100010},
      {0x130B, 0x80100010},
      {0x130D, 0x80100010},
      {0x130E, 0x80100010},
      {0x80100004, 0x80100010},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.device);
    EXPECT_EQ(MapCalendarResult(c.device), c.expected);
  }
}

}  // namespace
