// The description-driven smartphones' own backup through the exports: every
// file a five-type backup holds comes back after a wipe byte for byte, with
// its attributes and time, while the files no section holds stay as they
// were; the statuses of the Parts' cases; and faults that leave nothing
// half-done.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "e2e/BackupWorld.h"
#include "outside/Ostrum.h"
#include "sim/phone/BackupDescription.h"
#include "sim/phone/Faults.h"
#include "sim/phone/Wipe.h"
#include "sim/phone/World.h"
#include "tests/backup/ContainerTestSupport.h"

namespace {

using e2e::DeTold;

constexpr uint32_t kFiveTypes = 0x1F;

// One phone file as the phone reports it.
struct PhoneFile {
  std::string bytes;
  uint32_t attributes = 0;
  uint64_t modified = 0;
  bool operator==(const PhoneFile&) const = default;
};
using PhoneFiles = std::map<std::u16string, PhoneFile>;

uint64_t Ticks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

class VorBackupWorld : public e2e::BackupWorld {
 protected:
  void SetUp() override {
    BackupWorld::SetUp();
    ASSERT_EQ(OstrumInitialize(0x15, 0, 0), ResultOk);
  }
  void TearDown() override {
    OstrumUninitialize(0);
    BackupWorld::TearDown();
  }

  // A phone with the default description and its files, a D: memory on a
  // 0x2000100 phone and an E: card on every one.
  sim::Device MakePhone(const std::string& serial, uint32_t type,
                        const std::vector<sim::BackupContent>* description = nullptr) {
    sim::DeviceBuilder builder(serial, type);
    builder.Memory("DEV", 'C', 64 << 20).Memory("MMC", 'E', 64 << 20);
    if (type == 0x2000100) builder.Memory("HDD", 'D', 64 << 20).File("D:\\System\\Data\\disk.dat", "disk data");
    sim::AddDefaultBackupFiles(builder);
    if (description != nullptr) builder.File(sim::BackupDescriptionPath, sim::BackupDescriptionText(*description));
    return builder.Build();
  }

  // Every file of the phone's drives, read over a session of the test's own.
  PhoneFiles Snapshot(const std::string& serial) {
    PhoneFiles files;
    uint32_t media = OstrumMediaAutoProbe;
    uint32_t deviceId = 0;
    HANDLE session = nullptr;
    const std::u16string wide = U(serial);
    EXPECT_EQ(OstrumOpenFS(wide.c_str(), &media, &session, &deviceId), ResultOk);
    for (const char16_t* drive : {u"\\\\C:\\", u"\\\\D:\\", u"\\\\E:\\"}) {
      OSTRUM_FOLDER_LISTING root{};
      root.size = sizeof root;
      if (OstrumGetFolderListing(session, OstrumListingWholeTree, 0, drive, &root, 0) == ResultOk) {
        AddTree(session, root, files);
      }
      OstrumFreeFolderListing(&root);
    }
    OstrumCloseFS(session);
    return files;
  }
  static void AddTree(HANDLE session, const OSTRUM_FOLDER_LISTING& node, PhoneFiles& files) {
    for (uint32_t at = 0; at < node.fileCount; ++at) {
      OSTRUM_FILE_INFO info{};
      info.name = OstrumAllocString(node.files[at].name);
      uint8_t* bytes = nullptr;
      EXPECT_EQ(OstrumReadFile(session, &info, &bytes, 0, node.folderPath), ResultOk);
      files[std::u16string(node.folderPath) + node.files[at].name] = {
          std::string(reinterpret_cast<const char*>(bytes), info.size), info.attributes, Ticks(info.modified)};
      OstrumFreeBuffer(bytes);
      OstrumFreeFileInfo(&info);
    }
    for (uint32_t at = 0; at < node.subFolderCount; ++at) AddTree(session, node.subFolders[at], files);
  }

