// Text and multimedia messages of a feature phone that keeps them as message
// files, through the content-access exports: the phone's folders, listings
// that group split messages, reads in both formats and from the cache,
// writes matched against the phone's files, deletes, read marks, the phone's
// notifications, a replace on a full phone and the loss of the connection.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RuvAPI64.h"
#include "e2e/SmsCallers.h"
#include "e2e/WorldFixture.h"
#include "platform/Owners.h"
#include "platform/Text.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/Faults.h"
#include "sim/phone/MessageFileFixtures.h"
#include "sim/phone/MessageFiles.h"

namespace e2e {
namespace {

// The ids 1 to 6 are the same on both sides of these tests, but the phone's own folder is not: the
// content-access calls take 0xFF0A, while the simulated phone's methods take its code 10, the low
// byte 0x0A.
constexpr uint32_t kInbox = 1;
constexpr uint32_t kOutbox = 2;
constexpr uint32_t kSent = 3;
constexpr uint32_t kDrafts = 5;
constexpr uint32_t kWork = 0xFF0A;  // the phone's own folder of code 10
// The top digit of these flags is the kind, the next one the status and the low byte the encoding.
// Writes here leave the status 0; a read fills it in, so a received GSM message of status 2 reads
// as 0x1211.
constexpr uint32_t kReceived = 0x1011;  // GSM, kind 1
constexpr uint32_t kOutgoing = 0x3011;  // GSM, kind 3
constexpr uint32_t kOutgoingData = 0x3022;  // 8-bit data, kind 3

// The SMS-SUBMIT fields a test looks at: TP-DCS and TP-UDL.
struct SubmitShape {
  // No expected case uses 0xFF, so a SUBMIT too short to parse fails the comparison instead of
  // passing by chance.
  uint8_t dcs = 0xFF;
  uint8_t udl = 0;
};
// Finds TP-DCS and TP-UDL by skipping the recipient, whose length varies. For "+4970", four
// digits, `address` is 4 + 2 = 6, the index of TP-PID; TP-DCS is then octet 7, the one-octet TP-VP
// octet 8 and TP-UDL octet 9. A validity period of another length would shift the result.
SubmitShape ShapeOf(const std::vector<uint8_t>& tpdu) {
  // First octet, TP-MR, TP-DA (length in digits, type, semi-octets), TP-PID,
  // TP-DCS, a relative TP-VP, TP-UDL.
  if (tpdu.size() < 3) return {};
  // The length octet counts digits, two to an octet, so an odd count rounds up: five digits take
  // three octets.
  const size_t address = 2 + 2 + (tpdu[2] + 1u) / 2;
  if (tpdu.size() < address + 4) return {};
  return {tpdu[address + 1], tpdu[address + 3]};
}

// Gives each test a simulated phone with an extra folder and one open text-message connection, and
// checks the library from both ends. The helpers go through the exports with `connection_`, while
// Phone() looks straight at the files on the same device, so a write can be checked without
// trusting a read. Read and Write open and end their own operation on every path and hand back the
// result code, which lets a test expect a failure. An ASSERT inside a helper ends that helper
// only, not the test.
class MessageFilesPhone : public World {
 protected:
  // The order matters: the time setting is in the environment before the world and the library
  // start, and the device exists before Open looks for it by serial.
  void SetUp() override {
    ::setenv("RUVAPI_TIME_DIVISOR", "50", 1);
    World::SetUp();
    device_.emplace(sim::DeviceBuilder("QEL-MSGF", 0x1000001).Capability("Zintra_MSGServer", "1").Build());
    Phone().AddFolder({10, u"Work"});
    ASSERT_EQ(CAAPI_Initialize(30), 1u);
    Open(ContentSms);
  }
  // Undoes SetUp in reverse: connection, library, then world. GoogleTest runs this after a fatal
  // failure in SetUp too, so the connection may still be null here. `device_` is a member and
  // outlives all of it.
  void TearDown() override {
    if (connection_ != nullptr) {
      EXPECT_EQ(RuvCloseCA(connection_), ResultOk);
    }
    EXPECT_EQ(CAAPI_Terminate(), 0u);
    ::unsetenv("RUVAPI_TIME_DIVISOR");
    World::TearDown();
  }

