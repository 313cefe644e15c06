// The content-access family: the records it exchanges with its callers, its
// notification codes, the caller interfaces and callback forms, and the free
// functions for the records it hands out.
//
// Every record begins with a u32 size field that the receiver tests before it
// reads anything else. Layouts are those of the 64-bit form and are checked
// below. Texts are BSTRs; arrays and blocks the family hands out are
// process-heap blocks unless a field says otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "RuvExport.h"
#include "RuvPlatform.h"

// Content types; GetContentType of every content class answers one.
inline constexpr uint32_t ContentContacts = 1;
inline constexpr uint32_t ContentCalendar = 2;
inline constexpr uint32_t ContentNotes = 3;
inline constexpr uint32_t ContentSms = 4;
inline constexpr uint32_t ContentMms = 5;
inline constexpr uint32_t ContentBookmarks = 6;

// ItemDataFormat: the native record of the content type, or a VERSIT_DATA.
inline constexpr uint32_t ItemDataNative = 1;
inline constexpr uint32_t ItemDataVersit = 2;

// CaReadFlags of CAReadItem.
inline constexpr uint32_t CaReadFromCache = 1;  // answer from the PC-side store when it holds the item
inline constexpr uint32_t CaReadMarkRead = 2;   // mark an unread message read after the read

// CaEvent: the notification codes of a connection.
inline constexpr uint32_t CaEventListProgress = 1;  // one item of a listing was listed
inline constexpr uint32_t CaEventNewContent = 2;
inline constexpr uint32_t CaEventItemChanged = 3;
inline constexpr uint32_t CaEventContentChanged = 4;
inline constexpr uint32_t CaEventStoreNotice5 = 5;
inline constexpr uint32_t CaEventStoreNotice6 = 6;
inline constexpr uint32_t CaEventConnectionLost = 7;

// CaFolderOptions.
inline constexpr uint32_t CaFolderOrdinary = 0x701;
inline constexpr uint32_t CaFolderMarked = 8;

struct CA_ITEM_ID {
  uint32_t size;      // 32
  uint32_t folderId;  // the CA folder id the item was listed in or is written to
  uint32_t index;     // 1-based entry of the connection's item table; high 16 bits set: temporary
  uint32_t keyLength;
  uint8_t* key;  // the device-side identity; 8 bytes are read big-endian as the cache key
  uint32_t reserved;
};
static_assert(sizeof(CA_ITEM_ID) == 32);
static_assert(offsetof(CA_ITEM_ID, keyLength) == 12);
static_assert(offsetof(CA_ITEM_ID, key) == 16);
static_assert(offsetof(CA_ITEM_ID, reserved) == 24);

struct CA_ID_LIST {
  uint32_t size;  // 16
  uint32_t count;
  CA_ITEM_ID* items;  // process heap, freed with CAFreeIdListStructure
};
static_assert(sizeof(CA_ID_LIST) == 16);
static_assert(offsetof(CA_ID_LIST, items) == 8);

struct CA_FOLDER_INFO {
  uint32_t size;  // 56
  uint32_t folderId;
  uint32_t options;  // CaFolderOptions
  BSTR name;         // "\" for the root
  BSTR path;         // "\" for the root
  uint32_t subFolderCount;
  CA_FOLDER_INFO* subFolders;  // process heap array of full records
  CA_FOLDER_INFO* parent;      // null in the root
};
static_assert(sizeof(CA_FOLDER_INFO) == 56);
static_assert(offsetof(CA_FOLDER_INFO, name) == 16);
static_assert(offsetof(CA_FOLDER_INFO, path) == 24);
static_assert(offsetof(CA_FOLDER_INFO, subFolderCount) == 32);
static_assert(offsetof(CA_FOLDER_INFO, subFolders) == 40);
static_assert(offsetof(CA_FOLDER_INFO, parent) == 48);

// Format 2: versit text, owned by the converter library when it made it.
struct VERSIT_DATA {
  uint32_t size;      // 24
  uint32_t reserved;  // the converter's value, passed on unchanged
  uint32_t length;    // bytes of text
  uint8_t* text;
};
static_assert(sizeof(VERSIT_DATA) == 24);
static_assert(offsetof(VERSIT_DATA, length) == 8);
static_assert(offsetof(VERSIT_DATA, text) == 16);

inline constexpr uint32_t AddressEmail = 1;
inline constexpr uint32_t AddressPhone = 2;

struct ITEM_ADDRESS {
  uint32_t size;  // 16
  uint32_t kind;  // AddressEmail when the text holds an at sign, else AddressPhone
  BSTR address;
};
static_assert(sizeof(ITEM_ADDRESS) == 16);
static_assert(offsetof(ITEM_ADDRESS, address) == 8);

