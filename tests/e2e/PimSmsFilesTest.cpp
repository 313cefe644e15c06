// Text messages of a feature phone that keeps its messages as files, through
// the PIM exports: the five target paths, listings with the parts of a split
// message as one identifier, reads that gather every part, the dates of
// stamps and names, writes into the exchange folder that the phone takes in
// (and a later listing finds), deletes by message id, the phone's events,
// and identifiers that could name another folder refused. A phone that keeps
// its messages in its message store is served by the other handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "RuvAPI64.h"
#include "e2e/PimEvents.h"
#include "e2e/PimPhone.h"
#include "e2e/SmsCallers.h"
#include "e2e/PimMessageFilesWorld.h"
#include "platform/Text.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/MessageFileFixtures.h"
#include "sim/phone/MessageFiles.h"

namespace e2e {
namespace {

using PimMessage = SmsRecordOf<PIM_SMS_DATA>;

// What a read gave, copied out before the record is freed.
struct ReadMessage {
  uint32_t flags = 0;
  // UTF-16 units as they stood in the record; for eight-bit data each unit holds two bytes.
  std::u16string text;
  // The first address only, and empty when the record has none.
  std::string address;
  PIM_DATE_TIME date{};
};

// In hexadecimal, the third digit from the right is the status and the second is the coding: 1 for
// GSM, 2 for eight-bit data, 4 for UCS-2 in the tests below. So 0x1411 splits into 1 (received), 4
// and 1.
constexpr uint32_t kReceivedUnread = 0x1411;  // received, status 4, GSM
constexpr uint32_t kOutgoingGsm = 0x3711;     // outgoing, status 7, GSM

class PimSmsFiles : public PimMessageFilesWorld {
 protected:
  PimSmsFiles() : PimMessageFilesWorld("QEL-SMSF", ContentSms) {}
  // Fixes the zone before the base fixture sets anything up, so results do not depend on the
  // machine's own zone. tzset makes the C library take in the changed variable. Tests that need
  // another zone replace it with ZoneOfTest.
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    PimMessageFilesWorld::SetUp();
  }

