// Text messages of a feature phone that keeps them in its message store,
// through the PIM exports: target paths, listings of split messages as one
// identifier each, reads, stores and sends matched against the phone's store,
// deletes of every part, the identifiers refused, and the phone's events.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "RuvAPI64.h"
#include "e2e/SmsCallers.h"
#include "e2e/PimEvents.h"
#include "e2e/PimPhone.h"
#include "e2e/WorldFixture.h"
#include "platform/Owners.h"
#include "platform/Text.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/SmsStore.h"

namespace e2e {
namespace {

constexpr uint32_t kInbox = 1;
constexpr uint32_t kOutbox = 2;
constexpr uint32_t kSent = 3;
constexpr uint32_t kReceived = 0x1511;  // GSM, read, kind 1
constexpr uint32_t kOutgoing = 0x3511;  // GSM, read, kind 3
// Offset in the identifier's bytes where its trailer begins. The tests read the four signature
// bytes at 205, the total of parts at 210, the folder at 222 and the locations from 223 on.
constexpr size_t kTrailer = 205;
constexpr uint8_t kSignature[4] = {0x52, 0x75, 0x76, 0x50};


// A message as a caller writes it, with its date.
class PimSms : public SmsRecordOf<PIM_SMS_DATA> {
 public:
  using SmsRecordOf::SmsRecordOf;
  // Fills the date without checking it, so that a test can hand over month 13 and see the export
  // refuse it. The last member, left at 0, is the zone.
  PimSms& At(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second) {
    Get()->date = {sizeof(PIM_DATE_TIME), year, month, day, hour, minute, second, 0};
    return *this;
  }
};

// Reads back the phone locations an identifier carries, in the order they are stored there. A zero
// ends the list early; a full list has no terminator and ends with the slot.
std::vector<uint16_t> TrailerLocations(const PIM_UID& uid) {
  std::vector<uint16_t> locations;
  // The slot has 255 bytes, so the offsets run 223, 225 and on to 253: room for sixteen locations.
  // Testing `offset + 1` keeps the low byte of the last pair inside the array.
  for (size_t offset = kTrailer + 18; offset + 1 < sizeof uid.bytes; offset += 2) {
    // The high byte comes first: 0x01 followed by 0x02 is location 0x0102, or 258.
    const uint16_t location = static_cast<uint16_t>(uid.bytes[offset] << 8 | uid.bytes[offset + 1]);
    if (location == 0) break;
    locations.push_back(location);
  }
  return locations;
}

// Gives each test a phone of its own, the library initialised and a message handle open with the
// inbox selected. A test that needs another folder has to call Select before it lists or writes.
class PimSmsOverLayer : public World {
 protected:
  void SetUp() override {
    ::setenv("RUVAPI_TIME_DIVISOR", "20", 1);
    World::SetUp();
    device_.emplace(sim::DeviceBuilder("QEL-SMS1", 0x1000001).Capability("Zintra_MSGServer", "0").Build());
    ASSERT_EQ(RuvInitialize(10, 0), ResultOk);
    uint32_t media = 1;
    ASSERT_EQ(RuvOpenPIM(u"QEL-SMS1", &media, ContentSms, &handle_), ResultOk);
    Select(kInbox);
  }
  void TearDown() override {
    // The handle is null when SetUp stopped before the open succeeded, since googletest runs
    // TearDown even then, and when a test has closed it itself.
    if (handle_ != nullptr) {
      EXPECT_EQ(RuvClosePIM(handle_), ResultOk);
    }
    EXPECT_EQ(RuvUnInitialize(0), ResultOk);
    World::TearDown();
  }

  // Makes a new SmsStore over the same device at every call. Tests arm a fault through one and
  // expect a later export call to meet it, so what is set must outlive the returned object.
  sim::SmsStore Store() const { return sim::SmsStore(*device_); }