// A record with size 20 and every other byte 0 carries no time (the empty record).
struct ITEM_DATE_TIME {
  uint32_t size;  // 20
  uint16_t year;
  uint8_t month;  // 1-12
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t unused;
  int32_t utcOffset;     // minutes east of UTC: the negated zone bias
  int32_t periodOffset;  // the negated standard or daylight bias in force, else 0
};
static_assert(sizeof(ITEM_DATE_TIME) == 20);
static_assert(offsetof(ITEM_DATE_TIME, year) == 4);
static_assert(offsetof(ITEM_DATE_TIME, second) == 10);
static_assert(offsetof(ITEM_DATE_TIME, utcOffset) == 12);
static_assert(offsetof(ITEM_DATE_TIME, periodOffset) == 16);

// Options of CAFindBegin; the bytes after the size belong to the PC-side store
// (their layout is PELLAM_FIND_OPTIONS in outside/Pellam.h).
struct CA_FIND_OPTIONS {
  uint32_t size;  // 64
  uint8_t storeOptions[60];
};
static_assert(sizeof(CA_FIND_OPTIONS) == 64);

// Native records of format 1.

// Contact field kinds and the subtypes whose values the copies keep.
inline constexpr uint32_t ContactFieldKind1 = 1;
inline constexpr uint32_t ContactFieldKind2 = 2;
inline constexpr uint32_t ContactFieldKind3 = 3;
inline constexpr uint32_t ContactFieldKind4 = 4;
inline constexpr uint32_t ContactSubtypeBlock = 9;         // kind 1: a 20-byte block
inline constexpr uint32_t ContactSubtypeStructured = 0x100;  // kind 3: a CA_CONTACT_STRUCTURED
inline constexpr uint32_t ContactBlockSize = 20;

// Kind 1 subtype 10: a picture, read from the device only.
inline constexpr uint32_t ContactSubtypePicture = 10;
struct CA_CONTACT_PICTURE {
  uint32_t size;  // 32
  uint32_t reserved[3];
  uint32_t byteCount;
  uint32_t reserved2;
  uint8_t* bytes;  // process heap
};
static_assert(sizeof(CA_CONTACT_PICTURE) == 32);
static_assert(offsetof(CA_CONTACT_PICTURE, byteCount) == 16);
static_assert(offsetof(CA_CONTACT_PICTURE, bytes) == 24);

// Kind 3 subtype 0x100: seven texts.
struct CA_CONTACT_STRUCTURED {
  uint32_t size;  // 64
  BSTR texts[7];
};
static_assert(sizeof(CA_CONTACT_STRUCTURED) == 64);
static_assert(offsetof(CA_CONTACT_STRUCTURED, texts) == 8);

struct CA_CONTACT_FIELD {
  uint32_t size;  // 24
  uint32_t fieldId;
  uint32_t kind;  // 1 to 4
  uint32_t subtype;
  void* value;  // a BSTR, the 20-byte block or a CA_CONTACT_STRUCTURED, by kind and subtype
};
static_assert(sizeof(CA_CONTACT_FIELD) == 24);
static_assert(offsetof(CA_CONTACT_FIELD, value) == 16);

inline constexpr uint32_t ContactFieldGroupCount = 4;

// Four field groups, each a count and a process-heap array of that many
// fields: kind-1 fields, numbers (kind 2), kind-3 fields, kind-4 fields.
struct CA_CONTACT_DATA {
  uint32_t size;  // 64
  uint8_t count1;
  CA_CONTACT_FIELD* fields1;
  uint8_t count2;
  CA_CONTACT_FIELD* fields2;
  uint8_t count3;
  CA_CONTACT_FIELD* fields3;
  uint8_t count4;
  CA_CONTACT_FIELD* fields4;
};
static_assert(sizeof(CA_CONTACT_DATA) == 64);
static_assert(offsetof(CA_CONTACT_DATA, count1) == 4);
static_assert(offsetof(CA_CONTACT_DATA, fields1) == 8);
static_assert(offsetof(CA_CONTACT_DATA, count2) == 16);
static_assert(offsetof(CA_CONTACT_DATA, fields4) == 56);

// The groups of a contact in order, for code that treats them alike.
template <class Contact>
struct CA_CONTACT_GROUP_VIEW {
  decltype(&std::declval<Contact&>().count1) count;
  decltype(&std::declval<Contact&>().fields1) fields;
};
template <class Contact>
inline std::array<CA_CONTACT_GROUP_VIEW<Contact>, ContactFieldGroupCount> ContactGroups(Contact& contact) {
  return {{{&contact.count1, &contact.fields1},
           {&contact.count2, &contact.fields2},
           {&contact.count3, &contact.fields3},
           {&contact.count4, &contact.fields4}}};
}

struct CA_NOTE_DATA {
  uint32_t size;  // 16
  uint32_t reserved;
  BSTR text;
};
static_assert(sizeof(CA_NOTE_DATA) == 16);

// CaCalendarFieldType.
inline constexpr uint32_t CalendarFieldText = 0x300;
inline constexpr uint32_t CalendarFieldSecondText = 0x301;
inline constexpr uint32_t CalendarFieldThird = 0x302;  // a text for entry types 1 and 2, a number for 3
inline constexpr uint32_t CalendarFieldKind2First = 0x303;
inline constexpr uint32_t CalendarFieldKind2Second = 0x304;
inline constexpr uint32_t CalendarFieldDeviceText = 0x204;

