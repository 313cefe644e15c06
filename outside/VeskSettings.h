// The three settings message groups of the connectivity layer: the
// device-management settings (0x2200), the settings lists (0x3E00) and the
// settings groups 1 to 8 (0x3900). The records of their messages, and the
// statuses a feature phone answers in their ranges.
//
// The caller owns each record; the layer writes the reply fields into it.
// Arrays and byte blocks in a reply are COM task memory (`CoTaskMemFree`),
// its texts `BSTR`s; those of a request are the caller's, also task memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Types.h"

// The groups' first ids are the catalogue's VeskMsgSettingsGroup22,
// VeskMsgSettingsGroup3E and VeskMsgSettingsGroup39 (core/vesk/VeskCatalogue.h).
inline constexpr uint32_t VeskMsgSettings22Read = 0x2201;
inline constexpr uint32_t VeskMsgSettings22Write = 0x2202;
inline constexpr uint32_t VeskMsgSettings22Open = 0x2203;
inline constexpr uint32_t VeskMsgSettings3EList = 0x3E01;
inline constexpr uint32_t VeskMsgSettings3ECreate = 0x3E02;
inline constexpr uint32_t VeskMsgSettings3ERead = 0x3E03;
inline constexpr uint32_t VeskMsgSettings3EWrite = 0x3E04;
inline constexpr uint32_t VeskMsgSettings3ESelect = 0x3E05;
inline constexpr uint32_t VeskMsgSettings39Read = 0x3901;
inline constexpr uint32_t VeskMsgSettings39Write = 0x3902;
inline constexpr uint32_t VeskMsgSettings39Begin = 0x3903;
inline constexpr uint32_t VeskMsgSettings39State = 0x3904;
inline constexpr uint32_t VeskMsgSettings39End = 0x3905;

// --- 0x2200 ---------------------------------------------------------------------

struct SETTINGS22_DATA {
  uint32_t unread0;
  uint16_t first;
  uint16_t second;
  uint8_t oneByte;
  uint8_t firstLength;  // P
  uint8_t unread10[6];
  uint8_t* firstBytes;
  uint8_t secondLength;  // Q
  uint8_t unread25[7];
  uint8_t* secondBytes;
};
static_assert(sizeof(SETTINGS22_DATA) == 40);
static_assert(offsetof(SETTINGS22_DATA, first) == 4);
static_assert(offsetof(SETTINGS22_DATA, oneByte) == 8);
static_assert(offsetof(SETTINGS22_DATA, firstLength) == 9);
static_assert(offsetof(SETTINGS22_DATA, firstBytes) == 16);
static_assert(offsetof(SETTINGS22_DATA, secondLength) == 24);
static_assert(offsetof(SETTINGS22_DATA, secondBytes) == 32);

struct SETTINGS22_TEXT {
  uint32_t unread0;
  uint8_t kind;
  uint8_t length;  // UTF-16 units of the text
  uint8_t unread6[2];
  BSTR text;
};
static_assert(sizeof(SETTINGS22_TEXT) == 16);
static_assert(offsetof(SETTINGS22_TEXT, kind) == 4);
static_assert(offsetof(SETTINGS22_TEXT, length) == 5);
static_assert(offsetof(SETTINGS22_TEXT, text) == 8);

struct SETTINGS22_ELEMENT {
  uint8_t unread0[12];
  uint8_t byte;
  uint8_t unread13[3];
  SETTINGS22_DATA* data;  // null: none
  SETTINGS22_TEXT* text;  // null: none
  uint8_t unread32[4];
  uint16_t blockLength;  // S
  uint8_t unread38[2];
  uint8_t* block;
};
static_assert(sizeof(SETTINGS22_ELEMENT) == 48);
static_assert(offsetof(SETTINGS22_ELEMENT, byte) == 12);
static_assert(offsetof(SETTINGS22_ELEMENT, data) == 16);
static_assert(offsetof(SETTINGS22_ELEMENT, text) == 24);
static_assert(offsetof(SETTINGS22_ELEMENT, blockLength) == 36);
static_assert(offsetof(SETTINGS22_ELEMENT, block) == 40);

