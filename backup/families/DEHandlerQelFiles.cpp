// The feature-phone handler's file layer: phone folders copied into the open
// sub-item as item records, and item records written back as phone files,
// with the folders they need, busy writes retried, and the files a restore
// did not bring back removed afterwards.
#include <string>
#include <string_view>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/OstrumRecords.h"
#include "backup/families/BookmarkSection.h"
#include "backup/families/DEHandlerQel.h"
#include "backup/families/DevicePaths.h"
#include "backup/families/PhoneFileWrite.h"
#include "core/device/OnScopeExit.h"
#include "platform/Owners.h"

using backup::qel::ExclusionPatterns;
using backup::qel::FolderGroups;
using backup::qel::RestoredPaths;
using backup::qel::TextOf;

namespace {

// Detail value sent with each progress and error report of BackupFolderFiles. BackupDeviceFile
// takes its detail from the caller instead.
constexpr uint32_t kFileDetail = 2;
// "\\C:\": a drive root, and shorter, counts as existing.
constexpr size_t kExistingPathLength = 5;

// A folder enumeration, ended with its scope.
struct Enumeration {
  // Stays null until OstrumFindBegin fills it, so a begin that leaves no handle makes the
  // destructor skip the end call. Copying is deleted because two owners would end the same handle
  // twice.
  HANDLE find = nullptr;
  Enumeration() = default;
  ~Enumeration() {
    if (find != nullptr) OstrumFindEnd(find);
  }
  Enumeration(const Enumeration&) = delete;
  Enumeration& operator=(const Enumeration&) = delete;
};

// Holds one subfolder entry of an enumeration. ClearDeviceFolder declares it inside its loop, so
// the strings of one entry are freed before the next is fetched.
struct FolderRecord {
  OSTRUM_FOLDER_INFO info{};
  FolderRecord() = default;
  ~FolderRecord() { OstrumFreeFolderInfo(&info); }
  FolderRecord(const FolderRecord&) = delete;
  FolderRecord& operator=(const FolderRecord&) = delete;
};

}  // namespace

// Tests a folder by making it the phone's current folder, so a successful check also moves that
// current folder. It opens the file system first, which is why the methods that start with this
// call can use fileSystem_ straight afterwards.
uint32_t CDEHandlerQel::DeviceFolderExists(const WCHAR* folder) {
  if (folder == nullptr) return ErrorBadArgument;
  const uint32_t opened = OpenFileSystem();
  if (opened != ResultOk) return opened;
  return OstrumSetCurrentFolder(fileSystem_, folder);
}

// Compares only the text from the last dot onwards, code unit by code unit, so case counts. With
// the pattern "*.tmp", "a.b.tmp" gives ".tmp" and is excluded, while "a.tmp.bak" gives ".bak" and
// is kept. A name or a pattern without a dot never matches.
bool CDEHandlerQel::IsExcludedName(const WCHAR* name, const ExclusionPatterns* patterns) {
  if (name == nullptr || patterns == nullptr) return false;
  const std::u16string_view text = TextOf(name);
  const size_t dot = text.rfind(u'.');
  if (dot == std::u16string_view::npos) return false;
  for (const std::u16string& pattern : *patterns) {
    const size_t patternDot = pattern.rfind(u'.');
    if (patternDot != std::u16string::npos && text.substr(dot) == std::u16string_view(pattern).substr(patternDot)) {
      return true;
    }
  }
  return false;
}

// --- Backup ----------------------------------------------------------------------