struct CA_CALENDAR_FIELD {
  uint32_t first;   // 0
  uint32_t second;  // 0
  uint32_t third;   // 16
  uint32_t type;    // CaCalendarFieldType
  union {
    BSTR text;
    uint32_t number;
  } value;
};
static_assert(sizeof(CA_CALENDAR_FIELD) == 24);
static_assert(offsetof(CA_CALENDAR_FIELD, value) == 16);

struct CA_CALENDAR_DATA {
  uint32_t size;  // 112
  uint32_t entryType;
  ITEM_DATE_TIME dateTime1;
  ITEM_DATE_TIME dateTime2;
  uint32_t reserved;
  ITEM_DATE_TIME dateTime3;
  uint32_t code;  // 0 to 4; non-zero brings date-time 4 into play
  ITEM_DATE_TIME dateTime4;
  uint8_t fieldCount;
  CA_CALENDAR_FIELD* fields;  // process heap
};
static_assert(sizeof(CA_CALENDAR_DATA) == 112);
static_assert(offsetof(CA_CALENDAR_DATA, dateTime1) == 8);
static_assert(offsetof(CA_CALENDAR_DATA, reserved) == 48);
static_assert(offsetof(CA_CALENDAR_DATA, dateTime3) == 52);
static_assert(offsetof(CA_CALENDAR_DATA, code) == 72);
static_assert(offsetof(CA_CALENDAR_DATA, dateTime4) == 76);
static_assert(offsetof(CA_CALENDAR_DATA, fieldCount) == 96);
static_assert(offsetof(CA_CALENDAR_DATA, fields) == 104);

// Flags of the message records: bits 8-11 the MessageStatus, bits 12-15 the kind.
inline constexpr uint32_t MessageStatusShift = 8;
inline constexpr uint32_t MessageStatusMask = 0xF00;
inline constexpr uint32_t MessageStatusUnread = 4;

struct CA_SMS_DATA {
  uint32_t size;  // 64
  uint32_t flags;
  uint32_t textLength;  // bytes
  uint8_t* text;        // UTF-16 for the 7-bit and UCS-2 alphabets, raw bytes for 8-bit data
  uint8_t addressCount;
  ITEM_ADDRESS* addresses;  // process heap
  ITEM_DATE_TIME date;
};
static_assert(sizeof(CA_SMS_DATA) == 64);
static_assert(offsetof(CA_SMS_DATA, text) == 16);
static_assert(offsetof(CA_SMS_DATA, addressCount) == 24);
static_assert(offsetof(CA_SMS_DATA, addresses) == 32);
static_assert(offsetof(CA_SMS_DATA, date) == 40);

struct CA_MMS_DATA {
  uint32_t size;  // 56
  uint32_t flags;
  uint8_t addressCount;
  ITEM_ADDRESS* addresses;  // process heap
  ITEM_DATE_TIME date;
  uint32_t dataSize;
  uint8_t* data;  // the MMS PDU, process heap
};
static_assert(sizeof(CA_MMS_DATA) == 56);
static_assert(offsetof(CA_MMS_DATA, addresses) == 16);
static_assert(offsetof(CA_MMS_DATA, date) == 24);
static_assert(offsetof(CA_MMS_DATA, dataSize) == 44);
static_assert(offsetof(CA_MMS_DATA, data) == 48);

struct CA_BOOKMARK_DATA {
  uint32_t size;  // 32
  uint32_t unused;
  BSTR title;
  BSTR url;
  BSTR third;
};
static_assert(sizeof(CA_BOOKMARK_DATA) == 32);

// The caller's interfaces. A return of ErrorCancelled (0x80100020) asks to
// cancel; every other return is ignored.
class ICANotify {
 public:
  // (CaEvent code, value, 0)
  virtual uint32_t OnEvent(uint32_t code, uint32_t value, uint32_t reserved) = 0;

 protected:
  ~ICANotify() = default;
};

class ICAOperationNotify {
 public:
  // (progress kind, index, count, 0, null)
  virtual uint32_t OnProgress(uint32_t kind, uint32_t index, uint32_t count, uint32_t reserved, void* unused) = 0;

 protected:
  ~ICAOperationNotify() = default;
};

// (connection handle, CaEvent code, value, 0)
using CANotifyCallback = uint32_t (*)(void* connection, uint32_t code, uint32_t value, uint32_t reserved);
// (operation handle, progress kind, index, count, 0, null)
using CAOperationCallback = uint32_t (*)(void* operation, uint32_t kind, uint32_t index, uint32_t count,
                                         uint32_t reserved, void* unused);

// Frees the keys and the array of a listing; the count keeps its value. 0,
// 0x80100012 for an unusable list, 0x80100013 for a wrong size.
RUV_EXPORT uint32_t CAFreeIdListStructure(CA_ID_LIST* list);
// Frees the texts and, depth first, the sub-folder arrays of a folder tree;
// the counts keep their values.
RUV_EXPORT uint32_t CAFreeFolderInfoStructure(CA_FOLDER_INFO* folder);
