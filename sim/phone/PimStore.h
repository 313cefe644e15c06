// One content of a smartphone as its PIM server keeps it: items named by
// decimal ids that are never given twice, each in a folder with its bytes
// (converter text, UTF-8 note text or an MMS PDU), and the folders a user
// made. Kept as "pim-<content>.dat" in the device's folder and its change log
// "pim-<content>.dat.log", held in memory while the files stay as they were
// written (sim/phone/CachedStore.h), and written under the world's lock at
// every change (the items it changed, once the store is large), so that every
// process and every connection sees one store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/phone/World.h"

namespace sim {

struct PimStoredItem {
  uint64_t id = 0;
  std::u16string folder;
  std::string bytes;
  bool read = true;     // messages: read by the user
  bool queued = false;  // outbox messages waiting to be sent

  bool operator==(const PimStoredItem&) const = default;
};

// A store's items in ascending ids, read as a vector is; they change only
// through PimStoreContents, which notes what it touches, so that a write of
// the store need hold only the items it changed.
class PimStoredItems {
 public:
  using const_iterator = std::vector<PimStoredItem>::const_iterator;
  const_iterator begin() const { return list_.begin(); }
  const_iterator end() const { return list_.end(); }
  size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  const PimStoredItem& operator[](size_t at) const { return list_[at]; }
  const PimStoredItem& back() const { return list_.back(); }

 private:
  friend struct PimStoreContents;
  std::vector<PimStoredItem> list_;
};

struct PimStoreContents {
  // The first store of a device gives ids above 2^32, as a phone that has
  // long been in use does.
  static constexpr uint64_t kFirstId = (uint64_t{1} << 32) + 1;

  uint64_t nextId = kFirstId;
  std::vector<std::u16string> ownFolders;  // in the order they were made

  PimStoredItems items;
  // An item found here may be changed through the pointer.
  PimStoredItem* Find(uint64_t id);
  const PimStoredItem* Find(uint64_t id) const;
  bool Erase(uint64_t id);
  template <class Predicate>
  void EraseIf(Predicate&& predicate);
  void Clear() {
    EraseIf([](const PimStoredItem&) { return true; });
  }
  // A new item with the next id; answers that id.
  uint64_t Add(std::u16string folder, std::string bytes, bool read);
  // An item in place of the one of its id, or among the others by its id.
  void Put(PimStoredItem item);

  // The ids of the items added, found, erased or put since the last call,
  // ascending and each once.
  std::vector<uint64_t> TakeTouchedIds();
  // The store's head (its next id and folders) as its files hold it.
  std::string writtenHead;

 private:
  std::vector<uint64_t> touched_;
};

template <class Predicate>
void PimStoreContents::EraseIf(Predicate&& predicate) {
  std::erase_if(items.list_, [&](const PimStoredItem& item) {
    if (!predicate(item)) return false;
    touched_.push_back(item.id);
    return true;
  });
}

// The content bits of the PIM server's content mask.
inline constexpr uint32_t PimStoreContentBits[] = {1, 2, 4, 8, 16, 32};

class PimStore {
 public:
  // ErrorBadArgument (thrown) for a bit that names no single content.
  PimStore(Device device, uint32_t contentBit);

  const std::filesystem::path& File() const { return file_; }
  uint32_t ContentBit() const { return contentBit_; }
  bool IsMessageStore() const { return contentBit_ == 8 || contentBit_ == 16; }
  bool IsBookmarkStore() const { return contentBit_ == 32; }

  // Message stores: "Inbox", "Outbox", "Sent", "Drafts", then the user's;
  // bookmarks: the root "\" first, then the user's; none for other contents.
  std::vector<std::u16string> Folders() const;
  std::vector<std::u16string> Folders(const PimStoreContents& contents) const;
  bool HasFolder(const std::u16string& folder) const;
  // The same within an Edit, on the contents being changed.
  bool HasFolder(const std::u16string& folder, const PimStoreContents& contents) const;
  // Where a new item goes when no folder is named.
  std::u16string DefaultFolder() const;
  // Whether a folder is one the phone itself has and keeps.
  bool IsFixedFolder(const std::u16string& folder) const;

  PimStoreContents Contents() const;
  std::optional<PimStoredItem> Find(uint64_t id) const;

  // Changes the store under the world's lock; the file is written when
  // `change` answers true. Throws ErrorDevice when the file cannot be read
  // or written.
  template <class Change>
  void Edit(Change&& change) const;

  // As the phone's user: a new item, a changed one, one deleted.
  uint64_t Add(const std::u16string& folder, const std::string& bytes, bool read = true);
  void Replace(uint64_t id, const std::string& bytes);
  void Delete(uint64_t id);

 private:
  void EditFile(const std::function<bool(PimStoreContents&)>& change) const;

  Device device_;
  uint32_t contentBit_;
  std::filesystem::path file_;
};

template <class Change>
void PimStore::Edit(Change&& change) const {
  EditFile([&](PimStoreContents& contents) { return change(contents); });
}

}  // namespace sim