uint32_t CDEHandlerQel::BackupFolderFiles(const WCHAR* folder, const ExclusionPatterns* patterns, bool strict) {
  uint32_t result = DeviceFolderExists(folder);
  if (result != ResultOk) return result;
  BSTR madeNormalized = nullptr;
  result = NormalizeDevicePath(true, folder, &madeNormalized);
  // The owner takes the string before the result is checked, so it is released on the failure
  // return too.
  const platform::BstrOwner normalized(madeNormalized);
  if (result != ResultOk) return result;
  Enumeration files;
  result = OstrumFindBegin(fileSystem_, OstrumFindOptionsNone, &files.find, normalized.get());
  if (result != ResultOk) return result;
  // The number of items is unknown until the enumeration ends, so a zero is written here and its
  // position kept for the final count.
  const uint64_t countPosition = GetPosition();
  result = Stored(WriteDWord(0));
  uint32_t stored = 0;
  uint32_t percent = 0;
  while (result == ResultOk && !Cancelled()) {
    backup::FileRecord file;
    result = OstrumFindNextFile(files.find, &file.info);
    if (result != ResultOk) break;
    // Skipped files are neither counted in the stored total nor stepped in the progress.
    if (IsExcludedName(file.info.name, patterns)) continue;
    uint8_t* content = nullptr;
    const uint32_t read = OstrumReadFile(fileSystem_, &file.info, &content, 0, normalized.get());
    // Registered before the read result is tested, so the buffer is released on every way out of
    // this pass, the early continue included.
    const core::OnScopeExit freeContent([&content] { OstrumFreeBuffer(content); });
    if (read != ResultOk) {
      Tell(DEPhaseError, 0, kFileDetail, read);
      Tell(DEPhaseProgress, 0, kFileDetail, percent);
      // The continue returns to the loop condition, so this value decides whether the run goes on.
      // A strict run ends with the read's own code; otherwise it continues only if MapError turns
      // that code into ResultOk.
      result = strict ? read : MapError(read);
      continue;
    }
    const uint32_t written = Stored(WriteItemRecord(folder, &file.info, content));
    percent = StepProgress();
    if (written == ResultOk) {
      ++stored;
    } else {
      Tell(DEPhaseError, 0, kFileDetail, written);
    }
    Tell(DEPhaseProgress, 0, kFileDetail, percent);
    result = written;
  }
  // Cancellation is tested first because the loop can stop for it while result is still ResultOk.
  // Running out of items is the normal end and becomes success in both modes.
  if (Cancelled()) {
    result = ErrorCancelled;
  } else if (result == ErrorNoMoreItems) {
    result = ResultOk;
  } else if (!strict) {
    result = MapError(result);
  }
  if (result != ResultOk) return result;
  // A folder with no stored file is reported as not found. Like the failed and cancelled runs, it
  // leaves the zero placeholder in place.
  if (stored == 0) return ErrorNotFound;
  return Stored(WriteAt(countPosition, sizeof stored, &stored));
}

uint32_t CDEHandlerQel::BackupDeviceFile(const WCHAR* folder, const WCHAR* name, bool notify, uint32_t detail) {
  uint32_t result = DeviceFolderExists(folder);
  if (result != ResultOk) return result;
  if (name == nullptr) return ErrorBadArgument;
  // A cancel is not an error at this level; BackupListingFiles tests Cancelled itself and returns
  // ErrorCancelled.
  if (Cancelled()) return ResultOk;
  backup::FileRecord file;
  file.info.name = SysAllocString(name);
  if (file.info.name == nullptr) return ErrorOutOfMemory;
  uint8_t* content = nullptr;
  result = OstrumReadFile(fileSystem_, &file.info, &content, 0, folder);
  const core::OnScopeExit freeContent([&content] { OstrumFreeBuffer(content); });
  if (result == ResultOk) result = Stored(WriteItemRecord(folder, &file.info, content));
  if (notify) {
    // The step is taken for a failed file as well, but the report then carries the error code in
    // place of the percentage.
    const uint32_t percent = StepProgress();
    Tell(result == ResultOk ? DEPhaseProgress : DEPhaseError, 0, detail, result == ResultOk ? percent : result);
  }
  return result;
}

uint32_t CDEHandlerQel::GetDeviceFolderListing(const WCHAR* folder, OSTRUM_FOLDER_LISTING* node) {
  uint32_t result = DeviceFolderExists(folder);
  if (result != ResultOk) return result;
  if (node == nullptr) return ErrorBadArgument;
  // The structure's size is set before the node is handed to the library, which fills it with the
  // whole tree below the folder. The node belongs to the caller.
  node->size = sizeof(OSTRUM_FOLDER_LISTING);
  BSTR madeNormalized = nullptr;
  result = NormalizeDevicePath(true, folder, &madeNormalized);
  const platform::BstrOwner normalized(madeNormalized);
  if (result != ResultOk) return result;
  return OstrumGetFolderListing(fileSystem_, OstrumListingWholeTree, 0, normalized.get(), node, 0);
}

