// The folder-synchronisation family's values that the items, the previous
// state and the filter set share with the synchronisation handle: item types,
// notification codes, pre-delete answers, the callback forms, the progress
// window. The caller's filter and pre-delete classes are in RuvCallbacks.h.
#pragma once

#include <cstdint>

#include "RuvCallbacks.h"
#include "RuvFolderSync.h"
#include "RuvResultCodes.h"

// Internal: the previous state as an item, never made by a caller.
inline constexpr uint32_t SyncItemState = 3;

// The error notifications and the other pre-delete answers are with the
// result codes (RuvResultCodes.h).
inline constexpr uint32_t PreDeleteSkip = 1;

// Answer of AddFile and AddFolder: the owner's filters left the entry out.
inline constexpr uint32_t SyncEntryFilteredOut = 0x100;

// The record is a SYNC_FILE_INFO or SYNC_FOLDER_INFO for the handle's filter
// set, the item's own raw record for an item's built-in set.
using SyncFileFilterCallback = uint32_t (*)(void* filterSet, const void* record);
using SyncFolderFilterCallback = uint32_t (*)(void* filterSet, const void* record);
using SyncFilePreDeleteCallback = FolderSyncFilePreDeleteCallback;
using SyncFolderPreDeleteCallback = FolderSyncFolderPreDeleteCallback;

// A phase that has done i of n steps reports base + range * i / n.
struct SyncProgressRange {
  uint32_t code;
  uint32_t base;
  uint32_t range;
};
