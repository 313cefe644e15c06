// The phonebook message group of a feature phone (0x301 to 0x30E) and the
// contact files' paths and ids (0x6D01, 0x6D02), served from the phone's
// phonebook store.
// Every change the phone makes is told as 0x31E.
#include <cstring>
#include <vector>

#include "outside/VeskPhonebook.h"
#include "platform/Memory.h"
#include "platform/Text.h"
#include "sim/phone/DeviceDescription.h"
#include "sim/phone/PhonebookStore.h"
#include "sim/vesk/MessageHandlers.h"

namespace sim::vesk {

namespace {

// The ids up to 0x6D02 are requests and are registered at the end. 0x31E goes the other way: it
// has no handler and is sent by Changed.
constexpr uint32_t kPhonebookOpen = 0x301;
constexpr uint32_t kPhonebookClose = 0x302;
constexpr uint32_t kPhonebookRead = 0x303;
constexpr uint32_t kPhonebookWrite = 0x304;
constexpr uint32_t kPhonebookWriteField = 0x306;
constexpr uint32_t kPhonebookDeleteField = 0x307;
constexpr uint32_t kPhonebookDelete = 0x308;
constexpr uint32_t kPhonebookInfo = 0x309;
constexpr uint32_t kPhonebookReadRecord = 0x30C;
constexpr uint32_t kPhonebookRestoreRecord = 0x30D;
constexpr uint32_t kPhonebookMemoryStatus = 0x30E;
constexpr uint32_t kContactPicture = 0x6D01;
constexpr uint32_t kContactPictureWrite = 0x6D02;
constexpr uint32_t kPhonebookChangedId = 0x31E;

// Checks neither null nor size: several messages may also come with a size of 0, so each handler
// applies its own rule.
template <class Record>
Record* RecordOf(Message& message) {
  return static_cast<Record*>(message.record);
}

// Handlers call this only after the store has returned 0, so subscribers do not hear of a change
// that failed.
void Changed(Message& message, uint8_t change) { message.notify(kPhonebookChangedId, PhonebookChangePayload(change)); }

// The receiver owns the string. An empty text gives an allocated empty string, not a null pointer.
BSTR NewText(const std::u16string& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

// Takes the length from the BSTR, so embedded null characters are kept; null becomes an empty
// text.
std::u16string TextOf(BSTR text) { return text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(text)); }

// Allocates the strings of text and address values, which then belong to whoever gets the field.
// The rest of the field stays zero.
PHONEBOOK_FIELD FieldOf(const PhonebookValue& value) {
  PHONEBOOK_FIELD field{};
  field.index = value.index;
  field.type = value.type;
  // The form follows from the type alone, here and in ValueOf, so both directions use the same
  // member for the same type.
  switch (PhonebookFormOf(value.type)) {
    case PhonebookValueForm::File: field.value.pictureId = value.pictureId; break;
    case PhonebookValueForm::Number: field.value.number = value.number; break;
    case PhonebookValueForm::Date: field.value.date = value.date; break;
    case PhonebookValueForm::Address:
      // An address does not fit in the value itself: the value holds a fixed mark, and the parts
      // go to addressTexts in the order the store keeps them.
      field.value.addressValue = PhonebookAddressValue;
      for (size_t i = 0; i < value.address.size(); ++i) field.addressTexts[i] = NewText(value.address[i]);
      break;
    case PhonebookValueForm::Text:
      field.numberType = value.numberType;
      field.value.text = NewText(value.text);
      break;
  }
  return field;
}

// The reverse of FieldOf. Texts are copied, so the result can be kept after the sender's record is
// gone.
PhonebookValue ValueOf(const PHONEBOOK_FIELD& field) {
  PhonebookValue value;
  value.index = field.index;
  value.type = field.type;
  switch (PhonebookFormOf(field.type)) {
    case PhonebookValueForm::File: value.pictureId = field.value.pictureId; break;
    case PhonebookValueForm::Number: value.number = field.value.number; break;
    case PhonebookValueForm::Date: value.date = field.value.date; break;
    case PhonebookValueForm::Address:
      for (size_t i = 0; i < value.address.size(); ++i) value.address[i] = TextOf(field.addressTexts[i]);
      break;
    case PhonebookValueForm::Text:
      // Only a field of the number type keeps its number type. Another text field that arrives
      // with 3 there is stored with 0, so the sender's leftover does not count as data.
      value.numberType = field.type == PhonebookTypeNumber ? field.numberType : 0;
      value.text = TextOf(field.value.text);
      break;
  }
  return value;
}

std::vector<PhonebookValue> ValuesOf(const PHONEBOOK_FIELD* fields, uint8_t count) {
  std::vector<PhonebookValue> values;
  // With a count of 255 the counter runs from 0 to 254 and ends at 255, so it does not wrap. With
  // a count of 0 the pointer is not read and may be null.
  for (uint8_t i = 0; i < count; ++i) values.push_back(ValueOf(fields[i]));
  return values;
}

// The fields of a reply in task memory; null for none.
uint32_t HandOutFields(const std::vector<PhonebookValue>& values, PHONEBOOK_FIELD** fields) {
  *fields = nullptr;
  // An entry without fields is a success with a null array, which keeps it apart from a failed
  // allocation.
  if (values.empty()) return 0;
  auto* array = static_cast<PHONEBOOK_FIELD*>(CoTaskMemAlloc(values.size() * sizeof(PHONEBOOK_FIELD)));
  if (array == nullptr) return PhonebookStatusStoreFailed;
  // Each element is assigned whole, so the fresh memory needs no clearing. The strings are made
  // only after the array exists, so the failure above leaves none behind.
  for (size_t i = 0; i < values.size(); ++i) array[i] = FieldOf(values[i]);
  *fields = array;
  return 0;
}

// Serves both opening and closing. The store is given the memory alone and is not told which of
// the two messages came.
uint32_t Session(Message& message) {
  const auto* record = RecordOf<PHONEBOOK_SESSION_MSG>(message);
  if (record == nullptr || (record->size != 0 && record->size != PhonebookSessionMsgSize)) {
    return PhonebookStatusBadRecord;
  }
  return PhonebookStore(message.device).Session(record->memory);
}

uint32_t Read(Message& message) {
  auto* record = RecordOf<PHONEBOOK_ENTRY_MSG>(message);
  if (record == nullptr || (record->size != 0 && record->size != PhonebookListingMsgSize)) return PhonebookStatusBadRecord;
  PhonebookEntry entry;
  // Memory, mode and location are the request; the location is also part of the reply, as the
  // store says which entry it read.
  uint32_t status = PhonebookStore(message.device).Read(record->memory, record->mode, record->location, entry);
  PHONEBOOK_FIELD* fields = nullptr;
  // The fields are built only after a successful read, and the record is written only after both
  // steps, so a refused request keeps its contents.
  if (status == 0) status = HandOutFields(entry.fields, &fields);
  if (status != 0) return status;
  record->location = entry.location;
  record->value = entry.value;
  record->fieldCount = static_cast<uint8_t>(entry.fields.size());
  record->fields = fields;
  return 0;
}

uint32_t Write(Message& message) {
  auto* record = RecordOf<PHONEBOOK_WRITE_MSG>(message);
  // Fields may be missing only when the count is 0; otherwise ValuesOf would read through a null
  // pointer.
  if (record == nullptr || (record->size != 0 && record->size != PhonebookRecordMsgSize) ||
      (record->fieldCount != 0 && record->fields == nullptr)) {
    return PhonebookStatusBadRecord;
  }
  const std::vector<PhonebookValue> values = ValuesOf(record->fields, record->fieldCount);
  uint16_t written = 0;
  uint8_t change = 0;
  // The store reports where the entry went and which kind of change it was, so this handler does
  // not have to tell a new entry from a changed one.
  const uint32_t status = PhonebookStore(message.device).Write(record->memory, record->location, values, written, change);
  if (status != 0) return status;
  record->location = written;
  Changed(message, change);
  return 0;
}

uint32_t WriteField(Message& message) {
  // Exactly one field must come, because only the first is passed on; a request with more is
  // refused instead of being written in part.
  const auto* record = RecordOf<PHONEBOOK_WRITE_MSG>(message);
  if (record == nullptr || record->fieldCount != 1 || record->fields == nullptr) return PhonebookStatusBadRecord;
  const uint32_t status =
      PhonebookStore(message.device).WriteField(record->memory, record->location, ValueOf(record->fields[0]));
  if (status == 0) Changed(message, PhonebookChangeChanged);
  return status;
}

uint32_t DeleteField(Message& message) {
  const auto* record = RecordOf<PHONEBOOK_FIELD_DELETE_MSG>(message);
  if (record == nullptr) return PhonebookStatusBadRecord;
  // The field is named by its index together with its type, within one entry.
  const uint32_t status =
      PhonebookStore(message.device).DeleteField(record->memory, record->location, record->index, record->type);
  if (status == 0) Changed(message, PhonebookChangeChanged);
  return status;
}

uint32_t Delete(Message& message) {
  // The full backup's 12 bytes and the content classes' 16 share the fields read here.
  const auto* record = RecordOf<PHONEBOOK_CLEAR_MSG>(message);
  if (record == nullptr || (record->size != 0 && record->size != PhonebookClearMsgSize)) {
    return PhonebookStatusBadRecord;
  }
  // Emptying a memory takes both marks. A request with no location but without the delete-all mark
  // goes on to the plain delete below, so one stray value cannot clear the whole memory.
  if (record->location == PhonebookNoLocation && record->all == PhonebookDeleteAll) {
    const uint32_t emptied = PhonebookStore(message.device).Empty(record->memory);
    // One notice covers the whole memory, not one for each entry.
    if (emptied == 0) Changed(message, PhonebookChangeCleared);
    return emptied;
  }
  const uint32_t status = PhonebookStore(message.device).Delete(record->memory, record->location);
  if (status == 0) Changed(message, PhonebookChangeDeleted);
  return status;
}

uint32_t Info(Message& message) {
  auto* record = RecordOf<PHONEBOOK_INFO_MSG>(message);
  if (record == nullptr || record->size != PhonebookInfoMsgSize) return PhonebookStatusBadRecord;
  PhonebookMemory memory;
  const uint32_t status = PhonebookStore(message.device).Info(record->memory, memory);
  if (status != 0) return status;
  // The count travels in one byte. Of 300 types the first 255 are sent; without the limit the cast
  // would announce 44.
  const size_t count = std::min<size_t>(memory.types.size(), 0xFF);
  auto* entries = static_cast<PHONEBOOK_INFO_ENTRY*>(CoTaskMemAlloc(count * sizeof(PHONEBOOK_INFO_ENTRY)));
  // A null pointer for zero bytes is not a failure.
  if (entries == nullptr && count != 0) return PhonebookStatusStoreFailed;
  // Entries of other types leave the loop early, so clearing is what gives them a null number-type
  // list and a count of 0.
  std::memset(entries, 0, count * sizeof(PHONEBOOK_INFO_ENTRY));
  for (size_t i = 0; i < count; ++i) {
    const PhonebookTypeInfo& type = memory.types[i];
    entries[i].type = type.type;
    if (type.type != PhonebookTypeNumber) continue;
    entries[i].kind = PhonebookInfoNumberKind;
    const size_t numbers = std::min<size_t>(type.numberTypes.size(), 0xFF);
    entries[i].numberTypeCount = static_cast<uint8_t>(numbers);
    // At least one byte is asked for, so a number entry without number types does not depend on
    // what an allocation of zero bytes returns.
    entries[i].numberTypes = static_cast<uint8_t*>(CoTaskMemAlloc(std::max<size_t>(numbers, 1)));
    if (entries[i].numberTypes != nullptr) std::memcpy(entries[i].numberTypes, type.numberTypes.data(), numbers);
  }
  record->entryCount = static_cast<uint8_t>(count);
  record->entries = entries;
  return 0;
}

uint32_t Picture(Message& message) {
  auto* record = RecordOf<CONTACT_PICTURE_MSG>(message);
  if (record == nullptr || record->size != ContactPictureMsgSize) return PhonebookStatusBadRecord;
  std::u16string path;
  const uint32_t status = PhonebookStore(message.device).PicturePath(record->pictureId, path);
  if (status != 0) return status;
  // The path is a new string that the receiver frees.
  record->path = NewText(path);
  return 0;
}

uint32_t MemoryStatus(Message& message) {
  auto* record = RecordOf<PHONEBOOK_MEMORY_STATUS_MSG>(message);
  if (record == nullptr || record->size != PhonebookMemoryStatusMsgSize) return PhonebookStatusBadRecord;
  // The store writes the count straight into the reply; there is no copy in between.
  return PhonebookStore(message.device).UsedEntries(record->memory, record->used);
}

// Works like Read, but finds its record by mode and id instead of memory and location, and accepts
// one size only.
uint32_t ReadRecord(Message& message) {
  auto* request = RecordOf<PHONEBOOK_RECORD_MSG>(message);
  if (request == nullptr || request->size != PhonebookRecordMsgSize) return PhonebookStatusBadRecord;
  PhonebookRecord record;
  uint32_t status = PhonebookStore(message.device).ReadRecord(request->mode, request->id, record);
  PHONEBOOK_FIELD* fields = nullptr;
  if (status == 0) status = HandOutFields(record.fields, &fields);
  if (status != 0) return status;
  // The id is taken from the record that was read, which need not repeat the one in the request.
  request->id = record.id;
  request->fieldCount = static_cast<uint8_t>(record.fields.size());
  request->fields = fields;
  return 0;
}

uint32_t RestoreRecord(Message& message) {
  const auto* request = RecordOf<PHONEBOOK_RECORD_MSG>(message);
  // A restore must carry at least one field, unlike Write, where an empty entry passes this check.
  if (request == nullptr || request->size != PhonebookRecordMsgSize || request->mode != PhonebookRecordRestore ||
      request->fieldCount == 0 || request->fields == nullptr) {
    return PhonebookStatusBadRecord;
  }
  return PhonebookStore(message.device).RestoreRecord({request->id, ValuesOf(request->fields, request->fieldCount)});
}

uint32_t PictureWrite(Message& message) {
  auto* record = RecordOf<CONTACT_PICTURE_WRITE_MSG>(message);
  if (record == nullptr || record->size != ContactPictureWriteMsgSize || record->path == nullptr) {
    return PhonebookStatusBadRecord;
  }
  // The sender leaves out the two leading backslashes, so they are put back here: pc\a.jpg becomes
  // \\pc\a.jpg.
  const std::u16string path = u"\\\\" + std::u16string(record->path, platform::WideLength(record->path));
  // The store puts the picture's id into the record, which is how the sender learns it.
  return PhonebookStore(message.device).RegisterPicture(path, record->pictureId);
}

// The one registration that spans two ids: 0x301 and 0x302 both reach Session.
const MessageHandlerRegistration openHandler(FeaturePhoneDeviceType, kPhonebookOpen, kPhonebookClose, Session);
const MessageHandlerRegistration readHandler(FeaturePhoneDeviceType, kPhonebookRead, kPhonebookRead, Read);
const MessageHandlerRegistration writeHandler(FeaturePhoneDeviceType, kPhonebookWrite, kPhonebookWrite, Write);
const MessageHandlerRegistration writeFieldHandler(FeaturePhoneDeviceType, kPhonebookWriteField, kPhonebookWriteField,
                                                   WriteField);
const MessageHandlerRegistration deleteFieldHandler(FeaturePhoneDeviceType, kPhonebookDeleteField,
                                                    kPhonebookDeleteField, DeleteField);
const MessageHandlerRegistration deleteHandler(FeaturePhoneDeviceType, kPhonebookDelete, kPhonebookDelete, Delete);
const MessageHandlerRegistration infoHandler(FeaturePhoneDeviceType, kPhonebookInfo, kPhonebookInfo, Info);
const MessageHandlerRegistration pictureHandler(FeaturePhoneDeviceType, kContactPicture, kContactPicture, Picture);
const MessageHandlerRegistration pictureWriteHandler(FeaturePhoneDeviceType, kContactPictureWrite,
                                                     kContactPictureWrite, PictureWrite);
const MessageHandlerRegistration readRecordHandler(FeaturePhoneDeviceType, kPhonebookReadRecord, kPhonebookReadRecord,
                                                   ReadRecord);
const MessageHandlerRegistration restoreRecordHandler(FeaturePhoneDeviceType, kPhonebookRestoreRecord,
                                                      kPhonebookRestoreRecord, RestoreRecord);
const MessageHandlerRegistration memoryStatusHandler(FeaturePhoneDeviceType, kPhonebookMemoryStatus,
                                                     kPhonebookMemoryStatus, MemoryStatus);

}  // namespace

}  // namespace sim::vesk
