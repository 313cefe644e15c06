// The folder-synchronisation family: the records of a scanned folder tree,
// the plan's summary, the flags, codes and callback forms, and the exports
// with their ordinals.
//
// A handle (RuvOpenFolderSync) plans and carries out the synchronisation of
// two sync items made on it (FolderSyncItemCreate: a PC folder or a phone
// folder) and writes the new state "foldersync.xml" into both roots.
//
// A scan of a sync item builds a tree of these records; the family hands
// them to the caller's filters, conflict resolvers and pre-delete callbacks.
// Their layout (64-bit, natural alignment) is part of the interface: a caller
// reads each field where the library writes it. Strings are BSTRs owned by
// the tree; the caller reads them and never frees them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RuvCallbacks.h"
#include "RuvExport.h"
#include "RuvPlatform.h"

// The same alias as the platform's: UTF-16 text with its length before it.
using BSTR = char16_t*;

struct SYNC_FOLDER_INFO;

// One file of a scanned tree.
struct SYNC_FILE_INFO {
  uint32_t size;  // 48
  SYNC_FOLDER_INFO* parent;
  BSTR name;
  uint32_t attributes;
  FILETIME modified;  // two 32-bit halves at 28, so not 8-aligned
  uint64_t fileSize;
};
static_assert(sizeof(SYNC_FILE_INFO) == 48);
static_assert(offsetof(SYNC_FILE_INFO, parent) == 8);
static_assert(offsetof(SYNC_FILE_INFO, name) == 16);
static_assert(offsetof(SYNC_FILE_INFO, attributes) == 24);
static_assert(offsetof(SYNC_FILE_INFO, modified) == 28);
static_assert(offsetof(SYNC_FILE_INFO, fileSize) == 40);

// One folder of a scanned tree. The location is the path of the parent folder
// relative to the item root, beginning and ending with a backslash: "\" for
// the root and its own sub-folders, "\A\" for the sub-folders of A.
struct SYNC_FOLDER_INFO {
  uint32_t size;  // 88
  SYNC_FOLDER_INFO* parent;  // null for the root
  BSTR name;                 // null for the root
  uint32_t attributes;
  FILETIME modified;
  BSTR location;
  void* item;  // the item that owns the tree
  uint32_t subFolderCount;
  SYNC_FOLDER_INFO* subFolders;  // contiguous; may end with spare zeroed records
  uint32_t fileCount;
  SYNC_FILE_INFO* files;  // contiguous; may end with spare zeroed records
};
static_assert(sizeof(SYNC_FOLDER_INFO) == 88);
static_assert(offsetof(SYNC_FOLDER_INFO, parent) == 8);
static_assert(offsetof(SYNC_FOLDER_INFO, name) == 16);
static_assert(offsetof(SYNC_FOLDER_INFO, attributes) == 24);
static_assert(offsetof(SYNC_FOLDER_INFO, modified) == 28);
static_assert(offsetof(SYNC_FOLDER_INFO, location) == 40);
static_assert(offsetof(SYNC_FOLDER_INFO, item) == 48);
static_assert(offsetof(SYNC_FOLDER_INFO, subFolderCount) == 56);
static_assert(offsetof(SYNC_FOLDER_INFO, subFolders) == 64);
static_assert(offsetof(SYNC_FOLDER_INFO, fileCount) == 72);
static_assert(offsetof(SYNC_FOLDER_INFO, files) == 80);

// Item types of FolderSyncItemCreate.
inline constexpr uint32_t SyncItemComputer = 1;
inline constexpr uint32_t SyncItemDevice = 2;

// Flags of FolderSyncSynchronize; any value above 15 is refused.
inline constexpr uint32_t SyncFlagIgnoreState = 1;
inline constexpr uint32_t SyncFlagOneWay = 2;
inline constexpr uint32_t SyncFlagNoStateWrite = 4;
inline constexpr uint32_t SyncFlagPreview = 8;
inline constexpr uint32_t SyncFlagsAll = 15;

// Notification codes, each with a percent and an optional text (the three
// error codes are with the result codes).
inline constexpr uint32_t SyncNotifyCancelled = 1;
inline constexpr uint32_t SyncNotifyScanFirst = 2;
inline constexpr uint32_t SyncNotifyScanSecond = 4;
inline constexpr uint32_t SyncNotifyCompare = 8;
inline constexpr uint32_t SyncNotifyDeleted = 0x10;
inline constexpr uint32_t SyncNotifyUpdated = 0x20;
inline constexpr uint32_t SyncNotifyCreated = 0x40;
inline constexpr uint32_t SyncNotifyWriteState = 0x80;
inline constexpr uint32_t SyncNotifyLoadState = 0x100;

// Answers of a conflict resolver; 0 passes the question on, any other value
// leaves both files.
inline constexpr uint32_t SyncConflictFirstWins = 1;
inline constexpr uint32_t SyncConflictSecondWins = 2;

// The plan's counts.
struct SYNC_SUMMARY_INFO {
  uint32_t size;  // 44
  uint32_t unchangedFiles;
  uint32_t newFiles;
  uint32_t updatedFiles;
  uint32_t conflicts;
  uint32_t deletedFiles;
  uint32_t keptFolders;
  uint32_t createdFolders;
  uint32_t reserved1;  // always 0
  uint32_t reserved2;  // always 0
  uint32_t deletedFolders;
};
static_assert(sizeof(SYNC_SUMMARY_INFO) == 44);
static_assert(offsetof(SYNC_SUMMARY_INFO, deletedFiles) == 20);
static_assert(offsetof(SYNC_SUMMARY_INFO, deletedFolders) == 40);

