// What a full backup and restore of a feature phone's messages asks of its
// two message stores: folders of the phone's own made and removed (0x1409,
// 0x140A), every field of a stored part kept, locations that are unique
// within their folder, the templates the phone keeps built in, the message
// files' record in the settings folder, the notice of a restore (0xAA05) and
// a factory reset.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VeskTestSupport.h"
#include "outside/VeskMessageFiles.h"
#include "outside/VeskSms.h"
#include "platform/Memory.h"
#include "sim/phone/DeviceDescription.h"
#include "sim/phone/MessageFiles.h"
#include "sim/phone/PhoneFileSystem.h"
#include "sim/phone/Reset.h"
#include "sim/phone/SmsStore.h"
#include "testsupport/SmsRecordFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A null block gives an empty vector whatever the length says, so a part of a record that the
// phone left out compares equal to Bytes{}.
Bytes BytesAt(const uint8_t* block, size_t length) { return block == nullptr ? Bytes{} : Bytes(block, block + length); }

// Tests reach the same phone from two sides: Send and the helpers built on it go through the layer
// as a backup program would, while Store() and Files() open the simulated phone's stores directly.
// Each direct call makes a new store object over device_, so a check reads what the phone holds
// after the last message rather than an object kept from before it.
class MessageStoreBackup : public vesktest::LayerTest {
 protected:
  // The layer path has to be set before VeskAPI_Initialize, which loads the layer, and the device
  // has to be built before Open can find it by its serial. A failed ASSERT here makes the test
  // framework skip the test body, though TearDown still runs.
  void SetUp() override {
    LayerTest::SetUp();
    vesktest::SetLayerPath(vesktest::BinModule("VeskAPI64.dll"));
    ASSERT_EQ(VeskAPI_Initialize(VeskCallerVersion, 0), ResultOk);
    device_.emplace(sim::DeviceBuilder("QEL-STORE", sim::FeaturePhoneDeviceType).Build());
    connection_ = Open("QEL-STORE");
  }
  void TearDown() override {
    VeskCloseConnection(connection_);
    LayerTest::TearDown();
  }

  sim::SmsStore Store() const { return sim::SmsStore(*device_); }
  sim::MessageFiles Files() const { return sim::MessageFiles(*device_); }
  uint32_t Send(uint32_t id, void* payload) { return VeskSendMessage(connection_, id, payload); }

  // The size can be overridden so that a test can send a request whose size field does not match
  // its structure. The name pointer is passed on as it is, null included.
  uint32_t CreateFolder(uint8_t code, const char16_t* name, uint32_t size = SmsCreateFolderMsgSize) {
    SMS_CREATE_FOLDER_MSG create{size, code, {}, name};
    return Send(VeskMsgSmsCreateFolder, &create);
  }
  uint32_t DeleteFolder(uint8_t code) {
    SMS_DELETE_FOLDER_MSG remove{SmsDeleteFolderMsgSize, code, {}};
    return Send(VeskMsgSmsDeleteFolder, &remove);
  }
  // A failing status is only recorded by EXPECT and the vector is returned anyway, so callers
  // assert its size before they index it.
  std::vector<sim::SmsFolderEntry> Folders() const {
    std::vector<sim::SmsFolderEntry> folders;
    EXPECT_EQ(Store().Folders(folders), 0u);
    return folders;
  }
  // The same structure carries the request out and the reply back. Clearing it first drops the
  // pointers of an earlier reply without freeing them, so a successful read has to go through
  // FreeRead before its structure is used again.
  uint32_t Read(uint8_t folder, uint16_t location, SMS_RECORD_MSG& read) {
    read = SMS_RECORD_MSG{};
    read.size = SmsReadRecordSize;
    read.location = location;
    read.folder = folder;
    return Send(VeskMsgSmsRead, &read);
  }
  // Each of the seven blocks is an allocation of its own that the receiver owns. CoTaskMemFree
  // accepts null, so absent blocks need no test. The pointers are not cleared afterwards, so a
  // second call on the same record would free them twice.
  static void FreeRead(SMS_RECORD_MSG& read) {
    for (void* block : {static_cast<void*>(read.timeStamp), static_cast<void*>(read.spare),
                        static_cast<void*>(read.date), static_cast<void*>(read.firstAddress),
                        static_cast<void*>(read.secondAddress), static_cast<void*>(read.extra),
                        static_cast<void*>(read.userData)}) {
      CoTaskMemFree(block);
    }
  }
  // The layer allocates the location array and the caller frees it, which is why it is copied into
  // the vector first. With a count of 0 and a null pointer the copied range is simply empty.
  std::vector<uint16_t> List(uint8_t folder) {
    SMS_LIST_MSG list{SmsListMsgSize, 0, folder, SmsListMask, 0, 0, {}, nullptr};
    EXPECT_EQ(Send(VeskMsgSmsList, &list), ResultOk);
    std::vector<uint16_t> locations(list.locations, list.locations + list.count);
    CoTaskMemFree(list.locations);
    return locations;
  }

