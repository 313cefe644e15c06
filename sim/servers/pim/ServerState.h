// The simulated PIM server's state that belongs to the module: the failures a
// test injected, the record of its objects' lives, the sinks advised at its
// stores, and the base every one of its objects counts references with.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "outside/PimServer.h"
#include "sim/phone/World.h"

namespace sim::pimserver {

// A failure of the server's own: the session was closed, an id or folder
// names nothing, an update does not fit the item.
inline constexpr HRESULT ServerDisconnected = static_cast<HRESULT>(0x80010108);  // RPC_E_DISCONNECTED
inline constexpr HRESULT ServerNotFound = static_cast<HRESULT>(0x80070490);       // ERROR_NOT_FOUND
inline constexpr HRESULT ServerAlreadyExists = static_cast<HRESULT>(0x800700B7);  // ERROR_ALREADY_EXISTS
inline constexpr HRESULT ServerAccessDenied = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT ServerNotCommitted = static_cast<HRESULT>(0x8000000A);   // E_PENDING

// The injected answer of the next call of `operation`, consuming it; S_OK
// when none is pending.
HRESULT TakeInjected(const char* operation);
HRESULT TakeItemFailure();
uint32_t CreationDelayMs();

// The counted life of one server object: made on construction, released on
// the last Release, each recorded with the thread and its apartment.
class ObjectLife {
 public:
  explicit ObjectLife(const char* type);
  ULONG AddRef() { return ++references_; }
  // Runs `destroy` after the last reference, once the release is recorded.
  template <class Destroy>
  ULONG Release(Destroy&& destroy) {
    const ULONG left = --references_;
    if (left == 0) {
      RecordRelease();
      destroy();
    }
    return left;
  }

 private:
  void RecordRelease();

  const char* type_;
  std::atomic<ULONG> references_{1};
};

class ChangeWatcher;

// The server object of one device (or of none): every call of its objects
// is admitted here first.
struct ServerContext {
  Device device;
  std::atomic<bool> closed{false};
  // The watchers of this connection's store objects; the lock is held while
  // a watcher looks and while Synchronize changes a store and tells them.
  std::mutex watchersMutex;
  std::vector<ChangeWatcher*> watchers;

  explicit ServerContext(Device phone) : device(std::move(phone)) {}
  // S_OK, or the injected failure, ServerDisconnected after Close, or the
  // device's fault (unplugged, lost, busy) as the world answers it.
  HRESULT Admit(const char* operation) const;
};

// The sinks advised at the store objects, by cookie, each with the key of
// its device and content (StoreKey). A sink is called under the registry's
// lock, which Unadvise takes too: once Unadvise returns the sink is never
// called again (a sink may unadvise itself from its call).
std::string StoreKey(const Device& device, uint32_t contentBit);
DWORD AdviseSink(const void* owner, std::string storeKey, IVeskPIMDataStoreHandlerNotify* sink);
HRESULT UnadviseSink(const void* owner, DWORD cookie);
// Calls the sink of `cookie` when it was advised at a store of `storeKey`;
// S_OK when there is none.
HRESULT CallSink(const std::string& storeKey, DWORD cookie,
                 const std::function<HRESULT(IVeskPIMDataStoreHandlerNotify*)>& call);
// Calls every sink advised at `owner`.
void CallSinksOf(const void* owner, const std::function<void(IVeskPIMDataStoreHandlerNotify*)>& call);
// Releases every sink still advised at an owner that goes.
void ForgetSinks(const void* owner);

}  // namespace sim::pimserver
