// The world's install step: the first use of a root by a stand-in installs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "outside/DeviceInfoServer.h"
#include "platform/PlatformTestSupport.h"
#include "sim/phone/Install.h"
#include "sim/phone/World.h"

namespace {

// Gives an empty string while nothing is registered, which the tests below use as the sign of a
// root not yet installed.
std::string RegisteredServer() { return sim::RegisteredServerFile(CLSID_DeviceInfoServer).string(); }

using Install = platform_test::FreshRoot;

TEST_F(Install, FirstUseOfARootFillsItsWorldAndRegistersTheServers) {
  // Must come before the world is touched, because using it is what installs the root.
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
  // The setting has to be in place before this first use. It replaces the folder under the root,
  // and the default devices are not put there.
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

TEST_F(Install, ARegistryThatRefusesTheEntriesLeavesTheWorldUsable) {
  // A folder where the registry file belongs: no entry can be stored.
  std::filesystem::create_directories(std::filesystem::path(Root()) / "registry.txt" / "in-the-way");
  // An install set off by first use swallows the registry failure, while the direct call below
  // throws it.
  EXPECT_EQ(sim::Devices().size(), 5u) << "the first use fills the world all the same";
  EXPECT_EQ(RegisteredServer(), "");
  EXPECT_THROW(sim::InstallRoot(), uint32_t) << "an explicit install says it failed";
}

TEST_F(Install, DevicesRemovedFromTheDefaultWorldDoNotComeBack) {
  sim::InstallRoot();
  std::filesystem::remove_all(std::filesystem::path(Root()) / "world" / "VORA-0001");
  sim::InstallRoot();
  // Five devices less the removed one: a repeated install must not refill a world that already
  // exists.
  EXPECT_EQ(sim::Devices().size(), 4u);
}

}  // namespace