  // Optional because the device can be built only in SetUp, after the base fixture is ready.
  // Store() and Files() dereference it unchecked, so neither may be called before that.
  std::optional<sim::Device> device_;
  VeskConnection connection_ = nullptr;
};

// The length is taken before the data is moved away; after the move the vector could no longer be
// relied on for its size. The default of two octets gives a udl of 2.
sim::SmsPart Part(uint8_t folder, uint16_t location, Bytes data = {0xC8, 0x34}) {
  sim::SmsPart part;
  part.folder = folder;
  part.location = location;
  part.udl = static_cast<uint16_t>(data.size());
  part.userData = std::move(data);
  return part;
}

// Five folders are fixed, so one created folder makes six and sits at index 5. Creating code 7 a
// second time changes the name of that entry instead of adding a seventh.
TEST_F(MessageStoreBackup, FoldersOfThePhonesOwnAreMadeRenamedAndDeletedWithTheirParts) {
  ASSERT_EQ(CreateFolder(7, u"Work"), ResultOk);
  ASSERT_EQ(CreateFolder(7, u"Private"), ResultOk) << "a code it has takes the name";
  ASSERT_EQ(CreateFolder(SmsFolderSent, u"Outgoing"), ResultOk) << "a fixed folder stays as it is";
  std::vector<sim::SmsFolderEntry> folders = Folders();
  ASSERT_EQ(folders.size(), 6u);
  EXPECT_EQ(folders[1], (sim::SmsFolderEntry{SmsFolderSent, u"Sent"}));
  EXPECT_EQ(folders[5], (sim::SmsFolderEntry{7, u"Private"}));

  // Both parts have location 1 and differ only in their folder, so a delete that matched by
  // location would take the inbox part as well.
  const sim::SmsPart inFolder = Part(7, 1);
  const sim::SmsPart inInbox = Part(SmsFolderInbox, 1);
  Store().Add(std::vector<sim::SmsPart>{inFolder, inInbox});
  ASSERT_EQ(DeleteFolder(7), ResultOk);
  EXPECT_EQ(Folders().size(), 5u);
  const std::vector<sim::SmsPart> parts = Store().Parts();
  ASSERT_EQ(parts.size(), 1u) << "the folder's parts went with it";
  EXPECT_EQ(parts[0].folder, SmsFolderInbox);

  // A fixed folder and an unknown one are refused with different statuses: deleting a fixed one is
  // a bad record, while code 9, which was never created, answers that there is no such folder.
  for (uint8_t fixed : {SmsFolderInbox, SmsFolderSent, SmsFolderArchive, SmsFolderTemplates, SmsFolderHidden}) {
    EXPECT_EQ(DeleteFolder(fixed), SmsStatusBadRecord) << int{fixed};
  }
  EXPECT_EQ(Folders().size(), 5u) << "the fixed folders stay";
  EXPECT_EQ(DeleteFolder(9), SmsStatusNoFolder);
  // Three malformed requests end the test: a missing name, a size of 12 in place of the
  // structure's own, and no payload at all.
  EXPECT_EQ(CreateFolder(8, nullptr), SmsStatusBadRecord);
  EXPECT_EQ(CreateFolder(8, u"x", 12), SmsStatusBadRecord);
  EXPECT_EQ(Send(VeskMsgSmsDeleteFolder, nullptr), SmsStatusBadRecord);
}

