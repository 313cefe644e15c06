// The stored form of the feature phone's calendar section on its own: the
// writer of one entry, and the restore of one kind's sub-item over payloads
// a damaged or hostile file could hold, with a recorder in the phone's place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/DECTHandler.h"
#include "backup/XrbSections.h"
#include "backup/families/CalendarSection.h"
#include "backup/families/DEHandlerQel.h"
#include "platform/Text.h"
#include "tests/backup/ContainerTestSupport.h"

namespace {

using backup::qel::CalendarKindOutcome;
using backuptest::ByteBuilder;
using backuptest::Bytes;

// A sent field flattened to plain values, so that it can be compared with an expected one. Text
// and date-time fields fill text and leave number 0; other fields fill number and leave text
// empty.
struct SentField {
  uint32_t size;
  uint16_t id;
  uint32_t number;
  std::u16string text;
  bool operator==(const SentField&) const = default;
};

// The defaulted comparison covers the location, the order of the fields and each field's size, so
// a dropped or reordered field fails a test.
struct SentEntry {
  uint32_t location;
  std::vector<SentField> fields;
  bool operator==(const SentEntry&) const = default;
};

// Keeps every entry it is sent and answers from its script (0 once it ends).
class Recorder : public backup::qel::CalendarEntryWriter {
 public:
  // Answer n goes to the n-th entry written. With cancelAtCheck 0 nothing is ever cancelled; with
  // 3 the third call of Cancelled and those after it answer true.
  explicit Recorder(std::vector<uint32_t> answers = {}, uint32_t cancelAtCheck = 0)
      : answers_(std::move(answers)), cancelAtCheck_(cancelAtCheck) {}

  // The counter is mutable because this const method counts its own calls.
  bool Cancelled() const override { return cancelAtCheck_ != 0 && ++checks_ >= cancelAtCheck_; }
  void BeginKind(uint8_t kind, uint32_t count) override {
    kind_ = kind;
    count_ = count;
  }
  // The id decides which member of value is read. The values are copied out, so the record does
  // not depend on how long the caller keeps its array and strings.
  uint32_t WriteEntry(uint32_t location, CALENDAR_FIELD* fields, uint8_t count) override {
    SentEntry entry{location, {}};
    for (uint8_t at = 0; at < count; ++at) {
      const CALENDAR_FIELD& field = fields[at];
      entry.fields.push_back({field.size, field.id, 0, u""});
      SentField& sent = entry.fields.back();
      if (IsCalendarTextId(field.id)) {
        // A null text stays an empty one here, so the tests cannot tell null from empty.
        if (field.value.text != nullptr) sent.text = field.value.text;
      } else if (IsCalendarDateTimeId(field.id)) {
        const CALENDAR_DATE_TIME& when = field.value.dateTime;
        // Numbers are written without padding: the sample value of DateTime becomes "2026-12-24
        // 18:30:5 -60 30".
        sent.text = platform::Utf8ToUtf16(std::to_string(when.year) + "-" + std::to_string(when.month) + "-" +
                                          std::to_string(when.day) + " " + std::to_string(when.hour) + ":" +
                                          std::to_string(when.minute) + ":" + std::to_string(when.second) + " " +
                                          std::to_string(when.utcOffset) + " " + std::to_string(when.periodOffset));
      } else {
        sent.number = field.value.number;
      }
    }
    sent.push_back(entry);
    // The entry is kept first and its index then picks the answer, so a refused entry is in sent
    // too. With the script {ErrorDeviceFull} the first entry is refused and the second gets
    // ResultOk.
    const size_t answer = sent.size() - 1;
    return answer < answers_.size() ? answers_[answer] : ResultOk;
  }

  std::vector<SentEntry> sent;
  uint8_t kind_ = 0;
  uint32_t count_ = 0;

