/*
 * Tests the calendar store of a simulated phone, which keeps entries of three kinds in
 * calendar.xml in the device's folder. Tests write raw field lists and then read, list, clear or
 * delete to see what stayed. Most calls make a fresh CalendarStore, so entries, limits and
 * injected answers must carry over through the device and not through one object. A status of 0
 * means success; CalendarStatusFieldsDropped also comes with a stored entry.
 */
#include "sim/phone/CalendarStore.h"

#include <fstream>

#include "SimFixture.h"
#include "sim/phone/Faults.h"

namespace {

using sim::CalendarEntry;
using sim::CalendarStore;
using sim::CalendarValue;

// These helpers fill one of the number, text and date members and leave the others zero or empty,
// so whole field lists can be compared with ==.
CalendarValue Number(uint16_t id, uint32_t number) { return {id, number, {}, {}}; }
CalendarValue Text(uint16_t id, std::u16string text) { return {id, 0, std::move(text), {}}; }
// Nothing is checked here, so a 30th of February or an hour of 24 reaches the store as given.
CalendarValue Date(uint16_t id, uint16_t year, uint8_t month, uint8_t day, uint8_t hour = 9, int32_t utc = 0) {
  return {id, 0, {}, {year, month, day, hour, 30, 0, 0, utc, 0}};
}

// A write as the content classes make it: the location of the entry it
// replaces (0: a new one) and the kind first.
std::vector<CalendarValue> EntryFields(uint8_t kind, std::u16string text, uint32_t replaced = 0) {
  return {Number(CalendarIdLocation, replaced), Number(CalendarIdEntryType, 1), Number(CalendarIdListKind, kind),
          Date(CalendarIdDateTime1, 2024, 3, 15), Date(CalendarIdDateTime2, 2024, 3, 15, 10),
          Text(CalendarIdText1, std::move(text))};
}

// What the phone keeps of EntryFields.
std::vector<CalendarValue> KeptFields(std::u16string text) {
  // The location and the list kind are missing because a read entry carries them as its own
  // members. The other fields keep the order in which they were written.
  return {Number(CalendarIdEntryType, 1), Date(CalendarIdDateTime1, 2024, 3, 15),
          Date(CalendarIdDateTime2, 2024, 3, 15, 10), Text(CalendarIdText1, std::move(text))};
}

class CalendarStoreTest : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    device_.emplace(sim::DeviceBuilder("QEL-CAL", 0x1000001).Build());
  }

  CalendarStore Store() const { return CalendarStore(*device_); }

  // The location argument is only the place wished for. Whether a write replaces an entry is
  // decided by CalendarIdLocation among the fields, so Write(17, ...) with 0 in that field makes a
  // new entry.
  uint32_t Write(uint32_t location, const std::vector<CalendarValue>& fields, uint32_t* written = nullptr) {
    uint32_t at = 0;
    const uint32_t status = Store().Write(location, fields, at);
    if (written != nullptr) *written = at;
    return status;
  }

  std::optional<sim::Device> device_;
};

TEST_F(CalendarStoreTest, NewEntriesTakeFreeLocationsAndStayOnDisk) {
  uint32_t first = 0, second = 0, note = 0;
  ASSERT_EQ(Write(0, EntryFields(CalendarListFirst, u"Meeting"), &first), 0u);
  ASSERT_EQ(Write(0, EntryFields(CalendarListSecond, u"Buy milk"), &second), 0u);
  ASSERT_EQ(Write(0, EntryFields(NotesEntryKind, u"A note"), &note), 0u);
  // All kinds share one numbering: the note gets 3, although it is the first of its kind.
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(note, 3u);
  EXPECT_TRUE(std::filesystem::exists(device_->Folder() / "calendar.xml"));

  // Another store object reads the file afresh, as another process would.
  const std::vector<CalendarEntry> entries = CalendarStore(*device_).Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].kind, CalendarListFirst);
  EXPECT_EQ(entries[0].fields, KeptFields(u"Meeting"));
  EXPECT_EQ(entries[1].kind, CalendarListSecond);
  EXPECT_EQ(entries[2].kind, NotesEntryKind);

  CalendarEntry read;
  ASSERT_EQ(Store().Read(second, read), 0u);
  EXPECT_EQ(read.location, second);
  EXPECT_EQ(read.fields, KeptFields(u"Buy milk"));
}

