// The text messages of a feature phone through the full backup and restore
// exports (device word 8): read and stored with the text-message messages on
// a phone without the message server, or its message store kept as files on
// one with it; each laid out as stored, brought back after a factory reset
// as the phone gave it (allowing for what the restore rewrites), and no fault
// at a step loses what the phone or the file held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "backup/XrbSections.h"
#include "e2e/BackupFileBytes.h"
#include "backup/families/DEHandlerQel.h"
#include "e2e/ItemLevelWorld.h"
#include "e2e/LostConnectionLoop.h"
#include "sim/phone/BookmarkFiles.h"
#include "sim/phone/Faults.h"
#include "sim/phone/PhoneFileSystem.h"
#include "sim/phone/Reset.h"
#include "tests/backup/ContainerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using backuptest::ByteBuilder;
using backuptest::Bytes;

// A stored message as the section holds it, read field by field.
struct StoredMessage {
  uint16_t location = 0;
  // In order: kind, status, first octet, then three more single bytes.
  Bytes fields;  // the six bytes of offsets 20 to 25
  // Each has a one-byte length before it in the section and is empty when that length is 0.
  Bytes stamp, spare;
  // Only the flag is kept. ReadMessage steps over the date itself, whose bytes are checked by the
  // field-by-field layout test.
  bool dated = false;
  // Each follows a 32-bit length. The first two also have a type byte before that length, which
  // ReadMessage drops.
  Bytes first, second, extra, data;
};

struct StoredBlock {
  uint8_t folder = 0;
  std::vector<StoredMessage> messages;
};

// The section of the message form, read with the container's own reader.
struct MessageSection {
  // The payload's first byte, which tells the message form from the file form. The rest of this
  // struct fits the message form only.
  uint8_t format = 0;
  std::vector<std::pair<uint8_t, std::u16string>> folders;
  std::vector<StoredBlock> blocks;
};

