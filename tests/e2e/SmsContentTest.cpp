// Text messages of a simulated feature phone through the content-access
// exports: the folder tree, listings of split messages, reads, stores and
// sends matched against the phone's store, deletes, the cache, the phone's
// statuses, its notifications and the loss of the connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "RuvAPI64.h"
#include "e2e/SmsCallers.h"
#include "e2e/CacheSearch.h"
#include "e2e/WorldFixture.h"
#include "outside/Pellam.h"
#include "platform/Owners.h"
#include "platform/Text.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/Faults.h"
#include "sim/phone/SmsStore.h"

namespace e2e {
namespace {

// Drives text messages through the content-access exports and compares the outcome with what the
// simulated phone's own store holds. The fixture opens one connection per test, and a test has to
// fetch the folder tree before it lists a folder, because a listing without it is refused. Writes
// and deletes are queued on an operation and take effect at its commit, whose per-item results
// carry the answer. Tests plant parts, faults and statuses on the phone through the simulator,
// then check the result codes, cached copies and events that reach the caller.
constexpr uint32_t kInbox = 1;
constexpr uint32_t kOutbox = 2;
constexpr uint32_t kSent = 3;
constexpr uint32_t kReceived = 0x1011;  // GSM, kind 1
constexpr uint32_t kOutgoing = 0x3011;  // GSM, kind 3



// Owns the simulated phone and the open connection that the helpers below share. The helpers wrap
// the begin, act and end sequence of an operation, so a test body deals with folders, listed items
// and result codes.
class SmsContent : public World {
 protected:
  void SetUp() override {
    ::setenv("RUVAPI_TIME_DIVISOR", "20", 1);
    // The time divisor is put into the environment before the world and the library start, so it
    // is there from their first call on.
    World::SetUp();
    device_.emplace(sim::DeviceBuilder("QEL-SMS1", 0x1000001).Capability("Zintra_MSGServer", "0").Build());
    // The count of 1 expected here is matched by the 0 expected from CAAPI_Terminate in TearDown.
    ASSERT_EQ(CAAPI_Initialize(30), 1u);
    uint32_t media = 1;
    ASSERT_EQ(RuvOpenCA(u"QEL-SMS1", &media, ContentSms, &connection_), ResultOk);
  }
  // GoogleTest runs this even when an assertion in SetUp failed, so the connection may still be
  // null. An open connection is closed before the library is terminated.
  void TearDown() override {
    if (connection_ != nullptr) {
      EXPECT_EQ(RuvCloseCA(connection_), ResultOk);
    }
    EXPECT_EQ(CAAPI_Terminate(), 0u);
    World::TearDown();
  }

  // Makes a new store object over the same device for each call. Faults armed through one such
  // temporary still act on later library calls, so that state lives with the device and not with
  // the object.
  sim::SmsStore Store() const { return sim::SmsStore(*device_); }

  // Fetches the folder tree and returns copies of its entries, with their names in names_ at the
  // same positions. Tests also call it for its effect on the connection, since listings are
  // refused until the tree was read.
  std::vector<CA_FOLDER_INFO> Folders() {
    CA_FOLDER_INFO root{};
    root.size = sizeof(root);
    EXPECT_EQ(CAGetFolderInfo(connection_, &root), ResultOk);
    // A shallow copy: the entries still point at names that belong to the tree until it is freed
    // below.
    std::vector<CA_FOLDER_INFO> folders(root.subFolders, root.subFolders + root.subFolderCount);
    names_.clear();
    for (CA_FOLDER_INFO& folder : folders) {
      // The name is converted while the tree still owns it, and the copy's pointer is then
      // cleared, so that no returned entry names freed text.
      names_.push_back(platform::ToUtf8(folder.name));
      folder.name = nullptr;
    }
    EXPECT_EQ(CAFreeFolderInfoStructure(&root), ResultOk);
    return folders;
  }

  // Checks the listing's answer against the expected code and returns the items it holds, so a
  // refused or cancelled listing can also be checked for being empty.
  std::vector<Listed> List(uint32_t folder, uint32_t expected = ResultOk) {
    return ListItems(connection_, folder, expected);
  }

