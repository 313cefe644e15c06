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
  // moment is what later changes are measured against.
  void EnsureRunning();

 private:
  struct DeviceState {
    std::u16string serial;
    bool readable = false;
    bool plugged = false;
    std::filesystem::file_time_type written;
  };
  using WorldState = std::map<std::filesystem::path, DeviceState>;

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
  WorldState known_;
  std::thread thread_;
};

}  // namespace sim::ostrum
