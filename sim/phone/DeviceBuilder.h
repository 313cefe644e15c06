// Builds a simulated device in the world: its description, drives, folders
// and files. Tests and the default world make every device this way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/phone/BookmarkListStore.h"
#include "sim/phone/DeviceDescription.h"
#include "sim/phone/SettingsGroupStore.h"
#include "sim/phone/World.h"

namespace sim {

class DeviceBuilder {
 public:
  // A device with one connection (media 4), a phone memory "DEV" on drive C
  // and identity strings and capabilities that suit its type.
  DeviceBuilder(std::string serial, uint32_t deviceType);

  DeviceBuilder& Strings(std::string s1, std::string s2, std::string s3, std::string s4);
  // The first call replaces the default connection. An id of 0 gets a number
  // no other device of the world uses.
  DeviceBuilder& Connection(DeviceConnection connection);
  DeviceBuilder& Info(std::string s1, std::string s2, std::string s3, uint32_t value1, uint32_t value2);
  DeviceBuilder& Capability(std::string name, std::string value);
  DeviceBuilder& Setting(std::string name, std::string value);
  // The first call replaces the default memory. A memory whose used size is
  // unknown answers all ones for it.
  DeviceBuilder& Memory(std::string name, char drive, uint64_t size, bool usedUnknown = false);
  // Phone paths without the leading backslashes: "C:\Data\Images".
  DeviceBuilder& Folder(std::string path, uint32_t attributes = 0);
  DeviceBuilder& File(std::string path, std::string bytes, uint32_t attributes = 0x700, std::string mimeType = {},
                      uint64_t modified = 0);
  // A file under any name a phone may give, such as "..\x" or "a:b", in a
  // folder given as for Folder.
  DeviceBuilder& NamedFile(std::string folder, std::u16string name, std::string bytes);
  // A bookmark file as the phone writes it, in a folder of its bookmark root
  // ("" for the root itself, "Work\Old" below it).
  DeviceBuilder& Bookmark(const std::string& folder, const std::string& name, const std::string& title,
                          const std::string& url);
  // A bookmark of the phone's bookmark list (for phones without the folder),
  // under the next id from 1.
  DeviceBuilder& ListBookmark(const std::string& name, const std::string& url, uint8_t byte = 0, uint8_t flag = 1);
  // A file of the phonebook's file table: its id and phone path ("\\C:\...").
  DeviceBuilder& PictureFile(uint32_t id, std::u16string path);
  // The settings of the three settings groups (instead of the default set).
  DeviceBuilder& Settings(sim::SettingsGroups groups);
  DeviceBuilder& Faults(DeviceFaults faults);
  // Replaces the message groups of the type's default (every group of a
  // feature phone, none for a smartphone).
  DeviceBuilder& MessageGroups(std::vector<uint32_t> groups);

  // Writes the device (replacing one of the same serial) under the world's lock.
  Device Build(const std::filesystem::path& world = WorldFolder()) const;
  // The same, for a caller that holds the lock already.
  Device Build(const WorldLock& held, const std::filesystem::path& world) const;

 private:
  struct PendingFile {
    std::string path;
    std::string bytes;
    uint64_t modified;
    std::u16string name;  // a name of its own in the folder `path`, when not empty
  };

  DeviceDescription description_;
  bool defaultConnection_ = true;
  bool defaultMemory_ = true;
  std::vector<std::string> folders_;
  std::vector<PendingFile> files_;
  std::vector<sim::ListBookmark> listBookmarks_;
  std::map<uint32_t, std::u16string> pictures_;
  std::optional<sim::SettingsGroups> settings_;
};

}  // namespace sim
