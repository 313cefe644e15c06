// A fresh world for the folder-synchronisation exports: PC folders in the
// test's root, simulated phones, a handle with two items, and a recording of
// what the handle's notifications told.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>

#include "RuvAPI64.h"
#include "e2e/FileFindingWorld.h"
#include "platform/Text.h"
#include "sim/phone/DeviceBuilder.h"

namespace e2e {

// The state file, and the copy of a new state that a save cut off by a lost
// connection leaves beside it: no file of the user's, which no run copies.
inline bool IsStateFile(const std::string& relative) {
  return relative == "foldersync.xml" || relative == "foldersync.xml.new";
}

// Every file under a folder with its content, by relative path; folders end
// in "/"; the state file is left out.
inline std::map<std::string, std::string> Tree(const std::filesystem::path& folder) {
  std::map<std::string, std::string> entries;
  if (!std::filesystem::exists(folder)) return entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string relative = std::filesystem::relative(entry.path(), folder).generic_string();
    if (IsStateFile(relative)) continue;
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

// A file as a side holds it.
struct SyncedFile {
  std::string content;
  std::filesystem::file_time_type modified;
};
using SideFiles = std::map<std::string, SyncedFile>;

inline SideFiles Files(const std::filesystem::path& root) {
  SideFiles files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string relative = std::filesystem::relative(entry.path(), root).generic_string();
    if (entry.is_regular_file() && !IsStateFile(relative))
      files[relative] = {ReadAll(entry.path()), std::filesystem::last_write_time(entry.path())};
  }
  return files;
}

// What both sides must hold after a two-way synchronisation that takes the
// newer file of a conflict, given what both held after the last one and
// what each held before this one: every file changed or added on either
// side in its newest version; a file is gone only where one side deleted it
// and the other had not changed it. Contents tell a change.
// Long contents shortened, so that a failure stays readable.
inline std::string Shown(const std::string& content) {
  if (content.size() <= 64) return content;
  return std::to_string(content.size()) + " bytes of " + content.substr(0, 1);
}

inline std::map<std::string, std::string> ExpectedAfterSync(const SideFiles& baseline, const SideFiles& one,
                                                            const SideFiles& two) {
  std::set<std::string> paths;
  for (const SideFiles* side : {&baseline, &one, &two}) {
    for (const auto& entry : *side) paths.insert(entry.first);
  }
  std::map<std::string, std::string> expected;
  for (const std::string& path : paths) {
    const auto changed = [&](const SideFiles& side) -> const SyncedFile* {
      const auto found = side.find(path);
      if (found == side.end()) return nullptr;
      const auto before = baseline.find(path);
      return before == baseline.end() || before->second.content != found->second.content ? &found->second : nullptr;
    };
    const SyncedFile* onOne = changed(one);
    const SyncedFile* onTwo = changed(two);
    if (onOne != nullptr && onTwo != nullptr) {
      expected[path] = Shown(onOne->modified >= onTwo->modified ? onOne->content : onTwo->content);
    } else if (onOne != nullptr || onTwo != nullptr) {
      expected[path] = Shown((onOne != nullptr ? onOne : onTwo)->content);
    } else if (baseline.contains(path) && one.contains(path) && two.contains(path)) {
      expected[path] = Shown(baseline.at(path).content);
    }
  }
  return expected;
}

inline std::map<std::string, std::string> Contents(const SideFiles& files) {
  std::map<std::string, std::string> contents;
  for (const auto& [path, file] : files) contents[path] = Shown(file.content);
  return contents;
}

// The newer file wins a conflict.
inline uint32_t TakeNewer(void*, const SYNC_FILE_INFO* first, const SYNC_FILE_INFO* second) {
  const uint64_t a = (uint64_t{first->modified.dwHighDateTime} << 32) | first->modified.dwLowDateTime;
  const uint64_t b = (uint64_t{second->modified.dwHighDateTime} << 32) | second->modified.dwLowDateTime;
  return a >= b ? SyncConflictFirstWins : SyncConflictSecondWins;
}

class FolderSyncWorld : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    ASSERT_EQ(RuvOpenFolderSync(10, &handle), ResultOk);
    ASSERT_EQ(FolderSyncRegisterNotificationCallback(handle, &Record, 0), ResultOk);
    const std::lock_guard hold(currentLock);
    current = this;
  }
  void TearDown() override {
    CloseItems();
    if (handle != nullptr) RuvCloseFolderSync(handle);
    {
      // A delivery already under way when the close returns still ends in
      // Record: the world goes only once it is out.
      const std::lock_guard hold(currentLock);
      current = nullptr;
    }
    World::TearDown();
  }

  void CloseItems() {
    for (void* item : {item1, item2}) {
      if (item != nullptr) FolderSyncItemClose(item);
    }
    item1 = item2 = nullptr;
  }
  // A preview finds only unchanged files and kept folders.
  void ExpectNothingToDo() {
    SYNC_SUMMARY_INFO again = Summary(SyncFlagPreview);
    EXPECT_EQ(again.newFiles + again.updatedFiles + again.conflicts + again.deletedFiles + again.createdFolders +
                  again.deletedFolders,
              0u);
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
    mark_ = log->Entries().size();
    const size_t cancelsBefore = CountOf(SyncNotifyCancelled);
    const uint32_t result = FolderSyncSynchronize(handle, item1, item2, flags, nullptr, summary);
    // A refused call plans nothing and leaves the cancel flag as it was.
    const bool refused = result == ErrorBadArgument || result == ErrorBadPointer || result == ErrorBadHandle;
    cancelled_ = refused || result == ErrorCancelled || CountOf(SyncNotifyCancelled) > cancelsBefore;
    WaitForQuiet(cancelsBefore);
    return result;
  }
  SYNC_SUMMARY_INFO Summary(uint32_t flags = 0, uint32_t expected = ResultOk) {
    SYNC_SUMMARY_INFO summary{};
    EXPECT_EQ(Sync(flags, &summary), expected);
    return summary;
  }
  // Every notification the run posted has been delivered: a cancel posted
  // last is delivered after all before it. A run that was cancelled posts no
  // second cancel; its last deliveries may come later, into the same log.
  void WaitForQuiet(size_t cancelsBefore) {
    if (cancelled_) return;
    FolderSyncCancelOperation(handle);
    ASSERT_TRUE(log->WaitFor(SyncNotifyCancelled, cancelsBefore + 1));
  }
  size_t CountOf(uint32_t code) {
    size_t count = 0;
    for (const Told& told : log->Entries()) count += told.code == code ? 1 : 0;
    return count;
  }
  // What the latest run told (and, after a run that was cancelled, what the
  // one before it was still delivering).
  std::vector<Told> Latest() {
    const std::vector<Told> all = log->Entries();
    return std::vector<Told>(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, all.size())), all.end());
  }
  std::vector<std::string> Texts(uint32_t code) {
    std::vector<std::string> texts;
    for (const Told& told : Latest()) {
      if (told.code == code) texts.push_back(told.name);
    }
    return texts;
  }

  static uint32_t Record(void* from, uint32_t code, uint32_t percent, void* text) {
    const std::lock_guard hold(currentLock);
    FolderSyncWorld* world = current;
    if (world == nullptr || from != world->handle) return 0;
    world->log->Add(code, percent, static_cast<const char16_t*>(text));
    return code == world->cancelOn ? ErrorCancelled : 0;
  }

  static inline std::mutex currentLock;
  static inline FolderSyncWorld* current = nullptr;
  void* handle = nullptr;
  void* item1 = nullptr;
  void* item2 = nullptr;
  std::unique_ptr<NotificationLog> log = std::make_unique<NotificationLog>();
  size_t mark_ = 0;
  bool cancelled_ = false;
  // Read on the notification thread, which may still deliver after a run returns.
  std::atomic<uint32_t> cancelOn = 0xFFFFFFFF;
};

}  // namespace e2e
