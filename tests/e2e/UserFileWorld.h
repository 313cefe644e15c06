// Phones with galleries for the user-file backup: the gallery roots of each
// device type and memory, and snapshots of a drive's files (relative path,
// bytes, modification time) to compare before a backup and after a restore.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "RuvAPI64.h"
#include "e2e/BackupWorld.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/FileTimes.h"

namespace e2e {

// Whole seconds, so that a phone that keeps only seconds keeps them all.
inline constexpr uint64_t kGalleryTime = 133'500'000'000'000'000ull;
inline constexpr uint64_t kSecond = 10'000'000ull;

// The phone-memory gallery of each device type, below drive C.
inline std::string PhoneGallery(uint32_t type) {
  switch (type) {
    case 0x1000001:
      return "predefgallery\\";
    case 0x2000010:
      return "Quenor\\";
    case 0x2000020:
      return "Data\\";
    default:
      return "";
  }
}

struct GalleryFile {
  std::string path;  // phone path without the leading backslashes: "C:\Quenor\a.jpg"
  std::string bytes;
};

struct StoredFile {
  std::string bytes;
  uint64_t time;
  bool operator==(const StoredFile&) const = default;
};

// Every file below `folder`, by its path relative to it ('/' separated).
inline std::map<std::string, StoredFile> Snapshot(const std::filesystem::path& folder) {
  std::map<std::string, StoredFile> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    files[std::filesystem::relative(item.path(), folder).generic_string()] = {
        std::move(bytes), sim::ToFileTime(std::filesystem::last_write_time(item.path()))};
  }
  return files;
}

// Every file of a phone's drives ("C/...", "E/..."), leaving out what the
// device folder holds beside them (its description, its write journal).
inline std::map<std::string, StoredFile> DriveSnapshot(const std::filesystem::path& deviceFolder) {
  std::map<std::string, StoredFile> files = Snapshot(deviceFolder);
  std::erase_if(files, [](const auto& file) { return file.first.size() < 2 || file.first[1] != '/'; });
  return files;
}

// Every folder below `folder`, files or none.
inline std::vector<std::string> Folders(const std::filesystem::path& folder) {
  std::vector<std::string> folders;
  if (!std::filesystem::exists(folder)) return folders;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
    if (item.is_directory()) folders.push_back(std::filesystem::relative(item.path(), folder).generic_string());
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

// Removes what `folder` holds, keeping the folder.
inline void Wipe(const std::filesystem::path& folder) {
  if (!std::filesystem::exists(folder)) return;
  for (const auto& item : std::filesystem::directory_iterator(folder)) std::filesystem::remove_all(item.path());
}

inline std::string Pattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The percent a memory's progress tells after each file, summed as the
// handler sums it.
class MemoryProgress {
 public:
  explicit MemoryProgress(uint64_t total) : total_(static_cast<double>(total)) {}
  uint32_t After(uint64_t bytes) {
    percent_ = std::min(100.0, percent_ + static_cast<double>(bytes) / total_ * 100.0);
    return static_cast<uint32_t>(percent_);
  }

 private:
  double total_;
  double percent_ = 0.0;
};

class UserFileWorld : public BackupWorld {
 protected:
  // A phone with DEV on C and, as asked, MMC on E and HDD on F, holding the
  // files with times one second apart.
  sim::Device AddGalleryPhone(const std::string& serial, uint32_t type, const std::vector<GalleryFile>& files,
                              bool card = true, bool disk = true, std::vector<std::string> emptyFolders = {}) {
    sim::DeviceBuilder builder(serial, type);
    builder.Memory("DEV", 'C', 1ull << 30);
    if (card) builder.Memory("MMC", 'E', 1ull << 30);
    if (disk) builder.Memory("HDD", 'F', 1ull << 30);
    builder.Folder("C:\\" + PhoneGallery(type));
    uint64_t time = kGalleryTime;
    for (const GalleryFile& file : files) builder.File(file.path, file.bytes, 0x700, {}, time += kSecond);
    for (const std::string& folder : emptyFolders) builder.Folder(folder);
    return builder.Build();
  }

  static uint32_t BackUp(void* handle, const std::u16string& path, uint32_t memories,
                         uint32_t options = DEOptionBackup) {
    DE_ITEMS items = options == DEOptionBackup ? Items(BackupUserFilesBit, memories, 0, 0)
                                               : Items(0, 0, BackupUserFilesBit, memories);
    return DEBackup(handle, options, &items, path.c_str());
  }
  static uint32_t RestoreFrom(void* handle, const std::u16string& path, uint32_t memories,
                              uint32_t options = DEOptionRestore) {
    DE_ITEMS items = options == DEOptionRestore ? Items(BackupUserFilesBit, memories, 0, 0)
                                                : Items(0, 0, BackupUserFilesBit, memories);
    return DERestore(handle, options, &items, path.c_str());
  }

  // What the log holds with this status and detail, in order.
  std::vector<DeTold> Told(uint32_t status, uint32_t detail) {
    std::vector<DeTold> found;
    for (const DeTold& told : log_.Entries()) {
      if (told.status == status && told.detail == detail) found.push_back(told);
    }
    return found;
  }
  // Waits for the call's last notification (the operation's end) to arrive.
  void AwaitEnd(uint32_t options) {
    ASSERT_TRUE(log_.WaitFor([options](const std::vector<DeTold>& told) {
      for (const DeTold& entry : told) {
        if (entry.status == (options | DEPhaseSectionEnd) && entry.detail == 0) return true;
      }
      return false;
    }));
  }
};

}  // namespace e2e