  void Select(uint32_t id) { SelectTargetPath(handle_, id); }
  std::vector<PIM_UID> List(uint32_t expected = ResultOk) { return ListPimUids(handle_, expected); }
  // The identifier is filled with 0xAB first, so that bytes the export leaves alone can be told
  // from zeros it wrote. It is returned after a refused write too, where it names no message.
  PIM_UID Write(PimSms& message, uint32_t expected = ResultOk) {
    PIM_UID uid;
    std::fill(std::begin(uid.bytes), std::end(uid.bytes), 0xAB);
    EXPECT_EQ(RuvWriteItem(handle_, &uid, ItemDataNative, message.Get()), expected);
    return uid;
  }
  // The text read for `uid`, with the record's flags, address and date.
  std::u16string ReadText(const PIM_UID& uid, uint32_t expected = ResultOk, PIM_SMS_DATA* copy = nullptr) {
    PIM_SMS_DATA record{};
    record.size = PimSmsDataSize;
    EXPECT_EQ(RuvReadItem(handle_, &uid, ItemDataNative, &record), expected);
    // `textLength` counts bytes, and a UTF-16 unit has two: "abc" comes back with length 6 and
    // gives 3 units. A failed read is expected to leave the length 0, which makes the text empty.
    std::u16string text(reinterpret_cast<const char16_t*>(record.text), record.textLength / 2);
    if (copy != nullptr) {
      *copy = record;
      // The copy outlives the free below, so its pointers are cleared rather than left dangling.
      // Text and address reach the caller as the return value and `addressRead_`.
      copy->text = nullptr;
      copy->addresses = nullptr;
      // From here on the copy's `addressCount` no longer counts: it carries the kind of the first
      // address, or stays 0 when there is none. Tests that compare it with AddressPhone depend on
      // this.
      if (record.addressCount != 0) copy->addressCount = static_cast<uint8_t>(record.addresses[0].kind);
      addressRead_ = record.addressCount != 0 ? platform::ToUtf8(record.addresses[0].address) : "";
    }
    // A successful read hands its memory to the caller, so it is given back here. After a failure
    // there is nothing to free, and the null check below then shows that the read left no pointer
    // behind.
    if (expected == ResultOk) {
      EXPECT_EQ(RuvFreeItemData(handle_, ItemDataNative, &record), ResultOk);
    }
    EXPECT_EQ(record.text, nullptr);
    return text;
  }
  // Asks the simulated phone and not the exports, so a test sees what is really left after a
  // delete.
  std::vector<uint16_t> Locations() {
    std::vector<uint16_t> locations;
    for (const sim::SmsPart& part : Store().Parts()) locations.push_back(part.location);
    return locations;
  }

