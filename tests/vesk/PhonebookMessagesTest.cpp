// The feature phone's phonebook group as the full backup sends it: field
// values in the form their type gives, the records read round by 0x30C and
// stored by 0x30D, the walk of 0x303 coming round, a memory emptied and
// counted, and files registered for the file fields.
#include <cstring>
#include <string>
#include <vector>

#include "VeskTestSupport.h"
#include "core/vesk/VeskCatalogue.h"
#include "outside/VeskPhonebook.h"
#include "platform/Memory.h"
#include "sim/phone/PhonebookStore.h"

namespace {

using sim::PhonebookRecord;
using sim::PhonebookValue;

// Number, Named and File each fill only the member their type's form uses and leave the rest at
// its default, so that records built from them can be compared whole with what the store holds.
PhonebookValue Number(uint8_t type, uint32_t number) {
  PhonebookValue value;
  value.type = type;
  value.number = number;
  return value;
}

PhonebookValue Named(std::u16string text) {
  PhonebookValue value;
  value.type = PhonebookTypeName;
  value.text = std::move(text);
  return value;
}

PhonebookValue File(uint8_t type, uint32_t id) {
  PhonebookValue value;
  value.type = type;
  value.pictureId = id;
  return value;
}

// A reply's fields, released as a receiver releases them.
void Release(PHONEBOOK_FIELD* fields, uint8_t count) {
  // Only a text field owns a string; for the other forms the value holds a number or an id, which
  // must not reach SysFreeString. The strings go before the array, because their pointers live in
  // it.
  for (uint8_t at = 0; at < count && fields != nullptr; ++at) {
    if (sim::PhonebookFormOf(fields[at].type) == sim::PhonebookValueForm::Text) SysFreeString(fields[at].value.text);
  }
  CoTaskMemFree(fields);
}

// Requests go through the layer by VeskSendMessage, while Store() opens the simulated phonebook
// directly, to prepare it or to check what a message left there. It is a new object on each call.
class PhonebookMessages : public vesktest::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    vesktest::SetLayerPath(vesktest::BinModule("VeskAPI64.dll"));
    ASSERT_EQ(VeskAPI_Initialize(VeskCallerVersion, 0), ResultOk);
    // The picture and the folder exist for the registration test, which needs one path that is a
    // file and one that is not.
    device_.emplace(sim::DeviceBuilder("QEL-PBM", 0x1000001)
                        .Memory("DEV", 'C', 1 << 20)
                        .File("C:\\Pictures\\ann.jpg", "jpeg bytes")
                        .Folder("C:\\Tones")
                        .Build());
    connection_ = Open("QEL-PBM");
  }
  void TearDown() override {
    VeskCloseConnection(connection_);
    LayerTest::TearDown();
  }
  sim::PhonebookStore Store() { return sim::PhonebookStore(*device_); }

  // The result is copied to read only on success; after a refusal the caller's record keeps what
  // it held before. The size can be overridden to send a request the phone has to refuse.
  uint32_t ReadRecord(uint8_t mode, uint16_t id, PhonebookRecord* read = nullptr,
                      uint32_t size = PhonebookRecordMsgSize) {
    PHONEBOOK_RECORD_MSG request{size, mode, 0, id, 0, {}, nullptr};
    const uint32_t status = VeskSendMessage(connection_, VeskMsgPhonebookReadNext, &request);
    if (read != nullptr && status == ResultOk) {
      read->id = request.id;
      read->fields.clear();
      for (uint8_t at = 0; at < request.fieldCount; ++at) {
        const PHONEBOOK_FIELD& field = request.fields[at];
        PhonebookValue value;
        value.type = field.type;
        // The field's type decides which member of the value is valid, so only that one is read.
        // The text is copied here, because Release frees the phone's string below.
        if (sim::PhonebookFormOf(field.type) == sim::PhonebookValueForm::File) value.pictureId = field.value.pictureId;
        if (sim::PhonebookFormOf(field.type) == sim::PhonebookValueForm::Number) value.number = field.value.number;
        if (sim::PhonebookFormOf(field.type) == sim::PhonebookValueForm::Text) value.text = field.value.text;
        value.index = field.index;
        read->fields.push_back(value);
      }
    }
    // Runs after a refusal too: the request starts with no fields and a count of 0, for which
    // Release has nothing to free.
    Release(request.fields, request.fieldCount);
    return status;
  }
  // The vector is taken by value, so its storage lasts for the whole call. Its size has to fit the
  // eight-bit count: 255 fields are the most, and 256 would be sent as 0.
  uint32_t RestoreRecord(uint16_t id, std::vector<PHONEBOOK_FIELD> fields, uint8_t mode = PhonebookRecordRestore,
                         uint32_t size = PhonebookRecordMsgSize) {
    PHONEBOOK_RECORD_MSG request{size, mode, 0, id, static_cast<uint8_t>(fields.size()), {},
                                 fields.empty() ? nullptr : fields.data()};
    return VeskSendMessage(connection_, VeskMsgPhonebookRestoreEntry, &request);
  }
  // The id is overwritten whatever the status, so a caller that still needs an earlier id has to
  // pass another variable for a call it expects to fail.
  uint32_t Register(const char16_t* path, uint32_t* id, uint32_t size = ContactPictureWriteMsgSize) {
    CONTACT_PICTURE_WRITE_MSG request{size, 0, path, 0, 0};
    const uint32_t status = VeskSendMessage(connection_, VeskMsgContactPictureWrite, &request);
    *id = request.pictureId;
    return status;
  }

  std::optional<sim::Device> device_;
  VeskConnection connection_ = nullptr;
};

