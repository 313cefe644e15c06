// The PIM family: one handle serves one content of one phone (contacts 1,
// calendar 2, text messages 4, multimedia messages 5; the content types of
// RuvContentAccess.h). A caller opens a handle, lists the content's folders
// (target paths), selects one, lists the identifiers of its items and reads,
// writes or deletes single items, as the handler's native record (format 1,
// ItemDataNative) or as versit text in a VERSIT_DATA (format 2,
// ItemDataVersit; reads only).
//
// Every export answers, in this order: 0x80100004 while RuvInitialize's count
// is 0; 0x80100012 for a null pointer argument; 0x80100013 for a value out of
// range; 0x80100014 for a handle that is not an open PIM handle (a backup
// handle included); then the handler's answer. RuvUnInitialize does not close
// PIM handles: they answer 0x80100004 until the library is initialised again.
//
// What a read hands out is released only by RuvFreeItemData of the same
// handle. The arrays of the native records are COM task memory and their
// texts BSTRs; a format-2 read's text comes from the global operator new.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RuvCallbacks.h"
#include "RuvContentAccess.h"
#include "RuvExport.h"
#include "RuvPlatform.h"

// An item identifier: 255 bytes, packed at 255-byte steps in a list. What the
// bytes hold is the handler's; a caller hands back what a listing or a write
// gave it.
struct PIM_UID {
  uint8_t bytes[255];
};
static_assert(sizeof(PIM_UID) == 255);
static_assert(alignof(PIM_UID) == 1);

// One folder of a content. RuvGetTargetPaths hands out an array in COM task
// memory with a BSTR name per record; the caller frees the names with
// SysFreeString and the array with CoTaskMemFree.
struct TARGET_PATH {
  uint32_t id;      // PimFolderCalendar, PimFolderPhoneBook or a message folder
  uint32_t length;  // characters of the name
  BSTR name;
};
static_assert(sizeof(TARGET_PATH) == 16);
static_assert(offsetof(TARGET_PATH, length) == 4);
static_assert(offsetof(TARGET_PATH, name) == 8);

inline constexpr uint32_t PimFolderCalendar = 1;   // "Calendar"
inline constexpr uint32_t PimFolderPhoneBook = 5;  // "PhoneBook"

// PimEvent: what a handle's callbacks and listeners are told.
inline constexpr uint32_t PimEventItemReceived = 1;
inline constexpr uint32_t PimEventItemChanged = 2;

// The phone's local time, without offsets. The empty one (no time) has size
// 12 and every other byte 0.
struct PIM_DATE_TIME {
  uint32_t size;  // 12
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t zero;
};
static_assert(sizeof(PIM_DATE_TIME) == 12);
static_assert(offsetof(PIM_DATE_TIME, year) == 4);
static_assert(offsetof(PIM_DATE_TIME, second) == 10);

inline constexpr uint32_t PimDateTimeSize = 12;

// PimCalendarFieldType.
inline constexpr uint32_t PimCalendarFieldText = 0x101;        // the entry's text
inline constexpr uint32_t PimCalendarFieldSecondText = 0x102;  // its second text
// A text, or for entry type 3 a number. Entry type 2 needs it; the phone has
// no place for it in entry types 1, 4, 5 and 6, whose writes leave it out.
inline constexpr uint32_t PimCalendarFieldThird = 0x103;

struct PIM_CALENDAR_FIELD {
  uint32_t zero;
  uint32_t sixteen;  // 16
  uint32_t type;     // PimCalendarFieldType
  uint32_t reserved;
  union {
    BSTR text;
    uint32_t number;  // the 0x103 field of entry type 3
  } value;
};
static_assert(sizeof(PIM_CALENDAR_FIELD) == 24);
static_assert(offsetof(PIM_CALENDAR_FIELD, type) == 8);
static_assert(offsetof(PIM_CALENDAR_FIELD, value) == 16);

// The calendar's native record (format 1). A record handed to a read has its
// size set and everything else 0, the date-times included.
struct PIM_CALENDAR_DATA {
  uint32_t size;       // 72
  uint32_t entryType;  // 1 to 6, the phone's entry types
  PIM_DATE_TIME dateTime1;  // start
  PIM_DATE_TIME dateTime2;  // end
  PIM_DATE_TIME dateTime3;
  uint32_t code;            // 0 to 4; a non-zero code brings date-time 4 in
  PIM_DATE_TIME dateTime4;  // the alarm
  uint8_t fieldCount;
  PIM_CALENDAR_FIELD* fields;  // COM task memory
};
static_assert(sizeof(PIM_CALENDAR_DATA) == 72);
static_assert(offsetof(PIM_CALENDAR_DATA, dateTime1) == 8);
static_assert(offsetof(PIM_CALENDAR_DATA, dateTime2) == 20);
static_assert(offsetof(PIM_CALENDAR_DATA, dateTime3) == 32);
static_assert(offsetof(PIM_CALENDAR_DATA, code) == 44);
static_assert(offsetof(PIM_CALENDAR_DATA, dateTime4) == 48);
static_assert(offsetof(PIM_CALENDAR_DATA, fieldCount) == 60);
static_assert(offsetof(PIM_CALENDAR_DATA, fields) == 64);

