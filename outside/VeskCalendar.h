// The calendar message group of the connectivity layer (0x1300): the records
// of its messages, the field record of an entry, the field ids and the
// statuses a feature phone answers in the group's range. Notes are entries
// of list kind 3 of the same group.
//
// The caller owns each record; the layer writes the reply fields into it.
// Arrays in a reply are COM task memory (`CoTaskMemFree`), its texts `BSTR`s.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Types.h"

// CalendarListKind.
inline constexpr uint8_t CalendarListFirst = 1;   // entry types 1 to 6
inline constexpr uint8_t CalendarListSecond = 2;  // entry type 7
inline constexpr uint8_t NotesEntryKind = 3;

// VeskMsgCalendarList (0x1301).
struct CALENDAR_LIST_MSG {
  uint32_t size;      // 24
  uint16_t allKinds;  // 0xFFFF
  uint8_t kind;       // CalendarListKind
  uint8_t zero;
  uint32_t count;     // reply
  uint32_t reserved;  // 0
  uint32_t* locations;  // reply: task memory
};
static_assert(sizeof(CALENDAR_LIST_MSG) == 24);
static_assert(offsetof(CALENDAR_LIST_MSG, kind) == 6);
static_assert(offsetof(CALENDAR_LIST_MSG, count) == 8);
static_assert(offsetof(CALENDAR_LIST_MSG, locations) == 16);

inline constexpr uint32_t CalendarListMsgSize = 24;
inline constexpr uint16_t CalendarListAllKinds = 0xFFFF;

// The date-time value of a field; the two offsets travel unchanged.
struct CALENDAR_DATE_TIME {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t zero;
  int32_t utcOffset;
  int32_t periodOffset;
};
static_assert(sizeof(CALENDAR_DATE_TIME) == 16);

struct CALENDAR_FIELD {
  uint32_t size;  // 0 from the content classes, 24 from the restore
  uint16_t id;    // CalendarFieldId
  uint16_t zero;
  union {
    uint32_t number;
    BSTR text;
    CALENDAR_DATE_TIME dateTime;
  } value;
};
static_assert(sizeof(CALENDAR_FIELD) == 24);
static_assert(offsetof(CALENDAR_FIELD, id) == 4);
static_assert(offsetof(CALENDAR_FIELD, value) == 8);

// VeskMsgCalendarRead (0x1302) and VeskMsgCalendarWrite (0x1303). A read
// sends size 24 and gets the fields; a write sends size 0 (24 from the
// restore), location 0 for a new entry, and gets the written entry's location.
struct CALENDAR_ENTRY_MSG {
  uint32_t size;
  uint32_t location;
  uint8_t fieldCount;
  uint8_t zero[7];
  CALENDAR_FIELD* fields;
};
static_assert(sizeof(CALENDAR_ENTRY_MSG) == 24);
static_assert(offsetof(CALENDAR_ENTRY_MSG, fieldCount) == 8);
static_assert(offsetof(CALENDAR_ENTRY_MSG, fields) == 16);

inline constexpr uint32_t CalendarReadMsgSize = 24;
inline constexpr uint32_t CalendarFieldRestoreSize = 24;

// VeskMsgCalendarDelete (0x1304).
struct CALENDAR_DELETE_MSG {
  uint32_t size;  // 8
  uint32_t location;
};
static_assert(sizeof(CALENDAR_DELETE_MSG) == 8);

// VeskMsgCalendarClear (0x1305): every entry of one kind.
struct CALENDAR_CLEAR_MSG {
  uint32_t size;  // 8
  uint8_t kind;
  uint8_t zero[3];
};
static_assert(sizeof(CALENDAR_CLEAR_MSG) == 8);

inline constexpr uint32_t CalendarDeleteMsgSize = 8;
inline constexpr uint32_t CalendarClearMsgSize = 8;

// CalendarFieldId. Ids 0x1xx hold numbers, 0x2xx texts, 0x3xx and 0x4xx
// date-times.
inline constexpr uint16_t CalendarIdLocation = 0x101;
inline constexpr uint16_t CalendarIdListKind = 0x102;
inline constexpr uint16_t CalendarIdEntryType = 0x103;
inline constexpr uint16_t CalendarIdCode = 0x104;         // the record's code, reversed
inline constexpr uint16_t CalendarIdKind2First = 0x107;   // 1, 3 or 5
inline constexpr uint16_t CalendarIdKind2Second = 0x108;  // 1 or 2
inline constexpr uint16_t CalendarIdNumber = 0x10B;
inline constexpr uint16_t CalendarIdText1 = 0x201;
inline constexpr uint16_t CalendarIdText2 = 0x202;
inline constexpr uint16_t CalendarIdText3 = 0x203;
inline constexpr uint16_t CalendarIdText4 = 0x204;
inline constexpr uint16_t CalendarIdDateTime1 = 0x301;
inline constexpr uint16_t CalendarIdDateTime2 = 0x302;
inline constexpr uint16_t CalendarIdDateTime3 = 0x303;
inline constexpr uint16_t CalendarIdDateTime3Second = 0x304;  // date-time 3 of a second-list entry
inline constexpr uint16_t CalendarIdDateTime4 = 0x305;

constexpr bool IsCalendarTextId(uint16_t id) { return id >= 0x201 && id <= 0x2FF; }
constexpr bool IsCalendarDateTimeId(uint16_t id) { return id >= 0x301 && id <= 0x4FF; }

// Statuses of the group, as a feature phone answers them.
inline constexpr uint32_t CalendarStatusMemoryFull = 0x1302;
inline constexpr uint32_t CalendarStatusListFull = 0x1303;
inline constexpr uint32_t CalendarStatusBadRecord = 0x1304;
inline constexpr uint32_t CalendarStatusBadKind = 0x1305;
inline constexpr uint32_t CalendarStatusFieldsDropped = 0x1306;  // written without the fields it does not keep
inline constexpr uint32_t CalendarStatusNoEntry = 0x1307;
inline constexpr uint32_t CalendarStatusBadField = 0x1308;
inline constexpr uint32_t CalendarStatusBadDateTime = 0x1309;
inline constexpr uint32_t CalendarStatusStoreFailed = 0x130C;

// VeskMsgOpenParameters (0x1903), sent when a notes or text-message
// connection opens: 12 zero bytes, three u32 in the reply.
struct OPEN_PARAMETERS_MSG {
  uint32_t values[3];
};
static_assert(sizeof(OPEN_PARAMETERS_MSG) == 12);
