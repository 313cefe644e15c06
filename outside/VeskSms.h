// The text-message group of the connectivity layer (0x1401 to 0x140A, and
// the notifications 0x20E of a received and 0x140C of a changed message): the
// records of its messages and the statuses a feature phone answers in the
// group's range.
//
// The caller owns each record; the layer writes the reply fields into it.
// Blocks in a reply are COM task memory (`CoTaskMemFree`), its texts `BSTR`s.
// Fields without a name are zero in a request and not read in a reply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Types.h"


// Device folder codes of the phone's standard folders; a phone may list
// folders of its own under other codes.
inline constexpr uint8_t SmsFolderInbox = 2;
inline constexpr uint8_t SmsFolderSent = 3;
inline constexpr uint8_t SmsFolderArchive = 4;
inline constexpr uint8_t SmsFolderTemplates = 5;
inline constexpr uint8_t SmsFolderHidden = 0x1A;  // listed by the phone, shown to nobody

// SmsMessageKind.
inline constexpr uint8_t SmsKindReceived = 0;
inline constexpr uint8_t SmsKindOther = 1;
inline constexpr uint8_t SmsKindOutgoing = 2;

// First-octet flags of a stored or sent segment.
inline constexpr uint8_t SmsFirstOctetSingle = 0x11;
inline constexpr uint8_t SmsFirstOctetSplit = 0x51;
inline constexpr uint8_t SmsFirstOctetHeader = 0x40;

// Device alphabets.
inline constexpr uint8_t SmsDeviceAlphabetGsm = 0;
inline constexpr uint8_t SmsDeviceAlphabetUcs2Old = 2;
inline constexpr uint8_t SmsDeviceAlphabetUcs2 = 8;

// SmsAddressKind.
inline constexpr uint8_t SmsAddressOtherParty = 1;
inline constexpr uint8_t SmsAddressServiceCentre = 2;

// VeskMsgSmsList (0x1401).
struct SMS_LIST_MSG {
  uint32_t size;  // SmsListMsgSize from the backup, 0 from the content classes
  uint8_t zero4;
  uint8_t folder;  // device folder code
  uint8_t mask;    // SmsListMask
  uint8_t zero7;
  uint16_t count;  // reply
  uint8_t zero10[6];
  uint16_t* locations;  // reply: task memory
};
static_assert(sizeof(SMS_LIST_MSG) == 24);
static_assert(offsetof(SMS_LIST_MSG, folder) == 5);
static_assert(offsetof(SMS_LIST_MSG, mask) == 6);
static_assert(offsetof(SMS_LIST_MSG, count) == 8);
static_assert(offsetof(SMS_LIST_MSG, locations) == 16);

inline constexpr uint8_t SmsListMask = 0x0F;
inline constexpr uint32_t SmsListMsgSize = 24;

// VeskMsgSmsReadLocation (0x1406): what one location holds, in short.
struct SMS_LOCATION_MSG {
  uint32_t zero;
  uint8_t zero4;
  uint8_t folder;
  uint16_t location;
  uint8_t zero8[5];
  uint8_t empty;     // reply: SmsLocationEmpty when the location holds no message
  uint8_t byte14;    // reply: kept in the identifiers of the PIM family
  uint8_t zero15[2];
  uint8_t total;     // reply: parts of a concatenated message, 0 = not concatenated
  uint8_t byte18;    // reply: kept in the identifiers of the PIM family
  uint8_t zero19;
  uint16_t reference;  // reply: concatenation reference
  uint8_t zero22[2];
  BSTR text;  // reply
  uint8_t firstLength;
  uint8_t zero33[7];
  uint8_t* first;  // reply: task memory
  uint8_t secondLength;
  uint8_t zero49[7];
  uint8_t* second;
  uint8_t thirdLength;
  uint8_t zero65[7];
  uint8_t* third;
};
static_assert(sizeof(SMS_LOCATION_MSG) == 80);
static_assert(offsetof(SMS_LOCATION_MSG, location) == 6);
static_assert(offsetof(SMS_LOCATION_MSG, empty) == 13);
static_assert(offsetof(SMS_LOCATION_MSG, byte14) == 14);
static_assert(offsetof(SMS_LOCATION_MSG, total) == 17);
static_assert(offsetof(SMS_LOCATION_MSG, byte18) == 18);
static_assert(offsetof(SMS_LOCATION_MSG, reference) == 20);
static_assert(offsetof(SMS_LOCATION_MSG, text) == 24);
static_assert(offsetof(SMS_LOCATION_MSG, firstLength) == 32);
static_assert(offsetof(SMS_LOCATION_MSG, first) == 40);
static_assert(offsetof(SMS_LOCATION_MSG, secondLength) == 48);
static_assert(offsetof(SMS_LOCATION_MSG, second) == 56);
static_assert(offsetof(SMS_LOCATION_MSG, thirdLength) == 64);
static_assert(offsetof(SMS_LOCATION_MSG, third) == 72);

