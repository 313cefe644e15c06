#include "content/ItemIdMap.h"

#include <algorithm>

#include "RuvResultCodes.h"
#include "content/RecordHelpers.h"
#include "core/MemoryHelpers.h"
#include "platform/CodePages.h"

namespace content {

void HeapBlockRelease::operator()(uint8_t* block) const { SafeHeapFree(block, false); }

namespace {

KeyBlock CopyKey(uint32_t keyLength, const uint8_t* key) {
  KeyBlock copy(static_cast<uint8_t*>(HeapAllocCopy(keyLength, key)));
  if (copy == nullptr) throw uint32_t{ErrorOutOfMemory};
  return copy;
}

}  // namespace
}  // namespace content

CItemIdEntry* CItemIdMap::Find(uint32_t number) {
  for (const auto& entry : entries_) {
    if (entry->number == number) return entry.get();
  }
  return nullptr;
}

CItemIdEntry& CItemIdMap::Append(uint32_t value, uint32_t number) {
  auto entry = std::make_unique<CItemIdEntry>();
  entry->value = value;
  entry->number = number;
  entries_.push_back(std::move(entry));
  return *entries_.back();
}

uint32_t CItemIdMap::NextItemNumber() const {
  // Without removals this is the count right after the append.
  uint32_t number = std::max(static_cast<uint32_t>(entries_.size() + 1), lastItemNumber_ + 1);
  while (std::any_of(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry->number == number; })) {
    ++number;
  }
  return number;
}

uint32_t CItemIdMap::AddItem(uint32_t folderValue, uint32_t keyLength, const uint8_t* key, uint32_t* index) {
  CAutoLock hold(lock_.Native());
  const bool hasKey = keyLength != 0 && !IsBadCodePtr(key);
  content::KeyBlock copy = hasKey ? content::CopyKey(keyLength, key) : nullptr;
  CItemIdEntry& entry = Append(folderValue, NextItemNumber());
  entry.keyLength = hasKey ? keyLength : 0;
  entry.key = std::move(copy);
  lastItemNumber_ = entry.number;
  *index = entry.number;
  return ResultOk;
}

uint32_t CItemIdMap::FindOrAddKey(uint64_t key, uint32_t* index) {
  uint8_t bytes[8];
  for (int at = 7; at >= 0; --at, key >>= 8) bytes[at] = static_cast<uint8_t>(key);
  return AddItem(0, sizeof(bytes), bytes, index);
}

uint32_t CItemIdMap::AddFolder(uint32_t deviceFolder, uint32_t caFolderId) {
  CAutoLock hold(lock_.Native());
  Append(deviceFolder, caFolderId == FolderIdIsDeviceFolder ? deviceFolder : caFolderId);
  return ResultOk;
}

uint32_t CItemIdMap::Clear() {
  CAutoLock hold(lock_.Native());
  entries_.clear();
  lastItemNumber_ = 0;
  return ResultOk;
}

uint32_t CItemIdMap::GetKey(uint32_t number, uint32_t* keyLength, uint8_t** key) {
  CAutoLock hold(lock_.Native());
  *keyLength = 0;
  *key = nullptr;
  CItemIdEntry* entry = Find(number);
  if (entry == nullptr) return ErrorBadArgument;
  if (entry->key != nullptr) {
    *key = content::CopyKey(entry->keyLength, entry->key.get()).release();
    *keyLength = entry->keyLength;
  }
  return ResultOk;
}

uint32_t CItemIdMap::GetDeviceFolder(uint32_t number, uint32_t* value) {
  CAutoLock hold(lock_.Native());
  CItemIdEntry* entry = Find(number);
  if (entry == nullptr) return ErrorBadArgument;
  *value = entry->value;
  return ResultOk;
}

uint32_t CItemIdMap::SetPath(uint32_t number, const WCHAR* path) {
  CAutoLock hold(lock_.Native());
  if (IsBadCodePtr(path)) throw uint32_t{ErrorBadPointer};
  CItemIdEntry* entry = Find(number);
  if (entry == nullptr) return ErrorBadArgument;
  entry->path.reset(CopyBstr(path));
  return ResultOk;
}

uint32_t CItemIdMap::GetPath(uint32_t number, BSTR* path) {
  CAutoLock hold(lock_.Native());
  CItemIdEntry* entry = Find(number);
  if (entry == nullptr) return ErrorBadArgument;
  if (!IsBadCodePtr(path)) *path = CopyBstr(entry->path.get());
  return ResultOk;
}

uint32_t CItemIdMap::FindByPath(const WCHAR* path, uint32_t* number) {
  CAutoLock hold(lock_.Native());
  *number = 0;
  if (IsBadCodePtr(path)) return ErrorNotFound;
  for (const auto& entry : entries_) {
    if (entry->path != nullptr && _wcsicmp(entry->path.get(), path) == 0) {
      *number = entry->number;
      return ResultOk;
    }
  }
  return ErrorNotFound;
}

uint32_t CItemIdMap::Remove(uint32_t number) {
  CAutoLock hold(lock_.Native());
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry->number == number; });
  if (found == entries_.end()) return ErrorBadArgument;
  entries_.erase(found);
  return ResultOk;
}

uint32_t CItemIdMap::SetFileNames(uint32_t number, const std::vector<const WCHAR*>& names) {
  CAutoLock hold(lock_.Native());
  CItemIdEntry* entry = Find(number);
  if (entry == nullptr) return ErrorBadArgument;
  entry->fileNames.clear();
  for (const WCHAR* name : names) {
    if (!IsBadCodePtr(name) && *name != 0) entry->fileNames.emplace_back(CopyBstr(name));
  }
  return ResultOk;
}

void CItemIdMap::AppendCopies(const CItemIdEntry& entry, std::vector<platform::BstrOwner>& names) {
  for (const auto& name : entry.fileNames) {
    if (name != nullptr && *name != 0) names.emplace_back(CopyBstr(name.get()));
  }
}

uint32_t CItemIdMap::GetFileNames(uint32_t number, std::vector<platform::BstrOwner>& names) {
  CAutoLock hold(lock_.Native());
  CItemIdEntry* entry = Find(number);
  if (entry == nullptr) return ErrorBadArgument;
  AppendCopies(*entry, names);
  return names.empty() ? ErrorBadArgument : ResultOk;
}

uint32_t CItemIdMap::FindFileNamesByKey(uint32_t keyLength, const uint8_t* key,
                                        std::vector<platform::BstrOwner>& names) {
  CAutoLock hold(lock_.Native());
  if (keyLength != 8 || IsBadCodePtr(key)) throw uint32_t{ErrorBadArgument};
  for (const auto& entry : entries_) {
    if (entry->keyLength == keyLength && entry->key != nullptr && std::equal(key, key + keyLength, entry->key.get())) {
      AppendCopies(*entry, names);
      return names.empty() ? ErrorBadArgument : ResultOk;
    }
  }
  return ResultOk;
}
