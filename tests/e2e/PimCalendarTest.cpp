// A feature phone's calendar through the PIM exports: listings, reads as
// native records and vCalendar text, writes with their identifiers, deletes,
// the identifiers the handler refuses, and the converter's absence.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/PimPhone.h"

namespace e2e {
namespace {

// Exercises calendar items through the PIM exports and compares the outcome with the entries in
// the simulated phone. An identifier begins with a fingerprint of the entry and ends in a trailer
// with this signature and the location; reads and deletes find the entry by the trailer alone.
// Tests get identifiers from a write or a listing, or build them by hand to reach entries a
// listing leaves out. Armed phone answers make chosen messages fail, which also shows whether a
// refused call sent anything. What a read fills in is released with RuvFreeItemData on the same
// handle and in the same format.
constexpr uint8_t kSignature[4] = {0x52, 0x75, 0x76, 0x50};

class PimCalendar : public PimPhone {
 protected:
  void SetUp() override {
    PimPhone::SetUp();
    handle_ = OpenCalendar();
    // A fatal failure in SetUp keeps the test body from running, so the tests can use handle_
    // unchecked.
    ASSERT_NE(handle_, nullptr);
  }

  // Writes the entry and answers its identifier.
  PIM_UID Write(PimEntry& entry, uint32_t expected = ResultOk) {
    PIM_UID uid;
    // The filler is neither zeros nor a valid identifier, so zeros found later must have been
    // written by the export.
    std::fill(std::begin(uid.bytes), std::end(uid.bytes), 0xAB);
    EXPECT_EQ(RuvWriteItem(handle_, &uid, ItemDataNative, entry.Record()), expected);
    return uid;
  }
  std::string ReadVersit(const PIM_UID& uid) {
    VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, 0, nullptr};
    EXPECT_EQ(RuvReadItem(handle_, &uid, ItemDataVersit, &versit), ResultOk);
    // The string is built from the reported length, not up to a terminator, and copied before the
    // record is freed.
    const std::string text(reinterpret_cast<const char*>(versit.text), versit.length);
    EXPECT_EQ(RuvFreeItemData(handle_, ItemDataVersit, &versit), ResultOk);
    return text;
  }
  // The fields the phone holds for the entry at `location`, by id.
  std::vector<uint16_t> PhoneFieldIds(uint32_t location) {
    sim::CalendarEntry entry;
    EXPECT_EQ(Phone().Read(location, entry), 0u);
    std::vector<uint16_t> ids;
    // The phone's order is kept, because the callers compare order as well as content.
    for (const auto& field : entry.fields) ids.push_back(field.id);
    return ids;
  }