// Little-endian fields read in order from a section's bytes.
class SectionReader {
 public:
  explicit SectionReader(Bytes bytes) : bytes_(std::move(bytes)) {}
  // A read past the end records a failure and returns zeros of the length asked for, so U8 can
  // still index its byte and Number can still copy its width. Counts read after that are 0, which
  // ends the loops in ReadSection.
  Bytes Block(size_t length) {
    if (at_ + length > bytes_.size()) {
      ADD_FAILURE() << "past the section's end";
      // Moving to the end makes every later read of at least one byte fail too. AtEnd is then
      // true, but the failure has already been recorded.
      at_ = bytes_.size();
      return Bytes(length);
    }
    Bytes block(bytes_.begin() + static_cast<ptrdiff_t>(at_), bytes_.begin() + static_cast<ptrdiff_t>(at_ + length));
    at_ += length;
    return block;
  }
  uint8_t U8() { return Block(1)[0]; }
  uint16_t U16() { return static_cast<uint16_t>(Number(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Number(4)); }
  // The 16-bit length counts UTF-16 units, not bytes: "Work" is stored as 4 followed by 8 bytes.
  std::u16string String() {
    const Bytes units = Block(U16() * 2u);
    return std::u16string(reinterpret_cast<const char16_t*>(units.data()), units.size() / 2);
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  // Copies the bytes into the low end of a zeroed value, which relies on a little-endian host. The
  // bytes 01 00 give 1. The width must not exceed 8.
  uint64_t Number(size_t width) {
    uint64_t value = 0;
    const Bytes block = Block(width);
    std::memcpy(&value, block.data(), width);
    return value;
  }
  Bytes bytes_;
  size_t at_ = 0;
};

// The reads must stay in the order of the stored fields, because the reader only moves forward. In
// the nested calls the length is read first, as an argument is evaluated before the call it
// belongs to.
StoredMessage ReadMessage(SectionReader& reader) {
  StoredMessage message;
  message.location = reader.U16();
  message.fields = reader.Block(6);
  message.stamp = reader.Block(reader.U8());
  message.spare = reader.Block(reader.U8());
  message.dated = reader.U8() != 0;
  // The date takes 15 bytes: a 16-bit year, five single bytes and two 32-bit offsets, so 2 + 5 +
  // 8. It is there only when the flag is set.
  if (message.dated) reader.Block(15);
  reader.U8();
  message.first = reader.Block(reader.U32());
  reader.U8();
  message.second = reader.Block(reader.U32());
  message.extra = reader.Block(reader.U32());
  // This 16-bit value is not the byte count of the data, which has its own 32-bit length next.
  reader.U16();
  message.data = reader.Block(reader.U32());
  return message;
}

// The payload of the section `guid` in the file: after its header.
Bytes SectionPayload(const Bytes& file, const GUID& guid) {
  // A section shorter than its header gives an empty payload instead of an iterator past the end.
  // Reading that payload with SectionReader then fails the test.
  const Bytes section = e2e::SectionOf(file, guid);
  return section.size() < e2e::kSectionHeaderBytes ? Bytes{}
                                                   : Bytes(section.begin() + e2e::kSectionHeaderBytes, section.end());
}

using e2e::HostTree;

// A part of every field the record carries.
sim::SmsPart FullPart(uint8_t folder, uint8_t alphabet, Bytes data, uint8_t firstOctet = SmsFirstOctetSingle) {
  // Starts from a received part and overwrites what the tests compare, mostly with values other
  // than zero, so that a field dropped on the way shows up as a difference.
  sim::SmsPart part = e2e::ReceivedPart(0, 0, 0, 0, 'x');
  part.folder = folder;
  // The folder decides the direction: inbox parts are received and carry a time stamp, parts of
  // any other folder are outgoing and carry a date.
  part.kind = folder == SmsFolderInbox ? SmsKindReceived : SmsKindOutgoing;
  part.status = folder == SmsFolderInbox ? 3 : 1;
  part.firstOctet = firstOctet;
  part.byte23 = 0x41;
  part.alphabet = alphabet;
  part.spare = {0xEE, 0x01};
  part.extra = {7, 7, 7};
  // Must come before the data is moved away. The GSM alphabet counts septets, so 7 bytes give 56 /
  // 7 = 8; otherwise the length is the byte count, so 6 bytes give 6.
  part.udl = static_cast<uint16_t>(alphabet == SmsDeviceAlphabetGsm ? data.size() * 8 / 7 : data.size());
  part.userData = std::move(data);
  if (folder == SmsFolderInbox) {
    part.timeStamp = {0x42, 0x30, 0x51, 0x90, 0x03, 0x00, 0x40};
  } else {
    // The two offsets differ in size and sign, so swapping them or losing the sign would be
    // noticed.
    part.date = sim::SmsDate{2026, 12, 27, 9, 30, 15, 60, -30};
  }
  return part;
}

class QelMessages : public e2e::ItemLevelWorld {
 protected:
  static constexpr const char* kSerial = "QEL-MSG";

  // The extra bits add other sections to the same file, as the test with bookmarks does. Backup
  // and Restore must be given the same ones to cover the same sections.
  static DE_ITEMS Messages(uint32_t more = 0) { return Items(BackupMessagesBit | more, 0, 0, 0); }
  uint32_t Backup(void* handle, uint32_t more = 0) {
    const DE_ITEMS items = Messages(more);
    return DEBackup(handle, DEOptionBackup, &items, File().c_str());
  }
  uint32_t Restore(void* handle, uint32_t more = 0) {
    const DE_ITEMS items = Messages(more);
    return DERestore(handle, DEOptionRestore, &items, File().c_str());
  }
  // The phone without the message server, with a folder of the user's.
  sim::Device LayerPhone() {
    const sim::Device phone = AddFeaturePhone(kSerial, false);
    sim::SmsStore(phone).AddFolder({7, u"Work"});
    return phone;
  }
  // Makes a new store object on each call. An answer set with AnswerNext through one of them still
  // applies to later requests, so that state belongs to the phone and not to the object.
  static sim::SmsStore Store(const sim::Device& phone) { return sim::SmsStore(phone); }

  // Reads the file again on each call, so it shows the latest backup or any change a test has
  // written since.
  Bytes SectionBytes() { return SectionPayload(backuptest::ReadBytesOf(Path("backup.xrb")), backup::XrbSectionMessages); }
  // Walks the payload once: format, folder list, then the blocks with their messages. It suits the
  // message form only.
  MessageSection ReadSection() {
    MessageSection section;
    SectionReader reader(SectionBytes());
    section.format = reader.U8();
    for (uint8_t count = reader.U8(); count > 0; --count) {
      // The id is read in a statement of its own because the order in which the arguments of one
      // call are evaluated is not fixed. Reading both inside emplace_back could swap id and name.
      const uint8_t id = reader.U8();
      section.folders.emplace_back(id, reader.String());
    }
    for (uint8_t count = reader.U8(); count > 0; --count) {
      StoredBlock block;
      block.folder = reader.U8();
      for (uint16_t messages = reader.U16(); messages > 0; --messages) block.messages.push_back(ReadMessage(reader));
      section.blocks.push_back(block);
    }
    // Bytes left over mean that a field was read with the wrong width or that the writer added
    // something this reader does not know.
    EXPECT_TRUE(reader.AtEnd()) << "the section ends after its last block";
    return section;
  }
  std::vector<e2e::DeTold> ToldWith(uint32_t status) {
    std::vector<e2e::DeTold> found;
    for (const e2e::DeTold& told : log_.Entries()) {
      if (told.status == status) found.push_back(told);
    }
    return found;
  }
};

// Keeps the order of the blocks, so comparing the result checks their order as well as which
// folders have one.
std::vector<uint8_t> FolderIds(const MessageSection& section) {
  std::vector<uint8_t> ids;
  for (const StoredBlock& block : section.blocks) ids.push_back(block.folder);
  return ids;
}

TEST_F(QelMessages, TheMessageFormStoresTheUsersFoldersAndABlockForEachFolderOfMessages) {
  const sim::Device phone = LayerPhone();
  sim::SmsPart builtIn = FullPart(SmsFolderTemplates, 0, {0x41});
  builtIn.builtIn = true;
  std::vector<sim::SmsPart> parts;
  // Ten messages, more than the three reads that are answered, so the failing read falls in the
  // middle of the inbox and not at its end.
  for (int at = 0; at < 10; ++at) parts.push_back(FullPart(SmsFolderInbox, 0, {static_cast<uint8_t>(at)}));
  parts.push_back(FullPart(SmsFolderSent, 0, {0x20}));
  parts.push_back(builtIn);
  parts.push_back(FullPart(SmsFolderTemplates, 0, {0x21}));
  parts.push_back(FullPart(SmsFolderHidden, 0, {0x22}));
  parts.push_back(FullPart(7, 0, {0x23}));
  Store(phone).Add(parts);
  // The folder list, the inbox's list and three reads are answered; the fourth read fails.
  Store(phone).AnswerNext(SmsStatusNoMessage, 1, 5);

  void* handle = OpenWithCallback(kSerial);
  // A message that cannot be read does not fail the backup. It only cuts its block short and is
  // told in the log, as the checks below show.
  ASSERT_EQ(Backup(handle), ResultOk);
  ASSERT_TRUE(log_.WaitForStatus(0x1601));
  const MessageSection section = ReadSection();
  struct Case {
    const char* what;
    bool holds;
  };
  // The order counts: the hidden folder comes first although its id, 0x1A, is greater than 7.
  const std::vector<std::pair<uint8_t, std::u16string>> userFolders = {{SmsFolderHidden, u"Hidden"}, {7, u"Work"}};
  // All conditions are worked out while the table is built, so each one checks the number of
  // blocks before it indexes them. A missing block then fails its case instead of reading out of
  // bounds.
  const Case cases[] = {
      {"the message form", section.format == SectionFormatMessages},
      {"the folders above 5, the hidden one first", section.folders == userFolders},
      {"a block for each folder of messages, none for the hidden one",
       FolderIds(section) == std::vector<uint8_t>{SmsFolderInbox, SmsFolderSent, SmsFolderTemplates, 7}},
      {"the inbox's block ends before the message that could not be read",
       !section.blocks.empty() && section.blocks[0].messages.size() == 3},
      {"the blocks after it are whole", section.blocks.size() == 4 && section.blocks[1].messages.size() == 1},
      {"the built-in template counts as read and is not stored",
       section.blocks.size() == 4 && section.blocks[2].messages.size() == 1 &&
           section.blocks[2].messages[0].data == Bytes{0x21}},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.holds) << c.what;
  EXPECT_EQ(ToldWith(0x601).size(), 1u) << "the read that failed";
}

// Builds the whole payload by hand and compares it byte for byte. This pins the widths, type bytes
// and dates that ReadMessage skips.
TEST_F(QelMessages, TheMessageFormsSectionIsLaidOutFieldByField) {
  const sim::Device phone = AddFeaturePhone(kSerial, false);
  sim::SmsPart received = e2e::ReceivedPart(0, 0, 0, 0, 'a');
  received.timeStamp = {0x42, 0x30, 0x51, 0x90, 0x03, 0x00, 0x40};
  received.status = 3;
  sim::SmsPart sent = e2e::ReceivedPart(0, 0, 0, 0, 'b');
  sent.folder = SmsFolderSent;
  sent.kind = SmsKindOutgoing;
  // With no second number, the sent message must be stored with type 0 and length 0, which is the
  // U8(0).U32(0) in its last line below.
  sent.second = {};
  sent.date = sim::SmsDate{2026, 1, 2, 3, 4, 5, 60, 0};
  Store(phone).Add(std::vector<sim::SmsPart>{received, sent});
  void* handle = OpenWithCallback(kSerial);
  ASSERT_EQ(Backup(handle), ResultOk);

  // These must be the two numbers that ReceivedPart puts into a part, encoded as the phone stores
  // them.
  const Bytes address = sim::SmsNumberField("+4912345");
  const Bytes centre = sim::SmsNumberField("+447700900000");
  ByteBuilder expected;
  // The format, one folder with its name, then the number of blocks, 2. The empty hidden folder is
  // listed but gets no block.
  expected.U8(SectionFormatMessages).U8(1).U8(SmsFolderHidden).String(u"Hidden").U8(2);
  // The folder, one message, location 1, then the six single bytes that StoredMessage keeps as its
  // fields.
  expected.U8(SmsFolderInbox).U16(1).U16(1).U8(SmsKindReceived).U8(3).U8(SmsFirstOctetSingle).U8(0).U8(0).U8(0);
  // A stamp of 7 bytes, an empty spare and no date. The sent message below has it the other way
  // round: no stamp, but the flag 1 and 15 bytes of date.
  expected.U8(7).Append(received.timeStamp).U8(0).U8(0);
  expected.U8(SmsAddressOtherParty).U32(static_cast<uint32_t>(address.size())).Append(address);
  expected.U8(SmsAddressServiceCentre).U32(static_cast<uint32_t>(centre.size())).Append(centre);
  // No extra bytes, the 16-bit length, then one byte of data with its 32-bit count.
  expected.U32(0).U16(1).U32(1).U8('a');
  expected.U8(SmsFolderSent).U16(1).U16(1).U8(SmsKindOutgoing).U8(1).U8(SmsFirstOctetSingle).U8(0).U8(0).U8(0);
  expected.U8(0).U8(0).U8(1).U16(2026).U8(1).U8(2).U8(3).U8(4).U8(5).U32(60).U32(0);
  expected.U8(SmsAddressOtherParty).U32(static_cast<uint32_t>(address.size())).Append(address);
  expected.U8(0).U32(0).U32(0).U16(1).U32(1).U8('b');
  EXPECT_EQ(SectionBytes(), expected.Get());
}

TEST_F(QelMessages, EveryStoredMessageComesBackAfterAResetAsThePhoneGaveIt) {
  const sim::Device phone = LayerPhone();
  const Bytes ucs2 = {0x00, 0x48, 0x00, 0xE9, 0x04, 0x10};
  const Bytes septets = {0xC8, 0x34, 0x88, 0xFE, 0x06};
  // A split message: its two parts with their user-data headers.
  const Bytes firstHalf = {0x05, 0x00, 0x03, 0x2A, 0x02, 0x01, 0xC2};
  // The two headers share the reference 0x2A and the total 2 and differ in the part number, 1 and
  // 2. If a header were lost, the halves could no longer be joined.
  const Bytes secondHalf = {0x05, 0x00, 0x03, 0x2A, 0x02, 0x02, 0xC4};
  const uint8_t split = SmsFirstOctetSplit | SmsFirstOctetHeader;
  sim::SmsPart kept = FullPart(SmsFolderTemplates, 0, septets);
  // Templates keep their location, so this one gets a number that counting up from 1 would not
  // reach here. The comparison below then holds it to exactly 40.
  kept.location = 40;
  Store(phone).Add(std::vector<sim::SmsPart>{
      FullPart(SmsFolderInbox, SmsDeviceAlphabetUcs2, ucs2), FullPart(SmsFolderInbox, 0, septets),
      FullPart(SmsFolderInbox, 0, firstHalf, split), FullPart(SmsFolderInbox, 0, secondHalf, split),
      FullPart(SmsFolderSent, 0, septets), FullPart(SmsFolderArchive, SmsDeviceAlphabetUcs2, ucs2), kept,
      FullPart(7, 0, septets)});
  const std::vector<sim::SmsPart> before = Store(phone).Parts();
  // Reads the same messages through the content-access exports too, which checks that they still
  // read the same to a caller and not only in the store.
  const e2e::ItemTexts itemsBefore = ContentItems(U(kSerial), ContentSms);
  // Two empty lists would compare equal at the end and prove nothing.
  ASSERT_FALSE(itemsBefore.empty());

  void* handle = OpenWithCallback(kSerial);
  ASSERT_EQ(Backup(handle), ResultOk);
  sim::ResetPhone(phone);
  ASSERT_TRUE(Store(phone).Parts().empty());
  // A message stored since the backup: the restore's clear takes it.
  Store(phone).Add(std::vector<sim::SmsPart>{FullPart(SmsFolderArchive, 0, {0x99})});
  ASSERT_EQ(Restore(handle), ResultOk);
  ASSERT_TRUE(log_.WaitForStatus(0x1702));

  std::vector<sim::SmsFolderEntry> folders;
  ASSERT_EQ(Store(phone).Folders(folders), 0u);
  EXPECT_EQ(folders.back(), (sim::SmsFolderEntry{7, u"Work"})) << "the user's folder is made again";
  const std::vector<sim::SmsPart> after = Store(phone).Parts();
  // Eight messages are expected. The one added after the reset would make nine if the clear had
  // missed it. Stopping here also keeps the indexing below in range.
  ASSERT_EQ(after.size(), before.size());
  for (size_t at = 0; at < before.size(); ++at) {
    SCOPED_TRACE(at);
    sim::SmsPart expected = before[at];
    // Outside the templates the phone gives the locations anew, in order.
    if (expected.folder != SmsFolderTemplates) expected.location = after[at].location;
    EXPECT_EQ(after[at], expected);
  }
  EXPECT_EQ(ContentItems(U(kSerial), ContentSms), itemsBefore);
  EXPECT_TRUE(ToldWith(0x602).empty());
}

TEST_F(QelMessages, TheSentFolderComesBackReadAndARefusedMessageDoesNotStopTheOthers) {
  const sim::Device phone = AddFeaturePhone(kSerial, false);
  sim::SmsPart unsent = FullPart(SmsFolderSent, 0, {0x31});
  // A status other than 1, so that the last check can tell a status set by the restore from one
  // merely carried over.
  unsent.status = 5;
  Store(phone).Add(std::vector<sim::SmsPart>{unsent, FullPart(SmsFolderInbox, 0, {0x32}),
                                             FullPart(SmsFolderInbox, 0, {0x33})});
  void* handle = OpenWithCallback(kSerial);
  ASSERT_EQ(Backup(handle), ResultOk);
  sim::ResetPhone(phone);
  // The clear's folder list and its four lists, and the hidden folder made
  // again, are answered; the first store is refused.
  Store(phone).AnswerNext(SmsStatusBadRecord, 1, 6);
  // The refusal decides the result even though the two messages after it are stored.
  EXPECT_EQ(Restore(handle), ErrorDeviceRequest);
  ASSERT_TRUE(log_.WaitForStatus(0x1702));
  std::vector<sim::SmsPart> after = Store(phone).Parts();
  ASSERT_EQ(after.size(), 2u) << "the messages after the refused one are stored";
  log_.Clear();
  ASSERT_EQ(Restore(handle), ResultOk);
  after = Store(phone).Parts();
  // Three and not five: the second restore clears the two messages left by the first before it
  // writes all three.
  ASSERT_EQ(after.size(), 3u);
  const auto sent = std::find_if(after.begin(), after.end(), [](const sim::SmsPart& p) { return p.folder == 3; });
  ASSERT_NE(sent, after.end());
  EXPECT_EQ(sent->status, 1) << "a message of the sent folder comes back with status 1";
}

TEST_F(QelMessages, AClearThatCannotEmptyAFolderIsReportedAndTheRestoreStillRuns) {
  const sim::Device phone = AddFeaturePhone(kSerial, false);
  Store(phone).Add(std::vector<sim::SmsPart>{FullPart(SmsFolderInbox, 0, {0x41}), FullPart(SmsFolderHidden, 0, {1})});
  void* handle = OpenWithCallback(kSerial);
  ASSERT_EQ(Backup(handle), ResultOk);
  // The folder list and the inbox's list are answered; its one deletion is refused.
  Store(phone).AnswerNext(SmsStatusStoreFailed, 1, 2);
  const uint32_t result = Restore(handle);
  // Only failure is required here, not a particular code. What matters is the contents checked
  // below.
  EXPECT_NE(result, ResultOk) << "the refusal is reported";
  ASSERT_TRUE(log_.WaitForStatus(0x1702));
  const std::vector<sim::SmsPart> after = Store(phone).Parts();
  // The inbox holds the message it kept and the one restored; the hidden
  // folder's message, which no backup holds, is left alone.
  EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const sim::SmsPart& p) { return p.folder == 2; }), 2);
  // The hidden folder's message was there before the backup and must survive the clear, as a
  // restore could not bring it back.
  EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const sim::SmsPart& p) { return p.folder == 0x1A; }), 1);
}

