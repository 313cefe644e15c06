// The stored form of a feature phone's messages section, read back with a
// recorder in the phone's place: the user folders made again, each record
// rebuilt field by field as the phone gave it, with the location and the
// bytes at 7 and 8 its folder asks for, refusals passed over, and counts or
// lengths past the section's end refused before anything is sent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RuvResultCodes.h"
#include "backup/FileAccess.h"
#include "backup/XrbSections.h"
#include "backup/families/MessagesSection.h"
#include "tests/backup/ContainerTestSupport.h"
#include "testsupport/SmsRecordFixture.h"

namespace {

using backuptest::ByteBuilder;
using backuptest::Bytes;

// A record as the recorder took it: its bytes and copies of its blocks.
struct Taken {
  // A shallow copy: its plain fields can be checked later, but its pointers may no longer be valid
  // once StoreMessage has returned. Hence the copies that follow.
  SMS_RECORD_MSG record{};
  // In order: time stamp, spare, first address, second address, extra, user data. The tests refer
  // to them by index.
  Bytes blocks[6];
  SMS_DATE_BLOCK date{};
  // Tells a record without a date block from one whose date block is all zeros.
  bool dated = false;
};

// A null block becomes an empty one, so an absent block and one of length zero compare as equal.
Bytes Copy(const uint8_t* block, size_t length) { return block == nullptr ? Bytes{} : Bytes(block, block + length); }

class Recorder : public backup::qel::MessageFolderPhone {
 public:
  // Zero means no cancel. With CancelAfter(1) this is false until the first record has been stored
  // and true from then on.
  bool Cancelled() const override { return cancelAfter_ != 0 && stored.size() >= cancelAfter_; }
  uint32_t CreateFolder(uint8_t folder, const WCHAR* name) override {
    // Noted before the answer is given, so a refused folder appears in the list too.
    folders.emplace_back(folder, std::u16string(name));
    return folderAnswer_;
  }
  uint32_t StoreMessage(SMS_RECORD_MSG& record) override {
    Taken taken;
    taken.record = record;
    taken.blocks[0] = Copy(record.timeStamp, record.timeStampLength);
    taken.blocks[1] = Copy(record.spare, record.spareLength);
    taken.blocks[2] = Copy(record.firstAddress, record.firstLength);
    taken.blocks[3] = Copy(record.secondAddress, record.secondLength);
    taken.blocks[4] = Copy(record.extra, record.extraLength);
    // The length in bytes comes from octets, not from udl, which is checked as a field of its own.
    taken.blocks[5] = Copy(record.userData, record.octets);
    if (record.date != nullptr) {
      taken.date = *record.date;
      taken.dated = true;
    }
    stored.push_back(taken);
    const size_t at = stored.size() - 1;
    // Answers go by position: the first store gets answers_[0], and stores beyond the list
    // succeed. The record is already kept, so `stored` counts attempts, refused ones included.
    return at < answers_.size() ? answers_[at] : ResultOk;
  }

  void AnswerStores(std::vector<uint32_t> answers) { answers_ = std::move(answers); }
  void AnswerFolders(uint32_t answer) { folderAnswer_ = answer; }
  void CancelAfter(size_t stores) { cancelAfter_ = stores; }

  std::vector<std::pair<uint8_t, std::u16string>> folders;
  std::vector<Taken> stored;

 private:
  std::vector<uint32_t> answers_;
  uint32_t folderAnswer_ = ResultOk;
  size_t cancelAfter_ = 0;
};

using Reply = sms_test::EveryFieldRecord;

// Uses the backup's own writer, so these tests check that writing and reading agree.
Bytes StoredMessage(uint16_t location, const SMS_RECORD_MSG& record) {
  Bytes bytes;
  backup::qel::AppendStoredMessage(bytes, location, record);
  return bytes;
}

// The section after its format byte: user folders, then blocks.
struct Section {
  std::vector<std::pair<uint8_t, std::u16string>> folders;
  std::vector<std::pair<uint8_t, std::vector<Bytes>>> blocks;

