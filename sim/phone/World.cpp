/*
 * Finds and prepares the folder that holds the simulated devices, guards it with a lock shared
 * between processes, and looks devices up in it. A lookup lists the device folders afresh and
 * reads each description through a cached store, while changes to a description go through the
 * same store under the world's lock. The lock nests within a thread, so a function that takes it
 * can be called by one that already holds it.
 */
#include "sim/phone/World.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "include/RuvResultCodes.h"
#include "platform/Root.h"
#include "platform/Text.h"
#include "sim/phone/CachedStore.h"
#include "sim/phone/Install.h"
#include "sim/phone/PhonePath.h"

namespace sim {

namespace {

// Marks a default world that was filled once, so that devices the user removed
// do not come back.
constexpr const char* kDefaultMarker = ".default-devices";
constexpr const char* kServiceStoppedMarker = ".service-stopped";

bool SameSerial(std::string_view left, std::string_view right) {
  return SameNameNoCase(platform::Utf8ToUtf16(left), platform::Utf8ToUtf16(right));
}

}  // namespace

std::filesystem::path WorldFolder() {
  EnsureRootInstalled();
  return PreparedWorldFolder();
}

std::filesystem::path PreparedWorldFolder() {
  const char* setting = std::getenv("RUVSIM_WORLD");
  // An empty setting counts as none. A world named here is created when missing but gets no
  // default devices and no marker.
  if (setting != nullptr && *setting != '\0') {
    std::filesystem::create_directories(setting);
    return setting;
  }
  const std::filesystem::path world = std::filesystem::path(platform::RootFolder()) / "world";
  std::filesystem::create_directories(world);
  // The first look spares later calls the lock. The second, under the lock, is needed because
  // another process may have filled the world while this one waited.
  if (!std::filesystem::exists(world / kDefaultMarker)) {
    WorldLock lock(world);
    if (!std::filesystem::exists(world / kDefaultMarker)) {
      CreateDefaultDevices(lock, world);
      // Written after the devices, so if creating them throws, there is no marker and the next
      // call tries again.
      std::ofstream(world / kDefaultMarker).put('\n');
    }
  }
  return world;
}

namespace {

// A world's lock this thread holds, and how often: a lock file is known by
// its identity, whatever path named it.
struct HeldWorld {
  dev_t device;
  ino_t inode;
  int descriptor;
  uint32_t depth;
};

// One list per thread, so it needs no mutex. Another thread of the same process doesn't find the
// entry, and waits in flock on the descriptor it opened itself.
std::vector<HeldWorld>& HeldWorlds() {
  thread_local std::vector<HeldWorld> held;
  return held;
}

}  // namespace

WorldLock::WorldLock(const std::filesystem::path& world)
    : descriptor_(::open((world / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
  if (descriptor_ < 0) throw uint32_t{ErrorDevice};
  struct stat identity {};
  if (::fstat(descriptor_, &identity) != 0) {
    ::close(descriptor_);
    throw uint32_t{ErrorDevice};
  }
  // The descriptor just opened has served only to learn the file's identity so far. If this thread
  // holds that file already, the object takes over the older descriptor, by which the destructor
  // finds the entry again.
  for (HeldWorld& held : HeldWorlds()) {
    if (held.device != identity.st_dev || held.inode != identity.st_ino) continue;
    // Held already by this thread: a second lock of its own would wait for
    // itself.
    ::close(descriptor_);
    descriptor_ = held.descriptor;
    ++held.depth;
    return;
  }
  // A signal can interrupt the wait with EINTR, which is no failure, so the wait starts again. Any
  // other error closes the descriptor and throws, and no entry is left in the list.
  while (::flock(descriptor_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(descriptor_);
      throw uint32_t{ErrorDevice};
    }
  }
  HeldWorlds().push_back({identity.st_dev, identity.st_ino, descriptor_, 1});
}

WorldLock::~WorldLock() {
  // Must run on the thread that took the lock, as the entry is in that thread's list. With two
  // nested locks the depth goes 1, 2, then back to 1, where this returns with the file still
  // locked; the last one reaches 0, drops the entry and closes the descriptor, which releases the
  // flock.
  std::vector<HeldWorld>& held = HeldWorlds();
  const auto entry = std::find_if(held.begin(), held.end(),
                                  [&](const HeldWorld& world) { return world.descriptor == descriptor_; });
  if (entry != held.end() && --entry->depth > 0) return;
  if (entry != held.end()) held.erase(entry);
  ::close(descriptor_);
}

const std::filesystem::path& Device::StoreFile(std::string_view name) const {
  // Copies of a device share this map and may be used from several threads, hence the mutex. The
  // returned reference outlives the lock because a std::map doesn't move its elements on
  // insertion; it holds as long as some copy of the device lives.
  std::lock_guard lock(paths_->storeFilesMutex);
  auto found = paths_->storeFiles.find(name);
  if (found == paths_->storeFiles.end()) found = paths_->storeFiles.emplace(name, Folder() / name).first;
  return found->second;
}

DeviceDescription Device::Description() const { return *SharedDescription(); }

std::shared_ptr<const DeviceDescription> Device::SharedDescription() const {
  auto contents = CachedStore<DescriptionFormat>::Current(DescriptionFile());
  // Points at the description but shares ownership of the whole contents, so the snapshot stays
  // alive when the caller keeps nothing else.
  return {contents, &contents->description};
}

void Device::Update(const std::function<void(DeviceDescription&)>& change) const {
  WorldLock lock(World());
  Update(lock, change);
}

void Device::Update(const WorldLock& held, const std::function<void(DeviceDescription&)>& change) const {
  CachedStore<DescriptionFormat>::Update(held, DescriptionFile(), [&](DescriptionFormat::Contents& contents) {
    change(contents.description);
    return true;
  });
}

std::vector<Device> Devices(const std::filesystem::path& world) {
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  // A world that cannot be opened gives an empty list through the error code. Names with a leading
  // dot are the world's own files, such as the lock and the markers, and a folder without a
  // description file is no device.
  for (const auto& entry : std::filesystem::directory_iterator(world, error)) {
    if (entry.is_directory() && entry.path().filename().string()[0] != '.' &&
        std::filesystem::exists(entry.path() / DescriptionFileName))
      folders.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes it the same on each call, so that FindDevice
  // picks the same device when two share a serial.
  std::sort(folders.begin(), folders.end());
  return {folders.begin(), folders.end()};
}

std::optional<Device> FindDevice(std::string_view serial, const std::filesystem::path& world) {
  for (const auto& device : Devices(world)) {
    try {
      if (SameSerial(device.SharedDescription()->serial, serial)) return device;
    } catch (uint32_t) {
      // A device whose description cannot be read answers no serial.
    }
  }
  return std::nullopt;
}

std::optional<Device> FindDevice(std::u16string_view serial, const std::filesystem::path& world) {
  return FindDevice(platform::Utf16ToUtf8(serial), world);
}

std::optional<Device> FindDeviceByConnection(uint32_t connectionId, const std::filesystem::path& world) {
  for (const auto& device : Devices(world)) {
    try {
      const auto description = device.SharedDescription();
      for (const auto& connection : description->connections) {
        if (connection.id == connectionId) return device;
      }
    } catch (uint32_t) {
      // As above.
    }
  }
  return std::nullopt;
}

void SetConnectivityServiceRunning(bool running, const std::filesystem::path& world) {
  WorldLock lock(world);
  const auto marker = world / kServiceStoppedMarker;
  // Only the marker's existence counts, not its content. Starting a service that already runs is
  // harmless, since removing a missing file is no error.
  if (running) {
    std::filesystem::remove(marker);
  } else {
    std::ofstream(marker).put('\n');
  }
}

bool ConnectivityServiceRunning(const std::filesystem::path& world) {
  return !std::filesystem::exists(world / kServiceStoppedMarker);
}

}  // namespace sim
