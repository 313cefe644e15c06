/*
 * Holds what computer and device items have in common: building full paths from a root and a
 * record, entering scanned entries, copying and deleting with reports, and staging the state file.
 * The type-specific work is left to methods such as CopyToComputer, CopyToDevice, DeleteFile and
 * StageStateFile. Failures travel as thrown result codes that core::Guarded turns into return
 * values. Failures of single entries are also reported through the owner, which carries the
 * notifications and the cancel request.
 */
#include "foldersync/FolderSyncItem.h"

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "foldersync/SyncTree.h"
#include "platform/HostPath.h"
#include "transfer/TransferLog.h"

using foldersync::TextOf;

namespace {

// PC roots are host paths, in which "/" separates as "\\" does.
void AppendSeparator(std::u16string& text, char16_t separator) {
  // An empty text gets a separator too. C:\Data gains one at its end, while C:/Data/ stays as it
  // is.
  if (text.empty() || !platform::IsPathSeparator(text.back())) text.push_back(separator);
}

// The text handed out is a fresh BSTR that belongs to the caller.
uint32_t HandOut(BSTR* out, const std::u16string& text) {
  *out = foldersync::CopyText(text);
  return ResultOk;
}

// The caller's answer; one that throws counts as NotifyFileOperation.
template <class Ask>
uint32_t PreDeleteAnswer(Ask ask) {
  // RunPreDelete answers NotifyFileOperation with a report and no delete, so a callback that
  // throws leaves its entry in place.
  try {
    return ask();
  } catch (...) {
    return NotifyFileOperation;
  }
}

// The caller's answer decides: skip, cancel, skip with a report, or the
// delete, whose failure is reported and does not stop the synchronisation.
template <class Ask, class Delete, class Report>
uint32_t RunPreDelete(CFolderSyncOwner* owner, Ask ask, bool skipReportKeeps, Delete remove, Report report) {
  return core::Guarded([&] {
    const uint32_t answer = PreDeleteAnswer(ask);
    if (answer == PreDeleteSkip) return ResultOk;
    // The one answer that ends the synchronisation; skips, reports and failed deletes all return
    // ResultOk.
    if (answer == PreDeleteCancel) {
      owner->PostNotification(SyncNotifyPreDeleteCancel, 0, nullptr);
      return ErrorCancelled;
    }
    // For files skipReportKeeps is true and PreDeleteSkipReport keeps the entry. For folders it is
    // false, so the same answer goes on to the delete below.
    if (answer == NotifyFileOperation || (skipReportKeeps && answer == PreDeleteSkipReport)) {
      report();
      return ResultOk;
    }
    if (remove() != ResultOk) report();
    return ResultOk;
  });
}

// The value must not be null even when clearing, but it is not compared with the field: action 1
// clears whatever is set.
template <class Field, class Value>
uint32_t Register(Field& field, Value value, uint32_t action) {
  if (value == nullptr) return ErrorBadPointer;
  if (action == 0) field = value;
  else if (action == 1) field = nullptr;
  else return ErrorBadArgument;
  return ResultOk;
}

}  // namespace

// Throws instead of returning a code, so it belongs inside core::Guarded.
void RequirePlainFolder(const SYNC_FOLDER_INFO* folder) {
  core::CheckPointer(folder);
  if (!foldersync::IsPlainFolder(*folder)) throw uint32_t{ErrorBadArgument};
}

void RequirePlainFile(const SYNC_FILE_INFO* file) {
  core::CheckPointer(file);
  if (!foldersync::IsPlainFile(*file)) throw uint32_t{ErrorBadArgument};
}

// Items of one owner share this pool, which is made on first use under the lock, so two threads
// cannot each make one.
std::shared_ptr<CSyncKeyPool> CFolderSyncOwner::SharedKeys() {
  std::lock_guard lock(keysMutex_);
  if (keys_ == nullptr) keys_ = std::make_shared<CSyncKeyPool>();
  return keys_;
}

void CFolderSyncOwner::RenewSharedKeys() {
  std::lock_guard lock(keysMutex_);
  // Drops only the owner's reference. Whoever still holds the old pool keeps it alive, and the
  // next SharedKeys call makes a new one.
  keys_ = nullptr;
}

