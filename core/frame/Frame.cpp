// The frame's exports: entry, registration, the PIM family's counted
// initialisation and the version query.
#include "core/frame/Frame.h"

#include <memory>

#include "RuvFrame.h"
#include "core/AutoLock.h"
#include "core/Guarded.h"
#include "core/HandleSets.h"
#include "core/frame/ConverterLibrary.h"
#include "outside/Ostrum.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace {

constexpr uint32_t kApiVersion = 10;
constexpr char16_t kRegistrationKey[] = u"SOFTWARE\\Tallisk\\API\\";
constexpr REGSAM kRegistrationAccess = 0x2001F;  // KEY_READ | KEY_WRITE
constexpr DWORD kModulePathUnits = 500;

HINSTANCE libraryModule = nullptr;

// Callers are meant to serialise these, but a lock costs nothing and keeps
// two threads from both initialising the connectivity API or losing a count.
uint32_t initializeCount = 0;

core::CriticalSection& InitializeLock() {
  static core::CriticalSection lock;
  return lock;
}

struct KeyClose {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using KeyOwner = std::unique_ptr<HKEY__, KeyClose>;

KeyOwner OpenRegistrationKey(bool create) {
  HKEY key = nullptr;
  const LSTATUS opened =
      create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRegistrationKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                               kRegistrationAccess, nullptr, &key, nullptr)
             : RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRegistrationKey, 0, kRegistrationAccess, &key);
  return KeyOwner(opened == ERROR_SUCCESS ? key : nullptr);
}

void WriteModulePath(HKEY key) {
  WCHAR path[kModulePathUnits] = {};
  if (GetModuleFileNameW(libraryModule, path, kModulePathUnits) == 0) return;
  // The terminating zero is stored with the text.
  const auto bytes = static_cast<DWORD>((platform::WideLength(path) + 1) * sizeof(WCHAR));
  RegSetValueExW(key, u"CAAPI", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), bytes);
  RegSetValueExW(key, u"DEAPI", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), bytes);
}

// The module's start-up and shut-down stand in for the system's DLL start-up.
__attribute__((constructor)) void AttachLibrary() {
  static const char anchor = 0;
  DllMain(platform::ModuleOfAddress(&anchor), DLL_PROCESS_ATTACH, nullptr);
}

// A close run apart from a delivery still uses the library's code and data.
__attribute__((destructor)) void DetachLibrary() {
  core::AwaitClosesApart();
  DllMain(libraryModule, DLL_PROCESS_DETACH, nullptr);
}

}  // namespace

BOOL DllMain(HINSTANCE module, DWORD, LPVOID) {
  libraryModule = module;
  return TRUE;
}

namespace core {

HINSTANCE LibraryModule() { return libraryModule; }

bool IsPimFamilyInitialized() {
  CAutoLock hold(InitializeLock().Native());
  return initializeCount > 0;
}

}  // namespace core

RUV_EXPORT uint32_t DllRegisterServer() {
  core::Guarded([] {
    const KeyOwner key = OpenRegistrationKey(true);
    if (key && libraryModule != nullptr) WriteModulePath(key.get());
  });
  return ResultOk;
}

RUV_EXPORT uint32_t DllUnregisterServer() {
  core::Guarded([] {
    const KeyOwner key = OpenRegistrationKey(false);
    if (!key) return;
    RegDeleteValueW(key.get(), u"CAAPI");
    RegDeleteValueW(key.get(), u"DEAPI");
  });
  return ResultOk;
}

RUV_EXPORT uint32_t RuvInitialize(uint32_t version, uintptr_t argument) {
  return core::Guarded([&] {
    if (version != kApiVersion) return ErrorBadVersion;
    CAutoLock hold(InitializeLock().Native());
    if (initializeCount == 0 && OstrumInitialize(OstrumGetAPIVersion(), argument, 0) != ResultOk) {
      return ErrorInitFailed;
    }
    ++initializeCount;
    return ResultOk;
  });
}

RUV_EXPORT uint32_t RuvUnInitialize(uint32_t reserved) {
  return core::Guarded([&] {
    {
      CAutoLock hold(InitializeLock().Native());
      if (initializeCount == 0) return ErrorNotInitialized;
      if (reserved != 0) return ErrorBadArgument;
      if (--initializeCount > 0) return ResultOk;
    }
    // A handle closed from inside one of its deliveries may still be closing
    // on a thread of its own, and it uses the connectivity API to the end.
    // The lock is not held meanwhile: the delivery that close waits for may
    // call an export, which asks for the count.
    core::AwaitClosesApart();
    CAutoLock hold(InitializeLock().Native());
    const uint32_t released = OstrumUninitialize(0);
    if (initializeCount == 0) UnloadConverterLibrary();
    return released;
  });
}

RUV_EXPORT uint32_t RuvGetAPIVersion() { return kApiVersion; }
