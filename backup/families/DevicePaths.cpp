/*
 * Checks and normalizes phone paths as plain text, without asking the phone. WithOneSeparator
 * gives both sides of a comparison the same ending, and LiesWithin and LiesBelowDriveRoot build on
 * it. Letter case counts: "\\c:\A" does not lie within "\\C:\".
 */
#include "backup/families/DevicePaths.h"

namespace backup::qel {

std::u16string WithOneSeparator(std::u16string_view path) {
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  std::u16string result(path);
  result.push_back(u'\\');
  return result;
}

bool IsPlainName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find_first_of(u"\\/:") == std::u16string_view::npos;
}

bool LiesWithin(std::u16string_view root, std::u16string_view path) {
  const std::u16string base = WithOneSeparator(root);
  // The root itself may come without its final backslash, one unit shorter than `base`.
  if (path.size() + 1 == base.size() && base.compare(0, path.size(), path) == 0) return true;
  if (path.substr(0, base.size()) != base) return false;
  std::u16string_view rest = path.substr(base.size());
  // One trailing backslash is allowed. With root "\\C:\A", "\\C:\A\B\" leaves "B" and passes;
  // "\\C:\A\B\\" leaves "B\", whose remainder after the separator is empty, and fails.
  if (!rest.empty() && rest.back() == u'\\') rest.remove_suffix(1);
  while (!rest.empty()) {
    const size_t separator = rest.find(u'\\');
    if (!IsPlainName(rest.substr(0, separator))) return false;
    if (separator == std::u16string_view::npos) return true;
    rest.remove_prefix(separator + 1);
    if (rest.empty()) return false;
  }
  return true;
}

std::u16string DriveRootOf(std::u16string_view path) {
  // The size test comes first so that the indexing stays inside the view.
  const bool drive = path.size() >= 4 && path[0] == u'\\' && path[1] == u'\\' &&
                     ((path[2] >= u'A' && path[2] <= u'Z') || (path[2] >= u'a' && path[2] <= u'z')) &&
                     path[3] == u':' && (path.size() == 4 || path[4] == u'\\');
  return drive ? WithOneSeparator(path.substr(0, 4)) : std::u16string();
}

bool LiesBelowDriveRoot(std::u16string_view folder) {
  const std::u16string root = DriveRootOf(folder);
  return !root.empty() && LiesWithin(root, folder) && WithOneSeparator(folder) != root;
}

}  // namespace backup::qel
