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

// The percent of `window` after `done` of `total` steps; 0 when there are none.
inline uint32_t ProgressPercent(const SyncProgressRange& window, uint64_t done, uint64_t total) {
  return total == 0 ? 0 : static_cast<uint32_t>(window.base + (uint64_t{window.range} * done * 100) / (total * 100));
}

// Whether step `done` moves the percent on from the step before it (the first
// step always does). A notification per step would cost a queued event and a
// wake-up of the notification thread per file for a figure that a hundred
// thousand files move only a few dozen times.
inline bool ProgressMoved(const SyncProgressRange& window, uint64_t done, uint64_t total) {
  return done <= 1 || ProgressPercent(window, done, total) != ProgressPercent(window, done - 1, total);
}