// VeskMsgSettings22Read (reply) and VeskMsgSettings22Write (request).
struct SETTINGS22_MSG {
  uint32_t size;  // 24
  uint8_t count;
  uint8_t unread5[3];
  SETTINGS22_ELEMENT* elements;
  uint8_t unread16[4];
  uint8_t trailer[3];
  uint8_t unread23;
};
static_assert(sizeof(SETTINGS22_MSG) == 24);
static_assert(offsetof(SETTINGS22_MSG, count) == 4);
static_assert(offsetof(SETTINGS22_MSG, elements) == 8);
static_assert(offsetof(SETTINGS22_MSG, trailer) == 20);

// VeskMsgSettings22Open.
struct SETTINGS22_OPEN_MSG {
  uint32_t size;  // 8
  uint32_t zero;
};
static_assert(sizeof(SETTINGS22_OPEN_MSG) == 8);

inline constexpr uint32_t Settings22MsgSize = 24;
inline constexpr uint32_t Settings22OpenMsgSize = 8;
inline constexpr uint32_t Settings22StatusBadRecord = 0x2207;

// --- 0x3E00 ---------------------------------------------------------------------

struct SETTINGS3E_ELEMENT {
  uint32_t size;  // 32 in a request
  uint8_t byte;   // 0 for an element a backup keeps
  uint8_t unread5[3];
  BSTR name;
  uint8_t idCount;
  uint8_t unread17[7];
  uint8_t* ids;
};
static_assert(sizeof(SETTINGS3E_ELEMENT) == 32);
static_assert(offsetof(SETTINGS3E_ELEMENT, byte) == 4);
static_assert(offsetof(SETTINGS3E_ELEMENT, name) == 8);
static_assert(offsetof(SETTINGS3E_ELEMENT, idCount) == 16);
static_assert(offsetof(SETTINGS3E_ELEMENT, ids) == 24);

// VeskMsgSettings3EList (reply) and VeskMsgSettings3ECreate (request).
struct SETTINGS3E_LIST_MSG {
  uint32_t size;  // 16
  uint8_t listByte;
  uint8_t count;  // the list's elements; 1 in a create
  uint8_t unread6[2];
  SETTINGS3E_ELEMENT* elements;
};
static_assert(sizeof(SETTINGS3E_LIST_MSG) == 16);
static_assert(offsetof(SETTINGS3E_LIST_MSG, listByte) == 4);
static_assert(offsetof(SETTINGS3E_LIST_MSG, count) == 5);
static_assert(offsetof(SETTINGS3E_LIST_MSG, elements) == 8);

// VeskMsgSettings3ERead (the id; the reply puts 0xFF there for an id
// without item) and VeskMsgSettings3EWrite (the item's index).
struct SETTINGS3E_ITEM_MSG {
  uint32_t size;  // 48
  uint8_t id;
  uint8_t unread5[3];
  uint32_t itemSize;  // 24 in a write
  uint8_t bytes[4];
  uint32_t value;
  uint8_t unread20[4];
  BSTR text;
  void* firstBlock;   // reply: released
  void* secondBlock;  // reply: released
};
static_assert(sizeof(SETTINGS3E_ITEM_MSG) == 48);
static_assert(offsetof(SETTINGS3E_ITEM_MSG, id) == 4);
static_assert(offsetof(SETTINGS3E_ITEM_MSG, itemSize) == 8);
static_assert(offsetof(SETTINGS3E_ITEM_MSG, bytes) == 12);
static_assert(offsetof(SETTINGS3E_ITEM_MSG, value) == 16);
static_assert(offsetof(SETTINGS3E_ITEM_MSG, text) == 24);
static_assert(offsetof(SETTINGS3E_ITEM_MSG, firstBlock) == 32);
static_assert(offsetof(SETTINGS3E_ITEM_MSG, secondBlock) == 40);

// VeskMsgSettings3ESelect.
struct SETTINGS3E_SELECT_MSG {
  uint32_t size;  // 8
  uint8_t mode;   // Settings3ESelectIndex or Settings3ESelectGroup
  uint8_t value;  // the index or the element byte
  uint16_t zero;
};
static_assert(sizeof(SETTINGS3E_SELECT_MSG) == 8);