  // Writes one record through an operation; the commit's answer for it.
  uint32_t Write(uint32_t folder, CA_SMS_DATA* record) {
    void* operation = nullptr;
    EXPECT_EQ(CABeginOperation(connection_, 0, &operation), ResultOk);
    CA_ITEM_ID id{sizeof(CA_ITEM_ID), folder, 0, 0, nullptr, 0};
    // A refusal at this point is returned as it is and nothing is committed; otherwise the item's
    // own result from the commit replaces it. Callers therefore see one code, whichever step
    // refused the record.
    uint32_t result = CAWriteItem(operation, &id, 0, ItemDataNative, record);
    if (result == ResultOk) {
      // A full phone ends the whole commit; other refusals are the item's.
      CA_COMMIT_RESULTS results{};
      const uint32_t committed = CACommitOperations(operation, &results);
      EXPECT_EQ(results.count, 1u);
      if (results.count == 1) result = results.entries[0].result;
      // The commit as a whole may succeed while its item fails, or it may fail with the same code
      // as the item. A third code would mean the two answers disagree.
      EXPECT_TRUE(committed == ResultOk || committed == result) << std::hex << committed;
      // The results array is a process heap block that the caller owns, so it is freed here after
      // the result was copied out.
      HeapFree(GetProcessHeap(), 0, results.entries);
    }
    EXPECT_EQ(CAEndOperation(operation), ResultOk);
    return result;
  }

  // Reads by key (from the cache when it holds it) or by index.
  uint32_t Read(uint32_t folder, const Listed& item, uint32_t flags, CA_SMS_DATA& record) {
    void* operation = nullptr;
    EXPECT_EQ(CABeginOperation(connection_, 0, &operation), ResultOk);
    // The item id takes a pointer to writable bytes, so the constant key is copied into a local
    // that outlives the read.
    std::vector<uint8_t> key = item.key;
    CA_ITEM_ID id{sizeof(CA_ITEM_ID), folder, item.index, static_cast<uint32_t>(key.size()), key.data(), 0};
    // The record is cleared and given its size before the call, so nothing of an earlier read
    // shows through. After a successful read the caller has to free it with CAFreeItemData.
    record = CA_SMS_DATA{};
    record.size = sizeof(record);
    const uint32_t result = CAReadItem(operation, &id, flags, ItemDataNative, &record);
    EXPECT_EQ(CAEndOperation(operation), ResultOk);
    return result;
  }

  // Deletes one listed message by its key.
  void Delete(uint32_t folder, const Listed& item) { DeleteListed(connection_, folder, item); }

  std::u16string ReadText(uint32_t folder, const Listed& item, uint32_t flags = 0) {
    CA_SMS_DATA record{};
    EXPECT_EQ(Read(folder, item, flags, record), ResultOk);
    // textLength counts bytes, so it is halved to get UTF-16 units: "ac" has a length of 4 and
    // gives 2 units. The string is copied before the record that owns the text is freed.
    std::u16string text(reinterpret_cast<const char16_t*>(record.text), record.textLength / 2);
    EXPECT_EQ(CAFreeItemData(connection_, ItemDataNative, &record), ResultOk);
    return text;
  }

  // Optional because the device can be built only after the world is set up, which is later than
  // the fixture's construction.
  std::optional<sim::Device> device_;
  void* connection_ = nullptr;
  std::vector<std::string> names_;
};

// The phone's own folder 7 comes out as 0xFF07, after the predefined folders and before the
// outbox. The outbox is last although its id is 2, so the order is not that of the ids. Names are
// compared position by position with the same order.
TEST_F(SmsContent, TheFolderTreeNamesThePhonesFoldersAndEndsWithTheOutbox) {
  Store().AddFolder({7, u"Work"});
  const std::vector<CA_FOLDER_INFO> folders = Folders();
  std::vector<std::pair<uint32_t, uint32_t>> ids;
  for (const CA_FOLDER_INFO& folder : folders) ids.emplace_back(folder.folderId, folder.options);
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {1, 0x701}, {3, 8}, {4, 0x701}, {6, 0x701}, {0xFF07, 0x701}, {2, 0}};
  EXPECT_EQ(ids, expected) << "the hidden folder 0x1A is left out";
  EXPECT_EQ(names_, (std::vector<std::string>{"predefinbox", "predefsent", "predefarchive", "predeftemplates", "Work",
                                              "predefoutbox"}));
}

// SetUp opened the connection but did not read the tree, so even the inbox id is refused with a
// bad argument.
TEST_F(SmsContent, AListingBeforeTheFolderTreeIsRefused) {
  List(kInbox, ErrorBadArgument);
}

// Reference 7 is used by two messages that differ in their total, 3 and 2, so neither number alone
// would separate them. The five parts give three messages, listed by their lowest locations 3, 5
// and 11.
TEST_F(SmsContent, SplitPartsAreGroupedByReferenceAndTotalAndReadInLocationOrder) {
  // Two of three parts of reference 7, out of order; a single message; and a
  // message of two parts that happened to draw reference 7 too.
  Store().Add(std::vector<sim::SmsPart>{ReceivedPart(9, 7, 3, 3, 'c'), ReceivedPart(3, 0, 0, 0, 'x'),
                                        ReceivedPart(5, 7, 3, 1, 'a'), ReceivedPart(11, 7, 2, 1, 'p'),
                                        ReceivedPart(12, 7, 2, 2, 'q')});
  Folders();
  const std::vector<Listed> listed = List(kInbox);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].key, (std::vector<uint8_t>{0, 1, 0, 1, 0, 0, 0, 3}));
  // In this key the 3 is the total, the 7 the reference and the closing 5 the lowest location of
  // the parts present. The two-part message below differs from it in total and location.
  EXPECT_EQ(listed[1].key, (std::vector<uint8_t>{3, 2, 0, 1, 0, 7, 0, 5}));
  EXPECT_EQ(listed[2].key, (std::vector<uint8_t>{2, 2, 0, 1, 0, 7, 0, 11}));
  // Part 2 of 3 is not on the phone, so the text joins what is there: 'a' from location 5 and 'c'
  // from location 9, although 'c' was added first.
  EXPECT_EQ(ReadText(kInbox, listed[1]), u"ac");
  EXPECT_EQ(ReadText(kInbox, listed[2]), u"pq");
  EXPECT_EQ(ReadText(kInbox, listed[0]), u"x");

  // A delete takes the parts of its message only.
  Delete(kInbox, listed[1]);
  // The parts at 11 and 12 share reference 7 with the deleted message and stay because their total
  // is 2; just 5 and 9 are gone.
  std::vector<uint16_t> left;
  for (const sim::SmsPart& part : Store().Parts()) left.push_back(part.location);
  EXPECT_EQ(left, (std::vector<uint16_t>{3, 11, 12}));
}

