// The phonebook message group of the connectivity layer (0x301 to 0x30E), the
// contact files' paths and ids (0x6D01, 0x6D02) and the change notification
// 0x31E: the records of its messages, the 72-byte field of an entry or
// record, and the statuses a feature phone answers in the group's range.
//
// A record's first u32 is its size where the full backup sends one; the
// content classes send 0 in the session, write and delete messages.
//
// The caller owns each record; the layer writes the reply fields into it.
// Arrays in a reply are COM task memory (`CoTaskMemFree`), its texts `BSTR`s;
// the arrays of a request are the caller's, also task memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Types.h"

// The message ids are in the library's catalogue of the layer's messages;
// the phone's side names them itself.

// PhonebookMemory.
inline constexpr uint8_t PhonebookMemoryPhone = 5;
inline constexpr uint8_t PhonebookMemorySim = 6;

// PhonebookReadMode.
inline constexpr uint8_t PhonebookReadAt = 1;
inline constexpr uint8_t PhonebookReadFirst = 2;
inline constexpr uint8_t PhonebookReadLast = 3;
inline constexpr uint8_t PhonebookReadNext = 4;

inline constexpr uint16_t PhonebookNoLocation = 0xFFFF;

// Device field types with a meaning of their own; the rest are texts or not
// read (see IsPhonebookTextType in content/qel/PhoneBookMessages.h).
inline constexpr uint8_t PhonebookTypeName = 0x07;
inline constexpr uint8_t PhonebookTypeFirstName = 0x46;
inline constexpr uint8_t PhonebookTypeLastName = 0x47;
inline constexpr uint8_t PhonebookTypeAddressText = 0x09;
inline constexpr uint8_t PhonebookTypeNumber = 0x0B;
inline constexpr uint8_t PhonebookTypePicture = 0x33;
inline constexpr uint8_t PhonebookTypeAddress = 0x4A;
inline constexpr uint8_t PhonebookTypeDate = 0x57;
// The address's parts as they are stored apart, 0x4B to 0x50.
inline constexpr uint8_t PhonebookTypeAddressFirstPart = 0x4B;
inline constexpr uint8_t PhonebookTypeAddressLastPart = 0x50;
inline constexpr uint8_t PhonebookTypeRecordReference = 0x43;

// The types whose value is a u32 number.
constexpr bool IsPhonebookNumberType(uint8_t type) {
  switch (type) {
    case 0x0C: case 0x19: case 0x1C: case 0x1E: case 0x28: case 0x2F: case 0x40: case 0x43:
      return true;
    default:
      return false;
  }
}
// The types whose value is the id of a phone file (pictures, a ringtone).
constexpr bool IsPhonebookFileType(uint8_t type) { return type == 0x33 || type == 0x37 || type == 0x45; }
// The information entry kind that lists number types.
inline constexpr uint8_t PhonebookInfoNumberKind = 0x32;
// The u32 value of an address field.
inline constexpr uint32_t PhonebookAddressValue = 56;

// The date of a field of type 0x57.
struct PHONEBOOK_DATE {
  uint16_t year;
  uint8_t parts[4];
};
static_assert(sizeof(PHONEBOOK_DATE) == 6);

struct PHONEBOOK_FIELD {
  uint32_t size;       // PhonebookFieldSize in the full backup's requests, else 0
  uint8_t index;       // the position of the field in its entry
  uint8_t zero5;
  uint16_t zero6;
  uint8_t numberType;  // fields of type 0x0B
  uint8_t type;        // device field type
  uint8_t zero10[6];
  union {
    BSTR text;
    uint32_t pictureId;  // the files 0x33, 0x37, 0x45: an id 0x6D01 resolves
    uint32_t number;     // the number types (IsPhonebookNumberType)
    PHONEBOOK_DATE date;  // 0x57
    uint32_t addressValue;  // 0x4A: PhonebookAddressValue
  } value;
  BSTR addressTexts[6];  // 0x4A only: the parts 0x4B to 0x50
};
static_assert(sizeof(PHONEBOOK_FIELD) == 72);
static_assert(offsetof(PHONEBOOK_FIELD, index) == 4);
static_assert(offsetof(PHONEBOOK_FIELD, numberType) == 8);
static_assert(offsetof(PHONEBOOK_FIELD, type) == 9);
static_assert(offsetof(PHONEBOOK_FIELD, value) == 16);
static_assert(offsetof(PHONEBOOK_FIELD, addressTexts) == 24);