  // Holds one connection at a time: an open one is closed first, so a test can switch to another
  // content type or another phone halfway, and TearDown has just one left to close.
  void Open(uint32_t contentType, const char16_t* serial = u"QEL-MSGF") {
    if (connection_ != nullptr) {
      ASSERT_EQ(RuvCloseCA(connection_), ResultOk);
    }
    // Cleared before the open, so that TearDown does not close the old handle a second time if the
    // open fails.
    connection_ = nullptr;
    uint32_t media = 1;
    ASSERT_EQ(RuvOpenCA(serial, &media, contentType, &connection_), ResultOk);
  }

  // Makes a new view on each call; the files live in the device, so what one view adds the next
  // one sees. Needs `device_` to be set.
  sim::MessageFiles Phone() const { return sim::MessageFiles(*device_); }

  // Returns id and name in the order the library gives them, which the folder test compares as
  // well. Each test calls this on its connection before its first listing or write, often dropping
  // the result.
  std::vector<std::pair<uint32_t, std::string>> Folders() {
    CA_FOLDER_INFO root{};
    root.size = sizeof(root);
    EXPECT_EQ(CAGetFolderInfo(connection_, &root), ResultOk);
    std::vector<std::pair<uint32_t, std::string>> folders;
    for (uint32_t i = 0; i < root.subFolderCount; ++i) {
      // The names are converted into strings of their own here, because the structure that holds
      // them is freed below.
      folders.emplace_back(root.subFolders[i].folderId, platform::ToUtf8(root.subFolders[i].name));
    }
    EXPECT_EQ(CAFreeFolderInfoStructure(&root), ResultOk);
    return folders;
  }

  std::vector<Listed> List(uint32_t folder, uint32_t expected = ResultOk) {
    return ListItems(connection_, folder, expected);
  }

  // Queues one write (a replace when `replaced` names a listed item) and
  // commits it; the item's result.
  uint32_t Write(uint32_t folder, uint32_t format, void* record, const Listed* replaced = nullptr) {
    void* operation = nullptr;
    EXPECT_EQ(CABeginOperation(connection_, 0, &operation), ResultOk);
    // A copy, because the id takes a pointer to writable bytes and the listed item is const. It
    // lives to the end of the function, past the commit that carries out the queued write.
    std::vector<uint8_t> key = replaced != nullptr ? replaced->key : std::vector<uint8_t>{};
    // Index 0 with no key stands for a new message; a listed item's index and key make the write a
    // replace.
    CA_ITEM_ID id{sizeof(CA_ITEM_ID), folder, replaced != nullptr ? replaced->index : 0,
                  static_cast<uint32_t>(key.size()), key.empty() ? nullptr : key.data(), 0};
    // A write refused at this point is never committed, and its code is the answer.
    // ErrorBadArgument can therefore come from here or from the commit, and the tests do not tell
    // the two apart.
    uint32_t result = CAWriteItem(operation, &id, 0, format, record);
    if (result == ResultOk) {
      CA_COMMIT_RESULTS results{};
      const uint32_t committed = CACommitOperations(operation, &results);
      if (results.count == 1) result = results.entries[0].result;
      // The commit may report success as a whole while its item failed, or repeat the item's code.
      // Any third value fails the test.
      EXPECT_TRUE(committed == ResultOk || committed == result) << std::hex << committed;
      // The result entries come from the process heap and belong to the caller.
      HeapFree(GetProcessHeap(), 0, results.entries);
    }
    EXPECT_EQ(CAEndOperation(operation), ResultOk);
    return result;
  }

  // Unlike a write, a read needs no commit: the record is filled when CAReadItem returns. The
  // caller owns what the record then points to and frees it with CAFreeItemData in the same
  // format.
  uint32_t Read(uint32_t folder, const Listed& item, uint32_t flags, uint32_t format, void* record) {
    void* operation = nullptr;
    EXPECT_EQ(CABeginOperation(connection_, 0, &operation), ResultOk);
    std::vector<uint8_t> key = item.key;
    CA_ITEM_ID id{sizeof(CA_ITEM_ID), folder, item.index, static_cast<uint32_t>(key.size()), key.data(), 0};
    const uint32_t result = CAReadItem(operation, &id, flags, format, record);
    EXPECT_EQ(CAEndOperation(operation), ResultOk);
    return result;
  }