TEST_F(QelMessages, ASectionOfAnotherFormatIsRefusedAndTheNextSectionStillRestored) {
  const sim::Device phone = AddFeaturePhone(kSerial, true);
  AddMessageFiles(phone);
  void* handle = OpenWithCallback(kSerial);
  // The bookmarks add a second section, which shows that the restore goes on after refusing the
  // messages.
  ASSERT_EQ(Backup(handle, BackupBookmarksBit), ResultOk);
  Bytes file = backuptest::ReadBytesOf(Path("backup.xrb"));
  const auto* guid = reinterpret_cast<const uint8_t*>(&backup::XrbSectionMessages);
  const auto at = std::search(file.begin(), file.end(), guid, guid + 16);
  ASSERT_NE(at, file.end());
  // The header takes 44 bytes: GUID 16, length 8, item count 4 and reserved 16. The check makes
  // sure that the byte about to be overwritten is the format byte.
  ASSERT_EQ(*(at + 44), SectionFormatFiles);
  *(at + 44) = 3;
  backuptest::WriteBytesTo(Path("backup.xrb"), file);
  // Taken before the reset, so the comparison after the restore proves that the bookmarks were
  // written again.
  const auto bookmarks = HostTree(sim::BookmarkHostFolder(phone));
  sim::ResetPhone(phone);
  EXPECT_EQ(Restore(handle, BackupBookmarksBit), ErrorUnknownKind);
  EXPECT_EQ(HostTree(sim::BookmarkHostFolder(phone)), bookmarks);
  EXPECT_EQ(sim::MessageFiles(phone).Restored(), 0u);
}

