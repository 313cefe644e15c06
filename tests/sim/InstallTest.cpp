// The world's install step: the first use of a root by a stand-in installs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "outside/DeviceInfoServer.h"
#include "platform/PlatformTestSupport.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "sim/phone/Install.h"
#include "sim/phone/World.h"

namespace {

// The library path the device-information server is registered with; "" when none.
std::string RegisteredServer() {
  const std::u16string key = u"CLSID\\" + platform::GuidToString(CLSID_DeviceInfoServer) + u"\\InprocServer32";
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return "";
  std::vector<WCHAR> value(4096, 0);
  DWORD size = static_cast<DWORD>((value.size() - 1) * sizeof(WCHAR));
  const LSTATUS read = RegQueryValueExW(opened, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &size);
  RegCloseKey(opened);
  return read == ERROR_SUCCESS ? platform::ToUtf8(value.data()) : "";
}

using Install = platform_test::FreshRoot;

TEST_F(Install, FirstUseOfARootFillsItsWorldAndRegistersTheServers) {
  EXPECT_EQ(RegisteredServer(), "");
  const std::filesystem::path world = sim::WorldFolder();
  EXPECT_EQ(world, std::filesystem::path(Root()) / "world");
  EXPECT_EQ(sim::Devices().size(), 5u);
  const std::filesystem::path server = RegisteredServer();
  EXPECT_EQ(server.parent_path(), sim::StandInFolder());
  EXPECT_TRUE(std::filesystem::exists(server)) << server;
}

TEST_F(Install, AWorldNamedBySettingStaysEmptyButTheRootIsInstalled) {
  const std::string named = Path("named-world");
  ::setenv("RUVSIM_WORLD", named.c_str(), 1);
  EXPECT_EQ(sim::WorldFolder(), std::filesystem::path(named));
  EXPECT_TRUE(sim::Devices().empty());
  EXPECT_NE(RegisteredServer(), "");
  ::unsetenv("RUVSIM_WORLD");
}

TEST_F(Install, ARegistrationOfAnotherFileIsReplaced) {
  ASSERT_EQ(platform::RegisterInprocServer(CLSID_DeviceInfoServer, u"/gone/libDeviceInfoServer.so"), S_OK);
  sim::InstallRoot();
  EXPECT_EQ(std::filesystem::path(RegisteredServer()).parent_path(), sim::StandInFolder());
}

TEST_F(Install, DevicesRemovedFromTheDefaultWorldDoNotComeBack) {
  sim::InstallRoot();
  std::filesystem::remove_all(std::filesystem::path(Root()) / "world" / "VORA-0001");
  sim::InstallRoot();
  EXPECT_EQ(sim::Devices().size(), 4u);
}

}  // namespace
