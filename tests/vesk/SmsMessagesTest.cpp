// The feature phone's text-message group as the content classes and the PIM
// family send it: records, task-memory blocks, BSTR texts, the phone's store
// on disk and the notifications of changed and received messages.
#include <cstring>
#include <string>
#include <vector>

#include "VeskTestSupport.h"
#include "outside/VeskSms.h"
#include "platform/Memory.h"
#include "sim/phone/DeviceDescription.h"
#include "sim/phone/SmsStore.h"

namespace {

// A received single part: "Hi" in GSM 7-bit, with a time stamp and an originator.
const std::vector<uint8_t> kStamp = {0x42, 0x30, 0x51, 0x90, 0x03, 0x00, 0x40};
// The packing puts the low bit of "i" on top of "H": 0x48 | 0x80 gives 0xC8, and 0x69 >> 1 gives
// 0x34. Two characters thus fill two octets.
const std::vector<uint8_t> kUserData = {0xC8, 0x34};
// Part 2 of 3 of reference 0x2A, with its concatenation header.
const std::vector<uint8_t> kSplitUserData = {0x05, 0x00, 0x03, 0x2A, 0x03, 0x02, 0x61};

// Tests send requests through the layer on connection_ and check the result in the phone's own
// store, or prepare the store directly and read it back through the layer. StoreRequest supplies a
// valid record that a test then bends to its case. Blocks in a request stay with the test, while
// blocks and strings in a reply become the test's to free.
class SmsMessages : public vesktest::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    vesktest::SetLayerPath(vesktest::BinModule("VeskAPI64.dll"));
    ASSERT_EQ(VeskAPI_Initialize(VeskCallerVersion, 0), ResultOk);
    device_.emplace(sim::DeviceBuilder("QEL-SMS", sim::FeaturePhoneDeviceType).Build());
    connection_ = Open("QEL-SMS");
  }
  void TearDown() override {
    VeskCloseConnection(connection_);
    LayerTest::TearDown();
  }

  // Builds a new view of the device's store at each call, so a check sees what the phone holds now
  // and not an earlier copy.
  sim::SmsStore Store() const { return sim::SmsStore(*device_); }

  // A store request of a received part; the blocks stay the caller's.
  struct StoreRequest {
    // Points into the vectors below, so a request must stay alive and uncopied while its record is
    // in use; a copy's pointers would still lead to the first object's blocks.
    SMS_RECORD_MSG record{};
    std::vector<uint8_t> stamp = kStamp;
    std::vector<uint8_t> address = sim::SmsNumberField("+4912345");
    std::vector<uint8_t> centre = sim::SmsNumberField("+447700900000");
    std::vector<uint8_t> data = kUserData;

    // The initializer for data replaces its default, and the body takes the addresses only once
    // all vectors are filled. The location stays 0, which leaves the choice to the phone.
    explicit StoreRequest(uint8_t folder, const std::vector<uint8_t>& userData = kUserData, uint8_t firstOctet = 0x11)
        : data(userData) {
      record.folder = folder;
      record.storeKind = SmsStoreReceived;
      record.status = 3;
      record.kind = SmsKindReceived;
      record.firstOctet = firstOctet;
      record.timeStampLength = SmsTimeStampLength;
      record.timeStamp = stamp.data();
      record.firstKind = SmsAddressOtherParty;
      record.firstLength = static_cast<uint32_t>(address.size());
      record.firstAddress = address.data();
      record.secondKind = SmsAddressServiceCentre;
      record.secondLength = static_cast<uint32_t>(centre.size());
      record.secondAddress = centre.data();
      record.udl = 2;
      record.octets = static_cast<uint32_t>(data.size());
      record.userData = data.data();
    }
  };

  // Takes the request by reference because the phone writes the location it chose into the record,
  // where tests read it for later reads and deletes.
  uint32_t StoreRecord(StoreRequest& request) {
    return VeskSendMessage(connection_, VeskMsgSmsStore, &request.record);
  }

  // Lists a folder's locations and checks the status on the way. A refused request is expected to
  // leave the zeroed reply as it is, which gives an empty vector.
  std::vector<uint16_t> List(uint8_t folder, uint32_t expected = ResultOk) {
    SMS_LIST_MSG list{};
    list.folder = folder;
    list.mask = SmsListMask;
    EXPECT_EQ(VeskSendMessage(connection_, VeskMsgSmsList, &list), expected);
    // Copied before the free, since the array is task memory owned by the caller.
    std::vector<uint16_t> locations(list.locations, list.locations + list.count);
    CoTaskMemFree(list.locations);
    return locations;
  }

  // Releases the string with the BSTR function and the blocks as task memory; the two kinds must
  // not be mixed. Null members are allowed.
  static void FreeLocationReply(SMS_LOCATION_MSG& reply) {
    SysFreeString(reply.text);
    CoTaskMemFree(reply.first);
    CoTaskMemFree(reply.second);
    CoTaskMemFree(reply.third);
  }

  std::optional<sim::Device> device_;
  VeskConnection connection_ = nullptr;
};