// Called on the handle's notification thread; text is a BSTR or null, freed
// by the library after the call. 0x80100020 cancels the synchronisation.
using FolderSyncNotifyCallback = uint32_t (*)(void* handle, uint32_t code, uint32_t percent, void* text);
// Handed the handle's filter set, not the handle; 1 leaves the entry out.
using FolderSyncFileFilterCallback = uint32_t (*)(void* filterSet, const SYNC_FILE_INFO* file);
using FolderSyncFolderFilterCallback = uint32_t (*)(void* filterSet, const SYNC_FOLDER_INFO* folder);
// Handed the handle's conflict processor, item1's file and item2's file.
using FolderSyncConflictCallback = uint32_t (*)(void* processor, const SYNC_FILE_INFO* first,
                                                const SYNC_FILE_INFO* second);
// Handed the item that is about to delete.
using FolderSyncFilePreDeleteCallback = uint32_t (*)(void* item, const SYNC_FILE_INFO* file);
using FolderSyncFolderPreDeleteCallback = uint32_t (*)(void* item, const SYNC_FOLDER_INFO* folder);

// The handle test of every export taking a handle answers 0x80100014 for one
// that is not an open synchronisation handle. Items are the library's own
// objects: one already closed answers 0x80100014 to the item exports.
// Register actions: 0 adds, 1 removes, 2 or more 0x80100013.

// Ordinal 400. Checks handle (0x80100012), then version 10 (0x80100005).
RUV_EXPORT uint32_t RuvOpenFolderSync(uint32_t version, void** handle);
// Ordinal 401. Cancels a synchronisation running on another thread; the
// close returns once that and every delivery on other threads have (at once,
// from inside one of the handle's deliveries). Items stay open until closed.
RUV_EXPORT uint32_t RuvCloseFolderSync(void* handle);
// Ordinal 402. Always 10 (as RuvGetAPIVersion, ordinal 12).
RUV_EXPORT uint32_t RuvGetFolderSyncAPIVersion();
// Ordinal 403.
RUV_EXPORT uint32_t FolderSyncRegisterNotificationCallback(void* handle, FolderSyncNotifyCallback callback,
                                                           uint32_t action);
// Ordinal 404.
RUV_EXPORT uint32_t FolderSyncRegisterFileFilter(void* handle, FolderSyncFileFilterCallback callback,
                                                 uint32_t action);
// Ordinal 405.
RUV_EXPORT uint32_t FolderSyncRegisterFolderFilter(void* handle, FolderSyncFolderFilterCallback callback,
                                                   uint32_t action);
// Ordinal 406.
RUV_EXPORT uint32_t FolderSyncRegisterConflictResolver(void* handle, FolderSyncConflictCallback callback,
                                                       uint32_t action);
// Ordinal 407. Checks handle, item1, item2 (0x80100012; also for a closed
// item), flags (0x80100013), the same item twice (0x80100012), two items of
// one type and one root ignoring case or an item of another handle
// (0x80100013); 0x80200005 while the handle synchronises. Plans, fills the
// summary when given, and unless SyncFlagPreview carries out the plan. The
// fifth argument is not read.
RUV_EXPORT uint32_t FolderSyncSynchronize(void* handle, void* item1, void* item2, uint32_t flags, void* unused,
                                          SYNC_SUMMARY_INFO* summary);
// Ordinal 408. Stops a running copy; the synchronisation ends with 0x80100020.
RUV_EXPORT uint32_t FolderSyncCancelOperation(void* handle);
// Ordinal 409. Checks handle, item (0x80100012), root (0x80100012, empty
// 0x80100013); type 1 or 2, else 0x80100015. *item is null on failure.
RUV_EXPORT uint32_t FolderSyncItemCreate(void* handle, uint32_t type, const char16_t* serial,
                                         const char16_t* rootPath, void** item);
// Ordinal 410. 0x80200005 while its handle synchronises it.
RUV_EXPORT uint32_t FolderSyncItemClose(void* item);
// Ordinal 411. *path is the caller's, freed with FolderSyncItemFreeBuffer.
RUV_EXPORT uint32_t FolderSyncItemGetRootFolderPath(void* item, BSTR* path);
// Ordinal 412. Checks item, path (0x80100012), file (0x80100013).
RUV_EXPORT uint32_t FolderSyncItemGetAbsolutePath(void* item, const SYNC_FILE_INFO* file, BSTR* path);
// Ordinal 413.
RUV_EXPORT uint32_t FolderSyncItemGetItemType(void* item, uint32_t* type);
// Ordinal 414. Phone items answer 0x80100023.
RUV_EXPORT uint32_t FolderSyncItemRegisterFilePreDeleteCallback(void* item, FolderSyncFilePreDeleteCallback callback,
                                                                uint32_t action);
// Ordinal 415. Phone items answer 0x80100023.
RUV_EXPORT uint32_t FolderSyncItemRegisterFolderPreDeleteCallback(void* item,
                                                                  FolderSyncFolderPreDeleteCallback callback,
                                                                  uint32_t action);
// Ordinal 416. Frees *buffer when set and sets it to null.
RUV_EXPORT uint32_t FolderSyncItemFreeBuffer(BSTR* buffer);
