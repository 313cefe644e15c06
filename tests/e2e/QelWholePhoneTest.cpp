// A feature phone backed up whole through the exports (device word 0x1F),
// reset, and restored: the default world's QEL-0001 (device-management
// folder, personal folders, a ringtone chosen twice among its settings) and
// a phone without message server and folders (the device-management
// settings in their message form). What is compared: every setting of the
// three groups as the phone's store answers them, the file table, and every
// file of the folders the restore writes back, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "e2e/ItemLevelWorld.h"
#include "sim/phone/Faults.h"
#include "sim/phone/PhonebookStore.h"
#include "sim/phone/Reset.h"
#include "sim/phone/SettingsFolders.h"
#include "sim/phone/SettingsGroupStore.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWholePhone = 0x1F;
// The folders a restore writes back: the email folder is stored but never
// restored, and the games folder never stored.
constexpr std::string_view kRestoredFolders[] = {
    "C/predefomadm",         "C/predefmenuapps/predeftolvane", "C/predefhiddenfolder/predefmenus",
    "C/predefhiddenfolder/usernote", "C/predefcalendar",       "C/predefinfofolder",
    "C/predefdictionary",    "C/predeffiledownload",           "C/predefgallery/predeftones",
};

using FileBytes = std::map<std::string, std::string>;

// The settings as a backup stores them: a text setting of flag 0, which a
// restore does not send, left out, and the state as its closing byte.
sim::SettingsGroups Sent(sim::SettingsGroups groups) {
  if (groups.stateSecond != 0) groups.stateFirst = 1;
  for (auto& [id, settings] : groups.groups) {
    std::erase_if(settings, [](const sim::Settings39Setting& setting) {
      return setting.kind == Settings39KindText && setting.byte == 0;
    });
  }
  return groups;
}

class QelWholePhone : public e2e::ItemLevelWorld {
 protected:
  void SetUp() override {
    ItemLevelWorld::SetUp();
    sim::WorldLock lock;
    sim::CreateDefaultDevices(lock, sim::WorldFolder());
  }
  static sim::Device Phone(const char* serial) { return *sim::FindDevice(std::string_view(serial)); }

  uint32_t Backup(void* handle) {
    const DE_ITEMS items = Items(kWholePhone, 0, 0, 0);
    return DEBackup(handle, DEOptionBackup, &items, File().c_str());
  }
  uint32_t Restore(void* handle) {
    const DE_ITEMS items = Items(kWholePhone, 0, 0, 0);
    return DERestore(handle, DEOptionRestore, &items, File().c_str());
  }

  static FileBytes Files(const sim::Device& phone) {
    FileBytes files;
    for (std::string_view folder : kRestoredFolders) {
      const fs::path root = phone.Folder() / folder;
      if (!fs::exists(root)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.rfind(".ostrum-", 0) == 0) continue;
        // Java applications are left to the phone: a backup never stores them.
        if (entry.path().extension() == ".jar" || entry.path().extension() == ".jad") continue;
        std::ifstream stream(entry.path(), std::ios::binary);
        files[fs::relative(entry.path(), phone.Folder()).string()] =
            std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
      }
    }
    return files;
  }

  struct State {
    sim::SettingsGroups settings;
    std::map<uint32_t, std::u16string> table;
    FileBytes files;
    bool operator==(const State&) const = default;
  };
  static State StateOf(const sim::Device& phone) {
    return {Sent(sim::SettingsGroupStore(phone).Groups()), sim::PhonebookStore(phone).Pictures(), Files(phone)};
  }

  // Backup, reset, restore; the state before the reset.
  State RoundTrip(const char* serial) {
    const sim::Device phone = Phone(serial);
    const State before = StateOf(phone);
    void* handle = Open(serial);
    EXPECT_EQ(Backup(handle), ResultOk);
    sim::ResetPhone(phone);
    EXPECT_NE(StateOf(phone), before);
    EXPECT_EQ(Restore(handle), ResultOk);
    return before;
  }
};

TEST_F(QelWholePhone, DefaultPhoneComesBackWhole) {
  const State before = RoundTrip("QEL-0001");
  const State after = StateOf(Phone("QEL-0001"));
  EXPECT_EQ(sim::SettingsGroupStore::FileText(after.settings), sim::SettingsGroupStore::FileText(before.settings));
  EXPECT_EQ(after.table, before.table);
  EXPECT_EQ(after.files, before.files);
  // The folders the restore leaves alone are as the reset left them.
  EXPECT_FALSE(fs::exists(Phone("QEL-0001").Folder() / "C/predefmenuapps/predefemail/account.cfg"));
}

TEST_F(QelWholePhone, PhoneWithoutFoldersKeepsItsManagementSettings) {
  AddFeaturePhone("QEL-BARE", false);
  sim::SettingsGroups changed = sim::DefaultSettingsGroups();
  changed.elements[0].text = u"Changed by the user";
  changed.elements[1].block = {9, 8, 7};
  changed.lists[0].items[2]->value = 0xBEEF;
  changed.groups[1][0].number = 77;
  sim::SettingsGroupStore(Phone("QEL-BARE")).SetGroups(changed);
  const State before = RoundTrip("QEL-BARE");
  const State after = StateOf(Phone("QEL-BARE"));
  EXPECT_EQ(sim::SettingsGroupStore::FileText(after.settings), sim::SettingsGroupStore::FileText(before.settings));
  EXPECT_EQ(after.files, before.files);
  EXPECT_EQ(sim::SettingsGroupStore(Phone("QEL-BARE")).Groups().elements, changed.elements);
}

TEST_F(QelWholePhone, FileListsTheSectionsItHolds) {
  void* handle = Open("QEL-0001");
  ASSERT_EQ(Backup(handle), ResultOk);
  DE_FILE_INFO info{};
  info.cbSize = sizeof info;
  ASSERT_EQ(DEGetFileInfo(handle, File().c_str(), &info), ResultOk);
  // Settings and bookmarks: the calendar is empty, and contacts and messages
  // are not taken yet.
  EXPECT_EQ(info.sectionCount, 2u);
  DEFreeFileInfoStructure(&info);
}

// A settings group that answers a failure loses its own sub-item only: the
// section and the call go on.
TEST_F(QelWholePhone, FailingGroupLeavesTheOthersStored) {
  const sim::Device phone = Phone("QEL-0001");
  const State before = StateOf(phone);
  sim::SettingsGroupStore(phone).AnswerNext(sim::SettingsGroup::Group3E, 0x3E08, 1);
  void* handle = Open("QEL-0001");
  EXPECT_EQ(Backup(handle), ResultOk);
  sim::ResetPhone(phone);
  EXPECT_EQ(Restore(handle), ResultOk);
  const State after = StateOf(phone);
  EXPECT_EQ(after.files, before.files);
  EXPECT_EQ(after.settings.groups, before.settings.groups);
  EXPECT_EQ(after.settings.lists, sim::DefaultSettingsGroups().lists);
}

}  // namespace
