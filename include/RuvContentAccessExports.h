// The content-access family's exports, with their ordinals, and the result
// block of a commit. The records they exchange are in RuvContentAccess.h.
//
// Handles are the addresses of the objects behind them: a connection
// (RuvOpenCA), an operation (CABeginOperation) and a find handle
// (CAFindBegin). Every export that takes a handle checks, in this order: the
// handle (0x80100014, also for a live handle of another kind), the pointer
// arguments (0x80100012), the values (0x80100013), whether the device was
// lost (0x80200006); then the object's operation runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RuvContentAccess.h"
#include "RuvExport.h"

// The optional result block of CACommitOperations: one entry per queued
// record, in queue order.
struct CA_COMMIT_RESULT_ENTRY {
  uint8_t reserved1[8];
  uint32_t index;  // the record's index, a temporary one for a new item
  uint8_t reserved2[12];
  uint32_t result;  // what the connection answered for the record
  uint32_t reserved3;
};
static_assert(sizeof(CA_COMMIT_RESULT_ENTRY) == 32);
static_assert(offsetof(CA_COMMIT_RESULT_ENTRY, index) == 8);
static_assert(offsetof(CA_COMMIT_RESULT_ENTRY, result) == 24);

struct CA_COMMIT_RESULTS {
  uint32_t unused;  // neither read nor written by the commit
  uint32_t count;   // number of queued records
  // Process heap (zero-filled), set when count is not 0; the caller frees it
  // with HeapFree on the process heap.
  CA_COMMIT_RESULT_ENTRY* entries;
};
static_assert(sizeof(CA_COMMIT_RESULTS) == 16);
static_assert(offsetof(CA_COMMIT_RESULTS, count) == 4);
static_assert(offsetof(CA_COMMIT_RESULTS, entries) == 8);

// Progress kinds of ICAOperationNotify and CAOperationCallback: the index is
// the record's 0-based position in the queue, the count the queue's length.
inline constexpr uint32_t CaProgressWriteItem = 2;
inline constexpr uint32_t CaProgressDeleteItem = 3;
inline constexpr uint32_t CaProgressOther = 4;  // field and folder records

// Actions of the register exports.
inline constexpr uint32_t CaRegister = 16;
inline constexpr uint32_t CaUnregister = 32;

// Ordinal 480. 0x80100005 for version 0 or above 30; otherwise the new
// number of calls not yet matched by CAAPI_Terminate.
RUV_EXPORT uint32_t CAAPI_Initialize(uint32_t version);
// Ordinal 481. Lowers the count and answers its new value. Whenever the count
// is 0 afterwards, it first waits (at most 30 times 1000 ms) for calls still
// inside the exports, then closes every handle still open. An object that a
// call is still using then is closed when that call returns.
RUV_EXPORT uint32_t CAAPI_Terminate();
// Ordinal 482. Always 30.
RUV_EXPORT uint32_t CAGetAPIVersion();

