/*
 * Gathers a simulated phone's description and contents in memory, then writes them out as one
 * device folder. The constructor fills in defaults that suit the device type, and the chained
 * setters add to or replace them without touching the disk. Build does the writing under the
 * world's lock, which one overload takes itself and the other expects its caller to hold. Phone
 * paths are turned into host paths in Build, so a path that does not resolve is reported there as
 * a thrown uint32_t, not by the setter that took it.
 */
#include "sim/phone/DeviceBuilder.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "include/RuvResultCodes.h"
#include "platform/Text.h"
#include "sim/phone/BookmarkFiles.h"
#include "sim/phone/FileTimes.h"
#include "sim/phone/MessageFiles.h"
#include "sim/phone/PhoneFileSystem.h"
#include "sim/phone/PhonebookStore.h"
#include "sim/phone/PhonePath.h"

namespace sim {

namespace {

constexpr uint64_t kDefaultMemorySize = 64ull << 20;

// The top byte of the type decides: 0x2000020 and 0x2001000 both mask to 0x02000000 and count as
// smartphones, whatever their lower bits.
bool IsSmartphone(uint32_t deviceType) { return (deviceType & 0xFF000000u) == 0x02000000u; }

// A folder name from the serial: letters, digits, '-' and '_' only.
std::string FolderNameFor(const std::string& serial) {
  std::string name;
  // Works byte by byte, so a UTF-8 letter of two bytes becomes two underscores in the default
  // locale. The cast matters because isalnum is undefined for negative char values. Different
  // serials can share a result ("A/1" and "A:1" both give "A_1"), which is why Build may add a
  // suffix.
  for (char c : serial) name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  return name.empty() ? "device" : name;
}

std::filesystem::path HostPathOf(const Device& device, const std::string& phonePath) {
  const auto path = ResolvePhonePath({}, u"\\\\" + platform::Utf8ToUtf16(phonePath));
  // A bare drive such as "C:\" is refused too: callers need at least one part below the drive
  // folder.
  if (!path || path->IsRoot()) throw uint32_t{ErrorBadArgument};
  auto host = device.DriveFolder(static_cast<char>(path->drive));
  for (const auto& part : path->parts) host /= HostNameOf(part);
  return host;
}

// Returns one more than the highest id in use, and at least 1001. With ids 1001 and 1004 taken the
// answer is 1005; the gap is not filled. A device of the same serial is passed over, since it is
// the one being replaced.
uint32_t UnusedConnectionId(const std::filesystem::path& world, const std::string& serial) {
  uint32_t highest = 1000;
  for (const auto& device : Devices(world)) {
    try {
      const auto description = device.Description();
      if (SameNameNoCase(platform::Utf8ToUtf16(description.serial), platform::Utf8ToUtf16(serial))) continue;
      for (const auto& connection : description.connections) highest = std::max(highest, connection.id);
    } catch (uint32_t) {
      // An unreadable device holds no id.
    }
  }
  return highest + 1;
}

}  // namespace

DeviceBuilder::DeviceBuilder(std::string serial, uint32_t deviceType) {
  // The parameter is moved from here, so everything below reads description_.serial instead.
  description_.serial = std::move(serial);
  description_.deviceType = deviceType;
  const std::string model = IsSmartphone(deviceType) ? "Vor" : "Qel";
  // The device record's first string is the serial number the library opens sessions with.
  description_.strings[0] = description_.serial;
  description_.strings[1] = model + " " + description_.serial;
  description_.strings[2] = "QNR-" + description_.serial;
  description_.strings[3] = description_.serial;
  // The id 0 is a placeholder that Build replaces with an unused number.
  description_.connections.push_back({0, 4, "USB", description_.serial, 0});
  description_.infoStrings[0] = "Quenor";
  description_.infoStrings[1] = model;
  description_.infoStrings[2] = "1.0";
  // Bit 0 of the second value: the phone reports its memories.
  description_.infoValues[1] = 0x1;
  description_.memories.push_back({"DEV", 'C', kDefaultMemorySize});
  if (IsSmartphone(deviceType)) {
    description_.capabilities.push_back({"Morvane_BkMkSupported", "1"});
  } else {
    description_.capabilities.push_back({"Zintra_CellularSystem", "GSM"});
    description_.capabilities.push_back({"Zintra_MSGServer", "1"});
    description_.messageGroups = {0x300, 0x1300, 0x1400, 0x1900, 0x2200, 0x3900, 0x3E00, 0x3F00, 0x6D00, 0xAA00};
  }
}

// Changes the identity strings alone. The serial given to the constructor still finds the device
// to replace and names its folder.
DeviceBuilder& DeviceBuilder::Strings(std::string s1, std::string s2, std::string s3, std::string s4) {
  description_.strings[0] = std::move(s1);
  description_.strings[1] = std::move(s2);
  description_.strings[2] = std::move(s3);
  description_.strings[3] = std::move(s4);
  return *this;
}

DeviceBuilder& DeviceBuilder::Connection(DeviceConnection connection) {
  // The flag drops the default connection on the first call only, so later calls add further
  // connections.
  if (defaultConnection_) description_.connections.clear();
  defaultConnection_ = false;
  description_.connections.push_back(std::move(connection));
  return *this;
}

// Overwrites both values, so value2 must have bit 0 set if the phone is to go on reporting its
// memories.
DeviceBuilder& DeviceBuilder::Info(std::string s1, std::string s2, std::string s3, uint32_t value1, uint32_t value2) {
  description_.infoStrings[0] = std::move(s1);
  description_.infoStrings[1] = std::move(s2);
  description_.infoStrings[2] = std::move(s3);
  description_.infoValues[0] = value1;
  description_.infoValues[1] = value2;
  return *this;
}

DeviceBuilder& DeviceBuilder::Capability(std::string name, std::string value) {
  // Removes an entry of exactly the same name first, so a capability has one value and the last
  // call wins, even over a type default.
  std::erase_if(description_.capabilities, [&](const NamedValue& entry) { return entry.name == name; });
  description_.capabilities.push_back({std::move(name), std::move(value)});
  return *this;
}

DeviceBuilder& DeviceBuilder::Setting(std::string name, std::string value) {
  // Unlike Capability, repeated names are kept in order: the default world gives one name several
  // values, such as "Folder=..." and "MemType=...".
  description_.settings.push_back({std::move(name), std::move(value)});
  return *this;
}

DeviceBuilder& DeviceBuilder::Memory(std::string name, char drive, uint64_t size, bool usedUnknown) {
  if (defaultMemory_) description_.memories.clear();
  defaultMemory_ = false;
  description_.memories.push_back({std::move(name), DriveLetter(std::string_view(&drive, 1)), size, usedUnknown});
  return *this;
}

DeviceBuilder& DeviceBuilder::Folder(std::string path, uint32_t attributes) {
  // Only a folder with attributes needs an entry in the description. The path is copied here
  // because the next line moves it.
  if (attributes != 0) description_.folders.push_back({path, attributes, {}});
  folders_.push_back(std::move(path));
  return *this;
}

DeviceBuilder& DeviceBuilder::File(std::string path, std::string bytes, uint32_t attributes, std::string mimeType,
                                   uint64_t modified) {
  // 0x700 with no MIME type is the default, so such a file goes unlisted in the description and
  // exists just as a host file.
  if (attributes != 0x700 || !mimeType.empty()) description_.files.push_back({path, attributes, std::move(mimeType)});
  files_.push_back({std::move(path), std::move(bytes), modified, {}});
  return *this;
}

DeviceBuilder& DeviceBuilder::NamedFile(std::string folder, std::u16string name, std::string bytes) {
  // Here the path is the folder and the name is kept apart, so backslashes or colons in it are not
  // read as path syntax. The name must not be empty, or Build takes the folder's path for the
  // file's own.
  files_.push_back({std::move(folder), std::move(bytes), 0, std::move(name)});
  return *this;
}

DeviceBuilder& DeviceBuilder::Bookmark(const std::string& folder, const std::string& name, const std::string& title,
                                       const std::string& url) {
  return File(BookmarkPath(folder, name), BookmarkFileBytes(title, url));
}

DeviceBuilder& DeviceBuilder::PictureFile(uint32_t id, std::u16string path) {
  // Records the table entry without creating the file, which needs its own File call. A repeated
  // id replaces the earlier path.
  pictures_[id] = std::move(path);
  return *this;
}

DeviceBuilder& DeviceBuilder::Settings(sim::SettingsGroups groups) {
  settings_ = std::move(groups);
  return *this;
}

DeviceBuilder& DeviceBuilder::ListBookmark(const std::string& name, const std::string& url, uint8_t byte,
                                           uint8_t flag) {
  listBookmarks_.push_back({0, byte, flag, platform::Utf8ToUtf16(name), platform::Utf8ToUtf16(url)});
  return *this;
}

DeviceBuilder& DeviceBuilder::MessageGroups(std::vector<uint32_t> groups) {
  description_.messageGroups = std::move(groups);
  return *this;
}

DeviceBuilder& DeviceBuilder::Faults(DeviceFaults faults) {
  description_.faults = std::move(faults);
  return *this;
}

Device DeviceBuilder::Build(const std::filesystem::path& world) const {
  WorldLock lock(world);
  return Build(lock, world);
}

namespace {

// Both conditions are needed: the message folders lie on drive C, and the capability must be
// exactly "1". A feature phone meets them by default; setting Zintra_MSGServer to another value
// turns this off.
bool KeepsMessageFiles(const DeviceDescription& description) {
  const bool onDriveC = std::any_of(description.memories.begin(), description.memories.end(),
                                    [](const auto& memory) { return memory.drive == 'C'; });
  return onDriveC && std::any_of(description.capabilities.begin(), description.capabilities.end(), [](const NamedValue& entry) {
    return entry.name == "Zintra_MSGServer" && entry.value == "1";
  });
}

}  // namespace

Device DeviceBuilder::Build(const WorldLock&, const std::filesystem::path& world) const {
  // Removing the old device first frees its folder name, so rebuilding the same serial does not
  // move it to a suffixed folder.
  if (auto existing = FindDevice(description_.serial, world)) std::filesystem::remove_all(existing->Folder());
  std::string name = FolderNameFor(description_.serial);
  // Tries "QEL-0001", then "QEL-0001-2", "QEL-0001-3" and so on until a name is free.
  for (int suffix = 2; std::filesystem::exists(world / name); ++suffix) name = FolderNameFor(description_.serial) + "-" + std::to_string(suffix);
  const Device device(world / name);
  // Ids are filled in on a copy, so the builder keeps its zeros and a later Build picks ids
  // afresh.
  DeviceDescription description = description_;
  uint32_t nextConnectionId = UnusedConnectionId(world, description.serial);
  for (auto& connection : description.connections) {
    // Ids the caller chose stay as they are. Two zeros with 1005 as the next free id become 1005
    // and 1006.
    if (connection.id == 0) connection.id = nextConnectionId++;
  }
  std::filesystem::create_directories(device.Folder());
  for (const auto& memory : description.memories) std::filesystem::create_directories(device.DriveFolder(memory.drive));
  for (const auto& folder : folders_) std::filesystem::create_directories(HostPathOf(device, folder));
  // A phone that keeps its messages as files has its message folders and
  // its message store's record from the start.
  if (KeepsMessageFiles(description)) {
    for (const char* name : {"1", "2", "3", "4", "5", "6", "exchange"}) {
      std::filesystem::create_directories(HostPathOf(device, std::string("C:\\predefmessages\\") + name));
    }
    const auto settings = HostPathOf(device, DescriptionPath(MessageSettingsFolder()));
    std::filesystem::create_directories(settings);
    std::ofstream(settings / kMessageStoreRecord, std::ios::binary) << NewMessageStoreRecord();
  }
  // Runs after the message store's setup, so a file given for the same path as the default record
  // overwrites it.
  for (const auto& file : files_) {
    const auto host = file.name.empty() ? HostPathOf(device, file.path) : HostPathOf(device, file.path) / HostNameOf(file.name);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary).write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
    // The stream above is a temporary, closed by the end of its statement, so no later write
    // disturbs this time. A modified value of 0 leaves the time the host gave.
    if (file.modified != 0) std::filesystem::last_write_time(host, FromFileTime(file.modified));
  }
  if (!listBookmarks_.empty()) {
    std::ofstream(device.Folder() / "bookmarks.xml", std::ios::binary) << BookmarkListStore::FileText(listBookmarks_);
  }
  if (!pictures_.empty()) {
    std::ofstream(device.Folder() / "phonebook.xml", std::ios::binary) << PhonebookStore::FileText(pictures_);
  }
  // Without a call to Settings no settings file is written at all.
  if (settings_) {
    std::ofstream(device.Folder() / "settings-groups.xml", std::ios::binary) << SettingsGroupStore::FileText(*settings_);
  }
  // The description comes last: a device without one is not yet in the world.
  SaveDescription(device.DescriptionFile(), description);
  return device;
}

}  // namespace sim