// Walks a listing depth first, the files of a folder before its subfolders. The count is added to
// the caller's counter, not assigned, so the caller must initialise it. With 3 files stored here
// and 2 in a subfolder, the local count goes from 3 to 5 and the counter grows by 5, even when a
// later file fails.
uint32_t CDEHandlerQel::BackupListingFiles(const OSTRUM_FOLDER_LISTING* node, uint32_t* counter, uint32_t detail) {
  if (node == nullptr || counter == nullptr) return ErrorBadArgument;
  uint32_t count = 0;
  uint32_t result = ResultOk;
  for (uint32_t at = 0; at < node->fileCount && node->files != nullptr && !Cancelled() && result == ResultOk; ++at) {
    const uint32_t copied = BackupDeviceFile(node->folderPath, node->files[at].name, true, detail);
    if (copied == ResultOk) ++count;
    // Counting uses the raw result, while the mapped one decides whether the walk continues. An
    // error that MapError turns into ResultOk therefore leaves the file uncounted without stopping
    // the rest.
    result = MapError(copied);
  }
  for (uint32_t at = 0; at < node->subFolderCount && node->subFolders != nullptr && !Cancelled() && result == ResultOk;
       ++at) {
    result = MapError(BackupListingFiles(&node->subFolders[at], &count, detail));
  }
  *counter += count;
  return Cancelled() ? ErrorCancelled : result;
}

// --- Restore ---------------------------------------------------------------------

uint32_t CDEHandlerQel::WriteWithRetries(const OSTRUM_FILE_INFO& record, const void* content, const WCHAR* folder) {
  // Needs fileSystem_ to be open already; WriteDeviceFile sees to that before it calls here.
  return backup::WritePhoneFileWithRetries(fileSystem_, record, content, folder);
}

// Restores the next item record from the open sub-item. A failure to prepare the folder skips the
// write, but the file's path is still noted as not written when the caller passes a path list.
uint32_t CDEHandlerQel::WriteDeviceFile(const WCHAR* root, RestoredPaths* paths, bool setFolder, bool clear) {
  uint32_t result = OpenFileSystem();
  if (result != ResultOk) return result;
  backup::qel::StoredRecord record;
  // A record may only write into the folder its section keeps.
  result = backup::qel::ReadConfinedRecord(*this, root, record);
  if (result != ResultOk) return result;
  if (setFolder) {
    WCHAR* current = nullptr;
    result = OstrumGetCurrentFolder(fileSystem_, &current);
    // The comparison must come before the free, since it reads the returned string.
    const bool there = result == ResultOk && TextOf(current) == TextOf(record.folder);
    OstrumFreeString(current);
    // The folder is switched only when it differs from the current one, and the switch doubles as
    // the existence test: a missing folder is created.
    if (result == ResultOk && !there) {
      result = OstrumSetCurrentFolder(fileSystem_, record.folder);
      if (backup::IsMissingFolder(result)) result = CreateDevicePath(record.folder);
    }
  }
  if (result == ResultOk) {
    // A drive root is never emptied, whatever folder a backup file names.
    if (clear && backup::qel::LiesBelowDriveRoot(TextOf(record.folder))) ClearDeviceFolder(record.folder);
    result = WriteWithRetries(record.info, record.content, record.folder);
  }
  if (paths == nullptr) return result;
  BSTR madeJoined = nullptr;
  // From here on a join failure is returned only if the write itself succeeded, so the write's
  // error is never hidden by it.
  uint32_t joined = CombinePath(record.folder, record.info.name, &madeJoined);
  const platform::BstrOwner combined(madeJoined);
  // The join drops the leading backslashes; a phone path keeps two.
  BSTR madeFullPath = nullptr;
  if (joined == ResultOk) joined = NormalizeDevicePath(true, combined.get(), &madeFullPath);
  const platform::BstrOwner fullPath(madeFullPath);
  if (joined != ResultOk) return result == ResultOk ? joined : result;
  (result == ResultOk ? paths->written : paths->notWritten).emplace_back(TextOf(fullPath.get()));
  return result;
}

uint32_t CDEHandlerQel::CreateDevicePath(const WCHAR* path) {
  if (path == nullptr) return ErrorBadArgument;
  // "\\C:\" has 5 characters and returns at once, while "\\C:\a" has 6 and goes on to folder
  // creation.
  if (platform::WideLength(path) <= kExistingPathLength) return ResultOk;
  return backup::CreatePhoneFolderChain(fileSystem_, path);
}