TEST_F(CalendarStoreTest, ListsEachKindAndClearsOneKind) {
  // The four writes take locations 1 to 4 in this order, so the first list holds 1 and 3, the
  // second 2, and the notes 4.
  for (uint8_t kind : {CalendarListFirst, CalendarListSecond, CalendarListFirst, NotesEntryKind}) {
    ASSERT_EQ(Write(0, EntryFields(kind, u"x")), 0u);
  }
  std::vector<uint32_t> locations;
  ASSERT_EQ(Store().List(CalendarListFirst, locations), 0u);
  EXPECT_EQ(locations, (std::vector<uint32_t>{1, 3}));
  ASSERT_EQ(Store().List(NotesEntryKind, locations), 0u);
  EXPECT_EQ(locations, (std::vector<uint32_t>{4}));

  ASSERT_EQ(Store().Clear(CalendarListFirst), 0u);
  // locations still holds 4 from the notes here, so the check after this one shows that a list
  // without entries empties the caller's vector.
  EXPECT_EQ(Store().List(CalendarListFirst, locations), CalendarStatusNoEntry) << "a list without entries";
  EXPECT_TRUE(locations.empty());
  ASSERT_EQ(Store().List(CalendarListSecond, locations), 0u);
  EXPECT_EQ(locations, (std::vector<uint32_t>{2}));
  // Neither 4 nor 0 is a kind the phone has, which gets a different answer from a known kind
  // without entries.
  EXPECT_EQ(Store().List(4, locations), CalendarStatusBadKind);
  EXPECT_EQ(Store().Clear(0), CalendarStatusBadKind);
}

TEST_F(CalendarStoreTest, ReplacesDeletesAndGivesFreedLocationsAgain) {
  ASSERT_EQ(Write(0, EntryFields(CalendarListFirst, u"one")), 0u);
  ASSERT_EQ(Write(0, EntryFields(CalendarListFirst, u"two")), 0u);
  uint32_t replaced = 0;
  // A replacement may change the kind: the entry moves from the first list to the second and keeps
  // location 1.
  ASSERT_EQ(Write(1, EntryFields(CalendarListSecond, u"one, moved", 1), &replaced), 0u);
  EXPECT_EQ(replaced, 1u);
  CalendarEntry read;
  ASSERT_EQ(Store().Read(1, read), 0u);
  EXPECT_EQ(read.kind, CalendarListSecond);
  EXPECT_EQ(read.fields, KeptFields(u"one, moved"));

  ASSERT_EQ(Store().Delete(1), 0u);
  EXPECT_EQ(Store().Read(1, read), CalendarStatusNoEntry);
  EXPECT_EQ(Store().Delete(1), CalendarStatusNoEntry);
  uint32_t again = 0;
  // Location 2 is still taken and 1 was freed, so the new entry gets 1 and not 3.
  ASSERT_EQ(Write(0, EntryFields(CalendarListFirst, u"three"), &again), 0u);
  EXPECT_EQ(again, 1u);
}

TEST_F(CalendarStoreTest, ARestoredEntryTakesItsLocationWhenFree) {
  uint32_t written = 0;
  ASSERT_EQ(Write(17, EntryFields(CalendarListFirst, u"restored"), &written), 0u);
  EXPECT_EQ(written, 17u);
  CalendarEntry read;
  EXPECT_EQ(Store().Read(17, read), 0u);
  // A location that holds an entry is no place for another one.
  ASSERT_EQ(Write(17, EntryFields(CalendarListFirst, u"restored twice"), &written), 0u);
  EXPECT_EQ(written, 1u);
  ASSERT_EQ(Store().Read(17, read), 0u);
  EXPECT_EQ(read.fields, KeptFields(u"restored"));
}

