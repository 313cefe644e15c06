// The feature phone's calendar group as the content classes, the notes and
// the backup send it: records, task-memory arrays and BSTR texts.
#include <vector>

#include "VeskTestSupport.h"
#include "outside/VeskCalendar.h"
#include "platform/Memory.h"
#include "sim/phone/CalendarStore.h"

namespace {

// Sends calendar messages through the loaded layer to a simulated phone and checks the replies,
// the phone's store and who owns the memory. List and WriteNote wrap the two most used messages;
// other tests build their records by hand to control sizes and field order. A write takes the
// caller's fields, while a read or a list hands back an array the caller must free, along with the
// texts inside it. Some tests put entries straight into the store to reach states the messages
// would not produce.
class CalendarMessages : public vesktest::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    vesktest::SetLayerPath(vesktest::BinModule("VeskAPI64.dll"));
    ASSERT_EQ(VeskAPI_Initialize(VeskCallerVersion, 0), ResultOk);
    device_.emplace(BuildPhone("QEL-MESSAGES"));
    connection_ = Open("QEL-MESSAGES");
  }
  void TearDown() override {
    VeskCloseConnection(connection_);
    LayerTest::TearDown();
  }

  // Returns the locations of one kind's entries and checks the status on the way, so a caller can
  // name the failure it expects.
  std::vector<uint32_t> List(uint8_t kind, uint32_t expected = ResultOk) {
    CALENDAR_LIST_MSG list{CalendarListMsgSize, CalendarListAllKinds, kind, 0, 0, 0, nullptr};
    EXPECT_EQ(VeskSendMessage(connection_, VeskMsgCalendarList, &list), expected);
    // The locations are copied out because the array goes back to task memory before the return.
    // With a count of 0 the pointer must be null, and the copy is then empty.
    std::vector<uint32_t> locations(list.locations, list.locations + list.count);
    if (list.count == 0) {
      EXPECT_EQ(list.locations, nullptr);
    }
    CoTaskMemFree(list.locations);
    return locations;
  }

  // A note as the notes content writes it: kind 3 first, then its location
  // and text, in a request of size 0.
  uint32_t WriteNote(uint32_t location, const char16_t* text, uint32_t* written) {
    // The location travels twice, in the request and in its own field. A location of 0 asks the
    // phone to choose one, which it writes back into the request.
    std::vector<CALENDAR_FIELD> fields(4);
    fields[0].id = CalendarIdListKind;
    fields[0].value.number = NotesEntryKind;
    fields[1].id = CalendarIdEntryType;
    fields[1].value.number = 1;
    fields[2].id = CalendarIdLocation;
    fields[2].value.number = location;
    fields[3].id = CalendarIdText1;
    fields[3].value.text = SysAllocString(text);
    CALENDAR_ENTRY_MSG request{0, location, 4, {}, fields.data()};
    const uint32_t result = VeskSendMessage(connection_, VeskMsgCalendarWrite, &request);
    // The text stays the caller's through the call, so it is freed here whether or not the write
    // succeeded.
    SysFreeString(fields[3].value.text);
    *written = request.location;
    return result;
  }

  std::optional<sim::Device> device_;
  VeskConnection connection_ = nullptr;
};