uint32_t CFolderSyncOwner::ReportFileError(CFolderSyncOwner* owner, CFolderSyncItem* item, const SYNC_FILE_INFO* file) {
  if (owner == nullptr || item == nullptr || file == nullptr) return ResultOk;
  // The path is a temporary that ends with this statement, so PostNotification has to copy it.
  // Guarded keeps a failure while building the path from replacing the error being reported.
  core::Guarded([&] { owner->PostNotification(SyncNotifyFileError, 0, item->AbsolutePathOf(*file).c_str()); });
  return ResultOk;
}

uint32_t CFolderSyncOwner::ReportFolderError(CFolderSyncOwner* owner, CFolderSyncItem* item,
                                             const SYNC_FOLDER_INFO* folder) {
  if (owner == nullptr || item == nullptr || folder == nullptr) return ResultOk;
  // The reported path ends in a separator, unlike that of a file.
  core::Guarded([&] { owner->PostNotification(SyncNotifyFolderError, 0, item->FolderPathOf(*folder).c_str()); });
  return ResultOk;
}

CFolderSyncItem::CFolderSyncItem(CFolderSyncOwner* owner, uint32_t itemType)
    : CAbstractSyncItem(owner, itemType),
      ownFilters_(std::make_unique<CFileFilterSet>(owner)),
      stateFileName_(owner != nullptr ? owner->GetStateFileName() : nullptr) {}

// Named by class because a virtual call in a destructor does not reach derived classes; what they
// hold besides the tree they must free themselves.
CFolderSyncItem::~CFolderSyncItem() { CFolderSyncItem::ReleaseTree(); }

// foldersync.xml becomes foldersync.xml.new. The handle's state filter calls this too, so a
// changed suffix stays filtered.
std::u16string foldersync::StagedStateFileName(std::u16string_view stateFileName) {
  return std::u16string(stateFileName) + u".new";
}

std::u16string CFolderSyncItem::StagedStateFileName() const {
  return foldersync::StagedStateFileName(TextOf(stateFileName_));
}

// Writes in two steps, staging and then placing. If either fails the staged file is discarded and
// the first failure is returned; the result of the discard is not looked at.
uint32_t CFolderSyncItem::SaveStateFile(CXMLParser* document, const FILETIME* modified) {
  uint32_t saved = StageStateFile(document, modified);
  if (saved == ResultOk) saved = PlaceStateFile();
  if (saved != ResultOk) DiscardStateFile();
  return saved;
}

uint32_t CFolderSyncItem::ReleaseTree() {
  // The tree goes before its names, because FreeTree is still given TreeFileNames().
  foldersync::FreeTree(root_, TreeFileNames());
  root_ = nullptr;
  ReleaseTreeNames();
  return ResultOk;
}

uint32_t CFolderSyncItem::FailScan(uint32_t failure) {
  // The result of the clearing is ignored, so the caller learns why the scan failed.
  ClearEntries();
  return failure;
}

// False means that this folder is passed over and the scan goes on. A bad or duplicate folder is
// reported, a filtered one is dropped silently, and any other failure is thrown to end the scan.
bool CFolderSyncItem::EnterScannedFolder(SYNC_FOLDER_INFO& folder) {
  const uint32_t entered = AddFolder(&folder);
  if (entered == ResultOk) return true;
  if (entered == ErrorBadArgument || entered == ErrorAlreadyExists)
    CFolderSyncOwner::ReportFolderError(Owner(), this, &folder);
  else if (entered != SyncEntryFilteredOut)
    throw entered;
  return false;
}

// Sorts the outcomes as EnterScannedFolder does, with the report naming the file.
bool CFolderSyncItem::EnterScannedFile(SYNC_FILE_INFO& file) {
  const uint32_t entered = AddFile(&file);
  if (entered == ResultOk) return true;
  if (entered == ErrorBadArgument || entered == ErrorAlreadyExists)
    CFolderSyncOwner::ReportFileError(Owner(), this, &file);
  else if (entered != SyncEntryFilteredOut)
    throw entered;
  return false;
}

void CFolderSyncItem::PostProgress(const SyncProgressRange& window, uint64_t done, uint64_t total) {
  // Needs an owner, whereas OnProgress and OnError also work without one.
  Owner()->PostNotification(window.code, ProgressPercent(window, done, total), nullptr);
}