TEST_F(CalendarStoreTest, AReplacementOfAnEntryThatIsGoneMakesNothing) {
  uint32_t written = 0;
  ASSERT_EQ(Write(0, EntryFields(CalendarListFirst, u"listed"), &written), 0u);
  ASSERT_EQ(Store().Delete(written), 0u);
  // Location 1 is free again, yet the write names it as the entry to replace, so it must fail and
  // not fall back to making a new entry.
  EXPECT_EQ(Write(written, EntryFields(CalendarListFirst, u"edited", written)), CalendarStatusNoEntry);
  // The same holds for a location that never had an entry, here 40, even when no place is wished
  // for.
  EXPECT_EQ(Write(0, EntryFields(CalendarListFirst, u"never there", 40)), CalendarStatusNoEntry);
  EXPECT_TRUE(Store().Entries().empty());
}

TEST_F(CalendarStoreTest, AListWithoutEntriesSaysSo) {
  // Starts with a stray value, so the empty check proves that the call clears the vector.
  std::vector<uint32_t> locations{99};
  EXPECT_EQ(Store().List(CalendarListFirst, locations), CalendarStatusNoEntry);
  EXPECT_TRUE(locations.empty());
  ASSERT_EQ(Write(0, EntryFields(CalendarListSecond, u"a to-do")), 0u);
  EXPECT_EQ(Store().List(CalendarListFirst, locations), CalendarStatusNoEntry);
  EXPECT_EQ(Store().List(CalendarListSecond, locations), 0u);
  EXPECT_EQ(locations, (std::vector<uint32_t>{1}));
}

TEST_F(CalendarStoreTest, ToDosKeepDateTime3AsTheirOwnField) {
  for (uint8_t kind : {CalendarListFirst, CalendarListSecond}) {
    SCOPED_TRACE(static_cast<int>(kind));
    std::vector<CalendarValue> fields = EntryFields(kind, u"with a third date");
    // EntryFields leaves four kept fields, so this fifth one is read back at index 4. In the
    // second list it comes back under an id of its own, with the same date.
    fields.push_back(Date(CalendarIdDateTime3, 2024, 3, 20));
    uint32_t written = 0;
    ASSERT_EQ(Write(0, fields, &written), 0u);
    CalendarEntry read;
    ASSERT_EQ(Store().Read(written, read), 0u);
    ASSERT_EQ(read.fields.size(), 5u);
    EXPECT_EQ(read.fields[4].id, kind == CalendarListSecond ? CalendarIdDateTime3Second : CalendarIdDateTime3);
    EXPECT_EQ(read.fields[4].dateTime.day, 20);
  }
}

TEST_F(CalendarStoreTest, AnEntryLongerThanAReplyCountsIsNotGivenOut) {
  // A read gives out at most 253 fields. Write already refuses 254, so the entries are put in with
  // Add, which takes both at the locations named here, 5 and 6.
  const std::vector<CalendarValue> most(253, Number(CalendarIdEntryType, 1));
  Store().Add({5, CalendarListFirst, most});
  std::vector<CalendarValue> tooMany = most;
  tooMany.push_back(Number(CalendarIdEntryType, 1));
  Store().Add({6, CalendarListFirst, tooMany});
  CalendarEntry read;
  ASSERT_EQ(Store().Read(5, read), 0u);
  EXPECT_EQ(read.fields.size(), 253u);
  EXPECT_EQ(Store().Read(6, read), CalendarStatusStoreFailed);
}

// One write that must be refused, with the exact status expected; what names the case in a
// failure.
struct Refusal {
  const char* what;
  std::vector<CalendarValue> fields;
  uint32_t status;
};

