// A feature phone backed up whole through the exports (device word 0x1F),
// reset, and restored: the default world's QEL-0001 (device-management
// folder, personal folders, a ringtone chosen twice among its settings) and
// a phone without message server and folders (the device-management
// settings in their message form). What is compared: every setting of the
// three groups as the phone's store answers them (a file setting by its
// file's path), and every file of the folders the restore writes back, byte
// for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "e2e/CancelFromCallback.h"
#include "e2e/ItemLevelWorld.h"
#include "sim/phone/Faults.h"
#include "sim/phone/PhonebookStore.h"
#include "sim/phone/Reset.h"
#include "tests/backup/ContainerTestSupport.h"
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
// restore does not send, left out; the state as its closing byte; and a
// file setting by the file's path, as a reset gives the files new ids.
sim::SettingsGroups Sent(sim::SettingsGroups groups, const std::map<uint32_t, std::u16string>& table) {
  if (groups.stateSecond != 0) groups.stateFirst = 1;
  for (auto& [id, settings] : groups.groups) {
    std::erase_if(settings, [](const sim::Settings39Setting& setting) {
      return setting.kind == Settings39KindText && setting.byte == 0;
    });
    for (sim::Settings39Setting& setting : settings) {
      if (setting.kind != Settings39KindFile || setting.number == Settings39NoFile) continue;
      const auto file = table.find(setting.number);
      setting.text = file != table.end() ? file->second : u"<no such file>";
      setting.number = 0;
    }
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
    FileBytes files;
    bool operator==(const State&) const = default;
  };
  static State StateOf(const sim::Device& phone) {
    return {Sent(sim::SettingsGroupStore(phone).Groups(), sim::PhonebookStore(phone).Pictures()), Files(phone)};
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

// A small phone under faults: its settings, one personal folder and the
// device-management folder.
class QelWholePhoneFaults : public QelWholePhone {
 protected:
  void SetUp() override {
    QelWholePhone::SetUp();
    sim::DeviceBuilder builder("QEL-SMALL", 0x1000001);
    builder.Capability("Zintra_MSGServer", "0");
    builder.File("C:\\predefomadm\\dm.xml", "dm");
    builder.File("C:\\predefinfofolder\\info.txt", "info");
    builder.Build();
    phone_.emplace(Phone("QEL-SMALL"));
    handle_ = Open("QEL-SMALL");
    original_ = StateOf(*phone_);
    ASSERT_EQ(Backup(handle_), ResultOk);
    good_ = backuptest::ReadBytesOf(Path("backup.xrb"));
  }
  void TearDown() override {
    e2e::ForgetCancel();
    QelWholePhone::TearDown();
  }

  // The phone as its user changed it after the backup.
  void Change() {
    // The phone keeps its device-management settings as files: those change.
    sim::SettingsGroups changed = original_.settings;
    changed.lists[0].items[0]->value = 99;
    changed.groups[1][0].number = 99;
    sim::SettingsGroupStore(*phone_).SetGroups(changed);
    std::ofstream(phone_->Folder() / "C/predefinfofolder/info.txt") << "changed info";
    std::ofstream(phone_->Folder() / "C/predefomadm/dm.xml") << "changed dm";
    changed_ = StateOf(*phone_);
  }
  // After a restore cut short: every setting and file is the changed one or
  // the backup's; a list made again may have lost items it had not yet got back.
  void ExpectNothingLost() {
    sim::FaultControl(*phone_).Clear();
    const State now = StateOf(*phone_);
    const auto either = [](const auto& value, const auto& changed, const auto& stored) {
      return value == changed || value == stored;
    };
    EXPECT_TRUE(either(now.settings.elements, changed_.settings.elements, original_.settings.elements));
    for (const auto& [id, settings] : changed_.settings.groups) {
      ASSERT_EQ(now.settings.groups.at(id).size(), settings.size());
      for (size_t at = 0; at < settings.size(); ++at) {
        EXPECT_TRUE(either(now.settings.groups.at(id)[at], settings[at], original_.settings.groups.at(id)[at]));
      }
    }
    for (const auto& [path, bytes] : changed_.files) {
      ASSERT_EQ(now.files.count(path), 1u) << path;
      EXPECT_TRUE(either(now.files.at(path), bytes, original_.files.at(path))) << path;
    }
  }
  // Runs `call` with the connection lost after each of 1, 2, ... calls,
  // until a call runs without meeting it; `check` follows each call.
  // Answers how many calls met the cut.
  uint32_t ForEachCut(const std::function<uint32_t()>& call, const std::function<void(uint32_t)>& check) {
    for (uint32_t calls = 1; calls < 400; ++calls) {
      SCOPED_TRACE(calls);
      sim::FaultControl(*phone_).LoseConnectionAfter(calls);
      const uint32_t result = call();
      const bool met = !sim::IsPluggedIn(*phone_);
      sim::FaultControl(*phone_).Clear();
      check(result);
      if (!met) return calls - 1;
      Closed(handle_);
      RuvCloseDE(handle_);
      handle_ = Open("QEL-SMALL");
    }
    ADD_FAILURE() << "the fault was met every time";
    return 0;
  }

  std::optional<sim::Device> phone_;
  void* handle_ = nullptr;
  State original_;
  State changed_;
  backuptest::Bytes good_;
};

TEST_F(QelWholePhoneFaults, ABackupCutAtAnyCallKeepsTheEarlierFile) {
  const uint32_t cuts = ForEachCut([&] { return Backup(handle_); },
             [&](uint32_t result) {
               if (result != ResultOk) {
                 EXPECT_EQ(backuptest::ReadBytesOf(Path("backup.xrb")), good_) << "the earlier backup stays";
                 return;
               }
               // A backup that succeeded holds whole sections only: it restores.
               good_ = backuptest::ReadBytesOf(Path("backup.xrb"));
               EXPECT_EQ(Restore(handle_), ResultOk);
             });
  EXPECT_GT(cuts, 10u) << "every message of the settings and every file";
}

TEST_F(QelWholePhoneFaults, ARestoreCutAtAnyCallLosesNothingItDidNotReplace) {
  const uint32_t cuts = ForEachCut(
      [&] {
        Change();
        return Restore(handle_);
      },
      [&](uint32_t result) {
        ExpectNothingLost();
        if (result == ResultOk) {
          const State now = StateOf(*phone_);
          EXPECT_EQ(sim::SettingsGroupStore::FileText(now.settings),
                    sim::SettingsGroupStore::FileText(original_.settings));
          EXPECT_EQ(now.files, original_.files);
        }
      });
  EXPECT_GT(cuts, 10u);
}

TEST_F(QelWholePhoneFaults, BusyRefusedAndFullPhonesLoseNothing) {
  struct Case {
    const char* what;
    std::function<void(sim::FaultControl&)> arm;
  };
  const Case cases[] = {
      {"busy", [](sim::FaultControl& faults) { faults.AnswerBusy(3); }},
      {"refused writes", [](sim::FaultControl& faults) { faults.AnswerWrites(ErrorFolderAccessDenied, 1); }},
      {"full storage", [](sim::FaultControl& faults) { faults.FillStorage(true); }},
      {"a settings group failing", [this](sim::FaultControl&) {
         sim::SettingsGroupStore(*phone_).AnswerNext(sim::SettingsGroup::Group39, 0x3909, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Change();
    sim::FaultControl faults(*phone_);
    c.arm(faults);
    Restore(handle_);
    ExpectNothingLost();
  }
}

bool IsSectionBegin(uint32_t status, uint32_t content, uint32_t) {
  return (status == 0x101 || status == 0x102) && content != 0;
}

TEST_F(QelWholePhoneFaults, ACancelAtEachSectionLosesNothing) {
  ASSERT_EQ(DERegisterNotifyCallback(handle_, DERegister, &e2e::CancelAtStep), ResultOk);
  // The sections the phone has: settings and bookmarks (its bookmark list).
  for (uint32_t step = 1; step <= 2; ++step) {
    SCOPED_TRACE(step);
    const auto backup = [&] { return Backup(handle_); };
    const auto kept = [&] { good_ = backuptest::ReadBytesOf(Path("backup.xrb")); };
    EXPECT_EQ(e2e::CancelledAt(log_, handle_, &IsSectionBegin, step, 0x1601, backup, kept), ErrorCancelled);
    EXPECT_EQ(backuptest::ReadBytesOf(Path("backup.xrb")), good_);
    const auto restore = [&] {
      Change();
      return Restore(handle_);
    };
    const auto whole = [&] { EXPECT_EQ(StateOf(*phone_), original_); };
    EXPECT_EQ(e2e::CancelledAt(log_, handle_, &IsSectionBegin, step, 0x1702, restore, whole), ErrorCancelled);
    ExpectNothingLost();
  }
}

}  // namespace
