/*
 * Checks which folder RootFolder() answers: the one RUVAPI_ROOT names, or else ruvapi under
 * XDG_DATA_HOME. Each test unsets its variable and removes its folders at the end.
 */
#include "platform/Root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

TEST(Root, SettingNamesTheFolderAndItIsCreated) {
  const auto folder = std::filesystem::temp_directory_path() / "ruv-root-test" / "nested";
  // With the parent gone too, the call has to create both levels.
  std::filesystem::remove_all(folder.parent_path());
  ::setenv("RUVAPI_ROOT", folder.c_str(), 1);
  EXPECT_EQ(platform::RootFolder(), folder.string());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  ::unsetenv("RUVAPI_ROOT");
  std::filesystem::remove_all(folder.parent_path());
}

TEST(Root, FallsBackToPerUserDataFolder) {
  const auto home = std::filesystem::temp_directory_path() / "ruv-root-home";
  ::unsetenv("RUVAPI_ROOT");
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  EXPECT_EQ(platform::RootFolder(), (home / "ruvapi").string());
  ::unsetenv("XDG_DATA_HOME");
  std::filesystem::remove_all(home);
}

}  // namespace
