// One open connection to a device: its subscriptions, its listeners and
// whether it has been lost. Changes and reads take the connection's lock; the
// layer delivers to the listeners without holding it.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "outside/Vesk.h"
#include "sim/phone/World.h"

namespace sim::vesk {

class Connection {
 public:
  Connection(VeskConnection handle, Device device, uint32_t medium)
      : handle_(handle), device_(std::move(device)), medium_(medium) {}

  VeskConnection Handle() const { return handle_; }
  const Device& Owner() const { return device_; }
  uint32_t Medium() const { return medium_; }

  // True only for the call that moved the connection to lost.
  bool MarkLost();
  bool Lost() const;
  // Closed connections hear nothing more, also of deliveries already queued.
  void MarkClosed();
  bool Closed() const;

  void Subscribe(uint32_t notificationId, bool on);
  bool Subscribed(uint32_t notificationId) const;

  void ChangeListener(IVeskNotify* listener, bool on);
  void ChangeCallback(VESK_CALLBACK callback, bool on);
  bool HasListener(IVeskNotify* listener) const;
  bool HasCallback(VESK_CALLBACK callback) const;
  std::vector<IVeskNotify*> Listeners() const;
  std::vector<VESK_CALLBACK> Callbacks() const;
  // Whether anyone would hear of a loss.
  bool Listened() const;

  // The network's deliveries to the device's message store: how many of
  // `delivered` (the store's count) are new since the count last seen. The
  // count seen starts when the connection subscribes to received messages.
  void SeeDeliveries(uint64_t delivered);
  uint64_t NewDeliveries(uint64_t delivered);
  // The same for the changes the phone's user made to its phonebook: the
  // count seen before `changes`, which becomes the count seen.
  uint64_t SeePhonebookChanges(uint64_t changes);

 private:
  const VeskConnection handle_;
  const Device device_;
  const uint32_t medium_;
  mutable std::mutex mutex_;
  bool lost_ = false;
  bool closed_ = false;
  std::set<uint32_t> subscriptions_;
  std::vector<IVeskNotify*> listeners_;
  std::vector<VESK_CALLBACK> callbacks_;
  uint64_t deliveriesSeen_ = 0;
  uint64_t phonebookChangesSeen_ = 0;
};

// The notification of a message the network delivered.
inline constexpr uint32_t kSmsReceived = 0x20E;

// The store's count of deliveries, 0 while it cannot be read.
uint64_t NetworkDeliveries(const Device& device);

// The phonebook's change notification, and the count of changes its user made
// (0 while the store cannot be read).
inline constexpr uint32_t kPhonebookChanged = 0x31E;
uint64_t PhonebookUserChanges(const Device& device);

}  // namespace sim::vesk
