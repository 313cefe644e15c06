/*
 * Implements a sync item whose root is a folder on the computer. Scan takes a listing of the tree,
 * made ahead by ListTreeAhead or on the spot, and BuildTree turns it into linked folder and file
 * records, entering each one that is kept. The copy and delete methods rebuild paths from such
 * records, and a copy asks the destination item for the matching folder under its own root. The
 * state file is written in two steps: StageStateFile saves it under a staged name, then
 * PlaceStateFile moves it over the current one or DiscardStateFile removes it.
 */
#include "foldersync/ComputerSyncItem.h"

#include <cerrno>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "foldersync/FolderSearch.h"
#include "foldersync/SyncTree.h"
#include "platform/Files.h"
#include "platform/HostPath.h"

using foldersync::FolderSearch;
using foldersync::TextOf;

namespace {

uint32_t SetModifiedTime(const std::u16string& path, const FILETIME& modified) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ErrorFileAccess;
  // The two null arguments leave the creation and last access times unchanged.
  const BOOL set = SetFileTime(file, nullptr, nullptr, &modified);
  CloseHandle(file);
  return set ? ResultOk : ErrorFileAccess;
}

void AppendSeparator(std::u16string& text) {
  if (text.empty() || !platform::IsPathSeparator(text.back())) text.push_back(u'\\');
}

}  // namespace

// Creates each missing folder that ends in a separator, from the left. "C:\a\b\" tries "C:\",
// "C:\a\" and "C:\a\b\", while "C:\a\b" stops at "C:\a\", as the text after the last separator is
// taken for a file name.
uint32_t CreateDirectoryChain(const char16_t* path) {
  if (path == nullptr) return ErrorBadPointer;
  return core::Guarded([&] {
    const std::u16string text(TextOf(path));
    for (size_t at = 1; at < text.size(); ++at) {
      // A separator right after another one adds no folder, so doubled separators are passed over.
      if (!platform::IsPathSeparator(text[at]) || platform::IsPathSeparator(text[at - 1])) continue;
      const std::u16string folder = text.substr(0, at + 1);
      errno = 0;
      if (_waccess(folder.c_str(), 0) == 0 || errno != ENOENT) continue;
      // EEXIST is accepted because the folder may have been created by someone else since the
      // check above.
      if (_wmkdir(folder.c_str()) != 0 && errno != EEXIST) throw uint32_t{ErrorCreateFolder};
    }
  });
}

// The three callbacks cast what they are given to _wfinddata64_t, so these filters may only be run
// on results of a file search. Each answers 1 to leave an entry out.
CComputerSyncItem::CComputerSyncItem(CFolderSyncOwner* owner) : CFolderSyncItem(owner, SyncItemComputer) {
  ownFilters_->AddFileCallback(FilterDotFolders);
  ownFilters_->AddFileCallback(FilterHidden);
  ownFilters_->AddFileCallback(FilterSystem);
}

// A search also lists the folder itself and its parent as "." and ".."; following them would lead
// the walk back up the tree.
uint32_t CComputerSyncItem::FilterDotFolders(void*, const void* found) {
  const auto* entry = static_cast<const _wfinddata64_t*>(found);
  if ((entry->attrib & _A_SUBDIR) == 0) return 0;
  const std::u16string_view name(TextOf(entry->name));
  return name == u"." || name == u".." ? 1 : 0;
}

uint32_t CComputerSyncItem::FilterHidden(void*, const void* found) {
  return (static_cast<const _wfinddata64_t*>(found)->attrib & _A_HIDDEN) != 0 ? 1 : 0;
}

uint32_t CComputerSyncItem::FilterSystem(void*, const void* found) {
  return (static_cast<const _wfinddata64_t*>(found)->attrib & _A_SYSTEM) != 0 ? 1 : 0;
}

void CComputerSyncItem::ListTreeAhead() {
  // Dropped before the root is looked at, so a listing of an earlier root does not survive an
  // empty one.
  listingAhead_.reset();
  std::u16string rootFolder(TextOf(rootPath_.get()));
  if (rootFolder.empty()) return;
  // TakeTreeListing compares the root as text, so it must be spelled as in Scan: "C:\Data" becomes
  // "C:\Data\" in both.
  AppendSeparator(rootFolder);
  try {
    listingAhead_ = std::make_unique<foldersync::PcTreeListingAhead>(*this, std::move(rootFolder));
  } catch (const std::exception&) {
    // Without a thread of its own the tree is listed when it is scanned.
  }
}

void CComputerSyncItem::DropTreeListing() { listingAhead_.reset(); }