  uint32_t Write(PimMessage& message) {
    PIM_UID uid;
    // A fill that no successful write may leave behind: the caller gets zeros, because the name of
    // the stored file is not handed back by a write. Refused writes are not held to this here.
    std::fill(std::begin(uid.bytes), std::end(uid.bytes), 0xAB);
    const uint32_t result = RuvWriteItem(handle_, &uid, ItemDataNative, message.Get());
    if (result == ResultOk) {
      EXPECT_TRUE(IsAll(uid, 0)) << "the identifier comes from a later listing";
    }
    return result;
  }
  // Reads one message and copies what the tests compare before the record is freed, since the free
  // sets the record's pointers to null. The free is expected to succeed whatever result the read
  // was expected to give.
  ReadMessage Read(const PIM_UID& uid, uint32_t expected = ResultOk) {
    PIM_SMS_DATA record{};
    record.size = PimSmsDataSize;
    EXPECT_EQ(RuvReadItem(handle_, &uid, ItemDataNative, &record), expected);
    // textLength counts bytes, so half of it is the number of UTF-16 units.
    ReadMessage read{record.flags, std::u16string(reinterpret_cast<const char16_t*>(record.text), record.textLength / 2),
                     "", record.date};
    if (record.addressCount != 0) read.address = platform::ToUtf8(record.addresses[0].address);
    EXPECT_EQ(RuvFreeItemData(handle_, ItemDataNative, &record), ResultOk);
    EXPECT_EQ(record.text, nullptr);
    EXPECT_EQ(record.addresses, nullptr);
    return read;
  }

};

TEST_F(PimSmsFiles, OffersFiveFoldersWithoutTemplates) {
  const std::vector<std::tuple<uint32_t, uint32_t, std::string>> expected = {
      {1, 5, "Inbox"}, {2, 6, "Outbox"}, {3, 4, "Sent"}, {4, 7, "Archive"}, {5, 6, "Drafts"}};
  EXPECT_EQ(TargetPaths(handle_), expected);
}

TEST_F(PimSmsFiles, ASplitMessageAndASingleOneListAsTwoIdentifiers) {
  // The second list is the order in which the parts reach the folder, so part 2 comes first. The
  // folder then holds five files: three parts, the single message and a multimedia one. Two
  // identifiers must remain of them.
  Phone().AddSplit(sim::SplitTextMessage(1, {"one ", "two ", "three"}, {2, 3, 1}, "+4912345"));
  const sim::MessageFile single = Phone().Add(sim::TextMessageFile(1, "alone", "+4977"));
  Phone().Add(sim::MultimediaMessageFile(1, {0x8C, 0x80}, "+4988"));
  const std::vector<sim::MessageFile> files = Phone().Files(1);
  const std::vector<PIM_UID> uids = List();
  ASSERT_EQ(uids.size(), 2u);
  // The identifier is the name of whichever part is found first, not of part 1.
  EXPECT_EQ(NameOf(uids[0]), files[0].DeviceName()) << "the split message by its first listed part";
  EXPECT_EQ(files[0].partNumber, 2);
  EXPECT_EQ(NameOf(uids[1]), single.DeviceName());
  EXPECT_EQ(Read(uids[1]).text, u"alone");
}

TEST_F(PimSmsFiles, AReadGathersEveryPartInOrderWhateverPartTheIdentifierNames) {
  Phone().AddSplit(sim::SplitTextMessage(3, {"one ", "two ", "three"}, {3, 1, 2}, "+4912345", 0x3573b100));
  Select(3);
  // A listing would give one identifier for this message. Here each part's own name is used as
  // one, and the read must still find the other parts and sort them by number.
  for (const sim::MessageFile& part : Phone().Files(3)) {
    SCOPED_TRACE(part.partNumber);
    const ReadMessage read = Read(UidOf(part.DeviceName()));
    EXPECT_EQ(read.text, u"one two three");
    EXPECT_EQ(read.address, "+4912345");
    // The mask drops the digit for the direction, which this test leaves open. In the rest, 5 is
    // the status and 0x11 stands for a GSM text.
    EXPECT_EQ(read.flags & 0xFFF, 0x511u) << "status 5 of the name, GSM";
  }
}

TEST_F(PimSmsFiles, AMissingPartLeavesTheOthersToRead) {
  // The parts are added one by one so that the second can be left out.
  for (sim::MessageFile part : sim::SplitTextMessage(1, {"one ", "two ", "three"}, {1, 2, 3}, "+49")) {
    if (part.partNumber == 2) continue;
    // The common key is what ties the two files together, and the count of 3 still announces the
    // part that is absent. The read joins what it finds instead of failing.
    part.GroupKey = 0x77;
    part.partCount = 3;
    Phone().Add(part);
  }
  const std::vector<PIM_UID> uids = List();
  ASSERT_EQ(uids.size(), 1u);
  EXPECT_EQ(Read(uids[0]).text, u"one three");
}

// The stamp's wall-clock time stands in every zone; the name carries
// universal time and reads as the zone's local time.
class PimSmsFilesInZone : public PimSmsFiles, public testing::WithParamInterface<const char*> {};

TEST_P(PimSmsFilesInZone, DateComesFromTheStampElseFromTheName) {
  const ZoneOfTest zone(GetParam());
  // The name's time lies in 2008 and the stamp in 2026, so the year alone tells which of them was
  // used. The stamp must read the same under each zone of the suite.
  Phone().Add(sim::TextMessageFile(1, "stamped", "+49", 5, 0x3573b100));
  const std::vector<PIM_UID> received = List();
  ASSERT_EQ(received.size(), 1u);
  const PIM_DATE_TIME stamped = Read(received[0]).date;
  EXPECT_EQ(std::make_tuple(stamped.year, stamped.month, stamped.day, stamped.hour, stamped.minute),
            std::make_tuple(2026, 12, 26, 10, 0))
      << "the stamp of the received message, not its name";

  // An outgoing message carries no stamp: its date is the name's.
  Select(3);
  // 0x3511 is an outgoing GSM text with status 5.
  PimMessage sent(0x3511, u"sent");
  // A local time in the zone under test. The write turns it into universal time for the name, and
  // the read turns it back, so the seconds must survive both ways too.
  sent.Get()->date = PimAt(2008, 6, 1, 10, 0, 30);
  ASSERT_EQ(Write(sent), ResultOk);
  const std::vector<PIM_UID> uids = List();
  ASSERT_EQ(uids.size(), 1u);
  const std::vector<sim::MessageFile> files = Phone().Files(3);
  ASSERT_EQ(files.size(), 1u);
  // Checks the name by itself first. A write and a read that both left out the conversion would
  // agree with each other and pass the comparison below.
  const std::tm inName = LocalTimeOfNameSeconds(files[0].seconds);
  EXPECT_EQ(std::make_tuple(inName.tm_year + 1900, inName.tm_mon + 1, inName.tm_mday, inName.tm_hour, inName.tm_min,
                            inName.tm_sec),
            std::make_tuple(2008, 6, 1, 10, 0, 30))
      << "the name carries universal time";
  const PIM_DATE_TIME named = Read(uids[0]).date;
  EXPECT_EQ(std::make_tuple(named.year, named.month, named.day, named.hour, named.minute, named.second),
            std::make_tuple(2008, 6, 1, 10, 0, 30));
}

INSTANTIATE_TEST_SUITE_P(Zones, PimSmsFilesInZone, testing::ValuesIn(kReadZones));

TEST_F(PimSmsFiles, WrittenMessagesAreTakenInAndFoundByALaterListing) {
  struct Case {
    const char* what;
    uint32_t folder;
    uint32_t flags;
    std::u16string text;
    uint8_t status;  // the name's
  };
  // Each case has a folder of its own, so one identifier per listing is enough. The outbox case
  // clears the status digit, giving 0x3011, and still expects status 7. In the last case a single
  // UCS-2 message holds 70 characters and a part fewer, so 150 need three parts. Its letter also
  // exists in the GSM alphabet, so the flags and not the text ask for UCS-2.
  const Case cases[] = {
      {"received into the inbox", 1, kReceivedUnread, u"hello inbox", 4},
      {"outgoing into the outbox", 2, kOutgoingGsm & ~0xF00u, u"to send", 7},
      {"a draft", 5, 0x3611, u"draft", 6},
      {"a long UCS-2 text in three parts", 3, 0x3541, std::u16string(150, u'\u00e9'), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Select(c.folder);
    PimMessage message(c.flags, c.text);
    ASSERT_EQ(Write(message), ResultOk);
    EXPECT_TRUE(Phone().ExchangeNames().empty()) << "the phone took the files in";
    const std::vector<sim::MessageFile> files = Phone().Files(static_cast<uint8_t>(c.folder));
    ASSERT_FALSE(files.empty());
    // A split message repeats its status in the name of each part.
    for (const sim::MessageFile& file : files) EXPECT_EQ(file.status, c.status);
    const std::vector<PIM_UID> uids = List();
    // One identifier even for the case of three files, since the parts count as one message.
    ASSERT_EQ(uids.size(), 1u);
    const ReadMessage read = Read(uids[0]);
    EXPECT_EQ(read.text, c.text);
    EXPECT_EQ(read.address, "+4912345");
  }
}

// A message without a time (a draft) reads with the empty date, and a record
// as read is written back as it stands: the record check takes a date that
// is all zero.
TEST_F(PimSmsFiles, AMessageWithoutATimeReadsUndatedAndIsWrittenBackAsRead) {
  Select(5);
  PimMessage draft(0x3611, u"undated");
  ASSERT_EQ(Write(draft), ResultOk);
  const std::vector<PIM_UID> uids = List();
  ASSERT_EQ(uids.size(), 1u);
  const ReadMessage read = Read(uids[0]);
  EXPECT_EQ(std::make_tuple(read.date.year, read.date.month, read.date.day, read.date.hour, read.date.minute,
                            read.date.second),
            std::make_tuple(0, 0, 0, 0, 0, 0));
  // Built only from what the read returned, so this fails if a read produces flags, an address or
  // an empty date that a write would refuse.
  PimMessage again(read.flags, read.text, read.address.c_str());
  again.Get()->date = read.date;
  ASSERT_EQ(Write(again), ResultOk);
  // Writing a message back adds a second one; it does not replace the first.
  EXPECT_EQ(List().size(), 2u);
}

TEST_F(PimSmsFiles, EightBitDataIsWrittenAsData) {
  // The units serve as a container for bytes: in little-endian order these are 01 02 03 04. Both
  // halves of each unit are used, so a conversion that treated them as characters would show.
  const std::u16string bytes(u"\u0201\u0403");
  // In 0x1521 the digit 2 selects eight-bit data, and the status is 5.
  PimMessage message(0x1521, bytes);
  ASSERT_EQ(Write(message), ResultOk);
  const std::vector<PIM_UID> uids = List();
  ASSERT_EQ(uids.size(), 1u);
  const ReadMessage read = Read(uids[0]);
  EXPECT_EQ(read.flags & 0xF0, 0x20u);
  EXPECT_EQ(read.text, bytes);
}

TEST_F(PimSmsFiles, RefusedRecordsWriteNothing) {
  // A received message must name its sender; a null address is refused.
  PimMessage withoutSender(kReceivedUnread, u"who?", nullptr);
  EXPECT_EQ(Write(withoutSender), ErrorBadArgument);
  PimMessage wrongSize(kReceivedUnread, u"x");
  wrongSize.Get()->size = 64;
  EXPECT_EQ(Write(wrongSize), ErrorBadArgument);
  // One hexadecimal digit of the file name holds the folder, so 15 is the largest number it can
  // express.
  Select(16);
  PimMessage beyondOneDigit(kOutgoingGsm, u"x");
  EXPECT_EQ(Write(beyondOneDigit), ErrorBadArgument);
  // The first two records were aimed at the inbox. The exchange folder is checked as well, because
  // a file left there would mean that the refusal came too late.
  EXPECT_TRUE(Phone().Files(1).empty());
  EXPECT_TRUE(Phone().ExchangeNames().empty());
}

// The phone drops a message for a folder it does not have, so such a write
// is refused before any file goes to the exchange folder: the folder of a
// handle whose target path was never set (0), and one the phone does not
// list (9) until it has it.
TEST_F(PimSmsFiles, AFolderThePhoneDoesNotHaveIsRefusedBeforeAnythingIsWritten) {
  // This handle stays without a target path, and Write would use the fixture's handle, so the
  // export is called directly.
  void* unset = OpenAnotherHandle();
  PimMessage message(0x3511, u"where to?");
  PIM_UID uid{};
  EXPECT_EQ(RuvWriteItem(unset, &uid, ItemDataNative, message.Get()), ErrorBadArgument);
  EXPECT_EQ(RuvClosePIM(unset), ResultOk);
  Select(9);
  EXPECT_EQ(Write(message), ErrorBadArgument);
  // Looks beyond the folders offered as target paths, to catch a message that was stored somewhere
  // else instead of being refused.
  for (uint8_t folder = 1; folder <= 6; ++folder) EXPECT_TRUE(Phone().Files(folder).empty()) << int{folder};
  EXPECT_TRUE(Phone().ExchangeNames().empty());

  Phone().AddFolder({9, u"Work"});
  // The same message and the same selection succeed once the phone has the folder, so the refusal
  // depended on the phone's current folders and not on the record.
  ASSERT_EQ(Write(message), ResultOk);
  EXPECT_EQ(Phone().Files(9).size(), 1u);
}

// Two writers on one phone: each message is taken in whole, once, with all
// its parts under one group key.
TEST_F(PimSmsFiles, TwoWritersOnOnePhoneLeaveEveryMessageWhole) {
  constexpr int kMessagesEach = 6;
  // Gives each message a text of its own: the letter names the writer and the last digit the
  // message, so writer 1 and message 3 give 160 times "b" and then "3". A single GSM message holds
  // 160 characters, which is why one more forces a split.
  const auto textOf = [](int writer, int message) {
    // 161 characters: two parts each.
    return std::u16string(160, static_cast<char16_t>(u'a' + writer)) + static_cast<char16_t>(u'0' + message);
  };
  // Counts failures in a variable that belongs to one writer, so the two threads share no counter
  // and need no lock for it.
  const auto writeAll = [&](void* handle, int writer, uint32_t& failed) {
    for (int i = 0; i < kMessagesEach; ++i) {
      PimMessage message(kOutgoingGsm & ~0xF00u, textOf(writer, i));
      PIM_UID uid{};
      if (RuvWriteItem(handle, &uid, ItemDataNative, message.Get()) != ResultOk) ++failed;
    }
  };
  void* second = OpenAnotherHandle();
  // A target path belongs to its handle, so both handles have to select folder 3.
  SelectTargetPath(second, 3);
  Select(3);
  uint32_t failedFirst = 0;
  uint32_t failedSecond = 0;
  std::thread other([&] { writeAll(second, 1, failedSecond); });
  writeAll(handle_, 0, failedFirst);
  // The join must come before the handle is closed and before failedSecond is read, as the other
  // thread uses both until it ends.
  other.join();
  EXPECT_EQ(RuvClosePIM(second), ResultOk);
  EXPECT_EQ(failedFirst + failedSecond, 0u);

  // Groups the files by key to find mixed messages. Twelve messages of two parts make 24 files and
  // must give twelve keys. If two messages shared a key, there would be fewer keys, and one of
  // them would hold the numbers 1, 1, 2, 2.
  std::map<uint16_t, std::vector<uint8_t>> partsByKey;
  for (const sim::MessageFile& file : Phone().Files(3)) {
    EXPECT_EQ(file.partCount, 2) << "a part of a message of two";
    partsByKey[file.GroupKey].push_back(file.partNumber);
  }
  EXPECT_EQ(partsByKey.size(), 2u * kMessagesEach);
  for (auto& [key, numbers] : partsByKey) {
    // The parts of one message may be listed in either order, so only the set of numbers counts.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<uint8_t>{1, 2})) << "group key " << key;
  }
  // A multiset keeps duplicates, so a message that was taken in twice would differ from the texts
  // written. Order is ignored, because the two threads interleave freely.
  std::multiset<std::u16string> read;
  for (const PIM_UID& uid : List()) read.insert(Read(uid).text);
  std::multiset<std::u16string> written;
  for (int writer = 0; writer < 2; ++writer) {
    for (int i = 0; i < kMessagesEach; ++i) written.insert(textOf(writer, i));
  }
  EXPECT_TRUE(read == written);
}

TEST_F(PimSmsFiles, DeleteRemovesTheMessageByItsId) {
  const sim::MessageFile kept = Phone().Add(sim::TextMessageFile(1, "keep", "+49"));
  Phone().Add(sim::TextMessageFile(1, "gone", "+49"));
  const std::vector<PIM_UID> uids = List();
  ASSERT_EQ(uids.size(), 2u);
  // Deletes the second identifier, which relies on the listing giving the messages in the order
  // they were added.
  ASSERT_EQ(RuvDeleteItem(handle_, &uids[1]), ResultOk);
  const std::vector<sim::MessageFile> files = Phone().Files(1);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].DeviceName(), kept.DeviceName());
  // The identifier is well formed but its file is gone, and that gives the same error as a
  // malformed one.
  EXPECT_EQ(RuvDeleteItem(handle_, &uids[1]), ErrorBadArgument) << "the phone has no such message";
}