  // The text of a native read, and its record's flags and address.
  struct ReadSms {
    uint32_t result = 0;
    std::u16string text;
    uint32_t flags = 0;
    std::string address;
    uint16_t year = 0;
  };
  // Copies everything out of the record before freeing it. A failed read is not a test failure
  // here: the code is left in `result` for the caller to check, and the record is freed all the
  // same.
  ReadSms ReadText(uint32_t folder, const Listed& item, uint32_t flags = 0) {
    CA_SMS_DATA record{};
    record.size = sizeof(record);
    ReadSms read;
    read.result = Read(folder, item, flags, ItemDataNative, &record);
    // `textLength` is in bytes: "hello" gives 10, which makes five UTF-16 units.
    read.text.assign(reinterpret_cast<const char16_t*>(record.text), record.textLength / 2);
    read.flags = record.flags;
    read.year = record.date.year;
    // An empty `address` therefore means that the record had no address or more than one.
    if (record.addressCount == 1) read.address = platform::ToUtf8(record.addresses[0].address);
    EXPECT_EQ(CAFreeItemData(connection_, ItemDataNative, &record), ResultOk);
    return read;
  }

  void Delete(uint32_t folder, const Listed& item) { DeleteListed(connection_, folder, item); }

  std::optional<sim::Device> device_;
  void* connection_ = nullptr;
};

TEST_F(MessageFilesPhone, FoldersAreThePredefinedOnesAndThePhonesOwnByCode) {
  const std::vector<std::pair<uint32_t, std::string>> expected = {
      {1, "predefinbox"},   {2, "predefoutbox"},    {3, "predefsent"}, {4, "predefarchive"},
      {5, "predefdrafts"}, {6, "predeftemplates"}, {kWork, "Work"}};
  EXPECT_EQ(Folders(), expected);
  SmsRecord record(kOutgoing, u"to work");
  ASSERT_EQ(Write(kWork, ItemDataNative, record.Get()), ResultOk);
  // Written under 0xFF0A and looked up under 10, which ties the two numberings together.
  const std::vector<sim::MessageFile> files = Phone().Files(10);
  ASSERT_EQ(files.size(), 1u) << "code 10 is the folder named a";
  EXPECT_EQ(platform::Utf16ToUtf8(Phone().FolderPath(10).FolderText()), "\\\\C:\\predefmessages\\a\\");
  EXPECT_TRUE(Phone().ExchangeNames().empty()) << "the phone took the exchange folder in";
  const std::vector<Listed> listed = List(kWork);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(ReadText(kWork, listed[0]).text, u"to work");
}

TEST_F(MessageFilesPhone, SplitPartsListAsOneMessageAndReadInPartOrder) {
  // The last argument is the status, 2, which comes back as the second digit of 0x1211 below.
  Phone().Add(sim::TextMessageFile(1, "single", "+4911", 2));
  // The phone lists the parts of one message as 3, 1, 2.
  Phone().AddSplit(sim::SplitTextMessage(1, {"first ", "second ", "third"}, {3, 1, 2}, "+4922", 0x2000000));
  Phone().Add(sim::MultimediaMessageFile(1, {0x8C, 0x84}, "+4933"));
  Folders();
  ListingWatch watch;
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaRegister, static_cast<ICANotify*>(&watch)), ResultOk);
  const std::vector<Listed> listed = List(kInbox);
  // Five files make five progress items, though just two messages are listed: one single text,
  // three parts that fold into one message, and a multimedia file that is passed over.
  ASSERT_TRUE(watch.WaitForProgress(5)) << "one progress item per file";
  ASSERT_EQ(listed.size(), 2u) << "the multimedia file is no text message";
  const std::vector<sim::MessageFile> files = Phone().Files(1);
  ASSERT_EQ(files.size(), 5u);
  // Key: minute, hour | day | month of the name's time, folder, message id.
  EXPECT_EQ(listed[1].key[2], 0);
  // Folder and message id are stored high byte first, so bytes 2 and 3 hold 0 and 1 for the inbox.
  EXPECT_EQ(listed[1].key[3], 1);
  const uint32_t id = static_cast<uint32_t>(listed[1].key[4] << 24 | listed[1].key[5] << 16 |
                                            listed[1].key[6] << 8 | listed[1].key[7]);
  // The phone lists part 3 first, so the key carries the id of part 3, yet the text read below
  // still starts with part 1.
  EXPECT_EQ(id, files[1].messageId) << "the first file listed stands for the message";
  EXPECT_EQ(files[1].partNumber, 3);