// The delete ends at the first part the phone refuses, and that is its
// answer, even when a later part could still go.
TEST_F(SmsContent, ADeleteWhoseMiddlePartFailsAnswersTheFirstFailure) {
  Store().Add(std::vector<sim::SmsPart>{ReceivedPart(5, 7, 3, 1, 'a'), ReceivedPart(7, 7, 3, 2, 'b'),
                                        ReceivedPart(9, 7, 3, 3, 'c')});
  Folders();
  const std::vector<Listed> listed = List(kInbox);
  ASSERT_EQ(listed.size(), 1u);
  // Finding the parts reads the first location, lists the folder and reads
  // its three locations; then the first part goes and the second fails.
  Store().AnswerNext(0x1409, 1, 6);
  // The fault armed above lets six phone calls pass: one read, one folder list, three reads and
  // the delete at location 5. The seventh, the delete at location 7, gets 0x1409.
  void* operation = nullptr;
  ASSERT_EQ(CABeginOperation(connection_, 0, &operation), ResultOk);
  std::vector<uint8_t> key = listed[0].key;
  CA_ITEM_ID id{sizeof(CA_ITEM_ID), kInbox, listed[0].index, static_cast<uint32_t>(key.size()), key.data(), 0};
  // The delete is merely queued here and answers ResultOk; the phone's refusal shows up in the
  // commit's results.
  EXPECT_EQ(CADeleteItem(operation, &id), ResultOk);
  CA_COMMIT_RESULTS results{};
  CACommitOperations(operation, &results);
  ASSERT_EQ(results.count, 1u);
  EXPECT_EQ(results.entries[0].result, ErrorUnexpected);
  HeapFree(GetProcessHeap(), 0, results.entries);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
  std::vector<uint16_t> left;
  for (const sim::SmsPart& part : Store().Parts()) left.push_back(part.location);
  // Location 5 was deleted before the failure, 7 was refused, and 9 is left because the delete
  // stops at the first failure. The part already deleted is not restored.
  EXPECT_EQ(left, (std::vector<uint16_t>{7, 9}));
}

TEST_F(SmsContent, AReadGivesAddressStatusKindAndText) {
  Store().Add(std::vector<sim::SmsPart>{ReceivedPart(4, 0, 0, 0, 'z')});
  Folders();
  const std::vector<Listed> listed = List(kInbox);
  ASSERT_EQ(listed.size(), 1u);
  CA_SMS_DATA record{};
  // The flags expected next are kReceived, 0x1011, plus 5 in the third hex digit for the status:
  // 0x1011 + 0x500 = 0x1511.
  ASSERT_EQ(Read(kInbox, listed[0], 0, record), ResultOk);
  EXPECT_EQ(record.flags, 0x1511u) << "received, status 5 (device status 1), GSM";
  ASSERT_EQ(record.addressCount, 1);
  EXPECT_EQ(platform::ToUtf8(record.addresses[0].address), "+4912345");
  EXPECT_EQ(record.addresses[0].kind, AddressPhone);
  EXPECT_EQ(record.date.year, 0) << "no time stamp, no date";
  EXPECT_EQ(CAFreeItemData(connection_, ItemDataNative, &record), ResultOk);
  // Freeing also resets the record's pointers and length, so the caller's structure does not keep
  // pointers to released memory.
  EXPECT_EQ(record.text, nullptr);
  EXPECT_EQ(record.textLength, 0u) << "a freed record names no text";
  EXPECT_EQ(record.addresses, nullptr);
}

