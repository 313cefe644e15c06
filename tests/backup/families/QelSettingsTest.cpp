// The feature-phone handler's settings section driven through its frame on
// simulated phones, with a container the test opens: the golden bytes of
// each settings sub-item, the folder rows' edge cases, the file table's
// references, and restores of sub-items the test writes itself (a row of
// its own writes them), so that each edge of the restore is met exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "backup/XrbSections.h"
#include "backup/families/BookmarkSection.h"
#include "backup/families/DEHandlerQel.h"
#include "backup/families/SettingsSection.h"
#include "core/device/DeviceHandler.h"
#include "e2e/WorldFixture.h"
#include "outside/VeskPhonebook.h"
#include "sim/phone/PhonebookStore.h"
#include "sim/phone/SettingsGroupStore.h"
#include "tests/backup/ContainerTestSupport.h"
#include "tests/backup/SyncSink.h"

namespace {

namespace fs = std::filesystem;
using backup::qel::SectionRow;
using backuptest::ByteBuilder;
using backuptest::Bytes;

// Serial the simulated phone is built under and the one Use passes to ReadDeviceInfo, so builder
// and handler meet on the same device.
constexpr const char kSerial[] = "QEL-SETTINGS";

// Picks the row by position. If the section table is reordered, these tests would run another
// section's callbacks against settings data, so the index has to follow the table.
SectionRow SettingsRow() { return backup::qel::FeaturePhoneSections()[2]; }

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string HostText(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// A sub-item of the test's own: its id and its bytes after the id.
struct CraftedSubItem {
  uint32_t id;
  Bytes bytes;
};

// Keeps one connected device, one access record and one sink for a test, while Run makes a new
// handler for every pass. A backup and the restore after it therefore share nothing but the
// container on disk and the state of the phone.
class QelSettings : public e2e::World {
 protected:
  void SetUp() override {
    ::setenv("RUVAPI_TIME_DIVISOR", "100", 1);
    World::SetUp();
    // A fatal failure here skips the test body, but gtest still calls TearDown, so
    // OstrumUninitialize runs in that case too.
    ASSERT_EQ(OstrumInitialize(0x15, 0, 0), ResultOk);
    // Has to stay the same type number as the one Phone() builds with.
    access_.deviceType = 0x1000001;
    access_.textMessages = AccessMethodVesk;
  }
  // Runs in the reverse order of SetUp: the layer is shut down while the simulated world still
  // exists.
  void TearDown() override {
    OstrumUninitialize(0);
    World::TearDown();
  }

  // The phone must be built before its information is read, because the serial is all that leads
  // device_ to it. Tests that loop over cases call this again under the same serial, and device_
  // then reads the newly built phone.
  sim::Device Use(const sim::DeviceBuilder& builder) {
    const sim::Device phone = builder.Build();
    uint32_t media = 1;
    EXPECT_EQ(device_.ReadDeviceInfo(platform_test::Wide(kSerial).c_str(), &media), ResultOk);
    return phone;
  }
  static sim::DeviceBuilder Phone() { return sim::DeviceBuilder(kSerial, 0x1000001); }
  std::u16string Container() const { return platform_test::Wide(Path("settings.xrb")); }

  // Returns Open's code if the container cannot be opened, otherwise the code of the backup or
  // restore. Any option other than DEOptionBackup leads to Restore, and the caller has to pass a
  // matching file mode: create for a backup, read for a restore.
  uint32_t Run(std::vector<SectionRow> rows, uint32_t options, uint32_t mode) {
    CDEHandlerQel handler(std::move(rows));
    const uint32_t opened = handler.Open(Container().c_str(), mode, &device_, &sink_);
    if (opened != ResultOk) return opened;
    const uint32_t result = options == DEOptionBackup ? handler.Backup(options, BackupSettingsBit, 0, 0, &access_)
                                                      : handler.Restore(options, BackupSettingsBit, 0, 0, &access_);
    handler.Close();
    return result;
  }
  uint32_t Backup() { return Run({SettingsRow()}, DEOptionBackup, FileAccessCreate); }
  uint32_t Restore() { return Run({SettingsRow()}, DEOptionRestore, FileAccessRead); }
  // A settings section of the test's own sub-items.
  void WriteSection(const std::vector<CraftedSubItem>& subItems) {
    // Only the backup callback is replaced. The frame still writes the section as it does for the
    // real row, so a later Restore() with the unchanged row meets the crafted bytes under the
    // usual section.
    SectionRow row = SettingsRow();
    // The list is captured by value, so the callback does not depend on the caller's vector.
    row.backup = [subItems](CDEHandlerQel& handler) {
      for (const CraftedSubItem& subItem : subItems) {
        EXPECT_EQ(handler.BeginSubItem(subItem.id), ResultOk);
        EXPECT_EQ(handler.WriteBytes(static_cast<uint32_t>(subItem.bytes.size()), subItem.bytes.data()), ResultOk);
        EXPECT_EQ(handler.EndSubItem(), ResultOk);
      }
      return ResultOk;
    };
    // A fatal failure returns from this helper only; the calling test goes on to its next
    // statement.
    ASSERT_EQ(Run({row}, DEOptionBackup, FileAccessCreate), ResultOk);
  }

  // The ids of the section's sub-items, in order, and the bytes of one.
  std::vector<uint32_t> SubItemIds() {
    CFileAccess file;
    EXPECT_EQ(file.Open(Container().c_str(), FileAccessRead), ResultOk);
    std::vector<uint32_t> ids;
    EXPECT_EQ(file.GetSubItemIds(backup::XrbSectionSettings, ids), ResultOk);
    return ids;
  }
  // Returns the bytes after the sub-item's id, starting with the format byte. A sub-item that is
  // not there and one without bytes both come back empty, so use SubItemIds to tell them apart.
  Bytes SubItem(uint32_t id) {
    CFileAccess file;
    EXPECT_EQ(file.Open(Container().c_str(), FileAccessRead), ResultOk);
    EXPECT_EQ(file.OpenSection(backup::XrbSectionSettings), ResultOk);
    uint64_t begin = 0;
    uint64_t end = 0;
    if (file.GetSubItemExtent(id, &begin, &end) != ResultOk) return {};
    // The end offset is exclusive: the difference is the size without any correction.
    Bytes bytes(end - begin);
    if (!bytes.empty()) {
      EXPECT_EQ(file.ReadAt(begin, static_cast<uint32_t>(bytes.size()), bytes.data()), ResultOk);
    }
    return bytes;
  }
  // The item records of a folder sub-item, block by block: their names.
  std::vector<std::vector<std::u16string>> Blocks(uint32_t id) {
    std::vector<std::vector<std::u16string>> blocks;
    CFileAccess file;
    EXPECT_EQ(file.Open(Container().c_str(), FileAccessRead), ResultOk);
    EXPECT_EQ(file.OpenSection(backup::XrbSectionSettings), ResultOk);
    uint64_t begin = 0;
    uint64_t end = 0;
    // The extent supplies the end that bounds the walk, and FindSubItem then puts the read
    // position at the start of the sub-item. Both are needed before the format byte is read.
    if (file.GetSubItemExtent(id, &begin, &end) != ResultOk || file.FindSubItem(id) != ResultOk) return blocks;
    EXPECT_EQ(file.ReadByte(), SectionFormatFiles);
    const uint32_t read = backup::qel::ReadFileBlocks(
        file, end, false, [](uint32_t) {},
        [&](uint32_t block) {
          // Blocks appear here only through their records. If the first record belongs to block 1,
          // the list grows to two entries and entry 0 stays empty; empty blocks after the last
          // record leave no entry.
          if (blocks.size() <= block) blocks.resize(block + 1);
          backup::qel::StoredRecord record;
          const uint32_t result = file.ReadItemRecord(&record.folder, &record.info, &record.content);
          // A null name becomes an empty string, because a u16string must not be built from a null
          // pointer.
          blocks[block].emplace_back(record.info.name == nullptr ? u"" : record.info.name);
          return result;
        },
        [](uint32_t result) { return result != ResultOk; });
    EXPECT_EQ(read, ResultOk);
    return blocks;
  }
  sim::SettingsGroupStore Settings(const sim::Device& phone) { return sim::SettingsGroupStore(phone); }

  CDeviceHandler device_;
  DEVICE_ACCESS_INFO access_{};
  backuptest::SyncSink sink_;
};

// Expected management sub-item for the simulated phone's default settings, written out by hand so
// that the comparison does not depend on the code under test. Format 1 is followed by the number
// of entries, here 2.
Bytes ManagementGolden() {
  ByteBuilder bytes;
  bytes.U8(1).U8(2);
  // Two runs with an 8-bit length come first: 2 before A1 A2, and 1 before B1. Then follow the
  // text's kind 2 and its length 12, which counts the 16-bit units of "Provisioning" and not its
  // 24 bytes.
  bytes.U8(1).U16(0x0102).U16(0x0304).U8(5).U8(2).U8(0xA1).U8(0xA2).U8(1).U8(0xB1).U8(2).U8(12);
  for (char16_t unit : std::u16string(u"Provisioning")) bytes.U16(unit);
  // The block's length takes 16 bits, unlike the 8-bit lengths before it.
  bytes.U16(3).U8(0xC1).U8(0xC2).U8(0xC3);
  // No text record: kind 0 and no text; no block.
  bytes.U8(2).U16(7).U16(0).U8(0).U8(0).U8(3).U8(1).U8(2).U8(3).U8(0).U8(0).U16(0);
  bytes.U8(1).U8(0).U8(3);
  return bytes.Get();
}

// Expected list sub-item for the default settings. The third byte counts the lists that are kept,
// so it is 2 although the phone holds a further one.
Bytes ListsGolden() {
  ByteBuilder bytes;
  bytes.U8(1).U8(1).U8(2);
  // "Internet": id 1 has no item; the list byte-1 "Operator" is left.
  bytes.U8(0).String(u"Internet").U8(3).U8(2);
  bytes.U8(0).U8(1).U8(9).U8(2).U8(0).U32(0x100).String(u"apn.example");
  bytes.U8(2).U8(3).U8(9).U8(4).U8(0).U32(7).String(u"user");
  // Item indexes run on across lists, including one that is left out. "Internet" takes 0 to 2 and
  // the list left out takes 3, so the items here start at 4.
  bytes.U8(0).String(u"MMS").U8(2).U8(2);
  bytes.U8(4).U8(5).U8(9).U8(6).U8(0).U32(0x2000).String(u"mms.example");
  bytes.U8(5).U8(0).U8(9).U8(1).U8(0).U32(0).String(u"");
  return bytes.Get();
}

// Expected group sub-item for the default settings: format, closing byte, number of groups, then
// for each group its id, its number of settings and the settings themselves.
Bytes GroupsGolden() {
  ByteBuilder bytes;
  // The second state byte is set: the closing byte is 1.
  bytes.U8(1).U8(1).U8(3);
  // Group 1 holds four settings of two shapes: numbers, stored as two bytes and 32 bits, and
  // texts, stored as 0x0C, a flag and a string. A text of flag 0 is stored as well, although a
  // restore does not send it.
  bytes.U8(1).U8(4);
  bytes.U8(1).U8(2).U32(5).U8(0x0C).U8(1).String(u"Operator").U8(2).U8(1).U32(0x10000).U8(0x0C).U8(0).String(u"unsent");
  // A setting without file keeps the unreadable form; the unset one is left.
  bytes.U8(3).U8(2).U8(3).U16(0).U8(4).U8(2).U32(3);
  bytes.U8(5).U8(1).U8(0x0C).U8(2).String(u"Ringing");
  return bytes.Get();
}

// The phone is built without any settings of its own, so the goldens describe the simulator's
// defaults. Changing those defaults means changing the goldens too.
TEST_F(QelSettings, EachSettingsSubItemHasItsStoredBytes) {
  Use(Phone());
  ASSERT_EQ(Backup(), ResultOk);
  EXPECT_EQ(SubItemIds(), (std::vector<uint32_t>{0x10, 0x20, 0x40})) << "no folder: no folder row";
  EXPECT_EQ(SubItem(0x10), ManagementGolden());
  EXPECT_EQ(SubItem(0x20), ListsGolden());
  EXPECT_EQ(SubItem(0x40), GroupsGolden());
}

TEST_F(QelSettings, AListYieldingNoItemIsNotKept) {
  sim::SettingsGroups settings = sim::DefaultSettingsGroups();
  settings.lists = {{0, u"A", {sim::Settings3EItem{1, 2, 3, u"a"}}},
                    {0, u"B", {std::nullopt, std::nullopt}},
                    {0, u"C", {sim::Settings3EItem{4, 5, 6, u"c"}}}};
  Use(Phone().Settings(settings));
  ASSERT_EQ(Backup(), ResultOk);
  ByteBuilder lists;
  lists.U8(1).U8(1).U8(2);
  lists.U8(0).String(u"A").U8(1).U8(1).U8(0).U8(1).U8(9).U8(2).U8(0).U32(3).String(u"a");
  // List B takes indexes 1 and 2 although neither id has an item, so C's only item is stored under
  // 3 and not 1. A restore needs that number to find the right id again.
  lists.U8(0).String(u"C").U8(1).U8(1).U8(3).U8(4).U8(9).U8(5).U8(0).U32(6).String(u"c");
  EXPECT_EQ(SubItem(0x20), lists.Get());
}

TEST_F(QelSettings, FolderRowsStoreWhatTheirTableSays) {
  Use(Phone()
          .File("C:\\predefomadm\\a.xml", "a")
          .File("C:\\predefomadm\\tree\\b.xml", "b")
          .File("C:\\predefmenuapps\\predeftolvane\\game.jar", "jar")
          .File("C:\\predefmenuapps\\predeftolvane\\read.txt", "txt")
          .Folder("C:\\predefmenuapps\\predefemail\\kept", 0x210)
          .File("C:\\predefmenuapps\\predefemail\\kept\\k.eml", "k")
          .Folder("C:\\predefmenuapps\\predefemail\\left", 0x10)
          .File("C:\\predefmenuapps\\predefemail\\left\\l.eml", "l")
          .File("C:\\predefmenuapps\\predefemail\\own.cfg", "o")
          .File("C:\\predefinfofolder\\sub1\\x.txt", "x")
          .File("C:\\predefinfofolder\\sub2\\y.txt", "y")
          .File("C:\\predefjava\\predefgames\\g.txt", "g"));
  ASSERT_EQ(Backup(), ResultOk);
  // The games folder does hold a file, g.txt, and still no sub-item 0x30F may appear.
  EXPECT_EQ(SubItemIds(), (std::vector<uint32_t>{0x10, 0x20, 0x40, 0x305, 0x30C, 0x315})) << "never 0x30F";
  // With files in the management folder, sub-item 0x10 carries the file format in place of the
  // entries that ManagementGolden describes.
  EXPECT_EQ(SubItem(0x10)[0], SectionFormatFiles);
  EXPECT_EQ(backuptest::U32At(SubItem(0x10), 1), 2u) << "the whole tree";
  using Names = std::vector<std::vector<std::u16string>>;
  EXPECT_EQ(Blocks(0x305), (Names{{u"read.txt"}}));
  // The file of the folder with attributes 0x210 is stored in a block of its own, while the one
  // with 0x10 is left out together with l.eml.
  EXPECT_EQ(Blocks(0x315), (Names{{u"own.cfg"}, {u"k.eml"}}));
  EXPECT_EQ(Blocks(0x30C), (Names{{}, {u"x.txt"}, {u"y.txt"}})) << "files only in subfolders: a first block of 0";
}

TEST_F(QelSettings, ARingtoneChosenTwiceIsStoredOnceAndRegisteredOnce) {
  sim::SettingsGroups settings;
  const sim::Settings39Setting ringtone{0, 1, Settings39ValueTypeFile, Settings39KindFile, 4, u""};
  // Both settings refer to entry 4 of the phone's file table, which PictureFile points at the tone
  // below.
  settings.groups[2] = {ringtone, ringtone};
  settings.lists = {{0, u"L", {sim::Settings3EItem{1, 2, 3, u"t"}}}};
  const sim::Device phone = Use(Phone()
                                    .File("C:\\tones\\ring.mid", "MThd tone")
                                    .PictureFile(4, u"\\\\C:\\tones\\ring.mid")
                                    .Settings(settings));
  ASSERT_EQ(Backup(), ResultOk);
  const Bytes groups = SubItem(0x40);
  // Format, closing byte, one group of two settings, then the first as an item record.
  ASSERT_GT(groups.size(), 7u);
  EXPECT_EQ(Bytes(groups.begin(), groups.begin() + 6), (Bytes{1, 0, 1, 2, 2, 3}));
  ByteBuilder pathOnly;
  pathOnly.U8(0xFE).U8(3).String(u"\\\\C:\\tones\\ring.mid");
  // Compared from the back, since the item record in front of it contains the file's times, which
  // the test does not know beforehand.
  EXPECT_TRUE(std::equal(pathOnly.Get().rbegin(), pathOnly.Get().rend(), groups.rbegin()))
      << "the second as 0xFE, 3 and its path";

  fs::remove(phone.Folder() / "C/tones/ring.mid");
  sim::SettingsGroups cleared = settings;
  // Only the file and the settings' numbers are changed. The file table keeps its entry, so
  // registering the same path has to answer 4 again, and both settings must return from 100 to 4.
  for (sim::Settings39Setting& setting : cleared.groups[2]) setting.number = 100;
  Settings(phone).SetGroups(cleared);
  ASSERT_EQ(Restore(), ResultOk);
  EXPECT_EQ(HostText(phone.Folder() / "C/tones/ring.mid"), "MThd tone");
  const std::map<uint32_t, std::u16string> table = sim::PhonebookStore(phone).Pictures();
  ASSERT_EQ(table.size(), 1u) << "both registrations answer one id";
  EXPECT_EQ(Settings(phone).Groups().groups.at(2), settings.groups.at(2));
}

TEST_F(QelSettings, TheRestoreWritesEveryBlockAndSparesWhatTheyHold) {
  const sim::Device phone = Use(Phone()
                                    .File("C:\\predefcalendar\\own.txt", "own")
                                    .File("C:\\predefcalendar\\sub\\deep.txt", "deep")
                                    .File("C:\\predefmenuapps\\predeftolvane\\app.jar", "jar")
                                    .File("C:\\predefmenuapps\\predeftolvane\\note.txt", "note")
                                    .File("C:\\predefmenuapps\\predefemail\\mail.cfg", "mail"));
  ASSERT_EQ(Backup(), ResultOk);
  // Removing the folder forces the restore to create it before it can write the second block's
  // file.
  fs::remove_all(phone.Folder() / "C/predefcalendar/sub");
  std::ofstream(phone.Folder() / "C/predefcalendar/stray.txt") << "stray";
  std::ofstream(phone.Folder() / "C/predefmenuapps/predeftolvane/new.jad") << "jad";
  std::ofstream(phone.Folder() / "C/predefmenuapps/predefemail/mail.cfg") << "changed";
  ASSERT_EQ(Restore(), ResultOk);
  EXPECT_EQ(HostText(phone.Folder() / "C/predefcalendar/sub/deep.txt"), "deep") << "a later block, its folder made";
  EXPECT_FALSE(fs::exists(phone.Folder() / "C/predefcalendar/stray.txt"));
  // The backup leaves .jar files out, so app.jar is not in the container. Neither it nor new.jad
  // may be removed as a stray, while stray.txt in the calendar folder has to go.
  EXPECT_TRUE(fs::exists(phone.Folder() / "C/predefmenuapps/predeftolvane/app.jar"));
  EXPECT_TRUE(fs::exists(phone.Folder() / "C/predefmenuapps/predeftolvane/new.jad"));
  EXPECT_EQ(HostText(phone.Folder() / "C/predefmenuapps/predefemail/mail.cfg"), "changed") << "email untouched";
}

TEST_F(QelSettings, ManagementFilesOfNoneOrTwo) {
  for (const uint32_t count : {0u, 2u}) {
    SCOPED_TRACE(count);
    const sim::Device phone =
        Use(Phone().File("C:\\predefomadm\\old.xml", "old").File("C:\\predefomadm\\one.xml", "before"));
    ByteBuilder files;
    files.U8(SectionFormatFiles).U32(count);
    for (uint32_t at = 0; at < count; ++at) {
      const std::u16string name = at == 0 ? u"one.xml" : u"two.xml";
      // Record layout: folder, name, attributes, 64-bit time, content size, type text, content.
      // The content is a single digit, so one.xml must change from "before" to "0" and two.xml
      // must hold "1".
      files.String(u"\\\\C:\\predefomadm\\").String(name).U32(0x700).U64(0).U32(1).String(u"").U8('0' + at);
    }
    WriteSection({{0x10, files.Get()}});
    ASSERT_EQ(Restore(), ResultOk);
    if (count == 0) {
      EXPECT_EQ(HostText(phone.Folder() / "C/predefomadm/old.xml"), "old") << "left untouched";
      continue;
    }
    // A stored list with files replaces the folder, so a file it does not name is removed. With a
    // count of 0 the same file stays.
    EXPECT_FALSE(fs::exists(phone.Folder() / "C/predefomadm/old.xml"));
    EXPECT_EQ(HostText(phone.Folder() / "C/predefomadm/one.xml"), "0");
    EXPECT_EQ(HostText(phone.Folder() / "C/predefomadm/two.xml"), "1");
  }
}

TEST_F(QelSettings, ListItemsGoBackToTheirIds) {
  const sim::Device phone = Use(Phone());
  ASSERT_EQ(Backup(), ResultOk);
  sim::SettingsGroups changed = sim::DefaultSettingsGroups();
  // The lists a backup keeps, emptied; the one it leaves stays as it is.
  for (sim::Settings3EList& list : changed.lists) {
    // A list whose byte is not 0 is not in the backup. Emptying it here would make the final
    // comparison fail, because the restore has nothing to refill it with.
    if (list.byte != 0) continue;
    for (auto& item : list.items) item.reset();
  }
  Settings(phone).SetGroups(changed);
  ASSERT_EQ(Restore(), ResultOk);
  EXPECT_EQ(Settings(phone).Groups().lists, sim::DefaultSettingsGroups().lists)
      << "the item after an id without item keeps its index";
}

struct ListCase {
  const char* what;
  uint8_t indexCount;
  uint8_t items;
  uint32_t failAfter;  // 3E messages answered before the failing write; 0: none fails
  size_t itemsSet;
};

TEST_F(QelSettings, ListRestoreEdges) {
  const ListCase cases[] = {
      {"a list of no item sends neither select nor create", 3, 0, 0, 0},
      // Five selects (the last past the phone's lists), the group's, the create, one write.
      {"a failed second write sends the first and none after it", 5, 5, 4 + 1 + 1 + 1, 1},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.what);
    const sim::Device phone = Use(Phone());
    ByteBuilder lists;
    // One list named "Fresh", which the default phone does not have, so finding it afterwards
    // proves that the restore created it. The two bytes after the name are the number of ids and
    // the number of items.
    lists.U8(1).U8(1).U8(1).U8(0).String(u"Fresh").U8(c.indexCount).U8(c.items);
    for (uint8_t at = 0; at < c.items; ++at) lists.U8(at).U8(at).U8(9).U8(0).U8(0).U32(at).String(u"v");
    WriteSection({{0x20, lists.Get()}});
    if (c.failAfter != 0) Settings(phone).AnswerNext(sim::SettingsGroup::Group3E, 0x3E0A, 1, c.failAfter);
    const uint32_t result = Restore();
    const std::vector<sim::Settings3EList> held = Settings(phone).Groups().lists;
    const auto fresh = std::find_if(held.begin(), held.end(), [](const auto& list) { return list.name == u"Fresh"; });
    if (c.items == 0) {
      EXPECT_EQ(result, ResultOk);
      EXPECT_EQ(fresh, held.end());
      continue;
    }
    // The phone's status reaches the caller mapped; QelStatusMapTest expects 0x80100013 for
    // 0x3E0A.
    EXPECT_EQ(result, CDEHandlerQel::MapVeskError(0x3E0A));
    ASSERT_NE(fresh, held.end());
    // The list and its first item stay on the phone: the failed write undoes nothing that was sent
    // before it.
    EXPECT_EQ(static_cast<size_t>(std::count_if(fresh->items.begin(), fresh->items.end(),
                                                [](const auto& item) { return item.has_value(); })),
              c.itemsSet);
  }
}

TEST_F(QelSettings, GroupRestoreEdges) {
  const sim::Device phone = Use(Phone());
  ByteBuilder groups;
  // Format 1, closing byte 4 and two groups. The 4 is looked for in stateFirst at the end.
  groups.U8(1).U8(4).U8(2);
  // Group 5 holds one text setting: one of flag 0 is read and not sent.
  groups.U8(5).U8(1).U8(0x0C).U8(0).String(u"quiet");
  // Group 3: a file that cannot be read, then a number, then a file whose path is unknown.
  groups.U8(3).U8(3).U8(3).U16(0).U8(4).U8(2).U32(42).U8(0xFE).U8(3).String(u"\\\\C:\\gone.mid");
  WriteSection({{0x40, groups.Get()}});
  sim::SettingsGroups before = Settings(phone).Groups();
  const uint32_t result = Restore();
  // The failed registration decides the result, but it comes back only after the rest of the
  // section has been sent.
  EXPECT_EQ(result, CDEHandlerQel::MapVeskError(PhonebookStatusNoPicture)) << "the unknown path's registration";
  const sim::SettingsGroups after = Settings(phone).Groups();
  EXPECT_EQ(after.groups.at(5), before.groups.at(5));
  const std::vector<sim::Settings39Setting> three = after.groups.at(3);
  // A file setting that is sent without its file ends up with the number 100, here because the
  // stored file has an empty folder text.
  EXPECT_EQ(three[0], (sim::Settings39Setting{0, 1, Settings39ValueTypeFile, Settings39KindFile, 100, u""}));
  EXPECT_EQ(three[1], (sim::Settings39Setting{0, 1, 2, 4, 42, u""}));
  EXPECT_EQ(three[2], (sim::Settings39Setting{0, 1, Settings39ValueTypeFile, Settings39KindFile, 100, u""}))
      << "sent without its file, so that the group goes on";
  EXPECT_EQ(after.stateFirst, 4) << "the closing byte is still sent";
}

TEST_F(QelSettings, ARecordCrossingItsSubItemsEndIsNotWritten) {
  const sim::Device phone = Use(Phone().Folder("C:\\predefcalendar"));
  ByteBuilder folder;
  // The record's contents would take the next sub-item's bytes.
  folder.U8(SectionFormatFiles).U32(1).String(u"\\\\C:\\predefcalendar\\").String(u"cut.txt");
  folder.U32(0x700).U64(0).U32(40).String(u"").U8('x');
  // The record claims 40 bytes and has one. The 64 bytes of the next sub-item would satisfy the
  // read, so only the check against the sub-item's own end can refuse it.
  WriteSection({{0x30B, folder.Get()}, {0x30C, Bytes(64, 'y')}});
  EXPECT_EQ(Restore(), ErrorBadSection);
  EXPECT_FALSE(fs::exists(phone.Folder() / "C/predefcalendar/cut.txt"));
}

// A record that crosses its sub-item's end leaves the rest of the stored
// folder unread: the phone's files are then not measured against it.
TEST_F(QelSettings, ADamagedFolderSubItemRemovesNothing) {
  struct DamagedCase {
    uint32_t subItem;
    std::u16string folder;
    const char* kept;
    bool secondBlock;  // the damage in a later block, else in the first one's second record
  };
  const DamagedCase cases[] = {
      {0x30B, u"\\\\C:\\predefcalendar\\", "C/predefcalendar/keep.txt", true},
      {0x10, u"\\\\C:\\predefomadm\\", "C/predefomadm/keep.xml", false},
  };
  for (const DamagedCase& damaged : cases) {
    SCOPED_TRACE(damaged.subItem);
    const sim::Device phone =
        Use(Phone().File("C:\\predefcalendar\\keep.txt", "keep").File("C:\\predefomadm\\keep.xml", "keep"));
    ByteBuilder folder;
    // The first block's count decides where the damage lies. With 1, the whole record fills the
    // block and the bad one opens a second block; with 2, both share the first.
    folder.U8(SectionFormatFiles).U32(damaged.secondBlock ? 1 : 2);
    folder.String(damaged.folder).String(u"whole.txt").U32(0x700).U64(0).U32(1).String(u"").U8('w');
    if (damaged.secondBlock) folder.U32(1);
    // The record's contents would take the next sub-item's bytes.
    folder.String(damaged.folder).String(u"cut.txt").U32(0x700).U64(0).U32(40).String(u"").U8('x');
    WriteSection({{damaged.subItem, folder.Get()}, {0x30C, Bytes(64, 'y')}});
    EXPECT_EQ(Restore(), ErrorBadSection);
    // keep.* is not named in the part that could be read, and must still survive because the list
    // was not read to its end.
    EXPECT_EQ(HostText(phone.Folder() / damaged.kept), "keep");
  }
}

// The group's write sets its settings in order and the backup keeps only
// those set: a setting it skipped takes the value of the next one.
TEST_F(QelSettings, ASettingTheBackupSkippedTakesTheNextOnesValue) {
  sim::SettingsGroups settings = sim::DefaultSettingsGroups();
  const sim::Settings39Setting unset{0, 0, 0, 5, 9, u""};
  settings.groups[2] = {unset, {0, 1, 2, 1, 7, u""}};
  const sim::Device phone = Use(Phone().Settings(settings));
  ASSERT_EQ(Backup(), ResultOk);
  sim::SettingsGroups changed = settings;
  // The second setting is set to 8 so that the result shows which place was written: the stored 7
  // lands in the first place, and the second keeps 8 instead of returning to 7.
  changed.groups[2][1].number = 8;
  Settings(phone).SetGroups(changed);
  ASSERT_EQ(Restore(), ResultOk);
  EXPECT_EQ(Settings(phone).Groups().groups.at(2),
            (std::vector<sim::Settings39Setting>{{0, 1, 2, 1, 7, u""}, {0, 1, 2, 1, 8, u""}}));
}

TEST_F(QelSettings, CountsBeyondTheSubItemSendNothing) {
  // Paired by position with the ids below. The counts of 200 entries, 90 items and 50 settings are
  // each followed by no data at all.
  const Bytes cases[] = {
      ByteBuilder().U8(1).U8(200).Get(),                                // entries the sub-item cannot hold
      ByteBuilder().U8(1).U8(1).U8(1).U8(0).String(u"L").U8(2).U8(90).Get(),  // items
      ByteBuilder().U8(1).U8(0).U8(9).U8(1).U8(50).Get(),               // settings
  };
  const uint32_t ids[] = {0x10, 0x20, 0x40};
  for (size_t at = 0; at < 3; ++at) {
    SCOPED_TRACE(at);
    const sim::Device phone = Use(Phone());
    WriteSection({{ids[at], cases[at]}});
    EXPECT_EQ(Restore(), ErrorBadSection);
    // Compares the complete settings, so a partial write before the count is refused would show as
    // well.
    EXPECT_EQ(Settings(phone).Groups(), sim::DefaultSettingsGroups());
  }
}

}  // namespace