// The round runs twice because a record carries either a time stamp or a date structure. Undated,
// the stamp comes back and the date is null; dated, the stamp is empty and the date is present.
TEST_F(MessageStoreBackup, AStoredPartKeepsEveryFieldOfTheRecordAndReadsThemBack) {
  for (const bool dated : {false, true}) {
    SCOPED_TRACE(dated);
    sms_test::EveryFieldRecord store(dated);
    store.record.folder = SmsFolderSent;
    ASSERT_EQ(Send(VeskMsgSmsStore, &store.record), ResultOk);

    SMS_RECORD_MSG read{};
    // The location is taken from the sent record after the store, since a store that leaves the
    // choice to the phone writes the chosen location back into it.
    ASSERT_EQ(Read(SmsFolderSent, store.record.location, read), ResultOk);
    EXPECT_EQ(read.kind, store.record.kind);
    EXPECT_EQ(read.deviceStatus, 1) << "the status the store kept";
    EXPECT_EQ(read.firstOctet, store.record.firstOctet);
    EXPECT_EQ(read.byte23, 0x5A);
    EXPECT_EQ(read.alphabet, SmsDeviceAlphabetUcs2);
    EXPECT_EQ(read.reference, 0x2A);
    EXPECT_EQ(BytesAt(read.timeStamp, read.timeStampLength), dated ? Bytes{} : store.stamp);
    EXPECT_EQ(BytesAt(read.spare, read.spareLength), store.spare);
    // This has to be an ASSERT: the comparison below reads through read.date and would crash on
    // null.
    ASSERT_EQ(read.date != nullptr, dated);
    if (dated) {
      EXPECT_EQ(std::memcmp(read.date, &store.date, sizeof store.date), 0);
    }
    EXPECT_EQ(read.firstKind, SmsAddressOtherParty);
    EXPECT_EQ(BytesAt(read.firstAddress, read.firstLength), store.first);
    EXPECT_EQ(read.secondKind, SmsAddressServiceCentre);
    EXPECT_EQ(BytesAt(read.secondAddress, read.secondLength), store.second);
    EXPECT_EQ(BytesAt(read.extra, read.extraLength), store.extra);
    EXPECT_EQ(read.udl, store.data.size());
    EXPECT_EQ(BytesAt(read.userData, read.octets), store.data);
    // Freed only now, because the comparisons above read straight from the reply's blocks.
    FreeRead(read);

    // Location 0 lets the phone choose again. With the old location kept, the store would be
    // refused with this same status because the location is taken, and the missing block would
    // prove nothing.
    store.record.location = 0;
    store.record.extra = nullptr;
    EXPECT_EQ(Send(VeskMsgSmsStore, &store.record), SmsStatusBadRecord) << "a length without its block";
  }
}

