// The phone's side of the message files: what it takes in from the exchange
// folder, and its deletes and read marks by message id.
#include "sim/phone/MessageFiles.h"

#include <algorithm>

#include "SimFixture.h"
#include "outside/VeskMessageFiles.h"
#include "sim/phone/PhoneFileSystem.h"

namespace {

// A name in the PC layout, as the library makes it.
std::u16string ExchangeFileName(const char* folder, const char* reference, char16_t kind, char16_t status,
                                const char* count, const char* number, const std::u16string& recipient) {
  // Fixed-width fields are joined without separators, so a folder, reference, count or number of
  // another width shifts all that follows. The digits 15180 in the second block come back from the
  // import as 0x15180 seconds, which is 86400.
  std::u16string name = u"000000" + simtest::W(folder) + u"0001518000" + simtest::W(reference);
  name += kind;
  name += u"1000";
  name += status;
  name += u"000000" + simtest::W(count) + simtest::W(number) + u"00000";
  // One digit gives the recipient's length: "+4970" gives 5 and an empty recipient 0. No recipient
  // used here reaches ten characters, so the other branch is not taken.
  name += recipient.size() < 10 ? static_cast<char16_t>(u'0' + recipient.size()) : u'1';
  return name + recipient;
}

// Every check goes through a fresh MessageFiles object, so whatever one call leaves for the next
// has to be kept with the device and not in the object.
class MessageFilesTest : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    device_.emplace(sim::DeviceBuilder("QEL-FILES", 0x1000001).Build());
    Phone().AddFolder({0x1F, u"Club"});
  }

  sim::MessageFiles Phone() const { return sim::MessageFiles(*device_); }

  void PutIntoExchange(const std::u16string& name, std::vector<uint8_t> bytes) {
    sim::PhoneFileSystem files(*device_, device_->Description());
    // Writes through the phone's file system, past the message code, so that a file waits in the
    // exchange folder until Import is called.
    files.WriteFile(Phone().ExchangePath().Child(name), bytes, sim::FileAttributesDefault, 0);
  }

  std::optional<sim::Device> device_;
};

TEST_F(MessageFilesTest, FoldersArePredefinedThenThePhonesOwn) {
  std::vector<sim::MessageFolder> folders;
  ASSERT_EQ(Phone().Folders(folders), 0u);
  // Six predefined folders plus the Club folder added in SetUp, which comes last.
  ASSERT_EQ(folders.size(), 7u);
  EXPECT_EQ(folders[0].code, 1);
  EXPECT_EQ(folders[6].code, 0x1F);
  EXPECT_EQ(folders[6].name, u"Club");
  EXPECT_EQ(simtest::U(Phone().FolderPath(0x1F).FolderText().c_str()), "\\\\C:\\predefmessages\\1f\\");
}

TEST_F(MessageFilesTest, AnImportTakesEveryFileInAndEmptiesTheExchangeFolder) {
  // The two parts agree in folder, reference 33 and count 02 and differ only in part number and
  // payload, which is what lets the import put them under one group key.
  PutIntoExchange(ExchangeFileName("05", "33", u'2', u'7', "02", "01", u"+4970"), {1, 2, 3});
  PutIntoExchange(ExchangeFileName("05", "33", u'2', u'7', "02", "02", u"+4970"), {4, 5});
  PutIntoExchange(ExchangeFileName("1f", "00", u'2', u'2', "01", "01", u""), {6});
  PutIntoExchange(ExchangeFileName("05", "00", u'1', u'5', "00", "00", u"a@b.c"), {0x8C, 0x80});
  PutIntoExchange(ExchangeFileName("0b", "00", u'2', u'5', "01", "01", u""), {7});
  PutIntoExchange(u"notes.txt", {8});
  uint32_t taken = 0;
  ASSERT_EQ(Phone().Import(taken), 0u);
  EXPECT_EQ(taken, 4u) << "a name that does not read and a folder the phone lacks are dropped";
  // The two dropped files are removed as well, so a later import would not meet them again.
  EXPECT_TRUE(Phone().ExchangeNames().empty());

  // The phone takes the files in name order: the multimedia one first.
  const std::vector<sim::MessageFile> drafts = Phone().Files(5);
  // The names agree up to the reference, where 00 sorts before 33. That puts the multimedia file
  // at index 0 and the two parts after it in part order.
  ASSERT_EQ(drafts.size(), 3u);
  const sim::MessageFile& multimedia = drafts[0];
  EXPECT_EQ(multimedia.kind, u'1');
  EXPECT_EQ(multimedia.GroupKey, 0);
  EXPECT_EQ(multimedia.address, u"a@b.c");
  const sim::MessageFile& first = drafts[1];
  const sim::MessageFile& second = drafts[2];
  EXPECT_EQ(first.payload, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(first.address, u"+4970");
  EXPECT_EQ(first.version, 2);
  // The total length counts 176 bytes on top of the payload, here 3 bytes, so 179.
  EXPECT_EQ(first.totalLength, 176u + 3);
  EXPECT_EQ(first.status, 7);
  EXPECT_EQ(first.seconds, 0x15180u);
  EXPECT_EQ(first.partCount, 2);
  EXPECT_EQ(first.partNumber, 1);
  EXPECT_EQ(second.partNumber, 2);
  EXPECT_NE(first.GroupKey, 0);
  EXPECT_EQ(first.GroupKey, second.GroupKey) << "the parts of one message share a new group key";
  EXPECT_NE(first.messageId, second.messageId);
  const std::vector<sim::MessageFile> club = Phone().Files(0x1F);
  ASSERT_EQ(club.size(), 1u);
  EXPECT_TRUE(club[0].address.empty());
}

TEST_F(MessageFilesTest, DeletesAndReadMarksTakeEveryPartAndRefuseUnknownIds) {
  sim::MessageFile part;
  part.folder = 4;
  part.status = 4;
  part.payload = {1};
  // Two parts of one message and a separate message share folder, status and payload, so only the
  // grouping made by AddSplit can tell them apart.
  std::vector<sim::MessageFile> parts = Phone().AddSplit({part, part});
  const sim::MessageFile single = Phone().Add(part);

  uint8_t folder = 0;
  // The id of the second part is enough to reach the first one too. The folder comes back through
  // the second argument.
  ASSERT_EQ(Phone().MarkRead(parts[1].messageId, folder), 0u);
  EXPECT_EQ(folder, 4);
  std::vector<sim::MessageFile> files = Phone().Files(4);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const sim::MessageFile& file) { return file.status == 5; }), 2)
      << "both parts, not the other message";

  ASSERT_EQ(Phone().Delete(parts[0].messageId), 0u);
  files = Phone().Files(4);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].messageId, single.messageId);
  // The same id worked just before; once its message is gone it counts as unknown.
  EXPECT_EQ(Phone().Delete(parts[0].messageId), MessageFileStatusNoMessage);
  EXPECT_EQ(Phone().MarkRead(0xDEAD, folder), MessageFileStatusNoMessage);
}

}  // namespace
