// Sync items driven directly: an owner that records what the items post and
// answers with a filter set and a cancel flag of its own, a fresh root with
// PC folders and a world of simulated phones, and small helpers to read the
// trees the items build.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "e2e/WorldFixture.h"
#include "foldersync/AbstractSyncItem.h"
#include "foldersync/FileFilterSet.h"
#include "foldersync/FolderSyncItem.h"
#include "platform/Owners.h"
#include "platform/Text.h"

namespace synctest {

struct Posted {
  uint32_t code;
  uint32_t percent;
  std::string text;  // "<null>" for none
  bool operator==(const Posted&) const = default;
};

class RecordingOwner : public CFolderSyncOwner {
 public:
  void PostNotification(uint32_t code, uint32_t percent, const char16_t* text) override {
    std::lock_guard hold(mutex_);
    posted_.push_back({code, percent, text == nullptr ? std::string("<null>") : platform::ToUtf8(text)});
  }
  uint32_t FilterFile(const SYNC_FILE_INFO* file) override { return filters.FilterFile(file); }
  uint32_t FilterFolder(const SYNC_FOLDER_INFO* folder) override { return filters.FilterFolder(folder); }
  bool CancelRequested() const override { return cancelled.load(); }
  const char16_t* GetStateFileName() const override { return u"foldersync.xml"; }

  std::vector<Posted> Posts() {
    std::lock_guard hold(mutex_);
    return posted_;
  }
  // The texts posted with `code`, in order.
  std::vector<std::string> Texts(uint32_t code) {
    std::vector<std::string> texts;
    for (const Posted& post : Posts()) {
      if (post.code == code) texts.push_back(post.text);
    }
    return texts;
  }
  std::vector<uint32_t> Percents(uint32_t code) {
    std::vector<uint32_t> percents;
    for (const Posted& post : Posts()) {
      if (post.code == code) percents.push_back(post.percent);
    }
    return percents;
  }
  void Forget() {
    std::lock_guard hold(mutex_);
    posted_.clear();
  }

  CFileFilterSet filters{this};
  std::atomic<bool> cancelled{false};

 private:
  std::mutex mutex_;
  std::vector<Posted> posted_;
};

inline std::string Narrow(const char16_t* text) { return text == nullptr ? "<null>" : platform::ToUtf8(text); }

// The keys of an item's file or folder entries, sorted.
template <class Get>
std::set<std::string> Keys(const CAbstractSyncItem& item, uint32_t count, Get get) {
  std::set<std::string> keys;
  for (uint32_t i = 0; i < count; ++i) {
    CSyncEntry* entry = nullptr;
    EXPECT_EQ((item.*get)(&entry, i), ResultOk);
    keys.insert(Narrow(entry->key));
  }
  return keys;
}
inline std::set<std::string> FileKeys(const CAbstractSyncItem& item) {
  return Keys(item, item.FileEntryCount(), &CAbstractSyncItem::GetFileEntry);
}
inline std::set<std::string> FolderKeys(const CAbstractSyncItem& item) {
  return Keys(item, item.FolderEntryCount(), &CAbstractSyncItem::GetFolderEntry);
}

// Records made by hand, as another item or a caller could hand them over;
// the strings live as long as the object.
struct Records {
  SYNC_FOLDER_INFO Folder(const char16_t* location, const char16_t* name) {
    SYNC_FOLDER_INFO folder{};
    folder.size = 88;
    folder.location = Keep(location);
    folder.name = Keep(name);
    return folder;
  }
  SYNC_FILE_INFO File(SYNC_FOLDER_INFO* parent, const char16_t* name, uint64_t size = 0, uint64_t modified = 0) {
    SYNC_FILE_INFO file{};
    file.size = 48;
    file.parent = parent;
    file.name = Keep(name);
    file.fileSize = size;
    file.modified = {static_cast<DWORD>(modified), static_cast<DWORD>(modified >> 32)};
    return file;
  }
  BSTR Keep(const char16_t* text) {
    if (text == nullptr) return nullptr;
    strings.emplace_back(SysAllocString(text));
    return strings.back().get();
  }
  std::vector<platform::BstrOwner> strings;
};

inline const SYNC_FILE_INFO& FileRecord(const CAbstractSyncItem& item, const std::string& key) {
  CSyncEntry* entry = nullptr;
  const std::u16string wide = platform::Utf8ToUtf16(key);
  EXPECT_EQ(item.FindFile(&entry, wide.c_str()), ResultOk) << key;
  static const SYNC_FILE_INFO none{};
  return entry == nullptr ? none : *static_cast<const SYNC_FILE_INFO*>(entry->record);
}

inline const SYNC_FOLDER_INFO& FolderRecord(const CAbstractSyncItem& item, const std::string& key) {
  CSyncEntry* entry = nullptr;
  const std::u16string wide = platform::Utf8ToUtf16(key);
  EXPECT_EQ(item.FindFolder(&entry, wide.c_str()), ResultOk) << key;
  static const SYNC_FOLDER_INFO none{};
  return entry == nullptr ? none : *static_cast<const SYNC_FOLDER_INFO*>(entry->record);
}

inline std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Every file under a folder with its content, by relative path; folders end in "/".
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> entries;
  if (!std::filesystem::exists(folder)) return entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string relative = std::filesystem::relative(entry.path(), folder).string();
    if (entry.is_directory()) entries[relative + "/"] = "";
    else entries[relative] = ReadAll(entry.path());
  }
  return entries;
}

// A fresh root with its world of phones; PC folders live in it.
class SyncWorld : public e2e::World {
 protected:
  void SetUp() override {
    e2e::World::SetUp();
    ASSERT_EQ(OstrumInitialize(OstrumGetAPIVersion(), 0, 0), 0u);
  }
  void TearDown() override {
    OstrumUninitialize(0);
    e2e::World::TearDown();
  }
  std::filesystem::path Pc(const std::string& relative = {}) const {
    return std::filesystem::path(Root()) / "pc" / relative;
  }
  RecordingOwner owner;
};

inline std::u16string Wide(const std::string& text) { return platform::Utf8ToUtf16(text); }
inline std::u16string Wide(const std::filesystem::path& path) { return platform::Utf8ToUtf16(path.string()); }

}  // namespace synctest