// --- The file form ---------------------------------------------------------------------

// What a phone that keeps its messages as files holds of them: the message
// tree and the settings folder, file by file, with the record's count of
// restores left out (the phone counts each restore it is told of).
struct HeldFiles {
  // Keyed by path below the folder. Directories have entries of their own that end in a slash,
  // such as "b/", so an empty folder counts as a difference.
  std::map<std::string, std::string> tree;
  std::map<std::string, std::string> settings;
  bool operator==(const HeldFiles&) const = default;
};

fs::path MessageHost(const sim::Device& phone) { return phone.DriveFolder('C') / "predefmessages"; }
fs::path SettingsHost(const sim::Device& phone) {
  return phone.DriveFolder('C') / "predefhiddenfolder" / "oru_msg_platform" / "settings";
}

HeldFiles Held(const sim::Device& phone) {
  HeldFiles held{HostTree(MessageHost(phone)), HostTree(SettingsHost(phone))};
  for (auto& [name, bytes] : held.settings) {
    // The search text is 11 characters long, so the closing quote is looked for from at + 11. For
    // the count 2 the 13 characters of restored="2" and the space before it are removed.
    const size_t at = bytes.find(" restored=\"");
    if (at != std::string::npos) bytes.erase(at, bytes.find('"', at + 11) + 1 - at);
  }
  return held;
}

