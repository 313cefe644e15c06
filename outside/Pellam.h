// The content adapter: the PC-side store of the messages and contacts read
// from a device, one store folder per device. The library imports it.
//
// The store keeps native records (ItemDataNative) of contacts
// (CA_CONTACT_DATA), text messages (CA_SMS_DATA) and multimedia messages
// (CA_MMS_DATA), named by (content type, 64-bit key). A stored record is a
// deep copy of the caller's; a read hands the record back allocated as the
// content classes allocate it: arrays and blocks in the process heap, texts
// as BSTRs, freed by the connection's FreeItemData.
//
// Every operation answers 0 on success or a result code of RuvResultCodes.h:
//   ErrorNotInitialized  no storage folder set yet
//   ErrorBadPointer      a null record, folder, serial, handle or out pointer
//   ErrorBadArgument     a format other than ItemDataNative, a content type the
//                        store does not keep, a record with a wrong size field,
//                        find options with a wrong size or match value
//   ErrorItemExists      StoreItem of a key that is already stored
//   ErrorNotFound        ReadItem or RemoveItem of a key that is not stored
//   ErrorNoMoreItems     FindNext after the last result
//   ErrorBadHandle       an enumeration handle the store did not give out, or
//                        one of another content type
//   ErrorPathNotFound    the storage folder does not exist
//   ErrorFileAccess      the store's database cannot be opened, read or written
//   ErrorOutOfMemory     a record cannot be allocated
// Every write is one transaction: an item is stored whole or not at all, also
// when the process dies during the write.
#pragma once

#include <cstdint>

#include "RuvContentAccess.h"

// The 60 bytes after the size field of CA_FIND_OPTIONS, as the store reads them.
struct PELLAM_FIND_OPTIONS {
  uint32_t size;   // 64
  uint32_t match;  // PellamMatch bits; 0 selects every stored item of the type
  // The text looked for: an item matches when one of the selected fields
  // contains it, the letters A to Z compared without regard to case. Not read when match
  // is 0; otherwise it must be a non-empty text.
  const char16_t* text;
  uint8_t reserved[48];  // 0
};
static_assert(sizeof(PELLAM_FIND_OPTIONS) == sizeof(CA_FIND_OPTIONS));
static_assert(offsetof(PELLAM_FIND_OPTIONS, text) == 8);

// PellamMatch: which texts of an item are searched.
inline constexpr uint32_t PellamMatchName = 0x1;     // contacts: the texts of the kind-1 fields
inline constexpr uint32_t PellamMatchNumber = 0x2;   // contacts: the texts of the kind-2 fields (numbers)
inline constexpr uint32_t PellamMatchAddress = 0x1;  // messages: the address texts
inline constexpr uint32_t PellamMatchText = 0x2;     // text messages: the message text (7-bit and UCS-2 alphabets)
inline constexpr uint32_t PellamMatchAll = 0x3;

// PellamFindValue, the value argument of FindNext: what it writes through out.
// Results come in ascending key order.
inline constexpr uint32_t PellamFindKey = 0;     // out is a uint64_t*: the key of the next match
inline constexpr uint32_t PellamFindRecord = 1;  // out is the caller's empty native record (its size
                                                 // field set): filled as ReadItem fills it

// The store interface. Each slot answers 0 or a result code (above).
class IPellamStore {
 public:
  // The store keeps the device's data in `folder` (ending in a separator).
  // A second call moves the interface to the new folder.
  virtual uint32_t SetStorageFolder(const char16_t* folder, const char16_t* serial) = 0;
  // Every change is written when it is made; Flush answers whether the store is usable.
  virtual uint32_t Flush() = 0;
  virtual uint32_t StoreItem(uint32_t contentType, uint32_t format, uint64_t key, const void* record) = 0;
  virtual uint32_t RemoveItem(uint32_t contentType, uint64_t key) = 0;
  // Fills the caller's record, whose size field is set and the rest zero.
  virtual uint32_t ReadItem(uint32_t contentType, uint64_t key, uint32_t format, void* record) = 0;
  // A new enumeration of the matching items of the type, as they are now.
  virtual uint32_t FindBegin(uint32_t contentType, const CA_FIND_OPTIONS* options, void** enumeration) = 0;
  virtual uint32_t FindNext(void* enumeration, uint32_t contentType, uint32_t value, void* out) = 0;
  virtual uint32_t FindEnd(void* enumeration) = 0;
  // Every stored key of the type, ascending, in one process-heap array (null
  // when there are none) that the caller frees.
  virtual uint32_t ListItemKeys(uint32_t contentType, uint32_t* count, uint64_t** keys) = 0;

 protected:
  ~IPellamStore() = default;
};

// Ordinal 10: a new store interface through `store`.
RUV_EXPORT uint32_t PellamCreateStore(IPellamStore** store);
// Ordinal 11: releases an interface; its enumerations end with it.
RUV_EXPORT uint32_t PellamReleaseStore(IPellamStore* store);
