/*
 * Carries out the work of a sync item on a phone folder by turning each operation into calls on
 * one file-system session. The session is opened by the first operation that needs it, kept in
 * session_ for the later ones, and closed when the tree is released. A scan fetches the listing,
 * then turns it into folder and file records, filtering on the way; copying, deleting and creating
 * take such records and derive their paths from them. The state file must be staged before it is
 * placed, and stagedState_ carries its bytes from one step to the other.
 */
#include "foldersync/DeviceSyncItem.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "foldersync/ComputerSyncItem.h"
#include "foldersync/SyncTree.h"
#include "platform/Text.h"
#include "transfer/LogWriter.h"

using foldersync::TextOf;

namespace {

// An API file record that frees its strings at the end of a scope.
struct ApiFileRecord {
  OSTRUM_FILE_INFO info{};
  ApiFileRecord() = default;
  ApiFileRecord(const ApiFileRecord&) = delete;
  ApiFileRecord& operator=(const ApiFileRecord&) = delete;
  ~ApiFileRecord() { OstrumFreeFileInfo(&info); }
};

// Owns a buffer of the API, whether OstrumReadFile handed it out or OstrumAllocBuffer made it.
// Copying is deleted because two owners would free the same bytes twice.
struct ApiBuffer {
  uint8_t* bytes = nullptr;
  ApiBuffer() = default;
  ApiBuffer(const ApiBuffer&) = delete;
  ApiBuffer& operator=(const ApiBuffer&) = delete;
  ~ApiBuffer() { OstrumFreeBuffer(bytes); }
};

}  // namespace

CDeviceSyncItem::CDeviceSyncItem(CFolderSyncOwner* owner) : CFolderSyncItem(owner, SyncItemDevice) {
  ownFilters_->AddFileCallback(FilterAttributes);
}

// The base destructor can no longer reach this class's override, so the listing and the session
// have to be released here. The qualified name states that no further override is meant.
CDeviceSyncItem::~CDeviceSyncItem() { CDeviceSyncItem::ReleaseTree(); }

// Returns 1 to leave the file out. With the 0x400 bit masked away, 0x400 gives 0 and the file is
// dropped, while 0x420 leaves 0x20 and the file stays.
uint32_t CDeviceSyncItem::FilterAttributes(void*, const void* listedFile) {
  const auto* listed = static_cast<const DeviceListedFile*>(listedFile);
  return (listed->file->attributes & ~OstrumAttributeProtected) == 0 ? 1 : 0;
}

uint32_t CDeviceSyncItem::SetRootFolderPath(const char16_t* path) {
  if (path == nullptr) return ErrorBadPointer;
  return core::Guarded([&] {
    std::u16string root(TextOf(path));
    // rfind limited to position 0 is a test of the prefix. This step comes first because it also
    // makes the text non-empty, which back() on the next line requires.
    if (root.rfind(u"\\\\", 0) != 0) root.insert(0, u"\\\\");
    if (root.back() != u'\\') root.push_back(u'\\');
    return CFolderSyncItem::SetRootFolderPath(root.c_str());
  });
}

// Does nothing when a session is already open. A failed open leaves session_ null, so the next
// operation tries again.
uint32_t CDeviceSyncItem::OpenFileSystem() {
  if (session_.load() != nullptr) return ResultOk;
  uint32_t media = OstrumMediaAutoProbe;
  HANDLE session = nullptr;
  uint32_t deviceId = 0;
  const uint32_t opened = OstrumOpenFS(deviceSerial_.get(), &media, &session, &deviceId);
  if (opened == ResultOk) session_.store(session);
  return opened;
}

// Opens the session on demand and answers null when that fails. The handle still belongs to this
// item: ReleaseTree closes it.
HANDLE CDeviceSyncItem::GetFileSystemHandle() { return OpenFileSystem() == ResultOk ? session_.load() : nullptr; }

void CDeviceSyncItem::CloseFileSystem() {
  // The exchange empties session_ before closing, so the same handle is not closed twice and a
  // later OpenFileSystem starts a new session.
  if (const HANDLE session = session_.exchange(nullptr); session != nullptr) OstrumCloseFS(session);
}

uint32_t CDeviceSyncItem::ReleaseTree() {
  CFolderSyncItem::ReleaseTree();
  // A non-zero size marks a listing that Scan has asked for. Resetting the structure afterwards
  // makes a second release skip the free.
  if (listing_.size != 0) OstrumFreeFolderListing(&listing_);
  listing_ = OSTRUM_FOLDER_LISTING{};
  CloseFileSystem();
  return ResultOk;
}

// A cancel stops a copy that is running; with no session there is none to
// stop, and none is opened for it.
uint32_t CDeviceSyncItem::CancelTransfer() {
  if (const HANDLE session = session_.load(); session != nullptr) OstrumCancel(session);
  return ResultOk;
}

