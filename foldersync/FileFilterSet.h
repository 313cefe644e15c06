// Two filter lists, one for files and one for folders, each of callback
// functions and filter objects, asked whether an entry stays out of a tree.
// A set serves either the handle's client filters (asked about the records
// of every item) or one item's built-in filters (asked about the item's raw
// records before any record is built).
#pragma once

#include <cstdint>

#include "core/SetBase.h"
#include "foldersync/SyncTypes.h"

class CFileFilterSet {
 public:
  explicit CFileFilterSet(void* owner) : owner_(owner) {}
  CFileFilterSet(const CFileFilterSet&) = delete;
  CFileFilterSet& operator=(const CFileFilterSet&) = delete;

  // 1 leaves the entry out, 0 keeps it; see the asking order in the source.
  uint32_t FilterFile(const void* record);
  uint32_t FilterFolder(const void* record);

  // An object is asked about files and folders alike: it joins both lists.
  uint32_t AddFilterObject(CFolderSyncFileFilter* filter);
  uint32_t RemoveFilterObject(CFolderSyncFileFilter* filter);
  uint32_t AddFileCallback(SyncFileFilterCallback callback);
  uint32_t RemoveFileCallback(SyncFileFilterCallback callback);
  uint32_t AddFolderCallback(SyncFolderFilterCallback callback);
  uint32_t RemoveFolderCallback(SyncFolderFilterCallback callback);

  // The first field, so that a callback handed the set can read it.
  void* Owner() const { return owner_; }

 private:
  template <class AskObject>
  uint32_t Ask(CSetBase& list, const void* record, AskObject askObject);

  void* owner_;
  CSetBase fileList_;
  CSetBase folderList_;
};
