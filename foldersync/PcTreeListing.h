// A PC folder tree as the file system lists it: each folder's entries that
// the item's built-in filters keep, in listing order, with the status that
// the scan's records take of each. The planning lists the PC trees on
// threads of their own while it reads the previous state and scans the
// other tree, so that the file system's work overlaps with its own; the
// listing asks nothing but the built-in filters and the cancel flag, and
// every filter, callback and notification of the scan stays on the scan's
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/PageBlock.h"
#include "platform/RuntimeFiles.h"

class CComputerSyncItem;

namespace foldersync {

// 24 bytes an entry, since a listing holds a whole tree: a search's
// attributes all lie in the low 16 bits, and a name fits a search record.
struct ListedEntry {
  uint64_t size;
  int64_t timeWrite;
  uint32_t nameStart;  // in the folder's names
  uint16_t nameLength;
  uint16_t attrib;
};

// One folder's entries, wherever they are kept.
struct ListedFolderView {
  std::span<const ListedEntry> folders;
  std::span<const ListedEntry> files;
  std::u16string_view names;  // every entry's name, one after another

  std::u16string_view NameOf(const ListedEntry& entry) const { return names.substr(entry.nameStart, entry.nameLength); }
  // The entry as a folder search gives it: its name, attributes, size and
  // time of last change.
  void FindRecordOf(const ListedEntry& entry, _wfinddata64_t& out) const;
};

// One folder's entries as they are listed.
struct ListedFolder {
  std::u16string names;
  std::vector<ListedEntry> folders;
  std::vector<ListedEntry> files;

  ListedFolderView View() const { return {folders, files, names}; }
};

// Lists one folder. A missing folder has no entries; one that cannot be
// read throws ErrorFolderNotWritable, a cancel or `stop` ErrorCancelled.
ListedFolder ListFolder(CComputerSyncItem& item, const std::u16string& folderPath, const std::atomic<bool>& stop);

// The folders are kept one after another in blocks of whole pages, in the
// order they were listed, which is the order a scan takes them in: a block
// is given back to the system once every folder in it has been taken, so
// that a listing being turned into a tree does not add to what the tree
// costs, even though another thread filled it.
class PcTreeListing {
 public:
  // Lists the folder `rootFolder` (ending in a separator) and, below it,
  // every folder whose name is a plain name; throws as ListFolder.
  static PcTreeListing List(CComputerSyncItem& item, const std::u16string& rootFolder,
                            const std::atomic<bool>& stop);

  uint64_t FileCount() const { return fileCount_; }
  // The folder at `folderPath`, taken out of the listing, valid until the
  // next Take; none when it was not listed.
  std::optional<ListedFolderView> Take(const std::u16string& folderPath);

 private:
  struct Block {
    platform::PageBlock pages;
    size_t used = 0;
    size_t untaken = 0;  // folders kept here and not yet taken
  };
  struct Place {
    size_t block;
    size_t offset;
  };

  void Keep(std::u16string folderPath, const ListedFolder& folder);
  void LetGo(size_t block);

  std::vector<Block> blocks_;
  std::unordered_map<std::u16string, Place> places_;
  std::optional<size_t> takenFrom_;  // the block of the folder taken last
  uint64_t fileCount_ = 0;
};

// A tree being listed on a thread of its own, from the moment it is made.
class PcTreeListingAhead {
 public:
  // Throws std::system_error when no thread can be started.
  PcTreeListingAhead(CComputerSyncItem& item, std::u16string rootFolder);
  // Stops a listing still going and waits for it.
  ~PcTreeListingAhead();
  PcTreeListingAhead(const PcTreeListingAhead&) = delete;
  PcTreeListingAhead& operator=(const PcTreeListingAhead&) = delete;

  const std::u16string& RootFolder() const { return rootFolder_; }
  // Waits for the listing; throws its failure.
  PcTreeListing Take();

 private:
  const std::u16string rootFolder_;
  std::atomic<bool> stop_{false};
  std::future<PcTreeListing> listing_;
};

}  // namespace foldersync
