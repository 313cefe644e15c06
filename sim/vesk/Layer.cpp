/*
 * Starts and stops the layer with its first and last user and runs the thread that calls
 * listeners. Deliveries go into queue_; the thread hands them out one at a time and, when the
 * queue is empty, looks at the devices of listened connections. mutex_ guards the layer's own
 * state and is released before a listener runs, while deliveryMutex_ is held during the calls. A
 * listener may call back into the layer and take mutex_, so code holding mutex_ must not wait for
 * deliveryMutex_.
 */
#include "sim/vesk/Layer.h"

#include <chrono>

#include "include/RuvResultCodes.h"
#include "sim/phone/Faults.h"
#include "sim/phone/PhonebookStore.h"

namespace sim::vesk {

namespace {

// How often the devices of listened connections are looked at; a phone that
// is pulled out tells nobody, the layer notices.
constexpr auto kWatchInterval = std::chrono::milliseconds(20);

}  // namespace

Layer& Layer::Instance() {
  static Layer layer;
  return layer;
}

Layer::~Layer() {
  std::thread ending;
  {
    std::lock_guard lock(mutex_);
    // Moving the generation on ends Run's loop. The thread is taken out under the lock and joined
    // after it, since it needs mutex_ to leave.
    ++generation_;
    ending = std::move(thread_);
  }
  AwaitThreadEnd(std::move(ending));
}

void Layer::AwaitThreadEnd(std::thread ending) {
  wake_.notify_all();
  // The last user may stop the layer from inside one of its notifications.
  if (ending.get_id() == std::this_thread::get_id()) {
    // A thread cannot join itself; detached, it finishes the current delivery and then leaves Run,
    // as its generation has passed.
    ending.detach();
  } else if (ending.joinable()) {
    ending.join();
  }
}

uint32_t Layer::Initialize(uint32_t version) {
  if (version == 0 || version > VeskLayerVersion) return ErrorBadVersion;
  std::lock_guard lock(mutex_);
  if (users_++ == 0) {
    stopping_ = false;
    // The first start runs generation 1, its stop makes 2 and the next start runs 3, so a detached
    // thread of generation 1 ends even though the layer is running again.
    thread_ = std::thread([this, generation = ++generation_] { Run(generation); });
  }
  return ResultOk;
}

uint32_t Layer::Terminate() {
  std::thread ending;
  {
    std::lock_guard lock(mutex_);
    if (users_ == 0) return ErrorNotInitialized;
    if (--users_ > 0) return ResultOk;
    // Closing them silences a delivery the thread has already taken out of the queue, which
    // clearing the queue cannot reach.
    for (const auto& [handle, connection] : connections_) connection->MarkClosed();
    connections_.clear();
    queue_.clear();
    stopping_ = true;
    ++generation_;
    ending = std::move(thread_);
  }
  AwaitThreadEnd(std::move(ending));
  return ResultOk;
}

void Layer::RequireStarted() const {
  std::lock_guard lock(mutex_);
  if (users_ == 0) throw uint32_t{ErrorNotInitialized};
}

VeskConnection Layer::Open(const Device& device, uint32_t medium) {
  std::lock_guard lock(mutex_);
  // Handles count up from the start value and a stop does not set them back, so a handle from
  // before a restart is unknown afterwards.
  const auto handle = reinterpret_cast<VeskConnection>(nextHandle_++);
  connections_.emplace(reinterpret_cast<uintptr_t>(handle), std::make_shared<Connection>(handle, device, medium));
  return handle;
}

std::shared_ptr<Connection> Layer::Find(VeskConnection handle) const {
  std::lock_guard lock(mutex_);
  const auto found = connections_.find(reinterpret_cast<uintptr_t>(handle));
  if (found == connections_.end()) throw uint32_t{ErrorBadHandle};
  return found->second;
}

void Layer::Close(VeskConnection handle) {
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(mutex_);
    const auto found = connections_.find(reinterpret_cast<uintptr_t>(handle));
    if (found == connections_.end()) throw uint32_t{ErrorBadHandle};
    connection = std::move(found->second);
    connections_.erase(found);
  }
  // Made after mutex_ is released, as it waits for a delivery in progress whose listener may
  // itself need mutex_.
  ChangeRegistration([&] { connection->MarkClosed(); });
}

void Layer::ChangeRegistration(const std::function<void()>& change) {
  {
    std::lock_guard delivering(deliveryMutex_);
    change();
  }
  // A connection that is listened to now is watched from now on.
  wake_.notify_all();
}

