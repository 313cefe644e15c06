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
  if (path.size() + 1 == base.size() && base.compare(0, path.size(), path) == 0) return true;
  if (path.substr(0, base.size()) != base) return false;
  std::u16string_view rest = path.substr(base.size());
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

}  // namespace backup::qel
