/*
 * Polls the world on a thread of its own and turns the differences between two snapshots into
 * listener calls. EnsureRunning takes the first snapshot and starts the thread; each turn then
 * copies the known snapshot, reads a new one, reports what differs and keeps the new one. The lock
 * guards the snapshots and run flags, but a turn releases it while it reads the world and calls
 * listeners. The thread ends when a turn finds nobody listening, and a later EnsureRunning starts
 * another.
 */
#include "sim/ostrum/DeviceWatcher.h"

#include "include/RuvResultCodes.h"
#include "platform/Text.h"
#include "sim/phone/World.h"

namespace sim::ostrum {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

}  // namespace

DeviceWatcher::DeviceWatcher(std::function<void(const std::u16string&)> onRemoved,
                             std::function<bool()> sessionsListen)
    : onRemoved_(std::move(onRemoved)), sessionsListen_(std::move(sessionsListen)) {}

DeviceWatcher::~DeviceWatcher() {
  {
    // Set under the lock so that the thread cannot miss it between testing stopping_ and going to
    // sleep. The lock is released before the join, because Run needs it to finish.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DeviceWatcher::AddListener(COstrumDeviceNotify* listener) {
  // Added before the watch starts, so that its first turn finds a listener.
  listeners_.Add(listener);
  EnsureRunning();
}

void DeviceWatcher::RemoveListener(COstrumDeviceNotify* listener) { listeners_.Remove(listener); }

bool DeviceWatcher::HasListeners() const { return !listeners_.Empty() || sessionsListen_(); }

void DeviceWatcher::EnsureRunning() {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  if (running_) {
    if (known_.world != WorldFolder()) {
      known_ = ReadWorld();
      ++baselines_;
    }
    return;
  }
  // A watch that ended no longer touches the lock once it cleared running_.
  if (thread_.joinable()) thread_.join();
  known_ = ReadWorld();
  ++baselines_;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

DeviceWatcher::WorldState DeviceWatcher::ReadWorld() {
  WorldState state;
  try {
    state.world = WorldFolder();
    for (const auto& device : Devices(state.world)) {
      // Made before the description is read, so an unreadable device stays in the snapshot and
      // Report can tell it from one that is gone.
      DeviceState& entry = state.devices[device.Folder()];
      std::error_code error;
      entry.written = std::filesystem::last_write_time(device.DescriptionFile(), error);
      try {
        const auto description = device.Description();
        entry.serial = platform::Utf8ToUtf16(description.serial);
        entry.readable = true;
        entry.plugged = !description.faults.unplugged;
      } catch (uint32_t) {
        entry.readable = false;
      }
    }
  } catch (...) {
    // A world that cannot be read this time is read again at the next turn.
  }
  return state;
}

void DeviceWatcher::Report(const WorldState& worldBefore, const WorldState& worldAfter) {
  const auto& before = worldBefore.devices;
  const auto& after = worldAfter.devices;
  // Plain references rather than structured bindings: lambdas capture them on
  // every compiler the project builds with.
  for (const auto& entry : before) {
    const auto& old = entry.second;
    const auto now = after.find(entry.first);
    const bool stillPlugged = now != after.end() && now->second.readable && now->second.plugged;
    // A device that is present but unreadable is not reported as removed; the second loop reports
    // it as an error.
    if (old.readable && old.plugged && !stillPlugged && (now == after.end() || now->second.readable)) {
      listeners_.ForEach([&](COstrumDeviceNotify* listener) {
        listener->OnDeviceRemoved(old.serial.c_str());
        return 0u;
      });
      onRemoved_(old.serial);
    }
  }
  for (const auto& entry : after) {
    const auto& now = entry.second;
    const auto old = before.find(entry.first);
    const bool wasPlugged = old != before.end() && old->second.readable && old->second.plugged;
    const bool wasReadable = old == before.end() || old->second.readable;
    const std::u16string& serial = now.readable ? now.serial : (old != before.end() ? old->second.serial : now.serial);
    listeners_.ForEach([&](COstrumDeviceNotify* listener) {
      // Sent once, on the turn a device becomes unreadable or first appears so. When it can be
      // read again and is plugged, it counts as arrived.
      if (!now.readable && wasReadable) {
        listener->OnDeviceError(serial.c_str(), ErrorDevice);
      } else if (now.readable && now.plugged && !wasPlugged) {
        listener->OnDeviceArrived(serial.c_str());
      } else if (now.readable && now.plugged && old != before.end() && old->second.written != now.written) {
        listener->OnDeviceChanged(serial.c_str());
      }
      return 0u;
    });
  }
}

void DeviceWatcher::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, kPollInterval, [this] { return stopping_; });
    if (stopping_) break;
    const uint64_t baseline = baselines_;
    // Copied under the lock, since EnsureRunning may replace known_ while this turn works without
    // it.
    const WorldState before = known_;
    lock.unlock();
    const bool listening = HasListeners();
    WorldState now = listening ? ReadWorld() : WorldState{};
    // Another world (a process that names a new one) is a new start, not a change.
    if (listening && now.world == before.world) Report(before, now);
    lock.lock();
    if (!listening) break;
    if (baselines_ == baseline) known_ = std::move(now);
  }
  running_ = false;
}

}  // namespace sim::ostrum
