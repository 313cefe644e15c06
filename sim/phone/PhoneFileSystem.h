// A device's file system: its drives are host folders of the device folder,
// and phone paths are mapped into them without regard to case. Nothing outside
// the drive folders can be named. Failures are thrown as result codes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sim/phone/DeviceDescription.h"
#include "sim/phone/PhonePath.h"
#include "sim/phone/World.h"

namespace sim {

struct PhoneFileEntry {
  std::u16string name;
  uint32_t attributes = 0;
  uint64_t modified = 0;  // FILETIME
  uint64_t size = 0;
  std::u16string mimeType;  // empty: none
};

struct PhoneFolderEntry {
  std::u16string name;
  PhonePath path;
  uint32_t attributes = 0;
  uint64_t modified = 0;
  std::u16string memoryName;  // empty for the root
};

struct MemoryValues {
  uint64_t total = 0;
  uint64_t free = 0;
  uint64_t used = 0;
};

inline constexpr uint32_t FolderAttributes = 0x10;
inline constexpr uint32_t FileAttributesDefault = 0x700;

class PhoneFileSystem {
 public:
  PhoneFileSystem(Device device, DeviceDescription description);

  const Device& Owner() const { return device_; }
  const DeviceDescription& Description() const { return description_; }

  bool FolderExists(const PhonePath& folder) const;
  // Whether a file or folder is at the path; false for a drive the device lacks.
  bool EntryExists(const PhonePath& path) const;
  PhoneFolderEntry FolderInfo(const PhonePath& folder) const;
  // Sub-folders and files of a folder in name order; the root holds the drives.
  std::vector<PhoneFolderEntry> Folders(const PhonePath& folder) const;
  std::vector<PhoneFileEntry> Files(const PhonePath& folder) const;

  PhoneFileEntry FileInfo(const PhonePath& file) const;
  std::vector<uint8_t> ReadFile(const PhonePath& file) const;
  // What a read of an unreadable name answers.
  uint32_t UnreadableAnswer(const std::string& name) const;
  // The host file behind a phone file that may be read.
  std::filesystem::path ReadableHostFile(const PhonePath& file) const;
  void WriteFile(const PhonePath& file, std::span<const uint8_t> bytes, uint32_t attributes, uint64_t modified);
  // A host file beside the target that the caller fills and then commits.
  std::filesystem::path StageWrite(const PhonePath& file, uint64_t size) const;
  void CommitWrite(const std::filesystem::path& staged, const PhonePath& file, uint32_t attributes,
                   uint64_t modified);
  void DeleteFile(const PhonePath& file);

  void CreateFolder(const PhonePath& folder);
  void DeleteFolder(const PhonePath& folder, bool withContents);

  std::vector<std::string> MemoryNames() const;
  // Throws ErrorBadArgument for a memory the device does not have.
  MemoryValues Memory(std::string_view name) const;

 private:
  // A phone path against the drive folders: its host path, and the phone path
  // with each existing part spelled as the phone spells it (parts are matched
  // without regard to case). Throws ErrorPathNotFound when the drive is none
  // of the device's.
  struct ResolvedPath {
    std::filesystem::path host;
    PhonePath phone;
  };
  ResolvedPath Resolve(const PhonePath& path) const;
  std::filesystem::path HostPath(const PhonePath& path) const { return Resolve(path).host; }
  std::filesystem::path ExistingFolder(const PhonePath& folder) const;
  std::filesystem::path ExistingFile(const PhonePath& file) const;
  PhoneFileEntry FileEntry(const PhonePath& file, const std::filesystem::path& host) const;
  std::u16string MemoryName(char16_t drive) const;
  void CheckSpace(char16_t drive, uint64_t size, const std::filesystem::path& replaced) const;
  void RecordAttributes(const WorldLock& held, const PhonePath& file, uint32_t attributes);
  // The description's entry for a path, found by key so that a listing costs
  // O(1) per entry; the index follows every change of the description.
  const PathAttributes* FileAttributesOf(const PhonePath& file) const;
  const PathAttributes* FolderAttributesOf(const PhonePath& folder) const;
  void SetDescription(DeviceDescription description);

  Device device_;
  DeviceDescription description_;
  // Positions in description_.files and .folders by case-folded path; built on first use.
  struct AttributeIndex {
    std::unordered_map<std::u16string, size_t> files;
    std::unordered_map<std::u16string, size_t> folders;
  };
  mutable std::optional<AttributeIndex> index_;
};

// Phone names as host names: a phone may name a file "..", "a/b" or "%"; the
// host folder holds it under an escaped name ("%2E%2E", "a%2Fb", "%25").
std::string HostNameOf(std::u16string_view phoneName);
std::u16string PhoneNameOf(std::string_view hostName);

// The phone path of a file or folder as the description names it: "C:\A\b.jpg".
std::string DescriptionPath(const PhonePath& path);

}  // namespace sim