  Bytes Get() const {
    ByteBuilder bytes;
    // The counts are written from the real sizes, one byte for folders and blocks and two for
    // messages. An empty Section therefore gives two zero bytes. A payload with a false count has
    // to be altered afterwards or built by hand.
    bytes.U8(static_cast<uint8_t>(folders.size()));
    for (const auto& [id, name] : folders) bytes.U8(id).String(name);
    bytes.U8(static_cast<uint8_t>(blocks.size()));
    for (const auto& [id, messages] : blocks) {
      bytes.U8(id).U16(static_cast<uint16_t>(messages.size()));
      for (const Bytes& message : messages) bytes.Append(message);
    }
    return bytes.Get();
  }
};

class QelMessagesSection : public backuptest::ContainerTest {
 protected:
  // Puts the payload into a real container and reads it back through a second file object. It uses
  // EXPECT throughout because ASSERT cannot be used in a function that returns a value.
  uint32_t Restore(const Bytes& payload) {
    {
      CFileAccess file;
      EXPECT_EQ(file.Open(Container().c_str(), FileAccessCreate), ResultOk);
      EXPECT_EQ(file.BeginSection(backup::XrbSectionMessages), ResultOk);
      // No format byte is written, so RestoreStoredMessages begins directly at the count of user
      // folders.
      EXPECT_EQ(file.WriteBytes(static_cast<uint32_t>(payload.size()), payload.data()), ResultOk);
      EXPECT_EQ(file.CloseSection(), ResultOk);
      EXPECT_EQ(file.Close(), ResultOk);
    }
    CFileAccess file;
    EXPECT_EQ(file.Open(Container().c_str(), FileAccessRead), ResultOk);
    EXPECT_EQ(file.OpenSection(backup::XrbSectionMessages), ResultOk);
    const uint32_t result = backup::qel::RestoreStoredMessages(file, phone_);
    file.CloseSection();
    file.Close();
    return result;
  }