  const ReadSms single = ReadText(kInbox, listed[0]);
  EXPECT_EQ(single.text, u"single");
  EXPECT_EQ(single.flags, 0x1211u) << "received, status 2, GSM";
  EXPECT_EQ(single.address, "+4911");
  const ReadSms split = ReadText(kInbox, listed[1]);
  EXPECT_EQ(split.result, ResultOk);
  EXPECT_EQ(split.text, u"first second third");
  EXPECT_EQ(split.address, "+4922");
  EXPECT_EQ(split.flags, 0x1511u);
  EXPECT_NE(split.year, 0) << "the time of the name of part 1";
  // The watch is a local object, so it has to be unregistered before the test returns.
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaUnregister, static_cast<ICANotify*>(&watch)), ResultOk);
}

TEST_F(MessageFilesPhone, ReadsAsVersitTextByIndexAndFromTheCache) {
  Phone().Add(sim::TextMessageFile(1, "hello", "+4912345"));
  Folders();
  const std::vector<Listed> listed = List(kInbox);
  ASSERT_EQ(listed.size(), 1u);
  VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, 0, nullptr};
  // With an empty key the index alone must find the message.
  Listed byIndex{listed[0].index, {}};
  ASSERT_EQ(Read(kInbox, byIndex, 0, ItemDataVersit, &versit), ResultOk);
  // Built from the given length, not from a terminator.
  const std::string text(reinterpret_cast<const char*>(versit.text), versit.length);
  EXPECT_NE(text.find("TEXT:hello\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("TEL:+4912345\r\n"), std::string::npos) << text;
  EXPECT_EQ(CAFreeItemData(connection_, ItemDataVersit, &versit), ResultOk);

  EXPECT_EQ(ReadText(kInbox, listed[0]).text, u"hello");
  // Gone from the phone, the message still reads from the PC-side cache.
  ASSERT_EQ(Phone().Delete(Phone().Files(1)[0].messageId), 0u);
  EXPECT_EQ(ReadText(kInbox, listed[0], CaReadFromCache).text, u"hello");
  // Without the cache flag the read asks the phone and fails, even though the cached copy was
  // there a moment ago.
  EXPECT_EQ(ReadText(kInbox, listed[0]).result, ErrorBadArgument) << "the phone no longer has it";
}

TEST_F(MessageFilesPhone, HeadersThePhoneWouldNotWriteGiveNoText) {
  sim::MessageFile old = sim::TextMessageFile(1, "old", "+49");
  old.version = 1;
  Phone().Add(old);
  sim::MessageFile promised = sim::TextMessageFile(1, "short", "+49");
  // The header now claims far more payload than the file holds. Such a message still lists and
  // reads with success, only without text, whereas the version 1 file gives an error.
  promised.payloadLength = 400;
  promised.totalLength = 576;
  Phone().Add(promised);
  Folders();
  const std::vector<Listed> listed = List(kInbox);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(ReadText(kInbox, listed[0]).result, ErrorNotAvailable) << "version 1";
  const ReadSms beyond = ReadText(kInbox, listed[1]);
  EXPECT_EQ(beyond.result, ResultOk) << "a header longer than its file";
  EXPECT_TRUE(beyond.text.empty());
}

struct WriteCase {
  const char* what;
  uint32_t flags;
  std::u16string text;
  size_t parts;
  uint8_t dcs;
  // One TP-UDL for each part, so it needs exactly `parts` entries; `dcs` applies to all of them.
  std::vector<uint8_t> udl;
};

// TP-UDL counts the concatenation header too. 161 GSM characters split into 153 and 8, and with
// seven septets of header give 160 and 15. 71 UCS-2 characters split into 67 and 4, that is 134
// and 8 bytes, and with six bytes of header give 140 and 14.
TEST_F(MessageFilesPhone, WritesMatchThePhonesFilesAndReadBack) {
  const std::u16string wide = u"\u4E2D";
  const std::vector<WriteCase> cases = {
      {"160 GSM codes", kOutgoing, std::u16string(160, u'a'), 1, 0, {160}},
      {"161 GSM codes: 153 and 8 after the header's seven septets", kOutgoing, std::u16string(161, u'b'), 2, 0,
       {160, 15}},
      {"70 UCS-2 characters", kOutgoing, std::u16string(70, wide[0]), 1, 8, {140}},
      {"71 UCS-2 characters: 134 and 8 bytes after the header", kOutgoing, std::u16string(71, wide[0]), 2, 8,
       {140, 14}},
      {"8-bit data: its bytes unchanged", kOutgoingData, u"\u0201\u0403\u00FF", 1, 4, {6}},
      {"an empty text is one space", kOutgoing, u"", 1, 0, {1}},
  };
  Folders();
  for (const WriteCase& c : cases) {
    SmsRecord record(c.flags, c.text, "+4970");
    ASSERT_EQ(Write(kDrafts, ItemDataNative, record.Get()), ResultOk) << c.what;
  }
  const std::vector<sim::MessageFile> files = Phone().Files(5);
  // Runs on across the cases, since the phone lists the files in the order they were written: the
  // six cases make eight files.
  size_t file = 0;
  for (const WriteCase& c : cases) {
    for (size_t part = 0; part < c.parts; ++part, ++file) {
      ASSERT_LT(file, files.size()) << c.what;
      const sim::MessageFile& written = files[file];
      const SubmitShape shape = ShapeOf(written.payload);
      EXPECT_EQ(shape.dcs, c.dcs) << c.what;
      EXPECT_EQ(shape.udl, c.udl[part]) << c.what;
      EXPECT_EQ(written.address, u"+4970") << c.what;
      // Text messages carry kind '2' in their file; multimedia messages carry '1'.
      EXPECT_EQ(written.kind, u'2') << c.what;
      EXPECT_EQ(written.version, 2) << c.what;
      // An unsplit message has a part count of 0, not 1.
      EXPECT_EQ(written.partCount, c.parts > 1 ? c.parts : 0) << c.what;
      if (c.parts > 1) {
        EXPECT_EQ(written.partNumber, part + 1) << c.what;
        EXPECT_NE(written.GroupKey, 0) << c.what;
        // `file - part` is the first part of the same message, so all its parts must share one
        // key.
        EXPECT_EQ(written.GroupKey, files[file - part].GroupKey) << c.what;
      }
    }
  }
  EXPECT_EQ(file, files.size());
  // `file` is 8 here, so this is file 6, the 8-bit case; file 7 is the empty text. The three
  // characters go out low byte first as six bytes.
  EXPECT_EQ(ShapeOf(files[file - 2].payload).udl, 6);
  const std::vector<uint8_t> data(files[file - 2].payload.end() - 6, files[file - 2].payload.end());
  EXPECT_EQ(data, (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04, 0xFF, 0x00})) << "8-bit data goes out unchanged";

  const std::vector<Listed> listed = List(kDrafts);
  // Eight files list as six messages, because the two split ones fold together again.
  ASSERT_EQ(listed.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const ReadSms read = ReadText(kDrafts, listed[i]);
    const std::u16string expected = cases[i].text.empty() ? u" " : cases[i].text;
    EXPECT_EQ(read.text, expected) << cases[i].what;
    EXPECT_EQ(read.address, "+4970") << cases[i].what;
  }
}

