#include "core/vesk/VeskLoader.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "core/AutoLock.h"
#include "core/vesk/NotifyRelays.h"
#include "platform/Registry.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

namespace core::vesk {

namespace {

constexpr const WCHAR* kRegistryKey = u"SOFTWARE\\Tallisk\\API\\";
constexpr const char* kRegistryValue = "VeskAPI64";
constexpr REGSAM kRegistryAccess = 0x20019;
constexpr const char* kFixedFileName = "VeskAPI64.dll";
constexpr DWORD kPathBufferSize = 260;
constexpr DWORD kMonitorStopWaitMs = 1000;

using LayerInitialize = decltype(&VeskAPI_Initialize);
using LayerTerminate = decltype(&VeskAPI_Terminate);

struct CloseKernelHandle {
  void operator()(void* handle) const { CloseHandle(handle); }
};
using HandleOwner = std::unique_ptr<void, CloseKernelHandle>;

struct CloseRegistryKey {
  void operator()(HKEY__* key) const { RegCloseKey(key); }
};
using KeyOwner = std::unique_ptr<HKEY__, CloseRegistryKey>;

// The path in the registry value, or false when the key or value cannot be
// read. The value is read into a buffer one byte larger than it may fill, so
// the path always ends in a terminator whatever the value holds.
bool ReadRegistryPath(char (&path)[kPathBufferSize]) {
  std::memset(path, 0, sizeof path);
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRegistryKey, 0, kRegistryAccess, &opened) != ERROR_SUCCESS) return false;
  const KeyOwner key(opened);
  DWORD size = kPathBufferSize - 1;
  return RegQueryValueExA(key.get(), kRegistryValue, nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size) ==
         ERROR_SUCCESS;
}

HANDLE OpenOrCreateRequestEvent(LPCWSTR name) {
  HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
  return event != nullptr ? event : CreateEventW(nullptr, TRUE, FALSE, name);
}

// The exports of the layer loaded now, each looked up by name once: a loaded
// module's exports never change, but the next module loaded may have other
// ones at other addresses (or the same address), so the table is emptied
// whenever the loaded module is taken out of reach or replaced.
class LayerExports {
 public:
  FARPROC Find(HMODULE module, const char* name) {
    const std::string_view wanted(name);
    if (const auto known = found_.find(wanted); known != found_.end()) return known->second;
    const FARPROC function = GetProcAddress(module, name);
    try {
      found_.emplace(wanted, function);
    } catch (const std::bad_alloc&) {
      // Not kept: the next call looks it up again.
    }
    return function;
  }

  void Forget() { found_.clear(); }

 private:
  // Missing exports too (null): a module that lacks one lacks it while loaded.
  std::map<std::string, FARPROC, std::less<>> found_;
};

// A thread handle that the loader and a monitor started after the thread
// may both hold.
using SharedThread = std::shared_ptr<void>;

SharedThread ShareThread(HANDLE thread) { return SharedThread(thread, CloseKernelHandle()); }

// A stop of the layer: stopping and freeing it once the calls into it have
// returned (after the stop before it, if that one is still running), and
// waiting for the monitor that served it.
struct PendingUnload {
  HMODULE module;
  uint32_t argument;
  SharedThread monitor;
  std::shared_ptr<void> previous;
};

// The stop event of one monitor thread, and the monitor started before it.
// The thread holds its own share, so a thread that outlives its stop wait
// never waits on a closed handle.
struct MonitorControl {
  HandleOwner stopEvent;
  SharedThread previousMonitor;
};

class Loader {
 public:
  // Never destroyed: a monitor thread that did not end in time, or one still
  // running when the process exits, may reach it at any moment.
  static Loader& Instance() {
    static Loader* const loader = new Loader;
    return *loader;
  }

  uint32_t Load() {
    CAutoLock transition(transitionLock_.Native());
    return LoadLocked();
  }

