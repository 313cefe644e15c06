#include "content/ItemIdMap.h"

#include <algorithm>
#include <iterator>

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

void CItemIdMap::Positions::push_back(Position position) {
  if (first_.has_value()) {
    more_.push_back(position);
  } else {
    first_ = position;
  }
}

void CItemIdMap::Positions::erase(Position position) {
  if (first_ != position) {
    std::erase(more_, position);
  } else if (more_.empty()) {
    first_.reset();
  } else {
    first_ = more_.front();
    more_.erase(more_.begin());
  }
}

CItemIdMap::KeyBytes CItemIdMap::KeyOf(const CItemIdEntry& entry) {
  return {reinterpret_cast<const char*>(entry.key.get()), entry.keyLength};
}

CItemIdEntry* CItemIdMap::Find(uint32_t number) {
  auto found = byNumber_.find(number);
  return found == byNumber_.end() ? nullptr : &*found->second.front();
}

CItemIdEntry& CItemIdMap::Append(uint32_t value, uint32_t number, uint32_t keyLength, content::KeyBlock key) {
  CItemIdEntry& entry = entries_.emplace_back();
  const Position position = std::prev(entries_.end());
  entry.value = value;
  entry.number = number;
  entry.keyLength = key != nullptr ? keyLength : 0;
  entry.key = std::move(key);
  try {
    byNumber_[number].push_back(position);
    if (entry.key != nullptr) byKey_[KeyOf(entry)].push_back(position);
  } catch (...) {
    Erase(position);
    throw;
  }
  return entry;
}

void CItemIdMap::Erase(Position position) {
  // An append that failed part way may have indexed it by neither.
  if (auto sameNumber = byNumber_.find(position->number); sameNumber != byNumber_.end()) {
    sameNumber->second.erase(position);
    if (sameNumber->second.empty()) byNumber_.erase(sameNumber);
  }
  if (position->key != nullptr) UnindexKey(position);
  entries_.erase(position);
}

// The index's key is a view into the key of one of its entries: when that
// entry goes and others share the key, the view moves to one that stays.
void CItemIdMap::UnindexKey(Position position) {
  auto found = byKey_.find(KeyOf(*position));
  if (found == byKey_.end()) return;
  found->second.erase(position);
  if (found->second.empty()) {
    byKey_.erase(found);
  } else if (found->first.data() == KeyOf(*position).data()) {
    auto node = byKey_.extract(found);
    node.key() = KeyOf(*node.mapped().front());
    byKey_.insert(std::move(node));
  }
}

uint32_t CItemIdMap::NextItemNumber() const {
  // Without removals this is the count right after the append.
  uint32_t number = std::max(static_cast<uint32_t>(entries_.size() + 1), lastItemNumber_ + 1);
  while (byNumber_.contains(number)) ++number;
  return number;
}

uint32_t CItemIdMap::AddItem(uint32_t folderValue, uint32_t keyLength, const uint8_t* key, uint32_t* index) {
  CAutoLock hold(lock_.Native());
  const bool hasKey = keyLength != 0 && !IsBadCodePtr(key);
  content::KeyBlock copy = hasKey ? content::CopyKey(keyLength, key) : nullptr;
  CItemIdEntry& entry = Append(folderValue, NextItemNumber(), keyLength, std::move(copy));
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
  Append(deviceFolder, caFolderId == FolderIdIsDeviceFolder ? deviceFolder : caFolderId, 0, nullptr);
  return ResultOk;
}

uint32_t CItemIdMap::Clear() {
  CAutoLock hold(lock_.Native());
  byNumber_.clear();
  byKey_.clear();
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
    if (entry.path != nullptr && _wcsicmp(entry.path.get(), path) == 0) {
      *number = entry.number;
      return ResultOk;
    }
  }
  return ErrorNotFound;
}

uint32_t CItemIdMap::Remove(uint32_t number) {
  CAutoLock hold(lock_.Native());
  auto found = byNumber_.find(number);
  if (found == byNumber_.end()) return ErrorBadArgument;
  Erase(found->second.front());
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
  auto found = byKey_.find(KeyBytes(reinterpret_cast<const char*>(key), keyLength));
  if (found == byKey_.end()) return ResultOk;
  AppendCopies(*found->second.front(), names);
  return names.empty() ? ErrorBadArgument : ResultOk;
}
