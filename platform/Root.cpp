#include "platform/Root.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::string RootFolder() {
  std::string root = EnvironmentValue("RUVAPI_ROOT");
  if (root.empty()) {
    std::string dataHome = EnvironmentValue("XDG_DATA_HOME");
    if (dataHome.empty()) dataHome = EnvironmentValue("HOME") + "/.local/share";
    root = dataHome + "/ruvapi";
  }
  std::error_code ignored;
  std::filesystem::create_directories(root, ignored);
  return root;
}

}  // namespace platform
