// The table behind the small numbers a connection hands out: the index of
// each listed item to its device key (and, for message files, to the files
// that make it up), or a CA folder id to the device's folder number or path.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/AutoLock.h"
#include "platform/Owners.h"
#include "platform/Types.h"

namespace content {

// Owns a key copy that GetKey handed out.
struct HeapBlockRelease {
  void operator()(uint8_t* block) const;
};
using KeyBlock = std::unique_ptr<uint8_t, HeapBlockRelease>;

}  // namespace content

struct CItemIdEntry {
  uint32_t value = 0;  // the folder value of an item entry; the device folder number of a folder entry
  std::string key;     // the key's bytes, a private copy; empty for an entry without key
  uint32_t number = 0;  // the item's index, or the CA folder id
  platform::BstrOwner path;
  std::vector<platform::BstrOwner> fileNames;
};

// Entries are kept in insertion order and indexed by number (and, once asked
// for, by key), so that every lookup but the one by path costs no scan: a
// listing of N items followed by a read of each stays linear in N, and
// neither allocates per entry for short keys (a string keeps them inline).
class CItemIdMap {
 public:
  // A CA folder id that stands for the device folder number itself.
  static constexpr uint32_t FolderIdIsDeviceFolder = 255;
  // The highest index a listing may hand out: an index with a non-zero high
  // half is an operation's temporary index of a new item, so a listing that
  // numbered past this one would have a replacement taken for an addition.
  static constexpr uint32_t HighestListedIndex = 0xFFFF;

  CItemIdMap() = default;
  ~CItemIdMap() = default;
  CItemIdMap(const CItemIdMap&) = delete;
  CItemIdMap& operator=(const CItemIdMap&) = delete;

  // Appends an item and answers its index. An index is the number of entries
  // right after the append, so a cleared table numbers 1, 2, 3...; after a
  // removal the next index continues past every number in use, so that one
  // number never names two entries. ErrorOutOfMemory is thrown.
  uint32_t AddItem(uint32_t folderValue, uint32_t keyLength, const uint8_t* key, uint32_t* index);
  // Appends an item whose key is the number's eight bytes, most significant
  // first. It does not look for an entry that holds the key already.
  uint32_t FindOrAddKey(uint64_t key, uint32_t* index);
  uint32_t AddFolder(uint32_t deviceFolder, uint32_t caFolderId);
  uint32_t Clear();

  // A new process-heap copy of the entry's key (free it with SafeHeapFree);
  // length 0 and null for an entry without key. ErrorBadArgument for an unknown number.
  uint32_t GetKey(uint32_t number, uint32_t* keyLength, uint8_t** key);
  uint32_t GetDeviceFolder(uint32_t number, uint32_t* value);
  // Throws ErrorBadPointer for a null path.
  uint32_t SetPath(uint32_t number, const WCHAR* path);
  // A new copy of the path (null when it has none); the caller frees it.
  uint32_t GetPath(uint32_t number, BSTR* path);
  // The first entry whose path equals `path` without regard to letter case;
  // ErrorNotFound when none does.
  uint32_t FindByPath(const WCHAR* path, uint32_t* number);
  uint32_t Remove(uint32_t number);
  // Keeps a copy of every name that is given and not empty, in order.
  uint32_t SetFileNames(uint32_t number, const std::vector<const WCHAR*>& names);
  // Appends copies of the entry's names; ErrorBadArgument when the list is
  // still empty afterwards or there is no such entry.
  uint32_t GetFileNames(uint32_t number, std::vector<platform::BstrOwner>& names);
  // The names of the first entry with this 8-byte key; 0 with nothing added
  // when no entry holds it. Throws ErrorBadArgument for another length or a null key.
  uint32_t FindFileNamesByKey(uint32_t keyLength, const uint8_t* key, std::vector<platform::BstrOwner>& names);

 private:
  // An entry stays where it was put until Clear: a removed one stays as an
  // empty husk, so that the indexes can point at entries and iterating them
  // keeps the insertion order.
  struct Slot {
    CItemIdEntry entry;
    bool item = false;  // made by AddItem, so indexed by number in items_
    bool live = true;
  };
  using KeyBytes = std::string_view;
  // The entries that share a folder id or a key, in insertion order. Nearly
  // always one, kept inline, so that indexing an entry allocates no list.
  class Holders {
   public:
    void push_back(Slot* slot);
    Slot* front() const { return first_; }
    bool empty() const { return first_ == nullptr; }
    // Takes one out, keeping the order of the others; false when it is not there.
    bool erase(Slot* slot);

   private:
    Slot* first_ = nullptr;
    std::vector<Slot*> more_;
  };

  Slot* FindSlot(uint32_t number);
  CItemIdEntry* Find(uint32_t number);
  CItemIdEntry& Append(uint32_t value, uint32_t number, std::string key, bool isItem);
  void IndexKey(Slot& slot);
  void Unindex(Slot& slot);
  uint32_t NextItemNumber() const;
  bool InUse(uint32_t number) const;
  static void AppendCopies(const CItemIdEntry& entry, std::vector<platform::BstrOwner>& names);

  core::CriticalSection lock_;
  std::deque<Slot> slots_;
  size_t liveEntries_ = 0;
  // Item numbers only grow between two Clears, so they index a vector
  // (number - 1 -> entry, null once removed); folder ids are any numbers.
  std::vector<Slot*> items_;
  std::unordered_map<uint32_t, Holders> folders_;
  // Built by the first look-up by key, then kept up to date until Clear: the
  // listings that never look a key up do not pay for it.
  std::optional<std::unordered_map<KeyBytes, Holders>> byKey_;
  uint32_t lastItemNumber_ = 0;
};