// Copies a counted block into a vector so that it compares by content. A null block of length 0
// gives an empty vector.
std::vector<uint8_t> Bytes(const uint8_t* block, size_t length) { return {block, block + length}; }

// Builds a message of a single part for putting into the store without the layer. Fields that are
// not passed keep the defaults of SmsPart.
std::vector<sim::SmsPart> OnePart(uint16_t location, uint8_t folder, uint8_t firstOctet, std::vector<uint8_t> data) {
  sim::SmsPart part;
  part.location = location;
  part.folder = folder;
  part.firstOctet = firstOctet;
  part.userData = std::move(data);
  return {part};
}

TEST_F(SmsMessages, FolderListNamesTheStandardFoldersThenThePhonesOwn) {
  // Code 7 is lower than the hidden folder's 0x1A, so its place at the end of the expected list
  // shows that the order is not by code.
  Store().AddFolder({7, u"Work"});
  SMS_FOLDER_LIST_MSG list{};
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgSmsFolderList, &list), ResultOk);
  std::vector<std::pair<uint8_t, std::u16string>> folders;
  for (uint8_t i = 0; i < list.count; ++i) {
    // Takes the length from the BSTR itself and copies the text before the string is freed. The
    // array that holds the names goes last.
    folders.emplace_back(list.entries[i].code, std::u16string(list.entries[i].name, SysStringLen(list.entries[i].name)));
    SysFreeString(list.entries[i].name);
  }
  CoTaskMemFree(list.entries);
  const std::vector<std::pair<uint8_t, std::u16string>> expected = {
      {2, u"Inbox"}, {3, u"Sent"}, {4, u"Archive"}, {5, u"Templates"}, {0x1A, u"Hidden"}, {7, u"Work"}};
  EXPECT_EQ(folders, expected);
}

TEST_F(SmsMessages, AStoreTakesTheLowestFreeLocationAndReadsBackAsStored) {
  // Occupies location 1 directly in the store, so that the lowest free location is 2.
  Store().Add(OnePart(1, SmsFolderInbox, 0x11, {}));
  StoreRequest request(SmsFolderInbox);
  ASSERT_EQ(StoreRecord(request), ResultOk);
  EXPECT_EQ(request.record.location, 2) << "location 1 is taken";
  EXPECT_EQ(List(SmsFolderInbox), (std::vector<uint16_t>{1, 2}));
  EXPECT_TRUE(std::filesystem::exists(device_->Folder() / "messages.xml"));

  // Looks at the store itself first, so that a fault in storing can be told from a fault in
  // reading back.
  const std::vector<sim::SmsPart> parts = Store().Parts();
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].status, 3);
  EXPECT_EQ(parts[1].timeStamp, kStamp);
  EXPECT_EQ(parts[1].first.field, sim::SmsNumberField("+4912345"));

  SMS_RECORD_MSG read{};
  read.size = SmsReadRecordSize;
  read.location = 2;
  read.folder = SmsFolderInbox;
  // The 1 goes out with the request; the stored status, 3, comes back in deviceStatus.
  read.status = 1;
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgSmsRead, &read), ResultOk);
  EXPECT_EQ(read.kind, SmsKindReceived);
  EXPECT_EQ(read.deviceStatus, 3);
  EXPECT_EQ(read.firstOctet, 0x11);
  EXPECT_EQ(read.reference, 0);
  EXPECT_EQ(Bytes(read.timeStamp, read.timeStampLength), kStamp);
  // A received part carries its time as the time stamp, so there is no date block and the frees
  // below leave it out.
  EXPECT_EQ(read.date, nullptr);
  EXPECT_EQ(read.firstKind, SmsAddressOtherParty);
  EXPECT_EQ(Bytes(read.firstAddress, read.firstLength), request.address);
  EXPECT_EQ(read.secondKind, SmsAddressServiceCentre);
  EXPECT_EQ(Bytes(read.secondAddress, read.secondLength), request.centre);
  EXPECT_EQ(read.udl, 2);
  EXPECT_EQ(Bytes(read.userData, read.octets), kUserData);
  for (void* block : {static_cast<void*>(read.timeStamp), static_cast<void*>(read.firstAddress),
                      static_cast<void*>(read.secondAddress), static_cast<void*>(read.userData)}) {
    CoTaskMemFree(block);
  }
}