class QelMessageFiles : public QelMessages {
 protected:
  sim::Device Phone(const char* serial) {
    if (std::string(serial) == "QEL-0001") {
      // The lock is held until the function returns, so the message files of the default phone are
      // added under it as well.
      sim::WorldLock lock;
      sim::CreateDefaultDevices(lock, sim::WorldFolder());
      const sim::Device phone = *sim::FindDevice(std::string_view(serial));
      AddMessageFiles(phone);
      return phone;
    }
    // The flag gives the phone the message server, and with it the file form. LayerPhone passes
    // false to get the message form.
    const sim::Device phone = AddFeaturePhone(serial, true);
    AddMessageFiles(phone);
    return phone;
  }
  static std::vector<sim::MessageFolder> Folders(const sim::Device& phone) {
    std::vector<sim::MessageFolder> folders;
    EXPECT_EQ(sim::MessageFiles(phone).Folders(folders), 0u);
    return folders;
  }
};

TEST_F(QelMessageFiles, TheStoreComesBackFileByFileAfterAReset) {
  // Runs once on a phone from the default set and once on one built for the test, since Phone
  // prepares the two in different ways.
  for (const char* serial : {"QEL-0001", "QEL-MSGF"}) {
    SCOPED_TRACE(serial);
    const sim::Device phone = Phone(serial);
    const HeldFiles before = Held(phone);
    ASSERT_EQ(before.settings.size(), 1u) << "the store's record";
    const e2e::ItemTexts textsBefore = ContentItems(U(serial), ContentSms);
    const e2e::ItemTexts multimediaBefore = ContentItems(U(serial), ContentMms);
    ASSERT_EQ(textsBefore.size(), 3u);
    ASSERT_EQ(multimediaBefore.size(), 2u);

    void* handle = OpenWithCallback(serial);
    ASSERT_EQ(Backup(handle), ResultOk);
    EXPECT_EQ(SectionBytes().at(0), SectionFormatFiles);
    sim::ResetPhone(phone);
    ASSERT_EQ(Folders(phone).size(), 6u) << "the reset took the phone's own folder";
    // Makes sure that the reset really changed the files. Otherwise the comparison after the
    // restore would pass even if nothing had been written.
    ASSERT_NE(Held(phone), before);
    log_.Clear();
    ASSERT_EQ(Restore(handle), ResultOk);
    ASSERT_TRUE(log_.WaitForStatus(0x1702));
    EXPECT_EQ(Held(phone), before);
    const std::vector<sim::MessageFolder> folders = Folders(phone);
    ASSERT_EQ(folders.size(), 7u);
    EXPECT_EQ(folders[6].name, u"Work") << "the phone's own folder is named again";
    EXPECT_EQ(ContentItems(U(serial), ContentSms), textsBefore);
    EXPECT_EQ(ContentItems(U(serial), ContentMms), multimediaBefore);
    // Read from the phone itself because Held cuts this count out of the record.
    EXPECT_EQ(sim::MessageFiles(phone).Restored(), 1u) << "the phone was told once";
    EXPECT_TRUE(ToldWith(0x602).empty());
  }
}