TEST_F(SmsContent, AMessageNoLongerOnThePhoneReadsAsBadArgumentAndIsNotCached) {
  Store().Add(std::vector<sim::SmsPart>{ReceivedPart(4, 0, 0, 0, 'z')});
  Folders();
  const std::vector<Listed> listed = List(kInbox);
  ASSERT_EQ(listed.size(), 1u);
  // The part is removed behind the library's back, so the listed key still looks valid while the
  // phone has nothing at that location.
  ASSERT_EQ(sim::SmsStore(*device_).Delete(SmsFolderInbox, 4), 0u);
  CA_SMS_DATA record{};
  EXPECT_EQ(Read(kInbox, listed[0], 0, record), ErrorBadArgument);
  EXPECT_EQ(Read(kInbox, listed[0], CaReadFromCache, record), ErrorBadArgument) << "nothing was cached";
}

TEST_F(SmsContent, AReadFromTheCacheNeedsNoPhone) {
  Store().Add(std::vector<sim::SmsPart>{ReceivedPart(4, 0, 0, 0, 'z')});
  Folders();
  const std::vector<Listed> listed = List(kInbox);
  // This read goes without the cache flag; it fetches the message from the phone and leaves a copy
  // in the cache. The next ten phone calls are then made to fail, so the second read can succeed
  // only from that copy.
  EXPECT_EQ(ReadText(kInbox, listed[0]), u"z");
  Store().AnswerNext(0x1409, 10);
  EXPECT_EQ(ReadText(kInbox, listed[0], CaReadFromCache), u"z");
}

TEST_F(SmsContent, MessagesAreReadAndWrittenAsVersitText) {
  Store().Add(std::vector<sim::SmsPart>{ReceivedPart(4, 0, 0, 0, 'z')});
  Folders();
  const std::vector<Listed> listed = List(kInbox);
  ASSERT_EQ(listed.size(), 1u);
  void* operation = nullptr;
  ASSERT_EQ(CABeginOperation(connection_, 0, &operation), ResultOk);
  // The id carries no key, just the index from the listing, which is enough for a read by index.
  CA_ITEM_ID id{sizeof(CA_ITEM_ID), kInbox, listed[0].index, 0, nullptr, 0};
  VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, 0, nullptr};
  ASSERT_EQ(CAReadItem(operation, &id, 0, ItemDataVersit, &versit), ResultOk);
  const std::string text(reinterpret_cast<const char*>(versit.text), versit.length);
  EXPECT_NE(text.find("BEGIN:VMSG\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("TEL:+4912345\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("TEXT:z\r\n"), std::string::npos) << text;
  EXPECT_EQ(CAFreeItemData(connection_, ItemDataVersit, &versit), ResultOk);
  EXPECT_EQ(versit.text, nullptr);

  std::string message = "BEGIN:VMSG\r\nVERSION:1.1\r\nX-IRMC-BOX:INBOX\r\nBEGIN:VCARD\r\nVERSION:2.1\r\n"
                        "TEL:0170\r\nEND:VCARD\r\nBEGIN:VENV\r\nBEGIN:VBODY\r\nTEXT:from text\r\n"
                        "END:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n";
  // The structure points into the message string, which stays in scope until after the commit.
  VERSIT_DATA written{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(message.size()),
                      reinterpret_cast<uint8_t*>(message.data())};
  CA_ITEM_ID target{sizeof(CA_ITEM_ID), kInbox, 0, 0, nullptr, 0};
  // The operation that served the read is used again for the write, and is ended once after the
  // commit.
  ASSERT_EQ(CAWriteItem(operation, &target, 0, ItemDataVersit, &written), ResultOk);
  CA_COMMIT_RESULTS results{};
  ASSERT_EQ(CACommitOperations(operation, &results), ResultOk);
  ASSERT_EQ(results.count, 1u);
  EXPECT_EQ(results.entries[0].result, ResultOk);
  HeapFree(GetProcessHeap(), 0, results.entries);
  ASSERT_EQ(CAEndOperation(operation), ResultOk);
  const std::vector<sim::SmsPart> parts = Store().Parts();
  ASSERT_EQ(parts.size(), 2u);
  // The planted message sits at location 4, so the new part at location 1 comes before it in the
  // store's list.
  EXPECT_EQ(parts[0].first.field, sim::SmsNumberField("0170")) << "the lowest free location was 1";
  EXPECT_EQ(parts[0].kind, SmsKindReceived);
}