TEST_F(SmsMessages, AnOutgoingStoreKeepsItsDateBlock) {
  StoreRequest request(SmsFolderSent);
  // Turns the received default into an outgoing record: the time stamp goes, and a date block
  // takes its place.
  request.record.storeKind = 0;
  request.record.kind = SmsKindOutgoing;
  request.record.timeStampLength = 0;
  request.record.timeStamp = nullptr;
  SMS_DATE_BLOCK date{0, 2025, 7, 1, 23, 59, 58, 0, 0, 0};
  request.record.date = &date;
  ASSERT_EQ(StoreRecord(request), ResultOk);
  // The size stays 0 here, which the read accepts just as it accepts SmsReadRecordSize; a size of
  // 100 is refused in another test.
  SMS_RECORD_MSG read{};
  read.location = request.record.location;
  read.folder = SmsFolderSent;
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgSmsRead, &read), ResultOk) << "the PIM family reads with size 0";
  ASSERT_NE(read.date, nullptr);
  // Compares every byte, so a field lost or moved on the way through the store would show.
  EXPECT_EQ(std::memcmp(read.date, &date, sizeof date), 0);
  EXPECT_EQ(read.timeStampLength, 0);
  for (void* block : {static_cast<void*>(read.date), static_cast<void*>(read.firstAddress),
                      static_cast<void*>(read.secondAddress), static_cast<void*>(read.userData)}) {
    CoTaskMemFree(block);
  }
}

TEST_F(SmsMessages, ALocationReplyTellsEmptinessReferenceAndTotal) {
  // 0x51 is 0x11 with the bit 0x40 added, which says that the user data begins with a header. In
  // 05 00 03 2A 03 02 the last three octets are the reference 0x2A, the total 3 and the part
  // number 2.
  StoreRequest request(SmsFolderInbox, kSplitUserData, 0x51);
  ASSERT_EQ(StoreRecord(request), ResultOk);

  SMS_LOCATION_MSG reply{};
  reply.folder = SmsFolderInbox;
  reply.location = request.record.location;
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgSmsReadLocation, &reply), ResultOk);
  EXPECT_EQ(reply.empty, 0);
  EXPECT_EQ(reply.total, 3);
  EXPECT_EQ(reply.reference, 0x2A);
  EXPECT_EQ(reply.byte14, 3) << "the status";
  EXPECT_EQ(reply.byte18, SmsKindReceived);
  EXPECT_NE(reply.text, nullptr);
  EXPECT_EQ(Bytes(reply.first, reply.firstLength), kStamp);
  EXPECT_EQ(Bytes(reply.second, reply.secondLength), request.address);
  EXPECT_EQ(Bytes(reply.third, reply.thirdLength), kSplitUserData);
  FreeLocationReply(reply);

  // An empty location is no error for this message: the call answers ResultOk and the reply itself
  // says that nothing is there. VeskMsgSmsRead answers SmsStatusNoMessage in the same case.
  SMS_LOCATION_MSG empty{};
  empty.folder = SmsFolderInbox;
  empty.location = 40;
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgSmsReadLocation, &empty), ResultOk);
  EXPECT_EQ(empty.empty, SmsLocationEmpty);
  EXPECT_EQ(empty.text, nullptr);
  EXPECT_EQ(empty.first, nullptr);
}

