// The layer's state in this process: how many users started it, the open
// connections, and the layer's own thread, which delivers notifications and
// connection losses and watches the devices of listened connections for
// being unplugged (also by another process, through the world on disk).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/vesk/Connection.h"

namespace sim::vesk {

class Layer {
 public:
  // Lives as long as the module: freeing the module stops the layer's thread.
  static Layer& Instance();
  ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  uint32_t Initialize(uint32_t version);
  uint32_t Terminate();
  // Throws ErrorNotInitialized while no user has started the layer.
  void RequireStarted() const;

  VeskConnection Open(const Device& device, uint32_t medium);
  // Throws ErrorBadHandle for a handle that is not open.
  std::shared_ptr<Connection> Find(VeskConnection handle) const;
  void Close(VeskConnection handle);

  // Runs a change of a connection's listeners, callbacks or subscriptions.
  // It waits for a delivery in progress, unless made from inside one, so a
  // listener that was removed is never called afterwards.
  void ChangeRegistration(const std::function<void()>& change);

  // Moves the connection to lost and tells its listeners, once.
  void ReportLost(const std::shared_ptr<Connection>& connection);
  // A notification of the device to every connection that subscribed to it.
  void Notify(const Device& device, uint32_t notificationId, std::vector<uint8_t> payload);

 private:
  struct Delivery {
    std::shared_ptr<Connection> connection;
    bool lost;
    uint32_t notificationId;
    std::vector<uint8_t> payload;
  };

  Layer() = default;
  // Ends this generation's thread; the caller has moved the layer on.
  void AwaitThreadEnd(std::thread ending);
  // Runs until the layer stops, i.e. until the generation moves on.
  void Run(uint64_t generation);
  bool AnyConnectionListened() const;
  void WatchDevices(const std::vector<std::shared_ptr<Connection>>& connections);
  void ReportDeliveries(const std::shared_ptr<Connection>& connection);
  void ReportPhonebookChanges(const std::shared_ptr<Connection>& connection);
  void Deliver(const Delivery& delivery);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  uint32_t users_ = 0;
  uintptr_t nextHandle_ = 0x7E5C0001;
  std::map<uintptr_t, std::shared_ptr<Connection>> connections_;
  std::deque<Delivery> queue_;
  // Raised by each start and stop: a thread serves only its own generation.
  uint64_t generation_ = 0;
  bool stopping_ = true;
  std::thread thread_;
  // Held for each delivery; registration changes take it too.
  std::recursive_mutex deliveryMutex_;
};

}  // namespace sim::vesk