TEST_F(PimSmsFiles, IdentifiersThatCouldNameAnotherFolderAreRefused) {
  Phone().Add(sim::TextMessageFile(1, "text", "+49"));
  PIM_UID ones;
  std::fill(std::begin(ones.bytes), std::end(ones.bytes), 0xFF);
  PIM_UID unterminated;
  // Alternating bytes that are never zero, so no UTF-16 unit can end the name within the
  // identifier. Unlike the one filled with 0xFF, its units are ordinary characters.
  for (size_t i = 0; i < sizeof unterminated.bytes; ++i) unterminated.bytes[i] = i % 2 == 0 ? 'a' : 0x01;
  // The empty name, two names without an end, and names with a backslash, a slash, a colon or just
  // two dots. The one that leads back into folder 1 is refused as well: the form of the name
  // decides, not where the path would end.
  const PIM_UID refused[] = {PIM_UID{}, ones, unterminated, UidOf(u"..\\1\\00000001"), UidOf(u"../x"),
                             UidOf(u"C:x"), UidOf(u"..")};
  for (const PIM_UID& uid : refused) {
    SCOPED_TRACE(platform::ToUtf8(NameOf(uid).c_str()));
    PIM_SMS_DATA record{};
    record.size = PimSmsDataSize;
    EXPECT_EQ(RuvReadItem(handle_, &uid, ItemDataNative, &record), ErrorBadArgument);
    // Reading and deleting must both refuse, as either could otherwise reach a file outside the
    // selected folder. The count after the loop shows that no delete went through.
    EXPECT_EQ(RuvDeleteItem(handle_, &uid), ErrorBadArgument);
  }
  EXPECT_EQ(Phone().Files(1).size(), 1u);
}