  uint32_t Initialize(uint32_t version, uint32_t argument) {
    AwaitPendingUnload();
    SharedThread previousMonitor;
    {
      CAutoLock transition(transitionLock_.Native());
      // Raised first, so that every caller's terminate balances its initialise.
      ++references_;
      if (CurrentModule() != nullptr) return ResultOk;
      const uint32_t loaded = LoadLocked();
      if (loaded != ResultOk) return loaded;
      const auto initialize = As<LayerInitialize>(GetProcAddress(CurrentModule(), "VeskAPI_Initialize"));
      if (initialize == nullptr) return ErrorVeskFunctionMissing;
      savedVersion_ = version;
      const uint32_t started = initialize(version, argument);
      if (static_cast<int32_t>(started) < 0) {
        FreeLibrary(DetachModule());
        return started;
      }
      previousMonitor = StopMonitor();
      StartMonitor();
    }
    AwaitMonitorEnd(previousMonitor);
    return ResultOk;
  }

  uint32_t Terminate(uint32_t argument) {
    AwaitPendingUnload();
    std::shared_ptr<void> unload;
    {
      CAutoLock transition(transitionLock_.Native());
      if (references_ == 0) return ErrorNotInitialized;
      if (--references_ > 0) return ResultOk;
      // No new call reaches the layer from now on; it is stopped and freed
      // outside the transition lock.
      unload = BeginUnload({TakeModule(), argument, StopMonitor(), nullptr});
    }
    AwaitUnload(unload);
    return ResultOk;
  }

  uint32_t Pin(const char* name, FARPROC& function) {
    CAutoLock state(stateLock_.Native());
    if (module_ == nullptr) return ErrorNotInitialized;
    function = exports_.Find(module_, name);
    if (function == nullptr) return ErrorVeskFunctionMissing;
    if (callsInProgress_++ == 0) ResetEvent(noCallsInProgress_.get());
    return ResultOk;
  }

  void Unpin() {
    CAutoLock state(stateLock_.Native());
    if (--callsInProgress_ == 0) SetEvent(noCallsInProgress_.get());
  }

  LoaderState State() {
    CAutoLock transition(transitionLock_.Native());
    return {CurrentModule(), references_,
            monitorControl_ != nullptr && WaitForSingleObject(monitorThread_.get(), 0) == WAIT_TIMEOUT};
  }

  void SetHook(void (*hook)(MonitorRequest)) { hook_.store(hook); }

  void RunMonitor(const MonitorControl& control) {
    const HandleOwner unloadRequest(OpenOrCreateRequestEvent(UnloadRequestEventName));
    const HandleOwner reloadRequest(OpenOrCreateRequestEvent(ReloadRequestEventName));
    if (!unloadRequest || !reloadRequest) return;
    if (!AwaitPreviousMonitorEnd(control)) return;
    const HANDLE waited[] = {control.stopEvent.get(), unloadRequest.get(), reloadRequest.get()};
    for (;;) {
      const DWORD signalled = WaitForMultipleObjects(3, waited, FALSE, INFINITE);
      if (signalled == WAIT_OBJECT_0 || signalled == WAIT_FAILED) return;
      if (signalled != WAIT_OBJECT_0 + 1 && signalled != WAIT_OBJECT_0 + 2) continue;
      const MonitorRequest request = signalled == WAIT_OBJECT_0 + 1 ? MonitorRequest::Unload : MonitorRequest::Reload;
      if (!Serve(control, request)) return;
      if (!ResetEvent(request == MonitorRequest::Unload ? unloadRequest.get() : reloadRequest.get())) return;
      if (const auto hook = hook_.load()) hook(request);
    }
  }

