// One content of a smartphone as its PIM server keeps it: items named by
// decimal ids that are never given twice, each in a folder with its bytes
// (converter text, UTF-8 note text or an MMS PDU), and the folders a user
// made. Kept as "pim-<content>.dat" in the device's folder, held in memory
// while the file stays as it was written (sim/phone/CachedStore.h) and
// written back under the world's lock at every change, so that every process
// and every connection sees one store.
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

struct PimStoreContents {
  // The first store of a device gives ids above 2^32, as a phone that has
  // long been in use does.
  static constexpr uint64_t kFirstId = (uint64_t{1} << 32) + 1;

  uint64_t nextId = kFirstId;
  std::vector<std::u16string> ownFolders;  // in the order they were made
  std::vector<PimStoredItem> items;        // ascending ids

  PimStoredItem* Find(uint64_t id);
  const PimStoredItem* Find(uint64_t id) const;
  bool Erase(uint64_t id);
  // A new item with the next id; answers that id.
  uint64_t Add(std::u16string folder, std::string bytes, bool read);
};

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
