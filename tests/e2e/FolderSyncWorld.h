// A fresh world for the folder-synchronisation exports: PC folders in the
// test's root, simulated phones, a handle with two items, and a recording of
// what the handle's notifications told.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "RuvAPI64.h"
#include "e2e/FileFindingWorld.h"
#include "platform/Text.h"
#include "sim/phone/DeviceBuilder.h"

namespace e2e {

// Every file under a folder with its content, by relative path; folders end
// in "/"; the state file is left out.
inline std::map<std::string, std::string> Tree(const std::filesystem::path& folder) {
  std::map<std::string, std::string> entries;
  if (!std::filesystem::exists(folder)) return entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string relative = std::filesystem::relative(entry.path(), folder).generic_string();
    if (relative == "foldersync.xml") continue;
    if (entry.is_directory()) entries[relative + "/"] = "";
    else entries[relative] = ReadAll(entry.path());
  }
  return entries;
}

inline void Write(const std::filesystem::path& file, const std::string& bytes, int ageSeconds = 0) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
  // Whole seconds, as the phones keep them; an older time where asked.
  const auto now = std::filesystem::last_write_time(file);
  const auto whole = std::chrono::floor<std::chrono::seconds>(now) - std::chrono::seconds(ageSeconds);
  std::filesystem::last_write_time(file, whole);
}

class FolderSyncWorld : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    ASSERT_EQ(RuvOpenFolderSync(10, &handle), ResultOk);
    ASSERT_EQ(FolderSyncRegisterNotificationCallback(handle, &Record, 0), ResultOk);
    current = this;
  }
  void TearDown() override {
    for (void* item : {item1, item2}) {
      if (item != nullptr) FolderSyncItemClose(item);
    }
    if (handle != nullptr) RuvCloseFolderSync(handle);
    current = nullptr;
    World::TearDown();
  }

  std::filesystem::path Pc(const std::string& name) const { return std::filesystem::path(Root()) / name; }
  void* PcItem(const std::string& name) {
    void* item = nullptr;
    const std::u16string root = platform::Utf8ToUtf16(Pc(name).string());
    EXPECT_EQ(FolderSyncItemCreate(handle, SyncItemComputer, nullptr, root.c_str(), &item), ResultOk);
    return item;
  }
  void* PhoneItem(const std::string& serial, const std::u16string& root = u"C:\\Data\\Sync") {
    void* item = nullptr;
    const std::u16string wideSerial = platform::Utf8ToUtf16(serial);
    EXPECT_EQ(FolderSyncItemCreate(handle, SyncItemDevice, wideSerial.c_str(), root.c_str(), &item), ResultOk);
    return item;
  }

  uint32_t Sync(uint32_t flags = 0, SYNC_SUMMARY_INFO* summary = nullptr) {
    log = std::make_unique<NotificationLog>();
    const uint32_t result = FolderSyncSynchronize(handle, item1, item2, flags, nullptr, summary);
    WaitForQuiet();
    return result;
  }
  SYNC_SUMMARY_INFO Summary(uint32_t flags = 0, uint32_t expected = ResultOk) {
    SYNC_SUMMARY_INFO summary{};
    EXPECT_EQ(Sync(flags, &summary), expected);
    return summary;
  }
  // Every notification posted so far has been delivered: a cancel posted
  // last is delivered after all before it.
  void WaitForQuiet() {
    FolderSyncCancelOperation(handle);
    ASSERT_TRUE(log->WaitFor(SyncNotifyCancelled));
  }
  std::vector<std::string> Texts(uint32_t code) {
    std::vector<std::string> texts;
    for (const Told& told : log->Entries()) {
      if (told.code == code) texts.push_back(told.name);
    }
    return texts;
  }

  static uint32_t Record(void* from, uint32_t code, uint32_t percent, void* text) {
    FolderSyncWorld* world = current;
    if (world == nullptr || from != world->handle) return 0;
    world->log->Add(code, percent, static_cast<const char16_t*>(text));
    return code == world->cancelOn ? ErrorCancelled : 0;
  }

  static inline FolderSyncWorld* current = nullptr;
  void* handle = nullptr;
  void* item1 = nullptr;
  void* item2 = nullptr;
  std::unique_ptr<NotificationLog> log = std::make_unique<NotificationLog>();
  uint32_t cancelOn = 0xFFFFFFFF;
};

}  // namespace e2e