TEST_F(QelMessageFiles, ARestoreLeavesTheStoredTreeAndTheSettingsFilesItDidNotHold) {
  const sim::Device phone = Phone("QEL-MSGF");
  const HeldFiles before = Held(phone);
  void* handle = OpenWithCallback("QEL-MSGF");
  ASSERT_EQ(Backup(handle), ResultOk);
  // The temporary stream is closed at the end of the statement, so the file is complete on disk
  // before the restore starts.
  std::ofstream(MessageHost(phone) / "1" / "extra.bin") << "extra";
  fs::create_directories(MessageHost(phone) / "b");
  std::ofstream(MessageHost(phone) / "b" / "deep.bin") << "deep";
  std::ofstream(SettingsHost(phone) / "phone.cfg") << "the phone's own";
  ASSERT_EQ(Restore(handle), ResultOk);
  HeldFiles after = Held(phone);
  EXPECT_EQ(after.settings.count("phone.cfg"), 1u) << "a settings file the backup did not hold stays";
  after.settings.erase("phone.cfg");
  // The folder the phone made stays, empty.
  EXPECT_EQ(after.tree.count("b/deep.bin"), 0u);
  // Only the directory's own entry is taken out. Anything left inside it, or the extra file in
  // folder 1, would still fail the comparison that follows.
  after.tree.erase("b/");
  EXPECT_EQ(after, before);
}