TEST_F(PimSmsFiles, ReadsVersitTextAndFreesItOnce) {
  Phone().Add(sim::TextMessageFile(1, "as text", "+4912345"));
  const std::vector<PIM_UID> uids = List();
  ASSERT_EQ(uids.size(), 1u);
  VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, 0, nullptr};
  ASSERT_EQ(RuvReadItem(handle_, &uids[0], ItemDataVersit, &versit), ResultOk);
  // Built from the pointer and the length, so the text need not end with a terminator.
  const std::string text(reinterpret_cast<const char*>(versit.text), versit.length);
  EXPECT_NE(text.find("BEGIN:VMSG"), std::string::npos) << text;
  EXPECT_NE(text.find("as text"), std::string::npos) << text;
  EXPECT_EQ(RuvFreeItemData(handle_, ItemDataVersit, &versit), ResultOk);
  // The second free of the same record is refused, so a caller cannot release the text twice
  // through it.
  EXPECT_EQ(RuvFreeItemData(handle_, ItemDataVersit, &versit), ErrorBadArgument);
}

TEST_F(PimSmsFiles, NewFilesReachCallbacksAndListeners) {
  PimEvents events;
  // The callback finds its recorder through this global pointer, so it has to be set before the
  // callback is registered. It points to a local object and must be cleared before the test ends.
  CallbackEvents() = &events;
  PimEventListener listener(events);
  ASSERT_EQ(RuvRegisterPIMNotifyCallback(handle_, 0, RecordPimCallback), ResultOk);
  ASSERT_EQ(listener.StartListeningPIM(handle_), ResultOk);
  PimMessage message(kReceivedUnread, u"news");
  ASSERT_EQ(Write(message), ResultOk);
  // One write gives two records of the event, one from the callback and one from the listener,
  // hence the count of 2.
  EXPECT_TRUE(events.WaitFor(PimEvent{ContentSms, PimEventItemReceived, nullptr}, 2)) << "the callback and the listener";
  // Both receivers are taken off before the handle is closed and before the events object goes out
  // of scope. The second argument of the next call is 0 to register a callback and 1 to remove it.
  ASSERT_EQ(listener.StopListeningPIM(handle_), ResultOk);
  ASSERT_EQ(RuvRegisterPIMNotifyCallback(handle_, 1, RecordPimCallback), ResultOk);
  EXPECT_EQ(RuvClosePIM(handle_), ResultOk);
  // Marks the handle as closed, since the test has closed it itself.
  handle_ = nullptr;
  CallbackEvents() = nullptr;
}