// The single data bytes 1 to 4 tell the parts apart, so a read that found the right location in
// the wrong folder would show the wrong byte.
TEST_F(MessageStoreBackup, ALocationIsUniqueWithinItsFolderOnly) {
  Store().Add(std::vector<sim::SmsPart>{Part(SmsFolderInbox, 1, {1}), Part(SmsFolderInbox, 2, {2}),
                                        Part(SmsFolderArchive, 1, {3})});
  SMS_RECORD_MSG store{};
  Bytes data = {4};
  store.size = SmsReadRecordSize;
  store.folder = SmsFolderTemplates;
  store.location = 1;
  store.octets = 1;
  store.udl = 1;
  store.userData = data.data();
  ASSERT_EQ(Send(VeskMsgSmsStore, &store), ResultOk) << "location 1 of the templates is free";
  EXPECT_EQ(store.location, 1);
  EXPECT_EQ(Send(VeskMsgSmsStore, &store), SmsStatusBadRecord) << "now it is taken";
  // Location 0 asks for the lowest free one. The archive holds only 1, so the answer is 2; a
  // search across folders would find 1 and 2 taken by the inbox and answer 3.
  store.location = 0;
  store.folder = SmsFolderArchive;
  ASSERT_EQ(Send(VeskMsgSmsStore, &store), ResultOk);
  EXPECT_EQ(store.location, 2) << "the archive's lowest free location";

  SMS_RECORD_MSG read{};
  ASSERT_EQ(Read(SmsFolderInbox, 1, read), ResultOk);
  EXPECT_EQ(BytesAt(read.userData, read.octets), Bytes{1});
  FreeRead(read);
  // Archive location 1 is deleted while the inbox and the templates each hold a location 1 too.
  // Only the archive's list may shrink, from 1 and 2 to 2.
  SMS_DELETE_MSG remove{SmsDeleteMsgSize, 0, SmsFolderArchive, 1};
  ASSERT_EQ(Send(VeskMsgSmsDelete, &remove), ResultOk);
  EXPECT_EQ(List(SmsFolderInbox), (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(List(SmsFolderArchive), (std::vector<uint16_t>{2}));
  EXPECT_EQ(List(SmsFolderTemplates), (std::vector<uint16_t>{1}));
}

// The delete answers ResultOk although nothing is removed, so the status alone cannot tell a
// caller that the template is still there; only the second listing shows it. A read, by contrast,
// is refused with a status of its own.
TEST_F(MessageStoreBackup, ABuiltInTemplateIsListedButNeitherReadNorDeleted) {
  sim::SmsPart builtIn = Part(SmsFolderTemplates, 3);
  builtIn.builtIn = true;
  Store().Add(std::vector<sim::SmsPart>{builtIn, Part(SmsFolderTemplates, 4)});
  EXPECT_EQ(List(SmsFolderTemplates), (std::vector<uint16_t>{3, 4}));
  SMS_RECORD_MSG read{};
  EXPECT_EQ(Read(SmsFolderTemplates, 3, read), SmsStatusBuiltIn);
  SMS_DELETE_MSG remove{SmsDeleteMsgSize, 0, SmsFolderTemplates, 3};
  EXPECT_EQ(Send(VeskMsgSmsDelete, &remove), ResultOk);
  EXPECT_EQ(List(SmsFolderTemplates), (std::vector<uint16_t>{3, 4})) << "the template stays";
  sim::SmsPart misplaced = Part(SmsFolderInbox, 1);
  misplaced.builtIn = true;
  EXPECT_THROW(Store().Add(std::vector<sim::SmsPart>{misplaced}), uint32_t) << "only templates are built in";
}

// Six message folders are fixed, so a new record lists six and one with Club lists seven. The same
// vector takes both replies, which also shows that Folders replaces its content: appending would
// give 13.
TEST_F(MessageStoreBackup, TheMessageFilesRecordIsAFileOfTheSettingsFolderFromTheStart) {
  sim::PhoneFileSystem files(*device_, device_->Description());
  const std::vector<sim::PhoneFileEntry> settings = files.Files(sim::MessageSettingsFolder());
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0].name, u"messagefiles.xml");
  EXPECT_FALSE(std::filesystem::exists(device_->Folder() / "messagefiles.xml"));

  Files().AddFolder({0x10, u"Club"});
  const sim::PhonePath record = sim::MessageSettingsFolder().Child(u"messagefiles.xml");
  const Bytes withClub = files.ReadFile(record);
  // A record written back over the phone's is what the phone holds next.
  const std::string fresh = sim::NewMessageStoreRecord();
  files.WriteFile(record, Bytes(fresh.begin(), fresh.end()), sim::FileAttributesDefault, 0);
  std::vector<sim::MessageFolder> folders;
  ASSERT_EQ(Files().Folders(folders), 0u);
  EXPECT_EQ(folders.size(), 6u);
  files.WriteFile(record, withClub, sim::FileAttributesDefault, 0);
  ASSERT_EQ(Files().Folders(folders), 0u);
  ASSERT_EQ(folders.size(), 7u);
  EXPECT_EQ(folders[6].name, u"Club");
}