foldersync::PcTreeListing CComputerSyncItem::TakeTreeListing(const std::u16string& rootFolder) {
  // Moving the listing out means it serves one scan at most; a later scan lists the disk again.
  // One made for another root is thrown away here.
  const std::unique_ptr<foldersync::PcTreeListingAhead> ahead = std::move(listingAhead_);
  if (ahead != nullptr && ahead->RootFolder() == rootFolder) return ahead->Take();
  const std::atomic<bool> never{false};
  return foldersync::PcTreeListing::List(*this, rootFolder, never);
}

// Two walks without recursion: the first lists the whole tree, unless it
// was listed ahead, and counts its files for the progress; the second builds
// the records of the folders the filters keep, sub-folders before their
// contents.
uint32_t CComputerSyncItem::Scan(const SyncProgressRange* window) {
  return core::Guarded([&] {
    if (Owner()->CancelRequested()) return ErrorCancelled;
    if (TextOf(rootPath_.get()).empty()) return ErrorBadArgument;
    errno = 0;
    // Mode 6 asks for reading and writing. These checks come before ClearEntries, so a scan
    // refused here leaves the previous entries and tree in place.
    if (_waccess(rootPath_.get(), 6) != 0 && errno == EACCES) return ErrorFolderNotWritable;
    ClearEntries();
    const SyncProgressRange range = window != nullptr ? *window : SyncProgressRange{};
    // Failures are caught here and not left to Guarded, so that FailScan sees each of them.
    // Anything thrown that is not a result code is reported as ErrorOutOfMemory.
    try {
      root_ = foldersync::AllocateFolders(1);
      foldersync::FillFolderRecord(*root_, nullptr, this, 0, FILETIME{}, {});
      EnterScannedFolder(*root_);
      std::u16string rootFolder(TextOf(rootPath_.get()));
      AppendSeparator(rootFolder);
      foldersync::PcTreeListing listing = TakeTreeListing(rootFolder);
      BuildTree(listing, rootFolder, range);
    } catch (uint32_t failure) {
      return FailScan(failure);
    } catch (...) {
      return FailScan(ErrorOutOfMemory);
    }
    return ResultOk;
  });
}

void CComputerSyncItem::BuildTree(foldersync::PcTreeListing& listing, const std::u16string& rootFolder,
                                  const SyncProgressRange& range) {
  const uint64_t total = listing.FileCount();
  uint64_t done = 0;
  const std::atomic<bool> never{false};
  _wfinddata64_t found{};
  // A stack, so the sub-folder added last is built first. It holds pointers to records, which stay
  // valid because each folder's array is allocated once at its full size.
  std::vector<std::pair<SYNC_FOLDER_INFO*, std::u16string>> toBuild{{root_, rootFolder}};
  while (!toBuild.empty()) {
    // Moved out before the pop, since the emplace_back below may reallocate the vector.
    auto [folder, path] = std::move(toBuild.back());
    toBuild.pop_back();
    // A folder the listing passed over (a name that is no plain name) is
    // listed now.
    foldersync::ListedFolder listedNow;
    const std::optional<foldersync::ListedFolderView> listed = listing.Take(path);
    if (!listed) listedNow = foldersync::ListFolder(*this, path, never);
    // The view may refer to listedNow, which is therefore declared outside the branch that fills
    // it.
    const foldersync::ListedFolderView contents = listed ? *listed : listedNow.View();
    folder->subFolders = foldersync::AllocateFolders(static_cast<uint32_t>(contents.folders.size()));
    for (const foldersync::ListedEntry& entry : contents.folders) {
      CheckCancel();
      contents.FindRecordOf(entry, found);
      // The count moves on only for a folder that is kept, so a refused one leaves its slot to the
      // next. Of three listed folders with the second refused, the first and third land in slots 0
      // and 1 and the count is 2.
      SYNC_FOLDER_INFO& record = folder->subFolders[folder->subFolderCount];
      core::ThrowIfFailed(FillFolderInfo(&record, folder, &found));
      if (!EnterScannedFolder(record)) {
        // The slot is cleared before reuse, or what the refused record holds would be overwritten.
        foldersync::ClearFolder(record);
        continue;
      }
      ++folder->subFolderCount;
      toBuild.emplace_back(&record, path + std::u16string(contents.NameOf(entry)) + u"\\");
    }
    folder->files = foldersync::AllocateFiles(static_cast<uint32_t>(contents.files.size()));
    for (const foldersync::ListedEntry& entry : contents.files) {
      CheckCancel();
      contents.FindRecordOf(entry, found);
      SYNC_FILE_INFO& record = folder->files[folder->fileCount];
      core::ThrowIfFailed(FillFileInfo(&record, folder, &found));
      if (EnterScannedFile(record)) ++folder->fileCount;
      else foldersync::ClearFile(record, TreeFileNames());
      // Refused files count as done too, because the total was taken from the listing before
      // entering could refuse any.
      if (ProgressMoved(range, ++done, total)) PostProgress(range, done, total);
    }
  }
}

