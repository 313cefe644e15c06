// Names that come from a phone, a log or a state file stay one entry of the
// folder they are placed in.
#pragma once

#include <string_view>

namespace transfer {

// False for an empty name, "." or "..", and a name holding "\", "/", ":" or a
// control character.
inline bool IsSafeFileName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    if (c < 0x20 || c == u'\\' || c == u'/' || c == u':') return false;
  }
  return true;
}

}  // namespace transfer
