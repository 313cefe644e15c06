#include "core/vesk/NotifyRelays.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "RuvResultCodes.h"

namespace core::vesk {

namespace {

thread_local uint32_t layerCallDepth = 0;

class LayerCallScope {
 public:
  LayerCallScope() { ++layerCallDepth; }
  ~LayerCallScope() { --layerCallDepth; }
  LayerCallScope(const LayerCallScope&) = delete;
  LayerCallScope& operator=(const LayerCallScope&) = delete;
};

// A listener may unregister itself from inside its own call, which drops its
// relay while the relay's call is still on the stack: past the forwarded call
// nothing of the relay is touched.
class NotifyRelay final : public IVeskNotify {
 public:
  explicit NotifyRelay(IVeskNotify* listener) : listener_(listener) {}

  void OnConnectionEvent(VeskConnection connection, uint32_t event) override {
    const LayerCallScope inside;
    listener_->OnConnectionEvent(connection, event);
  }

  void OnNotification(uint32_t notificationId, const void* payload) override {
    const LayerCallScope inside;
    listener_->OnNotification(notificationId, payload);
  }

 private:
  IVeskNotify* const listener_;
};

using RelayKey = std::pair<VeskConnection, IVeskNotify*>;

class Relays {
 public:
  static Relays& Instance() {
    // Never destroyed: a layer thread may still deliver while the process ends.
    static Relays* const relays = new Relays;
    return *relays;
  }

  // The relay of the pair and whether this call made it.
  std::pair<IVeskNotify*, bool> Acquire(const RelayKey& key) {
    std::lock_guard hold(mutex_);
    auto [found, made] = relays_.try_emplace(key);
    if (made) found->second = std::make_unique<NotifyRelay>(key.second);
    return {found->second.get(), made};
  }

  IVeskNotify* Find(const RelayKey& key) {
    std::lock_guard hold(mutex_);
    const auto found = relays_.find(key);
    return found == relays_.end() ? nullptr : found->second.get();
  }

  void Drop(const RelayKey& key) {
    std::unique_ptr<NotifyRelay> dropped;
    std::lock_guard hold(mutex_);
    const auto found = relays_.find(key);
    if (found == relays_.end()) return;
    dropped = std::move(found->second);
    relays_.erase(found);
  }

 private:
  std::mutex mutex_;
  std::map<RelayKey, std::unique_ptr<NotifyRelay>> relays_;
};

}  // namespace

bool InsideLayerCall() { return layerCallDepth > 0; }

uint32_t RegisterListener(VeskConnection connection, uint32_t onOff, IVeskNotify* listener,
                          const std::function<uint32_t(IVeskNotify* given)>& registerWithLayer) {
  const RelayKey key{connection, listener};
  if (listener == nullptr) return registerWithLayer(listener);
  if (onOff == VeskRegisterOn) {
    const auto [relay, made] = Relays::Instance().Acquire(key);
    const uint32_t registered = registerWithLayer(relay);
    if (registered != ResultOk && made) Relays::Instance().Drop(key);
    return registered;
  }
  if (onOff != VeskRegisterOff) return registerWithLayer(listener);
  IVeskNotify* const relay = Relays::Instance().Find(key);
  if (relay == nullptr) return registerWithLayer(listener);
  // Dropped whatever the layer answers: its listener leaves with this call,
  // so nothing may reach it through the relay afterwards.
  const uint32_t unregistered = registerWithLayer(relay);
  Relays::Instance().Drop(key);
  return unregistered;
}

}  // namespace core::vesk