  void* handle_ = nullptr;
};

TEST_F(PimCalendar, ListsEntriesOfTheFirstListOnly) {
  AddToPhone(1, 4, "meeting");
  AddToPhone(2, 0, "a to-do", CalendarListSecond);
  AddToPhone(3, 1, "birthday");
  const std::vector<PIM_UID> uids = List(handle_);
  ASSERT_EQ(uids.size(), 2u);
  EXPECT_EQ(LocationOf(uids[0]), 1u);
  EXPECT_EQ(LocationOf(uids[1]), 3u);
  for (const PIM_UID& uid : uids) EXPECT_EQ(std::memcmp(uid.bytes + kSignatureOffset, kSignature, 4), 0);
  EXPECT_EQ(ReadText(handle_, uids[0]), "meeting");
  EXPECT_EQ(ReadText(handle_, uids[1]), "birthday");
}

TEST_F(PimCalendar, EmptyCalendarListsNothing) { EXPECT_TRUE(List(handle_).empty()); }

TEST_F(PimCalendar, UnreadableEntryIsLeftOutOfTheList) {
  for (uint32_t location = 1; location <= 3; ++location) AddToPhone(location, 4, "entry " + std::to_string(location));
  // The list and the first read are answered, the second read fails.
  Phone().AnswerNext(0x130C, 1, 2);
  const std::vector<PIM_UID> uids = List(handle_);
  // One unreadable entry costs only itself: location 2 is missing and the listing still succeeds.
  ASSERT_EQ(uids.size(), 2u);
  EXPECT_EQ(LocationOf(uids[0]), 1u);
  EXPECT_EQ(LocationOf(uids[1]), 3u);
}

TEST_F(PimCalendar, PhoneUnpluggedWhileListingFailsTheListing) {
  for (uint32_t location = 1; location <= 3; ++location) AddToPhone(location, 4, "entry");
  // Unlike a single failed read, a lost connection ends the listing with an error and no partial
  // list.
  sim::FaultControl(*device_).LoseConnectionAfter(2);
  // Count and pointer start with values that are plainly wrong, so the zero and the null below
  // prove that the failing call reset them.
  uint32_t count = 5;
  PIM_UID* list = reinterpret_cast<PIM_UID*>(0x1);
  EXPECT_EQ(RuvGetUIDList(handle_, &count, &list), ErrorConnectionLost);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
}

// One entry to write and what must become of it: the field ids on the phone, order included, and
// lines its vCalendar text must contain. The two flags add the third date-time and the alarm time
// to the record.
struct EntryCase {
  const char* what;
  uint32_t entryType;
  uint32_t code;
  bool withDate3;
  bool withAlarm;
  std::vector<uint16_t> phoneIds;  // what the phone keeps, in order
  std::vector<std::string> versitLines;
};
// The ids follow from the case. 0x104 is there when the code is not 0, 0x305 with an alarm and
// 0x303 with the third date-time. The third text is kept as 0x204 by type 2 only, and type 3 has
// its number as 0x10B. So type 4 with code 1 and an alarm gives 0x104 and 0x305 but no 0x204,
// though a third text was set.
const EntryCase kEntryCases[] = {
    {"type 1 keeps no third field", 1, 0, false, false, {0x103, 0x301, 0x302, 0x201, 0x203}, {"X-CRANDEL-ENTRYTYPE:1"}},
    {"type 2 sends its third text", 2, 2, true, true, {0x103, 0x301, 0x302, 0x104, 0x305, 0x303, 0x201, 0x203, 0x204},
     {"X-CRANDEL-ENTRYTYPE:2", "LOCATION:third", "AALARM;X-CRANDEL-CODE=2:20270115T091500"}},
    {"type 3 sends code 1 and its number", 3, 4, false, false, {0x103, 0x301, 0x302, 0x104, 0x201, 0x203, 0x10B},
     {"X-CRANDEL-NUMBER:77", "AALARM;X-CRANDEL-CODE=4:"}},
    {"type 4 with an alarm", 4, 1, false, true, {0x103, 0x301, 0x302, 0x104, 0x305, 0x201, 0x203},
     {"AALARM:20270115T091500"}},
    {"type 5", 5, 0, true, false, {0x103, 0x301, 0x302, 0x303, 0x201, 0x203}, {"DUE:20270116T000000"}},
    {"type 6 reads back as 6", 6, 0, false, false, {0x103, 0x301, 0x302, 0x201, 0x203}, {"X-CRANDEL-ENTRYTYPE:6"}},
};

TEST_F(PimCalendar, EveryEntryTypeIsWrittenAndReadInBothFormats) {
  for (const EntryCase& c : kEntryCases) {
    SCOPED_TRACE(c.what);
    PimEntry entry(c.entryType, "summary");
    entry.Text(PimCalendarFieldSecondText, "second");
    // Type 3 gets a number where the other types get a third text. That text is set even for types
    // that drop it, so that phoneIds can show it is gone.
    if (c.entryType == 3) {
      entry.Number(77);
    } else {
      entry.Text(PimCalendarFieldThird, "third");
    }
    entry.Record()->code = c.code;
    if (c.withDate3) entry.Record()->dateTime3 = PimAt(2027, 1, 16, 0, 0);
    if (c.withAlarm) entry.Record()->dateTime4 = PimAt(2027, 1, 15, 9, 15);
    const PIM_UID uid = Write(entry);
    // A zero identifier is what a write gives when its read-back fails, and it names no location
    // for the checks below.
    ASSERT_FALSE(IsAll(uid, 0));
    EXPECT_EQ(PhoneFieldIds(LocationOf(uid)), c.phoneIds);

    PIM_CALENDAR_DATA read = EmptyPimRecord();
    ASSERT_EQ(RuvReadItem(handle_, &uid, ItemDataNative, &read), ResultOk);
    EXPECT_EQ(read.entryType, c.entryType);
    // Type 3 is expected to read back as code 4 whatever its case says; the one in the table also
    // writes 4.
    EXPECT_EQ(read.code, c.entryType == 3 ? 4u : c.code);
    EXPECT_EQ(std::memcmp(&read.dateTime1, &entry.Record()->dateTime1, sizeof(PIM_DATE_TIME)), 0);
    EXPECT_EQ(std::memcmp(&read.dateTime2, &entry.Record()->dateTime2, sizeof(PIM_DATE_TIME)), 0);
    // Where a case sets no third date-time, the read must return the same bytes the untouched
    // record has.
    EXPECT_EQ(std::memcmp(&read.dateTime3, &entry.Record()->dateTime3, sizeof(PIM_DATE_TIME)), 0);
    EXPECT_EQ(FieldText(read, PimCalendarFieldText), "summary");
    EXPECT_EQ(FieldText(read, PimCalendarFieldSecondText), "second");
    if (c.entryType == 2) {
      EXPECT_EQ(FieldText(read, PimCalendarFieldThird), "third");
    }
    EXPECT_EQ(RuvFreeItemData(handle_, ItemDataNative, &read), ResultOk);
    // Freeing also clears the pointer and the count, so the record keeps no pointer to released
    // fields.
    EXPECT_EQ(read.fields, nullptr);
    EXPECT_EQ(read.fieldCount, 0u);

    const std::string versit = ReadVersit(uid);
    EXPECT_NE(versit.find("BEGIN:VEVENT\r\n"), std::string::npos) << versit;
    EXPECT_NE(versit.find("SUMMARY:summary\r\n"), std::string::npos) << versit;
    // The line end is part of the search, so "AALARM;X-CRANDEL-CODE=4:" matches only when nothing
    // follows the colon.
    for (const std::string& line : c.versitLines) EXPECT_NE(versit.find(line + "\r\n"), std::string::npos) << versit;
  }
}

TEST_F(PimCalendar, WrittenEntryIsListedUnderTheIdentifierTheWriteGave) {
  AddToPhone(1, 4, "already there");
  PimEntry entry(4, "new");
  const PIM_UID written = Write(entry);
  const std::vector<PIM_UID> uids = List(handle_);
  ASSERT_EQ(uids.size(), 2u);
  EXPECT_EQ(std::memcmp(&uids[1], &written, sizeof(PIM_UID)), 0);
  // Location 1 is taken, so the new entry gets 2.
  EXPECT_EQ(LocationOf(written), 2u);
  // The fingerprint in the order the phone replies: start and end as 7 bytes
  // each, then the text's UTF-16 bytes.
  const uint8_t dates[14] = {0x07, 0xEB, 1, 15, 9, 30, 0, 0x07, 0xEB, 1, 15, 10, 45, 0};
  // The year has its high byte first: 0x07EB is 2027. The entry runs from 9:30 to 10:45 on 15
  // January, the times a PimEntry starts with.
  EXPECT_EQ(std::memcmp(written.bytes, dates, sizeof dates), 0);
  EXPECT_EQ(std::memcmp(written.bytes + sizeof dates, u"new", 6), 0);
  // The three letters take 6 bytes after the 14 of the dates, and the byte after them is zero.
  EXPECT_EQ(written.bytes[sizeof dates + 6], 0);
}

TEST_F(PimCalendar, WriteWhoseReadBackFailsAnswersZerosAndKeepsTheEntry) {
  // Lets one message pass, the write itself, and fails the next, the read-back that the identifier
  // is made from.
  Phone().AnswerNext(0x130C, 1, 1);
  PimEntry entry(4, "kept");
  const PIM_UID uid = Write(entry);
  EXPECT_TRUE(IsAll(uid, 0));
  ASSERT_EQ(Phone().Entries().size(), 1u);
  // The entry was stored in spite of the zero identifier, and a listing is the way to get a usable
  // one.
  const std::vector<PIM_UID> uids = List(handle_);
  ASSERT_EQ(uids.size(), 1u);
  EXPECT_EQ(ReadText(handle_, uids[0]), "kept");
}

TEST_F(PimCalendar, RefusedRecordsAndPhoneAnswers) {
  PimEntry noEnd(4, "no end");
  // Each record up to the check for an empty phone has a single defect: no end, a type beyond 6,
  // type 2 without its third text, a day 32.
  noEnd.Record()->dateTime2 = NoPimTime();
  Write(noEnd, ErrorBadArgument);
  PimEntry typeSeven(7, "to-do");
  Write(typeSeven, ErrorBadArgument);
  PimEntry typeTwoWithoutThird(2, "no third");
  Write(typeTwoWithoutThird, ErrorBadArgument);
  PimEntry badDay(4, "day 32");
  badDay.Record()->dateTime1.day = 32;
  Write(badDay, ErrorBadArgument);
  EXPECT_TRUE(Phone().Entries().empty());
  sim::CalendarLimits limits;
  // With room for one entry the first write succeeds and the second meets a full phone, again with
  // a zero identifier.
  limits.entriesPerKind = 1;
  Phone().SetLimits(limits);
  PimEntry first(4, "first");
  Write(first);
  PimEntry second(4, "second");
  EXPECT_TRUE(IsAll(Write(second, ErrorDeviceFull), 0));
}

TEST_F(PimCalendar, DeleteRemovesTheEntry) {
  AddToPhone(1, 4, "one");
  AddToPhone(2, 4, "two");
  const std::vector<PIM_UID> uids = List(handle_);
  ASSERT_EQ(uids.size(), 2u);
  EXPECT_EQ(RuvDeleteItem(handle_, &uids[0]), ResultOk);
  const std::vector<sim::CalendarEntry> left = Phone().Entries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].location, 2u);
  // The identifier still looks valid but its location is now empty, so a second delete and a read
  // are both refused.
  EXPECT_EQ(RuvDeleteItem(handle_, &uids[0]), ErrorBadArgument);
  EXPECT_EQ(ReadText(handle_, uids[0], ErrorBadArgument), "<none>");
}