TEST_F(SmsMessages, ASixteenBitReferenceIsReadFromItsHeader) {
  // Element 08 with length 04 holds a reference of two octets, high octet first: 12 34 gives
  // 0x1234. The total 2 and the part number 1 follow, so the total sits one octet later than in
  // the short form.
  const std::vector<uint8_t> wide = {0x06, 0x08, 0x04, 0x12, 0x34, 0x02, 0x01, 0x61};
  Store().Add(OnePart(0, SmsFolderInbox, 0x51, wide));
  const sim::SmsPart part = Store().Parts().at(0);
  EXPECT_EQ(part.Reference(), 0x1234);
  EXPECT_EQ(part.Total(), 2);
  // The same octets with 0x11 lack the bit 0x40, so they must not be read as a header and the
  // total is 0.
  EXPECT_EQ(OnePart(0, SmsFolderInbox, 0x11, wide)[0].Total(), 0) << "without the header flag the bytes are text";
}

TEST_F(SmsMessages, ASendIsRecordedAndStoresNothing) {
  std::vector<uint8_t> recipient = sim::SmsNumberField("+4912345");
  std::vector<uint8_t> centre = sim::SmsNumberField("+447700900000");
  std::vector<uint8_t> data = kUserData;
  uint8_t parameter = 0xA7;
  SMS_SEND_MSG send{};
  send.byte4 = SmsSendByte4;
  send.byte6 = SmsSendByte6;
  send.firstOctet = 0x11;
  send.recipientKind = SmsAddressOtherParty;
  send.recipientLength = static_cast<uint32_t>(recipient.size());
  send.recipient = recipient.data();
  send.centreKind = SmsAddressServiceCentre;
  send.centreLength = static_cast<uint32_t>(centre.size());
  send.centre = centre.data();
  send.one = 1;
  send.parameter = &parameter;
  send.udl = 2;
  send.octets = static_cast<uint32_t>(data.size());
  send.userData = data.data();
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgSmsSend, &send), ResultOk);
  // A sent message appears in Sent() and not in Parts(); keeping a copy takes a store request of
  // its own.
  EXPECT_TRUE(Store().Parts().empty());
  const std::vector<sim::SmsSentSegment> sent = Store().Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].recipient, recipient);
  EXPECT_EQ(sent[0].centre, centre);
  EXPECT_EQ(sent[0].parameter, 0xA7);
  EXPECT_EQ(sent[0].userData, kUserData);

  // Reuses the accepted message with just the recipient removed, so the refusal can have no other
  // cause. The count of one afterwards shows that the refused send was not recorded.
  send.recipientLength = 0;
  send.recipient = nullptr;
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgSmsSend, &send), SmsStatusBadRecord) << "nothing goes out unaddressed";
  EXPECT_EQ(Store().Sent().size(), 1u);
}

TEST_F(SmsMessages, ParametersAnswerTheServiceCentre) {
  SMS_PARAMETERS_MSG parameters{};
  parameters.byte4 = SmsParametersByte4;
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgSmsParameters, &parameters), ResultOk);
  EXPECT_EQ(parameters.byte15, 0xA7);
  EXPECT_EQ(Bytes(parameters.addressA, parameters.lengthA), sim::SmsNumberField("+447700900000"));
  EXPECT_EQ(parameters.lengthB, 0u);
  EXPECT_EQ(parameters.addressB, nullptr);
  CoTaskMemFree(parameters.addressA);

  // The three values come back in order: the empty first one as addressA with length 0, the second
  // as addressB, and the 3 as byte15.
  Store().SetSettings({{}, sim::SmsNumberField("0170"), 3});
  SMS_PARAMETERS_MSG other{};
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgSmsParameters, &other), ResultOk);
  EXPECT_EQ(other.lengthA, 0u);
  EXPECT_EQ(Bytes(other.addressB, other.lengthB), sim::SmsNumberField("0170"));
  EXPECT_EQ(other.byte15, 3);
  CoTaskMemFree(other.addressB);
}

