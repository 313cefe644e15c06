// One queued change of an operation: deep copies of the caller's identifier
// and of the item, field or folder path, owned by the record until the queue
// is cleared.
#pragma once

#include <cstdint>

#include "RuvContentAccess.h"
#include "platform/Types.h"

// OperationKind.
inline constexpr uint32_t OperationWriteItem = 2;
inline constexpr uint32_t OperationDeleteItem = 3;
inline constexpr uint32_t OperationWriteField = 4;
inline constexpr uint32_t OperationDeleteField = 5;
inline constexpr uint32_t OperationCreateFolder = 6;
inline constexpr uint32_t OperationDeleteFolder = 7;

class COperationRecord {
 public:
  COperationRecord(uint32_t contentType, uint32_t kind) : contentType_(contentType), kind_(kind) {}
  // Frees what the record still holds.
  ~COperationRecord();
  COperationRecord(const COperationRecord&) = delete;
  COperationRecord& operator=(const COperationRecord&) = delete;

  // Keeps a copy of the identifier, replacing an earlier one.
  uint32_t SetItemId(const CA_ITEM_ID* id);
  uint32_t GetItemId(CA_ITEM_ID** id) const;
  // The index of the identifier copy; 0 without one.
  uint32_t GetIndex() const;
  uint32_t GetKind() const { return kind_; }

  // Format 2 copies a VERSIT_DATA; format 1 the native record of the content
  // type. A wrong size field is ErrorBadArgument and nothing is kept. These
  // operations answer failures (allocation ones included) as results.
  uint32_t CopyItemData(uint32_t format, const void* item);
  uint32_t GetItemData(uint32_t* format, void** item) const;
  uint32_t CopyFieldData(const CA_CONTACT_FIELD* field);
  uint32_t CopyWriteFieldRecord(const CA_CONTACT_FIELD* field);
  uint32_t SetFolderPath(const WCHAR* path);
  uint32_t GetFolderPath(BSTR* path) const;

  // ErrorBadArgument, with the data kept, for a native record whose size
  // field is not its type's.
  uint32_t FreeItemData();
  uint32_t FreeItemId();

 private:
  uint32_t CopyItem(uint32_t format, const void* item);
  uint32_t CopyWriteField(const CA_CONTACT_FIELD* field);
  uint32_t FreeNativeRecord();

  uint32_t contentType_;
  uint32_t kind_;
  void* data_ = nullptr;
  CA_ITEM_ID* id_ = nullptr;
  uint32_t format_ = 0;
};

// A copy of a field for a delete: its first four words and no value; nothing
// for a null field or one of another size.
uint32_t CopyDeleteFieldRecord(const CA_CONTACT_FIELD* field, CA_CONTACT_FIELD** copy);
