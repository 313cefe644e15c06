// Run-time loading of modules over the dynamic loader.
//
// A name without a folder part ("VeskAPI64.dll") is looked for beside the
// platform library (the library and the run-time modules are installed beside
// it), then on the loader's search path. A relative name with a folder part is taken relative to that same
// folder. An absolute path is loaded as given. No name is ever resolved
// through the current working directory. File names are kept as they stand:
// no extension is added or changed.
#pragma once

#include "platform/Types.h"

struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using HINSTANCE = HMODULE;
using FARPROC = intptr_t (*)();

// Null on failure, with the last error ERROR_MOD_NOT_FOUND. Every successful
// load is balanced by one FreeLibrary.
HMODULE LoadLibraryA(LPCSTR fileName);
HMODULE LoadLibraryW(LPCWSTR fileName);
// Lookup by name only; null with ERROR_PROC_NOT_FOUND when absent.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);
// The full path of a module's file (null: the main program). Answers the
// number of characters written without the terminator; a path that does not
// fit is cut to size - 1 characters and answers size with
// ERROR_INSUFFICIENT_BUFFER. 0 on failure.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

namespace platform {

// The module whose code or data holds `address`; null when none does. The
// handle is not counted: it needs no FreeLibrary.
HMODULE ModuleOfAddress(const void* address);

}  // namespace platform