inline constexpr uint8_t SmsLocationEmpty = 0x80;

// The date block of a stored message, shaped like a date-time record.
struct SMS_DATE_BLOCK {
  uint32_t zero;
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t zero11;
  int32_t utcOffset;
  int32_t periodOffset;
};
static_assert(sizeof(SMS_DATE_BLOCK) == 20);
static_assert(offsetof(SMS_DATE_BLOCK, year) == 4);
static_assert(offsetof(SMS_DATE_BLOCK, second) == 10);
static_assert(offsetof(SMS_DATE_BLOCK, utcOffset) == 12);
static_assert(offsetof(SMS_DATE_BLOCK, periodOffset) == 16);

// VeskMsgSmsRead (0x1403) request and reply, VeskMsgSmsStore (0x1404)
// request. Its two SMS_ADDRESS_SLOTs (kind, length, field pointer) lie apart
// differently: the first keeps its field pointer at +12, the second at +8, so
// no one slot record fits both and the fields stand in the record.
struct SMS_RECORD_MSG {
  uint32_t size;      // SmsReadRecordSize (the backup's store too), 0 in the content classes' store
  uint16_t location;  // a store's reply: the location the phone chose
  uint8_t folder;
  uint8_t storeKind;  // SmsStoreReceived when storing a received message
  uint8_t status;     // read: 1; store: the status to keep
  uint8_t zero9[11];
  uint8_t kind;          // SmsMessageKind
  uint8_t deviceStatus;  // reply: SmsDeviceStatus
  uint8_t firstOctet;
  uint8_t byte23;        // the phone's own; kept and handed back as it came
  uint8_t alphabet;
  uint8_t reference;  // concatenation reference, 0 when not split
  uint8_t timeStampLength;  // 7, or 0 for none
  uint8_t zero27[5];
  uint8_t* timeStamp;  // TP-SCTS octets
  // A block of the phone's own that some messages carry; kept as it came.
  uint8_t spareLength;
  uint8_t zero41[7];
  uint8_t* spare;        // task memory
  SMS_DATE_BLOCK* date;  // task memory
  uint8_t zero64[4];
  uint8_t firstKind;  // SmsAddressKind
  uint8_t zero69[3];
  uint32_t firstLength;
  uint8_t zero76[4];
  uint8_t* firstAddress;  // the TP address field
  uint8_t secondKind;
  uint8_t zero89[3];
  uint32_t secondLength;
  uint8_t* secondAddress;
  uint32_t extraLength;  // the content classes free the block unread
  uint8_t zero108[4];
  uint8_t* extra;  // task memory
  uint16_t udl;    // TP-UDL: septets for 7-bit, octets otherwise
  uint8_t zero122[2];
  uint32_t octets;
  uint8_t* userData;  // TP-UD octets, header first when flagged
};
static_assert(sizeof(SMS_RECORD_MSG) == 136);
static_assert(offsetof(SMS_RECORD_MSG, location) == 4);
static_assert(offsetof(SMS_RECORD_MSG, folder) == 6);
static_assert(offsetof(SMS_RECORD_MSG, storeKind) == 7);
static_assert(offsetof(SMS_RECORD_MSG, status) == 8);
static_assert(offsetof(SMS_RECORD_MSG, kind) == 20);
static_assert(offsetof(SMS_RECORD_MSG, deviceStatus) == 21);
static_assert(offsetof(SMS_RECORD_MSG, firstOctet) == 22);
static_assert(offsetof(SMS_RECORD_MSG, byte23) == 23);
static_assert(offsetof(SMS_RECORD_MSG, alphabet) == 24);
static_assert(offsetof(SMS_RECORD_MSG, reference) == 25);
static_assert(offsetof(SMS_RECORD_MSG, timeStampLength) == 26);
static_assert(offsetof(SMS_RECORD_MSG, timeStamp) == 32);
static_assert(offsetof(SMS_RECORD_MSG, spareLength) == 40);
static_assert(offsetof(SMS_RECORD_MSG, spare) == 48);
static_assert(offsetof(SMS_RECORD_MSG, date) == 56);
static_assert(offsetof(SMS_RECORD_MSG, firstKind) == 68);
static_assert(offsetof(SMS_RECORD_MSG, firstLength) == 72);
static_assert(offsetof(SMS_RECORD_MSG, firstAddress) == 80);
static_assert(offsetof(SMS_RECORD_MSG, secondKind) == 88);
static_assert(offsetof(SMS_RECORD_MSG, secondLength) == 92);
static_assert(offsetof(SMS_RECORD_MSG, secondAddress) == 96);
static_assert(offsetof(SMS_RECORD_MSG, extraLength) == 104);
static_assert(offsetof(SMS_RECORD_MSG, extra) == 112);
static_assert(offsetof(SMS_RECORD_MSG, udl) == 120);
static_assert(offsetof(SMS_RECORD_MSG, octets) == 124);
static_assert(offsetof(SMS_RECORD_MSG, userData) == 128);

