/*
 * Holds two pieces of process-wide state, each behind its own lock: what a test controls and
 * records, and the registry of advised sinks. The exported functions at the end write injections
 * and delays, which the server's objects consume through TakeInjected, TakeItemFailure and
 * ServerContext::Admit. ObjectLife adds an event when an object is made and when its last
 * reference goes. The registry owns one reference to each sink from AdviseSink until UnadviseSink
 * or ForgetSinks, and calls sinks with its lock held.
 */
#include "sim/servers/pim/ServerState.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Thread.h"
#include "sim/phone/Faults.h"
#include "sim/servers/pim/ServerControl.h"

namespace sim::pimserver {

namespace {

struct Injection {
  HRESULT result = S_OK;
  uint32_t count = 0;
};

struct ModuleState {
  std::mutex mutex;
  std::map<std::string, Injection> injections;
  Injection itemFailures;
  uint32_t creationDelayMs = 0;
  std::vector<RuvSimPimObjectEvent> events;
};

ModuleState& State() {
  // Never destroyed: objects may be released while the process ends.
  static auto* state = new ModuleState;
  return *state;
}

// The caller holds the state's mutex. With a count of 2, two calls get the result and the third
// gets S_OK; the spent entry stays in place with count 0.
HRESULT Take(Injection& injection) {
  if (injection.count == 0) return S_OK;
  --injection.count;
  return injection.result;
}

struct AdvisedSink {
  // Serves only as an identity to compare; it is not dereferenced here and holds no reference.
  const void* owner;
  std::string storeKey;
  IVeskPIMDataStoreHandlerNotify* sink;
};

struct SinkRegistry {
  // Recursive because a sink is called with the lock held and may unadvise itself, which locks
  // again on the same thread.
  std::recursive_mutex mutex;
  std::map<DWORD, AdvisedSink> sinks;
  DWORD nextCookie = 1;
};

SinkRegistry& Sinks() {
  static auto* registry = new SinkRegistry;
  return *registry;
}

}  // namespace

HRESULT TakeInjected(const char* operation) {
  ModuleState& state = State();
  std::lock_guard lock(state.mutex);
  const auto found = state.injections.find(operation);
  return found == state.injections.end() ? S_OK : Take(found->second);
}

HRESULT TakeItemFailure() {
  ModuleState& state = State();
  std::lock_guard lock(state.mutex);
  return Take(state.itemFailures);
}

uint32_t CreationDelayMs() {
  ModuleState& state = State();
  std::lock_guard lock(state.mutex);
  return state.creationDelayMs;
}

namespace {

void Record(const char* type, bool made) {
  RuvSimPimObjectEvent event{};
  // The event is zeroed first and one byte is left out of the copy, so the text ends in a NUL even
  // when the name is cut to 23 characters.
  std::strncpy(event.type, type, sizeof(event.type) - 1);
  event.made = made ? 1 : 0;
  event.threadId = GetCurrentThreadId();
  // These starting values are what gets recorded when the thread has no apartment and the query
  // fails.
  APTTYPE apartment = APTTYPE_CURRENT;
  APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
  CoGetApartmentType(&apartment, &qualifier);
  event.apartment = apartment;
  event.qualifier = qualifier;
  ModuleState& state = State();
  std::lock_guard lock(state.mutex);
  state.events.push_back(event);
}

}  // namespace

ObjectLife::ObjectLife(const char* type) : type_(type) { Record(type_, true); }

void ObjectLife::RecordRelease() { Record(type_, false); }

HRESULT ServerContext::Admit(const char* operation) const {
  // The order matters: a closed session uses up no injection, and an injected failure answers
  // before the device's own faults are consulted.
  if (closed.load()) return ServerDisconnected;
  const HRESULT injected = TakeInjected(operation);
  if (FAILED(injected)) return injected;
  return static_cast<HRESULT>(AdmitDeviceCall(device));
}

std::string StoreKey(const Device& device, uint32_t contentBit) {
  // Joins the device's folder and the content bit, so content 2 of a device in /w/a gives
  // "/w/a#2".
  return device.Folder().string() + "#" + std::to_string(contentBit);
}

DWORD AdviseSink(const void* owner, std::string storeKey, IVeskPIMDataStoreHandlerNotify* sink) {
  SinkRegistry& registry = Sinks();
  std::lock_guard lock(registry.mutex);
  sink->AddRef();
  const DWORD cookie = registry.nextCookie++;
  registry.sinks[cookie] = {owner, std::move(storeKey), sink};
  return cookie;
}

HRESULT UnadviseSink(const void* owner, DWORD cookie) {
  IVeskPIMDataStoreHandlerNotify* sink = nullptr;
  {
    SinkRegistry& registry = Sinks();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.sinks.find(cookie);
    // A cookie advised at another owner is answered as unknown, so one store cannot remove
    // another's sink.
    if (found == registry.sinks.end() || found->second.owner != owner) return CONNECT_E_NOCONNECTION;
    sink = found->second.sink;
    registry.sinks.erase(found);
  }
  // Released after the lock is dropped, since the last Release may run the client's own code.
  sink->Release();
  return S_OK;
}

HRESULT CallSink(const std::string& storeKey, DWORD cookie,
                 const std::function<HRESULT(IVeskPIMDataStoreHandlerNotify*)>& call) {
  SinkRegistry& registry = Sinks();
  std::lock_guard lock(registry.mutex);
  const auto found = registry.sinks.find(cookie);
  // An unknown cookie, or one from another device or content, counts as success because there is
  // nobody to tell.
  if (found == registry.sinks.end() || found->second.storeKey != storeKey) return S_OK;
  return call(found->second.sink);
}

void CallSinksOf(const void* owner, const std::function<void(IVeskPIMDataStoreHandlerNotify*)>& call) {
  SinkRegistry& registry = Sinks();
  std::lock_guard lock(registry.mutex);
  // A sink that unadvises from its call removes its own entry only; the
  // copy of the cookies keeps the walk valid.
  std::vector<DWORD> cookies;
  for (const auto& [cookie, advised] : registry.sinks) {
    if (advised.owner == owner) cookies.push_back(cookie);
  }
  for (const DWORD cookie : cookies) {
    const auto found = registry.sinks.find(cookie);
    // Looked up again, because an earlier sink's call may have removed this one.
    if (found != registry.sinks.end()) call(found->second.sink);
  }
}

// Takes the owner's entries out under the lock and releases them after it, for the same reason as
// UnadviseSink.
void ForgetSinks(const void* owner) {
  std::vector<IVeskPIMDataStoreHandlerNotify*> released;
  {
    SinkRegistry& registry = Sinks();
    std::lock_guard lock(registry.mutex);
    for (auto entry = registry.sinks.begin(); entry != registry.sinks.end();) {
      if (entry->second.owner == owner) {
        released.push_back(entry->second.sink);
        entry = registry.sinks.erase(entry);
      } else {
        ++entry;
      }
    }
  }
  for (IVeskPIMDataStoreHandlerNotify* sink : released) sink->Release();
}

}  // namespace sim::pimserver

using sim::pimserver::State;

void RuvSimPimInject(const char* operation, int32_t result, uint32_t count) {
  if (operation == nullptr) return;
  auto& state = State();
  std::lock_guard lock(state.mutex);
  // Replaces what was left of an earlier injection for the operation rather than adding to it; a
  // count of 0 cancels it.
  state.injections[operation] = {result, count};
}

void RuvSimPimFailItems(int32_t result, uint32_t count) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  state.itemFailures = {result, count};
}

void RuvSimPimCreationDelay(uint32_t milliseconds) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  state.creationDelayMs = milliseconds;
}

uint32_t RuvSimPimObjectEvents(RuvSimPimObjectEvent* events, uint32_t capacity) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  const auto total = static_cast<uint32_t>(state.events.size());
  // With 5 events and room for 3, the oldest 3 are copied and the answer is still 5. A null buffer
  // only asks for the number.
  if (events != nullptr) std::memcpy(events, state.events.data(), std::min(capacity, total) * sizeof(RuvSimPimObjectEvent));
  return total;
}

// Clears the injections, delay and events in one locked step; the advised sinks are left alone.
void RuvSimPimReset() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  state.injections.clear();
  state.itemFailures = {};
  state.creationDelayMs = 0;
  state.events.clear();
}
