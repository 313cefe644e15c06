/*
 * Tidies stored folder names, checks names part by part, and cuts the root off a listed folder,
 * working on strings alone without touching a file system.
 */
#include "backup/UserFilePaths.h"

#include <algorithm>

namespace backup {

namespace {

constexpr std::u16string_view kUnknownFolder = u"Unknown";

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

std::u16string CleanStoredFolder(std::u16string_view folder) {
  std::u16string cleaned(folder);
  // Each pass takes one dot off the last part only: "a..\" becomes "a.\", then "a\". Dots in
  // earlier parts stay, and an empty folder stays empty.
  while (!cleaned.empty()) {
    if (cleaned.back() == u'.') {
      cleaned.pop_back();
      if (cleaned.empty()) return std::u16string(kUnknownFolder);
      continue;
    }
    if (cleaned.size() >= 2 && cleaned.ends_with(u".\\")) {
      cleaned.resize(cleaned.size() - 2);
      if (cleaned.empty()) cleaned = kUnknownFolder;
      cleaned.push_back(u'\\');
      continue;
    }
    break;
  }
  return cleaned;
}

bool IsPlainName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find_first_of(u"\\/:") == std::u16string_view::npos;
}

bool IsSafeStoredFolder(std::u16string_view folder) {
  while (!folder.empty()) {
    const size_t separator = folder.find(u'\\');
    // With no separator left, substr takes the whole rest. An empty part is refused, so "\a"
    // fails, while "a\" leaves nothing after its separator and passes.
    if (!IsPlainName(folder.substr(0, separator))) return false;
    if (separator == std::u16string_view::npos) return true;
    folder.remove_prefix(separator + 1);
  }
  return true;
}

bool FolderBelowRoot(std::u16string_view root, std::u16string_view folder, std::u16string& relative) {
  // The comparison below reads root.size() units of folder, so a shorter folder has to leave
  // first.
  if (folder.size() < root.size()) return false;
  if (!std::equal(root.begin(), root.end(), folder.begin(),
                  [](char16_t a, char16_t b) { return FoldAscii(a) == FoldAscii(b); })) {
    return false;
  }
  relative.assign(folder.substr(root.size()));
  return true;
}

}  // namespace backup