TEST_F(SmsContent, ReadingAnUnreadMessageAsReadDropsItsCachedCopy) {
  sim::SmsPart unread = ReceivedPart(4, 0, 0, 0, 'u');
  // Device status 3 is the unread one here; the native record shows it as 4, so its flags are
  // 0x1011 + 0x400 = 0x1411.
  unread.status = 3;
  Store().Add(std::vector<sim::SmsPart>{unread});
  Folders();
  const std::vector<Listed> listed = List(kInbox);
  ASSERT_EQ(listed.size(), 1u);
  CA_SMS_DATA record{};
  // Nothing is cached yet, so the cache flag falls back to the phone. The record returned still
  // has the unread status from before the message was marked as read.
  ASSERT_EQ(Read(kInbox, listed[0], CaReadFromCache | CaReadMarkRead, record), ResultOk);
  EXPECT_EQ(record.flags, 0x1411u) << "status 4, unread";
  EXPECT_EQ(CAFreeItemData(connection_, ItemDataNative, &record), ResultOk);
  Store().AnswerNext(0x1409, 10);
  // With the phone's calls failing, a cached copy would still have answered ResultOk. The error
  // shows that the read went on to the phone, because the copy with the outdated status was
  // dropped.
  EXPECT_EQ(Read(kInbox, listed[0], CaReadFromCache, record), ErrorUnexpected) << "the cache no longer holds it";
}


// Forty single messages give forty progress events. The watch keeps counting across listings, so
// cancelling at 41 stops the second listing at its first event.
TEST_F(SmsContent, AListingTellsItsProgressAndStopsWhenCancelled) {
  std::vector<sim::SmsPart> parts;
  for (uint16_t location = 1; location <= 40; ++location) parts.push_back(ReceivedPart(location, 0, 0, 0, 'm'));
  Store().Add(parts);
  Folders();
  ListingWatch watch;
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaRegister, static_cast<ICANotify*>(&watch)), ResultOk);
  EXPECT_EQ(List(kInbox).size(), 40u);
  // The full count is awaited before the limit is set, so that event 41 can belong only to the
  // next listing.
  ASSERT_TRUE(watch.WaitForProgress(40)) << "one progress item per location";
  watch.CancelAt(41);
  EXPECT_TRUE(List(kInbox, ErrorCancelled).empty());
  // The watch is a local object, so it is unregistered before it goes out of scope.
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaUnregister, static_cast<ICANotify*>(&watch)), ResultOk);
  EXPECT_EQ(List(kInbox).size(), 40u) << "a new listing starts afresh";
}

// One message to store and what its parts should look like. A message that fits in one part has
// first octet 0x11; a split one has 0x51, which adds the bit 0x40. The alphabet is 0 for GSM text
// and 8 for UCS-2.
struct StoredCase {
  const char* what;
  std::u16string text;
  size_t parts;
  uint8_t firstOctet;
  uint8_t alphabet;
};

TEST_F(SmsContent, StoresMatchThePhonesStore) {
  const std::vector<StoredCase> cases = {
      {"160 GSM characters", std::u16string(160, u'a'), 1, 0x11, 0},
      {"161 GSM characters", std::u16string(161, u'b'), 2, 0x51, 0},
      {"UCS-2", u"\u4F60\u597D", 1, 0x11, 8},
      {"empty", u"", 1, 0x11, 0},
  };
  Folders();
  for (const StoredCase& c : cases) {
    // The store starts empty and fills upwards, so the parts of this case are those from this
    // position on.
    const size_t before = Store().Parts().size();
    SmsRecord record(kReceived, c.text);
    ASSERT_EQ(Write(kInbox, record.Get()), ResultOk) << c.what;
    const std::vector<sim::SmsPart> parts = Store().Parts();
    ASSERT_EQ(parts.size(), before + c.parts) << c.what;
    for (size_t i = before; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].folder, SmsFolderInbox) << c.what;
      EXPECT_EQ(parts[i].kind, SmsKindReceived) << c.what;
      EXPECT_EQ(parts[i].firstOctet, c.firstOctet) << c.what;
      EXPECT_EQ(parts[i].alphabet, c.alphabet) << c.what;
      EXPECT_EQ(parts[i].first.field, sim::SmsNumberField("+4912345")) << c.what;
      EXPECT_EQ(parts[i].second.field, sim::SmsNumberField("+447700900000")) << c.what;
    }
    // A split part spends 7 of its 160 septets on the header and has 153 left for text. Of 161
    // characters the first part takes 153 and the second 8, which gives lengths of 160 and 8 + 7 =
    // 15.
    if (c.parts == 2) {
      EXPECT_EQ(parts[before].udl, 160);
      EXPECT_EQ(parts[before + 1].udl, 15) << "eight septets after the header's seven";
      EXPECT_EQ(parts[before].Total(), 2);
      EXPECT_NE(parts[before].Reference(), 0);
      EXPECT_EQ(parts[before].Reference(), parts[before + 1].Reference());
    }
  }
  const std::vector<Listed> listed = List(kInbox);
  // The store holds 1 + 2 + 1 + 1 = 5 parts by now, but the split message is listed once, which
  // leaves four entries in the order of the cases.
  ASSERT_EQ(listed.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(ReadText(kInbox, listed[i]), cases[i].text) << cases[i].what;
}