// Each case goes to one and the same store, so the emptiness check after the loop covers all of
// them at once. The writes after it stand just inside the limits or lack only what their kind does
// not need.
TEST_F(CalendarStoreTest, RefusesWhatThePhoneCannotKeep) {
  const Refusal refusals[] = {
      {"a text longer than the phone keeps", {Text(CalendarIdText1, std::u16string(513, u'a'))}, CalendarStatusBadField},
      {"the 30th of February", {Date(CalendarIdDateTime1, 2024, 2, 30)}, CalendarStatusBadDateTime},
      {"the 29th of February of a common year", {Date(CalendarIdDateTime2, 2023, 2, 29)}, CalendarStatusBadDateTime},
      {"a year past the phone's calendar", {Date(CalendarIdDateTime3, 2101, 1, 1)}, CalendarStatusBadDateTime},
      {"an hour of 24", {Date(CalendarIdDateTime4, 2024, 1, 1, 24)}, CalendarStatusBadDateTime},
      {"a list kind the phone lacks", {Number(CalendarIdListKind, 4)}, CalendarStatusBadKind},
      {"more fields than a read could give back", std::vector<CalendarValue>(254, Number(CalendarIdEntryType, 1)),
       CalendarStatusBadField},
      {"no fields", {}, CalendarStatusBadRecord},
      {"only the location and the kind", {Number(CalendarIdLocation, 0), Number(CalendarIdListKind, CalendarListSecond)},
       CalendarStatusBadRecord},
      {"only fields the phone does not keep", {Number(0x150, 1), Number(0, 0)}, CalendarStatusBadRecord},
      {"a calendar entry without its start",
       {Number(CalendarIdListKind, CalendarListFirst), Date(CalendarIdDateTime2, 2024, 3, 15), Text(CalendarIdText1, u"x")},
       CalendarStatusBadRecord},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    EXPECT_EQ(Write(0, refusal.fields), refusal.status);
  }
  EXPECT_TRUE(Store().Entries().empty()) << "nothing of a refused write is kept";
  // The accepted edges: 512 characters where 513 were refused, and the 29th of February in the
  // leap year 2024 where 2023 was refused.
  EXPECT_EQ(Write(0, {Text(CalendarIdText1, std::u16string(512, u'a')), Date(CalendarIdDateTime1, 2024, 2, 29)}), 0u);
  // To-dos and notes need no start.
  EXPECT_EQ(Write(0, {Number(CalendarIdListKind, CalendarListSecond), Text(CalendarIdText1, u"some day")}), 0u);
  EXPECT_EQ(Write(0, {Number(CalendarIdListKind, NotesEntryKind), Text(CalendarIdText1, u"a note")}), 0u);
}

TEST_F(CalendarStoreTest, DropsFieldsItDoesNotKeepAndSaysSo) {
  std::vector<CalendarValue> fields = EntryFields(CalendarListFirst, u"kept");
  fields.push_back(Number(0x150, 7));
  fields.push_back(Number(0, 0));
  uint32_t written = 0;
  // Dropping fields is no refusal: the entry is stored, its location is given back, and the other
  // fields are read as written. A write holding only such fields is refused with
  // CalendarStatusBadRecord.
  ASSERT_EQ(Write(0, fields, &written), CalendarStatusFieldsDropped);
  CalendarEntry read;
  ASSERT_EQ(Store().Read(written, read), 0u);
  EXPECT_EQ(read.fields, KeptFields(u"kept"));
}