TEST_F(CalendarMessages, ReadRepliesBeginWithTheLocationAndTheKind) {
  uint32_t location = 0;
  ASSERT_EQ(WriteNote(0, u"A note", &location), ResultOk);
  EXPECT_EQ(location, 1u);
  EXPECT_EQ(List(NotesEntryKind), (std::vector<uint32_t>{1}));
  // A kind with no entries answers with a status of its own rather than success and a count of 0.
  EXPECT_TRUE(List(CalendarListFirst, CalendarStatusNoEntry).empty()) << "a list without entries";

  CALENDAR_ENTRY_MSG reply{CalendarReadMsgSize, 1, 0, {}, nullptr};
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgCalendarRead, &reply), ResultOk);
  // The entry keeps two fields, its type and its text; the reply puts the location and the kind in
  // front, which makes 4.
  ASSERT_EQ(reply.fieldCount, 4);
  EXPECT_EQ(reply.fields[0].id, CalendarIdLocation);
  EXPECT_EQ(reply.fields[0].value.number, 1u);
  EXPECT_EQ(reply.fields[1].id, CalendarIdListKind);
  EXPECT_EQ(reply.fields[1].value.number, NotesEntryKind);
  EXPECT_EQ(reply.fields[2].id, CalendarIdEntryType);
  ASSERT_EQ(reply.fields[3].id, CalendarIdText1);
  EXPECT_EQ(std::u16string(reply.fields[3].value.text, SysStringLen(reply.fields[3].value.text)), u"A note");
  // The text is a separate allocation reached only through the array, so it has to go before the
  // array does.
  SysFreeString(reply.fields[3].value.text);
  CoTaskMemFree(reply.fields);

  CALENDAR_DELETE_MSG remove{CalendarDeleteMsgSize, 1};
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgCalendarDelete, &remove), ResultOk);
  // The first delete removed the entry, so the same request now finds nothing.
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgCalendarDelete, &remove), CalendarStatusNoEntry);
}

// The restore writes what the backup stored: size 24 on the request and on
// every field, the location as stored, and 0 in the location field.
TEST_F(CalendarMessages, ARestoreWritesEntriesBackAtTheirLocations) {
  std::vector<CALENDAR_FIELD> fields(4);
  for (auto& field : fields) field.size = CalendarFieldRestoreSize;
  fields[0].id = CalendarIdLocation;
  fields[1].id = CalendarIdListKind;
  fields[1].value.number = CalendarListSecond;
  fields[2].id = CalendarIdDateTime1;
  fields[2].value.dateTime = {2024, 5, 6, 7, 8, 9, 0, 60, 0};
  fields[3].id = 0x115;
  fields[3].value.number = 3;
  // Nothing is stored at 9 yet. With this size the phone creates the entry there, whereas a note
  // written with size 0 to a missing location is refused.
  CALENDAR_ENTRY_MSG request{CalendarReadMsgSize, 9, 4, {}, fields.data()};
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgCalendarWrite, &request), ResultOk);
  EXPECT_EQ(request.location, 9u);
  const std::vector<sim::CalendarEntry> entries = sim::CalendarStore(*device_).Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].location, 9u);
  EXPECT_EQ(entries[0].kind, CalendarListSecond);
  // Four fields were sent and two are kept: the location and the kind become properties of the
  // entry itself, leaving the date-time first and the number second.
  ASSERT_EQ(entries[0].fields.size(), 2u);
  EXPECT_EQ(entries[0].fields[0].dateTime.utcOffset, 60);
  EXPECT_EQ(entries[0].fields[1].number, 3u);
}

TEST_F(CalendarMessages, ClearEmptiesOneKind) {
  uint32_t location = 0;
  ASSERT_EQ(WriteNote(0, u"first", &location), ResultOk);
  ASSERT_EQ(WriteNote(0, u"second", &location), ResultOk);
  // An entry of another kind, put straight into the store, shows that the clear leaves other kinds
  // alone.
  sim::CalendarStore(*device_).Add({20, CalendarListFirst, {}});
  CALENDAR_CLEAR_MSG clear{CalendarClearMsgSize, NotesEntryKind, {}};
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgCalendarClear, &clear), ResultOk);
  EXPECT_TRUE(List(NotesEntryKind, CalendarStatusNoEntry).empty());
  EXPECT_EQ(List(CalendarListFirst), (std::vector<uint32_t>{20}));
  // Only the kind changes from the request that just succeeded, so the refusal can come only from
  // the 0.
  clear.kind = 0;
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgCalendarClear, &clear), CalendarStatusBadKind);
}