TEST_F(SmsMessages, DeleteRemovesOneLocation) {
  StoreRequest first(SmsFolderInbox);
  StoreRequest second(SmsFolderInbox);
  ASSERT_EQ(StoreRecord(first), ResultOk);
  ASSERT_EQ(StoreRecord(second), ResultOk);
  SMS_DELETE_MSG remove{0, 0, SmsFolderInbox, first.record.location};
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgSmsDelete, &remove), ResultOk);
  // The second message keeps its location after the first is gone, so locations a caller remembers
  // stay valid across deletes.
  EXPECT_EQ(List(SmsFolderInbox), (std::vector<uint16_t>{second.record.location}));
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgSmsDelete, &remove), SmsStatusNoMessage);
  // Names a location that is in use, but with the wrong folder, so the refusal is about the folder
  // and not about an empty location.
  remove.folder = SmsFolderSent;
  remove.location = second.record.location;
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgSmsDelete, &remove), SmsStatusNoMessage)
      << "a location is deleted only in its own folder";
}

TEST_F(SmsMessages, RefusalsAnswerTheGroupsStatuses) {
  // A row changes a valid inbox request into the one case it names and gives the status expected
  // for it.
  struct Case {
    const char* what;
    uint32_t messageId;
    std::function<void(StoreRequest&)> change;
    uint32_t status;
  };
  const std::vector<Case> cases = {
      {"store into an unknown folder", VeskMsgSmsStore, [](StoreRequest& r) { r.record.folder = 9; }, SmsStatusNoFolder},
      {"a time stamp of five octets", VeskMsgSmsStore, [](StoreRequest& r) { r.record.timeStampLength = 5; },
       SmsStatusBadRecord},
      {"user data counted, none given", VeskMsgSmsStore, [](StoreRequest& r) { r.record.userData = nullptr; },
       SmsStatusBadRecord},
      {"an unknown kind", VeskMsgSmsStore, [](StoreRequest& r) { r.record.kind = 7; }, SmsStatusBadRecord},
      {"a store at a taken location", VeskMsgSmsStore, [](StoreRequest& r) { r.record.location = 1; },
       SmsStatusBadRecord},
      {"a read of an empty location", VeskMsgSmsRead,
       [](StoreRequest& r) {
         // The reads send the same record type as the stores, so the row sets the size a read
         // expects; otherwise the size could be what is refused, not the location.
         r.record.size = SmsReadRecordSize;
         r.record.location = 30;
       },
       SmsStatusNoMessage},
      {"a read of a wrong size", VeskMsgSmsRead, [](StoreRequest& r) { r.record.size = 100; }, SmsStatusBadRecord},
  };
  // Takes location 1, which the row about a taken location relies on, and gives the count after
  // the loop something to protect.
  StoreRequest kept(SmsFolderInbox);
  ASSERT_EQ(StoreRecord(kept), ResultOk);
  for (const Case& c : cases) {
    // Made anew for each row, so that one row's change does not carry over to the next.
    StoreRequest request(SmsFolderInbox);
    c.change(request);
    EXPECT_EQ(VeskSendMessage(connection_, c.messageId, &request.record), c.status) << c.what;
  }
  EXPECT_EQ(Store().Parts().size(), 1u) << "no refused store changed the store";
  List(9, SmsStatusNoFolder);
  // The location message refuses an unknown folder, though it answers ResultOk for an empty
  // location in a known one.
  SMS_LOCATION_MSG location{};
  location.folder = 9;
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgSmsReadLocation, &location), SmsStatusNoFolder);
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgSmsList, nullptr), SmsStatusBadRecord);
}