inline constexpr uint32_t PimCalendarDataSize = 72;

// PimContactFieldType, by group (the PIM_CONTACT_DATA group it belongs to).
// Group 1, names:
inline constexpr uint32_t PimContactName = 0x01;
inline constexpr uint32_t PimContactFirstName = 0x02;
inline constexpr uint32_t PimContactLastName = 0x04;
// Group 2, numbers:
inline constexpr uint32_t PimContactNumber = 0x20;
inline constexpr uint32_t PimContactHomeNumber = 0x21;
inline constexpr uint32_t PimContactWorkNumber = 0x22;
inline constexpr uint32_t PimContactMobileNumber = 0x26;
inline constexpr uint32_t PimContactFaxNumber = 0x27;
inline constexpr uint32_t PimContactPagerNumber = 0x28;
// Group 3, addresses and other texts:
inline constexpr uint32_t PimContactAddress = 0x41;  // a PIM_CONTACT_ADDRESS
inline constexpr uint32_t PimContactEmail = 0x44;
inline constexpr uint32_t PimContactUrl = 0x45;
inline constexpr uint32_t PimContactText = 0x46;
// Group 4:
inline constexpr uint32_t PimContactNote = 0x61;

inline constexpr uint32_t PimContactGroupCount = 4;

// A postal address in seven texts. A read fills S1 to S6 from the phone's
// structured address, or S1 alone from a one-text address; S0 is never
// sent to the phone.
struct PIM_CONTACT_ADDRESS {
  uint32_t size;  // 64
  BSTR slots[7];
};
static_assert(sizeof(PIM_CONTACT_ADDRESS) == 64);
static_assert(offsetof(PIM_CONTACT_ADDRESS, slots) == 8);

inline constexpr uint32_t PimContactAddressSize = 64;

struct PIM_CONTACT_FIELD {
  uint32_t zero;
  uint32_t group;  // 1 to 4
  uint32_t type;   // PimContactFieldType
  uint32_t reserved;
  union {
    BSTR text;
    PIM_CONTACT_ADDRESS* address;  // PimContactAddress; COM task memory
  } value;
};
static_assert(sizeof(PIM_CONTACT_FIELD) == 24);
static_assert(offsetof(PIM_CONTACT_FIELD, group) == 4);
static_assert(offsetof(PIM_CONTACT_FIELD, type) == 8);
static_assert(offsetof(PIM_CONTACT_FIELD, value) == 16);

// The contacts' native record (format 1): four field groups, each a count
// and a COM task-memory array of that many fields. A record handed to a read
// has its size set and everything else 0.
struct PIM_CONTACT_DATA {
  uint32_t size;  // 64
  uint8_t count1;  // names
  PIM_CONTACT_FIELD* fields1;
  uint8_t count2;  // numbers
  PIM_CONTACT_FIELD* fields2;
  uint8_t count3;  // addresses and other texts
  PIM_CONTACT_FIELD* fields3;
  uint8_t count4;
  PIM_CONTACT_FIELD* fields4;
};
static_assert(sizeof(PIM_CONTACT_DATA) == 64);
static_assert(offsetof(PIM_CONTACT_DATA, count1) == 4);
static_assert(offsetof(PIM_CONTACT_DATA, fields1) == 8);
static_assert(offsetof(PIM_CONTACT_DATA, count2) == 16);
static_assert(offsetof(PIM_CONTACT_DATA, fields2) == 24);
static_assert(offsetof(PIM_CONTACT_DATA, count3) == 32);
static_assert(offsetof(PIM_CONTACT_DATA, fields3) == 40);
static_assert(offsetof(PIM_CONTACT_DATA, count4) == 48);
static_assert(offsetof(PIM_CONTACT_DATA, fields4) == 56);

inline constexpr uint32_t PimContactDataSize = 64;

// The text messages' native record (format 1). The flags are those of
// CA_SMS_DATA: bits 0-3 1 or 2, bits 4-7 the alphabet (0x10 GSM 7-bit, 0x20
// 8-bit data, 0x40 UCS-2), bits 8-11 the MessageStatus, bits 12-15 the kind
// (1 received, 2 the phone's own, 3 outgoing). The text is UTF-16, or the raw
// bytes of 8-bit data; text and address array are COM task memory, the
// address a BSTR. A record handed to a read has its size set and everything
// else 0.
struct PIM_SMS_DATA {
  uint32_t size;  // 56
  uint32_t flags;
  uint32_t textLength;  // bytes
  uint8_t* text;
  uint8_t addressCount;
  ITEM_ADDRESS* addresses;
  PIM_DATE_TIME date;  // the phone's local time; year 0 means none
};
static_assert(sizeof(PIM_SMS_DATA) == 56);
static_assert(offsetof(PIM_SMS_DATA, text) == 16);
static_assert(offsetof(PIM_SMS_DATA, addressCount) == 24);
static_assert(offsetof(PIM_SMS_DATA, addresses) == 32);
static_assert(offsetof(PIM_SMS_DATA, date) == 40);

