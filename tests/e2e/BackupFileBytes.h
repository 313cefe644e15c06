// What the full-backup tests of a feature phone compare: the files of a
// phone folder as the host holds them, and a section's bytes in a backup file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/Types.h"
#include "tests/backup/ContainerTestSupport.h"

namespace e2e {

// Every file and folder below a host folder by relative path, with the
// bytes of each file ("/" ends a folder's name).
inline std::map<std::string, std::string> HostTree(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  if (!std::filesystem::exists(root)) return tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string relative = std::filesystem::relative(entry.path(), root).generic_string();
    if (entry.path().filename().string().rfind(".ostrum-", 0) == 0) continue;
    if (entry.is_directory()) {
      tree[relative + "/"] = "";
    } else {
      std::ifstream stream(entry.path(), std::ios::binary);
      tree[relative] = {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    }
  }
  return tree;
}

// The bytes of the section `guid` in the file: its 44-byte header and its payload.
inline backuptest::Bytes SectionOf(const backuptest::Bytes& file, const GUID& guid) {
  const auto* first = reinterpret_cast<const uint8_t*>(&guid);
  const auto at = std::search(file.begin(), file.end(), first, first + 16);
  if (at == file.end()) return {};
  uint64_t length = 0;
  std::memcpy(&length, &*(at + 16), 8);
  return backuptest::Bytes(at, at + 24 + static_cast<ptrdiff_t>(length) - 8);
}

inline constexpr size_t kSectionHeaderBytes = 44;

}  // namespace e2e
