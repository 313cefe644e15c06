/*
 * Chooses one action for a file or folder from its previous entry and its two sides, and orders
 * the actions for the run. The file rules compare each side with the previous state through
 * Changed, while the folder rules look only at which sides exist. In a decision the first entry is
 * the one acted on, the source of a copy or the thing deleted; a second entry is the copy to be
 * replaced.
 */
#include <algorithm>

#include "RuvResultCodes.h"
#include "foldersync/SyncAction.h"
#include "foldersync/SyncTree.h"
#include "platform/CodePages.h"

namespace {

const SYNC_FILE_INFO* FileOf(const CSyncEntry* entry) {
  return entry == nullptr ? nullptr : static_cast<const SYNC_FILE_INFO*>(entry->record);
}

// A missing entry on either side counts as changed.
bool Changed(const CSyncEntry* previous, const CSyncEntry* side) {
  return SameFileState(FileOf(previous), FileOf(side)) == 0;
}

size_t KeyLength(const CSyncAction& action) { return foldersync::TextOf(action.key).size(); }

int CompareKeys(const CSyncAction& left, const CSyncAction& right) {
  return _wcsicmp(left.key == nullptr ? u"" : left.key, right.key == nullptr ? u"" : right.key);
}

}  // namespace

uint32_t SameFileState(const SYNC_FILE_INFO* left, const SYNC_FILE_INFO* right) {
  if (left == nullptr || right == nullptr) return 0;
  if (left->fileSize != right->fileSize || left->modified.dwLowDateTime != right->modified.dwLowDateTime ||
      left->modified.dwHighDateTime != right->modified.dwHighDateTime)
    return 0;
  // Builds the two paths only once size and time agree, as most of the cost lies here.
  const std::u16string leftPath = foldersync::FileKey(*left);
  const std::u16string rightPath = foldersync::FileKey(*right);
  if (leftPath.empty() || rightPath.empty()) return 1;
  return _wcsicmp(leftPath.c_str(), rightPath.c_str()) == 0 ? 1 : 0;
}

SyncDecision DecideFileTwoWay(CSyncEntry* previous, CSyncEntry* first, CSyncEntry* second) {
  if (first != nullptr && second != nullptr) {
    const bool firstChanged = Changed(previous, first);
    const bool secondChanged = Changed(previous, second);
    // The sides are not compared with each other, so the same edit made on both is still a
    // conflict.
    if (firstChanged && secondChanged) return {SyncActionConflict, first, second};
    if (firstChanged) return {SyncActionUpdateFile, first, second};
    if (secondChanged) return {SyncActionUpdateFile, second, first};
    return {SyncActionUnchanged, first, nullptr};
  }
  if (CSyncEntry* present = first != nullptr ? first : second; present != nullptr) {
    // A file missing on one side and unedited on the other was deleted, and the deletion is
    // carried over; an edited one is copied back.
    if (Changed(previous, present)) return {SyncActionCopyNewFile, present, nullptr};
    return {SyncActionDeleteFile, present, nullptr};
  }
  return {SyncActionDeleteFile, previous, nullptr};
}

SyncDecision DecideFileOneWay(CSyncEntry* previous, CSyncEntry* first, CSyncEntry* second) {
  if (first != nullptr && second != nullptr) {
    if (Changed(previous, first)) return {SyncActionUpdateFile, first, second};
    // An edit on the second side alone is left there: sizes 10 before, 10 first and 12 second plan
    // no copy.
    return {SyncActionUnchanged, first, nullptr};
  }
  // Copied whether changed or not, so a file deleted only on the second side returns.
  if (first != nullptr) return {SyncActionCopyNewFile, first, nullptr};
  if (second != nullptr) {
    if (Changed(previous, second)) return {SyncActionCopyNewFile, second, nullptr};
    return {SyncActionDeleteFile, second, nullptr};
  }
  return {SyncActionDeleteFile, previous, nullptr};
}

SyncDecision DecideFolderTwoWay(CSyncEntry* previous, CSyncEntry* first, CSyncEntry* second) {
  if (first != nullptr && second != nullptr) return {SyncActionFolderKept, previous, nullptr};
  if (first != nullptr) return {SyncActionDeleteFolder, first, nullptr};
  if (second != nullptr) return {SyncActionDeleteFolder, second, nullptr};
  return {SyncActionDeleteFolder, previous, nullptr};
}

SyncDecision DecideFolderOneWay(CSyncEntry* previous, CSyncEntry* first, CSyncEntry* second) {
  if (first != nullptr) return {SyncActionFolderKept, previous, nullptr};
  if (second != nullptr) return {SyncActionDeleteFolder, second, nullptr};
  return {SyncActionDeleteFolder, previous, nullptr};
}

bool ActionLess(const CSyncAction& left, const CSyncAction& right) {
  if (left.code != right.code) return left.code < right.code;
  // Other equal codes count as equivalent, which leaves their order to the sort.
  if (left.code != SyncActionDeleteFolder && left.code != SyncActionCreateFolder) return false;
  const size_t leftLength = KeyLength(left);
  const size_t rightLength = KeyLength(right);
  if (leftLength != rightLength) {
    // Length stands in for depth, since a folder's key begins with its parent's: "a\b\" (4) is
    // deleted before "a\" (2) and created after it.
    return left.code == SyncActionDeleteFolder ? leftLength > rightLength : leftLength < rightLength;
  }
  return CompareKeys(left, right) < 0;
}
