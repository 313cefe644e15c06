/*
 * Holds the rules the text message classes share: which device folder an id stands for, what a
 * device result means to the caller, which records may go into which folder, and which event a
 * notification raises. The functions keep no state. The record checks are templates behind
 * overloads for two record types, so both obey the same rules.
 */
#include "content/qel/QelVeskSmsMessages.h"

#include "RuvResultCodes.h"
#include "content/ContentConnectionBase.h"
#include "core/vesk/VeskApi.h"

namespace {

constexpr uint32_t kFirstYear = 1900;

}  // namespace

// The outbox and the sent folder share one device folder, so a message stored for either lands in
// the same place. Ids without a case are cut to their low byte, where folders of the phone's own
// keep their code.
uint8_t SmsDeviceFolderCode(uint32_t folderId) {
  switch (folderId) {
    case SmsFolderIdInbox: return SmsFolderInbox;
    case SmsFolderIdOutbox:
    case SmsFolderIdSent: return SmsFolderSent;
    case SmsFolderIdArchive: return SmsFolderArchive;
    case 5:
    case SmsFolderIdTemplates: return SmsFolderTemplates;
    default: return static_cast<uint8_t>(folderId);
  }
}

// A code without a case becomes ErrorUnexpected, and that includes results that are already this
// layer's own, such as ErrorCancelled. Those have to be returned without passing through here.
uint32_t MapSmsResult(uint32_t deviceResult) {
  switch (deviceResult) {
    case ResultOk: return ResultOk;
    case 0x1403: return ErrorDeviceFull;
    case 0x202:
    case 0x208:
    case 0x1402:
    case 0x1405:
    case 0x140A: return ErrorBadArgument;
    case ErrorConnectionFailed:
    case ErrorConnectionLost: return ErrorConnectionLost;
    case ErrorDeviceBusy: return ErrorDeviceBusy;
    default: return ErrorUnexpected;
  }
}

namespace {

// The date lies at the same place in both records; only its year to second
// are read.
template <class Date>
uint32_t ValidateSmsFields(uint32_t folderId, uint32_t flags, const Date& date) {
  const uint32_t kind = SmsRecordKind(flags);
  const uint32_t alphabet = flags & SmsRecordAlphabetMask;
  // A message without a time (a draft, a template) carries the empty date.
  const bool undated = date.year == 0 && date.month == 0 && date.day == 0 && date.hour == 0 && date.minute == 0 &&
                       date.second == 0;
  // A received message may not go to the outbox or the sent folder, nor an outgoing one to the
  // inbox. The date must be wholly empty or wholly in range: year 0 with month 5 is not undated
  // and fails the test against 1900.
  const bool valid =
      kind >= 1 && kind <= 6 && ((flags & 0xF) == 1 || (flags & 0xF) == 2) &&
      (alphabet == SmsRecordAlphabetGsm || alphabet == SmsRecordAlphabet8Bit || alphabet == SmsRecordAlphabetUcs2) &&
      SmsRecordStatus(flags) <= 6 && !(kind == SmsRecordKindOutgoing && folderId == SmsFolderIdInbox) &&
      !(kind == SmsRecordKindReceived && (folderId == SmsFolderIdOutbox || folderId == SmsFolderIdSent)) &&
      (undated || (date.year >= kFirstYear && date.month >= 1 && date.month <= 12 && date.day >= 1 && date.day <= 31 &&
      date.hour <= 23 && date.minute <= 59 && date.second <= 59));
  return valid ? ResultOk : ErrorBadArgument;
}

}  // namespace

// Reads through the pointer at once, so the caller must have ruled out null and a wrong size.
uint32_t ValidatePimSmsRecord(uint32_t folderId, const CA_SMS_DATA* record) {
  return ValidateSmsFields(folderId, record->flags, record->date);
}

uint32_t ValidatePimSmsRecord(uint32_t folderId, const PIM_SMS_DATA* record) {
  return ValidateSmsFields(folderId, record->flags, record->date);
}

namespace {

// Adds to the plain check that a received message must name its sender and may not have status 6.
// Other kinds pass without an address.
template <class Record>
uint32_t ValidateMessageForFolder(uint32_t folder, const Record* record) {
  if (ValidatePimSmsRecord(folder, record) != ResultOk) return ErrorBadArgument;
  if (SmsRecordKind(record->flags) != SmsRecordKindReceived) return ResultOk;
  const bool sender = record->addressCount != 0 && record->addresses != nullptr &&
                      record->addresses[0].address != nullptr;
  return sender && SmsRecordStatus(record->flags) != 6 ? ResultOk : ErrorBadArgument;
}

}  // namespace

uint32_t ValidateSmsItem(uint32_t folder, const CA_SMS_DATA* record) { return ValidateMessageForFolder(folder, record); }

uint32_t ValidateSmsItem(uint32_t folder, const PIM_SMS_DATA* record) { return ValidateMessageForFolder(folder, record); }

// The payload arrives untyped, so it counts as a status only if its size, folder, status and kind
// all fit; a status of 2 or 3, for one, is refused.
bool IsMessageStatusPayload(const void* payload) {
  if (payload == nullptr) return false;
  const auto* status = static_cast<const MESSAGE_STATUS_NTF*>(payload);
  const bool folder = status->folder == 3 || status->folder == 4;
  const bool value = status->status == 1 || (status->status >= 4 && status->status <= 6);
  return status->size == sizeof(MESSAGE_STATUS_NTF) && folder && value && status->kind == 2;
}


// Only the status notification depends on its payload. The text message ones raise their event by
// id alone, and any other id is passed over in silence.
void ReportMessageNotification(CContentConnectionBase& connection, uint32_t notificationId, const void* payload) {
  if (notificationId == VeskNtfMessageFileId || notificationId == VeskNtfSmsReceived) {
    connection.DispatchNotification(CaEventNewContent);
  } else if ((notificationId == VeskNtfMessageStatusId && IsMessageStatusPayload(payload)) ||
             notificationId == VeskNtfSmsChanged) {
    connection.DispatchNotification(CaEventItemChanged);
  }
}