TEST_F(MessageFilesPhone, OutboxStatusKindAndFolderRefusals) {
  Folders();
  SmsRecord outgoing(kOutgoing, u"to send", nullptr);
  ASSERT_EQ(Write(kOutbox, ItemDataNative, outgoing.Get()), ResultOk);
  const std::vector<sim::MessageFile> outbox = Phone().Files(2);
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0].status, 7) << "the outbox names its messages with status 7";
  EXPECT_TRUE(outbox[0].address.empty()) << "named without a recipient";
  const std::vector<Listed> listed = List(kOutbox);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(ReadText(kOutbox, listed[0]).address.empty()) << "the stand-in recipient is no address";

  // The kind has to fit the folder: received messages are refused in the outbox and the sent
  // folder, outgoing ones in the inbox.
  SmsRecord received(kReceived, u"in");
  EXPECT_EQ(Write(kOutbox, ItemDataNative, received.Get()), ErrorBadArgument);
  EXPECT_EQ(Write(kSent, ItemDataNative, received.Get()), ErrorBadArgument);
  EXPECT_EQ(Write(kInbox, ItemDataNative, outgoing.Get()), ErrorBadArgument);
  EXPECT_EQ(Write(9, ItemDataNative, outgoing.Get()), ErrorBadArgument) << "a folder the phone does not have";
  EXPECT_EQ(Write(0, ItemDataNative, outgoing.Get()), ErrorBadArgument) << "the root holds no messages";
  // A backslash in the recipient is refused, and neither the drafts nor the exchange folder may
  // hold anything afterwards.
  SmsRecord unsafe(kOutgoing, u"x", "a\\b");
  EXPECT_EQ(Write(kDrafts, ItemDataNative, unsafe.Get()), ErrorBadArgument);
  EXPECT_TRUE(Phone().Files(5).empty());
  EXPECT_TRUE(Phone().ExchangeNames().empty());
}