 private:
  std::vector<uint32_t> answers_;
  uint32_t cancelAtCheck_;
  mutable uint32_t checks_ = 0;
};

// size stays 0 from the value initialisation; it is not among the bytes the writer test expects.
CALENDAR_FIELD Number(uint16_t id, uint32_t value) {
  CALENDAR_FIELD field{};
  field.id = id;
  field.value.number = value;
  return field;
}

// Borrows the string without copying it, so the caller's BstrOwner must outlive the field.
CALENDAR_FIELD Text(uint16_t id, BSTR text) {
  CALENDAR_FIELD field{};
  field.id = id;
  field.value.text = text;
  return field;
}

CALENDAR_FIELD DateTime(uint16_t id) {
  CALENDAR_FIELD field{};
  field.id = id;
  // The seventh value, 0, has no place in the stored form: the expected bytes go from the second,
  // 5, straight to the two offsets.
  field.value.dateTime = {2026, 12, 24, 18, 30, 5, 0, -60, 30};
  return field;
}

const auto kNever = [] { return false; };

class CalendarSection : public backuptest::ContainerTest {
 protected:
  // Restores the kind of sub-item 0x313 whose payload is `payload`.
  CalendarKindOutcome RestoreKind(const Bytes& payload, Recorder& phone) {
    // The container is finished and closed before it is opened for reading, so the restore works
    // on a complete section. The checks are EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    CFileAccess writer;
    EXPECT_EQ(writer.Open(Container().c_str(), FileAccessCreate), ResultOk);
    EXPECT_EQ(writer.BeginSection(backup::XrbSectionCalendar), ResultOk);
    writer.WriteByte(SectionFormatMessages);
    EXPECT_EQ(writer.BeginSubItem(0x313), ResultOk);
    // An empty payload leaves a sub-item without content, which is how the case with no kind byte
    // is made.
    if (!payload.empty()) writer.WriteBytes(static_cast<uint32_t>(payload.size()), payload.data());
    writer.EndSubItem();
    EXPECT_EQ(writer.CloseSection(), ResultOk);
    EXPECT_EQ(writer.Close(), ResultOk);

    CFileAccess file;
    EXPECT_EQ(file.Open(Container().c_str(), FileAccessRead), ResultOk);
    EXPECT_EQ(file.OpenSection(backup::XrbSectionCalendar), ResultOk);
    EXPECT_EQ(file.FindSubItem(0x313), ResultOk);
    // The end of the sub-item is the limit that counts and lengths in the payload are held
    // against.
    const CalendarKindOutcome outcome = backup::qel::RestoreCalendarKind(file, backup::SubItemEnd(file, 0x313), phone);
    file.Close();
    return outcome;
  }
};

// Four of the seven fields are left out: 0x100, 0x116, 0x405 and the null text 0x205. The other
// three keep their order, and the returned 3 equals the count byte after the location.
TEST_F(CalendarSection, AnEntryKeepsTheTableIdsInReplyOrder) {
  platform::BstrOwner text(SysAllocString(u"a\r\n%"));
  const CALENDAR_FIELD fields[] = {Number(0x101, 9), Number(0x100, 1), Text(0x201, text.get()), DateTime(0x301),
                                   Number(0x116, 2), DateTime(0x405), Text(0x205, nullptr)};
  std::vector<uint8_t> bytes;
  EXPECT_EQ(backup::qel::AppendCalendarEntry(bytes, 77, fields, std::size(fields), kNever), 3u);
  ByteBuilder expected;
  expected.U32(77).U8(3).U16(0x101).U32(9).U16(0x201).String(u"a\r\n%");
  // A date-time is a 16-bit year, five single bytes and two 32-bit offsets. The cast stores -60 as
  // its two's complement bit pattern.
  expected.U16(0x301).U16(2026).U8(12).U8(24).U8(18).U8(30).U8(5).U32(static_cast<uint32_t>(-60)).U32(30);
  EXPECT_EQ(bytes, expected.Get());
}

TEST_F(CalendarSection, AnEntryOfNoStoredFieldOrCancelledAtOnceLeavesNothing) {
  const CALENDAR_FIELD outside[] = {Number(0x100, 1), Number(0x116, 2), DateTime(0x309)};
  // The byte already in the buffer must be left alone there: neither the location nor the count
  // byte of an entry without fields may stay behind it.
  std::vector<uint8_t> bytes{0xEE};
  EXPECT_EQ(backup::qel::AppendCalendarEntry(bytes, 1, outside, std::size(outside), kNever), 0u);
  const CALENDAR_FIELD inside[] = {Number(0x103, 1)};
  EXPECT_EQ(backup::qel::AppendCalendarEntry(bytes, 1, inside, 1, [] { return true; }), 0u);
  EXPECT_EQ(bytes, std::vector<uint8_t>{0xEE});
}

TEST_F(CalendarSection, AStoredEntryComesBackAsAWriteWithLocationFieldZero) {
  platform::BstrOwner text(SysAllocString(u"line\r\nnext"));
  const CALENDAR_FIELD fields[] = {Number(0x101, 9), Text(0x201, text.get()), DateTime(0x301)};
  std::vector<uint8_t> entry;
  ASSERT_EQ(backup::qel::AppendCalendarEntry(entry, 12, fields, 3, kNever), 3u);
  ByteBuilder payload;
  // The payload is the kind byte, a 32-bit entry count and then the entries exactly as the writer
  // made them, so writer and reader are checked against each other.
  payload.U8(2).U32(1).Append(entry);
  Recorder phone;
  const CalendarKindOutcome outcome = RestoreKind(payload.Get(), phone);
  EXPECT_EQ(outcome.last, ResultOk);
  EXPECT_EQ(outcome.firstFailure, ResultOk);
  EXPECT_EQ(phone.kind_, 2);
  EXPECT_EQ(phone.count_, 1u);
  ASSERT_EQ(phone.sent.size(), 1u);
  // Field 0x101 was stored as 9 but must be sent as 0, while the stored location 12 is passed
  // beside the fields.
  EXPECT_EQ(phone.sent[0], (SentEntry{12,
                                      {{24, 0x101, 0, u""},
                                       {24, 0x201, 0, u"line\r\nnext"},
                                       {24, 0x301, 0, u"2026-12-24 18:30:5 -60 30"}}}));
}

// last tells how the restore ended, while firstFailure keeps an earlier refusal: a refused entry
// followed by a written one gives ResultOk and ErrorDeviceFull.
struct HostileCase {
  const char* what;
  Bytes payload;
  std::vector<uint32_t> answers;
  uint32_t cancelAtCheck;
  uint32_t last;
  uint32_t firstFailure;
  std::vector<SentEntry> sent;
};

TEST_F(CalendarSection, HostileCountsAndIdsNeverReachPastTheSubItem) {
  const SentEntry one{5, {{24, 0x103, 4, u""}}};
  // Appends one well-formed entry of 11 bytes; at location 5 it comes back as the entry named one.
  const auto entry = [](ByteBuilder& bytes, uint32_t location) { bytes.U32(location).U8(1).U16(0x103).U32(4); };
  ByteBuilder countPastEnd, fieldsPastEnd, textPastEnd, valuePastEnd, emptyEntry, unknownId, refused, lost, cancelled;
  // Five entries are claimed and one is there: the complete one is still sent before the missing
  // second ends the restore.
  countPastEnd.U8(2).U32(5);
  entry(countPastEnd, 5);
  // Of 200 claimed fields one is there. The entry is not sent with the fields read so far.
  fieldsPastEnd.U8(2).U32(1).U32(5).U8(200).U16(0x103).U32(4);
  // The length says 500 characters and a single one follows.
  textPastEnd.U8(2).U32(1).U32(5).U8(1).U16(0x201).U16(500).U16('x');
  // The date-time is cut off after its year.
  valuePastEnd.U8(2).U32(1).U32(5).U8(1).U16(0x301).U16(2026);
  // The entry at location 9 has a count byte of 0 and no more, so the next entry starts right
  // after that byte.
  emptyEntry.U8(2).U32(2).U32(9).U8(0);
  entry(emptyEntry, 5);
  unknownId.U8(2).U32(1).U32(5).U8(2).U16(0x999).U16(0x103).U32(4);
  refused.U8(2).U32(2);
  entry(refused, 5);
  entry(refused, 5);
  lost.U8(2).U32(2);
  entry(lost, 5);
  entry(lost, 5);
  cancelled.U8(2).U32(1).U32(5).U8(3).U16(0x103).U32(4).U16(0x104).U32(1).U16(0x105).U32(2);
  const HostileCase cases[] = {
      {"a count past the end", countPastEnd.Get(), {}, 0, ErrorBadSection, ErrorBadSection, {one}},
      {"a field count past the end", fieldsPastEnd.Get(), {}, 0, ErrorBadSection, ErrorBadSection, {}},
      {"a text past the end", textPastEnd.Get(), {}, 0, ErrorBadSection, ErrorBadSection, {}},
      {"a date-time past the end", valuePastEnd.Get(), {}, 0, ErrorBadSection, ErrorBadSection, {}},
      {"no kind byte", {}, {}, 0, ErrorBadSection, ErrorBadSection, {}},
      {"an entry of no fields is passed over", emptyEntry.Get(), {}, 0, ResultOk, ResultOk, {one}},
      // An id outside the table reads no value: the next id follows at once.
      {"an id outside the table", unknownId.Get(), {}, 0, ResultOk, ResultOk,
       {{5, {{24, 0x999, 0, u""}, {24, 0x103, 4, u""}}}}},
      {"a refused entry, then one written", refused.Get(), {ErrorDeviceFull}, 0, ResultOk, ErrorDeviceFull,
       {one, one}},
      {"a lost connection ends the kind", lost.Get(), {ErrorConnectionFailed}, 0, ErrorConnectionFailed,
       ErrorConnectionLost, {one}},
      // Asked before the entry and before each field: the third ask stops the second field.
      {"a cancel between fields", cancelled.Get(), {}, 3, ResultOk, ResultOk, {one}},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder phone(c.answers, c.cancelAtCheck);
    const CalendarKindOutcome outcome = RestoreKind(c.payload, phone);
    EXPECT_EQ(outcome.last, c.last);
    EXPECT_EQ(outcome.firstFailure, c.firstFailure);
    EXPECT_EQ(phone.sent, c.sent);
  }
}

}  // namespace
