// The run-time loader of the connectivity layer, one per process.
//
// The layer is loaded by the first `VeskAPI_Initialize`, counted, and freed by
// the `VeskAPI_Terminate` that brings the count back to 0. While it is loaded
// a monitor thread serves the two machine-wide requests other software on the
// machine makes: unload the layer, and load it again. The library's wrappers
// of the layer's functions (the declarations of outside/Vesk.h, defined in
// VeskApi.cpp) find each function by name through the loader, which looks an
// export up once per loaded module and forgets it when that module goes.
//
// Callers' threads and the monitor thread reach the loader at once, so its
// state is locked, and a layer is freed only after every call into it that
// started has returned; calls that start after an unload began answer
// ErrorNotInitialized. Stopping and freeing the layer (the last
// VeskAPI_Terminate, an unload request) runs on a thread of its own that
// holds no lock of the loader, since the layer's stop waits for its
// notification thread, whose listeners may start or stop the layer; the
// caller waits for it unless it is that notification thread, and the next
// start or stop waits for it too.
#pragma once

#include <cstdint>

#include "core/Guarded.h"
#include "outside/Vesk.h"
#include "platform/Library.h"

// Loads the layer from the path in the registry value "VeskAPI64" under
// HKEY_LOCAL_MACHINE\SOFTWARE\Tallisk\API\, else the file "VeskAPI64.dll"
// found where the platform's loader looks for a bare name (beside the calling
// module, then on the search path; never the current folder). 0, or
// ErrorVeskLibraryMissing with nothing loaded.
uint32_t LoadVeskLibrary();

// VeskAPI_Initialize(version, argument) and VeskAPI_Terminate(argument), as
// declared in outside/Vesk.h, are the loader's counted start and stop here.

namespace core::vesk {

inline constexpr const WCHAR* UnloadRequestEventName = u"Global\\9D14093C-8B2C-49aa-A328-35C1BDB2BC15";
inline constexpr const WCHAR* ReloadRequestEventName = u"Global\\8427ACED-9495-4cb7-A13D-B98012DF6654";

// Holds the layer loaded while one call into it runs: an unload waits until
// every pin is gone. Status() is 0 with Function() the layer's export `name`,
// ErrorNotInitialized when no layer is loaded, ErrorVeskFunctionMissing when
// the layer lacks the export.
class LayerPin {
 public:
  explicit LayerPin(const char* name);
  ~LayerPin();
  LayerPin(const LayerPin&) = delete;
  LayerPin& operator=(const LayerPin&) = delete;

  uint32_t Status() const { return status_; }
  FARPROC Function() const { return function_; }

 private:
  // Before status_: the lookup that sets status_ fills it.
  FARPROC function_ = nullptr;
  uint32_t status_;
};

// An export found by name as the function type it has (void (*)() is the
// generic function type a cast may pass through).
template <class Function>
Function As(FARPROC function) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(function));
}

// Calls the layer's export `name`, of type Function, with the arguments as
// they are.
template <class Function, class... Arguments>
uint32_t CallLayer(const char* name, Arguments... arguments) {
  return Guarded([&]() -> uint32_t {
    const LayerPin pin(name);
    if (pin.Status() != ResultOk) return pin.Status();
    return As<Function>(pin.Function())(arguments...);
  });
}

// What the loader holds, for tests and diagnostics.
struct LoaderState {
  HMODULE module;
  uint32_t references;
  bool monitorRunning;
};
LoaderState CurrentLoaderState();

enum class MonitorRequest { Unload, Reload };
// Test hook: called on the monitor thread after it served a request (null: none).
void SetMonitorHook(void (*hook)(MonitorRequest request));

}  // namespace core::vesk
