// What a simulated device is: its identity, connections, memories, the
// attributes of its files and folders and the faults it was asked to show.
// Stored as "device.xml" in the device's folder; elements this code does not
// know (the stores that content code adds) are kept when it is written back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "include/RuvResultCodes.h"

namespace sim {

struct DeviceConnection {
  uint32_t id = 0;  // 0: assigned when the device is built
  uint32_t media = 4;
  std::string string1;
  std::string string2;
  uint32_t value = 0;
};

struct DeviceMemory {
  std::string name;  // "DEV", "MMC" or "HDD"
  char drive = 'C';  // upper case, as phone paths name it
  uint64_t size = 0;
  // The phone cannot tell how much of the memory is used: it answers all ones.
  bool usedUnknown = false;
};

// The drive letter a description names ("e" or "E:" alike), in upper case;
// 'C' when it names none.
char DriveLetter(std::string_view text);

struct NamedValue {
  std::string name;
  std::string value;
};

// Attributes and MIME type of one file or folder, by its phone path
// ("C:\Folder\file.ext"); entries without one get the defaults.
struct PathAttributes {
  std::string path;
  uint32_t attributes = 0;
  std::string mimeType;  // files only; empty: derived from the extension
};

// The next copy, in either direction, ends after `afterBytes` bytes with
// `code`; its destination stays as it was.
struct CopyCut {
  uint64_t afterBytes = 0;
  uint32_t code = 0;
};

// The next `count` file writes answer `code` and write nothing.
struct WriteAnswer {
  uint32_t code = 0;
  uint32_t count = 0;
};

// After `after` more calls of the connectivity-API operation `operation`
// (its exported name, "OstrumReadFile"), of the file or folder named
// `fileName` when one is given (any case), the next `count` answer `code`.
struct CallAnswer {
  std::string operation;
  uint32_t code = 0;
  uint32_t count = 0;
  uint32_t after = 0;
  std::string fileName;
};

struct DeviceFaults {
  std::optional<uint32_t> loseConnectionAfter;  // calls still answered
  uint32_t busyCalls = 0;
  uint32_t notReadyCalls = 0;
  bool storageFull = false;
  std::vector<std::string> unreadableFiles;  // file names, any folder, any case
  // The answer of a read of an unreadable name given one (else 0x80200009).
  std::map<std::string, uint32_t> unreadableCodes;
  std::optional<WriteAnswer> writeAnswer;
  uint32_t transferDelayMs = 0;              // pause per transferred chunk
  bool unplugged = false;
  std::optional<CopyCut> cutNextCopy;
  std::vector<CallAnswer> callAnswers;
};

struct DeviceDescription {
  std::string serial;
  uint32_t deviceType = 0;
  std::string strings[4];
  std::vector<DeviceConnection> connections;
  std::string infoStrings[3];
  uint32_t infoValues[2] = {0, 0};
  std::vector<NamedValue> capabilities;
  // The connectivity-layer message groups the phone serves (message ids with
  // bits 0 to 7 clear), as VeskMsgSupportQuery reports them.
  std::vector<uint32_t> messageGroups;
  std::vector<NamedValue> settings;
  std::vector<DeviceMemory> memories;
  std::vector<PathAttributes> folders;
  std::vector<PathAttributes> files;
  DeviceFaults faults;
  // "normal", "backup" or "restore" (sim/phone/BackupMode.h).
  std::string backupMode = "normal";

  const DeviceMemory* MemoryOfDrive(char drive) const;
  const std::string* Capability(const std::string& name) const;
};

inline constexpr const char* DescriptionFileName = "device.xml";

// The feature phone's device type; the others are smartphones.
inline constexpr uint32_t FeaturePhoneDeviceType = 0x1000001;

// The description's file as a cached store (sim/phone/CachedStore.h); the
// stand-ins reach it through sim::Device.
struct DescriptionFormat {
  struct Contents {
    DeviceDescription description;
    // The file without the description's own elements: what other stores
    // keep in it, written back as it was.
    std::string otherElements;
  };
  // A file that is no description: ErrorDevice (0x80200000).
  static constexpr uint32_t kStoreFailure = ErrorDevice;
  // Throws ErrorConnectionLost (0x80200006): the device has left the world.
  static Contents Missing();
  static Contents Parse(std::string_view bytes);
  static std::string Serialize(const Contents& contents);
};

// Writes atomically (a new file renamed over the old one), keeping the
// elements of the old file that the description does not hold. The caller
// holds the world's lock.
void SaveDescription(const std::filesystem::path& file, const DeviceDescription& description);

}  // namespace sim