void Layer::ReportLost(const std::shared_ptr<Connection>& connection) {
  if (!connection->MarkLost()) return;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back({connection, true, 0, {}});
  }
  wake_.notify_all();
}

void Layer::Notify(const Device& device, uint32_t notificationId, std::vector<uint8_t> payload) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Subscriptions are not looked at here but in Deliver, so one that ends while the notification
    // is queued still silences it.
    for (const auto& [handle, connection] : connections_) {
      if (connection->Owner().Folder() == device.Folder() && !connection->Lost())
        queue_.push_back({connection, false, notificationId, payload});
    }
  }
  wake_.notify_all();
}

bool Layer::AnyConnectionListened() const {
  for (const auto& [handle, connection] : connections_) {
    if (connection->Listened() && !connection->Lost()) return true;
  }
  return false;
}

void Layer::Run(uint64_t generation) {
  std::unique_lock lock(mutex_);
  while (generation_ == generation) {
    if (!queue_.empty()) {
      const Delivery delivery = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      Deliver(delivery);
      lock.lock();
      continue;
    }
    if (!AnyConnectionListened()) {
      wake_.wait(lock);
      continue;
    }
    wake_.wait_for(lock, kWatchInterval);
    if (generation_ != generation || !queue_.empty()) continue;
    // The copies keep the connections alive while unlocked; WatchDevices reads the devices and
    // takes mutex_ itself when it queues something.
    std::vector<std::shared_ptr<Connection>> watched;
    for (const auto& [handle, connection] : connections_) watched.push_back(connection);
    lock.unlock();
    WatchDevices(watched);
    lock.lock();
  }
}

void Layer::WatchDevices(const std::vector<std::shared_ptr<Connection>>& connections) {
  for (const auto& connection : connections) {
    if (!connection->Listened() || connection->Lost()) continue;
    if (!IsPluggedIn(connection->Owner())) {
      ReportLost(connection);
    } else {
      if (connection->Subscribed(kSmsReceived)) ReportDeliveries(connection);
      if (connection->Subscribed(kPhonebookChanged)) ReportPhonebookChanges(connection);
    }
  }
}

// A network delivers to the phone without a message of this process: the
// store's count of deliveries tells of them.
void Layer::ReportDeliveries(const std::shared_ptr<Connection>& connection) {
  const uint64_t added = connection->NewDeliveries(NetworkDeliveries(connection->Owner()));
  if (added == 0) return;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // One notification for each message: a count that rose from 5 to 8 queues three, without
    // payload.
    for (uint64_t i = 0; i < added; ++i) queue_.push_back({connection, false, kSmsReceived, {}});
  }
  wake_.notify_all();
}

// The phone's user changes its phonebook without a message of this process:
// the store counts those changes and keeps the kinds of the latest.
void Layer::ReportPhonebookChanges(const std::shared_ptr<Connection>& connection) {
  const uint64_t changes = PhonebookUserChanges(connection->Owner());
  const uint64_t seen = connection->SeePhonebookChanges(changes);
  // Equal counts mean nothing new, and a lower one, such as 0 from an unreadable store, has no
  // kinds to ask for. When the count rises from 4 to 6, the store is asked for the changes since
  // 4.
  if (changes <= seen) return;
  std::vector<uint8_t> kinds;
  try {
    kinds = PhonebookStore(connection->Owner()).UserChangesSince(seen);
  } catch (uint32_t) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    for (uint8_t kind : kinds) queue_.push_back({connection, false, kPhonebookChanged, PhonebookChangePayload(kind)});
  }
  wake_.notify_all();
}

void Layer::Deliver(const Delivery& delivery) {
  std::lock_guard delivering(deliveryMutex_);
  const Connection& connection = *delivery.connection;
  if (connection.Closed()) return;
  if (delivery.lost) {
    for (IVeskNotify* listener : connection.Listeners()) {
      if (connection.HasListener(listener)) listener->OnConnectionEvent(connection.Handle(), VeskConnectionEventLost);
    }
    return;
  }
  if (!connection.Subscribed(delivery.notificationId)) return;
  // An empty vector's data() need not be null, so a missing payload is made null explicitly. The
  // bytes belong to the delivery and are gone after it; a listener that needs them later has to
  // copy them.
  const void* payload = delivery.payload.empty() ? nullptr : delivery.payload.data();
  for (IVeskNotify* listener : connection.Listeners()) {
    if (connection.HasListener(listener)) listener->OnNotification(delivery.notificationId, payload);
  }
  for (VESK_CALLBACK callback : connection.Callbacks()) {
    if (connection.HasCallback(callback)) callback(connection.Handle(), delivery.notificationId, payload);
  }
}

}  // namespace sim::vesk
