// What the senders of the text-message group share: the CA folder ids as
// device folder codes, the map of the group's statuses to result codes, the
// check of a native message record, and the notification body of the
// first-family message classes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RuvContentAccess.h"
#include "RuvPIM.h"
#include "outside/VeskMessageFiles.h"
#include "outside/VeskSms.h"

class CContentConnectionBase;

// CA folder ids of the message folders.
inline constexpr uint32_t SmsFolderIdInbox = 1;
inline constexpr uint32_t SmsFolderIdOutbox = 2;
inline constexpr uint32_t SmsFolderIdSent = 3;
inline constexpr uint32_t SmsFolderIdArchive = 4;
inline constexpr uint32_t SmsFolderIdDrafts = 5;
inline constexpr uint32_t SmsFolderIdTemplates = 6;
// A folder of the phone's own: 0xFF00 | its device code.
inline constexpr uint32_t SmsFolderIdPhoneBase = 0xFF00;

// Message kinds of the flags' bits 12-15.
inline constexpr uint32_t SmsRecordKindShift = 12;
inline constexpr uint32_t SmsRecordKindReceived = 1;
inline constexpr uint32_t SmsRecordKindOutgoing = 3;
inline constexpr uint32_t SmsRecordAlphabetMask = 0xF0;
inline constexpr uint32_t SmsRecordAlphabetGsm = 0x10;
inline constexpr uint32_t SmsRecordAlphabet8Bit = 0x20;
inline constexpr uint32_t SmsRecordAlphabetUcs2 = 0x40;
inline constexpr uint32_t SmsRecordSize = 64;

constexpr uint32_t SmsRecordKind(uint32_t flags) { return (flags >> SmsRecordKindShift) & 0xF; }
constexpr uint32_t SmsRecordStatus(uint32_t flags) { return (flags & MessageStatusMask) >> MessageStatusShift; }

inline constexpr uint32_t VeskNtfMessageFileId = 0x6601;
inline constexpr uint32_t VeskNtfMessageStatusId = 0xAA06;

uint8_t SmsDeviceFolderCode(uint32_t folderId);
// A device status or a connectivity-layer result as a result code.
uint32_t MapSmsResult(uint32_t deviceResult);
// 0 or ErrorBadArgument; the date fields lie where both the content-access
// and the PIM records keep them.
uint32_t ValidatePimSmsRecord(uint32_t folderId, const CA_SMS_DATA* record);
uint32_t ValidatePimSmsRecord(uint32_t folderId, const PIM_SMS_DATA* record);
// The check of a message written into a message folder: that of
// ValidatePimSmsRecord, and a received message also needs its sender and may
// not be a draft (status 6).
uint32_t ValidateSmsItem(uint32_t folder, const CA_SMS_DATA* record);
uint32_t ValidateSmsItem(uint32_t folder, const PIM_SMS_DATA* record);
// A VeskNtfMessageStatusId payload that tells of a message's changed status.
bool IsMessageStatusPayload(const void* payload);
// The body of IVeskNotify::OnNotification of the message classes: a new
// message file, a received message as CaEvent 2, a message's changed status or
// a changed message store as CaEvent 3. Other ids are ignored.
void ReportMessageNotification(CContentConnectionBase& connection, uint32_t notificationId, const void* payload);