inline constexpr uint32_t PhonebookFieldSize = 72;

// VeskMsgPhonebookOpen and VeskMsgPhonebookClose.
struct PHONEBOOK_SESSION_MSG {
  uint32_t size;  // PhonebookSessionMsgSize, or 0
  uint8_t memory;
  uint8_t padding[3];
};
static_assert(sizeof(PHONEBOOK_SESSION_MSG) == 8);
static_assert(offsetof(PHONEBOOK_SESSION_MSG, memory) == 4);

inline constexpr uint32_t PhonebookSessionMsgSize = 8;

// VeskMsgPhonebookRead: request and reply.
struct PHONEBOOK_ENTRY_MSG {
  uint32_t size;     // 32 in a listing's requests, 0 in the read of one entry
  uint8_t mode;      // PhonebookReadMode
  uint8_t one;       // 1
  uint8_t listing;   // 1 in a listing's requests, else 0
  uint8_t memory;
  uint16_t location;  // the reply puts the location of the entry it returns here
  uint8_t padding10[2];
  uint32_t value;    // reply: the high half of the entry key
  uint8_t fieldCount;  // reply
  uint8_t padding17[7];
  PHONEBOOK_FIELD* fields;  // reply: task memory
};
static_assert(sizeof(PHONEBOOK_ENTRY_MSG) == 32);
static_assert(offsetof(PHONEBOOK_ENTRY_MSG, mode) == 4);
static_assert(offsetof(PHONEBOOK_ENTRY_MSG, memory) == 7);
static_assert(offsetof(PHONEBOOK_ENTRY_MSG, location) == 8);
static_assert(offsetof(PHONEBOOK_ENTRY_MSG, value) == 12);
static_assert(offsetof(PHONEBOOK_ENTRY_MSG, fieldCount) == 16);
static_assert(offsetof(PHONEBOOK_ENTRY_MSG, fields) == 24);

inline constexpr uint32_t PhonebookListingMsgSize = 32;

// VeskMsgPhonebookWrite (a whole entry) and VeskMsgPhonebookWriteField (one
// field of an existing entry; index 0 adds a field).
struct PHONEBOOK_WRITE_MSG {
  uint32_t size;  // PhonebookRecordMsgSize, or 0
  uint8_t memory;
  uint8_t zero5;
  uint16_t location;  // PhonebookNoLocation for a new entry; the reply holds the location written
  uint8_t fieldCount;
  uint8_t zero9[7];
  PHONEBOOK_FIELD* fields;  // task memory, the caller's
};
static_assert(sizeof(PHONEBOOK_WRITE_MSG) == 24);
static_assert(offsetof(PHONEBOOK_WRITE_MSG, memory) == 4);
static_assert(offsetof(PHONEBOOK_WRITE_MSG, location) == 6);
static_assert(offsetof(PHONEBOOK_WRITE_MSG, fieldCount) == 8);
static_assert(offsetof(PHONEBOOK_WRITE_MSG, fields) == 16);

inline constexpr uint32_t PhonebookRecordMsgSize = 24;

// VeskMsgPhonebookReadNext and VeskMsgPhonebookRestoreEntry: the phone's
// records, apart from the memories' entries, each under a u16 id.
struct PHONEBOOK_RECORD_MSG {
  uint32_t size;  // PhonebookRecordMsgSize
  uint8_t mode;   // PhonebookReadFirst with PhonebookNoLocation, then PhonebookReadNext; 1 to restore
  uint8_t zero5;
  uint16_t id;    // reply of a read: the record's id
  uint8_t fieldCount;
  uint8_t zero9[7];
  PHONEBOOK_FIELD* fields;  // task memory: the reply's, or the caller's
};
static_assert(sizeof(PHONEBOOK_RECORD_MSG) == 24);
static_assert(offsetof(PHONEBOOK_RECORD_MSG, mode) == 4);
static_assert(offsetof(PHONEBOOK_RECORD_MSG, id) == 6);
static_assert(offsetof(PHONEBOOK_RECORD_MSG, fieldCount) == 8);
static_assert(offsetof(PHONEBOOK_RECORD_MSG, fields) == 16);

