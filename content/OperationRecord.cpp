/*
 * Holds the copies behind one queued change. One untyped pointer carries whatever the change
 * needs, and the record's kind, content type and copy format together decide what it points at, so
 * the code that copies, reads and frees must agree on those three. A copy is built completely
 * before the record takes it over. The getters lend the record's own memory, which stays valid
 * only until it is replaced or freed.
 */
#include "content/OperationRecord.h"

#include <cstring>

#include "RuvResultCodes.h"
#include "content/RecordCopies.h"
#include "core/Guarded.h"
#include "core/MemoryHelpers.h"
#include "platform/Text.h"

namespace {

// Throws its codes as bare uint32_t values, so it has to run inside core::Guarded, as CopyItemData
// arranges. The exact size match matters again at release: CopyRecord carries the size over, and
// FreeSized frees only a record whose size still fits its type.
template <class Record>
const Record& CheckedRecord(const void* item) {
  if (IsBadCodePtr(item)) throw uint32_t{ErrorBadPointer};
  const auto& record = *static_cast<const Record*>(item);
  if (record.size != sizeof(Record)) throw uint32_t{ErrorBadArgument};
  return record;
}

// The native record copy of a content type, or null for a type outside 1 to 6.
void* CopyNativeRecord(uint32_t contentType, const void* item) {
  switch (contentType) {
    case ContentContacts:
      return CopyContactRecord(CheckedRecord<CA_CONTACT_DATA>(item));
    case ContentCalendar:
      return CopyCalendarRecord(CheckedRecord<CA_CALENDAR_DATA>(item));
    case ContentNotes:
      return CopyNoteRecord(CheckedRecord<CA_NOTE_DATA>(item));
    case ContentSms:
      return CopySmsRecord(CheckedRecord<CA_SMS_DATA>(item));
    case ContentMms:
      return CopyMmsRecord(CheckedRecord<CA_MMS_DATA>(item));
    case ContentBookmarks:
      return CopyBookmarkRecord(CheckedRecord<CA_BOOKMARK_DATA>(item));
    default:
      return nullptr;
  }
}

// Frees a record whose size field is its type's; false otherwise.
template <class Record>
bool FreeSized(void* data, void (*free)(Record*)) {
  auto* record = static_cast<Record*>(data);
  if (record->size != sizeof(Record)) return false;
  free(record);
  return true;
}

// The block comes back zero-filled, so value is null until a caller sets it.
CA_CONTACT_FIELD* NewFieldBlock() {
  auto* field = static_cast<CA_CONTACT_FIELD*>(HeapAllocCopy(sizeof(CA_CONTACT_FIELD), nullptr));
  if (field == nullptr) throw uint32_t{ErrorOutOfMemory};
  return field;
}

}  // namespace

COperationRecord::~COperationRecord() {
  FreeItemData();
  FreeItemId();
}

uint32_t COperationRecord::SetItemId(const CA_ITEM_ID* id) {
  return core::Guarded([&] {
    core::CheckPointer(id);
    // Copying before freeing means a failed allocation keeps the earlier identifier, and that
    // passing the record's own identifier back in works.
    CA_ITEM_ID* copy = CopyItemId(*id);
    FreeItemId();
    id_ = copy;
  });
}

uint32_t COperationRecord::GetItemId(CA_ITEM_ID** id) const {
  *id = id_;
  return ResultOk;
}

uint32_t COperationRecord::GetIndex() const { return IsBadCodePtr(id_) ? 0 : id_->index; }

uint32_t COperationRecord::CopyItemData(uint32_t format, const void* item) {
  return core::Guarded([&] { return CopyItem(format, item); });
}

uint32_t COperationRecord::CopyItem(uint32_t format, const void* item) {
  if (format == ItemDataVersit) {
    if (IsBadCodePtr(item)) return ResultOk;
    const auto& versit = *static_cast<const VERSIT_DATA*>(item);
    if (versit.size != sizeof(VERSIT_DATA)) return ErrorBadArgument;
    data_ = CopyVersitRecord(versit);
    format_ = ItemDataVersit;
    return ResultOk;
  }
  // An unknown format or content type is answered with ResultOk and stores nothing, just like an
  // unreadable versit item above.
  if (format != ItemDataNative || contentType_ < ContentContacts || contentType_ > ContentBookmarks) return ResultOk;
  // The data is stored before the format: if the copy throws, both stay as they were, and format_
  // still describes data_ when FreeItemData picks the way to free it.
  data_ = CopyNativeRecord(contentType_, item);
  format_ = ItemDataNative;
  return ResultOk;
}

// Without data only the item pointer is written, as null, and the format is left untouched, so a
// caller has to test the item before using the format.
uint32_t COperationRecord::GetItemData(uint32_t* format, void** item) const {
  *item = nullptr;
  if (IsBadCodePtr(data_)) return ResultOk;
  *format = format_;
  *item = data_;
  return ResultOk;
}

uint32_t COperationRecord::CopyFieldData(const CA_CONTACT_FIELD* field) {
  if (kind_ == OperationWriteField) return CopyWriteFieldRecord(field);
  if (kind_ == OperationDeleteField) {
    CA_CONTACT_FIELD* copy = nullptr;
    const uint32_t result = CopyDeleteFieldRecord(field, &copy);
    // On failure the copy is null, so data_ never receives an indeterminate pointer.
    data_ = copy;
    return result;
  }
  return ErrorBadArgument;
}