inline constexpr uint32_t SmsReadRecordSize = 136;
inline constexpr uint8_t SmsStoreReceived = 2;
inline constexpr uint8_t SmsTimeStampLength = 7;

// VeskMsgSmsSend (0x1402), request only: one segment to the network.
struct SMS_SEND_MSG {
  uint32_t zero;
  uint8_t byte4;  // 2
  uint8_t byte5;  // 0
  uint8_t byte6;  // 1
  uint8_t zero7[2];
  uint8_t firstOctet;
  uint8_t zero10;
  uint8_t alphabet;
  uint8_t reference;
  uint8_t zero13[7];
  uint8_t recipientKind;  // SmsAddressOtherParty
  uint8_t zero21[3];
  uint32_t recipientLength;
  uint8_t zero28[4];
  uint8_t* recipient;
  uint8_t centreKind;  // SmsAddressServiceCentre
  uint8_t zero41[3];
  uint32_t centreLength;
  uint8_t* centre;
  uint32_t one;  // 1
  uint8_t zero60[4];
  uint8_t* parameter;  // one byte: the parameters reply's byte 15
  uint16_t udl;
  uint8_t zero74[2];
  uint32_t octets;
  uint8_t* userData;
};
static_assert(sizeof(SMS_SEND_MSG) == 88);
static_assert(offsetof(SMS_SEND_MSG, firstOctet) == 9);
static_assert(offsetof(SMS_SEND_MSG, alphabet) == 11);
static_assert(offsetof(SMS_SEND_MSG, reference) == 12);
static_assert(offsetof(SMS_SEND_MSG, recipientKind) == 20);
static_assert(offsetof(SMS_SEND_MSG, recipientLength) == 24);
static_assert(offsetof(SMS_SEND_MSG, recipient) == 32);
static_assert(offsetof(SMS_SEND_MSG, centreKind) == 40);
static_assert(offsetof(SMS_SEND_MSG, centreLength) == 44);
static_assert(offsetof(SMS_SEND_MSG, centre) == 48);
static_assert(offsetof(SMS_SEND_MSG, one) == 56);
static_assert(offsetof(SMS_SEND_MSG, parameter) == 64);
static_assert(offsetof(SMS_SEND_MSG, udl) == 72);
static_assert(offsetof(SMS_SEND_MSG, octets) == 76);
static_assert(offsetof(SMS_SEND_MSG, userData) == 80);

inline constexpr uint8_t SmsSendByte4 = 2;
inline constexpr uint8_t SmsSendByte6 = 1;