void CDeviceSyncItem::PostScanProgress(const SyncProgressRange& window) {
  if (treeFileCount_ == 0) Owner()->PostNotification(window.code, 0, nullptr);
  else PostProgress(window, filesDone_, treeFileCount_);
}

uint32_t CDeviceSyncItem::Scan(const SyncProgressRange* window) {
  return core::Guarded([&] {
    if (Owner()->CancelRequested()) return ErrorCancelled;
    if (TextOf(rootPath_.get()).empty()) return ErrorBadArgument;
    ClearEntries();
    const SyncProgressRange range = window != nullptr ? *window : SyncProgressRange{};
    // Fetching the listing counts as the first eight tenths of the window and building the tree as
    // the rest: base 0 and range 100 give a build window from 80 to 100.
    const SyncProgressRange buildWindow{range.code, range.base + range.range * 8 / 10, range.range * 2 / 10};
    uint32_t result = OpenFileSystem();
    if (result == ResultOk) {
      listing_ = OSTRUM_FOLDER_LISTING{};
      listing_.size = sizeof(OSTRUM_FOLDER_LISTING);
      result = OstrumGetFolderListing(session_.load(), OstrumListingWholeTree, 0, rootPath_.get(), &listing_, 0);
    }
    if (result == ResultOk) result = BuildTreeFromListing(buildWindow);
    // Posted before the result is looked at, so the window reaches its end after a failure too.
    Owner()->PostNotification(range.code, range.base + range.range, nullptr);
    return result == ResultOk ? result : FailScan(result);
  });
}

// The tree is built from the listing without recursion: each folder's
// location is made from its parents' names, never cut out of the phone's
// path, so no name of the phone can place a record outside the root.
uint32_t CDeviceSyncItem::BuildTreeFromListing(const SyncProgressRange& window) {
  return core::Guarded([&] {
    if (listing_.folder == nullptr) return ErrorBadPointer;
    root_ = foldersync::AllocateFolders(1);
    core::ThrowIfFailed(FillFolderInfo(root_, nullptr, listing_.folder));
    filesDone_ = 0;
    // The total comes from the listing and includes files the filters will drop; filesDone_ is
    // therefore raised before a file is filtered.
    treeFileCount_ = listing_.folder->treeFileCount;
    // The answer is ignored here, unlike for subfolders: the root stays in the tree whatever is
    // decided about it.
    EnterScannedFolder(*root_);
    PostScanProgress(window);
    // Folders still to be filled, taken from the back. The record pointers stay valid because each
    // array is allocated at its full size before its elements are used and does not grow.
    std::vector<std::pair<SYNC_FOLDER_INFO*, const OSTRUM_FOLDER_LISTING*>> toBuild{{root_, &listing_}};
    while (!toBuild.empty()) {
      if (Owner()->CancelRequested()) return ErrorCancelled;
      const auto [folder, node] = toBuild.back();
      toBuild.pop_back();
      // A count without its array would make the loops below index a null pointer, so such a
      // listing ends the build.
      if (node->subFolderCount != 0 && node->subFolders == nullptr) return ErrorBadPointer;
      if (node->fileCount != 0 && node->files == nullptr) return ErrorBadPointer;
      folder->subFolders = foldersync::AllocateFolders(node->subFolderCount);
      folder->files = foldersync::AllocateFiles(node->fileCount);
      for (uint32_t i = 0; i < node->subFolderCount; ++i) {
        const OSTRUM_FOLDER_LISTING& sub = node->subFolders[i];
        if (sub.folder == nullptr) return ErrorBadPointer;
        // The count is also the index of the next free slot. If the second of three subfolders is
        // refused, its slot is cleared, the third fills slot 1, and the count ends at 2.
        SYNC_FOLDER_INFO& record = folder->subFolders[folder->subFolderCount];
        core::ThrowIfFailed(FillFolderInfo(&record, folder, sub.folder));
        // A refused folder is not pushed, which leaves out everything below it as well.
        if (!EnterScannedFolder(record)) {
          foldersync::ClearFolder(record);
          continue;
        }
        ++folder->subFolderCount;
        toBuild.emplace_back(&record, &sub);
      }
      for (uint32_t i = 0; i < node->fileCount; ++i) {
        ++filesDone_;
        PostScanProgress(window);
        const DeviceListedFile listed{node, &node->files[i]};
        // This filter sees the raw listing entry, before a record is filled; EnterScannedFile then
        // decides on the finished record.
        if (CFolderSyncItem::FilterFile(&listed) != 0) continue;
        SYNC_FILE_INFO& record = folder->files[folder->fileCount];
        core::ThrowIfFailed(FillFileInfo(&record, folder, &node->files[i]));
        if (EnterScannedFile(record)) ++folder->fileCount;
        else foldersync::ClearFile(record);
      }
    }
    return ResultOk;
  });
}