inline constexpr uint8_t PhonebookRecordRestore = 1;

// VeskMsgPhonebookDelete as the content classes send it; the full backup
// sends the 12 bytes of PHONEBOOK_CLEAR_MSG, laid out alike.
struct PHONEBOOK_DELETE_MSG {
  uint32_t zero;
  uint16_t location;
  uint8_t memory;
  uint8_t all;  // 0xFF
  uint8_t zero8;
  uint8_t padding[7];
};
static_assert(sizeof(PHONEBOOK_DELETE_MSG) == 16);
static_assert(offsetof(PHONEBOOK_DELETE_MSG, location) == 4);
static_assert(offsetof(PHONEBOOK_DELETE_MSG, memory) == 6);
static_assert(offsetof(PHONEBOOK_DELETE_MSG, all) == 7);

// VeskMsgPhonebookDelete of a whole memory: location PhonebookNoLocation, all 0xFF.
struct PHONEBOOK_CLEAR_MSG {
  uint32_t size;  // PhonebookClearMsgSize
  uint16_t location;
  uint8_t memory;
  uint8_t all;
  uint8_t zero8;
  uint8_t padding[3];
};
static_assert(sizeof(PHONEBOOK_CLEAR_MSG) == 12);
static_assert(offsetof(PHONEBOOK_CLEAR_MSG, location) == offsetof(PHONEBOOK_DELETE_MSG, location));
static_assert(offsetof(PHONEBOOK_CLEAR_MSG, memory) == offsetof(PHONEBOOK_DELETE_MSG, memory));
static_assert(offsetof(PHONEBOOK_CLEAR_MSG, all) == offsetof(PHONEBOOK_DELETE_MSG, all));

inline constexpr uint32_t PhonebookClearMsgSize = 12;
inline constexpr uint8_t PhonebookDeleteAll = 0xFF;

// VeskMsgPhonebookMemoryStatus.
struct PHONEBOOK_MEMORY_STATUS_MSG {
  uint32_t size;  // PhonebookMemoryStatusMsgSize
  uint8_t memory;
  uint8_t zero5[9];
  uint16_t used;  // reply: the entries the memory holds
  uint8_t zero16[4];
};
static_assert(sizeof(PHONEBOOK_MEMORY_STATUS_MSG) == 20);
static_assert(offsetof(PHONEBOOK_MEMORY_STATUS_MSG, memory) == 4);
static_assert(offsetof(PHONEBOOK_MEMORY_STATUS_MSG, used) == 14);

inline constexpr uint32_t PhonebookMemoryStatusMsgSize = 20;

// VeskMsgPhonebookDeleteField.
struct PHONEBOOK_FIELD_DELETE_MSG {
  uint32_t zero;
  uint16_t location;
  uint8_t memory;
  uint8_t index;
  uint8_t type;  // kind 2: 0x0B
  uint8_t zero9[3];
};
static_assert(sizeof(PHONEBOOK_FIELD_DELETE_MSG) == 12);
static_assert(offsetof(PHONEBOOK_FIELD_DELETE_MSG, location) == 4);
static_assert(offsetof(PHONEBOOK_FIELD_DELETE_MSG, memory) == 6);
static_assert(offsetof(PHONEBOOK_FIELD_DELETE_MSG, index) == 7);
static_assert(offsetof(PHONEBOOK_FIELD_DELETE_MSG, type) == 8);