// The records are added as 9, then 4, to show that the walk goes by id and not by the order of
// adding.
TEST_F(PhonebookMessages, RecordsAreReadRoundFromTheFirstAndStoredUnderTheirIds) {
  PhonebookRecord read;
  EXPECT_EQ(ReadRecord(PhonebookReadFirst, PhonebookNoLocation), PhonebookStatusNoRecord);
  Store().AddRecords({{9, {Named(u"nine"), Number(0x1C, 0xDEADBEEF)}}, {4, {File(0x37, 2)}}});
  struct Case {
    uint8_t mode;
    uint16_t id;
    uint32_t status;
    uint16_t found;
  };
  // After 4 comes 9, and after 9 the walk starts again at 4. The id given need not exist: after 5
  // comes 9, the next one above it. In the refused case the found id is not looked at.
  const Case cases[] = {
      {PhonebookReadFirst, PhonebookNoLocation, 0, 4}, {PhonebookReadNext, 4, 0, 9},
      {PhonebookReadNext, 9, 0, 4},                    {PhonebookReadNext, 5, 0, 9},
      {PhonebookReadAt, 4, PhonebookStatusBadRecord, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " after " << c.id);
    EXPECT_EQ(ReadRecord(c.mode, c.id, &read), c.status);
    if (c.status == ResultOk) {
      EXPECT_EQ(read.id, c.found);
    }
  }
  ASSERT_EQ(ReadRecord(PhonebookReadNext, 4, &read), ResultOk);
  ASSERT_EQ(read.fields.size(), 2u);
  EXPECT_EQ(read.fields[0].text, u"nine");
  EXPECT_EQ(read.fields[1].number, 0xDEADBEEFu) << "a number type travels as a u32";
  EXPECT_EQ(ReadRecord(PhonebookReadFirst, PhonebookNoLocation, nullptr, 0), PhonebookStatusBadRecord);

  PHONEBOOK_FIELD number{PhonebookFieldSize, 0, 0, 0, 0, 0x43, {}, {}, {}};
  number.value.number = 3;
  EXPECT_EQ(RestoreRecord(9, {number}), ResultOk) << "replaces the record of that id";
  // Three refused stores for id 7: no fields, a mode meant for reading, and a size of 0. The
  // comparison at the end shows that none of them left a record.
  EXPECT_EQ(RestoreRecord(7, {}), PhonebookStatusBadRecord);
  EXPECT_EQ(RestoreRecord(7, {number}, PhonebookReadFirst), PhonebookStatusBadRecord);
  EXPECT_EQ(RestoreRecord(7, {number}, PhonebookRecordRestore, 0), PhonebookStatusBadRecord);
  // The field was sent with its other members zero, yet the stored one has index 1, so the
  // expected value has to set it. Record 9 now holds this field alone; its former name and number
  // are gone.
  PhonebookValue kept = Number(0x43, 3);
  kept.index = 1;
  EXPECT_EQ(Store().Records(), (std::vector<PhonebookRecord>{{4, {File(0x37, 2)}}, {9, {kept}}}));
}

// One field of each form goes out in a single entry: a text, a number and a file id. They are
// checked in the store and again in the reply to a read, so both directions have to choose the
// right member by type.
TEST_F(PhonebookMessages, AWriteTakesEveryTypeInItsOwnForm) {
  PHONEBOOK_SESSION_MSG session{PhonebookSessionMsgSize, PhonebookMemoryPhone, {}};
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgPhonebookOpen, &session), ResultOk);
  std::vector<PHONEBOOK_FIELD> fields(3);
  std::u16string name(u"Ann");
  fields[0] = {PhonebookFieldSize, 0, 0, 0, 0, PhonebookTypeName, {}, {}, {}};
  fields[0].value.text = SysAllocString(name.c_str());
  // Read as a text, this u32 would be freed as a string by the phone.
  fields[1] = {PhonebookFieldSize, 0, 0, 0, 0, 0x1C, {}, {}, {}};
  fields[1].value.number = 0x12345678;
  fields[2] = {PhonebookFieldSize, 0, 0, 0, 0, 0x45, {}, {}, {}};
  fields[2].value.pictureId = 77;
  PHONEBOOK_WRITE_MSG write{PhonebookRecordMsgSize, PhonebookMemoryPhone, 0, PhonebookNoLocation, 3, {}, fields.data()};
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgPhonebookWrite, &write), ResultOk);
  // The sender still owns its string after the write and frees it. The store is looked at only
  // afterwards, so it has to hold a copy of its own.
  SysFreeString(fields[0].value.text);
  const std::vector<sim::PhonebookEntry> entries = Store().Entries(PhonebookMemoryPhone);
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0].fields.size(), 3u);
  EXPECT_EQ(entries[0].fields[1].number, 0x12345678u);
  EXPECT_EQ(entries[0].fields[2].pictureId, 77u);

  PHONEBOOK_ENTRY_MSG read{PhonebookListingMsgSize, PhonebookReadFirst, 1, 0, PhonebookMemoryPhone,
                           PhonebookNoLocation, {}, 0, 0, {}, nullptr};
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgPhonebookRead, &read), ResultOk);
  ASSERT_EQ(read.fieldCount, 3);
  EXPECT_EQ(read.fields[1].value.number, 0x12345678u);
  EXPECT_EQ(read.fields[2].value.pictureId, 77u);
  Release(read.fields, read.fieldCount);
  session.size = 16;
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgPhonebookClose, &session), PhonebookStatusBadRecord);
}