struct ForeignUidCase {
  const char* what;
  PIM_UID uid;
};

PIM_UID Filled(uint8_t value) {
  PIM_UID uid;
  std::fill(std::begin(uid.bytes), std::end(uid.bytes), value);
  return uid;
}

TEST_F(PimCalendar, ForeignIdentifiersAreRefusedWithNothingSent) {
  AddToPhone(1, 4, "one");
  PIM_UID wrongSignature = List(handle_).at(0);
  // Inverting one byte is certain to change the signature, while the rest stays that of a real
  // entry.
  wrongSignature.bytes[kSignatureOffset] ^= 0xFF;
  const ForeignUidCase cases[] = {{"zeros", Filled(0)}, {"0xFF", Filled(0xFF)}, {"wrong signature", wrongSignature}};
  // Whatever reached the phone now would take this answer.
  Phone().AnswerNext(0x130C, 1);
  for (const ForeignUidCase& c : cases) {
    SCOPED_TRACE(c.what);
    PIM_CALENDAR_DATA record = EmptyPimRecord();
    EXPECT_EQ(RuvReadItem(handle_, &c.uid, ItemDataNative, &record), ErrorBadArgument);
    VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, 0, nullptr};
    EXPECT_EQ(RuvReadItem(handle_, &c.uid, ItemDataVersit, &versit), ErrorBadArgument);
    EXPECT_EQ(RuvDeleteItem(handle_, &c.uid), ErrorBadArgument);
  }
  // The armed answer is still waiting after the nine refused calls, and this listing is the first
  // to take it. Had one of them sent a message, the listing would have succeeded.
  EXPECT_EQ(List(handle_, ErrorDevice).size(), 0u);
  EXPECT_EQ(Phone().Entries().size(), 1u);
}

