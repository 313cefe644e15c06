// Watches the world for phones that arrive, change or go away, on a thread of
// the API, and tells the device listeners and the sessions' notification
// interfaces. It sees the changes of every process, since it reads the
// devices' descriptions; it runs only while someone listens.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "outside/Ostrum.h"
#include "sim/ostrum/ListenerSet.h"

namespace sim::ostrum {

class DeviceWatcher {
 public:
  // Called with the serial of each removed device, after the device listeners.
  explicit DeviceWatcher(std::function<void(const std::u16string&)> onRemoved,
                         std::function<bool()> sessionsListen);
  ~DeviceWatcher();

  void AddListener(COstrumDeviceNotify* listener);
  void RemoveListener(COstrumDeviceNotify* listener);
  // Starts the watch when it is not running; the state of the world at this
  // moment is what later changes are measured against (also when the watch
  // runs but the world is another one than it watched).
  void EnsureRunning();

 private:
  struct DeviceState {
    std::u16string serial;
    bool readable = false;
    bool plugged = false;
    std::filesystem::file_time_type written;
  };
  struct WorldState {
    std::filesystem::path world;
    std::map<std::filesystem::path, DeviceState> devices;
  };

  static WorldState ReadWorld();
  void Run();
  void Report(const WorldState& before, const WorldState& after);
  bool HasListeners() const;

  std::function<void(const std::u16string&)> onRemoved_;
  std::function<bool()> sessionsListen_;
  ListenerSet<COstrumDeviceNotify*> listeners_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  bool stopping_ = false;
  // Guarded by mutex_: the state later changes are measured against, and a
  // count of the baselines taken by EnsureRunning, so that a turn that began
  // before a baseline does not overwrite it.
  WorldState known_;
  uint64_t baselines_ = 0;
  std::thread thread_;
};

}  // namespace sim::ostrum
