// Every connectivity-layer message id, notification id and service group the
// library sends, subscribes to or asks about. Bits 8 to 15 of a message id name
// its group; the group's id is the message id with bits 0 to 7 cleared. The
// record of each message is laid out by the content class that exchanges it.
#pragma once

#include <cstdint>

// Phonebook.
inline constexpr uint32_t VeskMsgPhonebookOpen = 0x301;
inline constexpr uint32_t VeskMsgPhonebookClose = 0x302;
inline constexpr uint32_t VeskMsgPhonebookRead = 0x303;
inline constexpr uint32_t VeskMsgPhonebookWrite = 0x304;
inline constexpr uint32_t VeskMsgPhonebookWriteField = 0x306;
inline constexpr uint32_t VeskMsgPhonebookDeleteField = 0x307;
inline constexpr uint32_t VeskMsgPhonebookDelete = 0x308;
// Memory 5 is the phone's, 6 the SIM card's.
inline constexpr uint32_t VeskMsgPhonebookInfo = 0x309;
inline constexpr uint32_t VeskMsgPhonebookReadNext = 0x30C;
inline constexpr uint32_t VeskMsgPhonebookRestoreEntry = 0x30D;
inline constexpr uint32_t VeskMsgPhonebookMemoryStatus = 0x30E;

// Calendar and notes.
inline constexpr uint32_t VeskMsgCalendarList = 0x1301;
inline constexpr uint32_t VeskMsgCalendarRead = 0x1302;
inline constexpr uint32_t VeskMsgCalendarWrite = 0x1303;
inline constexpr uint32_t VeskMsgCalendarDelete = 0x1304;
inline constexpr uint32_t VeskMsgCalendarClear = 0x1305;

// Text messages.
inline constexpr uint32_t VeskMsgSmsList = 0x1401;
inline constexpr uint32_t VeskMsgSmsSend = 0x1402;
inline constexpr uint32_t VeskMsgSmsRead = 0x1403;
inline constexpr uint32_t VeskMsgSmsStore = 0x1404;
inline constexpr uint32_t VeskMsgSmsDelete = 0x1405;
inline constexpr uint32_t VeskMsgSmsReadLocation = 0x1406;
inline constexpr uint32_t VeskMsgSmsParameters = 0x1407;
inline constexpr uint32_t VeskMsgSmsFolderList = 0x1408;
inline constexpr uint32_t VeskMsgSmsCreateFolder = 0x1409;
inline constexpr uint32_t VeskMsgSmsDeleteFolder = 0x140A;

// Sent when a text-message or notes connection opens; the record is 12 bytes.
inline constexpr uint32_t VeskMsgOpenParameters = 0x1903;

// Settings: backup 0x2201; restore 0x2202 and 0x2203.
inline constexpr uint32_t VeskMsgSettingsGroup22 = 0x2201;
inline constexpr uint32_t VeskMsgSettingsGroup22Last = 0x2203;
// Settings: backup 0x3901, 0x3904; restore 0x3902, 0x3903, 0x3905.
inline constexpr uint32_t VeskMsgSettingsGroup39 = 0x3901;
inline constexpr uint32_t VeskMsgSettingsGroup39Last = 0x3905;
// Settings: backup 0x3E01, 0x3E03; restore 0x3E02, 0x3E04, 0x3E05.
inline constexpr uint32_t VeskMsgSettingsGroup3E = 0x3E01;
inline constexpr uint32_t VeskMsgSettingsGroup3ELast = 0x3E05;
// Bookmarks: backup 0x3F01 to 0x3F03; restore 0x3F01 to 0x3F05.
inline constexpr uint32_t VeskMsgBookmarkGroup = 0x3F01;
inline constexpr uint32_t VeskMsgBookmarkGroupLast = 0x3F05;

// Contact pictures.
inline constexpr uint32_t VeskMsgContactPicture = 0x6D01;
inline constexpr uint32_t VeskMsgContactPictureWrite = 0x6D02;

// Message files in the phone's exchange folder.
inline constexpr uint32_t VeskMsgMessageImport = 0xAA01;
inline constexpr uint32_t VeskMsgMessageFolderList = 0xAA02;
inline constexpr uint32_t VeskMsgMessageDelete = 0xAA04;
// Sent without payload.
inline constexpr uint32_t VeskMsgMessageRestoreDone = 0xAA05;
inline constexpr uint32_t VeskMsgMessageSetStatus = 0xAA07;

// Notifications, subscribed with VeskRegisterNotification in the pairs given.
inline constexpr uint32_t VeskNtfSmsReceived = 0x20E;  // with VeskNtfSmsChanged
inline constexpr uint32_t VeskNtfSmsChanged = 0x140C;
inline constexpr uint32_t VeskNtfPhonebook = 0x31E;
inline constexpr uint32_t VeskNtfMessageFile = 0x6601;  // with VeskNtfMessageStatus
inline constexpr uint32_t VeskNtfMessageStatus = 0xAA06;

// The message group of a message id.
constexpr uint32_t VeskMessageGroup(uint32_t messageId) { return messageId & ~uint32_t{0xFF}; }

// Service groups asked with VeskMsgSupportQuery, in the order the backup
// handle's device information asks them.
inline constexpr uint32_t VeskServiceGroupPhonebook = 0x300;
inline constexpr uint32_t VeskServiceGroupCalendar = 0x1300;
inline constexpr uint32_t VeskServiceGroupSms = 0x1400;
inline constexpr uint32_t VeskServiceGroupBookmarks = 0x3F00;
inline constexpr uint32_t VeskServiceGroupSettings22 = 0x2200;
inline constexpr uint32_t VeskServiceGroupSettings3E = 0x3E00;
inline constexpr uint32_t VeskServiceGroupSettings39 = 0x3900;
inline constexpr uint32_t VeskServiceGroups[] = {
    VeskServiceGroupPhonebook,  VeskServiceGroupCalendar,   VeskServiceGroupSms,       VeskServiceGroupBookmarks,
    VeskServiceGroupSettings22, VeskServiceGroupSettings3E, VeskServiceGroupSettings39};

static_assert(VeskMessageGroup(VeskMsgCalendarRead) == VeskServiceGroupCalendar);
static_assert(VeskMessageGroup(VeskMsgBookmarkGroupLast) == VeskServiceGroupBookmarks);
