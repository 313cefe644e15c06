/*
 * Derives the layer's folders from environment settings, read anew on each call, with an empty
 * setting counting as unset. A failure to create the root folder is dropped, and its path is
 * returned all the same.
 */
#include "platform/Root.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string UserDataFolder() {
  const std::string dataHome = EnvironmentValue("XDG_DATA_HOME");
  return dataHome.empty() ? EnvironmentValue("HOME") + "/.local/share" : dataHome;
}

std::string RootFolder() {
  std::string root = EnvironmentValue("RUVAPI_ROOT");
  if (root.empty()) root = UserDataFolder() + "/ruvapi";
  std::error_code ignored;
  std::filesystem::create_directories(root, ignored);
  return root;
}

}  // namespace platform