// Throws instead of returning so that it can leave BuildTree's nested loops at once; Scan catches
// the code and passes it to FailScan.
void CComputerSyncItem::CheckCancel() const {
  if (Owner()->CancelRequested()) throw uint32_t{ErrorCancelled};
}

// A null parent is accepted here, unlike in FillFileInfo, where a file must have its folder.
uint32_t CComputerSyncItem::FillFolderInfo(SYNC_FOLDER_INFO* out, SYNC_FOLDER_INFO* parent, const _wfinddata64_t* found) {
  if (out == nullptr || found == nullptr) return ErrorBadPointer;
  return core::Guarded([&] {
    foldersync::FillFolderRecord(*out, parent, this, found->attrib, foldersync::FileTimeFromUnixSeconds(found->time_write),
                                 TextOf(found->name));
  });
}

uint32_t CComputerSyncItem::FillFileInfo(SYNC_FILE_INFO* out, SYNC_FOLDER_INFO* parent, const _wfinddata64_t* found) {
  if (out == nullptr || parent == nullptr || found == nullptr) return ErrorBadPointer;
  return core::Guarded([&] {
    // The name goes to the pool from TreeNames, after which TreeFileNames answers Pooled;
    // ClearFile needs that answer to treat the name as one the record does not own.
    foldersync::FillFileRecord(*out, parent, found->attrib, foldersync::FileTimeFromUnixSeconds(found->time_write),
                               static_cast<uint64_t>(found->size), TextOf(found->name), TreeNames());
  });
}

// Reaches only a copy to a device, the one that stores its session. With none running it does
// nothing and still answers ResultOk.
uint32_t CComputerSyncItem::CancelTransfer() {
  if (const HANDLE session = runningCopySession_.load(); session != nullptr) OstrumCancel(session);
  return ResultOk;
}