  std::optional<sim::Device> device_;
  void* handle_ = nullptr;
  // The first address seen by the last ReadText that was given a `copy`. A read without one leaves
  // the older value standing.
  std::string addressRead_;
};

TEST_F(PimSmsOverLayer, TargetPathsNameThePhonesFoldersWithoutTheHiddenOneAndEndWithTheOutbox) {
  Store().AddFolder({7, u"Work"});
  const std::vector<std::tuple<uint32_t, uint32_t, std::string>> got = TargetPaths(handle_);
  // Each row is id, length of the name and name. The folder added as 7 comes back as 0xFF07, and
  // the outbox stands last although its id is 2.
  const std::vector<std::tuple<uint32_t, uint32_t, std::string>> expected = {
      {1, 5, "Inbox"}, {3, 4, "Sent"}, {4, 7, "Archive"}, {6, 9, "Templates"}, {0xFF07, 4, "Work"}, {2, 6, "Outbox"}};
  EXPECT_EQ(got, expected);
}

TEST_F(PimSmsOverLayer, PartsOfOneMessageAreOneIdentifierWithTheirLocationsAscending) {
  // The arguments of ReceivedPart are location, reference, total, number and letter; three zeros
  // make a message that is not split. The parts are added out of order, so the ascending locations
  // checked below cannot come from the order of storing.
  Store().Add(std::vector<sim::SmsPart>{ReceivedPart(9, 7, 3, 3, 'c'), ReceivedPart(3, 0, 0, 0, 'x'),
                                        ReceivedPart(5, 7, 3, 1, 'a'), ReceivedPart(7, 7, 3, 2, 'b'),
                                        ReceivedPart(11, 7, 2, 1, 'p')});
  const std::vector<PIM_UID> uids = List();
  ASSERT_EQ(uids.size(), 3u) << "a message of another total keeps apart though it drew the same reference";
  for (const PIM_UID& uid : uids) EXPECT_EQ(std::memcmp(uid.bytes + kTrailer, kSignature, 4), 0);
  EXPECT_EQ(TrailerLocations(uids[0]), (std::vector<uint16_t>{3}));
  EXPECT_EQ(TrailerLocations(uids[1]), (std::vector<uint16_t>{5, 7, 9}));
  EXPECT_EQ(uids[1].bytes[kTrailer + 5], 3) << "total parts";
  EXPECT_EQ(uids[1].bytes[kTrailer + 17], SmsFolderInbox);
  EXPECT_EQ(TrailerLocations(uids[2]), (std::vector<uint16_t>{11}));
  EXPECT_EQ(ReadText(uids[1]), u"abc");
  PIM_SMS_DATA record{};
  EXPECT_EQ(ReadText(uids[0], ResultOk, &record), u"x");
  EXPECT_EQ(record.flags, 0x1511u) << "received, status 5, GSM";
  EXPECT_EQ(record.addressCount, AddressPhone) << "one address of kind 2";
  EXPECT_EQ(addressRead_, "+4912345");
}

TEST_F(PimSmsOverLayer, ASeventeenthPartStartsAnIdentifierOfItsOwn) {
  std::vector<sim::SmsPart> parts;
  // Location and part number are the same here, and the letters run from 'a' to 'q'. The trailer
  // holds sixteen locations, so 'q' at location 17 falls to a second identifier and the first one
  // reads up to 'p'.
  for (uint8_t number = 1; number <= 17; ++number) {
    parts.push_back(ReceivedPart(number, 9, 17, number, static_cast<char>('a' + number - 1)));
  }
  Store().Add(parts);
  const std::vector<PIM_UID> uids = List();
  ASSERT_EQ(uids.size(), 2u);
  EXPECT_EQ(TrailerLocations(uids[0]).size(), 16u);
  EXPECT_EQ(TrailerLocations(uids[1]), (std::vector<uint16_t>{17}));
  EXPECT_EQ(ReadText(uids[0]), u"abcdefghijklmnop");
}

TEST_F(PimSmsOverLayer, TheOutboxListsNothingWithoutAskingThePhone) {
  Store().Add(std::vector<sim::SmsPart>{ReceivedPart(3, 0, 0, 0, 'x')});
  // Arms a fault for the next message to the phone. Had the outbox listing or either Select sent
  // one, the fault would be used up and the inbox listing below would succeed.
  Store().AnswerNext(0x1409, 1);
  Select(kOutbox);
  EXPECT_TRUE(List().empty());
  Select(kInbox);
  EXPECT_TRUE(List(ErrorUnexpected).empty()) << "the fault was still waiting for the first message";
  EXPECT_EQ(List().size(), 1u);
}

TEST_F(PimSmsOverLayer, AMissingMiddlePartIsLeftOutAndAMissingLastPartFailsTheRead) {
  Store().Add(std::vector<sim::SmsPart>{ReceivedPart(5, 7, 3, 1, 'a'), ReceivedPart(7, 7, 3, 2, 'b'),
                                        ReceivedPart(9, 7, 3, 3, 'c')});
  const std::vector<PIM_UID> uids = List();
  ASSERT_EQ(uids.size(), 1u);
  // Deletes on the phone's side, behind the back of the handle: the identifier still names 5, 7
  // and 9. Without 7 the read gives "ac"; without 9 it fails, although 5 can still be read.
  ASSERT_EQ(Store().Delete(SmsFolderInbox, 7), 0u);
  EXPECT_EQ(ReadText(uids[0]), u"ac");
  ASSERT_EQ(Store().Delete(SmsFolderInbox, 9), 0u);
  EXPECT_EQ(ReadText(uids[0], ErrorBadArgument), u"") << "the phone's empty-location status, mapped";
  ASSERT_EQ(Store().Delete(SmsFolderInbox, 5), 0u);
  EXPECT_EQ(ReadText(uids[0], ErrorBadArgument), u"");
}

TEST_F(PimSmsOverLayer, ALongTextIsStoredInTwoSegmentsOfOneReference) {
  // A single GSM message holds 160 characters, and 153 once it carries the header that joins
  // parts. 200 characters therefore need two segments, of 153 and 47.
  const std::u16string text(200, u'g');
  PimSms message(kReceived, text);
  message.At(2027, 3, 4, 5, 6, 7);
  const PIM_UID uid = Write(message);
  const std::vector<sim::SmsPart> parts = Store().Parts();
  ASSERT_EQ(parts.size(), 2u);
  for (const sim::SmsPart& part : parts) {
    EXPECT_EQ(part.folder, SmsFolderInbox);
    EXPECT_EQ(part.kind, SmsKindReceived);
    EXPECT_EQ(part.firstOctet, 0x51);
    EXPECT_EQ(part.alphabet, SmsDeviceAlphabetGsm);
    EXPECT_EQ(part.Total(), 2);
    EXPECT_EQ(part.first.field, sim::SmsNumberField("+4912345"));
    EXPECT_EQ(part.timeStamp.size(), 7u);
  }
  EXPECT_NE(parts[0].Reference(), 0);
  EXPECT_EQ(parts[0].Reference(), parts[1].Reference());
  EXPECT_EQ(std::memcmp(uid.bytes + kTrailer, kSignature, 4), 0);
  // A write's identifier names just the last part, while a listing names both. The whole text is
  // therefore read through the listed identifier below, not through `uid`.
  EXPECT_EQ(TrailerLocations(uid), (std::vector<uint16_t>{parts[1].location})) << "the last stored part";

  const std::vector<PIM_UID> uids = List();
  ASSERT_EQ(uids.size(), 1u);
  EXPECT_EQ(TrailerLocations(uids[0]), (std::vector<uint16_t>{parts[0].location, parts[1].location}));
  PIM_SMS_DATA record{};
  EXPECT_EQ(ReadText(uids[0], ResultOk, &record), text);
  EXPECT_EQ(record.flags, kReceived);
  const PIM_DATE_TIME written{0, 2027, 3, 4, 5, 6, 7, 0};
  // Seven bytes from `year` on cover the year's two and one each for month, day, hour, minute and
  // second. The size before them and the zone after them stay out of the comparison.
  EXPECT_EQ(std::memcmp(&record.date.year, &written.year, 7), 0) << "the local time, with zone 0";
}

// A phone that keeps no time for a message fills its stamp with 0xFF: such
// a message has no date, and it can be written back as it was read.
TEST_F(PimSmsOverLayer, AStampWhoseDigitsAreNotDecimalIsNoDate) {
  sim::SmsPart part = ReceivedPart(3, 0, 0, 0, 'x');
  part.timeStamp.assign(7, 0xFF);
  Store().Add(std::vector<sim::SmsPart>{part});
  const std::vector<PIM_UID> uids = List();
  ASSERT_EQ(uids.size(), 1u);
  PIM_SMS_DATA read{};
  EXPECT_EQ(ReadText(uids[0], ResultOk, &read), u"x");
  EXPECT_EQ(std::make_tuple(read.date.year, read.date.month, read.date.day, read.date.hour),
            std::make_tuple(uint16_t{0}, uint8_t{0}, uint8_t{0}, uint8_t{0}));
  PimSms again(read.flags, u"x");
  // The date read back is all zero, and the write must accept it as "no date", while a set date
  // with a month of 13 is refused.
  again.Get()->date = read.date;
  Write(again);
}

TEST_F(PimSmsOverLayer, AnOutboxWriteIsSentWithAZeroIdentifierAndNothingStored) {
  Select(kOutbox);
  PimSms message(kOutgoing, u"to the network", "0171");
  const PIM_UID uid = Write(message);
  // Write filled the identifier with 0xAB, so zeros here were written by the export. Nothing is
  // stored on the phone, so there is no location to name.
  EXPECT_TRUE(IsAll(uid, 0));
  const std::vector<sim::SmsSentSegment> sent = Store().Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].recipient, sim::SmsNumberField("0171"));
  EXPECT_TRUE(Store().Parts().empty());
}