inline constexpr uint32_t PimSmsDataSize = 56;

// The other party of a multimedia message.
struct PIM_MMS_ADDRESS {
  uint32_t zero;
  uint32_t kind;  // AddressEmail when the text holds an at sign, else AddressPhone
  BSTR address;
};
static_assert(sizeof(PIM_MMS_ADDRESS) == 16);

// The multimedia messages' native record (format 1): the MMS PDU as the
// phone keeps it. Flags bits 8-11 are the MessageStatus; the address record
// and the data are COM task memory. A record handed to a read has its size
// set and its flags, data size and data 0.
struct PIM_MMS_DATA {
  uint32_t size;  // 48
  uint32_t flags;
  uint8_t addressCount;
  PIM_MMS_ADDRESS* address;
  PIM_DATE_TIME date;  // the file name's time; year 0 means none
  uint32_t dataSize;
  uint8_t* data;
};
static_assert(sizeof(PIM_MMS_DATA) == 48);
static_assert(offsetof(PIM_MMS_DATA, address) == 16);
static_assert(offsetof(PIM_MMS_DATA, date) == 24);
static_assert(offsetof(PIM_MMS_DATA, dataSize) == 36);
static_assert(offsetof(PIM_MMS_DATA, data) == 40);

inline constexpr uint32_t PimMmsDataSize = 48;

// The callback of RuvRegisterPIMNotifyCallback: content type, PimEvent, the
// item's identifier or null.
using PimNotifyCallback = void (*)(uint32_t contentType, uint32_t event, uint8_t* itemId);

// Ordinal 100. Checks media, handle and serial for null, then a non-empty
// serial and a content type of 1 to 7; only then is *handle set to null. The
// phone is found (its medium chosen into *media) and the handler of the
// content and the phone's access method opened; 0x80100023 for a content or
// method that no handler serves. The access methods are read from the
// device-information server on the calling thread, which must be in a COM
// apartment (see CoInitializeEx in RuvPlatform.h): outside any, the open
// answers 0x80100000. A smartphone's handle calls the PIM server on the
// caller's threads through what the open obtained: every call on it comes
// from a thread in an apartment, from the opening thread itself when that
// one is single-threaded.
RUV_EXPORT uint32_t RuvOpenPIM(const char16_t* serial, uint32_t* media, uint32_t contentType, void** handle);
// Ordinal 101. Answers the handler's close and frees the handle whatever the
// close answered. The handle is refused from now on; the close waits for every
// call and delivery of the handle still running on other threads. Made from
// inside one of the handle's own deliveries it answers 0 at once, and the
// handle goes when that delivery has returned. Of several closes of one
// handle one closes it; the others answer 0x80100014.
RUV_EXPORT uint32_t RuvClosePIM(void* handle);
// Ordinal 102. See TARGET_PATH for freeing what it hands out.
RUV_EXPORT uint32_t RuvGetTargetPaths(void* handle, uint16_t* count, TARGET_PATH** paths);
// Ordinal 103. 0x80100013 for id 0 or length 0 (tested first), 0x80100012 for
// a null name, 0x80100013 for an empty one. The handle keeps the name up to
// its terminator, at most `length` characters.
RUV_EXPORT uint32_t RuvSetTargetPath(void* handle, TARGET_PATH path);
// Ordinal 104. After the pointer checks *count is 0 and *list null, also when
// the handle is refused. The list is COM task memory, `count` identifiers at
// 255-byte steps; the caller frees it with CoTaskMemFree.
RUV_EXPORT uint32_t RuvGetUIDList(void* handle, uint32_t* count, PIM_UID** list);
// Ordinal 105. Format 1 or 2; `item` is the empty record or VERSIT_DATA to fill.
RUV_EXPORT uint32_t RuvReadItem(void* handle, const PIM_UID* uid, uint32_t format, void* item);
// Ordinal 106. Format 1 only. Writes a new item; *uid becomes its identifier,
// or 255 zero bytes when the phone took it but it could not be read back.
RUV_EXPORT uint32_t RuvWriteItem(void* handle, PIM_UID* uid, uint32_t format, void* item);
// Ordinal 107.
RUV_EXPORT uint32_t RuvDeleteItem(void* handle, const PIM_UID* uid);
// Ordinal 108. Format 1 or 2; a freed VERSIT_DATA is zeroed, so freeing it
// again answers 0x80100013.
RUV_EXPORT uint32_t RuvFreeItemData(void* handle, uint32_t format, void* item);
// Ordinal 109. Operation 0 registers, 1 unregisters; each callback is held
// once, and unregistering one that is not held succeeds.
RUV_EXPORT uint32_t RuvRegisterPIMNotifyCallback(void* handle, uint32_t operation, PimNotifyCallback callback);