// parent may be null, as it is for the root; FillFileInfo insists on one, since a file always lies
// in a folder.
uint32_t CDeviceSyncItem::FillFolderInfo(SYNC_FOLDER_INFO* out, SYNC_FOLDER_INFO* parent,
                                         const OSTRUM_LISTING_FOLDER* listed) {
  if (out == nullptr || listed == nullptr) return ErrorBadPointer;
  return core::Guarded([&] {
    foldersync::FillFolderRecord(*out, parent, this, listed->attributes, listed->modified, TextOf(listed->name));
  });
}

uint32_t CDeviceSyncItem::FillFileInfo(SYNC_FILE_INFO* out, SYNC_FOLDER_INFO* parent, const OSTRUM_FILE_INFO* listed) {
  if (out == nullptr || parent == nullptr || listed == nullptr) return ErrorBadPointer;
  return core::Guarded([&] {
    foldersync::FillFileRecord(*out, parent, listed->attributes, listed->modified, listed->size, TextOf(listed->name));
  });
}

uint32_t CDeviceSyncItem::CopyToComputer(const SYNC_FILE_INFO* file, CFolderSyncItem* destination) {
  return core::Guarded([&] {
    RequirePlainFile(file);
    core::CheckPointer(destination);
    core::ThrowIfFailed(OpenFileSystem());
    const std::u16string phoneFolder = FolderPathOf(*file->parent);
    // The same parent record is resolved by both items, so the file lands at the matching place
    // under the destination's root.
    const std::u16string pcFolder = destination->FolderPathOf(*file->parent);
    core::ThrowIfFailed(CreateDirectoryChain(pcFolder.c_str()));
    return OstrumCopyFile(session_.load(), OstrumCopyToPcFolder, file->name, phoneFolder.c_str(), pcFolder.c_str());
  });
}

uint32_t CDeviceSyncItem::CopyToDevice(const SYNC_FILE_INFO*, CFolderSyncItem*) { return ErrorNotSupported; }

uint32_t CDeviceSyncItem::DeleteFile(const SYNC_FILE_INFO* file) {
  return core::Guarded([&] {
    RequirePlainFile(file);
    core::ThrowIfFailed(OpenFileSystem());
    return OstrumDeleteFile(session_.load(), file->name, FolderPathOf(*file->parent).c_str());
  });
}

uint32_t CDeviceSyncItem::CreateFolder(const SYNC_FOLDER_INFO* folder) {
  return core::Guarded([&] {
    RequirePlainFolder(folder);
    if (!foldersync::HasName(folder->name)) return ResultOk;  // the root is there
    core::ThrowIfFailed(OpenFileSystem());
    const uint32_t created = OstrumCreateFolder(session_.load(), folder->name, LocationPathOf(*folder).c_str());
    // A folder that already exists counts as created, so repeating the call does no harm.
    return created == ErrorFolderExists ? ResultOk : created;
  });
}

// Only an empty folder goes, as on the PC: what the plan kept in it (filtered
// files, files added since the scan) stays with it.
uint32_t CDeviceSyncItem::DeleteFolder(const SYNC_FOLDER_INFO* folder) {
  return core::Guarded([&] {
    RequirePlainFolder(folder);
    // The nameless record is the root. Creating it counts as done, but deleting it is refused.
    if (!foldersync::HasName(folder->name)) return ErrorFolderAccessDenied;
    core::ThrowIfFailed(OpenFileSystem());
    return OstrumDeleteFolder(session_.load(), folder->name, 0, LocationPathOf(*folder).c_str(), 0);
  });
}

uint32_t CDeviceSyncItem::GetStateFileInfo(SYNC_FILE_INFO* out) {
  if (out == nullptr) return ErrorBadPointer;
  return core::Guarded([&] {
    *out = SYNC_FILE_INFO{};
    out->size = foldersync::kFileRecordSize;
    core::ThrowIfFailed(OpenFileSystem());
    ApiFileRecord state;
    core::ThrowIfFailed(OstrumGetFileInfo(session_.load(), stateFileName_, &state.info, rootPath_.get()));
    out->fileSize = state.info.size;
    out->attributes = state.info.attributes;
    out->modified = state.info.modified;
    // The name is copied because the API's string is freed with state at the end of the scope.
    out->name = foldersync::CopyText(TextOf(state.info.name));
    return ResultOk;
  });
}

