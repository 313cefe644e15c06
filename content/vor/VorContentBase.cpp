/*
 * Keeps the tables that tie the caller's small index numbers to the server's 64-bit ids, and
 * builds the item lists handed to the caller. A folder listing has to come first, because item
 * listings, reads and writes check their folder against it. Each item listing replaces the item
 * table, so indexes from an earlier one must not be used afterwards. Helpers that return an id or
 * check a folder report failure by throwing a result code, and therefore belong inside a guarded
 * body.
 */
#include "content/vor/VorContentBase.h"

#include <vector>

#include "RuvResultCodes.h"
#include "content/RecordHelpers.h"
#include "core/Guarded.h"
#include "core/MemoryHelpers.h"

namespace {

constexpr uint32_t kServerKeyLength = 8;

// The eight bytes of a server id, most significant first, in a new
// process-heap block.
uint8_t* NewServerKey(uint64_t id) {
  uint8_t bytes[kServerKeyLength];
  // The highest byte comes first: for id 258 (0x0102), i = 6 shifts by 8 and stores 1, i = 7
  // shifts by 0 and stores 2, and the six bytes before them are 0.
  for (uint32_t i = 0; i < kServerKeyLength; ++i) bytes[i] = static_cast<uint8_t>(id >> (8 * (kServerKeyLength - 1 - i)));
  auto* key = static_cast<uint8_t*>(HeapAllocCopy(kServerKeyLength, bytes));
  if (key == nullptr) throw uint32_t{ErrorOutOfMemory};
  return key;
}

// Frees the identifiers made so far when a listing cannot be completed.
void FreeListedIds(CA_ITEM_ID* ids, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) SafeHeapFree(ids[i].key, false);
  SafeHeapFree(ids, false);
}

}  // namespace

uint32_t CVorContentBase::Open(const WCHAR* serial, uint32_t* media) {
  return OpenPIMDataStore(serial, media, GetContentType());
}

uint32_t CVorContentBase::Close() {
  CPIMSyncConnBase::Close();
  return ResultOk;
}

uint32_t CVorContentBase::FreeItemData(uint32_t format, void* item) {
  return core::Guarded([&] {
    RequireServer();
    return CPIMSyncConnBase::FreeItemData(format, item);
  });
}

uint32_t CVorContentBase::GetSingleRootFolderInfo(CA_FOLDER_INFO* root) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    folders_.Clear();
    const uint32_t made = GetFolderTree(root);
    if (made != ResultOk) return made;
    uint32_t folderId = 0;
    // The table has just been cleared, so this entry becomes folder 1. That id replaces the one in
    // the tree and is what later calls must pass.
    folders_.AddItem(0, 0, nullptr, &folderId);
    root->folderId = folderId;
    root->options = CaFolderOrdinary;
    return ResultOk;
  });
}

void CVorContentBase::RequireFolder(uint32_t folderId) {
  uint32_t known = 0;
  core::ThrowIfFailed(folders_.GetDeviceFolder(folderId, &known));
}

uint32_t CVorContentBase::GetIDListByFolder(uint32_t folderId, const WCHAR* folderPath, CA_ID_LIST* list) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    core::CheckPointer(list);
    ClearCancel();
    items_.Clear();
    RequireFolder(folderId);
    // Reset before the server is asked, so that a failed or empty listing leaves the caller with
    // no items and no stale pointer. An empty folder is a success.
    list->count = 0;
    list->items = nullptr;
    std::vector<uint64_t> serverIds;
    const uint32_t listed = GetItemIDs(folderId, folderPath, serverIds);
    if (listed != ResultOk || serverIds.empty()) return listed;
    // An index with a high half would read as a new item's.
    if (serverIds.size() > CItemIdMap::HighestListedIndex) return ErrorNotSupported;
    const auto count = static_cast<uint32_t>(serverIds.size());
    auto* ids = static_cast<CA_ITEM_ID*>(HeapAllocCopy(BlockSize(count, sizeof(CA_ITEM_ID)), nullptr));
    if (ids == nullptr) return ErrorOutOfMemory;
    uint32_t made = 0;
    try {
      for (; made < count; ++made) {
        uint32_t index = 0;
        core::ThrowIfFailed(items_.FindOrAddKey(serverIds[made], &index));
        ids[made] = {sizeof(CA_ITEM_ID), folderId, index, kServerKeyLength, NewServerKey(serverIds[made]), 0};
      }
    } catch (...) {
      // When a step throws, entry `made` has not been filled yet, so exactly the entries before it
      // own a key. The table is emptied too, as the caller never receives the indexes it holds.
      FreeListedIds(ids, made);
      items_.Clear();
      throw;
    }
    list->count = count;
    list->items = ids;
    return ResultOk;
  });
}

uint32_t CVorContentBase::ValidateItemId(CA_ITEM_ID* id) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    core::CheckPointer(id);
    uint32_t keyLength = 0;
    uint8_t* key = nullptr;
    // Only the index is tested; the key is fetched for the lookup's answer and then released.
    const uint32_t known = items_.GetKey(id->index, &keyLength, &key);
    const content::KeyBlock owned(key);
    return known;
  });
}

uint64_t CVorContentBase::ListedServerId(const CA_ITEM_ID& id) {
  uint32_t keyLength = 0;
  uint8_t* key = nullptr;
  core::ThrowIfFailed(items_.GetKey(id.index, &keyLength, &key));
  const content::KeyBlock owned(key);
  uint64_t serverId = 0;
  KeyToU64(keyLength, key, &serverId);
  return serverId;
}

uint64_t CVorContentBase::ServerIdOfWrite(const CA_ITEM_ID& id) {
  uint32_t keyLength = 0;
  uint8_t* key = nullptr;
  // An identifier without a key skips the lookup, keeps length 0 and so ends as a new item once
  // its folder is accepted. With a key, the index must be in the table, or the lookup's code is
  // thrown.
  if (id.key != nullptr) core::ThrowIfFailed(items_.GetKey(id.index, &keyLength, &key));
  const content::KeyBlock owned(key);
  RequireFolder(id.folderId);
  // A temporary index stands for a new item: 0x00010002 & 0xFFFF0000 is not 0, so the answer is 0.
  // Index 2 gives 0 in this test and goes on to the key.
  if ((id.index & TemporaryIndexMask) != 0) return 0;
  if (keyLength != kServerKeyLength || IsBadCodePtr(key)) return 0;
  uint64_t serverId = 0;
  KeyToU64(id.keyLength, id.key, &serverId);
  return serverId;
}

uint32_t CVorContentBase::ReadListedVersitItem(uint32_t format, const CA_ITEM_ID& id, void* item) {
  // The output record is checked before any lookup, so an unsuitable one costs no server read.
  const uint32_t empty = ValidateItemBuffer(format, item);
  if (empty != ResultOk) return empty;
  RequireFolder(id.folderId);
  return ReadVersitItem(ListedServerId(id), format, item);
}

uint32_t CVorContentBase::DeleteListedItem(const CA_ITEM_ID& id) {
  return DeleteItemById(ListedServerId(id), nullptr);
}