TEST_F(PimCalendar, IdentifierNamesItsEntryByTheTrailerAlone) {
  AddToPhone(300, 4, "at 300");
  // The fingerprint part is arbitrary here; just the signature and the location are filled in
  // properly.
  PIM_UID uid = Filled(0x5A);
  std::memcpy(uid.bytes + kSignatureOffset, kSignature, 4);
  // The location has its high byte first: 0x012C is 300.
  const uint8_t location[4] = {0x00, 0x00, 0x01, 0x2C};
  std::memcpy(uid.bytes + kLocationOffset, location, 4);
  EXPECT_EQ(ReadText(handle_, uid), "at 300");
  EXPECT_EQ(RuvDeleteItem(handle_, &uid), ResultOk);
  EXPECT_TRUE(Phone().Entries().empty());
}

// The second list's kind and its date-time 3 mean nothing to the PIM record.
TEST_F(PimCalendar, EntryOfTheSecondListReadsAsItsOwnFields) {
  AddToPhone(2, 4, "a to-do", CalendarListSecond);
  // Listings leave out the second list, so the identifier is built by hand from signature and
  // location.
  PIM_UID uid = Filled(0x01);
  std::memcpy(uid.bytes + kSignatureOffset, kSignature, 4);
  const uint8_t location[4] = {0, 0, 0, 2};
  std::memcpy(uid.bytes + kLocationOffset, location, 4);
  PIM_CALENDAR_DATA record = EmptyPimRecord();
  ASSERT_EQ(RuvReadItem(handle_, &uid, ItemDataNative, &record), ResultOk);
  EXPECT_EQ(record.entryType, 4u);
  EXPECT_EQ(FieldText(record, PimCalendarFieldText), "a to-do");
  EXPECT_EQ(RuvFreeItemData(handle_, ItemDataNative, &record), ResultOk);
}