// Two entries are in the phone memory and one is in the SIM memory, so the used count of 2 shows
// that only the memory asked for is counted.
TEST_F(PhonebookMessages, TheWalkComesRoundAndAMemoryIsEmptiedAndCounted) {
  Store().Add({{PhonebookMemoryPhone, 3, 0, {Named(u"c")}},
               {PhonebookMemoryPhone, 8, 0, {Named(u"h")}},
               {PhonebookMemorySim, 1, 0, {Named(u"sim")}}});
  PHONEBOOK_MEMORY_STATUS_MSG status{PhonebookMemoryStatusMsgSize, PhonebookMemoryPhone, {}, 0, {}};
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgPhonebookMemoryStatus, &status), ResultOk);
  EXPECT_EQ(status.used, 2u);
  status.size = 0;
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgPhonebookMemoryStatus, &status), PhonebookStatusBadRecord);

  // The walk continues from location 8, the last one, and has to come round to 3. Location 1 would
  // mean that it had strayed into the SIM memory.
  PHONEBOOK_ENTRY_MSG read{PhonebookListingMsgSize, PhonebookReadNext, 1, 0, PhonebookMemoryPhone, 8, {}, 0, 0, {},
                           nullptr};
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgPhonebookRead, &read), ResultOk);
  EXPECT_EQ(read.location, 3u) << "after the last entry the first comes again";
  Release(read.fields, read.fieldCount);

  PHONEBOOK_CLEAR_MSG clear{PhonebookClearMsgSize, PhonebookNoLocation, PhonebookMemoryPhone, PhonebookDeleteAll, 0,
                            {}};
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgPhonebookDelete, &clear), ResultOk);
  EXPECT_TRUE(Store().Entries(PhonebookMemoryPhone).empty());
  EXPECT_EQ(Store().Entries(PhonebookMemorySim).size(), 1u) << "the other memory stays";
  // The same request is sent again with only its size changed, so the size alone is the reason for
  // the refusal.
  clear.size = 16;
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgPhonebookDelete, &clear), PhonebookStatusBadRecord);
}

TEST_F(PhonebookMessages, AFileIsRegisteredOnceAndResolvedByItsId) {
  uint32_t id = 0;
  ASSERT_EQ(Register(u"C:\\Pictures\\ann.jpg", &id), ResultOk);
  EXPECT_NE(id, 0u);
  uint32_t again = 0;
  ASSERT_EQ(Register(u"C:\\Pictures\\ann.jpg", &again), ResultOk);
  EXPECT_EQ(again, id) << "a registered path keeps its id";
  // The phone gives the path back with two backslashes in front: C:\Pictures\ann.jpg is registered
  // and \\C:\Pictures\ann.jpg comes back. The string belongs to the receiver, who frees it.
  CONTACT_PICTURE_MSG resolve{ContactPictureMsgSize, id, nullptr};
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgContactPicture, &resolve), ResultOk);
  EXPECT_EQ(std::u16string(resolve.path), u"\\\\C:\\Pictures\\ann.jpg");
  SysFreeString(resolve.path);

  // The refused calls write to again, so that id keeps the first registration for the comparison
  // at the end.
  EXPECT_EQ(Register(u"C:\\Pictures\\none.jpg", &again), PhonebookStatusNoPicture);
  EXPECT_EQ(Register(u"C:\\Tones", &again), PhonebookStatusNoPicture) << "a folder is no file";
  EXPECT_EQ(Register(u"C:\\Pictures\\ann.jpg", &again, 16), PhonebookStatusBadRecord);

  // Clearing forgets the registrations but does not start the ids over. An id given out before the
  // clearing therefore does not name the file when it is registered anew.
  Store().ClearRecordsAndPictures();
  EXPECT_TRUE(Store().Pictures().empty());
  ASSERT_EQ(Register(u"C:\\Pictures\\ann.jpg", &again), ResultOk);
  EXPECT_NE(again, id) << "registered anew, the file has a new id";
}

}  // namespace