// The phone's own record is deleted first, so that the one left in the device folder is the only
// one there is. The temporary stream closes at the end of its statement, so the text is on disk
// before the first use.
TEST_F(MessageStoreBackup, ARecordLeftInTheDeviceFolderMovesToTheSettingsFolderOnFirstUse) {
  sim::PhoneFileSystem files(*device_, device_->Description());
  const sim::PhonePath record = sim::MessageSettingsFolder().Child(u"messagefiles.xml");
  files.DeleteFile(record);
  std::ofstream(device_->Folder() / "messagefiles.xml")
      << "<messagefiles next-id=\"9\" next-group=\"1\"><folder code=\"16\" name=\"Old\"/></messagefiles>";
  // An ordinary lookup is enough to trigger the move. It finds no files because the old record
  // names only a folder, whose decimal code 16 is the 0x10 used elsewhere here.
  EXPECT_TRUE(Files().Files(1).empty());
  ASSERT_TRUE(files.EntryExists(record));
  std::vector<sim::MessageFolder> folders;
  ASSERT_EQ(Files().Folders(folders), 0u);
  ASSERT_EQ(folders.size(), 7u);
  EXPECT_EQ(folders[6].name, u"Old");
  sim::MessageFile file;
  file.payload = {1};
  EXPECT_EQ(Files().Add(file).messageId, 9u) << "the counters came along";
}

// Adding a file under its own id 40 does not count as a restore; only the notice raises the
// counter. The notice carries no payload, and one sent with a payload is refused and leaves the
// counter at 1.
TEST_F(MessageStoreBackup, TheRestoreNoticeTakesInTheFilesAsTheyNowAre) {
  sim::MessageFile file;
  file.folder = 2;
  file.messageId = 40;
  file.payload = {1, 2, 3};
  Files().Add(file);
  ASSERT_EQ(Files().Restored(), 0u);
  ASSERT_EQ(Send(VeskMsgMessageRestoreDone, nullptr), ResultOk);
  EXPECT_EQ(Files().Restored(), 1u);
  MESSAGE_DELETE_MSG payload{};
  EXPECT_EQ(Send(VeskMsgMessageRestoreDone, &payload), MessageFileStatusBadRecord);
  EXPECT_EQ(Files().Restored(), 1u);
  // An id of 0 asks the phone to assign one. It must come out above 40, or a new message could
  // take the id of a restored one.
  file.messageId = 0;
  EXPECT_GT(Files().Add(file).messageId, 40u) << "new messages take ids above the restored ones";
}

TEST_F(MessageStoreBackup, AResetDeletesEveryPartFileAndOwnFolderButTheBuiltInTemplates) {
  sim::SmsPart builtIn = Part(SmsFolderTemplates, 1);
  builtIn.builtIn = true;
  Store().AddFolder({7, u"Work"});
  Store().Add(std::vector<sim::SmsPart>{builtIn, Part(SmsFolderInbox, 1), Part(7, 1)});
  Files().AddFolder({0x10, u"Club"});
  sim::MessageFile file;
  file.folder = 0x10;
  file.payload = {1};
  Files().Add(file);
  // The same file is added again to a fixed folder, so the reset has to empty a folder that stays
  // as well as remove the one that goes.
  file.folder = 1;
  Files().Add(file);

  sim::ResetPhone(*device_);
  const std::vector<sim::SmsPart> parts = Store().Parts();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_TRUE(parts[0].builtIn);
  // Both stores fall back to their fixed folders: six to five here, and seven to six for the
  // message files below.
  EXPECT_EQ(Folders().size(), 5u);
  std::vector<sim::MessageFolder> folders;
  ASSERT_EQ(Files().Folders(folders), 0u);
  EXPECT_EQ(folders.size(), 6u);
  EXPECT_TRUE(Files().Files(1).empty());
  sim::PhoneFileSystem phoneFiles(*device_, device_->Description());
  EXPECT_FALSE(phoneFiles.FolderExists(Files().FolderPath(0x10)));
  EXPECT_EQ(phoneFiles.Files(sim::MessageSettingsFolder()).size(), 1u) << "the record stays";
}

}  // namespace