TEST_F(MessageFilesPhone, TheDefaultRecipientIsASetting) {
  ::setenv("RUVAPI_DEFAULT_SMS_ADDRESS", "+4900", 1);
  Folders();
  SmsRecord record(kOutgoing, u"x", nullptr);
  const uint32_t written = Write(kDrafts, ItemDataNative, record.Get());
  ::unsetenv("RUVAPI_DEFAULT_SMS_ADDRESS");
  // Checked only after the variable is unset, so that a failure here does not leave the setting
  // behind for later tests.
  ASSERT_EQ(written, ResultOk);
  const std::vector<sim::MessageFile> files = Phone().Files(5);
  ASSERT_EQ(files.size(), 1u);
  // TP-DA of the SUBMIT: four digits, international, "4900" in semi-octets.
  ASSERT_GE(files[0].payload.size(), 6u);
  EXPECT_EQ(std::vector<uint8_t>(files[0].payload.begin() + 2, files[0].payload.begin() + 6),
            (std::vector<uint8_t>{4, 0x91, 0x94, 0x00}));
}

// A phone with room for one part of a message of three: the part that does
// not fit takes the others out of the exchange folder again.
TEST_F(MessageFilesPhone, AMessageThatDoesNotFitLeavesNoPartBehind) {
  const sim::Device tight = sim::DeviceBuilder("QEL-TIGHT", 0x1000001)
                                .Capability("Zintra_MSGServer", "1")
                                .Memory("DEV", 'C', 250)
                                .Build();
  sim::MessageFiles phone(tight);
  // Shows that the exchange folder starts empty, so that finding it empty after the failed write
  // means something.
  ASSERT_TRUE(phone.ExchangeNames().empty());
  Open(ContentSms, u"QEL-TIGHT");
  Folders();
  // 316 characters make three parts, of 153, 153 and 10.
  SmsRecord record(kOutgoing, std::u16string(2 * 153 + 10, u'z'));
  EXPECT_EQ(Write(kDrafts, ItemDataNative, record.Get()), ErrorDeviceFull);
  EXPECT_TRUE(phone.ExchangeNames().empty());
  EXPECT_TRUE(phone.Files(5).empty()) << "no half message was taken in";
}

TEST_F(MessageFilesPhone, DeleteTakesEveryPart) {
  Phone().AddSplit(sim::SplitTextMessage(3, {"a", "b"}, {1, 2}, "+49"));
  Phone().Add(sim::TextMessageFile(3, "kept", "+49"));
  Folders();
  const std::vector<Listed> listed = List(kSent);
  ASSERT_EQ(listed.size(), 2u);
  // The first item is the split message; both its files must go, which leaves one of the three.
  Delete(kSent, listed[0]);
  const std::vector<sim::MessageFile> left = Phone().Files(3);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(List(kSent).size(), 1u);
}