TEST_F(PimSmsOverLayer, WritesTheRecordsCheckRefuses) {
  // Each record is wrong in one way for the selected folder: an outgoing kind in the inbox, a
  // received kind among the sent, a month of 13, and an address of 300 digits.
  PimSms outgoing(kOutgoing, u"out");
  Write(outgoing, ErrorBadArgument);
  Select(kSent);
  PimSms received(kReceived, u"in");
  Write(received, ErrorBadArgument);
  PimSms badDate(kOutgoing, u"out");
  badDate.At(2027, 13, 1, 0, 0, 0);
  Write(badDate, ErrorBadArgument);
  Select(kInbox);
  const std::string longAddress(300, '1');
  // The 300 characters would need two segments. The empty store at the end shows that the address
  // is checked before the first of them is stored.
  PimSms unaddressable(kReceived, std::u16string(300, u'x'), longAddress.c_str());
  Write(unaddressable, ErrorBadArgument);
  EXPECT_TRUE(Store().Parts().empty()) << "no part goes out for an address that does not encode";
  PIM_UID uid;
  VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, 0, nullptr};
  EXPECT_EQ(RuvWriteItem(handle_, &uid, ItemDataNative, &versit), ErrorBadArgument) << "a record of size 24";
}

TEST_F(PimSmsOverLayer, APhoneWithoutAServiceCentreTakesNoMessage) {
  Store().SetSettings(sim::SmsSettings{{}, {}, 0xA7});
  // Storing and sending must both fail, so the same phone is tried through the inbox and through
  // the outbox. The answer is ErrorUnexpected, unlike the ErrorBadArgument of a record that is
  // refused.
  PimSms message(kReceived, u"nowhere");
  Write(message, ErrorUnexpected);
  Select(kOutbox);
  PimSms outgoing(kOutgoing, u"nowhere");
  Write(outgoing, ErrorUnexpected);
  EXPECT_TRUE(Store().Parts().empty());
  EXPECT_TRUE(Store().Sent().empty());
}