// Ordinal 500. Opens the content of one phone: media as for the device
// identity (1 tries each medium), content type 1 to 6 (else 0x80100013).
// 0x80100023 when the phone's access method for the content has no content
// class. A null handle is stored on every failure. Only a negative answer is
// a failure: a feature phone's contacts, notes and text messages over the
// connectivity layer pass on a positive device status that the phone gave
// while the connection opened (0x331 from the phonebook or 0x130C from the
// calendar group, for instance) together with an open handle, which the
// caller uses and closes with RuvCloseCA like any other. The access methods
// are read from the device-information server on the calling thread, which
// must be in a COM apartment (see CoInitializeEx in RuvPlatform.h): outside
// any, every method reads as none and the open answers 0x80100023.
RUV_EXPORT uint32_t RuvOpenCA(const char16_t* serial, uint32_t* media, uint32_t contentType, void** connection);
// Ordinal 501. Closes the connection and every operation still open on it,
// once the calls and deliveries inside them on other threads have returned.
RUV_EXPORT uint32_t RuvCloseCA(void* connection);
// Ordinal 502. The caller passes the root with only its size (56) set; free
// the tree with CAFreeFolderInfoStructure.
RUV_EXPORT uint32_t CAGetFolderInfo(void* connection, CA_FOLDER_INFO* root);
// Ordinal 503. Flags must be 0; the list's size 16. Numbers the folder's
// items from 1; an earlier listing's indexes are void afterwards. Free the
// list with CAFreeIdListStructure.
RUV_EXPORT uint32_t CAGetIDList(void* connection, uint32_t folderId, uint32_t flags, CA_ID_LIST* list);
// Ordinal 504. Flags must be 0.
RUV_EXPORT uint32_t CABeginOperation(void* connection, uint32_t flags, void** operation);
// Ordinal 505. Reads at once from the phone (format 1 native, 2 versit).
// Free what it hands out with CAFreeItemData.
RUV_EXPORT uint32_t CAReadItem(void* operation, CA_ITEM_ID* id, uint32_t readFlags, uint32_t format, void* item);
// Ordinal 506. Queues a write; nothing reaches the phone before the commit.
// A new item (an index that names no listed item) gets a temporary index in
// the caller's identifier. The flags are not read.
RUV_EXPORT uint32_t CAWriteItem(void* operation, CA_ITEM_ID* id, uint32_t flags, uint32_t format, void* item);
// Ordinal 507. Queues a delete.
RUV_EXPORT uint32_t CADeleteItem(void* operation, CA_ITEM_ID* id);
// Ordinal 508. Drops the queue and closes the operation, once the calls and
// deliveries inside it on other threads have returned.
RUV_EXPORT uint32_t CAEndOperation(void* operation);
// Ordinal 509. Frees what CAReadItem handed out on an operation of this connection.
RUV_EXPORT uint32_t CAFreeItemData(void* connection, uint32_t format, void* item);
// Ordinal 510 (connections: CANotifyCallback) and 511 (operations:
// CAOperationCallback). Action 16 registers, 32 unregisters.
RUV_EXPORT uint32_t CARegisterNotifyCallback(void* handle, uint32_t action, void* callback);
RUV_EXPORT uint32_t CARegisterOperationCallback(void* handle, uint32_t action, void* callback);
// Ordinal 512. Runs the queued records in order; per-record results go to the
// optional block. Stops at 0x80300001 (device full) and 0x80200006
// (connection lost); 0x80100020 when a listener cancelled. The queue is empty
// afterwards.
RUV_EXPORT uint32_t CACommitOperations(void* operation, CA_COMMIT_RESULTS* results);
// Ordinals 516 and 517. Field operations; the u32 argument is passed on unused.
RUV_EXPORT uint32_t CADeleteField(void* operation, CA_ITEM_ID* id, uint32_t reserved, void* field);
RUV_EXPORT uint32_t CAWriteField(void* operation, CA_ITEM_ID* id, uint32_t reserved, void* field);
// Ordinal 518. Searches the PC-side store of the connection's phone (contacts
// and text messages only, else 0x80100024); the phone is not contacted. The
// options' bytes after the size are PELLAM_FIND_OPTIONS's.
RUV_EXPORT uint32_t CAFindBegin(void* connection, void* reserved, CA_FIND_OPTIONS* options, void** find);
// Ordinal 519. The value says what is written through out (PellamFindValue);
// 0x80300000 after the last result.
RUV_EXPORT uint32_t CAFindNext(void* find, uint32_t value, void* out);
// Ordinal 520. Ends the search and closes the find handle.
RUV_EXPORT uint32_t CAFindEnd(void* find);
// Ordinal 521 (connections: ICANotify) and 522 (operations:
// ICAOperationNotify). Action 16 registers, 32 unregisters.
RUV_EXPORT uint32_t CARegisterNotifyIF(void* handle, uint32_t action, void* listener);
RUV_EXPORT uint32_t CARegisterOperationNotifyIF(void* handle, uint32_t action, void* listener);