TEST_F(MessageFilesPhone, ReadMarksAndImportsAreReported) {
  Phone().Add(sim::TextMessageFile(1, "unread", "+49", 4));
  Folders();
  EventRecorder events;
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaRegister, static_cast<ICANotify*>(&events)), ResultOk);
  const std::vector<Listed> listed = List(kInbox);
  ASSERT_EQ(listed.size(), 1u);
  // The record shows the message as it was before the mark, status 4, while the phone's file moves
  // on to status 5.
  const ReadSms read = ReadText(kInbox, listed[0], CaReadMarkRead);
  EXPECT_EQ(read.flags, 0x1411u) << "read while unread";
  EXPECT_TRUE(events.WaitFor(CaEventItemChanged));
  EXPECT_EQ(Phone().Files(1).at(0).status, 5) << "the phone marked it read";

  SmsRecord record(kOutgoing, u"new");
  ASSERT_EQ(Write(kDrafts, ItemDataNative, record.Get()), ResultOk);
  EXPECT_TRUE(events.WaitFor(CaEventNewContent)) << "the import's 0x6601";
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaUnregister, static_cast<ICANotify*>(&events)), ResultOk);
}

TEST_F(MessageFilesPhone, AReplaceOnAFullPhoneKeepsTheOldMessage) {
  Phone().Add(sim::TextMessageFile(5, "old", "+49"));
  Folders();
  std::vector<Listed> listed = List(kDrafts);
  ASSERT_EQ(listed.size(), 1u);
  SmsRecord record(kOutgoing, u"new");
  // The old message must survive the failed replace, and its listed key must still read it. The
  // same record is then written again with room on the phone.
  sim::FaultControl(*device_).FillStorage(true);
  EXPECT_EQ(Write(kDrafts, ItemDataNative, record.Get(), &listed[0]), ErrorDeviceFull);
  sim::FaultControl(*device_).FillStorage(false);
  ASSERT_EQ(Phone().Files(5).size(), 1u);
  EXPECT_EQ(ReadText(kDrafts, listed[0]).text, u"old");

  ASSERT_EQ(Write(kDrafts, ItemDataNative, record.Get(), &listed[0]), ResultOk);
  // Listed again because the new message is a different file from the one the old key names.
  listed = List(kDrafts);
  ASSERT_EQ(listed.size(), 1u) << "the old one went once the new one was in";
  EXPECT_EQ(ReadText(kDrafts, listed[0]).text, u"new");
}

TEST_F(MessageFilesPhone, ALostConnectionEndsTheListing) {
  Phone().Add(sim::TextMessageFile(1, "a", "+49"));
  Folders();
  EventRecorder events;
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaRegister, static_cast<ICANotify*>(&events)), ResultOk);
  sim::FaultControl(*device_).Unplug();
  List(kInbox, ErrorConnectionLost);
  EXPECT_TRUE(events.WaitFor(CaEventConnectionLost));
  // Unregistering must succeed without the phone, and so must the close in TearDown.
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaUnregister, static_cast<ICANotify*>(&events)), ResultOk);
}

// Reuses the fixture and its helpers on a multimedia connection: the base opens one for text
// messages, and Open closes that before opening the new one.
class MultimediaFilesPhone : public MessageFilesPhone {
 protected:
  void SetUp() override {
    MessageFilesPhone::SetUp();
    Open(ContentMms);
  }
};

