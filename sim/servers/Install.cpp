#include "sim/servers/Install.h"

#include <vector>

#include "include/RuvResultCodes.h"
#include "outside/DeviceInfoServer.h"
#include "platform/Library.h"
#include "platform/Text.h"

namespace sim {

namespace {

std::filesystem::path ProgramFolder() {
  std::vector<WCHAR> path(4096, 0);
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // Zero means the call failed, and a length equal to the buffer's 4096 units means the path was
  // cut off, so the longest path accepted has 4095.
  if (length == 0 || length >= path.size()) throw uint32_t{ErrorInitFailed};
  return std::filesystem::path(platform::Utf16ToUtf8(std::u16string_view(path.data(), length))).parent_path();
}

void Register(const CLSID& classId, const std::filesystem::path& module) {
  if (FAILED(platform::RegisterInprocServer(classId, platform::Utf8ToUtf16(module.string())))) {
    throw uint32_t{ErrorInitFailed};
  }
}

}  // namespace

void InstallStandInServers(const std::filesystem::path& moduleFolder) {
  Register(CLSID_DeviceInfoServer, moduleFolder / RUVSIM_DEVICE_INFO_SERVER_FILE);
}

void InstallStandInServers() { InstallStandInServers(ProgramFolder()); }

}  // namespace sim
