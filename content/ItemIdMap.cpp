/*
 * Keeps numbered entries for items and folders under one lock. AddItem and AddFolder go through
 * Append, which puts a slot at the end of slots_ and points the indexes at it: items_ by position,
 * folders_ by number and, once FindFileNamesByKey has built it, byKey_ by key bytes. Later calls
 * that name a number reach the slot through FindSlot, and Remove takes it out of the indexes but
 * leaves it in the deque. The private helpers take no lock and count on their caller's.
 */
#include "content/ItemIdMap.h"

#include <algorithm>
#include <vector>
#include <new>
#include <utility>

#include "RuvResultCodes.h"
#include "content/RecordHelpers.h"
#include "core/MemoryHelpers.h"
#include "platform/CodePages.h"

void content::HeapBlockRelease::operator()(uint8_t* block) const { SafeHeapFree(block, false); }

namespace {

std::string_view KeyOf(const CItemIdEntry& entry) { return entry.key; }

}  // namespace

void CItemIdMap::Holders::push_back(Slot* slot) {
  if (first_ == nullptr) {
    first_ = slot;
  } else {
    more_.push_back(slot);
  }
}

bool CItemIdMap::Holders::erase(Slot* slot) {
  if (first_ != slot) return std::erase(more_, slot) != 0;
  if (more_.empty()) {
    first_ = nullptr;
  } else {
    // The oldest of the others moves up, so front() stays the earliest holder: taking A out of A,
    // B, C leaves B first and C in more_.
    first_ = more_.front();
    more_.erase(more_.begin());
  }
  return true;
}

CItemIdMap::Slot* CItemIdMap::FindSlot(uint32_t number) {
  // An item never takes a number that an entry holds, so a live item is the
  // first entry of its number; a folder entry of that number came after it.
  if (number != 0 && number <= items_.size() && items_[number - 1] != nullptr) return items_[number - 1];
  // Unindex erases a list as soon as it runs empty, so a list found here has a front.
  const auto folder = folders_.find(number);
  return folder == folders_.end() ? nullptr : folder->second.front();
}

CItemIdEntry* CItemIdMap::Find(uint32_t number) {
  Slot* slot = FindSlot(number);
  return slot == nullptr ? nullptr : &slot->entry;
}

bool CItemIdMap::InUse(uint32_t number) const {
  return (number != 0 && number <= items_.size() && items_[number - 1] != nullptr) || folders_.contains(number);
}

// Example: items 1, 2 and 3 with 2 removed leave liveEntries_ 2 and lastItemNumber_ 3, so the next
// is max(3, 4) = 4. Two folders numbered 3 and 9 in a new table give max(3, 1) = 3, which is in
// use, so the loop moves on to 4.
uint32_t CItemIdMap::NextItemNumber() const {
  // Without removals this is the count right after the append.
  uint32_t number = std::max(static_cast<uint32_t>(liveEntries_ + 1), lastItemNumber_ + 1);
  while (InUse(number)) ++number;
  return number;
}

CItemIdEntry& CItemIdMap::Append(uint32_t value, uint32_t number, std::string key, bool isItem) {
  try {
    // Growing a deque at its end does not move the slots already in it, so the pointers held by
    // the indexes stay good.
    Slot& slot = slots_.emplace_back();
    slot.item = isItem;
    slot.entry.value = value;
    slot.entry.number = number;
    slot.entry.key = std::move(key);
    try {
      if (isItem) {
        // Numbers skipped because a folder holds them stay null here, which the lookups take as no
        // item.
        if (items_.size() < number) items_.resize(number, nullptr);
        items_[number - 1] = &slot;
      } else {
        folders_[number].push_back(&slot);
      }
      if (byKey_.has_value()) IndexKey(slot);
    } catch (...) {
      // Unindex reads the slot's number and key, so it must run before the slot is popped.
      Unindex(slot);
      slots_.pop_back();
      throw;
    }
    // Counted only once every index has taken the slot, so a failed append leaves the numbering as
    // it was.
    ++liveEntries_;
    return slot.entry;
  } catch (const std::bad_alloc&) {
    throw uint32_t{ErrorOutOfMemory};
  }
}

void CItemIdMap::IndexKey(Slot& slot) {
  // The map's key is a view of the entry's own string, not a copy: that string must not change
  // while it is indexed. Entries without key are left out.
  if (!slot.entry.key.empty()) (*byKey_)[KeyOf(slot.entry)].push_back(&slot);
}

// Takes the slot out of every index that holds it; an append that failed
// part way may have indexed it in some only.
void CItemIdMap::Unindex(Slot& slot) {
  const uint32_t number = slot.entry.number;
  if (slot.item) {
    if (number <= items_.size() && items_[number - 1] == &slot) items_[number - 1] = nullptr;
  } else if (auto folder = folders_.find(number); folder != folders_.end()) {
    folder->second.erase(&slot);
    if (folder->second.empty()) folders_.erase(folder);
  }
  if (!byKey_.has_value() || slot.entry.key.empty()) return;
  auto found = byKey_->find(KeyOf(slot.entry));
  if (found == byKey_->end() || !found->second.erase(&slot)) return;
  if (found->second.empty()) {
    byKey_->erase(found);
  } else if (found->first.data() == slot.entry.key.data()) {
    // The index's key views the key of its first holder: move it to one that stays.
    auto node = byKey_->extract(found);
    // The bytes are equal, so the hash stays the same; only the memory they are read from changes.
    node.key() = KeyOf(node.mapped().front()->entry);
    byKey_->insert(std::move(node));
  }
}