// VeskMsgSmsParameters (0x1407): the phone's service-centre settings.
struct SMS_PARAMETERS_MSG {
  uint32_t zero;
  uint8_t byte4;  // 1
  uint8_t zero5[10];
  uint8_t byte15;  // reply: copied into every send
  uint8_t zero16[4];
  uint32_t lengthA;  // reply: service-centre address A
  uint8_t* addressA;
  uint8_t zero32[4];
  uint32_t lengthB;  // reply: service-centre address B
  uint8_t* addressB;
  uint8_t zero48[8];
  uint8_t* extra;  // reply: task memory, freed unread
};
static_assert(sizeof(SMS_PARAMETERS_MSG) == 64);
static_assert(offsetof(SMS_PARAMETERS_MSG, byte15) == 15);
static_assert(offsetof(SMS_PARAMETERS_MSG, lengthA) == 20);
static_assert(offsetof(SMS_PARAMETERS_MSG, addressA) == 24);
static_assert(offsetof(SMS_PARAMETERS_MSG, lengthB) == 36);
static_assert(offsetof(SMS_PARAMETERS_MSG, addressB) == 40);
static_assert(offsetof(SMS_PARAMETERS_MSG, extra) == 56);

inline constexpr uint8_t SmsParametersByte4 = 1;

// VeskMsgSmsDelete (0x1405).
struct SMS_DELETE_MSG {
  uint32_t size;  // SmsDeleteMsgSize from the backup, 0 from the content classes
  uint8_t zero4;
  uint8_t folder;
  uint16_t location;
};
static_assert(sizeof(SMS_DELETE_MSG) == 8);
static_assert(offsetof(SMS_DELETE_MSG, folder) == 5);
static_assert(offsetof(SMS_DELETE_MSG, location) == 6);

inline constexpr uint32_t SmsDeleteMsgSize = 8;

struct SMS_FOLDER_ENTRY {
  uint32_t unused;
  uint8_t code;  // device folder code
  uint8_t zero5[3];
  BSTR name;
};
static_assert(sizeof(SMS_FOLDER_ENTRY) == 16);
static_assert(offsetof(SMS_FOLDER_ENTRY, code) == 4);
static_assert(offsetof(SMS_FOLDER_ENTRY, name) == 8);

// VeskMsgSmsFolderList (0x1408).
struct SMS_FOLDER_LIST_MSG {
  uint32_t zero;
  uint8_t count;  // reply
  uint8_t zero5[3];
  SMS_FOLDER_ENTRY* entries;  // reply: task memory
};
static_assert(sizeof(SMS_FOLDER_LIST_MSG) == 16);
static_assert(offsetof(SMS_FOLDER_LIST_MSG, count) == 4);
static_assert(offsetof(SMS_FOLDER_LIST_MSG, entries) == 8);

// VeskMsgSmsCreateFolder (0x1409): a folder of the phone's own under a code
// and name the caller gives.
struct SMS_CREATE_FOLDER_MSG {
  uint32_t size;  // SmsCreateFolderMsgSize
  uint8_t folder;
  uint8_t zero5[3];
  const WCHAR* name;
};
static_assert(sizeof(SMS_CREATE_FOLDER_MSG) == 16);
static_assert(offsetof(SMS_CREATE_FOLDER_MSG, folder) == 4);
static_assert(offsetof(SMS_CREATE_FOLDER_MSG, name) == 8);

// VeskMsgSmsDeleteFolder (0x140A): a folder of the phone's own, with its messages.
struct SMS_DELETE_FOLDER_MSG {
  uint32_t size;  // SmsDeleteFolderMsgSize
  uint8_t folder;
  uint8_t zero5[3];
};
static_assert(sizeof(SMS_DELETE_FOLDER_MSG) == 8);
static_assert(offsetof(SMS_DELETE_FOLDER_MSG, folder) == 4);

inline constexpr uint32_t SmsCreateFolderMsgSize = 16;
inline constexpr uint32_t SmsDeleteFolderMsgSize = 8;

// Statuses of the group, as a feature phone answers them.
// A read of a template the phone keeps built in.
inline constexpr uint32_t SmsStatusBuiltIn = 3;
inline constexpr uint32_t SmsStatusBadRecord = 0x1402;
inline constexpr uint32_t SmsStatusFull = 0x1403;
inline constexpr uint32_t SmsStatusNoFolder = 0x1405;
inline constexpr uint32_t SmsStatusStoreFailed = 0x1409;
inline constexpr uint32_t SmsStatusNoMessage = 0x140A;