// Another program reads the inbox's one message of `content` and has the
// phone mark it read.
template <class Record>
void MarkReadElsewhere(uint32_t content) {
  // The other program is played by the CA family of exports, which has an initialisation and a
  // handle of its own. The PIM handle under test takes no part in the change.
  ASSERT_EQ(CAAPI_Initialize(30), 1u);
  uint32_t media = 1;
  void* other = nullptr;
  ASSERT_EQ(RuvOpenCA(u"QEL-SMSF", &media, content, &other), ResultOk);
  CA_FOLDER_INFO root{};
  root.size = sizeof(root);
  ASSERT_EQ(CAGetFolderInfo(other, &root), ResultOk);
  EXPECT_EQ(CAFreeFolderInfoStructure(&root), ResultOk);
  std::vector<Listed> listed = ListItems(other, 1, ResultOk);
  ASSERT_EQ(listed.size(), 1u);
  void* operation = nullptr;
  ASSERT_EQ(CABeginOperation(other, 0, &operation), ResultOk);
  // The identifier points into the key of the listed item, so the listing must stay alive until
  // the read is done.
  CA_ITEM_ID id{sizeof(CA_ITEM_ID), 1, listed[0].index, static_cast<uint32_t>(listed[0].key.size()),
                listed[0].key.data(), 0};
  Record record{};
  record.size = sizeof(record);
  // The flag is the purpose of this read: it makes the phone change the message's status. The data
  // that comes with it is not looked at, only freed.
  EXPECT_EQ(CAReadItem(operation, &id, CaReadMarkRead, ItemDataNative, &record), ResultOk);
  EXPECT_EQ(CAFreeItemData(other, ItemDataNative, &record), ResultOk);
  // Taken down in reverse order: the operation, then the handle it was begun on, then the
  // library's use.
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
  EXPECT_EQ(RuvCloseCA(other), ResultOk);
  EXPECT_EQ(CAAPI_Terminate(), 0u);
}