uint32_t CItemIdMap::AddItem(uint32_t folderValue, uint32_t keyLength, const uint8_t* key, uint32_t* index) {
  CAutoLock hold(lock_.Native());
  std::string copy;
  // A missing or unusable key does not refuse the item: it is added with an empty key.
  if (keyLength != 0 && !IsBadCodePtr(key)) {
    try {
      copy.assign(reinterpret_cast<const char*>(key), keyLength);
    } catch (const std::bad_alloc&) {
      throw uint32_t{ErrorOutOfMemory};
    }
  }
  CItemIdEntry& entry = Append(folderValue, NextItemNumber(), std::move(copy), true);
  lastItemNumber_ = entry.number;
  *index = entry.number;
  return ResultOk;
}

uint32_t CItemIdMap::FindOrAddKey(uint64_t key, uint32_t* index) {
  uint8_t bytes[8];
  // Filled from the last byte back: key 0x0102 gives six zero bytes, then 1 and 2.
  for (int at = 7; at >= 0; --at, key >>= 8) bytes[at] = static_cast<uint8_t>(key);
  return AddItem(0, sizeof(bytes), bytes, index);
}

uint32_t CItemIdMap::AddFolder(uint32_t deviceFolder, uint32_t caFolderId) {
  CAutoLock hold(lock_.Native());
  // Device folder 7 with CA folder id 3 is found under 3 and answers 7; with id 255 it is found
  // under 7. Folders may share a number, and lookups then answer the earliest.
  Append(deviceFolder, caFolderId == FolderIdIsDeviceFolder ? deviceFolder : caFolderId, {}, false);
  return ResultOk;
}

uint32_t CItemIdMap::Clear() {
  CAutoLock hold(lock_.Native());
  // The indexes point into slots_, and byKey_ also views its strings, so they go before the slots
  // do.
  byKey_.reset();
  folders_.clear();
  items_.clear();
  slots_.clear();
  liveEntries_ = 0;
  lastItemNumber_ = 0;
  return ResultOk;
}

uint32_t CItemIdMap::GetKey(uint32_t number, uint32_t* keyLength, uint8_t** key) {
  CAutoLock hold(lock_.Native());
  *keyLength = 0;
  *key = nullptr;
  CItemIdEntry* entry = Find(number);
  if (entry == nullptr) return ErrorBadArgument;
  if (!entry->key.empty()) {
    const auto length = static_cast<uint32_t>(entry->key.size());
    *key = static_cast<uint8_t*>(HeapAllocCopy(length, entry->key.data()));
    // The length is set only after the copy exists, so a throw leaves length 0 and a null key.
    if (*key == nullptr) throw uint32_t{ErrorOutOfMemory};
    *keyLength = length;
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
  // The copy is made before the reset frees the old path.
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
  for (const Slot& slot : slots_) {
    if (slot.live && slot.entry.path != nullptr && _wcsicmp(slot.entry.path.get(), path) == 0) {
      *number = slot.entry.number;
      return ResultOk;
    }
  }
  return ErrorNotFound;
}

uint32_t CItemIdMap::Remove(uint32_t number) {
  CAutoLock hold(lock_.Native());
  Slot* slot = FindSlot(number);
  if (slot == nullptr) return ErrorBadArgument;
  // The slot must still have its number and key here; emptying the key first would leave byKey_
  // viewing bytes that are gone.
  Unindex(*slot);
  // The husk keeps its place and nothing else.
  slot->live = false;
  // Swapping with an empty string gives the memory back, where clearing would keep the capacity.
  std::string().swap(slot->entry.key);
  slot->entry.path.reset();
  std::vector<platform::BstrOwner>().swap(slot->entry.fileNames);
  --liveEntries_;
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
  if (!byKey_.has_value()) {
    try {
      byKey_.emplace().reserve(liveEntries_);
      // Insertion order makes the earliest entry the front of each key's list.
      for (Slot& slot : slots_) {
        if (slot.live) IndexKey(slot);
      }
    } catch (const std::bad_alloc&) {
      // A half-built index would hide keys from later lookups; without it the next call builds
      // anew.
      byKey_.reset();
      throw uint32_t{ErrorOutOfMemory};
    }
  }
  auto found = byKey_->find(KeyBytes(reinterpret_cast<const char*>(key), keyLength));
  if (found == byKey_->end()) return ResultOk;
  AppendCopies(found->second.front()->entry, names);
  return names.empty() ? ErrorBadArgument : ResultOk;
}