TEST_F(CalendarMessages, AReadReplyCountsEveryFieldItCarries) {
  // 253 stored fields plus the location and the kind make 255, the largest number eight bits can
  // hold. One more would make 256, which is why the second entry below is refused.
  const std::vector<sim::CalendarValue> most(253, {CalendarIdEntryType, 1, {}, {}});
  sim::CalendarStore(*device_).Add({5, CalendarListFirst, most});
  CALENDAR_ENTRY_MSG reply{CalendarReadMsgSize, 5, 0, {}, nullptr};
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgCalendarRead, &reply), ResultOk);
  EXPECT_EQ(reply.fieldCount, 255);
  // Index 254 is the last of 255, so the array really reaches as far as the count says.
  EXPECT_EQ(reply.fields[254].id, CalendarIdEntryType);
  CoTaskMemFree(reply.fields);

  // Only a calendar changed by hand holds more; the phone does not give it out.
  std::vector<sim::CalendarValue> tooMany = most;
  tooMany.push_back({CalendarIdEntryType, 1, {}, {}});
  sim::CalendarStore(*device_).Add({6, CalendarListFirst, tooMany});
  CALENDAR_ENTRY_MSG refused{CalendarReadMsgSize, 6, 0, {}, nullptr};
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgCalendarRead, &refused), CalendarStatusStoreFailed);
  // A refused read leaves the reply without fields, so there is nothing to free.
  EXPECT_EQ(refused.fieldCount, 0);
  EXPECT_EQ(refused.fields, nullptr);
}

// A to-do as the content classes write it: date-time 3 as 0x303.
TEST_F(CalendarMessages, AToDoAnswersDateTime3As0x304AfterItsKind) {
  std::vector<CALENDAR_FIELD> fields(5);
  // This location field stays 0, as does the request's, so the phone picks the place for the
  // to-do.
  fields[0].id = CalendarIdLocation;
  fields[1].id = CalendarIdEntryType;
  fields[1].value.number = 1;
  fields[2].id = CalendarIdListKind;
  fields[2].value.number = CalendarListSecond;
  fields[3].id = CalendarIdDateTime3;
  fields[3].value.dateTime = {2025, 1, 2, 3, 4, 5, 0, 0, 0};
  fields[4].id = CalendarIdText1;
  fields[4].value.text = SysAllocString(u"to do");
  CALENDAR_ENTRY_MSG request{0, 0, 5, {}, fields.data()};
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgCalendarWrite, &request), ResultOk);
  SysFreeString(fields[4].value.text);

  // The write put the chosen location into its request, and the read asks for that one.
  CALENDAR_ENTRY_MSG reply{CalendarReadMsgSize, request.location, 0, {}, nullptr};
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgCalendarRead, &reply), ResultOk);
  std::vector<uint16_t> ids;
  for (uint8_t i = 0; i < reply.fieldCount; ++i) ids.push_back(reply.fields[i].id);
  // The write sent the type before the kind; the reply turns them round and keeps the date-time
  // and the text after them.
  EXPECT_EQ(ids, (std::vector<uint16_t>{CalendarIdLocation, CalendarIdListKind, CalendarIdEntryType,
                                        CalendarIdDateTime3Second, CalendarIdText1}));
  EXPECT_EQ(reply.fields[3].value.dateTime.year, 2025);
  SysFreeString(reply.fields[4].value.text);
  CoTaskMemFree(reply.fields);
}

TEST_F(CalendarMessages, AWriteToAnEntryDeletedSinceTheListingFindsNoEntry) {
  uint32_t location = 0;
  ASSERT_EQ(WriteNote(0, u"listed", &location), ResultOk);
  CALENDAR_DELETE_MSG remove{CalendarDeleteMsgSize, location};
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgCalendarDelete, &remove), ResultOk);
  // 77 is a marker no entry here uses. WriteNote copies the request's location back even on
  // failure, so the marker must be gone afterwards and the sent location in its place.
  uint32_t answered = 77;
  EXPECT_EQ(WriteNote(location, u"edited", &answered), CalendarStatusNoEntry);
  EXPECT_EQ(answered, location) << "the request's location stays as sent";
  // The refused write must not bring the deleted entry back.
  EXPECT_TRUE(sim::CalendarStore(*device_).Entries().empty());
}

