// The text-message group of a feature phone (0x1401 to 0x140A), served from
// the phone's message store. A change of the store tells the subscribed
// connections 0x140C.
#include <cstring>
#include <string>
#include <vector>

#include "outside/VeskSms.h"
#include "platform/Memory.h"
#include "platform/Text.h"
#include "sim/phone/DeviceDescription.h"
#include "sim/phone/SmsStore.h"
#include "sim/vesk/MessageHandlers.h"

namespace sim::vesk {

namespace {

constexpr uint32_t kSmsList = 0x1401;
constexpr uint32_t kSmsSend = 0x1402;
constexpr uint32_t kSmsRead = 0x1403;
constexpr uint32_t kSmsStore = 0x1404;
constexpr uint32_t kSmsDelete = 0x1405;
constexpr uint32_t kSmsReadLocation = 0x1406;
constexpr uint32_t kSmsParameters = 0x1407;
constexpr uint32_t kSmsFolderList = 0x1408;
constexpr uint32_t kSmsCreateFolder = 0x1409;
constexpr uint32_t kSmsDeleteFolder = 0x140A;
// This code is passed to notify and has no handler registered for it.
constexpr uint32_t kSmsChanged = 0x140C;

// The cast is unchecked: Record has to be the type that belongs to the handler's own message code.
// A null record stays null, so handlers test the result before they use it.
template <class Record>
Record* RecordOf(Message& message) {
  return static_cast<Record*>(message.record);
}

// A copy of `bytes` in task memory; null for none. False when memory ran out.
bool HandOut(const std::vector<uint8_t>& bytes, uint8_t*& block) {
  // Cleared first, so the caller's pointer is null both for an empty source and after a failed
  // allocation, whatever the record held before.
  block = nullptr;
  if (bytes.empty()) return true;
  // The block passes to whoever receives the record, to be released with CoTaskMemFree; nothing
  // here keeps or frees it.
  block = static_cast<uint8_t*>(CoTaskMemAlloc(bytes.size()));
  if (block == nullptr) return false;
  std::memcpy(block, bytes.data(), bytes.size());
  return true;
}

// The bytes a request points at; false when it counts some and points at none.
bool TakeIn(const uint8_t* block, size_t length, std::vector<uint8_t>& bytes) {
  // A length of 0 is accepted with or without a pointer and gives an empty vector.
  if (length != 0 && block == nullptr) return false;
  bytes.assign(block, block + length);
  return true;
}

// The initialiser is positional, so the values have to stay in the order of SMS_DATE_BLOCK's
// fields. SmsDate supplies nothing for the first and the eighth, which are therefore 0; PartOf
// skips the same two on the way in.
SMS_DATE_BLOCK DateBlockOf(const SmsDate& date) {
  return {0, date.year, date.month, date.day, date.hour, date.minute, date.second, 0, date.utcOffset,
          date.periodOffset};
}

// The payload is empty, so a subscriber learns that something changed but not what, and has to ask
// again. Store, Delete and DeleteFolder call this, and only once the store has answered 0.
void ChangeNotified(Message& message) { message.notify(kSmsChanged, {}); }

// Answers the folders as one array of entries, each with a name allocated on its own. The record
// is written last, so a failure leaves its count and pointer as the request had them.
uint32_t FolderList(Message& message) {
  auto* record = RecordOf<SMS_FOLDER_LIST_MSG>(message);
  if (record == nullptr) return SmsStatusBadRecord;
  std::vector<SmsFolderEntry> folders;
  if (const uint32_t status = SmsStore(message.device).Folders(folders); status != 0) return status;
  auto* entries = static_cast<SMS_FOLDER_ENTRY*>(CoTaskMemAlloc(folders.size() * sizeof(SMS_FOLDER_ENTRY)));
  if (entries == nullptr) return SmsStatusFull;
  // The loop sets only code and name; zeroing gives any other field and the padding a defined
  // value in memory that goes to the caller.
  std::memset(entries, 0, folders.size() * sizeof(SMS_FOLDER_ENTRY));
  for (size_t i = 0; i < folders.size(); ++i) {
    entries[i].code = folders[i].code;
    // Each name is a separate BSTR, so a receiver has to free the names before it frees the array
    // that points at them. The length is passed because the string's own size decides, not a
    // terminator.
    entries[i].name = SysAllocStringLen(folders[i].name.data(), static_cast<UINT>(folders[i].name.size()));
  }
  record->count = static_cast<uint8_t>(folders.size());
  record->entries = entries;
  return 0;
}

uint32_t List(Message& message) {
  auto* record = RecordOf<SMS_LIST_MSG>(message);
  if (record == nullptr) return SmsStatusBadRecord;
  std::vector<uint16_t> locations;
  if (const uint32_t status = SmsStore(message.device).List(record->folder, locations); status != 0) return status;
  record->count = static_cast<uint16_t>(locations.size());
  record->locations = nullptr;
  // An empty folder is a success with count 0 and a null pointer, and nothing for the caller to
  // free.
  if (locations.empty()) return 0;
  record->locations = static_cast<uint16_t*>(CoTaskMemAlloc(locations.size() * sizeof(uint16_t)));
  if (record->locations == nullptr) return SmsStatusFull;
  std::memcpy(record->locations, locations.data(), locations.size() * sizeof(uint16_t));
  return 0;
}

// The part in short: its status and kind in bytes 14 and 18, its place as
// text, and its time stamp (or date), other party and user data as blocks.
uint32_t ReadLocation(Message& message) {
  auto* record = RecordOf<SMS_LOCATION_MSG>(message);
  if (record == nullptr) return SmsStatusBadRecord;
  std::optional<SmsPart> part;
  // Two results come back: a status other than 0 means the lookup failed, while status 0 with no
  // part means the location exists as an empty one.
  if (const uint32_t status = SmsStore(message.device).Look(record->folder, record->location, part); status != 0) {
    return status;
  }
  if (!part) {
    // An empty location is answered with 0 and this mark; the other fields keep what the request
    // held, so a caller has to test the mark first.
    record->empty = SmsLocationEmpty;
    return 0;
  }
  // The record is the caller's and may still carry the mark of an earlier read, so it is cleared
  // explicitly.
  record->empty = 0;
  record->byte14 = part->status;
  record->byte18 = part->kind;
  record->total = part->Total();
  record->reference = part->Reference();
  // Folder and location as decimal numbers with a colon between them: folder 2, location 15 gives
  // "2:15".
  const std::u16string place = platform::Utf8ToUtf16(std::to_string(part->folder) + ":" + std::to_string(part->location));
  record->text = SysAllocStringLen(place.data(), static_cast<UINT>(place.size()));
  // The raw time stamp wins. Only a part without one falls back to its date, and a part with
  // neither gives length 0 and a null block.
  std::vector<uint8_t> when = part->timeStamp;
  if (when.empty() && part->date) {
    const SMS_DATE_BLOCK block = DateBlockOf(*part->date);
    // The fallback hands out the bytes of the whole structure, so the length is then
    // sizeof(SMS_DATE_BLOCK) and the content follows its memory layout.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
    when.assign(bytes, bytes + sizeof block);
  }
  record->firstLength = static_cast<uint8_t>(when.size());
  record->secondLength = static_cast<uint8_t>(part->first.field.size());
  record->thirdLength = static_cast<uint8_t>(part->userData.size());
  if (!HandOut(when, record->first) || !HandOut(part->first.field, record->second) ||
      !HandOut(part->userData, record->third)) {
    return SmsStatusFull;
  }
  return 0;
}

// The content classes send the read's size, the PIM family sends 0.
uint32_t Read(Message& message) {
  auto* record = RecordOf<SMS_RECORD_MSG>(message);
  if (record == nullptr || (record->size != 0 && record->size != SmsReadRecordSize)) return SmsStatusBadRecord;
  SmsPart part;
  if (const uint32_t status = SmsStore(message.device).Read(record->folder, record->location, part); status != 0) {
    return status;
  }
  record->kind = part.kind;
  // The status goes out in deviceStatus, whereas PartOf takes it from the field named status. A
  // record that was read and is sent back to be stored needs the value copied across.
  record->deviceStatus = part.status;
  record->firstOctet = part.firstOctet;
  record->byte23 = part.byte23;
  record->alphabet = part.alphabet;
  // Only the low byte fits this record: 0x0134 is answered as 0x34. ReadLocation passes the value
  // without this cast.
  record->reference = static_cast<uint8_t>(part.Reference());
  record->timeStampLength = static_cast<uint8_t>(part.timeStamp.size());
  record->spareLength = static_cast<uint8_t>(part.spare.size());
  record->extraLength = static_cast<uint32_t>(part.extra.size());
  record->firstKind = part.first.kind;
  record->firstLength = static_cast<uint32_t>(part.first.field.size());
  record->secondKind = part.second.kind;
  record->secondLength = static_cast<uint32_t>(part.second.field.size());
  // udl is handed on as the store keeps it, while octets is the real number of bytes in userData.
  // A reader has to size its copy by octets; nothing here makes the two agree.
  record->udl = part.udl;
  record->octets = static_cast<uint32_t>(part.userData.size());
  if (!HandOut(part.timeStamp, record->timeStamp) || !HandOut(part.spare, record->spare) ||
      !HandOut(part.first.field, record->firstAddress) || !HandOut(part.second.field, record->secondAddress) ||
      !HandOut(part.extra, record->extra) || !HandOut(part.userData, record->userData)) {
    return SmsStatusFull;
  }
  // Set before the test, so a part without a date answers null and not a pointer left over from
  // the request.
  record->date = nullptr;
  if (part.date) {
    record->date = static_cast<SMS_DATE_BLOCK*>(CoTaskMemAlloc(sizeof(SMS_DATE_BLOCK)));
    if (record->date == nullptr) return SmsStatusFull;
    *record->date = DateBlockOf(*part.date);
  }
  return 0;
}

// What a store request carries, or false for a malformed one.
bool PartOf(const SMS_RECORD_MSG& record, SmsPart& part) {
  // A time stamp is either absent or exactly SmsTimeStampLength bytes. The wide lengths stop at
  // 0xFF, so 255 passes and 256 is refused; ReadLocation answers the first address and the user
  // data with one-byte lengths, which a longer part would not fit.
  if ((record.size != 0 && record.size != SmsReadRecordSize) || record.kind > SmsKindOutgoing ||
      (record.timeStampLength != 0 && record.timeStampLength != SmsTimeStampLength) ||
      record.octets > 0xFF || record.firstLength > 0xFF || record.secondLength > 0xFF || record.extraLength > 0xFF) {
    return false;
  }
  part.location = record.location;
  part.folder = record.folder;
  part.kind = record.kind;
  part.status = record.status;
  part.firstOctet = record.firstOctet;
  part.byte23 = record.byte23;
  part.alphabet = record.alphabet;
  part.first.kind = record.firstKind;
  part.second.kind = record.secondKind;
  part.udl = record.udl;
  // Without a date block part.date stays unset, which later makes Read answer a null date.
  if (record.date != nullptr) {
    const SMS_DATE_BLOCK& date = *record.date;
    part.date = SmsDate{date.year, date.month, date.day, date.hour, date.minute, date.second, date.utcOffset,
                        date.periodOffset};
  }
  // The part gets its own copies, so it does not depend on the request's memory afterwards. The
  // chain stops at the first block that has a length but no pointer, and the whole request is then
  // malformed.
  return TakeIn(record.timeStamp, record.timeStampLength, part.timeStamp) &&
         TakeIn(record.spare, record.spareLength, part.spare) &&
         TakeIn(record.firstAddress, record.firstLength, part.first.field) &&
         TakeIn(record.secondAddress, record.secondLength, part.second.field) &&
         TakeIn(record.extra, record.extraLength, part.extra) &&
         TakeIn(record.userData, record.octets, part.userData);
}

uint32_t Store(Message& message) {
  auto* record = RecordOf<SMS_RECORD_MSG>(message);
  SmsPart part;
  // The order matters: PartOf takes a reference, so the null test has to come first.
  if (record == nullptr || !PartOf(*record, part)) return SmsStatusBadRecord;
  uint16_t stored = 0;
  const uint32_t status = SmsStore(message.device).Store(part, stored);
  if (status != 0) return status;
  // The caller learns the location the store reports through the same field that carried the
  // requested one. It is written before the notification, and neither happens when the store
  // refuses.
  record->location = stored;
  ChangeNotified(message);
  return 0;
}

// Nothing leaves the phone: the segment is kept among what it sent. A
// segment without its recipient is refused.
uint32_t Send(Message& message) {
  auto* record = RecordOf<SMS_SEND_MSG>(message);
  // The recipient must have 1 to 255 bytes, while the centre and the user data may be empty. The
  // parameter is a pointer that is dereferenced below, so null is refused here.
  if (record == nullptr || record->recipientLength == 0 || record->recipientLength > 0xFF ||
      record->centreLength > 0xFF || record->octets > 0xFF || record->parameter == nullptr) {
    return SmsStatusBadRecord;
  }
  SmsSentSegment segment;
  segment.firstOctet = record->firstOctet;
  segment.alphabet = record->alphabet;
  segment.reference = record->reference;
  segment.parameter = *record->parameter;
  segment.udl = record->udl;
  if (!TakeIn(record->recipient, record->recipientLength, segment.recipient) ||
      !TakeIn(record->centre, record->centreLength, segment.centre) ||
      !TakeIn(record->userData, record->octets, segment.userData)) {
    return SmsStatusBadRecord;
  }
  // The store's status is the answer as it stands, and unlike Store this sends no change
  // notification.
  return SmsStore(message.device).Send(segment);
}

uint32_t Delete(Message& message) {
  const auto* record = RecordOf<SMS_DELETE_MSG>(message);
  if (record == nullptr) return SmsStatusBadRecord;
  const uint32_t status = SmsStore(message.device).Delete(record->folder, record->location);
  if (status == 0) ChangeNotified(message);
  return status;
}

uint32_t CreateFolder(Message& message) {
  const auto* record = RecordOf<SMS_CREATE_FOLDER_MSG>(message);
  // A size of 0 is accepted as well as the exact one. The name is read up to its terminator, and
  // building a u16string from null is undefined, so null is refused first.
  if (record == nullptr || (record->size != 0 && record->size != SmsCreateFolderMsgSize) || record->name == nullptr) {
    return SmsStatusBadRecord;
  }
  return SmsStore(message.device).CreateFolder({record->folder, std::u16string(record->name)});
}

uint32_t DeleteFolder(Message& message) {
  const auto* record = RecordOf<SMS_DELETE_FOLDER_MSG>(message);
  if (record == nullptr || (record->size != 0 && record->size != SmsDeleteFolderMsgSize)) return SmsStatusBadRecord;
  const uint32_t status = SmsStore(message.device).DeleteFolder(record->folder);
  // Notified only on success, so a refused deletion does not make subscribers reload.
  if (status == 0) ChangeNotified(message);
  return status;
}

uint32_t Parameters(Message& message) {
  auto* record = RecordOf<SMS_PARAMETERS_MSG>(message);
  if (record == nullptr) return SmsStatusBadRecord;
  SmsSettings settings;
  if (const uint32_t status = SmsStore(message.device).Settings(settings); status != 0) return status;
  record->byte15 = settings.parameter;
  record->lengthA = static_cast<uint32_t>(settings.centre.size());
  record->lengthB = static_cast<uint32_t>(settings.otherCentre.size());
  // This field has no counterpart in the settings read here, so it is cleared rather than left
  // with the request's value.
  record->extra = nullptr;
  if (!HandOut(settings.centre, record->addressA) || !HandOut(settings.otherCentre, record->addressB)) {
    return SmsStatusFull;
  }
  return 0;
}

// These objects register the handlers from their constructors during static initialisation;
// nothing calls the functions above by name. Each passes its message code twice, so a new message
// needs its own constant, handler and object here.
const MessageHandlerRegistration listHandler(FeaturePhoneDeviceType, kSmsList, kSmsList, List);
const MessageHandlerRegistration sendHandler(FeaturePhoneDeviceType, kSmsSend, kSmsSend, Send);
const MessageHandlerRegistration readHandler(FeaturePhoneDeviceType, kSmsRead, kSmsRead, Read);
const MessageHandlerRegistration storeHandler(FeaturePhoneDeviceType, kSmsStore, kSmsStore, Store);
const MessageHandlerRegistration deleteHandler(FeaturePhoneDeviceType, kSmsDelete, kSmsDelete, Delete);
const MessageHandlerRegistration locationHandler(FeaturePhoneDeviceType, kSmsReadLocation,
                                                 kSmsReadLocation, ReadLocation);
const MessageHandlerRegistration parametersHandler(FeaturePhoneDeviceType, kSmsParameters,
                                                   kSmsParameters, Parameters);
const MessageHandlerRegistration folderListHandler(FeaturePhoneDeviceType, kSmsFolderList,
                                                   kSmsFolderList, FolderList);
const MessageHandlerRegistration createFolderHandler(FeaturePhoneDeviceType, kSmsCreateFolder,
                                                     kSmsCreateFolder, CreateFolder);
const MessageHandlerRegistration deleteFolderHandler(FeaturePhoneDeviceType, kSmsDeleteFolder,
                                                     kSmsDeleteFolder, DeleteFolder);

}  // namespace

}  // namespace sim::vesk
