// The bookmark message group of the connectivity layer (0x3F00): the records
// of its messages and the bookmark record. The caller owns each record; the
// layer writes the reply fields into it, its strings as `BSTR`s.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Types.h"

// VeskMsgBookmarkOpen (0x3F01) and VeskMsgBookmarkDelete (0x3F05).
struct BOOKMARK_SHORT_MSG {
  uint32_t size;  // 8
  uint16_t value;  // 0 to open; the bookmark id to delete
  uint16_t zero;
};
static_assert(sizeof(BOOKMARK_SHORT_MSG) == 8);

struct BOOKMARK_RECORD {
  uint32_t size;  // 24
  uint16_t id;
  uint8_t byte;
  uint8_t flag;  // 0 or 1
  WCHAR* first;
  WCHAR* second;
};
static_assert(sizeof(BOOKMARK_RECORD) == 24);
static_assert(offsetof(BOOKMARK_RECORD, id) == 4);
static_assert(offsetof(BOOKMARK_RECORD, byte) == 6);
static_assert(offsetof(BOOKMARK_RECORD, flag) == 7);
static_assert(offsetof(BOOKMARK_RECORD, first) == 8);
static_assert(offsetof(BOOKMARK_RECORD, second) == 16);

// VeskMsgBookmarkRead (0x3F03, the index) and VeskMsgBookmarkAdd (0x3F04, 0).
struct BOOKMARK_ENTRY_MSG {
  uint32_t size;  // 16
  uint16_t index;
  uint16_t zero;
  BOOKMARK_RECORD* record;
};
static_assert(sizeof(BOOKMARK_ENTRY_MSG) == 16);
static_assert(offsetof(BOOKMARK_ENTRY_MSG, index) == 4);
static_assert(offsetof(BOOKMARK_ENTRY_MSG, record) == 8);

inline constexpr uint32_t VeskMsgBookmarkOpen = 0x3F01;
inline constexpr uint32_t VeskMsgBookmarkClose = 0x3F02;
inline constexpr uint32_t VeskMsgBookmarkRead = 0x3F03;
inline constexpr uint32_t VeskMsgBookmarkAdd = 0x3F04;
inline constexpr uint32_t VeskMsgBookmarkDelete = 0x3F05;

inline constexpr uint32_t BookmarkShortMsgSize = 8;
inline constexpr uint32_t BookmarkEntryMsgSize = 16;
inline constexpr uint32_t BookmarkRecordSize = 24;
// The list's end, or an id it lacks.
inline constexpr uint32_t BookmarkStatusNoEntry = 0x3F02;
// A stored bookmark goes back under an id the phone gives.
inline constexpr uint16_t BookmarkNewId = 0xFFFF;
