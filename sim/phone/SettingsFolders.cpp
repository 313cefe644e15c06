/*
 * Deletes the files below a fixed list of phone folders, under the world's lock. Each phone path
 * is first matched part by part to a host folder, and one the phone lacks is skipped.
 */
#include "sim/phone/SettingsFolders.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/Text.h"
#include "sim/phone/PhonePath.h"

namespace sim {

namespace {

namespace fs = std::filesystem;

// The host folder of a phone folder, its parts matched without regard to
// case as the phone matches them; nothing when the phone lacks it.
std::optional<fs::path> HostFolder(const Device& device, std::string_view phonePath) {
  fs::path host = device.DriveFolder(static_cast<char>(phonePath[0]));
  // Skips the drive letter, colon and backslash, so "C:\predefmenuapps\predefemail" leaves two
  // parts to match.
  std::string_view rest = phonePath.substr(3);
  while (!rest.empty()) {
    const size_t separator = rest.find('\\');
    const std::u16string part = platform::Utf8ToUtf16(rest.substr(0, separator));
    rest = separator == std::string_view::npos ? std::string_view() : rest.substr(separator + 1);
    // A host folder that cannot be opened yields no entries, so its part counts as not found.
    std::error_code failed;
    std::optional<fs::path> found;
    for (const auto& entry : fs::directory_iterator(host, failed)) {
      if (entry.is_directory() && SameNameNoCase(platform::Utf8ToUtf16(entry.path().filename().string()), part)) {
        found = entry.path();
        break;
      }
    }
    if (!found) return std::nullopt;
    host = *found;
  }
  return host;
}

}  // namespace

void EmptySettingsFolders(const Device& device) {
  WorldLock lock(device.World());
  for (std::string_view folder : kSettingsFolders) {
    const std::optional<fs::path> host = HostFolder(device, folder);
    if (!host) continue;
    std::error_code ignored;
    // The paths are gathered first, so that the tree does not change while it is being walked.
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(*host, ignored)) {
      if (!entry.is_directory()) files.push_back(entry.path());
    }
    for (const fs::path& file : files) fs::remove(file, ignored);
  }
}

}  // namespace sim