TEST_F(PimSmsFiles, AMessageMarkedReadElsewhereIsReportedAsChanged) {
  // Status 4 is an unread message, so that there is something to mark.
  Phone().Add(sim::TextMessageFile(1, "unread", "+49", 4));
  PimEvents events;
  CallbackEvents() = &events;
  PimEventListener listener(events);
  ASSERT_EQ(RuvRegisterPIMNotifyCallback(handle_, 0, RecordPimCallback), ResultOk);
  ASSERT_EQ(listener.StartListeningPIM(handle_), ResultOk);
  // The phone tells of the multimedia message's change in the multimedia
  // store: a status change that does not count for text messages.
  Phone().Add(sim::MultimediaMessageFile(1, {0x8C, 0x80}, "+4988", 4));
  // The multimedia change has to come first. Since deliveries keep their order, the arrival of the
  // text message's change then proves that a wrong report of the earlier one would already be
  // recorded.
  MarkReadElsewhere<CA_MMS_DATA>(ContentMms);
  MarkReadElsewhere<CA_SMS_DATA>(ContentSms);
  EXPECT_TRUE(events.WaitFor(PimEvent{ContentSms, PimEventItemChanged, nullptr}, 2)) << "the callback and the listener";
  {
    // Deliveries come in order: the first change had been told by now.
    std::lock_guard hold(events.mutex);
    // The wait ends once two matching events are there, while this counts all events told. Two
    // means one from the callback and one from the listener, with nothing for the multimedia
    // message.
    EXPECT_EQ(events.told.size(), 2u) << "the multimedia message's change was not reported";
  }
  ASSERT_EQ(listener.StopListeningPIM(handle_), ResultOk);
  ASSERT_EQ(RuvRegisterPIMNotifyCallback(handle_, 1, RecordPimCallback), ResultOk);
  EXPECT_EQ(RuvClosePIM(handle_), ResultOk);
  handle_ = nullptr;
  CallbackEvents() = nullptr;
}