TEST_F(PimSmsOverLayer, AnOutgoingMessageIsStoredInTheSentFolderWithItsDate) {
  Select(kSent);
  PimSms message(kOutgoing, u"kept", "Alice");
  message.At(2026, 12, 24, 18, 0, 0);
  const PIM_UID uid = Write(message);
  const std::vector<sim::SmsPart> parts = Store().Parts();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].folder, SmsFolderSent);
  EXPECT_EQ(parts[0].kind, SmsKindOutgoing);
  ASSERT_TRUE(parts[0].date.has_value());
  EXPECT_EQ(parts[0].date->year, 2026);
  EXPECT_EQ(parts[0].date->hour, 18);
  EXPECT_EQ(parts[0].first.field.at(1), 0x80 | 0x51) << "an address that is no number keeps its letters";
  PIM_SMS_DATA record{};
  // This message has one part, so the identifier from the write names all of it and can be read
  // without a listing.
  EXPECT_EQ(ReadText(uid, ResultOk, &record), u"kept");
  // Compares the kind alone, which sits in the top four bits: 0x3511 >> 12 is 3.
  EXPECT_EQ(record.flags >> 12, 3u) << "outgoing";
  EXPECT_EQ(addressRead_, "Alice");
}

TEST_F(PimSmsOverLayer, ADeleteTakesEveryPartOfItsMessage) {
  Store().Add(std::vector<sim::SmsPart>{ReceivedPart(3, 0, 0, 0, 'x'), ReceivedPart(5, 7, 3, 1, 'a'),
                                        ReceivedPart(7, 7, 3, 2, 'b'), ReceivedPart(9, 7, 3, 3, 'c')});
  const std::vector<PIM_UID> uids = List();
  ASSERT_EQ(uids.size(), 2u);
  // The split message goes first, so location 3 staying behind shows that the delete keeps to the
  // parts of its own identifier.
  EXPECT_EQ(RuvDeleteItem(handle_, &uids[1]), ResultOk);
  EXPECT_EQ(Locations(), (std::vector<uint16_t>{3}));
  EXPECT_EQ(RuvDeleteItem(handle_, &uids[0]), ResultOk);
  EXPECT_TRUE(Locations().empty());
  EXPECT_EQ(RuvDeleteItem(handle_, &uids[0]), ErrorBadArgument) << "the phone has it no longer";
}

// Every part is tried, and the first failure is the answer: a part left on
// the phone is never reported as deleted.
TEST_F(PimSmsOverLayer, ADeleteWhoseMiddlePartFailsAnswersTheFirstFailure) {
  Store().Add(std::vector<sim::SmsPart>{ReceivedPart(5, 7, 3, 1, 'a'), ReceivedPart(7, 7, 3, 2, 'b'),
                                        ReceivedPart(9, 7, 3, 3, 'c')});
  const std::vector<PIM_UID> uids = List();
  ASSERT_EQ(uids.size(), 1u);
  // The last argument lets one message through before the fault. Location 5 is deleted, 7 meets
  // the fault and 9 is still tried and deleted, which leaves 7 alone.
  Store().AnswerNext(0x1409, 1, 1);
  EXPECT_EQ(RuvDeleteItem(handle_, &uids[0]), ErrorUnexpected);
  EXPECT_EQ(Locations(), (std::vector<uint16_t>{7}));
}

// A listing that could not read every location hands out no list.
TEST_F(PimSmsOverLayer, AListingWithALocationThatCannotBeReadHandsOutNothing) {
  Store().Add(std::vector<sim::SmsPart>{ReceivedPart(3, 0, 0, 0, 'x'), ReceivedPart(4, 0, 0, 0, 'y'),
                                        ReceivedPart(5, 0, 0, 0, 'z')});
  // The listing, the first location, then the second answers the fault.
  Store().AnswerNext(0x1409, 1, 2);
  EXPECT_TRUE(List(ErrorUnexpected).empty());
  // The fault was spent on the failed listing, so the same handle now lists all three messages.
  EXPECT_EQ(List().size(), 3u);
}

