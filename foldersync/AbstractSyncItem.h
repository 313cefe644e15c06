// The interface through which the planning and the execution see every sync
// item, the previous state included, and the entry lists each item keeps.
// Entries are found by key through an index beside each list, so entering
// and finding cost O(1) whatever the size of the tree. The index holds only
// positions in the list under a hash of the folded key; the entries' keys are
// the owner's pooled copies (foldersync/SyncKeyPool.h), compared without
// regard to case.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "foldersync/FolderSyncOwner.h"
#include "platform/FlatIndex.h"
#include "foldersync/SyncEntry.h"
#include "foldersync/SyncTree.h"
#include "foldersync/SyncTypes.h"

class CAbstractSyncItem {
 public:
  CAbstractSyncItem(CFolderSyncOwner* owner, uint32_t itemType) : itemType_(itemType), owner_(owner) {}
  virtual ~CAbstractSyncItem();
  CAbstractSyncItem(const CAbstractSyncItem&) = delete;
  CAbstractSyncItem& operator=(const CAbstractSyncItem&) = delete;

  virtual uint32_t Scan(const SyncProgressRange* window) = 0;
  virtual uint32_t ReleaseTree() = 0;
  virtual uint32_t CreateFolderReported(const SYNC_FOLDER_INFO* folder) = 0;
  virtual uint32_t DeleteFolderChecked(const SYNC_FOLDER_INFO* folder) = 0;
  virtual uint32_t CancelTransfer() = 0;
  virtual uint32_t CopyFileTo(const SYNC_FILE_INFO* file, CAbstractSyncItem* destination) = 0;
  virtual uint32_t DeleteFileChecked(const SYNC_FILE_INFO* file) = 0;

  uint32_t GetItemType(uint32_t* out) const;
  uint32_t ItemType() const { return itemType_; }
  CFolderSyncOwner* Owner() const { return owner_; }

  // 0 entered; SyncEntryFilteredOut when the owner's filters leave it out;
  // ErrorAlreadyExists for a key entered already (ignoring case);
  // ErrorBadArgument for a record whose names could leave the root;
  // ErrorBadPointer for a null record or one without key; ErrorOutOfMemory.
  uint32_t AddFile(SYNC_FILE_INFO* file);
  uint32_t AddFolder(SYNC_FOLDER_INFO* folder);
  // The entry whose key equals `key` ignoring case; out may be null.
  uint32_t FindFile(CSyncEntry** out, const char16_t* key) const;
  uint32_t FindFolder(CSyncEntry** out, const char16_t* key) const;
  uint32_t HasFile(const char16_t* key) const { return FindFile(nullptr, key); }
  uint32_t GetFileEntry(CSyncEntry** out, uint32_t index) const;
  uint32_t GetFolderEntry(CSyncEntry** out, uint32_t index) const;
  uint32_t FileEntryCount() const { return static_cast<uint32_t>(files_.entries.size()); }
  uint32_t FolderEntryCount() const { return static_cast<uint32_t>(folders_.entries.size()); }
  // Frees every entry, then the tree (ReleaseTree).
  uint32_t ClearEntries();
  bool IsSameObject(const CAbstractSyncItem* other) const { return other != nullptr && other == this; }

 protected:
  // Frees the entries without touching the tree.
  void FreeEntries();
  // The pool for the file names of the tree a scan builds: the owner's, the
  // one the keys go to, so that the trees of a planning hold each name once.
  // Held until the tree is released, which then lets it go
  // (ReleaseTreeNames).
  CSyncKeyPool* TreeNames();
  foldersync::FileNames TreeFileNames() const {
    return treeNames_ != nullptr ? foldersync::FileNames::Pooled : foldersync::FileNames::Owned;
  }
  void ReleaseTreeNames() { treeNames_ = nullptr; }

  uint32_t itemType_;

 private:
  // The entries are held by value in blocks (their addresses never change as
  // more are entered): no allocation of their own, no pointer beside each.
  struct EntryList {
    std::deque<CSyncEntry> entries;
    platform::FlatIndex<uint32_t, uint32_t> byFoldedKey;  // 8-byte slots
  };
  uint32_t Enter(EntryList& list, void* record, const std::u16string& key);
  std::shared_ptr<CSyncKeyPool> OwnersPool() const;
  static uint32_t Find(const EntryList& list, CSyncEntry** out, const char16_t* key);
  static const uint32_t* PositionOf(const EntryList& list, std::u16string_view key);
  // Whether the entry at a position of the list has `key`, ignoring case.
  struct SameKeyAs {
    const EntryList& list;
    std::u16string_view key;
    bool operator()(uint32_t position) const;
  };
  static uint32_t Get(const EntryList& list, CSyncEntry** out, uint32_t index);
  static void Free(EntryList& list);

  EntryList files_;
  EntryList folders_;
  CFolderSyncOwner* owner_;
  // Where the entries' keys are kept; taken from the owner with the first
  // entry, let go with the last.
  std::shared_ptr<CSyncKeyPool> keys_;
  std::shared_ptr<CSyncKeyPool> treeNames_;
};
