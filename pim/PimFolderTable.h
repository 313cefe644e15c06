// The PIM family's message folders by name and id.
#pragma once

#include <cstdint>

struct PimFolderRow {
  uint32_t length;  // characters of the name
  uint32_t id;      // MessageFolder
  char16_t name[26];
};

inline constexpr PimFolderRow PimFolderTable[] = {
    {5, 1, u"Inbox"}, {6, 2, u"Outbox"}, {4, 3, u"Sent"}, {7, 4, u"Archive"}, {6, 5, u"Drafts"}, {9, 6, u"Templates"},
};
// The rows the handlers offer and map server folders through; the last is
// used by none.
inline constexpr uint32_t PimFolderRowsOffered = 5;