  uint32_t Backup(void* handle, uint32_t bits, const std::string& name = "backup.xrb") {
    log_.Clear();
    const DE_ITEMS items = Items(bits, 0, 0, 0);
    const uint32_t result = DEBackup(handle, DEOptionBackup, &items, File(name).c_str());
    EXPECT_TRUE(log_.WaitForStatus(0x1601));
    return result;
  }
  uint32_t Restore(void* handle, uint32_t bits, const std::string& name = "backup.xrb") {
    log_.Clear();
    const DE_ITEMS items = Items(bits, 0, 0, 0);
    const uint32_t result = DERestore(handle, DEOptionRestore, &items, File(name).c_str());
    EXPECT_TRUE(log_.WaitForStatus(0x1202));
    return result;
  }
  // The statuses the call sent, each repeat of the engine's keep-alive folded away.
  std::vector<uint32_t> Statuses() {
    std::vector<uint32_t> statuses = log_.Statuses();
    statuses.erase(std::unique(statuses.begin(), statuses.end()), statuses.end());
    return statuses;
  }
  bool Told(const DeTold& expected) {
    const std::vector<DeTold> entries = log_.Entries();
    return std::find(entries.begin(), entries.end(), expected) != entries.end();
  }
  uint32_t ContentMask(const std::string& name = "backup.xrb") {
    backuptest::FileInfoOwner info;
    EXPECT_EQ(DEGetFileInfo(nullptr, File(name).c_str(), &info), ResultOk);
    return info.deviceContentMask;
  }
};

// --- The round trip, each device type in a fresh root ------------------------

class VorRoundTrip : public VorBackupWorld, public testing::WithParamInterface<uint32_t> {};

TEST_P(VorRoundTrip, AWipedPhoneComesBackExactlyAndWhatNoSectionHoldsIsUntouched) {
  const sim::Device phone = MakePhone("VOR-RT", GetParam());
  const PhoneFiles before = Snapshot("VOR-RT");
  void* handle = OpenWithCallback("VOR-RT");
  ASSERT_EQ(Backup(handle, kFiveTypes), ResultOk);
  EXPECT_EQ(ContentMask(), kFiveTypes | BackupFullBit);

  sim::WipeContents(phone);
  const PhoneFiles wiped = Snapshot("VOR-RT");
  const bool driveD = GetParam() == 0x2000100;
  // Nothing of these is in a section: outside the System trees, excluded
  // from the whole phone, the capabilities, or on the drive the type leaves.
  std::vector<std::u16string> untouched = {
      u"\\\\C:\\System\\backup.xml", u"\\\\C:\\System\\Capability\\caps.dat", u"\\\\C:\\System\\Temp\\cache.tmp",
      u"\\\\C:\\Documents\\report.txt"};
  if (driveD) untouched.push_back(u"\\\\E:\\System\\Apps\\app.cfg");
  for (const std::u16string& path : untouched) {
    ASSERT_TRUE(before.count(path)) << platform::ToUtf8(path.c_str());
    EXPECT_EQ(wiped.count(path), 1u) << platform::ToUtf8(path.c_str());
  }
  for (const char16_t* path : {u"\\\\C:\\System\\Data\\Contacts\\ann.vcf", u"\\\\C:\\System\\Lower\\note.txt",
                               driveD ? u"\\\\D:\\System\\Data\\disk.dat" : u"\\\\E:\\System\\Data\\card.dat"}) {
    EXPECT_EQ(wiped.count(path), 0u) << platform::ToUtf8(path);
  }

  ASSERT_EQ(Restore(handle, kFiveTypes | BackupFullBit), ResultOk);
  const PhoneFiles after = Snapshot("VOR-RT");
  EXPECT_EQ(after.size(), before.size());
  for (const auto& [path, file] : before) {
    const auto found = after.find(path);
    ASSERT_NE(found, after.end()) << platform::ToUtf8(path.c_str());
    EXPECT_EQ(found->second, file) << platform::ToUtf8(path.c_str());
  }
  EXPECT_EQ(sim::FindDevice(std::string("VOR-RT"))->Description().backupMode, "normal");
}

INSTANTIATE_TEST_SUITE_P(EachType, VorRoundTrip, testing::Values(0x2000010u, 0x2000100u, 0x2001000u));

// --- Statuses of the Parts' cases --------------------------------------------

class VorBackup : public VorBackupWorld {};

TEST_F(VorBackup, TheModesAloneWhenNoTypeIsAskedFor) {
  MakePhone("VOR-1", 0x2000010);
  void* handle = OpenWithCallback("VOR-1");
  ASSERT_EQ(Backup(handle, BackupFullBit), ResultOk);
  const std::vector<uint32_t> expected = {0x801, 0x1301, 0x1001, 0x1401, 0x1501, 0x1101, 0x1601};
  EXPECT_EQ(Statuses(), expected);
  EXPECT_EQ(ContentMask(), 0u);
}

TEST_F(VorBackup, SectionsByTheTypesAskedFor) {
  struct Case {
    const char* what;
    uint32_t bits;
    uint32_t mask;
  } cases[] = {
      {"four types write no whole-phone section", 0xF, 0xF},
      {"all five add it", kFiveTypes, kFiveTypes | BackupFullBit},
      {"one type", BackupBookmarksBit, BackupBookmarksBit},
  };
  MakePhone("VOR-2", 0x2001000);
  void* handle = OpenWithCallback("VOR-2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Backup(handle, c.bits, std::string(c.what) + ".xrb"), ResultOk);
    EXPECT_EQ(ContentMask(std::string(c.what) + ".xrb"), c.mask);
  }
}

TEST_F(VorBackup, ADescriptionWithoutContactsReportsThemAndGoesOn) {
  std::vector<sim::BackupContent> description = sim::DefaultBackupDescription();
  std::erase_if(description, [](const sim::BackupContent& content) { return content.element == "CONTACTS"; });
  MakePhone("VOR-3", 0x2000010, &description);
  void* handle = OpenWithCallback("VOR-3");
  ASSERT_EQ(Backup(handle, kFiveTypes), ResultOk);
  EXPECT_TRUE(Told({0x101, 1, 0, 0, "<null>"}));
  EXPECT_TRUE(Told({0x601, 1, 0, ErrorNotFound, "<null>"}));
  EXPECT_EQ(ContentMask(), (kFiveTypes & ~BackupContactsBit) | BackupFullBit);
}

TEST_F(VorBackup, CalendarRulesThatCannotBeReadDropTheWholePhone) {
  std::vector<sim::BackupContent> description = sim::DefaultBackupDescription();
  for (sim::BackupContent& content : description) {
    // The last entry names no phone path: the rules cannot be read.
    if (content.element == "CALENDAR") content.exclude.folders.push_back("\\\\C:\\..\\x");
  }
  MakePhone("VOR-4", 0x2000100, &description);
  void* handle = OpenWithCallback("VOR-4");
  ASSERT_EQ(Backup(handle, kFiveTypes), ResultOk);
  EXPECT_TRUE(Told({0x601, 2, 0, ErrorBadArgument, "<null>"}));
  EXPECT_FALSE(Told({0x101, 2, 0, 2, "<null>"}));
  EXPECT_EQ(ContentMask(), kFiveTypes & ~BackupCalendarBit);
}

TEST_F(VorBackup, RestoresAnnounceTheRestartWhateverTheyMeet) {
  MakePhone("VOR-5", 0x2001000);
  void* handle = OpenWithCallback("VOR-5");
  ASSERT_EQ(Backup(handle, kFiveTypes & ~BackupCalendarBit), ResultOk);
  struct Case {
    const char* what;
    uint32_t bits;
    uint32_t result;
    DeTold told;
  } cases[] = {
      {"a file without the calendar section", kFiveTypes, ResultOk, {0x602, 2, 0, ErrorBadSection, "<null>"}},
      {"every section of the file", kFiveTypes & ~BackupCalendarBit, ResultOk, {0x102, 8, 0, 2, "<null>"}},
      {"the whole phone it lacks", BackupFullBit, ResultOk, {0x602, BackupFullBit, 0, ErrorBadSection, "<null>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Restore(handle, c.bits), c.result);
    EXPECT_TRUE(Told(c.told));
    EXPECT_EQ(Statuses().back(), 0x1202u);
  }
  const DE_ITEMS items = Items(kFiveTypes, 0, 0, 0);
  EXPECT_EQ(DERestore(handle, 3, &items, File().c_str()), ErrorBadArgument);
}

// --- Faults with nothing half-done -------------------------------------------

// Notifications with content 0 carry the last content named (sticky).
TEST_F(VorBackup, AConnectionLostInsideASectionLeavesNoFile) {
  MakePhone("VOR-6", 0x2000010);
  void* handle = OpenWithCallback("VOR-6");
  // The description and the three files of the contacts are read; the first
  // read of the calendar loses the phone.
  sim::FaultControl(*sim::FindDevice(std::string("VOR-6"))).AnswerCall("OstrumReadFile", ErrorConnectionLost, 100, 4);
  EXPECT_EQ(Backup(handle, kFiveTypes), ErrorConnectionLost);
  EXPECT_FALSE(Contents().has_value());
  EXPECT_TRUE(Told({0x601, BackupCalendarBit, 1, ErrorConnectionLost, "<null>"}));
  EXPECT_TRUE(Told({0x601, BackupCalendarBit, 0, ErrorConnectionLost, "<null>"}));
  EXPECT_FALSE(Told({0x101, BackupSettingsBit, 0, 2, "<null>"}));
  EXPECT_EQ(sim::FindDevice(std::string("VOR-6"))->Description().backupMode, "normal");
}

// Wherever the phone goes during one type's backup, once its description is
// read, the backup fails and leaves no file; the first backup that answers 0
// is as long as the whole one (the file's header carries its time).
TEST_F(VorBackup, AConnectionLostAtAnyReadOfATypeFailsTheBackup) {
  MakePhone("VOR-8", 0x2000010);
  void* handle = OpenWithCallback("VOR-8");
  ASSERT_EQ(Backup(handle, BackupContactsBit, "whole.xrb"), ResultOk);
  const auto whole = Contents("whole.xrb");
  ASSERT_TRUE(whole.has_value());
  sim::FaultControl faults(*sim::FindDevice(std::string("VOR-8")));
  for (uint32_t reads = 1;; ++reads) {
    SCOPED_TRACE(reads);
    ASSERT_LT(reads, 20u) << "the backup never got through";
    faults.AnswerCall("OstrumReadFile", ErrorConnectionLost, 100, reads);
    const uint32_t result = Backup(handle, BackupContactsBit);
    faults.Clear();
    const auto written = Contents();
    if (result == ResultOk) {
      ASSERT_TRUE(written.has_value());
      EXPECT_EQ(written->size(), whole->size());
      break;
    }
    EXPECT_EQ(result, ErrorConnectionLost);
    EXPECT_FALSE(written.has_value());
  }
}

TEST_F(VorBackup, FullStorageOnRestoreWritesNoFileAndReportsEach) {
  const sim::Device phone = MakePhone("VOR-7", 0x2000010);
  void* handle = OpenWithCallback("VOR-7");
  ASSERT_EQ(Backup(handle, BackupContactsBit), ResultOk);
  sim::WipeContents(phone);
  const PhoneFiles wiped = Snapshot("VOR-7");
  sim::FaultControl(phone).FillStorage(true);
  EXPECT_EQ(Restore(handle, BackupContactsBit), ResultOk);
  EXPECT_TRUE(Told({0x602, BackupContactsBit, 1, ErrorDeviceFull, "<null>"}));
  sim::FaultControl(phone).FillStorage(false);
  EXPECT_EQ(Snapshot("VOR-7"), wiped);
}

}  // namespace