  Recorder phone_;
};

TEST_F(QelMessagesSection, EveryStoredFieldComesBackAsThePhoneGaveIt) {
  const Reply dated(true);
  const Reply undated;
  Section section;
  // The stored locations 9 and 10 are deliberately not zero, so that the zeros expected below show
  // they were dropped.
  section.blocks = {{SmsFolderArchive, {StoredMessage(9, dated.record), StoredMessage(10, undated.record)}}};
  ASSERT_EQ(Restore(section.Get()), ResultOk);
  ASSERT_EQ(phone_.stored.size(), 2u);
  const Reply* given[] = {&dated, &undated};
  for (size_t at = 0; at < 2; ++at) {
    SCOPED_TRACE(at);
    const Taken& taken = phone_.stored[at];
    const SMS_RECORD_MSG& record = taken.record;
    const Reply& reply = *given[at];
    EXPECT_EQ(record.size, SmsReadRecordSize);
    EXPECT_EQ(record.folder, SmsFolderArchive);
    EXPECT_EQ(record.location, 0) << "outside the templates the phone chooses";
    EXPECT_EQ(record.storeKind, 0);
    EXPECT_EQ(record.status, 7) << "the status the phone gave";
    EXPECT_EQ(record.kind, reply.record.kind);
    EXPECT_EQ(record.deviceStatus, 7);
    EXPECT_EQ(record.firstOctet, reply.record.firstOctet);
    EXPECT_EQ(record.byte23, 0x5A);
    EXPECT_EQ(record.alphabet, SmsDeviceAlphabetUcs2);
    EXPECT_EQ(record.reference, 0x2A);
    EXPECT_EQ(record.firstKind, SmsAddressOtherParty);
    EXPECT_EQ(record.secondKind, SmsAddressServiceCentre);
    EXPECT_EQ(record.udl, reply.record.udl);
    // Block 0 is left out of the loop because the two records differ there: only the undated one
    // carries a time stamp.
    EXPECT_EQ(taken.blocks[1], reply.spare);
    EXPECT_EQ(taken.blocks[2], reply.first);
    EXPECT_EQ(taken.blocks[3], reply.second);
    EXPECT_EQ(taken.blocks[4], reply.extra);
    EXPECT_EQ(taken.blocks[5], reply.data);
  }
  EXPECT_TRUE(phone_.stored[0].dated);
  EXPECT_EQ(std::memcmp(&phone_.stored[0].date, &dated.date, sizeof dated.date), 0);
  EXPECT_EQ(phone_.stored[0].blocks[0], Bytes{}) << "no time stamp beside the date block";
  EXPECT_FALSE(phone_.stored[1].dated);
  EXPECT_EQ(phone_.stored[1].blocks[0], undated.stamp);
}

TEST_F(QelMessagesSection, TheFolderSetsTheLocationAndTheBytesAtSevenAndEight) {
  struct Case {
    uint8_t folder;
    uint16_t location;  // sent
    uint8_t storeKind;  // offset 7
    uint8_t status;     // offset 8
  };
  // Every message is stored with location 44 and status 7, so any other value comes from the
  // folder: only templates keep 44, only the inbox sets the store kind, and only sent messages get
  // status 1.
  const Case cases[] = {
      {SmsFolderInbox, 0, SmsStoreReceived, 7},
      {SmsFolderSent, 0, 0, 1},
      {SmsFolderArchive, 0, 0, 7},
      {SmsFolderTemplates, 44, 0, 7},
      {7, 0, 0, 7},
  };
  const Reply reply;
  Section section;
  // One block for each case, in order, so the record at an index belongs to the case at that
  // index.
  for (const Case& c : cases) section.blocks.push_back({c.folder, {StoredMessage(44, reply.record)}});
  ASSERT_EQ(Restore(section.Get()), ResultOk);
  ASSERT_EQ(phone_.stored.size(), std::size(cases));
  for (size_t at = 0; at < std::size(cases); ++at) {
    SCOPED_TRACE(int{cases[at].folder});
    // Reads the record as raw bytes, since the claim is about offsets 6, 7 and 8 and not about the
    // names of the fields.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&phone_.stored[at].record);
    EXPECT_EQ(bytes[6], cases[at].folder);
    EXPECT_EQ(phone_.stored[at].record.location, cases[at].location);
    EXPECT_EQ(bytes[7], cases[at].storeKind);
    EXPECT_EQ(bytes[8], cases[at].status);
  }
}

TEST_F(QelMessagesSection, UserFoldersAreMadeAgainButNeverAFixedOneOrOneWithoutAName) {
  Section section;
  // Folder 3 is a fixed one, 9 has an empty name, and the name of 8 begins with a null character;
  // its explicit length keeps the `x` behind it. All three must be skipped yet read to their end,
  // or 0x1A after them would not be found.
  section.folders = {{7, u"Work"}, {3, u"Sent again"}, {9, u""}, {8, std::u16string(u"\0x", 2)}, {0x1A, u"Hidden"}};
  ASSERT_EQ(Restore(section.Get()), ResultOk);
  const std::vector<std::pair<uint8_t, std::u16string>> expected = {{7, u"Work"}, {0x1A, u"Hidden"}};
  EXPECT_EQ(phone_.folders, expected);
}

TEST_F(QelMessagesSection, ARefusedMessageIsPassedOverAndAFailureThatEndsTheRunEndsIt) {
  const Reply reply;
  Section section;
  section.blocks = {{SmsFolderInbox, std::vector<Bytes>(3, StoredMessage(1, reply.record))},
                    {SmsFolderSent, std::vector<Bytes>(2, StoredMessage(2, reply.record))}};
  // The first and third of five stores are refused. The later refusal is the one answered, and the
  // two successes after it do not clear it.
  phone_.AnswerStores({ErrorDeviceFull, ResultOk, ErrorBadArgument, ResultOk, ResultOk});
  EXPECT_EQ(Restore(section.Get()), ErrorBadArgument) << "the last refusal";
  EXPECT_EQ(phone_.stored.size(), 5u) << "every message was tried";

  phone_ = Recorder();
  // The loss at the second message leaves the remaining three unsent, unlike an ordinary refusal.
  phone_.AnswerStores({ResultOk, ErrorConnectionLost});
  EXPECT_EQ(Restore(section.Get()), ErrorConnectionLost);
  EXPECT_EQ(phone_.stored.size(), 2u);

  phone_ = Recorder();
  phone_.CancelAfter(1);
  // A cancel is not an error at this level, so the result alone does not tell a cancelled run from
  // a complete one.
  EXPECT_EQ(Restore(section.Get()), ResultOk);
  EXPECT_EQ(phone_.stored.size(), 1u) << "a cancel ends the reading";

  phone_ = Recorder();
  section.folders = {{7, u"Work"}};
  phone_.AnswerFolders(ErrorDeviceFull);
  // The same code that is passed over for a message ends the run for a folder, before any message
  // is sent.
  EXPECT_EQ(Restore(section.Get()), ErrorDeviceFull) << "a folder the phone refused";
  EXPECT_TRUE(phone_.stored.empty());
}

TEST_F(QelMessagesSection, CountsAndLengthsPastTheEndAreRefusedBeforeAnythingIsSent) {
  const Reply reply;
  const Bytes message = StoredMessage(1, reply.record);
  // The offsets of L1 and L6 in a stored message: after the location and
  // the six bytes; and the last four bytes before the user data.
  const size_t firstLength = 8;
  // Counted from the end, so it does not depend on the lengths of the blocks between. The four
  // bytes are the user data's length.
  const size_t lastLength = message.size() - reply.data.size() - 4;
  // Overwrites `width` bytes in a fresh copy, so the cases do not affect each other. It copies the
  // value's first bytes in memory, which are the low ones on a little-endian machine.
  auto with = [&](size_t offset, uint32_t value, size_t width) {
    Bytes changed = message;
    std::memcpy(changed.data() + offset, &value, width);
    return changed;
  };
  struct Case {
    const char* what;
    Bytes payload;
    size_t stored;
  };
  const Bytes good = Section{{}, {{SmsFolderInbox, {message}}}}.Get();
  Bytes manyFolders = good;
  // Byte 0 is the count of user folders: it now claims 200 where none are stored.
  manyFolders[0] = 200;
  Bytes manyBlocks = Section{}.Get();
  // In an empty section byte 1 is the count of blocks, and no block follows it.
  manyBlocks[1] = 3;
  ByteBuilder manyMessages;
  // Claims 65535 messages and holds one whole message. Not even that one may be sent, so the count
  // has to be checked before the first message is read.
  manyMessages.U8(0).U8(1).U8(SmsFolderInbox).U16(0xFFFF).Append(message);
  // A false count stops everything, while damage inside the second message comes to light only
  // after the first was sent, hence the 1 in the last three cases.
  const std::vector<Case> cases = {
      {"user folders past the end", manyFolders, 0},
      {"blocks past the end", manyBlocks, 0},
      {"messages past the end", manyMessages.Get(), 0},
      {"a time stamp past the end", Section{{}, {{2, {message, with(firstLength, 0xF0, 1)}}}}.Get(), 1},
      {"user data past the end", Section{{}, {{2, {message, with(lastLength, 0x7FFFFFFF, 4)}}}}.Get(), 1},
      {"a message cut short", Section{{}, {{2, {message, Bytes(message.begin(), message.end() - 1)}}}}.Get(), 1},
  };
  for (const Case& c : cases) {
    phone_ = Recorder();
    EXPECT_EQ(Restore(c.payload), ErrorBadSection) << c.what;
    EXPECT_EQ(phone_.stored.size(), c.stored) << c.what << ": only the whole messages before it";
  }
  phone_ = Recorder();
  // The unaltered payload goes through, which shows that the refusals above come from the changes
  // made to it.
  EXPECT_EQ(Restore(good), ResultOk);
  EXPECT_EQ(phone_.stored.size(), 1u);
}

}  // namespace