// The failure is both reported and returned, so the caller can tell that the folder was not made.
uint32_t CFolderSyncItem::CreateFolderReported(const SYNC_FOLDER_INFO* folder) {
  return core::Guarded([&] {
    const uint32_t created = CreateFolder(folder);
    if (created != ResultOk) CFolderSyncOwner::ReportFolderError(Owner(), this, folder);
    return created;
  });
}

uint32_t CFolderSyncItem::CopyFileTo(const SYNC_FILE_INFO* file, CAbstractSyncItem* destination) {
  return core::Guarded([&] {
    if (file == nullptr || destination == nullptr) return ErrorBadPointer;
    uint32_t type = 0;
    core::ThrowIfFailed(destination->GetItemType(&type));
    // A destination that is not a CFolderSyncItem gives null here and ends as ErrorUnknownKind,
    // which is reported like a failed copy.
    auto* target = dynamic_cast<CFolderSyncItem*>(destination);
    uint32_t copied = ErrorUnknownKind;
    if (target != nullptr && type == SyncItemComputer) copied = CopyToComputer(file, target);
    else if (target != nullptr && type == SyncItemDevice) copied = CopyToDevice(file, target);
    if (copied != ResultOk) CFolderSyncOwner::ReportFileError(Owner(), this, file);
    return copied;
  });
}

uint32_t CFolderSyncItem::DeleteFileChecked(const SYNC_FILE_INFO* file) {
  return RunPreDelete(
      Owner(),
      [&]() -> uint32_t {
        // The object goes before the callback. With neither set the answer is 0.
        if (preDeleteObject_ != nullptr) return preDeleteObject_->OnFilePreDelete(file);
        return filePreDelete_ != nullptr ? filePreDelete_(this, file) : 0;
      },
      true, [&] { return DeleteFile(file); }, [&] { CFolderSyncOwner::ReportFileError(Owner(), this, file); });
}

// PreDeleteSkipReport is no skipping answer for a folder: it lets it go.
uint32_t CFolderSyncItem::DeleteFolderChecked(const SYNC_FOLDER_INFO* folder) {
  return RunPreDelete(
      Owner(),
      [&]() -> uint32_t {
        if (preDeleteObject_ != nullptr) return preDeleteObject_->OnFolderPreDelete(folder);
        return folderPreDelete_ != nullptr ? folderPreDelete_(this, folder) : 0;
      },
      false, [&] { return DeleteFolder(folder); }, [&] { CFolderSyncOwner::ReportFolderError(Owner(), this, folder); });
}

uint32_t CFolderSyncItem::SetRootFolderPath(const char16_t* path) {
  if (path == nullptr) return ErrorBadPointer;
  // The copy is made before reset runs, so if copying throws the earlier root stays.
  return core::Guarded([&] { rootPath_.reset(foldersync::CopyText(TextOf(path))); });
}

uint32_t CFolderSyncItem::SetDeviceId(const char16_t* serial) {
  if (serial == nullptr) return ErrorBadPointer;
  return core::Guarded([&] { deviceSerial_.reset(foldersync::CopyText(TextOf(serial))); });
}

uint32_t CFolderSyncItem::GetRootFolderPath(BSTR* out) const {
  if (out == nullptr) return ErrorBadPointer;
  // Null without an error when no root has been set.
  return core::Guarded([&] { *out = rootPath_ == nullptr ? nullptr : foldersync::CopyText(TextOf(rootPath_.get())); });
}

// The first separator in the root decides for the whole path: C:/Data gives "/", and a root
// without one gives "\". Records themselves always separate with "\", so LocationPathOf translates
// them.
char16_t CFolderSyncItem::RootSeparator() const {
  for (const char16_t character : TextOf(rootPath_.get())) {
    if (platform::IsPathSeparator(character)) return character;
  }
  return u'\\';
}

