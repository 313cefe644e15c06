/*
 * Finds the three converter functions by name in a loaded module and keeps them beside it. Load,
 * Unload and IsLoaded take the same lock as Use, and the two free functions at the end reach the
 * one shared instance through Guarded.
 */
#include "core/frame/ConverterLibrary.h"

#include "core/Guarded.h"

namespace core {

namespace {

template <class Function>
Function Lookup(HMODULE module, const char* name) {
  // Through the generic function type, which converts to any other.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

ConverterLibrary& ConverterLibrary::Instance() {
  static ConverterLibrary state;
  return state;
}

void ConverterLibrary::Load(const char* fileName) {
  CAutoLock hold(lock_.Native());
  // A repeated load ends here, so the single FreeLibrary in ClearHeld matches the single
  // LoadLibraryA.
  if (module_ != nullptr) return;
  module_ = LoadLibraryA(fileName);
  if (module_ == nullptr) return;
  functions_.convertToVersit = Lookup<ConvertToVersitFunction>(module_, "ConvertToVersit");
  functions_.convertFromVersit = Lookup<ConvertFromVersitFunction>(module_, "ConvertFromVersit");
  functions_.freeConverterData = Lookup<FreeConverterDataFunction>(module_, "FreeConverterData");
  // With two of the three found, the module is freed again and Use answers ErrorNotAvailable
  // instead of handing out a null function.
  if (functions_.convertToVersit == nullptr || functions_.convertFromVersit == nullptr ||
      functions_.freeConverterData == nullptr) {
    ClearHeld();
  }
}

void ConverterLibrary::Unload() {
  CAutoLock hold(lock_.Native());
  ClearHeld();
}

bool ConverterLibrary::IsLoaded() {
  CAutoLock hold(lock_.Native());
  return module_ != nullptr;
}

// Runs with lock_ held by the caller. The functions point into the module, so they are cleared
// along with it.
void ConverterLibrary::ClearHeld() {
  if (module_ != nullptr) FreeLibrary(module_);
  module_ = nullptr;
  functions_ = {};
}

}  // namespace core

void LoadConverterLibrary() {
  core::Guarded([] { core::ConverterLibrary::Instance().Load(core::ConverterFileName); });
}

void UnloadConverterLibrary() {
  core::Guarded([] { core::ConverterLibrary::Instance().Unload(); });
}
