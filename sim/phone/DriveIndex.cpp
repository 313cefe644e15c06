#include "sim/phone/DriveIndex.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "sim/phone/PhoneFileSystem.h"
#include "sim/phone/PhonePath.h"
#include "sim/phone/QueueEvents.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

uint64_t WalkBytes(const fs::path& folder) {
  uint64_t total = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file(error)) total += it->file_size(error);
  }
  return total;
}

std::string WalkEntryNoCase(const fs::path& folder, std::u16string_view phoneName) {
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().native();
    if (SameNameNoCase(PhoneNameOf(name), phoneName)) return name;
  }
  return {};
}

class DriveTracker {
 public:
  // Never destroyed: file systems are let go during static destruction too.
  static DriveTracker& Instance() {
    static auto* tracker = new DriveTracker;
    return *tracker;
  }

  uint64_t Bytes(const fs::path& driveFolder) {
    std::lock_guard hold(mutex_);
    const Drive* drive = Tracked(driveFolder);
    return drive ? drive->total : WalkBytes(driveFolder);
  }

  std::string EntryNoCase(const fs::path& driveFolder, const fs::path& folder, std::u16string_view phoneName) {
    std::lock_guard hold(mutex_);
    if (Tracked(driveFolder) == nullptr) return WalkEntryNoCase(folder, phoneName);
    const auto watch = watchesByPath_.find(folder.native());
    if (watch == watchesByPath_.end()) return WalkEntryNoCase(folder, phoneName);
    const Folder& tracked = folders_.at(watch->second);
    const auto found = tracked.names.find(FoldedName(phoneName));
    return found == tracked.names.end() ? std::string{} : found->second;
  }

 private:
  struct Drive {
    uint64_t total = 0;
    std::vector<int> watches;
  };
  struct Folder {
    std::string drive;
    fs::path path;
    std::unordered_map<std::string, uint64_t> sizes;            // of its files, by host name
    std::unordered_multimap<std::u16string, std::string> names;  // host names by folded phone name
  };

  DriveTracker() : queue_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

  // The drive brought up to date with every change made before the call;
  // null when it cannot be followed.
  const Drive* Tracked(const fs::path& driveFolder) {
    if (queue_ < 0) return nullptr;
    ReadQueue();
    const std::string& key = driveFolder.native();
    if (const auto found = drives_.find(key); found != drives_.end()) return &found->second;
    drives_[key];
    if (Track(key, driveFolder)) return &drives_[key];
    Forget(key);
    return nullptr;
  }

  // Watches the folder and everything below it, and counts what they hold.
  // False when a folder cannot be watched.
  bool Track(const std::string& driveKey, const fs::path& path) {
    const int watch = ::inotify_add_watch(queue_, path.c_str(), kFolderEvents);
    if (watch < 0) return false;
    // A folder watched already belongs to another drive's path (a link).
    if (folders_.count(watch) != 0) return false;
    drives_[driveKey].watches.push_back(watch);
    folders_[watch] = Folder{driveKey, path, {}, {}};
    watchesByPath_[path.native()] = watch;
    std::error_code error;
    for (auto it = fs::directory_iterator(path, error); !error && it != fs::directory_iterator(); it.increment(error)) {
      if (it->is_directory(error) && !it->is_symlink(error)) {
        AddName(folders_[watch], it->path().filename().native());
        if (!Track(driveKey, it->path())) return false;
      } else {
        Refresh(folders_[watch], it->path().filename().native());
      }
    }
    return true;
  }

  static void AddName(Folder& folder, const std::string& name) {
    folder.names.emplace(FoldedName(PhoneNameOf(name)), name);
  }

  static void RemoveName(Folder& folder, const std::string& name) {
    auto [first, last] = folder.names.equal_range(FoldedName(PhoneNameOf(name)));
    for (; first != last; ++first) {
      if (first->second == name) {
        folder.names.erase(first);
        return;
      }
    }
  }

  // A file's entry as the file system has it now.
  void Refresh(Folder& folder, const std::string& name) {
    Drive& drive = drives_[folder.drive];
    if (const auto counted = folder.sizes.find(name); counted != folder.sizes.end()) {
      drive.total -= counted->second;
      folder.sizes.erase(counted);
    }
    RemoveName(folder, name);
    const fs::path path = folder.path / name;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return;
    AddName(folder, name);
    if (S_ISLNK(status.st_mode) && ::stat(path.c_str(), &status) != 0) return;
    if (!S_ISREG(status.st_mode)) return;
    folder.sizes.emplace(name, static_cast<uint64_t>(status.st_size));
    drive.total += static_cast<uint64_t>(status.st_size);
  }

  // The drive is counted anew at its next look.
  void Forget(const std::string& driveKey) {
    const auto found = drives_.find(driveKey);
    if (found == drives_.end()) return;
    for (const int watch : found->second.watches) {
      const auto folder = folders_.find(watch);
      if (folder == folders_.end() || folder->second.drive != driveKey) continue;
      watchesByPath_.erase(folder->second.path.native());
      folders_.erase(folder);
      ::inotify_rm_watch(queue_, watch);
    }
    drives_.erase(found);
  }

  void ReadQueue() {
    ReadQueueEvents(queue_, [this](const inotify_event& event) { Apply(event); });
  }

  void Apply(const inotify_event& event) {
    // A full queue dropped events: nothing known of any drive can be trusted.
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      while (!drives_.empty()) Forget(drives_.begin()->first);
      return;
    }
    const auto found = folders_.find(event.wd);
    if (found == folders_.end()) return;
    Folder& folder = found->second;
    const std::string driveKey = folder.drive;
    // A folder made below is watched and counted; one that went, moved or
    // was moved in from elsewhere sends the drive to a new count.
    const bool selfChange = (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0;
    if (selfChange || ((event.mask & IN_ISDIR) != 0 && (event.mask & IN_CREATE) == 0)) {
      Forget(driveKey);
      return;
    }
    if (event.len == 0) return;
    const std::string name(event.name);
    if ((event.mask & IN_ISDIR) == 0) {
      Refresh(folder, name);
      return;
    }
    RemoveName(folder, name);
    AddName(folder, name);
    if (watchesByPath_.count((folder.path / name).native()) == 0 && !Track(driveKey, folder.path / name))
      Forget(driveKey);
  }

  std::mutex mutex_;
  const int queue_;
  std::unordered_map<std::string, Drive> drives_;        // by drive folder
  std::unordered_map<int, Folder> folders_;              // by watch
  std::unordered_map<std::string, int> watchesByPath_;  // by folder
};

}  // namespace

uint64_t DriveBytes(const fs::path& driveFolder) { return DriveTracker::Instance().Bytes(driveFolder); }

std::string EntryNoCase(const fs::path& driveFolder, const fs::path& folder, std::u16string_view phoneName) {
  return DriveTracker::Instance().EntryNoCase(driveFolder, folder, phoneName);
}

}  // namespace sim