TEST_F(CalendarStoreTest, FullStoresRefuseNewEntriesButTakeReplacements) {
  // The limit of 2 counts for each list by itself, so a third entry in the first list is refused
  // while the second list still takes one.
  Store().SetLimits({2, 512});
  ASSERT_EQ(Write(0, EntryFields(CalendarListFirst, u"1")), 0u);
  ASSERT_EQ(Write(0, EntryFields(CalendarListFirst, u"2")), 0u);
  EXPECT_EQ(Write(0, EntryFields(CalendarListFirst, u"3")), CalendarStatusListFull);
  // A replacement adds no entry, so it passes although the list is at its limit.
  EXPECT_EQ(Write(1, EntryFields(CalendarListFirst, u"1 again", 1)), 0u);
  EXPECT_EQ(Write(0, EntryFields(CalendarListSecond, u"other list")), 0u);

  // Full storage refuses new entries even in a list with room, and with a status other than that
  // of a full list. Replacements still pass.
  sim::FaultControl(*device_).FillStorage(true);
  EXPECT_EQ(Write(0, EntryFields(CalendarListSecond, u"no room")), CalendarStatusMemoryFull);
  EXPECT_EQ(Write(2, EntryFields(CalendarListFirst, u"2 again", 2)), 0u);
  // Two entries of the first list and one of the second; neither the refusals nor the replacements
  // changed the count.
  EXPECT_EQ(Store().Entries().size(), 3u);
}

TEST_F(CalendarStoreTest, KeepsTextsAsTheyCame) {
  // Holds what XML could change on the way through the file: markup characters, an entity written
  // out as text, a carriage return that parsing would turn into a line feed, and a character that
  // needs two UTF-16 units.
  const std::u16string text = u"100% \"sure\" <b>&amp;</b>\r\nline\ttab \u00e9\u6771 \U0001F600";
  uint32_t written = 0;
  // The negative offset checks that the sign survives the file as well.
  ASSERT_EQ(Write(0, {Text(CalendarIdText1, text), Date(CalendarIdDateTime1, 2024, 1, 1, 0, -300)}, &written), 0u);
  CalendarEntry read;
  ASSERT_EQ(CalendarStore(*device_).Read(written, read), 0u);
  ASSERT_EQ(read.fields.size(), 2u);
  EXPECT_EQ(read.fields[0].text, text);
  EXPECT_EQ(read.fields[1].dateTime.utcOffset, -300);
}

TEST_F(CalendarStoreTest, AnInjectedAnswerServesTheNextCalls) {
  ASSERT_EQ(Write(0, EntryFields(CalendarListFirst, u"x")), 0u);
  // The count of 2 covers calls of any kind, here one List and one Read, made on other store
  // objects than this one. The third call gets the real answer again.
  Store().AnswerNext(0x130A, 2);
  std::vector<uint32_t> locations;
  EXPECT_EQ(Store().List(CalendarListFirst, locations), 0x130Au);
  CalendarEntry read;
  EXPECT_EQ(Store().Read(1, read), 0x130Au);
  EXPECT_EQ(Store().Read(1, read), 0u);
}

TEST_F(CalendarStoreTest, AFileThatCannotBeReadFailsEveryCall) {
  // The temporary stream closes at the end of the statement, so the cut-off text is on disk before
  // the store reads it.
  std::ofstream(device_->Folder() / "calendar.xml") << "<calendar><entry location='x'";
  std::vector<uint32_t> locations;
  EXPECT_EQ(Store().List(CalendarListFirst, locations), CalendarStatusStoreFailed);
  uint32_t written = 0;
  // Writing fails too, so a damaged file is not taken for an empty store that a new entry could go
  // into.
  EXPECT_EQ(Store().Write(0, EntryFields(CalendarListFirst, u"x"), written), CalendarStatusStoreFailed);
  // This text is well-formed XML, but the id is no number. One bad field fails the whole list, and
  // the entry is not skipped.
  std::ofstream(device_->Folder() / "calendar.xml") << "<calendar><entry location='1' kind='1'><number id='zz'/>"
                                                       "</entry></calendar>";
  EXPECT_EQ(Store().List(CalendarListFirst, locations), CalendarStatusStoreFailed);
}

}  // namespace
