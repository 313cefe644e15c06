/*
 * Turns a transfer-log document back into a tree of folder and file records, with entries to look
 * them up by key. Scan needs the document from SetDocument, then runs three steps in order:
 * ReadFolderListings makes a separate record per listing and enters it and its files, LinkFolders
 * moves sub-folders into their parents' arrays, and FindRoot picks the root. The steps share
 * listingRecords_, which pairs records with their keys during the scan, and folders_, through
 * which the records are freed.
 */
#include "foldersync/LogSyncItem.h"

#include <charconv>
#include <unordered_map>

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "core/TimeHelpers.h"
#include "foldersync/SyncTree.h"
#include "platform/Memory.h"
#include "platform/Time.h"

using foldersync::TextOf;

namespace {

// With base 50, range 50 and 1 of 4 done, this gives 50 + 5000 / 400 = 62; a total of zero stays
// at the base.
uint32_t Progress(const SyncProgressRange& window, uint64_t done, uint64_t total) {
  return static_cast<uint32_t>(total == 0 ? window.base : window.base + (uint64_t{window.range} * done * 100) / (total * 100));
}

// The whole text has to be one decimal number that fits: an empty text, "12a" or an overflow gives
// 0. A minus sign is accepted, for sizes written as signed.
int64_t ParseSize64(std::u16string_view text) {
  std::string narrow;
  for (char16_t c : text) {
    if (c > 0x7F) return 0;
    narrow.push_back(static_cast<char>(c));
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  return error == std::errc() && end == narrow.data() + narrow.size() ? value : 0;
}

// A time that is missing or cannot be read becomes a zero FILETIME and does not fail the scan.
FILETIME ParseModified(const std::u16string& text) {
  SYSTEMTIME time{};
  FILETIME modified{};
  if (text.empty() || TimestampToFileTime(text.c_str(), &time) != ResultOk || !SystemTimeToFileTime(&time, &modified))
    return FILETIME{};
  return modified;
}

}  // namespace

CLogSyncItem::~CLogSyncItem() { CLogSyncItem::ReleaseTree(); }

uint32_t CLogSyncItem::SetDocument(CXMLParser* document) {
  if (document == nullptr) return ErrorBadPointer;
  document_ = document;
  return ResultOk;
}

// Before linking, folders_ holds each record that was read; afterwards only those without a
// parent, and the others go with their parent's array. root_ points into these records, so it is
// reset with them.
void CLogSyncItem::FreeFolders() {
  for (SYNC_FOLDER_INFO* folder : folders_) foldersync::FreeTree(folder, TreeFileNames());
  folders_.clear();
  root_ = nullptr;
}

uint32_t CLogSyncItem::ReleaseTree() {
  // The folders go first, because freeing them still uses the tree's file names.
  FreeFolders();
  ReleaseTreeNames();
  return ResultOk;
}

// The guard's result is dropped, so a notification that fails to post does not end the scan.
void CLogSyncItem::ReportPassedOver(uint32_t code, std::u16string text) {
  core::Guarded([&] { Owner()->PostNotification(code, 0, text.c_str()); });
}

uint32_t CLogSyncItem::Scan(const SyncProgressRange* window) {
  return core::Guarded([&] {
    if (Owner()->CancelRequested()) return ErrorCancelled;
    if (document_ == nullptr) return ErrorBadArgument;
    ClearEntries();
    const SyncProgressRange range = window != nullptr ? *window : SyncProgressRange{};
    Owner()->PostNotification(range.code, range.base, nullptr);
    const transfer::NodeRef listings(document_->FindNodeByAttribute(u"transfer-log/folder-listings", nullptr, nullptr));
    if (!listings) return ErrorBadArgument;
    // Halving rounds down: base 10 and range 25 give steps from 10 and 22, each 12 wide, and the
    // closing notification at 35 makes up the rest.
    const uint32_t half = range.range / 2;
    // Each step has its own guard, so that a throw becomes a result and the clean-up below still
    // runs.
    uint32_t result = core::Guarded([&] { return ReadFolderListings(listings.get(), {range.code, range.base, half}); });
    if (result == ResultOk) result = core::Guarded([&] { return LinkFolders({range.code, range.base + half, half}); });
    if (result == ResultOk) result = FindRoot();
    listingRecords_.clear();
    Owner()->PostNotification(range.code, range.base + range.range, nullptr);
    if (result != ResultOk) ClearEntries();
    return result;
  });
}

uint32_t CLogSyncItem::ReadFolderListings(IXMLDOMNode* listings, const SyncProgressRange& window) {
  if (Owner()->CancelRequested()) return ErrorCancelled;
  IXMLDOMNodeList* children = document_->GetChildNodes(listings);
  const uint32_t count = document_->GetListLength(children);
  uint32_t result = ResultOk;
  uint32_t index = 0;
  while (IXMLDOMNode* next = document_->NextNode(children)) {
    transfer::NodeRef child(next);
    Owner()->PostNotification(window.code, Progress(window, ++index, count), nullptr);
    // Text and comments between the listings are no listings of a folder.
    DOMNodeType type = NODE_INVALID;
    if (FAILED(child.get()->get_nodeType(&type)) || type != NODE_ELEMENT) continue;
    SYNC_FOLDER_INFO* folder = nullptr;
    // Until push_back succeeds no one else owns the record, so it is freed here. Breaking out
    // instead of rethrowing lets the child list be released below.
    try {
      folder = foldersync::AllocateFolders(1);
      folders_.push_back(folder);
    } catch (...) {
      CoTaskMemFree(folder);
      result = ErrorOutOfMemory;
      break;
    }
    folder->size = foldersync::kFolderRecordSize;
    folder->item = this;
    const auto name = transfer::AttributeText(*document_, child.get(), u"folder-name");
    const auto location = transfer::AttributeText(*document_, child.get(), u"folder-location");
    folder->name = name ? foldersync::CopyText(*name) : nullptr;
    folder->location = location ? foldersync::CopyText(*location) : nullptr;
    const uint32_t entered = AddFolder(folder);
    // A listing refused in these two ways is left out with its files, and only the bad argument is
    // reported. The record leaves folders_ before it is freed, or FreeFolders would free it again.
    if (entered == SyncEntryFilteredOut || entered == ErrorBadArgument) {
      if (entered == ErrorBadArgument)
        ReportPassedOver(SyncNotifyFolderError, std::u16string(TextOf(folder->location)) +
                                                    std::u16string(TextOf(folder->name)));
      folders_.pop_back();
      foldersync::FreeTree(folder, TreeFileNames());
      continue;
    }
    if (entered != ResultOk) {
      result = entered;
      break;
    }
    if (result = ReadFiles(*folder, child.get()); result != ResultOk) break;
    listingRecords_.push_back({foldersync::FolderKey(*folder), folder, std::move(child)});
  }
  document_->ReleaseList(&children);
  return result;
}

bool CLogSyncItem::ReadFileEntry(SYNC_FILE_INFO& file, SYNC_FOLDER_INFO& parent,
                                 const platform::XmlChildReader& element, FileEntryTexts& texts) {
  file = SYNC_FILE_INFO{};
  file.size = foldersync::kFileRecordSize;
  file.parent = &parent;
  if (!document_->ReadAttributeText(element, "source-name", texts.name) ||
      !document_->ReadAttributeText(element, "size", texts.size) ||
      !document_->ReadAttributeText(element, "modified", texts.modified))
    return false;
  file.fileSize = static_cast<uint64_t>(ParseSize64(texts.size));
  file.modified = ParseModified(texts.modified);
  // The key buffer is cut back to the folder's part and reused: with a folder key of "\docs\", six
  // units long, "\docs\a.txt" shrinks to "\docs\" before the next name is added.
  texts.key.resize(texts.folderKeyLength);
  texts.key += texts.name;
  file.name = TreeNames()->KeepFileName(texts.key, texts.name);
  return true;
}

uint32_t CLogSyncItem::ReadFiles(SYNC_FOLDER_INFO& folder, IXMLDOMNode* listing) {
  if (Owner()->CancelRequested()) return ErrorCancelled;
  if (listing == nullptr) return ErrorBadArgument;
  uint32_t result = core::Guarded([&] {
    // Read in place: a handle and a copy of each text for every file of a
    // large state would cost more than the rest of the load.
    platform::XmlChildReader children(listing);
    const uint32_t count = children.Count();
    if (count == 0) return;
    folder.files = foldersync::AllocateFiles(count);
    FileEntryTexts texts;
    texts.key = foldersync::FolderKey(folder);
    texts.folderKeyLength = texts.key.size();
    while (children.Next()) {
      SYNC_FILE_INFO& record = folder.files[folder.fileCount];
      // The count moves on only for a complete entry, so a failed slot is cleared and used again:
      // if the second of three children lacks its size, the third lands in files[1].
      if (ReadFileEntry(record, folder, children, texts)) ++folder.fileCount;
      else foldersync::ClearFile(record, TreeFileNames());
    }
  });
  if (result != ResultOk) return result;
  // Entered in order; one left out or passed over stays in the folder's
  // array without an entry, as the previous state of a file no one can reach.
  for (uint32_t i = 0; i < folder.fileCount; ++i) {
    const uint32_t entered = AddFile(&folder.files[i]);
    if (entered == ErrorBadArgument || entered == ErrorAlreadyExists)
      ReportPassedOver(SyncNotifyFileError, foldersync::FolderKey(folder) + std::u16string(TextOf(folder.files[i].name)));
    else if (entered == ErrorOutOfMemory)
      return entered;
  }
  return ResultOk;
}

// Listings are grouped by location once, so each one finds its sub-folders
// in O(1) whatever the order of the listings in the document. A location is
// always longer than the location of the folder it names, so the links form
// a forest; each sub-folder record then moves into its parent's contiguous
// array, and its entry, its files and its own sub-folders follow it.
uint32_t CLogSyncItem::LinkFolders(const SyncProgressRange& window) {
  if (Owner()->CancelRequested()) return ErrorCancelled;
  const auto count = static_cast<uint32_t>(listingRecords_.size());
  constexpr uint32_t kNoParent = UINT32_MAX;
  std::unordered_map<std::u16string, std::vector<uint32_t>> byLocation;
  for (uint32_t i = 0; i < count; ++i)
    byLocation[transfer::FoldedKey(TextOf(listingRecords_[i].folder->location))].push_back(i);
  std::vector<uint32_t> parentOf(count, kNoParent);
  std::vector<std::vector<uint32_t>> childrenOf(count);
  for (uint32_t i = 0; i < count; ++i) {
    Owner()->PostNotification(window.code, Progress(window, i, count), nullptr);
    const auto children = byLocation.find(transfer::FoldedKey(listingRecords_[i].key));
    if (children == byLocation.end()) continue;
    for (const uint32_t child : children->second) {
      // A listing whose location folds to its own key would otherwise become its own parent and
      // close a cycle.
      if (child == i) continue;
      childrenOf[i].push_back(child);
      parentOf[child] = i;
    }
  }
  // The arrays are allocated before any record moves, so a failure here leaves the originals
  // intact in folders_.
  std::vector<SYNC_FOLDER_INFO*> arrays(count, nullptr);
  try {
    for (uint32_t i = 0; i < count; ++i)
      arrays[i] = foldersync::AllocateFolders(static_cast<uint32_t>(childrenOf[i].size()));
  } catch (uint32_t failure) {
    for (SYNC_FOLDER_INFO* array : arrays) CoTaskMemFree(array);
    return failure;
  }
  // Final addresses are settled before the move, so parents can be linked in any document order.
  // For the keys "\", "\a\" and "\a\b\", placed[1] is &arrays[0][0], placed[2] is &arrays[1][0],
  // and only record 0 stays where it was.
  std::vector<SYNC_FOLDER_INFO*> placed(count);
  for (uint32_t i = 0; i < count; ++i) placed[i] = listingRecords_[i].folder;
  for (uint32_t i = 0; i < count; ++i) {
    for (size_t at = 0; at < childrenOf[i].size(); ++at) placed[childrenOf[i][at]] = &arrays[i][at];
  }
  std::vector<SYNC_FOLDER_INFO*> standalone;
  for (uint32_t i = 0; i < count; ++i) {
    SYNC_FOLDER_INFO* original = listingRecords_[i].folder;
    if (parentOf[i] == kNoParent) {
      standalone.push_back(original);
      continue;
    }
    *placed[i] = *original;
    // The copy has taken over the texts and the file array, so only the bare record is freed;
    // FreeTree would take those with it.
    CoTaskMemFree(original);
  }
  // Files, entries and listing records still point at the old addresses of moved folders, so each
  // is redirected to the new one.
  for (uint32_t i = 0; i < count; ++i) {
    SYNC_FOLDER_INFO& folder = *placed[i];
    folder.parent = parentOf[i] == kNoParent ? nullptr : placed[parentOf[i]];
    folder.subFolders = arrays[i];
    folder.subFolderCount = static_cast<uint32_t>(childrenOf[i].size());
    for (uint32_t file = 0; file < folder.fileCount; ++file) folder.files[file].parent = &folder;
    CSyncEntry* entry = nullptr;
    if (FindFolder(&entry, listingRecords_[i].key.c_str()) == ResultOk) entry->record = &folder;
    listingRecords_[i].folder = &folder;
  }
  // The old list still names records freed above, so it has to be replaced by the parentless ones.
  folders_ = std::move(standalone);
  return ResultOk;
}

// Runs after LinkFolders, which may have moved the record. Without a listing whose key is exactly
// "\" the scan fails with ErrorNotFound.
uint32_t CLogSyncItem::FindRoot() {
  for (const StateListingRecord& record : listingRecords_) {
    if (record.key == u"\\") {
      root_ = record.folder;
      return ResultOk;
    }
  }
  return ErrorNotFound;
}
