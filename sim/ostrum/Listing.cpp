// Folder listings: one call gives a whole tree of nodes that the caller frees
// with one call.
#include <cstdlib>

#include "outside/Ostrum.h"
#include "sim/ostrum/Api.h"
#include "sim/ostrum/Guard.h"
#include "sim/ostrum/Records.h"

using namespace sim::ostrum;

namespace {

// `bytes` covers the folder's own files; the tree totals add everything below, and `treeFolders`
// leaves out the folder itself.
struct TreeFolder {
  sim::PhoneFolderEntry folder;
  std::vector<sim::PhoneFileEntry> files;
  std::vector<TreeFolder> children;
  uint64_t bytes = 0;
  uint64_t treeBytes = 0;
  uint32_t treeFiles = 0;
  uint32_t treeFolders = 0;
};

// Reads depth first, so each child's totals are complete when they are added. Files of 10 and 20
// bytes plus a sub-folder with one 5-byte file give bytes 30, treeBytes 35, treeFiles 3 and
// treeFolders 1.
TreeFolder ReadTree(const sim::PhoneFileSystem& files, const sim::PhonePath& path) {
  TreeFolder tree{files.FolderInfo(path), files.Files(path), {}, 0, 0, 0, 0};
  for (const auto& file : tree.files) tree.bytes += file.size;
  tree.treeBytes = tree.bytes;
  tree.treeFiles = static_cast<uint32_t>(tree.files.size());
  for (const auto& child : files.Folders(path)) {
    tree.children.push_back(ReadTree(files, child.path));
    // Valid only until the next push_back, which may move the children.
    const TreeFolder& below = tree.children.back();
    tree.treeBytes += below.treeBytes;
    tree.treeFiles += below.treeFiles;
    tree.treeFolders += below.treeFolders + 1;
  }
  return tree;
}

template <class Record>
Record* AllocateArray(size_t count) {
  // The zeroing matters: FreeNode relies on null pointers and zero counts in parts not yet filled.
  // A count of 0 still allocates one record, so null means failure.
  auto* records = static_cast<Record*>(std::calloc(count == 0 ? 1 : count, sizeof(Record)));
  if (records == nullptr) throw uint32_t{ErrorOutOfMemory};
  return records;
}

// Copes with half-filled nodes. Does not free `node` itself, which lies in its parent's array or
// in the caller's memory.
void FreeNode(OSTRUM_FOLDER_LISTING& node) {
  for (uint32_t i = 0; node.files != nullptr && i < node.fileCount; ++i) FreeFileStrings(node.files[i]);
  std::free(node.files);
  for (uint32_t i = 0; node.subFolders != nullptr && i < node.subFolderCount; ++i) FreeNode(node.subFolders[i]);
  std::free(node.subFolders);
  if (node.folder != nullptr) {
    FreeString(node.folder->name);
    FreeString(node.folder->fullPath);
    FreeString(node.folder->memoryName);
    std::free(node.folder);
  }
  FreeString(node.folderPath);
  // Makes a second FreeNode on the same node harmless, which the nested clean-up in FillNode
  // needs.
  node = OSTRUM_FOLDER_LISTING{};
}

OSTRUM_LISTING_FOLDER* NewFolderRecord(const TreeFolder& tree) {
  auto* record = AllocateArray<OSTRUM_LISTING_FOLDER>(1);
  record->size = sizeof(OSTRUM_LISTING_FOLDER);
  record->attributes = tree.folder.attributes;
  record->modified = ToFILETIME(tree.folder.modified);
  record->fileCount = static_cast<uint32_t>(tree.files.size());
  record->subFolderCount = static_cast<uint32_t>(tree.children.size());
  record->byteSize = tree.bytes;
  record->treeByteSize = tree.treeBytes;
  record->treeFileCount = tree.treeFiles;
  record->treeFolderCount = tree.treeFolders;
  try {
    record->name = NewString(tree.folder.name);
    record->fullPath = NewString(tree.folder.path.FolderText());
    // The last allocation, so the catch below has no memory name to free.
    if (!tree.folder.memoryName.empty()) record->memoryName = NewString(tree.folder.memoryName);
  } catch (uint32_t) {
    FreeString(record->name);
    FreeString(record->fullPath);
    std::free(record);
    throw;
  }
  return record;
}

// Fills `node` (zeroed) from the tree; levels below `depth` are left out. On a
// failure the node is released again.
void FillNode(OSTRUM_FOLDER_LISTING& node, const TreeFolder& tree, int depth) {
  node.size = sizeof(OSTRUM_FOLDER_LISTING);
  try {
    node.folder = NewFolderRecord(tree);
    node.folderPath = NewString(tree.folder.path.FolderText());
    // `depth` counts down: from 1 the children arrive with 0 and stop after their folder record;
    // from -1 it never meets 0, so the whole tree is filled.
    if (depth == 0) return;
    node.files = AllocateArray<OSTRUM_FILE_INFO>(tree.files.size());
    // The count rises before the record is filled, so a failure midway still lets FreeNode release
    // that record's strings.
    for (const auto& file : tree.files) FillFileInfo(node.files[node.fileCount++], file);
    node.subFolders = AllocateArray<OSTRUM_FOLDER_LISTING>(tree.children.size());
    for (const auto& child : tree.children) FillNode(node.subFolders[node.subFolderCount++], child, depth - 1);
  } catch (uint32_t) {
    FreeNode(node);
    throw;
  }
}

}  // namespace

OSTRUM_API uint32_t OstrumGetFolderListing(HANDLE session, uint32_t flags, uint32_t, const WCHAR* folder,
                                           OSTRUM_FOLDER_LISTING* listing, uint32_t) {
  return Guarded([&] {
    CheckPointer(listing);
    // The caller must set `size` before the call.
    if (listing->size != sizeof(OSTRUM_FOLDER_LISTING)) throw uint32_t{ErrorBadArgument};
    if (flags != OstrumListingOneLevel && flags != OstrumListingWholeTree) throw uint32_t{ErrorBadArgument};
    const auto owner = Api::Instance().sessions.Find(session);
    const auto files = owner->Admit("OstrumGetFolderListing", folder);
    // Null means an empty PhonePath here, not the current folder as in ResolveFolder.
    const auto path = folder == nullptr ? sim::PhonePath{} : owner->ResolveFolder(folder);
    // Read in full even for one level, because the folder records carry whole-tree totals.
    const TreeFolder tree = ReadTree(files, path);
    // Built in a local, so a failure leaves the caller's listing untouched.
    OSTRUM_FOLDER_LISTING root{};
    // One level: the folder's files and its sub-folders without their contents.
    FillNode(root, tree, flags == OstrumListingOneLevel ? 1 : -1);
    *listing = root;
    return ResultOk;
  });
}

OSTRUM_API uint32_t OstrumFreeFolderListing(OSTRUM_FOLDER_LISTING* listing) {
  return Guarded([&] {
    CheckPointer(listing);
    // FreeNode zeroes the record; restoring `size` lets it pass the size check of
    // OstrumGetFolderListing again.
    const uint32_t size = listing->size;
    FreeNode(*listing);
    listing->size = size;
    return ResultOk;
  });
}
