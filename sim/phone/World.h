// The world of simulated devices: a folder of device folders, shared by every
// process that opens it. Changes are made under the world's lock (an exclusive
// flock on its ".lock" file), so that several processes can share one world.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/phone/DeviceDescription.h"

namespace sim {

// The setting RUVSIM_WORLD when set; otherwise "<root folder>/world", which is
// filled with the default devices the first time it is used. Created when
// missing. The first call of a process for a root registers the root's
// stand-in servers (sim/phone/Install.h).
std::filesystem::path WorldFolder();
// The same folder, without the install step.
std::filesystem::path PreparedWorldFolder();

// Held for the life of the object; blocks other processes and threads. A
// thread that holds it may take it again (a phone's import holds it for its
// whole run and writes files, which take it too).
class WorldLock {
 public:
  explicit WorldLock(const std::filesystem::path& world = WorldFolder());
  ~WorldLock();
  WorldLock(const WorldLock&) = delete;
  WorldLock& operator=(const WorldLock&) = delete;

 private:
  int descriptor_;
};

// One device of the world: its folder, its description and its drives. Later
// code keeps the device's stores in files of its own in Folder().
class Device {
 public:
  explicit Device(std::filesystem::path folder)
      : paths_(std::make_shared<const Paths>(folder, folder / DescriptionFileName)) {}

  const std::filesystem::path& Folder() const { return paths_->folder; }
  // The world the device is in: the folder of its folder.
  const std::filesystem::path& World() const { return paths_->world; }
  const std::filesystem::path& DescriptionFile() const { return paths_->descriptionFile; }
  // The host folder of a drive: "<device>/C".
  std::filesystem::path DriveFolder(char drive) const { return Folder() / std::string(1, drive); }
  // The file of one of the device's stores ("calendar.xml"), made once and
  // shared by the copies of this device, which every message makes.
  const std::filesystem::path& StoreFile(std::string_view name) const;

  // Throws ErrorConnectionLost (0x80200006) when the device has left the world
  // and ErrorDevice (0x80200000) when its description cannot be read. Read
  // from the file only when it changed since the last look.
  DeviceDescription Description() const;
  // The same without a copy: a snapshot that later changes leave as it is.
  std::shared_ptr<const DeviceDescription> SharedDescription() const;
  // Changes the description and writes it back under the world's lock.
  void Update(const std::function<void(DeviceDescription&)>& change) const;
  // The same, for a caller that holds the lock already.
  void Update(const WorldLock& held, const std::function<void(DeviceDescription&)>& change) const;

 private:
  // Shared by the copies: every message to a device copies it, and a path
  // copy costs an allocation per part.
  struct Paths {
    Paths(std::filesystem::path deviceFolder, std::filesystem::path description)
        : folder(std::move(deviceFolder)), world(folder.parent_path()), descriptionFile(std::move(description)) {}
    std::filesystem::path folder;
    std::filesystem::path world;
    std::filesystem::path descriptionFile;  // looked at by every call
    mutable std::mutex storeFilesMutex;
    mutable std::map<std::string, std::filesystem::path, std::less<>> storeFiles;
  };
  std::shared_ptr<const Paths> paths_;
};

// Device folders of the world, in name order.
std::vector<Device> Devices(const std::filesystem::path& world = WorldFolder());
// The device with this serial number (compared without regard to case).
std::optional<Device> FindDevice(std::u16string_view serial, const std::filesystem::path& world = WorldFolder());
std::optional<Device> FindDevice(std::string_view serial, const std::filesystem::path& world = WorldFolder());
// The device one of whose connections has this id.
std::optional<Device> FindDeviceByConnection(uint32_t connectionId, const std::filesystem::path& world = WorldFolder());

// The maker's connectivity service on the PC. While it is stopped the
// connectivity API refuses to initialise; a marker file in the world says so,
// so that every process sharing the world sees it.
void SetConnectivityServiceRunning(bool running, const std::filesystem::path& world = WorldFolder());
bool ConnectivityServiceRunning(const std::filesystem::path& world = WorldFolder());

// Creates the five default devices, one of each type. Called for a fresh
// default world; the demo and manual sessions use them.
void CreateDefaultDevices(const WorldLock& held, const std::filesystem::path& world);

}  // namespace sim