uint32_t COperationRecord::CopyWriteFieldRecord(const CA_CONTACT_FIELD* field) {
  return core::Guarded([&] { return CopyWriteField(field); });
}

uint32_t COperationRecord::CopyWriteField(const CA_CONTACT_FIELD* field) {
  // Calendar through MMS refuse field writes. Any other type that is not contacts gets ResultOk
  // with nothing stored, and the field is not even looked at.
  if (contentType_ >= ContentCalendar && contentType_ <= ContentMms) return ErrorNotAvailable;
  if (contentType_ != ContentContacts) return ResultOk;
  if (IsBadCodePtr(field)) return ErrorBadPointer;
  if (field->size != sizeof(CA_CONTACT_FIELD)) return ErrorBadArgument;
  CA_CONTACT_FIELD* copy = NewFieldBlock();
  try {
    copy->size = sizeof(CA_CONTACT_FIELD);
    copy->fieldId = field->fieldId;
    copy->kind = field->kind;
    copy->subtype = field->subtype;
    copy->value = CopyContactField(*field);
  } catch (...) {
    // Only the block needs freeing here: CopyContactField threw before anything was assigned to
    // value.
    SafeHeapFree(copy, false);
    throw;
  }
  data_ = copy;
  return ResultOk;
}

uint32_t CopyDeleteFieldRecord(const CA_CONTACT_FIELD* field, CA_CONTACT_FIELD** copy) {
  *copy = nullptr;
  if (IsBadCodePtr(field) || field->size != sizeof(CA_CONTACT_FIELD)) return ResultOk;
  return core::Guarded([&] {
    *copy = NewFieldBlock();
    // The copy stops just before value, which stays null. FreeItemData can therefore release a
    // delete field as one plain block, where a write field needs FreeContactField first.
    std::memcpy(*copy, field, offsetof(CA_CONTACT_FIELD, value));
  });
}

uint32_t COperationRecord::SetFolderPath(const WCHAR* path) {
  if (IsBadCodePtr(path)) return ErrorBadPointer;
  // The kind check also guards the cast below, since data_ is a BSTR only for the two folder
  // kinds.
  if (*path == 0 || (kind_ != OperationCreateFolder && kind_ != OperationDeleteFolder)) return ErrorBadArgument;
  return core::Guarded([&] {
    BSTR copy = nullptr;
    CopyStringValue(&copy, path);
    SafeSysFreeString(static_cast<BSTR>(data_));
    data_ = copy;
  });
}

uint32_t COperationRecord::GetFolderPath(BSTR* path) const {
  const bool isFolder = kind_ == OperationCreateFolder || kind_ == OperationDeleteFolder;
  *path = isFolder ? static_cast<BSTR>(data_) : nullptr;
  return ResultOk;
}

// Calendar and note records are freed without a size test, so they cannot make this fail. A
// refused record of the other types is left whole for the caller.
uint32_t COperationRecord::FreeNativeRecord() {
  bool freed = true;
  switch (contentType_) {
    case ContentContacts:
      freed = FreeSized<CA_CONTACT_DATA>(data_, FreeContactRecord);
      break;
    case ContentCalendar:
      FreeCalendarRecord(static_cast<CA_CALENDAR_DATA*>(data_));
      break;
    case ContentNotes:
      FreeNoteRecord(static_cast<CA_NOTE_DATA*>(data_));
      break;
    case ContentSms:
      freed = FreeSized<CA_SMS_DATA>(data_, FreeSmsRecord);
      break;
    case ContentMms:
      freed = FreeSized<CA_MMS_DATA>(data_, FreeMmsRecord);
      break;
    case ContentBookmarks:
      freed = FreeSized<CA_BOOKMARK_DATA>(data_, FreeBookmarkRecord);
      break;
    default:
      break;
  }
  return freed ? ResultOk : ErrorBadArgument;
}

uint32_t COperationRecord::FreeItemData() {
  if (IsBadCodePtr(data_)) return ResultOk;
  uint32_t result = ResultOk;
  switch (kind_) {
    case OperationWriteItem:
      // The comma expression frees the versit record and then yields ResultOk, as that free
      // returns nothing.
      result = format_ == ItemDataVersit ? (FreeVersitRecord(static_cast<VERSIT_DATA*>(data_)), ResultOk)
                                         : FreeNativeRecord();
      break;
    case OperationWriteField:
      // FreeContactField releases only what value points at, and it reads kind and subtype from
      // the block, so the block has to go last.
      FreeContactField(static_cast<CA_CONTACT_FIELD*>(data_));
      SafeHeapFree(data_, false);
      break;
    case OperationDeleteField:
      if (static_cast<CA_CONTACT_FIELD*>(data_)->size == sizeof(CA_CONTACT_FIELD)) SafeHeapFree(data_, false);
      break;
    case OperationCreateFolder:
    case OperationDeleteFolder:
      SafeSysFreeString(static_cast<BSTR>(data_));
      break;
    default:
      break;
  }
  // Clearing the pointer lets the destructor run after an explicit free without freeing twice.
  // After a refusal the pointer stays, so GetItemData still returns the data.
  if (result == ResultOk) data_ = nullptr;
  return result;
}

uint32_t COperationRecord::FreeItemId() {
  FreeItemIdCopy(id_);
  id_ = nullptr;
  return ResultOk;
}