// One write has two effects: the text leaves the phone as two segments, and a copy in two parts is
// stored in the sent folder. The outbox itself stays empty, so the copy has to be read from the
// sent folder.
TEST_F(SmsContent, AnOutboxWriteIsSentAndCopiedIntoTheSentFolder) {
  Folders();
  SmsRecord record(kOutgoing, std::u16string(161, u'c'), "0170");
  ASSERT_EQ(Write(kOutbox, record.Get()), ResultOk);
  const std::vector<sim::SmsSentSegment> sent = Store().Sent();
  ASSERT_EQ(sent.size(), 2u);
  for (const sim::SmsSentSegment& segment : sent) {
    EXPECT_EQ(segment.firstOctet, 0x51);
    EXPECT_EQ(segment.recipient, sim::SmsNumberField("0170"));
    EXPECT_EQ(segment.parameter, 0xA7);
    // Guards the access to byte 3 below, which is where the split header keeps the message's
    // reference.
    ASSERT_GT(segment.userData.size(), 3u);
    EXPECT_EQ(segment.reference, segment.userData[3]) << "the record's reference is the header's";
  }
  const std::vector<sim::SmsPart> parts = Store().Parts();
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].folder, SmsFolderSent);
  EXPECT_EQ(parts[0].kind, SmsKindOutgoing);
  EXPECT_TRUE(List(kOutbox).empty()) << "the outbox lists nothing";
  const std::vector<Listed> copies = List(kSent);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(ReadText(kSent, copies[0]), std::u16string(161, u'c'));
}

TEST_F(SmsContent, AnAddressThatDoesNotEncodeSendsNothing) {
  Folders();
  // The number has 26 digits after the plus sign. The checks on both the sent segments and the
  // stored parts show that the refusal comes before anything reaches the phone.
  SmsRecord record(kOutgoing, u"hello", "+49123456789012345678901234");
  EXPECT_EQ(Write(kOutbox, record.Get()), ErrorBadArgument);
  EXPECT_TRUE(Store().Sent().empty());
  EXPECT_TRUE(Store().Parts().empty());
}

TEST_F(SmsContent, KindsAndFoldersThatDoNotGoTogetherAreRefused) {
  Folders();
  struct Case {
    uint32_t flags;
    uint32_t folder;
  };
  // The first two pairs put a received message outside the inbox, the third puts an outgoing one
  // into it, and 0x2011 is of a kind that the inbox does not take either.
  for (const Case& c : {Case{kReceived, kOutbox}, Case{kReceived, kSent}, Case{kOutgoing, kInbox},
                        Case{0x2011, kInbox}}) {
    SmsRecord record(c.flags, u"no");
    EXPECT_EQ(Write(c.folder, record.Get()), ErrorBadArgument) << std::hex << c.flags << " into " << c.folder;
  }
  EXPECT_TRUE(Store().Parts().empty());
  EXPECT_TRUE(Store().Sent().empty());
}

// The zone is a POSIX TZ rule string. Month 1 or 7 picks the season, so a zone with daylight
// saving is tried on both sides of its change.
struct ZoneCase {
  const char* zone;
  uint8_t month;
};