TEST_F(SmsMessages, AFullStoreAnswersFull) {
  // One part fills the store, so the second request is refused by the limit alone.
  Store().SetLimits({1});
  StoreRequest first(SmsFolderInbox);
  ASSERT_EQ(StoreRecord(first), ResultOk);
  StoreRequest second(SmsFolderInbox);
  EXPECT_EQ(StoreRecord(second), SmsStatusFull);
  // Lifts the limit well above the one stored part, so that the next refusal can only come from
  // the storage fault set below.
  Store().SetLimits({10});
  device_->Update([](sim::DeviceDescription& description) { description.faults.storageFull = true; });
  EXPECT_EQ(StoreRecord(second), SmsStatusFull) << "the phone's memory is full";
}

TEST_F(SmsMessages, AnInjectedAnswerComesFirst) {
  // The forced status holds for the next two messages of the group, whatever they are: the list
  // uses up the first, the store the second, and the third request is handled normally.
  Store().AnswerNext(0x202, 2);
  EXPECT_TRUE(List(SmsFolderInbox, 0x202).empty());
  StoreRequest request(SmsFolderInbox);
  EXPECT_EQ(StoreRecord(request), 0x202u);
  EXPECT_EQ(StoreRecord(request), ResultOk);
  // One part and not two: the store that got the forced answer left nothing behind.
  EXPECT_EQ(Store().Parts().size(), 1u);
}

TEST_F(SmsMessages, ChangesAndDeliveriesReachTheSubscribers) {
  vesktest::RecordingListener listener;
  // Both steps are made before any change: the listener is registered on the connection, and then
  // each notification is switched on by its id.
  ASSERT_EQ(VeskRegisterNotificationIF(connection_, VeskRegisterOn, &listener), ResultOk);
  ASSERT_EQ(VeskRegisterNotification(connection_, VeskRegisterOn, VeskNtfSmsChanged), ResultOk);
  ASSERT_EQ(VeskRegisterNotification(connection_, VeskRegisterOn, VeskNtfSmsReceived), ResultOk);

  StoreRequest request(SmsFolderInbox);
  // The refused store is sent first on purpose. Had it been announced, the later count of three
  // calls would not hold.
  request.record.folder = 9;
  EXPECT_EQ(StoreRecord(request), SmsStatusNoFolder);
  request.record.folder = SmsFolderInbox;
  ASSERT_EQ(StoreRecord(request), ResultOk);
  ASSERT_TRUE(listener.WaitForCalls(1));
  EXPECT_EQ(listener.Calls()[0].notificationId, VeskNtfSmsChanged) << "a refused store told nothing";

  // The network delivers from another process's view: only the store's file changes.
  sim::SmsStore(sim::Device(device_->Folder())).Deliver(OnePart(0, SmsFolderArchive, 0x11, kUserData));
  // WaitForCalls counts from the listener's start, so 2 means the earlier change plus this
  // delivery.
  ASSERT_TRUE(listener.WaitForCalls(2));
  EXPECT_EQ(listener.Calls()[1].notificationId, VeskNtfSmsReceived);
  const std::vector<sim::SmsPart> parts = Store().Parts();
  ASSERT_EQ(parts.size(), 2u);
  // The part was delivered with the archive as its folder, yet it lies in the inbox: a delivery
  // decides the folder itself.
  EXPECT_EQ(parts[1].folder, SmsFolderInbox);

  SMS_DELETE_MSG remove{0, 0, SmsFolderInbox, request.record.location};
  ASSERT_EQ(VeskSendMessage(connection_, VeskMsgSmsDelete, &remove), ResultOk);
  ASSERT_TRUE(listener.WaitForCalls(3));
  EXPECT_EQ(listener.Calls()[2].notificationId, VeskNtfSmsChanged);
  EXPECT_EQ(listener.Calls().size(), 3u);
  // The listener lives on this test's stack while the connection stays open until TearDown, so it
  // must be taken off before it goes out of scope.
  ASSERT_EQ(VeskRegisterNotificationIF(connection_, VeskRegisterOff, &listener), ResultOk);
}

}  // namespace