TEST_F(PimCalendar, ReadRecordsMustComeEmpty) {
  AddToPhone(1, 4, "one");
  const PIM_UID uid = List(handle_).at(0);
  PIM_CALENDAR_DATA record = EmptyPimRecord();
  // Each attempt spoils one thing: a field already set, a wrong size, then a length without a
  // text. The record is emptied in between so that the size is refused on its own account.
  record.entryType = 1;
  EXPECT_EQ(RuvReadItem(handle_, &uid, ItemDataNative, &record), ErrorBadArgument);
  record = EmptyPimRecord();
  record.size = 112;
  EXPECT_EQ(RuvReadItem(handle_, &uid, ItemDataNative, &record), ErrorBadArgument);
  VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, 3, nullptr};
  EXPECT_EQ(RuvReadItem(handle_, &uid, ItemDataVersit, &versit), ErrorBadArgument);
}

TEST_F(PimCalendar, FreeingChecksTheRecordAndFreesOnce) {
  AddToPhone(1, 4, "one");
  const PIM_UID uid = List(handle_).at(0);
  VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, 0, nullptr};
  ASSERT_EQ(RuvReadItem(handle_, &uid, ItemDataVersit, &versit), ResultOk);
  ASSERT_NE(versit.text, nullptr);
  EXPECT_EQ(RuvFreeItemData(handle_, ItemDataVersit, &versit), ResultOk);
  // The size is cleared along with the text, and the second free of the same record is refused.
  EXPECT_EQ(versit.size, 0u);
  EXPECT_EQ(versit.length, 0u);
  EXPECT_EQ(versit.text, nullptr);
  EXPECT_EQ(RuvFreeItemData(handle_, ItemDataVersit, &versit), ErrorBadArgument);
  PIM_CALENDAR_DATA record = EmptyPimRecord();
  ASSERT_EQ(RuvReadItem(handle_, &uid, ItemDataNative, &record), ResultOk);
  record.size = 112;
  EXPECT_EQ(RuvFreeItemData(handle_, ItemDataNative, &record), ErrorBadArgument);
  // The refused free left the fields alone, so with its size put back the record can still be
  // released.
  record.size = sizeof(record);
  EXPECT_EQ(RuvFreeItemData(handle_, ItemDataNative, &record), ResultOk);
}