// The message profile decides the handler: files with "1", the message
// store's messages with "0".
class PimSmsProfile : public World {
 protected:
  // Opens one phone with the given profile and checks the two things that depend on it: the target
  // paths for text messages, in order, and the result of opening multimedia messages. It
  // initialises the library itself, after the phone is built.
  void Check(const char* profile, const std::vector<std::tuple<uint32_t, uint32_t, std::string>>& paths,
             uint32_t mmsResult) {
    sim::DeviceBuilder("QEL-PROF", 0x1000001).Capability("Zintra_MSGServer", profile).Build();
    ASSERT_EQ(RuvInitialize(10, 0), ResultOk);
    uint32_t media = 1;
    void* handle = nullptr;
    ASSERT_EQ(RuvOpenPIM(u"QEL-PROF", &media, ContentSms, &handle), ResultOk);
    EXPECT_EQ(TargetPaths(handle), paths);
    EXPECT_EQ(RuvClosePIM(handle), ResultOk);
    void* mms = nullptr;
    EXPECT_EQ(RuvOpenPIM(u"QEL-PROF", &media, ContentMms, &mms), mmsResult);
    // With profile 0 the open is refused and the handle stays null, so there is nothing to close.
    if (mms != nullptr) RuvClosePIM(mms);
    EXPECT_EQ(RuvUnInitialize(0), ResultOk);
  }
};

TEST_F(PimSmsProfile, MessageFilesServeThePhoneWithProfileOne) {
  Check("1", {{1, 5, "Inbox"}, {2, 6, "Outbox"}, {3, 4, "Sent"}, {4, 7, "Archive"}, {5, 6, "Drafts"}}, ResultOk);
}

TEST_F(PimSmsProfile, TheMessageStoreServesThePhoneWithProfileZero) {
  // The message store offers templates as a sixth kind of folder beside the others but no drafts,
  // and it puts the outbox last although its id is 2. The length of "Templates" is 9.
  Check("0", {{1, 5, "Inbox"}, {3, 4, "Sent"}, {4, 7, "Archive"}, {6, 9, "Templates"}, {2, 6, "Outbox"}},
        ErrorNotSupported);
}

}  // namespace
}  // namespace e2e
