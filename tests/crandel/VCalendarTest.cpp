/*
 * Tests the conversion of calendar records to vCalendar 1.0 text and back. Most tests describe a
 * record as a RecordShape: OwnedRecord turns the shape into a record for the writer, Read passes
 * text to the reader, and ToShape turns the result back into a shape that can be compared. Tables
 * of cases cover round trips, texts in other writers' styles and malformed texts, while exact
 * texts pin the writer's output. One fixture changes the process's time zone to test universal
 * times. The last tests go through the general entry points that choose by kind, and check an
 * entry without fields.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "crandel/CalendarRecordShape.h"
#include "crandel/ConverterText.h"
#include "sim/crandel/Conversions.h"
#include "sim/crandel/VCalendar.h"
#include "sim/crandel/VersitLines.h"

namespace {

using crandel_test::At;
using crandel_test::EmptyRecord;
using crandel_test::FieldShape;
using crandel_test::OwnedRecord;
using crandel_test::RecordShape;
using crandel_test::ToShape;
using sim::crandel::CalendarFromVersit;
using sim::crandel::CalendarToVersit;
using sim::crandel::FreeCalendarData;

using crandel_test::ConverterText;

// Frees what a read allocated when the test leaves its scope, also after a failed assertion. This
// relies on the free call accepting a record that is still empty or was already freed.
struct ConverterRecord {
  CA_CALENDAR_DATA data = EmptyRecord();
  ~ConverterRecord() { FreeCalendarData(&data); }
};

// Hands the converter the string's own bytes, without the terminating zero in the length; the cast
// is only there for the non-const pointer member.
int32_t Read(const std::string& text, ConverterRecord& record) {
  const VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(text.size()), reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()))};
  return CalendarFromVersit(&versit, &record.data);
}

// One unbroken run of 180 letters, longer than two full lines, so the writer has to break it where
// there is no space. The text below has spaces to break at.
const std::u16string kLongText(180, u'x');
const std::u16string kLongWords =
    u"Quarterly planning with the whole team: budget, hiring, the new office and the roadmap for next year";

// A shape holds the entry type, the four times (start, end, due, alarm), the alarm code and the
// fields. Fields 0x300, 0x301 and 0x302 are written as SUMMARY, DESCRIPTION and LOCATION, 0x303
// and 0x304 as PRIORITY and STATUS. The later rows are deliberately odd: a field number without a
// property of its own, entry type 0, a date of zeros that has an offset, and two summaries. Fields
// are compared in order, so a to-do may have its description after its status.
const RecordShape kRoundTrips[] = {
    {1,
     {At(2024, 3, 15, 9, 30, 0), At(2024, 3, 15, 10, 30, 0), At(2024, 3, 31, 23, 59, 59), At(2024, 3, 15, 9, 15, 0)},
     2,
     {{0x300, u"Meeting"}, {0x301, u"Agenda; bring notes\\ and C:\\path"}, {0x302, u"Room 4"}}},
    {2, {At(2024, 1, 1, 8), At(2024, 1, 1, 8, 5), {}, {}}, 0, {{0x300, u"Call Anna"}, {0x302, u"+44 20 7946 0000"}}},
    {3, {At(1990, 6, 1), At(1990, 6, 1), {}, {}}, 1, {{0x300, u"Birthday"}, {0x302, uint32_t{1990}}}},
    {4, {At(2025, 12, 31, 0, 0, 0), At(2026, 1, 1, 0, 0, 0), {}, At(2025, 12, 31, 0, 0, 0)}, 4, {}},
    {5,
     {At(2024, 7, 1, 12, 0, 0, 60, 60), At(2024, 7, 1, 13, 0, 0, -300, 0), {}, {}},
     3,
     {{0x300, u"Caf\u00e9 \u2014 \u6771\u4eac \U0001F600"}, {0x301, u"line one\r\nline two\ttabbed"}}},
    {6, {At(2024, 2, 29, 23, 0), At(2024, 2, 29, 23, 30), {}, {}}, 0, {{0x300, kLongText}, {0x301, kLongWords}}},
    {7,
     {At(2024, 5, 5, 10), {}, At(2024, 5, 10, 17), {}},
     0,
     {{0x300, u"Buy milk"}, {0x303, uint32_t{2}}, {0x304, uint32_t{2}}}},
    {7, {{}, {}, {}, {}}, 0, {{0x300, u""}, {0x303, uint32_t{9}}, {0x304, uint32_t{5}}, {0x301, u"  padded  "}}},
    {7, {At(2024, 5, 5, 10), At(2024, 5, 5, 10), {}, {}}, 2, {{0x300, u"Alarm without a time"}}},
    {0, {At(2024, 4, 1, 1, 2, 3), At(2024, 4, 1, 1, 2, 3), {}, At(2024, 4, 1)}, 0, {{0x305, u"kept as it came"}}},
    {1, {At(0, 0, 0, 0, 0, 0, 120, 0), At(2024, 1, 1), {}, {}}, 0, {{0x300, u"a;b;c"}, {0x300, u"second summary"}}},
};

// Both traces are needed to read a failure: the shape shows what went in, the text shows which
// direction lost it.
TEST(VCalendarRoundTrip, KeepsEveryFieldOfTheRecord) {
  for (const auto& shape : kRoundTrips) {
    SCOPED_TRACE(testing::Message() << shape);
    OwnedRecord record(shape);
    ConverterText text;
    ASSERT_EQ(CalendarToVersit(record.Get(), &text.data), 0);
    SCOPED_TRACE(text.Text());
    ConverterRecord back;
    ASSERT_EQ(Read(text.Text(), back), 0);
    EXPECT_EQ(ToShape(back.data), shape);
    EXPECT_EQ(back.data.reserved, 0u);
  }
}

TEST(VCalendarWriter, WritesVersionOneLinesWithinTheLineLimit) {
  for (const auto& shape : kRoundTrips) {
    OwnedRecord record(shape);
    ConverterText text;
    ASSERT_EQ(CalendarToVersit(record.Get(), &text.data), 0);
    const std::string written = text.Text();
    SCOPED_TRACE(written);
    // With position 0 the backward search can match only at the very start, so this checks a
    // prefix.
    EXPECT_EQ(written.rfind("BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:", 0), 0u);
    EXPECT_EQ(text.data.text[text.data.length], '\0');
    // Walks the text line by line. A last line without CRLF fails too, because the search from its
    // start finds no end.
    size_t start = 0;
    while (start < written.size()) {
      const size_t end = written.find("\r\n", start);
      ASSERT_NE(end, std::string::npos) << "every line ends in CRLF";
      EXPECT_LE(end - start, 76u);
      for (size_t i = start; i < end; ++i) {
        // Allows 0x20 to 0x7E. The tab and the line break in the round-trip texts are below that,
        // so they have to be written in encoded form.
        EXPECT_TRUE(written[i] >= 0x20 && written[i] < 0x7F) << "7-bit text only, at " << i;
      }
      start = end + 2;
    }
  }
}

TEST(VCalendarWriter, WritesTheExpectedText) {
  // The unset end time gives no DTEND line. Only the due time has an offset, 60, so only DUE gets
  // the parameter. Status 1 is written as NEEDS ACTION, and the type 7 needs no line of its own
  // because VTODO implies it.
  OwnedRecord todo({7,
                    {At(2024, 5, 5, 10), {}, At(2024, 5, 10, 17, 0, 0, 60, 0), {}},
                    0,
                    {{0x300, u"Th\u00e9"}, {0x303, uint32_t{1}}, {0x304, uint32_t{1}}}});
  ConverterText text;
  ASSERT_EQ(CalendarToVersit(todo.Get(), &text.data), 0);
  EXPECT_EQ(text.Text(),
            "BEGIN:VCALENDAR\r\n"
            "VERSION:1.0\r\n"
            "BEGIN:VTODO\r\n"
            "DTSTART:20240505T100000\r\n"
            "DUE;X-CRANDEL-UTC-OFFSET=60:20240510T170000\r\n"
            "SUMMARY;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Th=C3=A9\r\n"
            "PRIORITY:1\r\n"
            "STATUS:NEEDS ACTION\r\n"
            "END:VTODO\r\n"
            "END:VCALENDAR\r\n");

  // Types other than 7 share VEVENT, so the type has its own line. The alarm code 1 adds no
  // parameter to AALARM, and the reader takes 1 for an alarm without a code.
  OwnedRecord event({1, {At(2024, 1, 2, 3, 4, 5), At(2024, 1, 2, 4, 4, 5), {}, At(2024, 1, 2, 3)}, 1,
                     {{0x302, u"Hall; east"}}});
  ConverterText eventText;
  ASSERT_EQ(CalendarToVersit(event.Get(), &eventText.data), 0);
  EXPECT_EQ(eventText.Text(),
            "BEGIN:VCALENDAR\r\n"
            "VERSION:1.0\r\n"
            "BEGIN:VEVENT\r\n"
            "X-CRANDEL-ENTRYTYPE:1\r\n"
            "DTSTART:20240102T030405\r\n"
            "DTEND:20240102T040405\r\n"
            "AALARM:20240102T030000\r\n"
            "LOCATION:Hall\\; east\r\n"
            "END:VEVENT\r\n"
            "END:VCALENDAR\r\n");
}

struct HandWritten {
  const char* what;
  std::string text;
  RecordShape expected;
};

// Without a type line a VEVENT reads as type 1 and a VTODO as type 7. A date without a time, as in
// DUE:20240415, means midnight. Bytes that do not form UTF-8 are taken one by one as ISO 8859-1,
// so FC becomes U+00FC. The literal there is split before its last "e" because that letter is a
// hexadecimal digit and would otherwise join the escape.
const HandWritten kHandWritten[] = {
    {"lower-case names and LF line ends",
     "begin:vcalendar\nversion:1.0\nbegin:vevent\ndtstart:20240102T030405\ndtend:20240102t040405\n"
     "summary:Lunch\nend:vevent\nend:vcalendar\n",
     {1, {At(2024, 1, 2, 3, 4, 5), At(2024, 1, 2, 4, 4, 5), {}, {}}, 0, {{0x300, u"Lunch"}}}},
    {"folded lines keep the white space that begins the next line",
     "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nDTSTART:20240102T030405\r\nSUMMARY:Project\r\n review\r\n"
     "DESCRIPTION:one\r\n\ttwo\r\n three\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
     {1, {At(2024, 1, 2, 3, 4, 5), {}, {}, {}}, 0, {{0x300, u"Project review"}, {0x301, u"one\ttwo three"}}}},
    {"quoted-printable with soft line breaks in ISO 8859-1",
     "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDESCRIPTION;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Caf=e9 =\r\n"
     "au lait=0D=0Asecond line\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
     {1, {}, 0, {{0x301, u"Caf\u00e9 au lait\r\nsecond line"}}}},
    {"bare parameter values and a group prefix",
     "BEGIN:VCALENDAR\nBEGIN:VEVENT\nitem1.SUMMARY;QUOTED-PRINTABLE;CHARSET=UTF-8:=C3=A9t=C3=A9\nEND:VEVENT\n"
     "END:VCALENDAR",
     {1, {}, 0, {{0x300, u"\u00e9t\u00e9"}}}},
    {"8-bit UTF-8 without a character set, CR line ends",
     "BEGIN:VCALENDAR\rVERSION:1.0\rBEGIN:VEVENT\rLOCATION:M\xc3\xbcnchen\rEND:VEVENT\rEND:VCALENDAR\r",
     {1, {}, 0, {{0x302, u"M\u00fcnchen"}}}},
    {"8-bit bytes that are not UTF-8 are ISO 8859-1",
     "BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:Gr\xfc\xdf" "e\nEND:VEVENT\nEND:VCALENDAR\n",
     {1, {}, 0, {{0x300, u"Gr\u00fc\u00dfe"}}}},
    {"a to-do of another writer with calendar properties around it",
     "BEGIN:VCALENDAR\r\nPRODID:-//Someone//Planner//EN\r\nVERSION:1.0\r\nTZ:+01:00\r\nBEGIN:VTODO\r\n"
     "SUMMARY:File taxes\r\nDUE:20240415\r\nPRIORITY:1\r\nSTATUS:COMPLETED\r\nCATEGORIES:PERSONAL\r\n"
     "X-OTHER-THING:ignored\r\nEND:VTODO\r\nEND:VCALENDAR\r\n",
     {7, {{}, {}, At(2024, 4, 15), {}}, 0, {{0x300, u"File taxes"}, {0x303, uint32_t{1}}, {0x304, uint32_t{2}}}}},
    {"an alarm with snooze and repeat parts, escaped semicolons",
     "BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART:20240301T090000\nAALARM;TYPE=WAVE:20240301T084500;PT5M;2;beep\n"
     "LOCATION:Room\\; 4\nEND:VEVENT\nEND:VCALENDAR\n",
     {1, {At(2024, 3, 1, 9), {}, {}, At(2024, 3, 1, 8, 45)}, 1, {{0x302, u"Room; 4"}}}},
    {"priority and status outside a to-do are not fields",
     "BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:x\nPRIORITY:2\nSTATUS:CONFIRMED\nEND:VEVENT\nEND:VCALENDAR\n",
     {1, {}, 0, {{0x300, u"x"}}}},
    {"a numbered entry takes its number, not a location",
     "BEGIN:VCALENDAR\nBEGIN:VEVENT\nX-CRANDEL-ENTRYTYPE:3\nLOCATION:nowhere\nX-CRANDEL-NUMBER:1975\n"
     "END:VEVENT\nEND:VCALENDAR\n",
     {3, {}, 0, {{0x302, uint32_t{1975}}}}},
};

// Compares whole shapes, so a property that should be ignored but leaves a field behind fails as
// well.
TEST(VCalendarReader, ReadsTextOfOtherWriters) {
  for (const auto& sample : kHandWritten) {
    SCOPED_TRACE(sample.what);
    ConverterRecord record;
    ASSERT_EQ(Read(sample.text, record), 0);
    EXPECT_EQ(ToShape(record.data), sample.expected);
  }
}

// A zone with summer time, so that both offsets show.
class VCalendarUniversalTime : public testing::Test {
 protected:
  // In this POSIX notation the sign is reversed: CET-1 is one hour ahead of universal time. Summer
  // time runs from the last Sunday of March to the last Sunday of October. The old value is saved
  // before it is overwritten.
  void SetUp() override {
    if (const char* zone = std::getenv("TZ")) saved_ = zone;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  }
  // The environment belongs to the whole process, so later tests would run in this zone if it were
  // not put back.
  void TearDown() override {
    if (saved_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", saved_.c_str(), 1);
    }
  }

 private:
  std::string saved_;
};

// In January 12:00 universal time is 13:00, with offsets 60 and 0. In July it is 14:00, with 60
// for the zone and another 60 for summer time, so the two are stored apart and not as 120.
TEST_F(VCalendarUniversalTime, BecomesLocalTimeWithTheZoneOffsets) {
  ConverterRecord record;
  ASSERT_EQ(Read("BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART:20240115T120000Z\nDTEND:20240715T120000Z\n"
                 "END:VEVENT\nEND:VCALENDAR\n",
                 record),
            0);
  const RecordShape shape = ToShape(record.data);
  EXPECT_EQ(shape.dateTimes[0], At(2024, 1, 15, 13, 0, 0, 60, 0));
  EXPECT_EQ(shape.dateTimes[1], At(2024, 7, 15, 14, 0, 0, 60, 60));
}

struct Malformed {
  const char* what;
  std::string text;
};

// Wraps property lines in a complete calendar with one event, so a malformed case differs from
// good text only in what it passes in. The text is joined as it is, and a line needs its own CRLF
// to stay apart from END:VEVENT.
std::string Entry(const std::string& lines) {
  return "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Every SUMMARY line becomes a field of its own; repeated ones do not replace each other, so the
// count of lines is the count of fields.
std::string ManyFields(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += "SUMMARY:s\r\n";
  return Entry(lines);
}

// The faults fall into three groups: structure (missing, nested, crossed or surplus components),
// lines without a name or colon, and values that do not parse. A calendar must hold exactly one
// entry, and version 2.0 is refused although a missing version is not.
const Malformed kMalformed[] = {
    {"no calendar", "hello"},
    {"only blank lines", "\r\n \r\n"},
    {"no end", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VEVENT\r\n"},
    {"no entry", "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nEND:VCALENDAR\r\n"},
    {"two entries", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nEND:VEVENT\nBEGIN:VTODO\nEND:VTODO\nEND:VCALENDAR\n"},
    {"a later version", "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nEND:VEVENT\nEND:VCALENDAR\n"},
    {"a line without a colon", Entry("SUMMARY Lunch\r\n")},
    {"a property without a name", Entry(":Lunch\r\n")},
    {"a date with letters", Entry("DTSTART:2024XX01T000000\r\n")},
    {"a time without its T", Entry("DTSTART:20240101 000000\r\n")},
    {"a short time", Entry("DTSTART:20240101T0000\r\n")},
    {"an offset that is no number", Entry("DTSTART;X-CRANDEL-UTC-OFFSET=east:20240101T000000\r\n")},
    {"a broken escape", Entry("SUMMARY;ENCODING=QUOTED-PRINTABLE:=ZZ\r\n")},
    {"an escape cut short", Entry("SUMMARY;ENCODING=QUOTED-PRINTABLE:abc=4")},
    {"an encoding not known", Entry("SUMMARY;ENCODING=BASE64:SGVsbG8=\r\n")},
    {"an end of the other kind", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nEND:VTODO\nEND:VCALENDAR\n"},
    {"an entry inside an entry", Entry("BEGIN:VTODO\r\nEND:VTODO\r\n")},
    {"an alarm inside an entry", Entry("BEGIN:VALARM\r\nEND:VALARM\r\n")},
    {"an entry type that is no number", Entry("X-CRANDEL-ENTRYTYPE:meeting\r\n")},
    {"a priority that is no number", "BEGIN:VCALENDAR\nBEGIN:VTODO\nPRIORITY:high\nEND:VTODO\nEND:VCALENDAR\n"},
    {"an alarm code that is no number", Entry("AALARM;X-CRANDEL-CODE=x:20240101T000000\r\n")},
    {"an alarm time that is no time", Entry("AALARM:soon\r\n")},
    {"more fields than a record holds", ManyFields(256)},
    {"an entry outside the calendar", "BEGIN:VEVENT\nEND:VEVENT\n"},
    {"text after the calendar", Entry("") + "SUMMARY:late\r\n"},
};

TEST(VCalendarReader, AnswersMalformedForTextThatIsNoEntry) {
  for (const auto& sample : kMalformed) {
    SCOPED_TRACE(sample.what);
    ConverterRecord record;
    EXPECT_EQ(Read(sample.text, record), CrandelStatusMalformedText);
    // Nothing read before the fault may remain, not even the 255 fields that precede the one too
    // many.
    EXPECT_EQ(record.data.fieldCount, 0);
    EXPECT_EQ(record.data.fields, nullptr);
  }
}

// 255 is the upper limit that still reads; the malformed table holds its neighbour, 256.
TEST(VCalendarReader, TakesTheMostFieldsARecordHolds) {
  ConverterRecord record;
  ASSERT_EQ(Read(ManyFields(255), record), 0);
  EXPECT_EQ(record.data.fieldCount, 255);
}

TEST(VCalendarConversions, RefuseUnusableArguments) {
  OwnedRecord good({1, {At(2024, 1, 1), At(2024, 1, 1), {}, {}}, 0, {}});
  ConverterText text;
  EXPECT_EQ(CalendarToVersit(nullptr, &text.data), CrandelStatusBadArgument);
  EXPECT_EQ(CalendarToVersit(good.Get(), nullptr), CrandelStatusBadArgument);
  VERSIT_DATA wrongSize{23, 0, 0, nullptr};
  EXPECT_EQ(CalendarToVersit(good.Get(), &wrongSize), CrandelStatusBadArgument);
  // The record was accepted in every other respect, so the wrong size alone must cause the
  // refusal. It is set right again before the owner is destroyed.
  good.Get()->size = 111;
  EXPECT_EQ(CalendarToVersit(good.Get(), &text.data), CrandelStatusBadArgument);
  good.Get()->size = CalendarDataSize;

  OwnedRecord missingFields({1, {}, 0, {}});
  // Claims two fields that the record does not have; the writer must notice before it reads them.
  // The count goes back to 0 for the owner's sake.
  missingFields.Get()->fieldCount = 2;
  EXPECT_EQ(CalendarToVersit(missingFields.Get(), &text.data), CrandelStatusBadArgument);
  missingFields.Get()->fieldCount = 0;

  // The month has two digits in the text and 100 needs three. The writer checks whether a number
  // fits, not whether the date exists: a date of zeros passes in the round trips.
  OwnedRecord tooLarge({1, {At(2024, 100, 1), {}, {}, {}}, 0, {}});
  EXPECT_EQ(CalendarToVersit(tooLarge.Get(), &text.data), CrandelStatusBadArgument);
  EXPECT_EQ(text.data.text, nullptr);

  ConverterRecord record;
  EXPECT_EQ(CalendarFromVersit(nullptr, &record.data), CrandelStatusBadArgument);
  // A real address with length 0, so that the length and not a null pointer is what gets refused.
  uint8_t nothing = 0;
  const VERSIT_DATA empty{sizeof(VERSIT_DATA), 0, 0, &nothing};
  EXPECT_EQ(CalendarFromVersit(&empty, &record.data), CrandelStatusBadArgument);
  const std::string valid = Entry("");
  const VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(valid.size()), reinterpret_cast<uint8_t*>(const_cast<char*>(valid.data()))};
  // Otherwise an empty record in good order, paired with valid text, so only the size of 100 can
  // be the reason.
  CA_CALENDAR_DATA wrongRecord = EmptyRecord();
  wrongRecord.size = 100;
  EXPECT_EQ(CalendarFromVersit(&versit, &wrongRecord), CrandelStatusBadArgument);
  EXPECT_EQ(FreeCalendarData(&wrongRecord), CrandelStatusBadArgument);
  EXPECT_EQ(FreeCalendarData(nullptr), CrandelStatusBadArgument);
}

// The free call must reset both the pointer and the count. If either stayed, the second call here
// and the one in the record's destructor would work on released memory.
TEST(VCalendarConversions, FreeLeavesAnEmptyRecord) {
  ConverterRecord record;
  ASSERT_EQ(Read(Entry("SUMMARY:a\r\nDESCRIPTION:b\r\n"), record), 0);
  ASSERT_EQ(record.data.fieldCount, 2);
  EXPECT_EQ(FreeCalendarData(&record.data), 0);
  EXPECT_EQ(record.data.fields, nullptr);
  EXPECT_EQ(record.data.fieldCount, 0);
  EXPECT_EQ(FreeCalendarData(&record.data), 0) << "a second free finds nothing to free";
}

}  // namespace

namespace {

// The general functions are told the type of record only by the kind, so this shows that the
// calendar kind leads to the calendar converter in all three: writing, reading and freeing. The
// shapes are compared before the free call, which empties the record.
TEST(ConverterKinds, TheCalendarKindConvertsBothWays) {
  OwnedRecord record({7, {At(2024, 5, 5, 10), {}, {}, {}}, 0, {{0x300, u"Buy milk"}}});
  ConverterText text;
  ASSERT_EQ(sim::crandel::ToVersit(CrandelKindCalendar, record.Get(), &text.data), CrandelStatusOk);
  ConverterRecord back;
  ASSERT_EQ(sim::crandel::FromVersit(CrandelKindCalendar, &text.data, &back.data), CrandelStatusOk);
  EXPECT_EQ(ToShape(back.data), ToShape(*record.Get()));
  EXPECT_EQ(sim::crandel::FreeRecordData(CrandelKindCalendar, &back.data), CrandelStatusOk);
  EXPECT_EQ(back.data.fields, nullptr);
  EXPECT_EQ(sim::crandel::FreeText(&text.data), CrandelStatusOk);
  // Freeing the text also clears its pointer, so the structure no longer refers to released
  // memory.
  EXPECT_EQ(text.data.text, nullptr);
}

}  // namespace

namespace {

// The content classes refuse a record without a field array, so an entry
// without fields still gets one.
TEST(VCalendarReader, AnEntryWithoutFieldsComesWithAnEmptyArray) {
  // The times are not fields, so the count is 0 while the array pointer is set. After a refused
  // read the pointer is null, so the count alone does not tell the two cases apart. The empty
  // array is still released by the record's destructor.
  ConverterRecord record;
  ASSERT_EQ(Read(Entry("DTSTART:20240101T080000\r\nDTEND:20240101T090000\r\n"), record), 0);
  EXPECT_EQ(record.data.fieldCount, 0);
  EXPECT_NE(record.data.fields, nullptr);
}

}  // namespace
