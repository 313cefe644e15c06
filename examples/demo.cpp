// A short session of a desktop program with the library, against the default
// world of simulated phones: initialise, register, then read each phone's
// identity and how each of its contents is reached.
#include <cstdio>
#include <string>

#include "RuvAPI64.h"
#include "core/device/DeviceHandler.h"
#include "platform/Com.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "sim/phone/World.h"
#include "sim/servers/Install.h"

namespace {

const char* MethodName(uint16_t method) {
  switch (method) {
    case AccessMethodNone: return "none";
    case AccessMethodVesk: return "connectivity-layer messages";
    case AccessMethodFiles: return "phone files";
    case AccessMethodPIMSync: return "PIM server";
    default: return "?";
  }
}

std::string RegisteredPath() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tallisk\\API\\", 0, KEY_READ, &key) != ERROR_SUCCESS) return "-";
  WCHAR path[1024] = {};
  DWORD size = sizeof(path) - sizeof(WCHAR);
  const LSTATUS read = RegQueryValueExW(key, u"CAAPI", nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size);
  RegCloseKey(key);
  return read == ERROR_SUCCESS ? platform::ToUtf8(path) : "-";
}

void ShowPhone(const std::string& serial) {
  CDeviceHandler phone;
  uint32_t media = MediaAutoProbe;
  const uint32_t read = phone.ReadDeviceInfo(platform::Utf8ToUtf16(serial).c_str(), &media);
  std::printf("\n%s: identity 0x%08X\n", serial.c_str(), read);
  if (read != ResultOk) return;
  std::printf("  device type 0x%07X, \"%s\" / \"%s\", identity string \"%s\"\n", phone.DeviceType(),
              platform::ToUtf8(phone.InfoString(1)).c_str(), platform::ToUtf8(phone.DeviceString(2)).c_str(),
              platform::ToUtf8(phone.DeviceString(3)).c_str());
  std::printf("  connection %u on media 0x%X\n", phone.ConnectionId(), phone.ConnectionMedia());
  DEVICE_ACCESS_INFO access{};
  const uint32_t decided = phone.GetAccessMethods(&access);
  std::printf("  access methods 0x%08X\n", decided);
  const std::pair<const char*, uint16_t> contents[] = {
      {"text messages", access.textMessages}, {"multimedia messages", access.multimediaMessages},
      {"contacts", access.contacts},          {"bookmarks", access.bookmarks},
      {"calendar", access.calendar},          {"notes", access.notes},
  };
  for (const auto& [content, method] : contents) std::printf("    %-20s %u %s\n", content, method, MethodName(method));
}

}  // namespace

int main() {
  try {
    sim::InstallStandInServers();
  } catch (uint32_t code) {
    std::printf("installing the stand-in servers failed: 0x%08X\n", code);
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::printf("RuvAPI64 interface version %u\n", RuvGetAPIVersion());
  std::printf("RuvInitialize: 0x%08X\n", RuvInitialize(10, 0));
  const uint32_t registered = DllRegisterServer();
  std::printf("DllRegisterServer: 0x%08X, registered as %s\n", registered, RegisteredPath().c_str());
  for (const sim::Device& device : sim::Devices()) ShowPhone(device.Description().serial);
  std::printf("\nRuvUnInitialize: 0x%08X\n", RuvUnInitialize(0));
  CoUninitialize();
  return 0;
}