// With the root C:/Data and the location \Docs\Old, the root becomes C:/Data/, the leading "\" is
// dropped and the rest translated, giving C:/Data/Docs/Old/. For the location "\" nothing is left
// to add, and the result is C:/Data/.
std::u16string CFolderSyncItem::LocationPathOf(const SYNC_FOLDER_INFO& folder) const {
  const char16_t separator = RootSeparator();
  std::u16string path(TextOf(rootPath_.get()));
  AppendSeparator(path, separator);
  std::u16string_view location = TextOf(folder.location);
  while (!location.empty() && location.front() == u'\\') location.remove_prefix(1);
  for (const char16_t character : location) path.push_back(character == u'\\' ? separator : character);
  AppendSeparator(path, separator);
  return path;
}

std::u16string CFolderSyncItem::FolderPathOf(const SYNC_FOLDER_INFO& folder) const {
  std::u16string path = LocationPathOf(folder);
  // The root folder has no name, so its path is just its location. A folder named May in the
  // example above gives C:/Data/Docs/Old/May/.
  if (folder.name != nullptr) {
    path += TextOf(folder.name);
    AppendSeparator(path, RootSeparator());
  }
  return path;
}

std::u16string CFolderSyncItem::AbsolutePathOf(const SYNC_FILE_INFO& file) const {
  // A file without a parent is placed directly in the root, through an empty folder record.
  std::u16string path = file.parent == nullptr ? LocationPathOf(SYNC_FOLDER_INFO{}) : FolderPathOf(*file.parent);
  return path + std::u16string(TextOf(file.name));
}

uint32_t CFolderSyncItem::GetLocationPath(BSTR* out, const SYNC_FOLDER_INFO* folder) {
  if (out == nullptr || folder == nullptr) return ErrorBadPointer;
  return core::Guarded([&] { return HandOut(out, LocationPathOf(*folder)); });
}

uint32_t CFolderSyncItem::GetFolderPath(BSTR* out, const SYNC_FOLDER_INFO* folder) {
  if (out == nullptr) return ErrorBadPointer;
  *out = nullptr;
  // The caller's pointer is already null at this point, while GetLocationPath leaves it untouched
  // when the folder is null.
  if (folder == nullptr) return ErrorBadPointer;
  return core::Guarded([&] { return HandOut(out, FolderPathOf(*folder)); });
}

uint32_t CFolderSyncItem::GetFileFolderPath(BSTR* out, const SYNC_FILE_INFO* file) {
  if (file == nullptr) return ErrorBadPointer;
  // A file without a parent ends as ErrorBadPointer with a null path, although AbsolutePathOf
  // would place it in the root.
  return GetFolderPath(out, file->parent);
}

uint32_t CFolderSyncItem::GetAbsolutePath(BSTR* out, const SYNC_FILE_INFO* file) {
  if (out == nullptr || file == nullptr) return ErrorBadPointer;
  return core::Guarded([&] { return HandOut(out, AbsolutePathOf(*file)); });
}

uint32_t CFolderSyncItem::IsSameItem(const CFolderSyncItem* other) const {
  if (other == nullptr) return 0;
  if (other == this) return 1;
  // The type counts as well, since a computer root and a device root can be spelled the same.
  return other->ItemType() == ItemType() &&
                 transfer::SameNameIgnoringCase(TextOf(rootPath_.get()), TextOf(other->rootPath_.get()))
             ? 1
             : 0;
}

uint32_t CFolderSyncItem::SetFilePreDeleteCallback(SyncFilePreDeleteCallback callback, uint32_t action) {
  return Register(filePreDelete_, callback, action);
}

uint32_t CFolderSyncItem::SetFolderPreDeleteCallback(SyncFolderPreDeleteCallback callback, uint32_t action) {
  return Register(folderPreDelete_, callback, action);
}

uint32_t CFolderSyncItem::SetPreDeleteObject(CFolderSyncPreDeleteAction* object, uint32_t action) {
  return Register(preDeleteObject_, object, action);
}

// The figures are not used: this is where a running operation learns of a cancel, through the
// ErrorCancelled answer.
uint32_t CFolderSyncItem::OnProgress(uint32_t, uint32_t) {
  return Owner() != nullptr && Owner()->CancelRequested() ? ErrorCancelled : ResultOk;
}

// The owner is told that an operation failed, but neither the error code nor a path goes with it.
uint32_t CFolderSyncItem::OnError(uint32_t) {
  if (Owner() != nullptr) Owner()->PostNotification(NotifyFileOperation, 0, nullptr);
  return ResultOk;
}