// The read is bounded by the log limit: a larger state file is not loaded,
// and only the bytes the read answered are parsed.
uint32_t CDeviceSyncItem::LoadStateFile(CXMLParser* document) {
  if (document == nullptr) return ErrorBadPointer;
  return core::Guarded([&] {
    core::ThrowIfFailed(OpenFileSystem());
    ApiFileRecord state;
    core::ThrowIfFailed(OstrumGetFileInfo(session_.load(), stateFileName_, &state.info, rootPath_.get()));
    // The read takes a 32-bit limit, hence the cap at UINT32_MAX.
    const uint64_t limit = std::min<uint64_t>(CLogWriter::LogSizeLimit(), UINT32_MAX);
    if (state.info.size > limit) return ErrorFileAccess;
    ApiBuffer buffer;
    core::ThrowIfFailed(OstrumReadFile(session_.load(), &state.info, &buffer.bytes, static_cast<uint32_t>(limit),
                                       rootPath_.get()));
    const uint64_t size = std::min<uint64_t>(state.info.size, limit);
    // LoadUtf8 takes an int length. With a limit of 3,000,000,000, a file of 2,500,000,000 bytes
    // passes the check above but is refused here.
    if (size > static_cast<uint64_t>(INT32_MAX)) return ErrorFileAccess;
    return document->LoadUtf8(reinterpret_cast<const char*>(buffer.bytes), static_cast<int>(size));
  });
}

uint32_t CDeviceSyncItem::StageStateFile(CXMLParser* document, const FILETIME* modified) {
  if (document == nullptr) return ErrorBadPointer;
  return core::Guarded([&] {
    // An earlier staged copy is removed first, even if this call is then cancelled or fails.
    DiscardStateFile();
    if (Owner()->CancelRequested()) return ErrorCancelled;
    core::ThrowIfFailed(OpenFileSystem());
    if (rootPath_ == nullptr) return ErrorBadArgument;
    BSTR text = nullptr;
    if (document->GetXml(&text) != ResultOk || text == nullptr) return ErrorBadArgument;
    const platform::BstrOwner ownedText(text);
    StagedState state{platform::ToUtf8(text), modified != nullptr ? *modified : FILETIME{}};
    core::ThrowIfFailed(WriteRootFile(StagedStateFileName().c_str(), state.bytes, state.modified));
    // Set only after the write succeeded, since PlaceStateFile and DiscardStateFile take it as
    // proof that a staged copy exists.
    stagedState_ = std::move(state);
    return ResultOk;
  });
}

// The staged copy goes first, so that a nearly full phone need not hold it
// beside the new state file.
uint32_t CDeviceSyncItem::PlaceStateFile() {
  if (!stagedState_) return ErrorUnexpected;
  // Moving the contents out leaves the optional engaged, so DiscardStateFile still deletes the
  // staged file while the bytes survive here. After a failed write they are gone, and a retry has
  // to begin with StageStateFile.
  const StagedState state = std::move(*stagedState_);
  DiscardStateFile();
  return core::Guarded([&] { return WriteRootFile(stateFileName_, state.bytes, state.modified); });
}

void CDeviceSyncItem::DiscardStateFile() {
  if (!stagedState_) return;
  stagedState_.reset();
  core::Guarded([&] { OstrumDeleteFile(session_.load(), StagedStateFileName().c_str(), rootPath_.get()); });
}

// Expects an open session and a root path. The buffer gets one extra zero byte that the record
// does not count: 10 bytes of text allocate 11 and write a size of 10.
uint32_t CDeviceSyncItem::WriteRootFile(const char16_t* name, const std::string& bytes, const FILETIME& modified) {
  ApiBuffer buffer;
  buffer.bytes = OstrumAllocBuffer(static_cast<uint32_t>(bytes.size() + 1));
  if (buffer.bytes == nullptr) return ErrorOutOfMemory;
  std::copy(bytes.begin(), bytes.end(), buffer.bytes);
  buffer.bytes[bytes.size()] = 0;
  // A plain record rather than ApiFileRecord, because name is only borrowed from the caller and
  // must not be freed by the API.
  OSTRUM_FILE_INFO record{};
  record.name = const_cast<WCHAR*>(name);
  record.attributes = OstrumAttributesWritten;
  record.size = static_cast<uint32_t>(bytes.size());
  record.modified = modified;
  return OstrumWriteFile(session_.load(), &record, buffer.bytes, rootPath_.get());
}

// Pre-delete hooks are refused for phone items in all three forms, and nothing is stored.
uint32_t CDeviceSyncItem::SetFilePreDeleteCallback(SyncFilePreDeleteCallback, uint32_t) { return ErrorNotSupported; }
uint32_t CDeviceSyncItem::SetFolderPreDeleteCallback(SyncFolderPreDeleteCallback, uint32_t) {
  return ErrorNotSupported;
}
uint32_t CDeviceSyncItem::SetPreDeleteObject(CFolderSyncPreDeleteAction*, uint32_t) { return ErrorNotSupported; }
