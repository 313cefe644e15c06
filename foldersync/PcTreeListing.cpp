/*
 * Walks a PC folder tree with the C runtime's find calls, packs what it finds into page blocks and
 * hands it out again by path. List takes paths from a stack, has ListFolder read each one, and
 * Keep writes the result as header, entries and names. Take finds a folder by its path and returns
 * a view straight into its block, so the memory of one Take is let go only by the next.
 * PcTreeListingAhead runs List through std::async and passes on its result or its exception.
 */
#include "foldersync/PcTreeListing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include "RuvResultCodes.h"
#include "foldersync/ComputerSyncItem.h"
#include "foldersync/FolderSearch.h"
#include "foldersync/SyncTree.h"
#include "platform/HostPath.h"

namespace foldersync {

void ListedFolderView::FindRecordOf(const ListedEntry& entry, _wfinddata64_t& out) const {
  // Clears the whole record first, so that the times not listed read as zero and not as those of
  // an earlier entry.
  out = _wfinddata64_t{};
  out.attrib = entry.attrib;
  out.time_write = entry.timeWrite;
  out.size = static_cast<int64_t>(entry.size);
  platform::CopyToBuffer(NameOf(entry), out.name, std::size(out.name));
}

namespace {

void AddEntry(ListedFolder& folder, std::vector<ListedEntry>& into, const _wfinddata64_t& found) {
  const std::u16string_view name = TextOf(found.name);
  // nameStart has 32 bits, so the check comes before the append: every offset, and the total that
  // Keep puts in the header, then fits.
  if (folder.names.size() > std::numeric_limits<uint32_t>::max() - name.size()) throw uint32_t{ErrorOutOfMemory};
  into.push_back(ListedEntry{static_cast<uint64_t>(found.size), found.time_write,
                             static_cast<uint32_t>(folder.names.size()), static_cast<uint16_t>(name.size()),
                             static_cast<uint16_t>(found.attrib)});
  folder.names.append(name);
}

// A kept folder: the counts, then the entries, then the names.
struct KeptHeader {
  uint32_t folderCount;
  uint32_t fileCount;
  uint32_t nameLength;
  // Fills the header to 16 bytes, a multiple of the entries' 8-byte alignment.
  uint32_t unused;
};
// Take reads the entries in place right behind the header, which aligns them only while this
// holds.
static_assert(sizeof(KeptHeader) % alignof(ListedEntry) == 0);

constexpr size_t kBlockBytes = size_t{256} << 10;

// Copies the items to `at` and answers the place after them. An empty
// vector's storage may be null, which memcpy must not be given.
template <class Item>
std::byte* Append(std::byte* at, std::span<const Item> items) {
  if (!items.empty()) std::memcpy(at, items.data(), items.size_bytes());
  return at + items.size_bytes();
}

// Rounded up so that the next folder in the block starts aligned too: two entries and five name
// characters take 16 + 48 + 10 = 74 bytes, kept as 80.
size_t KeptBytes(const ListedFolder& folder) {
  const size_t bytes = sizeof(KeptHeader) + (folder.folders.size() + folder.files.size()) * sizeof(ListedEntry) +
                       folder.names.size() * sizeof(char16_t);
  return (bytes + alignof(ListedEntry) - 1) / alignof(ListedEntry) * alignof(ListedEntry);
}

}  // namespace

// The pattern is appended directly, so folderPath must end in a separator.
ListedFolder ListFolder(CComputerSyncItem& item, const std::u16string& folderPath, const std::atomic<bool>& stop) {
  ListedFolder folder;
  const std::u16string pattern = folderPath + u"*.*";
  _wfinddata64_t found{};
  // Cleared so that an ENOENT left by an earlier call cannot make a failed search pass for a
  // missing folder.
  errno = 0;
  const FolderSearch search(_wfindfirst64(pattern.c_str(), &found));
  if (search.Get() == -1) {
    if (errno == ENOENT) return folder;
    throw uint32_t{ErrorFolderNotWritable};
  }
  do {
    if (item.Owner()->CancelRequested() || stop.load()) throw uint32_t{ErrorCancelled};
    // In a do-while, continue goes to the condition, so a filtered entry still moves the search
    // on.
    if (item.FilterFile(&found) != 0) continue;
    AddEntry(folder, (found.attrib & _A_SUBDIR) != 0 ? folder.folders : folder.files, found);
  } while (_wfindnext64(search.Get(), &found) == 0);
  return folder;
}

// Without recursion: each folder's sub-folders wait on a stack.
PcTreeListing PcTreeListing::List(CComputerSyncItem& item, const std::u16string& rootFolder,
                                  const std::atomic<bool>& stop) {
  PcTreeListing listing;
  std::vector<std::u16string> toList{rootFolder};
  while (!toList.empty()) {
    std::u16string path = std::move(toList.back());
    toList.pop_back();
    ListedFolder folder = ListFolder(item, path, stop);
    listing.fileCount_ += folder.files.size();
    // A name that is no plain name never becomes a path: read as the
    // system's path, "a\\..\\.." would lead the listing out of the root.
    for (const ListedEntry& sub : folder.folders) {
      const std::u16string_view name = folder.View().NameOf(sub);
      // The stack gives back the sub-folder pushed last: with a and b in the root, b and all below
      // it are listed before a. A name refused here keeps its entry in the parent, but Take finds
      // no folder for it.
      if (IsPlainName(name)) toList.push_back(path + std::u16string(name) + u"\\");
    }
    // Comes after the loop, since it moves away the path that the sub-folders' paths are built
    // from.
    listing.Keep(std::move(path), folder);
  }
  return listing;
}

void PcTreeListing::Keep(std::u16string folderPath, const ListedFolder& folder) {
  const size_t bytes = KeptBytes(folder);
  // Only the last block is filled; space too small for this folder stays unused. A folder above
  // 256 KiB gets a block of its own size.
  if (blocks_.empty() || blocks_.back().pages.Size() - blocks_.back().used < bytes)
    blocks_.push_back(Block{platform::PageBlock(std::max(bytes, kBlockBytes))});
  Block& block = blocks_.back();
  std::byte* at = block.pages.Data() + block.used;
  const KeptHeader header{static_cast<uint32_t>(folder.folders.size()), static_cast<uint32_t>(folder.files.size()),
                          static_cast<uint32_t>(folder.names.size()), 0};
  at = Append(at, std::span<const KeptHeader>(&header, 1));
  at = Append(at, std::span<const ListedEntry>(folder.folders));
  at = Append(at, std::span<const ListedEntry>(folder.files));
  Append(at, std::span<const char16_t>(folder.names));
  places_.emplace(std::move(folderPath), Place{blocks_.size() - 1, block.used});
  block.used += bytes;
  ++block.untaken;
}

void PcTreeListing::LetGo(size_t block) {
  // The emptied Block stays in the vector, because places_ names blocks by index.
  if (--blocks_[block].untaken == 0) blocks_[block].pages.Release();
}

std::optional<ListedFolderView> PcTreeListing::Take(const std::u16string& folderPath) {
  // Ends the previous view even if this path is not found. The exchange clears takenFrom_, so that
  // a miss cannot make the next Take count the same folder down twice.
  if (takenFrom_) LetGo(*std::exchange(takenFrom_, std::nullopt));
  // Extracting makes a second Take of the same path answer none. The path must match exactly, with
  // its case and final separator.
  const auto node = places_.extract(folderPath);
  if (node.empty()) return std::nullopt;
  const Place place = node.mapped();
  const std::byte* at = blocks_[place.block].pages.Data() + place.offset;
  KeptHeader header;
  std::memcpy(&header, at, sizeof header);
  const auto* entries = reinterpret_cast<const ListedEntry*>(at + sizeof header);
  const auto* names = reinterpret_cast<const char16_t*>(entries + header.folderCount + header.fileCount);
  takenFrom_ = place.block;
  return ListedFolderView{{entries, header.folderCount},
                          {entries + header.folderCount, header.fileCount},
                          {names, header.nameLength}};
}

// listing_ is declared last, so rootFolder_ and stop_ exist before the thread uses them. The item
// is held by reference and must outlive the listing.
PcTreeListingAhead::PcTreeListingAhead(CComputerSyncItem& item, std::u16string rootFolder)
    : rootFolder_(std::move(rootFolder)),
      listing_(std::async(std::launch::async, [this, &item] { return PcTreeListing::List(item, rootFolder_, stop_); })) {}

PcTreeListingAhead::~PcTreeListingAhead() {
  stop_.store(true);
  // No longer valid once Take has fetched the result. Waiting does not throw a stored failure, so
  // the destructor is quiet after a failed listing.
  if (listing_.valid()) listing_.wait();
}

// May be called once, since get gives up the shared state.
PcTreeListing PcTreeListingAhead::Take() { return listing_.get(); }

}  // namespace foldersync