// One field type a memory takes.
struct PHONEBOOK_INFO_ENTRY {
  uint8_t unread0[4];
  uint8_t kind;  // PhonebookInfoNumberKind lists number types
  uint8_t type;  // a device field type the memory takes
  uint8_t unread6[4];
  uint8_t numberTypeCount;
  uint8_t unread11[5];
  uint8_t* numberTypes;  // kind 0x32: task memory
};
static_assert(sizeof(PHONEBOOK_INFO_ENTRY) == 24);
static_assert(offsetof(PHONEBOOK_INFO_ENTRY, kind) == 4);
static_assert(offsetof(PHONEBOOK_INFO_ENTRY, type) == 5);
static_assert(offsetof(PHONEBOOK_INFO_ENTRY, numberTypeCount) == 10);
static_assert(offsetof(PHONEBOOK_INFO_ENTRY, numberTypes) == 16);

// VeskMsgPhonebookInfo.
struct PHONEBOOK_INFO_MSG {
  uint32_t size;  // 16
  uint8_t memory;
  uint8_t entryCount;  // reply
  uint8_t padding[2];
  PHONEBOOK_INFO_ENTRY* entries;  // reply: task memory
};
static_assert(sizeof(PHONEBOOK_INFO_MSG) == 16);
static_assert(offsetof(PHONEBOOK_INFO_MSG, memory) == 4);
static_assert(offsetof(PHONEBOOK_INFO_MSG, entryCount) == 5);
static_assert(offsetof(PHONEBOOK_INFO_MSG, entries) == 8);

inline constexpr uint32_t PhonebookInfoMsgSize = 16;

// VeskMsgContactPicture.
struct CONTACT_PICTURE_MSG {
  uint32_t size;  // 16
  uint32_t pictureId;
  BSTR path;  // reply: the picture file's full path on the phone
};
static_assert(sizeof(CONTACT_PICTURE_MSG) == 16);
static_assert(offsetof(CONTACT_PICTURE_MSG, path) == 8);

inline constexpr uint32_t ContactPictureMsgSize = 16;

// VeskMsgContactPictureWrite: a phone file registered for the phonebook's
// file fields; the reply's id is the one 0x6D01 resolves.
struct CONTACT_PICTURE_WRITE_MSG {
  uint32_t size;  // ContactPictureWriteMsgSize
  uint32_t zero4;
  const WCHAR* path;  // the caller's: a phone path without its two leading backslashes, "C:\..."
  uint32_t pictureId;  // reply
  uint32_t zero20;
};
static_assert(sizeof(CONTACT_PICTURE_WRITE_MSG) == 24);
static_assert(offsetof(CONTACT_PICTURE_WRITE_MSG, path) == 8);
static_assert(offsetof(CONTACT_PICTURE_WRITE_MSG, pictureId) == 16);

inline constexpr uint32_t ContactPictureWriteMsgSize = 24;

// The payload of VeskNtfPhonebook; byte 14 is the change.
struct PHONEBOOK_CHANGE_NTF {
  uint8_t unread[14];
  uint8_t change;  // PhonebookChange
  uint8_t unread15;
};
static_assert(sizeof(PHONEBOOK_CHANGE_NTF) == 16);
static_assert(offsetof(PHONEBOOK_CHANGE_NTF, change) == 14);

// PhonebookChange.
inline constexpr uint8_t PhonebookChangeNew = 1;
inline constexpr uint8_t PhonebookChangeDeleted = 2;
inline constexpr uint8_t PhonebookChangeChanged = 3;
inline constexpr uint8_t PhonebookChangeCleared = 4;

// Statuses of the group, as a feature phone answers them.
inline constexpr uint32_t PhonebookStatusBadRecord = 809;
inline constexpr uint32_t PhonebookStatusMemoryFull = 815;
inline constexpr uint32_t PhonebookStatusEmpty = 816;  // no entry at all, or none at the location
inline constexpr uint32_t PhonebookStatusStoreFailed = 817;
inline constexpr uint32_t PhonebookStatusEntryFull = 818;  // no room for another field in the entry
inline constexpr uint32_t PhonebookStatusBadField = 819;
inline constexpr uint32_t PhonebookStatusNoSim = 831;
inline constexpr uint32_t PhonebookStatusNoRecord = 820;  // no record at all
inline constexpr uint32_t PhonebookStatusNoPicture = 835;
