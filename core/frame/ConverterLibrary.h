// The process-wide state of the vCard/vCalendar converter file that the PIM
// handlers load by name: its module and three functions, all set or all null.
// PIM handler constructions load it, the last RuvUnInitialize frees it; a lock
// keeps a load, an unload and the conversions of other threads apart.
#pragma once

#include <cstdint>

#include "core/AutoLock.h"
#include "outside/Crandel.h"
#include "platform/Library.h"
#include "RuvResultCodes.h"

// Loads "Crandel.dll" unless it is loaded; a file that cannot be loaded or
// lacks one of the three functions leaves the state empty, and the next call
// tries again. Reports nothing: callers learn of a missing converter when
// they use it.
void LoadConverterLibrary();
// Frees the converter file and clears the state.
void UnloadConverterLibrary();

namespace core {

struct ConverterFunctions {
  ConvertToVersitFunction convertToVersit;
  ConvertFromVersitFunction convertFromVersit;
  FreeConverterDataFunction freeConverterData;
};

inline constexpr char ConverterFileName[] = "Crandel.dll";

class ConverterLibrary {
 public:
  static ConverterLibrary& Instance();

  // `fileName` as the platform's loader takes it; the library itself always
  // loads ConverterFileName.
  void Load(const char* fileName);
  void Unload();
  bool IsLoaded();

  // Runs `use` with the functions while the file stays loaded; the PIM
  // handlers' 0x80100024 when it is not loaded.
  template <class Body>
  uint32_t Use(Body&& use) {
    CAutoLock hold(lock_.Native());
    if (module_ == nullptr) return ErrorNotAvailable;
    return use(functions_);
  }

 private:
  ConverterLibrary() = default;
  void ClearHeld();

  CriticalSection lock_;
  HMODULE module_ = nullptr;
  ConverterFunctions functions_{};
};

}  // namespace core