TEST_F(SmsContent, StoredTimesReadBackUnchangedInEveryZoneAndSeason) {
  const std::vector<ZoneCase> cases = {
      {"UTC0", 1}, {"CET-1CEST,M3.5.0,M10.5.0/3", 1}, {"CET-1CEST,M3.5.0,M10.5.0/3", 7},
      {"EST5EDT,M3.2.0,M11.1.0", 1}, {"EST5EDT,M3.2.0,M11.1.0", 7}, {"IST-5:30", 7},
  };
  const char* saved = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer that getenv returned. Afterwards
  // the pointer is just compared with null.
  const std::string previous = saved != nullptr ? saved : "";
  Folders();
  for (const ZoneCase& c : cases) {
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    SmsRecord record(kReceived, u"time");
    // The late hour makes a wrong conversion visible: 22:47 in January in the EST5EDT zone is
    // already 03:47 UTC on the 16th, so a missing step back would change the day as well. The zone
    // with the half-hour offset does the same for the minutes.
    record.Get()->date = {sizeof(ITEM_DATE_TIME), 2026, c.month, 15, 22, 47, 31, 0, 0, 0};
    ASSERT_EQ(Write(kInbox, record.Get()), ResultOk) << c.zone;
    const std::vector<Listed> listed = List(kInbox);
    ASSERT_FALSE(listed.empty());
    CA_SMS_DATA read{};
    // The message just stored is the last one listed, since each round adds one behind the earlier
    // ones.
    ASSERT_EQ(Read(kInbox, listed.back(), 0, read), ResultOk);
    EXPECT_EQ(read.date.year, 2026) << c.zone;
    EXPECT_EQ(read.date.month, c.month) << c.zone;
    EXPECT_EQ(read.date.day, 15) << c.zone;
    EXPECT_EQ(read.date.hour, 22) << c.zone;
    EXPECT_EQ(read.date.minute, 47) << c.zone;
    EXPECT_EQ(read.date.second, 31) << c.zone;
    EXPECT_EQ(CAFreeItemData(connection_, ItemDataNative, &read), ResultOk);
  }
  // A variable that was not set before is removed again and not set to an empty string, so later
  // code finds the environment as it was.
  if (saved != nullptr) {
    ::setenv("TZ", previous.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// Arms one failing answer per round, and the listing that follows uses it up, so a status does not
// reach the next round. Different phone statuses may share one result code.
TEST_F(SmsContent, ThePhonesStatusesMapToResultCodes) {
  const std::vector<std::pair<uint32_t, uint32_t>> cases = {
      {0x1403, ErrorDeviceFull}, {0x1402, ErrorBadArgument}, {0x1405, ErrorBadArgument}, {0x140A, ErrorBadArgument},
      {0x202, ErrorBadArgument}, {0x1409, ErrorUnexpected},  {0x1401, ErrorUnexpected},
  };
  Folders();
  for (const auto& [status, result] : cases) {
    Store().AnswerNext(status, 1);
    List(kInbox, result);
  }
  // A limit of zero parts makes the store itself refuse the write. It stays in force, so this
  // check comes after the listings.
  Store().SetLimits({0});
  SmsRecord record(kReceived, u"full");
  EXPECT_EQ(Write(kInbox, record.Get()), ErrorDeviceFull);
}

// The layer's faults and the phone's own answers, each met by one call
// through the exports after the folder tree is known.
TEST_F(SmsContent, EachFaultOfThePhoneEndsTheCallWithItsResult) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing and get
    // the device as their argument.
    void (*fault)(const sim::Device&);
    bool writes;  // a store meets the fault, else a listing of two parts does
    uint32_t expected;
  };
  // In the last case the phone answers with a number that equals the library's own bad-argument
  // code. It must come out as ErrorUnexpected, which shows that phone statuses are translated and
  // not passed through.
  const std::vector<Case> cases = {
      {"busy", [](const sim::Device& d) { sim::FaultControl(d).AnswerBusy(1); }, false, ErrorDeviceBusy},
      {"busy while storing", [](const sim::Device& d) { sim::FaultControl(d).AnswerBusy(1); }, true, ErrorDeviceBusy},
      {"not ready", [](const sim::Device& d) { sim::FaultControl(d).AnswerNotReady(1); }, false, ErrorUnexpected},
      {"storage full", [](const sim::Device& d) { sim::FaultControl(d).FillStorage(true); }, true, ErrorDeviceFull},
      {"a bad location (0x208)", [](const sim::Device& d) { sim::SmsStore(d).AnswerNext(0x208, 1); }, false,
       ErrorBadArgument},
      {"0x1404", [](const sim::Device& d) { sim::SmsStore(d).AnswerNext(0x1404, 1); }, false, ErrorUnexpected},
      {"0x140B", [](const sim::Device& d) { sim::SmsStore(d).AnswerNext(0x140B, 1); }, false, ErrorUnexpected},
      {"the library's own bad-argument code", [](const sim::Device& d) { sim::SmsStore(d).AnswerNext(ErrorBadArgument, 1); },
       false, ErrorUnexpected},
  };
  Store().Add(std::vector<sim::SmsPart>{ReceivedPart(1, 4, 2, 1, 'a'), ReceivedPart(2, 4, 2, 2, 'b')});
  Folders();
  for (const Case& c : cases) {
    c.fault(*device_);
    if (c.writes) {
      SmsRecord record(kReceived, u"faulted");
      EXPECT_EQ(Write(kInbox, record.Get()), c.expected) << c.what;
    } else {
      EXPECT_TRUE(List(kInbox, c.expected).empty()) << c.what;
    }
    // Some faults, such as the full storage, last until they are cleared. The listing after this
    // proves that the connection survived the fault and that the two planted parts still form one
    // message.
    sim::FaultControl(*device_).Clear();
    EXPECT_EQ(List(kInbox).size(), 1u) << "the phone answers again after " << c.what;
  }
  EXPECT_EQ(Store().Parts().size(), 2u) << "no faulted store left a part behind";
}

// A connection lost part-way through a listing, after the parts' list came
// and before the parts' reads.
TEST_F(SmsContent, AConnectionLostDuringAListingEndsItAsLost) {
  Store().Add(std::vector<sim::SmsPart>{ReceivedPart(1, 4, 2, 1, 'a'), ReceivedPart(2, 4, 2, 2, 'b')});
  Folders();
  // One call gets through, the list of the folder's parts; the first read of a part then finds the
  // connection gone.
  sim::FaultControl(*device_).LoseConnectionAfter(1);
  EXPECT_TRUE(List(kInbox, ErrorConnectionLost).empty());
  EXPECT_TRUE(List(kInbox, ErrorConnectionLost).empty()) << "the connection stays lost";
}

// Searches run over what reads put into the PC-side cache, without the phone.
TEST_F(SmsContent, SearchFindsCachedMessagesByTextAndAddress) {
  Folders();
  SmsRecord first(kReceived, u"Hello there");
  SmsRecord second(kReceived, u"see you");
  SmsRecord third(kReceived, u"hello again", "+447700900123");
  // The three messages are stored through the library, but the search depends on the reads below,
  // which bring them into the cache.
  for (SmsRecord* record : {&first, &second, &third}) ASSERT_EQ(Write(kInbox, record->Get()), ResultOk);
  const std::vector<Listed> listed = List(kInbox);
  ASSERT_EQ(listed.size(), 3u);
  for (const Listed& item : listed) ReadText(kInbox, item);

  // Runs one search on the fixture's connection and turns the records found into their texts,
  // again halving the byte length.
  auto search = [&](uint32_t match, const char16_t* text) {
    return SearchCache<CA_SMS_DATA>(connection_, match, text, [](const CA_SMS_DATA& record) {
      return std::u16string(reinterpret_cast<const char16_t*>(record.text), record.textLength / 2);
    });
  };

  struct Case {
    uint32_t match;
    const char16_t* text;
    std::vector<std::u16string> expected;
  };
  // The expected texts are in ascending code unit order, not in listing order. The text match
  // ignores case, and "4477" is found in the address of the third message but in none of the
  // texts. "+49" matches the first two through their default address.
  const std::vector<Case> cases = {
      {0, nullptr, {u"Hello there", u"hello again", u"see you"}},
      {PellamMatchText, u"HELLO", {u"Hello there", u"hello again"}},
      {PellamMatchText, u"you", {u"see you"}},
      {PellamMatchText, u"4477", {}},
      {PellamMatchAddress, u"4477", {u"hello again"}},
      {PellamMatchAddress, u"hello", {}},
      {PellamMatchAll, u"+49", {u"Hello there", u"see you"}},
      {PellamMatchAll, u"absent", {}},
  };
  // The next hundred phone calls would fail, so the hits have to come from the cache.
  Store().AnswerNext(0x1409, 100);
  for (const Case& c : cases) {
    EXPECT_EQ(search(c.match, c.text), c.expected) << std::hex << c.match << " "
                                                   << platform::Utf16ToUtf8(c.text != nullptr ? c.text : u"");
  }

  // A delete takes the message out of the cache, and so out of the search.
  Store().AnswerNext(0, 0);
  // The line above lifts the armed failures, since a delete has to reach the phone. The item
  // deleted is "see you", which leaves two cached messages.
  Delete(kInbox, listed[1]);
  EXPECT_EQ(search(0, nullptr).size(), 2u);
}

TEST_F(SmsContent, ReceivedAndChangedMessagesReachTheListeners) {
  EventRecorder listener;
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaRegister, static_cast<ICANotify*>(&listener)), ResultOk);
  // The message is delivered through a second device object over the same folder, so it comes from
  // outside the library's connection.
  sim::SmsStore(sim::Device(device_->Folder())).Deliver(std::vector<sim::SmsPart>{ReceivedPart(0, 0, 0, 0, 'n')});
  // The event is waited for, up to the recorder's limit of twenty seconds, because it may arrive
  // after the delivery call has returned.
  EXPECT_TRUE(listener.WaitFor(CaEventNewContent));
  Folders();
  SmsRecord record(kReceived, u"changed");
  ASSERT_EQ(Write(kInbox, record.Get()), ResultOk);
  // The caller's own store is reported to its listener too, as a changed item and not as new
  // content.
  EXPECT_TRUE(listener.WaitFor(CaEventItemChanged));
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaUnregister, static_cast<ICANotify*>(&listener)), ResultOk);
}

TEST_F(SmsContent, ALostConnectionIsToldAndRefusesLaterCalls) {
  EventRecorder listener;
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaRegister, static_cast<ICANotify*>(&listener)), ResultOk);
  // The tree is read while the phone is still there, so that the refusal below comes from the lost
  // connection and not from a missing tree.
  Folders();
  sim::FaultControl(*device_).Unplug();
  EXPECT_TRUE(listener.WaitFor(CaEventConnectionLost));
  CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
  EXPECT_EQ(CAGetIDList(connection_, kInbox, 0, &list), ErrorConnectionLost);
  // Unregistering still answers ResultOk on a lost connection, and TearDown expects the same of
  // closing it.
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaUnregister, static_cast<ICANotify*>(&listener)), ResultOk);
}

}  // namespace
}  // namespace e2e