TEST_F(CalendarMessages, OpenParametersTellThePhonesLimits) {
  sim::CalendarStore(*device_).SetLimits({40, 160});
  OPEN_PARAMETERS_MSG parameters{};
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgOpenParameters, &parameters), ResultOk);
  // The first value is not one of the limits; the two set above follow it in the same order, 40
  // and then 160.
  EXPECT_EQ(parameters.values[0], 1u);
  EXPECT_EQ(parameters.values[1], 40u);
  EXPECT_EQ(parameters.values[2], 160u);
}

TEST_F(CalendarMessages, RecordsOfTheWrongShapeAreRefused) {
  // The kind is valid here, so the wrong size alone causes the refusal. The next step mends the
  // size and breaks the kind, which gives a different status.
  CALENDAR_LIST_MSG list{23, CalendarListAllKinds, CalendarListFirst, 0, 0, 0, nullptr};
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgCalendarList, &list), CalendarStatusBadRecord);
  list.size = CalendarListMsgSize;
  list.kind = 4;
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgCalendarList, &list), CalendarStatusBadKind);
  // Size 0 is accepted for a write but not for a read.
  CALENDAR_ENTRY_MSG read{0, 1, 0, {}, nullptr};
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgCalendarRead, &read), CalendarStatusBadRecord);
  CALENDAR_ENTRY_MSG write{7, 0, 0, {}, nullptr};
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgCalendarWrite, &write), CalendarStatusBadRecord);
  write.size = 0;
  // The size is now one a write accepts, but the record claims 2 fields and has no array for them.
  write.fieldCount = 2;
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgCalendarWrite, &write), CalendarStatusBadRecord);
  CALENDAR_DELETE_MSG remove{9, 1};
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgCalendarDelete, &remove), CalendarStatusBadRecord);
  CALENDAR_CLEAR_MSG clear{0, CalendarListFirst, {}};
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgCalendarClear, &clear), CalendarStatusBadRecord);
  for (uint32_t message : {VeskMsgCalendarList, VeskMsgCalendarRead, VeskMsgCalendarWrite, VeskMsgCalendarDelete,
                           VeskMsgCalendarClear, VeskMsgOpenParameters}) {
    // The message number is printed in hex to tell which pass of the loop failed.
    EXPECT_EQ(VeskSendMessage(connection_, message, nullptr), CalendarStatusBadRecord) << std::hex << message;
  }
  // None of the refused writes may leave an entry behind.
  EXPECT_TRUE(sim::CalendarStore(*device_).Entries().empty());
}

}  // namespace

// The layer's arrays are task memory of the one platform of the process: the
// caller may resize them before it frees them.
TEST_F(CalendarMessages, ListArraysAreTaskMemoryTheCallerResizesAndFrees) {
  uint32_t location = 0;
  for (const char16_t* text : {u"one", u"two", u"three"}) ASSERT_EQ(WriteNote(0, text, &location), ResultOk);
  CALENDAR_LIST_MSG list{CalendarListMsgSize, CalendarListAllKinds, NotesEntryKind, 0, 0, 0, nullptr};
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgCalendarList, &list), ResultOk);
  ASSERT_EQ(list.count, 3u);
  // Growing may move the block, so the old pointer is dead from here on and only the new one is
  // used and freed.
  auto* grown = static_cast<uint32_t*>(CoTaskMemRealloc(list.locations, 4096 * sizeof(uint32_t)));
  ASSERT_NE(grown, nullptr);
  // Three notes on an empty phone take locations 1, 2 and 3, and these must survive the move.
  EXPECT_EQ(std::vector<uint32_t>(grown, grown + 3), (std::vector<uint32_t>{1, 2, 3}));
  // Writing the last of the 4096 elements touches the far end of the grown block.
  grown[4095] = 0;
  CoTaskMemFree(grown);
}