// Empties a folder but keeps the folder itself: files go first, then each subfolder with its
// contents. The recursion passes through DeviceFolderExists, so it also changes the phone's
// current folder.
uint32_t CDEHandlerQel::ClearDeviceFolder(const WCHAR* folder) {
  uint32_t result = DeviceFolderExists(folder);
  if (result != ResultOk) return result;
  Enumeration entries;
  result = OstrumFindBegin(fileSystem_, OstrumFindOptionsNone, &entries.find, folder);
  if (result != ResultOk) return result;
  while (result == ResultOk && !Cancelled()) {
    backup::FileRecord file;
    result = OstrumFindNextFile(entries.find, &file.info);
    if (result == ResultOk && !TextOf(file.info.name).empty()) {
      // The delete's result feeds the loop condition, so the first file that cannot be deleted
      // ends the pass.
      result = OstrumDeleteFile(fileSystem_, file.info.name, folder);
    }
  }
  // The file pass ends with an error or the end-of-items code, and the subfolder pass runs only if
  // MapError turns that into ResultOk.
  result = MapError(result);
  while (result == ResultOk && !Cancelled()) {
    FolderRecord subfolder;
    result = OstrumFindNextFolder(entries.find, &subfolder.info);
    if (result != ResultOk || TextOf(subfolder.info.name).empty()) continue;
    const std::u16string below = backup::qel::WithOneSeparator(TextOf(folder)) + TextOf(subfolder.info.name).data();
    // The result is ignored on purpose of flow: the tree delete that follows decides whether the
    // loop continues.
    ClearDeviceFolder(below.c_str());
    result = OstrumDeleteFolder(fileSystem_, subfolder.info.name, OstrumDeleteFolderTree, folder, 0);
  }
  if (Cancelled()) return ErrorCancelled;
  return result == ErrorNoMoreItems ? ResultOk : result;
}

uint32_t CDEHandlerQel::RemoveFilesNotRestored(const WCHAR* root, const RestoredPaths& paths,
                                               const ExclusionPatterns* patterns) {
  uint32_t result = DeviceFolderExists(root);
  if (result != ResultOk) return result;
  FolderGroups groups;
  // Paths whose write failed are grouped as well, so an older copy of such a file on the phone is
  // not removed.
  for (const auto* list : {&paths.written, &paths.notWritten}) {
    for (const std::u16string& path : *list) {
      BSTR madeFolder = nullptr;
      BSTR madeName = nullptr;
      const uint32_t split = SplitPath(path.c_str(), &madeFolder, &madeName, true);
      const platform::BstrOwner folder(madeFolder);
      const platform::BstrOwner name(madeName);
      if (split != ResultOk) continue;
      // The folder key gets the same separator form that RemoveUnlistedFiles gives a listed
      // folder; without it the lookup would miss and the folder's files would count as not
      // restored.
      groups[backup::qel::WithOneSeparator(TextOf(folder.get()))].emplace(TextOf(name.get()));
    }
  }
  // With no groups, nothing in the tree would count as restored and every file not excluded would
  // be deleted, so the method stops here.
  if (groups.empty()) return ResultOk;
  BSTR madeNormalized = nullptr;
  result = NormalizeDevicePath(true, root, &madeNormalized);
  const platform::BstrOwner normalized(madeNormalized);
  if (result != ResultOk) return result;
  backup::Listing tree;
  result = OstrumGetFolderListing(fileSystem_, OstrumListingWholeTree, 0, normalized.get(), &tree.root, 0);
  return result == ResultOk ? RemoveUnlistedFiles(tree.root, groups, patterns) : result;
}

uint32_t CDEHandlerQel::RemoveUnlistedFiles(const OSTRUM_FOLDER_LISTING& node, const FolderGroups& groups,
                                            const ExclusionPatterns* patterns) {
  const auto group = groups.find(backup::qel::WithOneSeparator(TextOf(node.folderPath)));
  uint32_t result = ResultOk;
  for (uint32_t at = 0; at < node.fileCount && node.files != nullptr && result == ResultOk && !Cancelled(); ++at) {
    const WCHAR* name = node.files[at].name;
    // A folder without a group had no path in either list, so all its files are deleted except the
    // excluded ones. The folder itself stays.
    const bool restored = group != groups.end() && group->second.count(std::u16string(TextOf(name))) != 0;
    if (restored || IsExcludedName(name, patterns)) continue;
    result = MapError(OstrumDeleteFile(fileSystem_, name, node.folderPath));
  }
  for (uint32_t at = 0; at < node.subFolderCount && node.subFolders != nullptr && result == ResultOk && !Cancelled();
       ++at) {
    // The same groups serve the whole tree, since their keys are full folder paths. An error that
    // survives MapError stops the walk at every level above.
    result = MapError(RemoveUnlistedFiles(node.subFolders[at], groups, patterns));
  }
  return result;
}
