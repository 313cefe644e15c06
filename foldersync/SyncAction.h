// One step of a synchronisation plan, the rules that decide it from the
// previous state and the two sides, and the order in which a plan runs.
#pragma once

#include <cstdint>

#include "RuvFolderSync.h"
#include "foldersync/SyncEntry.h"

inline constexpr uint32_t SyncActionUnchanged = 0;
inline constexpr uint32_t SyncActionFolderKept = 1;
inline constexpr uint32_t SyncActionDeleteFile = 10;
inline constexpr uint32_t SyncActionDeleteFolder = 15;
inline constexpr uint32_t SyncActionUpdateFile = 20;
inline constexpr uint32_t SyncActionConflict = 30;
inline constexpr uint32_t SyncActionCreateFolder = 40;
inline constexpr uint32_t SyncActionCopyNewFile = 45;

// The key is the first entry's (owned by the entry). After a conflict that
// the second item won, the entries are exchanged, so the first entry is
// always the side the new state records.
struct CSyncAction {
  BSTR key;
  uint32_t code;
  CSyncEntry* first;
  CSyncEntry* second;
  uint32_t done;
};

// What a decision rule plans; a null first entry plans nothing.
struct SyncDecision {
  uint32_t code;
  CSyncEntry* first;
  CSyncEntry* second;
};

// 1 when both records have the same relative path (ignoring case; not
// compared when either cannot be formed), size and modification time.
uint32_t SameFileState(const SYNC_FILE_INFO* left, const SYNC_FILE_INFO* right);

// The previous entry is never null; a null side entry is missing on that
// side. A side whose file was changed or added since the last run is never
// deleted: it is copied back instead.
SyncDecision DecideFileTwoWay(CSyncEntry* previous, CSyncEntry* first, CSyncEntry* second);
SyncDecision DecideFileOneWay(CSyncEntry* previous, CSyncEntry* first, CSyncEntry* second);
SyncDecision DecideFolderTwoWay(CSyncEntry* previous, CSyncEntry* first, CSyncEntry* second);
SyncDecision DecideFolderOneWay(CSyncEntry* previous, CSyncEntry* first, CSyncEntry* second);

// Codes in rising order; folder deletions deepest first and folder creations
// shallowest first, equal lengths by key ignoring case.
bool ActionLess(const CSyncAction& left, const CSyncAction& right);