TEST_F(QelMessageFiles, APhoneWithoutTheSettingsFolderIsNotToldOfARestore) {
  const sim::Device phone = Phone("QEL-MSGF");
  void* handle = OpenWithCallback("QEL-MSGF");
  ASSERT_EQ(Backup(handle), ResultOk);
  fs::remove_all(SettingsHost(phone));
  EXPECT_EQ(Restore(handle), ErrorDeviceRequest);
  // The restore must not make the folder itself; a phone without it stays without it.
  EXPECT_FALSE(fs::exists(SettingsHost(phone)));
  EXPECT_EQ(sim::MessageFiles(phone).Restored(), 0u);
}

TEST_F(QelMessageFiles, HostileRecordsAndCountsAreRefusedAndNothingIsWrittenElsewhere) {
  const sim::Device phone = Phone("QEL-MSGF");
  void* handle = OpenWithCallback("QEL-MSGF");
  ASSERT_EQ(Backup(handle), ResultOk);
  const Bytes good = backuptest::ReadBytesOf(Path("backup.xrb"));
  const HeldFiles before = Held(phone);
  // Patches the first match in a copy of the good file. The replacement must be as long as the
  // text it replaces, so that the lengths and offsets stored around it stay valid.
  const auto replaced = [&](std::u16string_view what, std::u16string_view with) {
    Bytes file = good;
    const auto* first = reinterpret_cast<const uint8_t*>(what.data());
    const auto at = std::search(file.begin(), file.end(), first, first + what.size() * 2);
    EXPECT_NE(at, file.end());
    if (at != file.end()) std::memcpy(&*at, with.data(), with.size() * 2);
    return file;
  };
  const std::u16string name = sim::MessageFiles(phone).Files(10).at(0).name;
  std::u16string climbing = name;
  // Three characters replace three, so the name keeps its length and only its meaning changes: it
  // now points to the parent folder.
  climbing.replace(0, 3, u"..\\");
  ByteBuilder count;
  count.U32(0xFFFFFF);
  struct Case {
    const char* what;
    Bytes file;
    // 2 in both cases: the refused file and the directory that held nothing else.
    size_t lost;  // entries of the tree not written back
  };
  // The refused file was the only one of its folder: the folder is not made either.
  const std::vector<Case> cases = {
      {"a record outside the message tree", replaced(u"predefmessages\\a\\", u"predefmessageX\\a\\"), 2},
      {"a name that climbs", replaced(name, climbing), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    backuptest::WriteBytesTo(Path("backup.xrb"), c.file);
    sim::ResetPhone(phone);
    EXPECT_EQ(Restore(handle), ErrorDeviceRequest);
    EXPECT_FALSE(fs::exists(phone.DriveFolder('C') / "predefmessageX"));
    // If the name were taken as plain text, the file would be listed in folder a with its
    // backslash shown as %5C. That must not happen either.
    EXPECT_EQ(HostTree(MessageHost(phone)).count("a/..%5C" + platform::ToUtf8(name.substr(3).c_str())), 0u);
    EXPECT_EQ(Held(phone).tree.size(), before.tree.size() - c.lost);
    EXPECT_EQ(sim::MessageFiles(phone).Restored(), 0u);
  }
  // A count of the message tree that the section cannot hold.
  Bytes file = good;
  const Bytes payload = SectionPayload(good, backup::XrbSectionMessages);
  // The count to look for, stored as 05 00 00 00. It must match the number of files in the phone's
  // message tree, so a change to those files needs a change here.
  const uint32_t files = 5;
  const auto* counted = reinterpret_cast<const uint8_t*>(&files);
  const auto section = std::search(file.begin(), file.end(), payload.begin(), payload.end());
  ASSERT_NE(section, file.end());
  // Starts after the format byte and stops at the payload's end, so a match elsewhere in the file
  // is not taken.
  auto at = std::search(section + 1, section + static_cast<ptrdiff_t>(payload.size()), counted, counted + 4);
  ASSERT_NE(at, section + static_cast<ptrdiff_t>(payload.size()));
  std::memcpy(&*at, count.Get().data(), 4);
  backuptest::WriteBytesTo(Path("backup.xrb"), file);
  sim::ResetPhone(phone);
  const HeldFiles reset = Held(phone);
  EXPECT_EQ(Restore(handle), ErrorDeviceRequest);
  EXPECT_EQ(Held(phone).tree, reset.tree) << "no file of the tree is written";
  backuptest::WriteBytesTo(Path("backup.xrb"), good);
  // The untouched file still restores everything, so the refusals above came from the changed
  // bytes and left nothing behind that blocks a later restore.
  ASSERT_EQ(Restore(handle), ResultOk);
  EXPECT_EQ(Held(phone), before);
}

// The settings folder's sub-item is followed by the message tree's: a
// record claiming more contents than its sub-item holds would be written
// with the tree's bytes.
TEST_F(QelMessageFiles, ASettingsRecordCrossingItsSubItemsEndIsNotWritten) {
  const sim::Device phone = Phone("QEL-MSGF");
  void* handle = OpenWithCallback("QEL-MSGF");
  ASSERT_EQ(Backup(handle), ResultOk);
  const HeldFiles before = Held(phone);
  Bytes file = backuptest::ReadBytesOf(Path("backup.xrb"));
  const std::u16string name = U(sim::kMessageStoreRecord);
  const auto* first = reinterpret_cast<const uint8_t*>(name.data());
  const auto at = std::search(file.begin(), file.end(), first, first + name.size() * 2);
  ASSERT_NE(at, file.end());
  // After the name: the attributes and the two halves of the time, then the size.
  uint32_t size = 0;
  // The name's bytes, then 12 more: 4 for the attributes and 4 for each half of the time. The size
  // is copied with memcpy because its place need not be aligned.
  const auto sizeAt = at + static_cast<ptrdiff_t>(name.size() * 2 + 12);
  std::memcpy(&size, &*sizeAt, sizeof size);
  // Makes the record claim 64 bytes more than it has. The file itself keeps its length, so only
  // the sub-item's end can show that the claim is wrong.
  size += 64;
  std::memcpy(&*sizeAt, &size, sizeof size);
  backuptest::WriteBytesTo(Path("backup.xrb"), file);
  EXPECT_NE(Restore(handle), ResultOk);
  // The phone was not reset, so its settings must be just as they were, neither overwritten nor
  // removed.
  EXPECT_EQ(Held(phone).settings, before.settings);
  EXPECT_EQ(sim::MessageFiles(phone).Restored(), 0u);
}

// --- Faults --------------------------------------------------------------------------

// What the phone holds of its messages in either form.
struct HeldMessages {
  // Both forms are captured whichever one the phone uses, so one comparison serves both.
  HeldFiles files;
  std::vector<sim::SmsPart> parts;
  std::vector<sim::SmsFolderEntry> folders;
  bool operator==(const HeldMessages&) const = default;
};

TEST_F(QelMessageFiles, ALostConnectionAtEachCallLosesNothingInEitherForm) {
  for (const char* serial : {"QEL-MSG", "QEL-MSGF"}) {
    SCOPED_TRACE(serial);
    const bool files = std::string(serial) == "QEL-MSGF";
    const sim::Device phone = files ? Phone(serial) : LayerPhone();
    if (!files) {
      // One message lies in the user's folder 7, so the folder has to exist again before that
      // message can be stored.
      Store(phone).Add(std::vector<sim::SmsPart>{FullPart(SmsFolderInbox, 0, {1}), FullPart(7, 0, {2}),
                                                 FullPart(SmsFolderSent, 0, {3})});
    }
    // Takes a fresh snapshot by value on each call, so states from different moments can be
    // compared. A folder list that cannot be read fails the test.
    const auto held = [&] {
      HeldMessages now{Held(phone), Store(phone).Parts(), {}};
      EXPECT_EQ(Store(phone).Folders(now.folders), 0u);
      return now;
    };
    void* handle = OpenWithCallback(serial);
    // Both calls use the same handle and the same file, whose path is passed as well so that its
    // contents can be checked along with the phone's.
    e2e::ExpectNothingLostAtEachCall<HeldMessages>(
        phone, Path("backup.xrb"), held, [&] { return Backup(handle); }, [&] { return Restore(handle); }, 400);
  }
}

TEST_F(QelMessageFiles, FullStorageLosesNothingThatAnotherRestoreCannotBringBack) {
  for (const char* serial : {"QEL-MSG", "QEL-MSGF"}) {
    SCOPED_TRACE(serial);
    const bool files = std::string(serial) == "QEL-MSGF";
    const sim::Device phone = files ? Phone(serial) : LayerPhone();
    if (!files) Store(phone).Add(std::vector<sim::SmsPart>{FullPart(SmsFolderInbox, 0, {1}), FullPart(7, 0, {2})});
    const HeldFiles filesBefore = Held(phone);
    const std::vector<sim::SmsPart> partsBefore = Store(phone).Parts();
    void* handle = OpenWithCallback(serial);
    ASSERT_EQ(Backup(handle), ResultOk);
    // The reset comes before the storage is filled, so the restore has to write everything and
    // cannot pass by finding it already there.
    sim::ResetPhone(phone);
    sim::FaultControl(phone).FillStorage(true);
    // The two forms report full storage differently: the file form as a failed device request, the
    // message form as out of memory.
    EXPECT_EQ(Restore(handle), files ? ErrorDeviceRequest : ErrorOutOfMemory);
    sim::FaultControl(phone).Clear();
    EXPECT_EQ(sim::MessageFiles(phone).Restored(), 0u);
    // Once there is room again, the same handle and file must bring everything back, so the failed
    // attempt may damage neither.
    ASSERT_EQ(Restore(handle), ResultOk);
    if (files) {
      EXPECT_EQ(Held(phone), filesBefore);
    }
    EXPECT_EQ(Store(phone).Parts(), partsBefore);
  }
}

}  // namespace