// The copy lands under a hidden name beside the target and replaces it only
// once complete, so a copy that fails midway leaves the previous file whole.
uint32_t CComputerSyncItem::CopyToComputer(const SYNC_FILE_INFO* file, CFolderSyncItem* destination) {
  return core::Guarded([&] {
    RequirePlainFile(file);
    core::CheckPointer(destination);
    const std::u16string source = FolderPathOf(*file->parent) + std::u16string(TextOf(file->name));
    // The same folder record is resolved against the destination's root, which gives the matching
    // folder on the other side.
    const std::u16string targetFolder = destination->FolderPathOf(*file->parent);
    core::ThrowIfFailed(CreateDirectoryChain(targetFolder.c_str()));
    const std::u16string target = targetFolder + std::u16string(TextOf(file->name));
    const std::u16string hidden = HiddenSibling(target);
    // FALSE lets the copy overwrite a hidden file left from before. If the copy or the move fails,
    // the hidden file is removed and the target is not touched.
    if (!CopyFileW(source.c_str(), hidden.c_str(), FALSE) ||
        !MoveFileExW(hidden.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      _wremove(hidden.c_str());
      throw uint32_t{ErrorUnexpected};
    }
  });
}

uint32_t CComputerSyncItem::CopyToDevice(const SYNC_FILE_INFO* file, CFolderSyncItem* destination) {
  return core::Guarded([&] {
    RequirePlainFile(file);
    core::CheckPointer(destination);
    const HANDLE session = destination->GetFileSystemHandle();
    // Stored before the first call on the session, so that CancelTransfer can already reach it
    // while the folder is being prepared.
    runningCopySession_.store(session);
    struct ClearOnExit {
      std::atomic<HANDLE>& running;
      // Runs on every way out, exceptions included; otherwise a later CancelTransfer would cancel
      // on a session with no copy running.
      ~ClearOnExit() { running.store(nullptr); }
    } clear{runningCopySession_};
    const std::u16string sourceFolder = FolderPathOf(*file->parent);
    const std::u16string targetFolder = destination->FolderPathOf(*file->parent);
    // Setting the current folder doubles as the test whether it exists. Only the two not-found
    // results lead to creating it; any other failure ends the copy.
    const uint32_t current = OstrumSetCurrentFolder(session, targetFolder.c_str());
    if (current == ErrorFolderNotFound || current == ErrorPathNotFound) {
      const uint32_t created = OstrumCreateFolder(session, file->parent->name,
                                                  destination->LocationPathOf(*file->parent).c_str());
      // A folder that exists by now is as good as one just created.
      if (created != ResultOk && created != ErrorFolderExists) return created;
    } else if (current != ResultOk) {
      return current;
    }
    return OstrumCopyFile(session, OstrumCopyToPhone, file->name, sourceFolder.c_str(), targetFolder.c_str());
  });
}

// A file that is already gone counts as deleted; only a denied access is reported.
uint32_t CComputerSyncItem::DeleteFile(const SYNC_FILE_INFO* file) {
  return core::Guarded([&] {
    RequirePlainFile(file);
    errno = 0;
    if (_wremove(AbsolutePathOf(*file).c_str()) != 0 && errno == EACCES) return ErrorFileAccess;
    return ResultOk;
  });
}

uint32_t CComputerSyncItem::CreateFolder(const SYNC_FOLDER_INFO* folder) {
  return core::Guarded([&] {
    RequirePlainFolder(folder);
    // The folder path ends in a separator, so the chain includes the folder itself and not just
    // its parents.
    return CreateDirectoryChain(FolderPathOf(*folder).c_str());
  });
}

uint32_t CComputerSyncItem::DeleteFolder(const SYNC_FOLDER_INFO* folder) {
  return core::Guarded([&] {
    RequirePlainFolder(folder);
    std::u16string path = FolderPathOf(*folder);
    // Drops the trailing separator that FolderPathOf leaves, so that _wrmdir gets the bare folder
    // name.
    path.pop_back();
    errno = 0;
    // Removes only an empty folder, so its files and sub-folders have to be deleted first. A
    // folder already gone counts as removed.
    if (_wrmdir(path.c_str()) == 0) return ResultOk;
    switch (errno) {
      case ENOENT: return ResultOk;
      case EACCES: return ErrorFolderAccessDenied;
      case ENOTEMPTY: return ErrorFolderNotEmpty;
      default: return ErrorUnexpected;
    }
  });
}

std::u16string CComputerSyncItem::StateFilePath() const {
  // An empty folder record, with no parent and no name, gives the location. StagedStateFilePath
  // uses the same one, so both files lie in one folder.
  return LocationPathOf(SYNC_FOLDER_INFO{}) + std::u16string(TextOf(stateFileName_));
}

std::u16string CComputerSyncItem::StagedStateFilePath() const {
  return LocationPathOf(SYNC_FOLDER_INFO{}) + StagedStateFileName();
}

uint32_t CComputerSyncItem::GetStateFileInfo(SYNC_FILE_INFO* out) {
  if (out == nullptr) return ErrorBadPointer;
  return core::Guarded([&] {
    *out = SYNC_FILE_INFO{};
    out->size = foldersync::kFileRecordSize;
    const std::u16string path = StateFilePath();
    errno = 0;
    // Asked before the search to tell a denied access from a missing file, as the search below
    // reports every failure as not found.
    if (_waccess(path.c_str(), 0) != 0) return errno == EACCES ? ErrorFileAccess : ErrorFileNotFound;
    _wfinddata64_t found{};
    const FolderSearch search(_wfindfirst64(path.c_str(), &found));
    if (search.Get() == -1) return ErrorFileNotFound;
    out->fileSize = static_cast<uint64_t>(found.size);
    out->attributes = found.attrib;
    out->modified = foldersync::FileTimeFromUnixSeconds(found.time_write);
    // Filled last, so no failing return leaves a copied name behind in `out`.
    out->name = foldersync::CopyText(TextOf(stateFileName_));
    return ResultOk;
  });
}

uint32_t CComputerSyncItem::LoadStateFile(CXMLParser* document) {
  if (document == nullptr) return ErrorBadPointer;
  // Reads the state in place, not a staged one still waiting for PlaceStateFile.
  return core::Guarded([&] { return document->Load(StateFilePath().c_str()); });
}

uint32_t CComputerSyncItem::StageStateFile(CXMLParser* document, const FILETIME* modified) {
  if (document == nullptr) return ErrorBadPointer;
  return core::Guarded([&] {
    if (Owner()->CancelRequested()) return ErrorCancelled;
    const std::u16string path = StagedStateFilePath();
    core::ThrowIfFailed(document->Save(path.c_str()));
    // The time is set after saving, because writing the file would change it again. A null time
    // keeps the one the save gave.
    return modified == nullptr ? ResultOk : SetModifiedTime(path, *modified);
  });
}

// A rename within the root: a reader sees the old state or the new one.
uint32_t CComputerSyncItem::PlaceStateFile() {
  return core::Guarded([&] {
    // Without MOVEFILE_REPLACE_EXISTING the move would fail whenever a state file is already
    // there.
    const BOOL placed = MoveFileExW(StagedStateFilePath().c_str(), StateFilePath().c_str(), MOVEFILE_REPLACE_EXISTING);
    return placed ? ResultOk : ErrorFileAccess;
  });
}

void CComputerSyncItem::DiscardStateFile() {
  // The outcome is dropped on purpose: with nothing staged there is nothing to delete, and that is
  // no error.
  core::Guarded([&] { DeleteFileW(StagedStateFilePath().c_str()); });
}