 private:
  Loader() : noCallsInProgress_(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {
    if (!noCallsInProgress_) throw uint32_t{ErrorOutOfMemory};
  }

  HMODULE CurrentModule() {
    CAutoLock state(stateLock_.Native());
    return module_;
  }

  // Takes the layer out of reach of new calls.
  HMODULE TakeModule() {
    CAutoLock state(stateLock_.Native());
    exports_.Forget();
    return std::exchange(module_, nullptr);
  }

  void AwaitCallsEnd() { WaitForSingleObject(noCallsInProgress_.get(), INFINITE); }

  // Takes the layer out of reach and waits for the calls that are still
  // running in it; the caller then frees it.
  HMODULE DetachModule() {
    const HMODULE module = TakeModule();
    AwaitCallsEnd();
    return module;
  }

  static void StopAndFree(HMODULE module, uint32_t argument) {
    const auto terminate = As<LayerTerminate>(GetProcAddress(module, "VeskAPI_Terminate"));
    if (terminate != nullptr) terminate(argument);
    FreeLibrary(module);
  }

  // Stopping the layer waits for its notification thread, whose listeners
  // may start or stop the layer themselves: the stop runs on a thread of its
  // own, which holds no lock of the loader. The next transition waits for it
  // (AwaitPendingUnload), as does the caller that asked for it unless that is
  // the layer's own thread, which the stop may be waiting for. Should the
  // thread not start, the stop runs on the caller's thread; on the layer's
  // thread the layer then stays mapped: freed there, it would take the code
  // this thread returns to.
  std::shared_ptr<void> BeginUnload(PendingUnload pending) {
    pending.previous = pendingUnload_;
    auto handed = std::make_unique<PendingUnload>(std::move(pending));
    HANDLE thread = CreateThread(nullptr, 0, &Loader::FinishUnloadMain, handed.get(), 0, nullptr);
    if (thread == nullptr) {
      if (!InsideLayerCall()) unloadedHere_ = std::move(handed);
      return nullptr;
    }
    handed.release();
    pendingUnload_ = std::shared_ptr<void>(thread, CloseKernelHandle());
    return pendingUnload_;
  }

  // Waits, outside the transition lock, for the stop begun by this thread.
  void AwaitUnload(const std::shared_ptr<void>& unload) {
    if (InsideLayerCall()) return;
    if (unload) {
      WaitForSingleObject(unload.get(), INFINITE);
      return;
    }
    std::unique_ptr<PendingUnload> here;
    {
      CAutoLock transition(transitionLock_.Native());
      here = std::move(unloadedHere_);
    }
    if (here) FinishUnload(*here);
  }

  static DWORD FinishUnloadMain(LPVOID parameter) {
    const std::unique_ptr<PendingUnload> pending(static_cast<PendingUnload*>(parameter));
    FinishUnload(*pending);
    return 0;
  }

  static void FinishUnload(PendingUnload& pending) {
    if (pending.previous) WaitForSingleObject(pending.previous.get(), INFINITE);
    if (pending.module != nullptr) {
      Instance().AwaitCallsEnd();
      StopAndFree(pending.module, pending.argument);
    }
    AwaitMonitorEnd(pending.monitor);
  }

  // Loading, unloading, starting and stopping come after a stop of the layer
  // has ended, so they follow one another as they were asked for. Waited for
  // outside the transition lock, and never on the layer's own thread, which
  // the stop may itself be waiting for.
  void AwaitPendingUnload() {
    if (InsideLayerCall()) return;
    std::shared_ptr<void> pending;
    {
      CAutoLock transition(transitionLock_.Native());
      pending = pendingUnload_;
    }
    if (pending) WaitForSingleObject(pending.get(), INFINITE);
  }

  uint32_t LoadLocked() {
    // A loaded layer stays the one loaded: a second module put in its place
    // would leave the first without the handle that frees it.
    if (CurrentModule() != nullptr) return ResultOk;
    char path[kPathBufferSize];
    const bool haveRegistryPath = ReadRegistryPath(path);
    if (haveRegistryPath) {
      if (const HMODULE module = LoadLibraryA(path)) return Publish(module);
    }
    if (const HMODULE module = LoadLibraryA(kFixedFileName)) return Publish(module);
    return ErrorVeskLibraryMissing;
  }

  uint32_t Publish(HMODULE module) {
    CAutoLock state(stateLock_.Native());
    exports_.Forget();
    module_ = module;
    return ResultOk;
  }

  // False when the monitor is being stopped and must not serve any more.
  bool Serve(const MonitorControl& control, MonitorRequest request) {
    if (request == MonitorRequest::Unload) AwaitPendingUnload();
    std::shared_ptr<void> unload;
    {
      CAutoLock transition(transitionLock_.Native());
      if (WaitForSingleObject(control.stopEvent.get(), 0) == WAIT_OBJECT_0) return false;
      if (request == MonitorRequest::Reload) {
        ServeReload();
        return true;
      }
      // A layer that cannot be stopped stays loaded.
      const HMODULE module = CurrentModule();
      if (module == nullptr || GetProcAddress(module, "VeskAPI_Terminate") == nullptr) return true;
      unload = BeginUnload({TakeModule(), 0, nullptr, nullptr});
    }
    AwaitUnload(unload);
    return true;
  }

  void ServeReload() {
    if (CurrentModule() != nullptr || LoadLocked() != ResultOk) return;
    if (const auto initialize =
            As<LayerInitialize>(GetProcAddress(CurrentModule(), "VeskAPI_Initialize"))) {
      initialize(savedVersion_, 0);
    }
  }

  // The monitor before this one may still be serving a request, which stays
  // set until that monitor has served it: once it has ended, every request
  // still set is one nobody served. False when this monitor is stopped first.
  static bool AwaitPreviousMonitorEnd(const MonitorControl& control) {
    if (!control.previousMonitor) return true;
    const HANDLE waited[] = {control.stopEvent.get(), control.previousMonitor.get()};
    return WaitForMultipleObjects(2, waited, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
  }

  // Follows the monitor started last, which has been told to stop.
  void StartMonitor() {
    auto control = std::make_shared<MonitorControl>();
    control->stopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!control->stopEvent) return;
    control->previousMonitor = monitorThread_;
    auto* share = new std::shared_ptr<MonitorControl>(control);
    HANDLE thread = CreateThread(nullptr, 0, &Loader::MonitorMain, share, 0, nullptr);
    if (thread == nullptr) {
      delete share;
      return;
    }
    monitorControl_ = std::move(control);
    monitorThread_ = ShareThread(thread);
  }

  static DWORD MonitorMain(LPVOID parameter) {
    const std::unique_ptr<std::shared_ptr<MonitorControl>> share(static_cast<std::shared_ptr<MonitorControl>*>(parameter));
    Instance().RunMonitor(**share);
    return 0;
  }

  // Tells the running monitor to stop and hands its thread to the caller,
  // who waits for it outside the transition lock. The loader keeps its
  // share for the next monitor, which starts watching once this one ended.
  SharedThread StopMonitor() {
    const auto control = std::exchange(monitorControl_, nullptr);
    if (!control) return nullptr;
    SetEvent(control->stopEvent.get());
    return monitorThread_;
  }

  // A monitor that has not ended in time is left to end by itself; it keeps
  // its own share of the stop event.
  static void AwaitMonitorEnd(const SharedThread& thread) {
    if (thread) WaitForSingleObject(thread.get(), kMonitorStopWaitMs);
  }

  // Serialises loading, unloading, initialising and terminating the layer.
  core::CriticalSection transitionLock_;
  // Guards the module handle, its exports and the count of calls running in
  // the layer.
  core::CriticalSection stateLock_;
  HMODULE module_ = nullptr;
  LayerExports exports_;
  uint32_t callsInProgress_ = 0;
  HandleOwner noCallsInProgress_;
  uint32_t savedVersion_ = 0;
  uint32_t references_ = 0;
  // The running monitor's control, null once it has been told to stop.
  std::shared_ptr<MonitorControl> monitorControl_;
  // The monitor started last, running or told to stop.
  SharedThread monitorThread_;
  // The thread of the last stop of the layer, if any.
  std::shared_ptr<void> pendingUnload_;
  // A stop whose thread did not start, for the caller that began it to run.
  std::unique_ptr<PendingUnload> unloadedHere_;
  std::atomic<void (*)(MonitorRequest)> hook_{nullptr};
};

}  // namespace

LayerPin::LayerPin(const char* name) : status_(Loader::Instance().Pin(name, function_)) {}

LayerPin::~LayerPin() {
  if (status_ == ResultOk) Loader::Instance().Unpin();
}

LoaderState CurrentLoaderState() { return Loader::Instance().State(); }

void SetMonitorHook(void (*hook)(MonitorRequest request)) { Loader::Instance().SetHook(hook); }

}  // namespace core::vesk

uint32_t LoadVeskLibrary() {
  return core::Guarded([] { return core::vesk::Loader::Instance().Load(); });
}

uint32_t VeskAPI_Initialize(uint32_t version, uint32_t argument) {
  return core::Guarded([&] { return core::vesk::Loader::Instance().Initialize(version, argument); });
}

uint32_t VeskAPI_Terminate(uint32_t argument) {
  return core::Guarded([&] { return core::vesk::Loader::Instance().Terminate(argument); });
}
