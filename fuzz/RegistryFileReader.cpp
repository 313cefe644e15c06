// The registry file of the root folder over arbitrary bytes, as another
// process or a damaged disk could leave it: the keys and values the library
// reads at start-up (the connectivity layer's path, its own registration, a
// server's module by class id), then a value written and read back, which must
// come back as it was written whenever the write succeeds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <string>

#include "outside/DeviceInfoServer.h"
#include "platform/Com.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace {

// A root folder of the target's own, chosen before the registry is first
// used and removed when the process ends. It lies in memory where it can, as
// every change of the registry waits for the disk.
class FuzzRoot {
 public:
  FuzzRoot() {
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string folder = (base / "ruv-fuzz-registry-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    folder_ = folder;
    setenv("RUVAPI_ROOT", folder.c_str(), 1);
  }
  FuzzRoot(const FuzzRoot&) = delete;
  FuzzRoot& operator=(const FuzzRoot&) = delete;
  ~FuzzRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::filesystem::path RegistryFile() const { return folder_ / "registry.txt"; }

 private:
  std::filesystem::path folder_;
};

std::filesystem::path RegistryFile() {
  static const FuzzRoot root;
  return root.RegistryFile();
}

struct OpenedKey {
  HKEY key = nullptr;
  ~OpenedKey() {
    if (key != nullptr) RegCloseKey(key);
  }
};

void ReadValue(HKEY root, const std::u16string& path, const char16_t* name) {
  OpenedKey opened;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &opened.key) != ERROR_SUCCESS) return;
  DWORD type = 0;
  DWORD needed = 0;
  RegQueryValueExW(opened.key, name, nullptr, &type, nullptr, &needed);
  BYTE buffer[260] = {};
  DWORD size = sizeof buffer - 1;
  if (RegQueryValueExW(opened.key, name, nullptr, &type, buffer, &size) == ERROR_SUCCESS && size > sizeof buffer - 1)
    std::abort();
  const std::string narrowName = platform::Utf16ToUtf8(name == nullptr ? u"" : name);
  size = sizeof buffer - 1;
  if (RegQueryValueExA(opened.key, name == nullptr ? nullptr : narrowName.c_str(), nullptr, &type, buffer, &size) ==
          ERROR_SUCCESS &&
      size > sizeof buffer - 1)
    std::abort();
}

void WriteAndReadBack(const uint8_t* data, size_t size) {
  OpenedKey opened;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Fuzz", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, &opened.key, nullptr) != ERROR_SUCCESS)
    return;
  const DWORD written = static_cast<DWORD>(size < 64 ? size : 64);
  if (RegSetValueExW(opened.key, u"Value", 0, REG_BINARY, data, written) != ERROR_SUCCESS) return;
  BYTE back[64] = {};
  DWORD type = 0;
  DWORD length = sizeof back;
  if (RegQueryValueExW(opened.key, u"Value", nullptr, &type, back, &length) != ERROR_SUCCESS || type != REG_BINARY ||
      length != written || std::memcmp(back, data, written) != 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream file(RegistryFile(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ReadValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tallisk\\API\\", u"VeskAPI64");
  ReadValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tallisk\\API\\", u"CAAPI");
  ReadValue(HKEY_CLASSES_ROOT, u"CLSID\\" + platform::GuidToString(CLSID_DeviceInfoServer) + u"\\InprocServer32",
            nullptr);
  WriteAndReadBack(data, size);
  return 0;
}