inline constexpr uint32_t Settings3EListMsgSize = 16;
inline constexpr uint32_t Settings3EElementSize = 32;
inline constexpr uint32_t Settings3EItemMsgSize = 48;
inline constexpr uint32_t Settings3EItemSize = 24;
inline constexpr uint32_t Settings3ESelectMsgSize = 8;
inline constexpr uint8_t Settings3ESelectIndex = 2;
inline constexpr uint8_t Settings3ESelectGroup = 3;
// The constants a write carries at bytes 13 and 15.
inline constexpr uint8_t Settings3EItemByte13 = 9;
inline constexpr uint8_t Settings3EItemByte15 = 0;
// The reply's id for an id the element lists without an item.
inline constexpr uint8_t Settings3ENoItem = 0xFF;
inline constexpr uint32_t Settings3EStatusNoSuchId = 0x3E06;
inline constexpr uint32_t Settings3EStatusBadRecord = 0x3E07;
inline constexpr uint32_t Settings3EStatusPastLast = 0x3E0C;

// --- 0x3900 ---------------------------------------------------------------------

// A setting of a group: the reply's element of a read, the item of a write.
struct SETTINGS39_ELEMENT {
  uint32_t size;  // 24
  uint8_t group;
  uint8_t byte;   // the flag of a text setting
  uint8_t unread6[2];
  uint32_t set;   // 1 for a setting that holds a value
  uint8_t valueType;
  uint8_t kind;   // Settings39KindText, Settings39KindFile, else a number
  uint8_t unread14[2];
  union {
    uint32_t number;
    BSTR text;  // Settings39KindText
  } value;
};
static_assert(sizeof(SETTINGS39_ELEMENT) == 24);
static_assert(offsetof(SETTINGS39_ELEMENT, group) == 4);
static_assert(offsetof(SETTINGS39_ELEMENT, byte) == 5);
static_assert(offsetof(SETTINGS39_ELEMENT, set) == 8);
static_assert(offsetof(SETTINGS39_ELEMENT, valueType) == 12);
static_assert(offsetof(SETTINGS39_ELEMENT, kind) == 13);
static_assert(offsetof(SETTINGS39_ELEMENT, value) == 16);

// VeskMsgSettings39Read.
struct SETTINGS39_READ_MSG {
  uint32_t size;  // 32
  uint8_t one;
  uint8_t group;  // 1 to 8
  uint8_t idCount;  // 20
  uint8_t zero;
  uint8_t* ids;
  uint8_t count;  // reply
  uint8_t unread17[7];
  SETTINGS39_ELEMENT* elements;  // reply
};
static_assert(sizeof(SETTINGS39_READ_MSG) == 32);
static_assert(offsetof(SETTINGS39_READ_MSG, one) == 4);
static_assert(offsetof(SETTINGS39_READ_MSG, group) == 5);
static_assert(offsetof(SETTINGS39_READ_MSG, idCount) == 6);
static_assert(offsetof(SETTINGS39_READ_MSG, ids) == 8);
static_assert(offsetof(SETTINGS39_READ_MSG, count) == 16);
static_assert(offsetof(SETTINGS39_READ_MSG, elements) == 24);

// VeskMsgSettings39Write.
struct SETTINGS39_WRITE_MSG {
  uint32_t size;  // 16
  uint8_t one;
  uint8_t unread5[3];
  SETTINGS39_ELEMENT* item;
};
static_assert(sizeof(SETTINGS39_WRITE_MSG) == 16);
static_assert(offsetof(SETTINGS39_WRITE_MSG, item) == 8);

// VeskMsgSettings39State (reply bytes 4 and 5) and VeskMsgSettings39End (the
// closing byte at 4).
struct SETTINGS39_STATE_MSG {
  uint32_t size;  // 0 for the state, 8 for the end
  uint8_t first;
  uint8_t second;
  uint16_t zero;
};
static_assert(sizeof(SETTINGS39_STATE_MSG) == 8);

inline constexpr uint32_t Settings39ReadMsgSize = 32;
inline constexpr uint32_t Settings39WriteMsgSize = 16;
inline constexpr uint32_t Settings39ElementSize = 24;
inline constexpr uint32_t Settings39EndMsgSize = 8;
inline constexpr uint8_t Settings39IdCount = 20;
inline constexpr uint8_t Settings39FirstGroup = 1;
inline constexpr uint8_t Settings39LastGroup = 8;
inline constexpr uint8_t Settings39KindFile = 3;
inline constexpr uint8_t Settings39KindText = 0x0C;
inline constexpr uint8_t Settings39ValueTypeFile = 8;
inline constexpr uint32_t Settings39NoFile = 100;
inline constexpr uint32_t Settings39StatusNoGroup = 0x3902;
inline constexpr uint32_t Settings39StatusPastLast = 0x3906;
inline constexpr uint32_t Settings39StatusBadRecord = 0x3907;
