/*
 * Keeps two lists of entries, one for files and one for folders, over records that live elsewhere,
 * and finds an entry by its key or its position. AddFile and AddFolder check a record and ask the
 * owner's filters, then Enter pools the key, indexes the coming position and appends the entry. A
 * search goes from the hash of the key to a position and is confirmed against the entry's own key.
 * Entries go before the records and pooled keys they refer to, an order that ClearEntries and
 * FreeEntries keep.
 */
#include "foldersync/AbstractSyncItem.h"

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "foldersync/SyncTree.h"
#include "transfer/TransferLog.h"

using foldersync::TextOf;

// The tree is not released here: ReleaseTree is pure virtual at this level and cannot be called
// from this destructor.
CAbstractSyncItem::~CAbstractSyncItem() { FreeEntries(); }

uint32_t CAbstractSyncItem::GetItemType(uint32_t* out) const {
  if (out == nullptr) return ErrorBadPointer;
  *out = itemType_;
  return ResultOk;
}

bool CAbstractSyncItem::SameKeyAs::operator()(uint32_t position) const {
  return transfer::SameNameIgnoringCase(TextOf(list.entries[position].key), key);
}

const uint32_t* CAbstractSyncItem::PositionOf(const EntryList& list, std::u16string_view key) {
  return list.byFoldedKey.Find(transfer::FoldedHash(key), SameKeyAs{list, key});
}

// Without an owner each call makes a new pool, so the keys and the tree's names then lie in
// separate pools.
std::shared_ptr<CSyncKeyPool> CAbstractSyncItem::OwnersPool() const {
  return owner_ != nullptr ? owner_->SharedKeys() : std::make_shared<CSyncKeyPool>();
}

CSyncKeyPool* CAbstractSyncItem::TreeNames() {
  if (treeNames_ == nullptr) treeNames_ = OwnersPool();
  return treeNames_.get();
}

uint32_t CAbstractSyncItem::Enter(EntryList& list, void* record, const std::u16string& key) {
  if (key.empty()) return ErrorBadPointer;
  // A key refused as entered already stays in the pool until the pool goes.
  BSTR ownKey = nullptr;
  try {
    if (keys_ == nullptr) keys_ = OwnersPool();
    ownKey = keys_->Keep(key);
    // The index takes the position the entry is about to get: with 3 entries held, the new key is
    // indexed as 3 and push_back then fills that place.
    if (!list.byFoldedKey.Insert(transfer::FoldedHash(key), static_cast<uint32_t>(list.entries.size()),
                                 SameKeyAs{list, key})) {
      return ErrorAlreadyExists;
    }
  } catch (...) {
    return ErrorOutOfMemory;
  }
  try {
    list.entries.push_back(CSyncEntry{ownKey, record, 0, this});
  } catch (...) {
    const size_t added = list.entries.size();
    // The failed entry is matched by position, since SameKeyAs would read entries[added], which
    // does not exist.
    list.byFoldedKey.Erase(transfer::FoldedHash(key), [added](uint32_t position) { return position == added; });
    return ErrorOutOfMemory;
  }
  return ResultOk;
}

uint32_t CAbstractSyncItem::AddFile(SYNC_FILE_INFO* file) {
  return core::Guarded([&] {
    if (file == nullptr) return ErrorBadPointer;
    if (file->parent == nullptr || file->name == nullptr) return ErrorBadPointer;
    if (!foldersync::IsPlainFile(*file)) return ErrorBadArgument;
    if (owner_ != nullptr && owner_->FilterFile(file) != 0) return SyncEntryFilteredOut;
    // The entry is given the record's address, so the record has to stay where it is while the
    // entry exists.
    return Enter(files_, file, foldersync::FileKey(*file));
  });
}

uint32_t CAbstractSyncItem::AddFolder(SYNC_FOLDER_INFO* folder) {
  return core::Guarded([&] {
    if (folder == nullptr) return ErrorBadPointer;
    if (!foldersync::IsPlainFolder(*folder)) return ErrorBadArgument;
    if (owner_ != nullptr && owner_->FilterFolder(folder) != 0) return SyncEntryFilteredOut;
    return Enter(folders_, folder, foldersync::FolderKey(*folder));
  });
}

uint32_t CAbstractSyncItem::Find(const EntryList& list, CSyncEntry** out, const char16_t* key) {
  if (key == nullptr) return ErrorBadPointer;
  return core::Guarded([&] {
    const uint32_t* found = PositionOf(list, TextOf(key));
    // On a miss `out` is left as it was, so the result has to be checked first.
    if (found == nullptr) return ErrorNotFound;
    if (out != nullptr) *out = const_cast<CSyncEntry*>(&list.entries[*found]);
    return ResultOk;
  });
}

uint32_t CAbstractSyncItem::FindFile(CSyncEntry** out, const char16_t* key) const { return Find(files_, out, key); }
uint32_t CAbstractSyncItem::FindFolder(CSyncEntry** out, const char16_t* key) const {
  return Find(folders_, out, key);
}

uint32_t CAbstractSyncItem::Get(const EntryList& list, CSyncEntry** out, uint32_t index) {
  if (out == nullptr) return ErrorBadPointer;
  if (index >= list.entries.size()) return ErrorBadArgument;
  *out = const_cast<CSyncEntry*>(&list.entries[index]);
  return ResultOk;
}

uint32_t CAbstractSyncItem::GetFileEntry(CSyncEntry** out, uint32_t index) const { return Get(files_, out, index); }
uint32_t CAbstractSyncItem::GetFolderEntry(CSyncEntry** out, uint32_t index) const {
  return Get(folders_, out, index);
}

void CAbstractSyncItem::Free(EntryList& list) {
  list.entries = {};
  list.byFoldedKey = {};
}

void CAbstractSyncItem::FreeEntries() {
  Free(files_);
  Free(folders_);
  // Let go last, because the entries' keys are texts of this pool.
  keys_ = nullptr;
}

uint32_t CAbstractSyncItem::ClearEntries() {
  FreeEntries();
  return ReleaseTree();
}