TEST_F(PimSmsOverLayer, IdentifiersWithoutTheSignatureAreRefusedBeforeThePhone) {
  Store().Add(std::vector<sim::SmsPart>{ReceivedPart(3, 0, 0, 0, 'x')});
  PIM_UID zeros{};
  PIM_UID ones;
  std::fill(std::begin(ones.bytes), std::end(ones.bytes), 0xFF);
  // A listed identifier with one bit of its signature flipped, 0x52 to 0x53. Its location is still
  // valid, so the signature is the sole ground for refusing it. The listing has to come before the
  // fault is armed, or it would use the fault up.
  PIM_UID unsigned_ = List().at(0);
  unsigned_.bytes[kTrailer] ^= 1;
  Store().AnswerNext(0x1409, 1);
  for (const PIM_UID* uid : {&zeros, &ones, &unsigned_}) {
    EXPECT_EQ(ReadText(*uid, ErrorBadArgument), u"");
    EXPECT_EQ(RuvDeleteItem(handle_, uid), ErrorBadArgument);
  }
  EXPECT_EQ(Locations(), (std::vector<uint16_t>{3}));
  EXPECT_TRUE(List(ErrorUnexpected).empty()) << "the phone was not asked";
}

TEST_F(PimSmsOverLayer, AVersitReadIsFreedLikeEveryPimRead) {
  Store().Add(std::vector<sim::SmsPart>{ReceivedPart(3, 0, 0, 0, 'x')});
  const PIM_UID uid = List().at(0);
  VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, 0, nullptr};
  ASSERT_EQ(RuvReadItem(handle_, &uid, ItemDataVersit, &versit), ResultOk);
  // The length is taken from the record, so the check does not depend on a terminator after the
  // text.
  const std::string text(reinterpret_cast<const char*>(versit.text), versit.length);
  EXPECT_NE(text.find("TEL:+4912345\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("TEXT:x\r\n"), std::string::npos) << text;
  EXPECT_EQ(RuvFreeItemData(handle_, ItemDataVersit, &versit), ResultOk);
  // The free clears the pointer in the caller's record, which is how a second free of the same
  // record can be refused.
  EXPECT_EQ(versit.text, nullptr);
  EXPECT_EQ(RuvFreeItemData(handle_, ItemDataVersit, &versit), ErrorBadArgument) << "freed already";
  VERSIT_DATA asNative{sizeof(VERSIT_DATA), 0, 0, nullptr};
  EXPECT_EQ(RuvFreeItemData(handle_, ItemDataNative, &asNative), ErrorBadArgument);
}

TEST_F(PimSmsOverLayer, ReceivedAndChangedMessagesReachCallbacksAndListeners) {
  PimEvents events;
  // The plain callback gets at the recorder through this global pointer, so it is set before the
  // callback is registered and cleared before `events` goes out of scope.
  CallbackEvents() = &events;
  PimEventListener listener(events);
  ASSERT_EQ(RuvRegisterPIMNotifyCallback(handle_, 0, RecordPimCallback), ResultOk);
  ASSERT_EQ(listener.StartListeningPIM(handle_), ResultOk);
  // The message arrives through a second Device on the same folder, as if from the phone's side.
  // The expected count of 2 is one event from the callback and one from the listener.
  sim::SmsStore(sim::Device(device_->Folder())).Deliver(std::vector<sim::SmsPart>{ReceivedPart(0, 0, 0, 0, 'n')});
  EXPECT_TRUE(events.WaitFor(PimEvent{ContentSms, PimEventItemReceived, nullptr}, 2)) << "the callback and the listener";
  PimSms message(kReceived, u"changed");
  Write(message);
  EXPECT_TRUE(events.WaitFor(PimEvent{ContentSms, PimEventItemChanged, nullptr}, 2));
  ASSERT_EQ(listener.StopListeningPIM(handle_), ResultOk);
  // The 1 takes back the registration made with 0 above. Listener and callback are both removed
  // before the handle they belong to is closed.
  ASSERT_EQ(RuvRegisterPIMNotifyCallback(handle_, 1, RecordPimCallback), ResultOk);
  EXPECT_EQ(RuvClosePIM(handle_), ResultOk);
  // Keeps TearDown from closing the handle a second time.
  handle_ = nullptr;
  CallbackEvents() = nullptr;
}

}  // namespace
}  // namespace e2e
