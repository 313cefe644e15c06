/*
 * Loads modules, looks up their symbols and reports their paths, using the dynamic loader's own
 * handle, merely cast, as the HMODULE. Both load calls turn the name into host form and pass it to
 * Load, which sets the last error when LoadByName finds nothing. LoadByName needs the platform
 * library's folder, which comes from ModuleOfAddress and the loader's link map. No table of
 * modules is kept here: the loader does the counting.
 */
#include "platform/Library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/HostPath.h"
#include "platform/LastError.h"
#include "platform/Text.h"

namespace {

HMODULE ToModule(void* loaderHandle) { return reinterpret_cast<HMODULE>(loaderHandle); }
void* ToLoaderHandle(HMODULE module) { return reinterpret_cast<void*>(module); }

// An empty answer stands for failure, which GetModuleFileNameW reports as ERROR_MOD_NOT_FOUND.
std::string MainProgramPath() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

// The main program's link map has an empty name.
std::string ModulePath(void* loaderHandle) {
  link_map* map = nullptr;
  if (::dlinfo(loaderHandle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return std::string();
  if (map->l_name == nullptr || map->l_name[0] == '\0') return MainProgramPath();
  return map->l_name;
}

// The folder of the platform library.
std::string OwnModuleFolder() {
  // Its address lies inside the module this code is linked into, which is how that module is
  // found.
  static const char anchor = 0;
  HMODULE own = platform::ModuleOfAddress(&anchor);
  if (own == nullptr) return std::string();
  return std::filesystem::path(ModulePath(ToLoaderHandle(own))).parent_path().string();
}

// RTLD_NOW makes a module with unresolved functions fail here instead of at a later call;
// RTLD_LOCAL keeps its symbols from resolving those of modules loaded afterwards.
void* OpenModule(const std::string& path) { return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* LoadByName(const std::string& hostName) {
  if (hostName.empty()) return nullptr;
  if (hostName.front() == '/') return OpenModule(hostName);
  const std::string besideOwnModule = OwnModuleFolder() + "/" + hostName;
  // A file found here settles the matter: if it fails to load, the search path is not tried.
  if (::access(besideOwnModule.c_str(), F_OK) == 0) return OpenModule(besideOwnModule);
  // Without a slash the loader searches its own path list, never the working folder.
  if (hostName.find('/') == std::string::npos) return OpenModule(hostName);
  // A relative name with a folder part ends here, as the loader would resolve it against the
  // working folder.
  return nullptr;
}

HMODULE Load(const std::string& hostName) {
  void* handle = LoadByName(hostName);
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return ToModule(handle);
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Load(platform::HostPath(std::string_view(fileName)));
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Load(platform::HostPath(fileName));
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  // Small values are ordinals, which the loader cannot look up.
  if (module == nullptr || reinterpret_cast<uintptr_t>(procName) < 0x10000) {
    // A null procName is below 0x10000 too and counts as not found.
    SetLastError(module == nullptr ? ERROR_INVALID_HANDLE : ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = ::dlsym(ToLoaderHandle(module), procName);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  // Drops one count; the module can stay loaded while other loads or modules still hold it.
  if (module == nullptr || ::dlclose(ToLoaderHandle(module)) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  const std::string path = module == nullptr ? MainProgramPath() : ModulePath(ToLoaderHandle(module));
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (fileName == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const std::u16string text = platform::Utf8ToUtf16(path);
  // For a path of 10 characters, size 11 holds it all and answers 10. Size 10 gets 9 characters
  // and the terminator and also answers 10, so only an answer below size means the path is whole.
  if (text.size() < size) {
    platform::CopyToBuffer(text, fileName, size);
    return static_cast<DWORD>(text.size());
  }
  platform::CopyToBuffer(std::u16string_view(text).substr(0, size - 1), fileName, size);
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

namespace platform {

HMODULE ModuleOfAddress(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) {
    return nullptr;
  }
  // The main program has no name to open by, so a null name stands for it. RTLD_NOLOAD only finds
  // a module that is already loaded and never brings one in.
  void* handle = (map->l_name == nullptr || map->l_name[0] == '\0')
                     ? ::dlopen(nullptr, RTLD_LAZY)
                     : ::dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  // The module stays loaded while its code runs, so the handle outlives this count.
  ::dlclose(handle);
  return ToModule(handle);
}

}  // namespace platform
