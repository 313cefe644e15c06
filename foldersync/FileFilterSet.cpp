/*
 * Decides whether a file or folder stays out of a tree by asking the registered callbacks and
 * filter objects. FilterFile and FilterFolder each pass their own list to the shared Ask, with a
 * lambda that casts the untyped record and calls the matching method of a filter object. A filter
 * object joins and leaves both lists together, while a callback belongs to one list. Adding or
 * removing a null gives ErrorBadPointer.
 */
#include "foldersync/FileFilterSet.h"

#include "RuvResultCodes.h"

namespace {

// Folder callbacks come through here too, and Ask calls each callback as a SyncFileFilterCallback,
// so the two callback types must stay the same function type.
void* AsMember(SyncFileFilterCallback callback) { return reinterpret_cast<void*>(callback); }

}  // namespace

// The callbacks first, each answer replacing the last; 1 ends the test. Only
// when 0 stands after them are the objects asked, and again 1 ends it. The
// list's lock is held for the whole test, so a registration on another thread
// waits for it.
template <class AskObject>
uint32_t CFileFilterSet::Ask(CSetBase& list, const void* record, AskObject askObject) {
  CAutoLock hold(list.Lock());
  uint32_t answer = 0;
  bool leftOut = false;
  list.ForEachCallback([&](void* member) {
    if (leftOut) return;
    answer = reinterpret_cast<SyncFileFilterCallback>(member)(this, record);
    leftOut = answer == 1;
  });
  // Callbacks answering 2 and then 0 leave 0, so the objects are asked; 0 and then 2 returns 2
  // without asking them.
  if (leftOut || answer != 0) return answer;
  list.ForEachListener([&](void* member) {
    if (leftOut) return;
    answer = askObject(static_cast<CFolderSyncFileFilter*>(member));
    leftOut = answer == 1;
  });
  return answer;
}

uint32_t CFileFilterSet::FilterFile(const void* record) {
  return Ask(fileList_, record, [&](CFolderSyncFileFilter* filter) {
    return filter->FilterFile(static_cast<const SYNC_FILE_INFO*>(record));
  });
}

uint32_t CFileFilterSet::FilterFolder(const void* record) {
  return Ask(folderList_, record, [&](CFolderSyncFileFilter* filter) {
    return filter->FilterFolder(static_cast<const SYNC_FOLDER_INFO*>(record));
  });
}

uint32_t CFileFilterSet::AddFilterObject(CFolderSyncFileFilter* filter) {
  if (filter == nullptr) return ErrorBadPointer;
  fileList_.AddListener(filter);
  return folderList_.AddListener(filter);
}

uint32_t CFileFilterSet::RemoveFilterObject(CFolderSyncFileFilter* filter) {
  if (filter == nullptr) return ErrorBadPointer;
  fileList_.RemoveListener(filter);
  return folderList_.RemoveListener(filter);
}

uint32_t CFileFilterSet::AddFileCallback(SyncFileFilterCallback callback) {
  return callback == nullptr ? ErrorBadPointer : fileList_.AddCallback(AsMember(callback));
}

uint32_t CFileFilterSet::RemoveFileCallback(SyncFileFilterCallback callback) {
  return callback == nullptr ? ErrorBadPointer : fileList_.RemoveCallback(AsMember(callback));
}

uint32_t CFileFilterSet::AddFolderCallback(SyncFolderFilterCallback callback) {
  return callback == nullptr ? ErrorBadPointer : folderList_.AddCallback(AsMember(callback));
}

uint32_t CFileFilterSet::RemoveFolderCallback(SyncFolderFilterCallback callback) {
  return callback == nullptr ? ErrorBadPointer : folderList_.RemoveCallback(AsMember(callback));
}