TEST_F(PimCalendar, HandleThatOutlivedTheConverterKeepsFormatOne) {
  AddToPhone(1, 4, "one");
  const PIM_UID uid = List(handle_).at(0);
  VERSIT_DATA earlier{sizeof(VERSIT_DATA), 0, 0, nullptr};
  // This text is held across the restart below, to be freed once the converter is back.
  ASSERT_EQ(RuvReadItem(handle_, &uid, ItemDataVersit, &earlier), ResultOk);
  ASSERT_EQ(RuvUnInitialize(0), ResultOk);
  ASSERT_EQ(RuvInitialize(10, 0), ResultOk);
  VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, 0, nullptr};
  EXPECT_EQ(RuvReadItem(handle_, &uid, ItemDataVersit, &versit), ErrorNotAvailable);
  // Freeing vCalendar text needs the converter as well, whereas the native read after it works
  // without.
  EXPECT_EQ(RuvFreeItemData(handle_, ItemDataVersit, &earlier), ErrorNotAvailable);
  EXPECT_EQ(ReadText(handle_, uid), "one");
  // A new handle loads the converter again, for every handle.
  ASSERT_NE(OpenCalendar(), nullptr);
  // The refused free left the record intact, so the same record can be released now.
  EXPECT_EQ(RuvFreeItemData(handle_, ItemDataVersit, &earlier), ResultOk);
  EXPECT_NE(ReadVersit(uid).find("SUMMARY:one"), std::string::npos);
}

TEST_F(PimCalendar, PhoneKeepsWhatTheWriteSent) {
  PimEntry entry(2, "Zürich trip");
  entry.Text(PimCalendarFieldThird, "Bahnhof");
  // Code 3 reaches the phone as the value 2 in field 0x104.
  entry.Record()->code = 3;
  entry.Record()->dateTime4 = PimAt(2027, 1, 15, 8, 0);
  const PIM_UID uid = Write(entry);
  const std::vector<sim::CalendarEntry> entries = Phone().Entries();
  ASSERT_EQ(entries.size(), 1u);
  const sim::CalendarEntry& kept = entries[0];
  EXPECT_EQ(kept.location, LocationOf(uid));
  EXPECT_EQ(kept.kind, CalendarListFirst);
  // The test never sets start and end; these are the times a PimEntry comes with.
  const CALENDAR_DATE_TIME start{2027, 1, 15, 9, 30, 0, 0, 0, 0};
  const CALENDAR_DATE_TIME end{2027, 1, 15, 10, 45, 0, 0, 0, 0};
  const CALENDAR_DATE_TIME alarm{2027, 1, 15, 8, 0, 0, 0, 0, 0};
  const std::vector<sim::CalendarValue> expected = {
      {0x103, 2, {}, {}},
      {0x301, 0, {}, start},
      {0x302, 0, {}, end},
      {0x104, 2, {}, {}},
      {0x305, 0, {}, alarm},
      {0x201, 0, u"Zürich trip", {}},
      {0x204, 0, u"Bahnhof", {}},
  };
  // Values and order must both match. No second text was set, so 0x203 is absent.
  EXPECT_EQ(kept.fields, expected);
  const std::string file = platform_test::ReadText(Phone().File().string());
  EXPECT_NE(file.find("value=\"Bahnhof\""), std::string::npos) << file;
}

}  // namespace
}  // namespace e2e