TEST_F(MultimediaFilesPhone, WritesListsReadsAndDeletes) {
  Phone().Add(sim::TextMessageFile(1, "text", "+49"));
  Folders();
  std::vector<uint8_t> pdu = {0x8C, 0x80, 0x98, 'i', 'd', 0, 0x8D, 0x90};
  BSTR recipient = SysAllocString(u"someone@example.org");
  ITEM_ADDRESS address{sizeof(ITEM_ADDRESS), AddressEmail, recipient};
  CA_MMS_DATA record{};
  record.size = sizeof(record);
  record.flags = 0x3200;
  record.addressCount = 1;
  record.addresses = &address;
  record.dataSize = static_cast<uint32_t>(pdu.size());
  record.data = pdu.data();
  ASSERT_EQ(Write(kInbox, ItemDataNative, &record), ResultOk);
  EXPECT_EQ(Write(0, ItemDataNative, &record), ErrorBadArgument) << "the root holds no messages";
  EXPECT_EQ(Write(9, ItemDataNative, &record), ErrorBadArgument) << "a folder the phone does not have";
  // The record points to this string through `address`, so it is freed only after the last write
  // that uses it.
  SysFreeString(recipient);
  EXPECT_TRUE(Phone().ExchangeNames().empty());
  const std::vector<sim::MessageFile> files = Phone().Files(1);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].kind, u'1');
  EXPECT_EQ(files[1].payload, pdu) << "the PDU without a header";
  EXPECT_EQ(files[1].address, u"someone@example.org");
  EXPECT_EQ(files[1].status, 2);

  const std::vector<Listed> listed = List(kInbox);
  ASSERT_EQ(listed.size(), 1u) << "the text message is not listed";
  CA_MMS_DATA read{};
  read.size = sizeof(read);
  ASSERT_EQ(Read(kInbox, listed[0], 0, ItemDataNative, &read), ResultOk);
  EXPECT_EQ(std::vector<uint8_t>(read.data, read.data + read.dataSize), pdu);
  // Written with kind 3 and read back with kind 1: the kind follows from the folder, while the
  // status digit 2 is kept.
  EXPECT_EQ(read.flags, 0x1200u) << "status 2, kind 1 from the inbox";
  ASSERT_EQ(read.addressCount, 1);
  EXPECT_EQ(read.addresses[0].kind, AddressEmail);
  EXPECT_EQ(CAFreeItemData(connection_, ItemDataNative, &read), ResultOk);
  VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, 0, nullptr};
  EXPECT_EQ(Read(kInbox, listed[0], 0, ItemDataVersit, &versit), ErrorBadArgument) << "only format 1";

  record.dataSize = 0;
  // The address list is dropped because its string has been freed; the missing data is what gets
  // the write refused.
  record.addressCount = 0;
  EXPECT_EQ(Write(kInbox, ItemDataNative, &record), ErrorBadArgument) << "no data";
  Delete(kInbox, listed[0]);
  EXPECT_EQ(Phone().Files(1).size(), 1u);
}

TEST_F(MultimediaFilesPhone, AReadMessageStaysReadableFromTheCache) {
  Phone().Add(sim::MultimediaMessageFile(0x0A, {0x8C, 0x84, 0x01}, "+4912", 4));
  Folders();
  const std::vector<Listed> listed = List(kWork);
  ASSERT_EQ(listed.size(), 1u);
  // Frees the record after failed reads as well. The unchanged 0x3400 also shows that a plain read
  // does not mark the message as read.
  const auto readData = [&](uint32_t flags, uint32_t expected) {
    CA_MMS_DATA read{};
    read.size = sizeof(read);
    EXPECT_EQ(Read(kWork, listed[0], flags, ItemDataNative, &read), expected);
    std::vector<uint8_t> data(read.data, read.data + read.dataSize);
    if (expected == ResultOk) {
      EXPECT_EQ(read.flags, 0x3400u) << "status 4 kept, kind 3 outside the inbox";
    }
    EXPECT_EQ(CAFreeItemData(connection_, ItemDataNative, &read), ResultOk);
    return data;
  };
  EXPECT_EQ(readData(0, ResultOk), (std::vector<uint8_t>{0x8C, 0x84, 0x01}));
  ASSERT_EQ(Phone().Delete(Phone().Files(10).at(0).messageId), 0u);
  EXPECT_EQ(readData(CaReadFromCache, ResultOk), (std::vector<uint8_t>{0x8C, 0x84, 0x01}));
  readData(0, ErrorBadArgument);
}

// Every multimedia file listed costs a pause after its progress item, in
// which a listener's cancel reaches the listing.
TEST_F(MultimediaFilesPhone, AListingTellsItsProgressAndStopsWhenCancelled) {
  for (uint8_t i = 0; i < 100; ++i) Phone().Add(sim::MultimediaMessageFile(4, {0x8C, i}, "+49"));
  Folders();
  ListingWatch watch;
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaRegister, static_cast<ICANotify*>(&watch)), ResultOk);
  EXPECT_EQ(List(4).size(), 100u);
  // All 100 items of the first listing must have arrived before the limit is set. The watch counts
  // on across listings, so item 101 is the first of the second one, which then ends with
  // ErrorCancelled and no items.
  ASSERT_TRUE(watch.WaitForProgress(100));
  watch.CancelAt(101);
  EXPECT_TRUE(List(4, ErrorCancelled).empty());
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaUnregister, static_cast<ICANotify*>(&watch)), ResultOk);
}

}  // namespace
}  // namespace e2e
