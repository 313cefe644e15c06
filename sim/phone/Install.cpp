/*
 * Writes the class ids of three servers into the registry, so that they can be created from the
 * files of one module folder. InstallRoot does so on request and lets a failure out as a thrown
 * result code; EnsureRootInstalled does it once per root in a process and swallows that code. Both
 * end in Register, which asks RegisteredServerFile what is there and writes only when the entry
 * differs.
 */
#include "sim/phone/Install.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "include/RuvResultCodes.h"
#include "outside/ConMLCodec.h"
#include "outside/DeviceInfoServer.h"
#include "outside/PimServer.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Root.h"
#include "platform/Text.h"
#include "sim/phone/World.h"

namespace sim {

namespace {

std::u16string ModulePath(HMODULE module) {
  std::vector<WCHAR> path(4096, 0);
  const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
  // A result as long as the buffer means the path was cut off, so it is refused like a failed
  // call.
  if (length == 0 || length >= path.size()) throw uint32_t{ErrorInitFailed};
  return std::u16string(path.data(), length);
}

void Register(const CLSID& classId, const std::filesystem::path& module) {
  if (RegisteredServerFile(classId) == module) return;
  if (FAILED(platform::RegisterInprocServer(classId, platform::Utf8ToUtf16(module.string())))) {
    throw uint32_t{ErrorInitFailed};
  }
}

void RegisterStandInServers(const std::filesystem::path& moduleFolder) {
  Register(CLSID_DeviceInfoServer, moduleFolder / RUVSIM_DEVICE_INFO_SERVER_FILE);
  Register(CLSID_VeskServerFactory, moduleFolder / RUVSIM_PIM_SERVER_FILE);
  Register(CLSID_ConMLCodec, moduleFolder / RUVSIM_CONML_CODEC_FILE);
}

}  // namespace

std::filesystem::path StandInFolder() {
  // CoInitializeEx serves only as an address inside the platform library, from which its module is
  // found.
  const HMODULE platformLibrary = platform::ModuleOfAddress(reinterpret_cast<const void*>(&CoInitializeEx));
  if (platformLibrary == nullptr) throw uint32_t{ErrorInitFailed};
  return std::filesystem::path(platform::Utf16ToUtf8(ModulePath(platformLibrary))).parent_path();
}

void InstallRoot(const std::filesystem::path& moduleFolder) {
  PreparedWorldFolder();
  RegisterStandInServers(moduleFolder);
}

void EnsureRootInstalled() {
  // Kept for good: the device watch's thread may still ask while the
  // process's statics are torn down.
  static std::mutex& mutex = *new std::mutex;
  static std::set<std::string>& installed = *new std::set<std::string>;
  const std::string root = platform::RootFolder();
  std::lock_guard lock(mutex);
  // The root is marked before the registration runs, so a failed attempt is not repeated in this
  // process.
  if (!installed.insert(root).second) return;
  try {
    RegisterStandInServers(StandInFolder());
  } catch (uint32_t) {
    // Left to the library, which answers a server it cannot create with an error of its own.
  }
}

std::filesystem::path RegisteredServerFile(const CLSID& classId) {
  const std::u16string keyPath = u"CLSID\\" + platform::GuidToString(classId) + u"\\InprocServer32";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  std::vector<WCHAR> value(4096, 0);
  // One unit of the zeroed buffer is held back, so the text ends in a zero even when the stored
  // value has none.
  DWORD size = static_cast<DWORD>((value.size() - 1) * sizeof(WCHAR));
  const LSTATUS read = RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &size);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS) return {};
  return platform::ToUtf8(value.data());
}

}  // namespace sim
