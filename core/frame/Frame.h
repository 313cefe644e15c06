// The library's entry point and the module handle it keeps.
#pragma once

#include "platform/Library.h"
#include "platform/Types.h"

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;

// Called by the module's start-up and shut-down with the library's own
// module; stores it, whatever the reason, and answers TRUE.
BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

namespace core {

// The library's own module, as DllMain stored it.
HINSTANCE LibraryModule();

// Whether RuvInitialize calls are counted that RuvUnInitialize has not yet
// matched; the PIM family works only then.
bool IsPimFamilyInitialized();

}  // namespace core
