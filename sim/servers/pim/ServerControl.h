// What tests ask of the simulated PIM server, in the process that uses it:
// failures injected into its operations, a slow creation, and the record of
// the threads and apartments its objects were made and released in. The
// module exports these by name; PimServerControl finds them in the module the
// root's registry names for the server's class.
#pragma once

#include <cstdint>

#include "platform/Library.h"
#include "platform/Types.h"

extern "C" {

// One object made or released (its last reference).
struct RuvSimPimObjectEvent {
  char type[24];         // "Factory", "Server", "AccessHandler", "Store", "Item"
  uint32_t made;         // 1 made, 0 released
  uint32_t threadId;
  int32_t apartment;     // APTTYPE of the thread, APTTYPE_CURRENT when it had none
  int32_t qualifier;     // APTTYPEQUALIFIER
};

// The next `count` calls of `operation` (the interface operation's name, or
// "SessionQuery" for the server object's query for its session) answer
// `result` without doing anything.
using RuvSimPimInjectFunction = void (*)(const char* operation, int32_t result, uint32_t count);
// The next `count` item changes that Synchronize would carry out fail with
// `result`; the items before and after them are carried out.
using RuvSimPimFailItemsFunction = void (*)(int32_t result, uint32_t count);
// Each creation of a server object first pauses this long (the platform's
// shortened time applies).
using RuvSimPimCreationDelayFunction = void (*)(uint32_t milliseconds);
// Copies up to `capacity` events, oldest first; answers how many there are.
using RuvSimPimObjectEventsFunction = uint32_t (*)(RuvSimPimObjectEvent* events, uint32_t capacity);
// Forgets every injection and every recorded event.
using RuvSimPimResetFunction = void (*)();
}

#if defined(RUVSIM_PIM_SERVER_BUILDING)
#define RUVSIM_PIM_EXPORT extern "C" __attribute__((visibility("default")))
RUVSIM_PIM_EXPORT void RuvSimPimInject(const char* operation, int32_t result, uint32_t count);
RUVSIM_PIM_EXPORT void RuvSimPimFailItems(int32_t result, uint32_t count);
RUVSIM_PIM_EXPORT void RuvSimPimCreationDelay(uint32_t milliseconds);
RUVSIM_PIM_EXPORT uint32_t RuvSimPimObjectEvents(RuvSimPimObjectEvent* events, uint32_t capacity);
RUVSIM_PIM_EXPORT void RuvSimPimReset();
#endif

#if !defined(RUVSIM_PIM_SERVER_BUILDING)
#include <stdexcept>
#include <string>
#include <vector>

#include "outside/PimServer.h"
#include "sim/phone/Install.h"

namespace sim {

// The control functions of the server module registered in the current root;
// each test's control forgets what it injected when it goes.
class PimServerControl {
 public:
  PimServerControl() {
    const std::string file = RegisteredServerFile(CLSID_VeskServerFactory).string();
    module_ = LoadLibraryA(file.c_str());
    if (module_ == nullptr) throw std::runtime_error("no PIM server module: " + file);
    inject_ = Find<RuvSimPimInjectFunction>("RuvSimPimInject");
    failItems_ = Find<RuvSimPimFailItemsFunction>("RuvSimPimFailItems");
    creationDelay_ = Find<RuvSimPimCreationDelayFunction>("RuvSimPimCreationDelay");
    events_ = Find<RuvSimPimObjectEventsFunction>("RuvSimPimObjectEvents");
    reset_ = Find<RuvSimPimResetFunction>("RuvSimPimReset");
  }
  PimServerControl(const PimServerControl&) = delete;
  PimServerControl& operator=(const PimServerControl&) = delete;
  // The module stays loaded, as the COM runtime keeps every server module
  // it loaded: its state outlives the objects a process may still release.
  ~PimServerControl() { reset_(); }

  void Inject(const char* operation, HRESULT result, uint32_t count = 1) { inject_(operation, result, count); }
  void FailItems(HRESULT result, uint32_t count = 1) { failItems_(result, count); }
  void CreationDelay(uint32_t milliseconds) { creationDelay_(milliseconds); }
  std::vector<RuvSimPimObjectEvent> Events() const {
    std::vector<RuvSimPimObjectEvent> events(events_(nullptr, 0));
    events.resize(events_(events.data(), static_cast<uint32_t>(events.size())));
    return events;
  }
  void Reset() { reset_(); }

 private:
  template <class Function>
  Function Find(const char* name) {
    // Through the generic function type, which converts to any other.
    auto* found =
        reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
    if (found == nullptr) throw std::runtime_error(std::string("PIM server module lacks ") + name);
    return found;
  }

  HMODULE module_ = nullptr;
  RuvSimPimInjectFunction inject_ = nullptr;
  RuvSimPimFailItemsFunction failItems_ = nullptr;
  RuvSimPimCreationDelayFunction creationDelay_ = nullptr;
  RuvSimPimObjectEventsFunction events_ = nullptr;
  RuvSimPimResetFunction reset_ = nullptr;
};

}  // namespace sim
#endif
