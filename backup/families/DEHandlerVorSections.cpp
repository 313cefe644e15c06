// The rule sections of the description-driven handler: the rule lists
// expanded into files, each file read whole and stored as an item record,
// and the records written back to their phone folders.
#include <string>
#include <string_view>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/OstrumRecords.h"
#include "backup/families/BookmarkSection.h"
#include "backup/families/DEHandlerVor.h"
#include "backup/families/DevicePaths.h"
#include "backup/families/PhoneFileWrite.h"
#include "core/Guarded.h"
#include "platform/CodePages.h"
#include "platform/Owners.h"
#include "platform/Text.h"
#include "platform/Thread.h"

using backup::DevicePathList;
using backup::qel::TextOf;

namespace {

// Retries come on top of the first read: a file that stays busy is read four times, with three
// pauses of one second between.
constexpr uint32_t kReadRetries = 3;
constexpr DWORD kReadRetryPauseMs = 1000;
// A folder path this short ("\\C:\" or less) is not made; "\\C:" is a drive.
constexpr size_t kLongestUnmadeFolder = 5;
// Two empty strings, four words and an empty MIME type: the least a record holds.
constexpr uint64_t kLeastRecordBytes = 2 + 2 + 4 * sizeof(uint32_t) + 2;

std::u16string_view TextOf(const platform::BstrOwner& text) {
  // The view borrows the string and must not outlive its owner. The length comes from the BSTR
  // itself, so a null one gives an empty view.
  return std::u16string_view(text.get(), SysStringLen(text.get()));
}

bool IsRetriedRead(uint32_t result) {
  return result == ErrorDeviceBusy || result == ErrorBusyRetry || result == ErrorFileBusy;
}

// The file results that end a sub-item whatever its kind.
bool StopsFileList(uint32_t result) {
  switch (result) {
    case ErrorDeviceRequest:
    case ErrorBadHandle:
    case ErrorOutOfMemory:
    case ErrorCancelled:
    case ErrorNoConnection:
    case ErrorConnectionFailed:
    case ErrorConnectionLost:
      return true;
    default:
      return false;
  }
}

// A BSTR an out-parameter call made, owned; the call's answer thrown.
template <class Call>
platform::BstrOwner Made(Call&& call) {
  BSTR made = nullptr;
  const uint32_t result = call(&made);
  // Ownership is taken before the result is tested, so a string handed out by a failing call is
  // still freed when the throw leaves.
  platform::BstrOwner owned(made);
  core::ThrowIfFailed(result);
  return owned;
}

// As the phone compares names: A-Z and the Latin-1 capitals folded.
char16_t Folded(char16_t c) {
  // Adding 0x20 turns 0x41 (A) into 0x61 (a) and 0xC0 into 0xE0. 0xD7 is the multiplication sign,
  // not a letter, and is left alone. Letters beyond Latin-1 are not folded, so names differing
  // only in the case of a Greek letter stay different.
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 0x20);
  return c;
}

std::u16string FoldedKey(std::u16string_view path) {
  std::u16string key(path);
  for (char16_t& c : key) c = Folded(c);
  return key;
}

}  // namespace

namespace backup::vor {

// Add and Contains must fold alike: the set holds folded keys only, and an unfolded lookup would
// miss them.
void CoveredFiles::Add(std::u16string_view path) { keys_.insert(FoldedKey(path)); }

bool CoveredFiles::Contains(std::u16string_view path) const { return keys_.count(FoldedKey(path)) != 0; }

DevicePathList CopyOf(const DevicePathList& paths) {
  DevicePathList copies;
  // With the room reserved, emplace_back cannot fail on growth while it holds a string that no
  // owner has taken yet.
  copies.reserve(paths.size());
  for (const platform::BstrOwner& path : paths) {
    copies.emplace_back(SysAllocStringLen(path.get(), SysStringLen(path.get())));
    if (copies.back() == nullptr) throw uint32_t{ErrorOutOfMemory};
  }
  return copies;
}

}  // namespace backup::vor

// --- Backup ------------------------------------------------------------------

uint32_t CDEHandlerVor::BackupContentType(uint32_t contentBit) {
  // An unknown content bit is turned away before a section is begun, so there is nothing to close
  // or abort.
  const GUID* section = backup::vor::SectionOf(contentBit);
  if (section == nullptr) return ErrorBadSection;
  uint32_t result = BeginSection(*section);
  if (result != ResultOk) return result;
  bool includeWritten = false;
  bool atomicWritten = false;
  // This byte leads the section, and RestoreSection refuses a section that does not start with it.
  result = WriteByte(SectionFormatRules);
  if (result == ResultOk) result = BackupRulesItem(contentBit, RulesItemInclude, &includeWritten);
  // The atomic files are tried only after the include step answered ResultOk; an include step with
  // nothing to store also answers that.
  if (result == ResultOk) result = BackupRulesItem(contentBit, RulesItemAtomic, &atomicWritten);
  if (includeWritten || atomicWritten) {
    // What was written stays, but a failure that ends the run (a lost
    // connection among the atomic files) stays its answer: the backup must
    // not read as complete without them.
    const uint32_t closed = CloseSection();
    return closed != ResultOk ? closed : MapError(result);
  }
  AbortSection();
  // When neither list wrote a sub-item and no step failed, the content type is answered as not
  // found, not as an empty success.
  return result != ResultOk ? result : ErrorNotFound;
}

// Builds the candidate list from the rules, takes out what other content types cover, and has
// BackupFileList store the rest as one sub-item. written is set only when the sub-item was stored,
// so an empty candidate list gives ResultOk with written still false.
uint32_t CDEHandlerVor::BackupRulesItem(uint32_t contentBit, uint32_t subItem, bool* written) {
  const bool atomic = subItem == RulesItemAtomic;
  const DevicePathList& files = atomic ? rules_.atomicFiles : rules_.includeFiles;
  const DevicePathList& folders = atomic ? rules_.atomicFolders : rules_.includeFolders;
  DevicePathList candidates;
  bool listed = false;
  uint32_t result = ResultOk;
  if (!folders.empty()) {
    result = CollectFiles(files, folders, &candidates, atomic);
    // If collecting fails, listed stays false and the function returns the failure without having
    // announced the sub-item.
    listed = result == ResultOk;
  } else if (!files.empty()) {
    candidates = backup::vor::CopyOf(files);
    listed = true;
  }
  if (listed) Tell(DEPhaseSectionBegin, 0, subItem, 0);
  // The whole-phone content leaves out files that other content types have put in covered_, so it
  // has to run after them to have any effect.
  if (listed && contentBit == BackupFullBit && wholePhonePending_) {
    DevicePathList uncovered;
    result = DropCoveredFiles(candidates, &uncovered);
    if (result != ResultOk) {
      Tell(DEPhaseError, 0, subItem, result);
      Tell(DEPhaseSectionEnd, 0, subItem, 0);
      return result;
    }
    candidates = std::move(uncovered);
  }
  if (!listed) return result;
  if (!candidates.empty()) {
    result = BeginSubItem(subItem);
    if (result == ResultOk) {
      StartProgress(static_cast<uint32_t>(candidates.size()));
      result = BackupFileList(&candidates, subItem, atomic);
      if (result == ResultOk) {
        const uint32_t ended = EndSubItem();
        if (atomic) result = ended;
      }
      if (result == ResultOk) {
        *written = true;
      } else {
        CloseSubItem();
      }
    }
    if (result != ResultOk) Tell(DEPhaseError, 0, subItem, result);
  }
  Tell(DEPhaseSectionEnd, 0, subItem, 0);
  // The other half of that exchange: while the whole-phone content is still to come, each other
  // content type enters its candidates here.
  if (contentBit != BackupFullBit && wholePhonePending_) {
    for (const platform::BstrOwner& path : candidates) covered_.Add(TextOf(path));
  }
  return atomic ? MapError(result) : result;
}

uint32_t CDEHandlerVor::CollectFiles(const DevicePathList& files, const DevicePathList& folders,
                                     DevicePathList* output, bool atomic) {
  return core::Guarded([&] {
    if (output == nullptr) throw uint32_t{ErrorBadArgument};
    // Files named by the rules go in without the exclusion test; that test is applied only to
    // files found in a folder tree.
    for (const platform::BstrOwner& file : files) {
      output->push_back(Made([&](BSTR* out) { return NormalizeDevicePath(true, file.get(), out); }));
    }
    uint32_t result = ResultOk;
    for (const platform::BstrOwner& folder : folders) {
      const platform::BstrOwner path =
          Made([&](BSTR* out) { return NormalizeDevicePath(true, folder.get(), out); });
      // The listing lives for one turn of the loop. AddListingFiles makes its own path strings, so
      // nothing in output points into it.
      backup::Listing tree;
      const uint32_t listed =
          OstrumGetFolderListing(session_, OstrumListingWholeTree, 0, path.get(), &tree.root, 0);
      result = listed == ResultOk ? AddListingFiles(&tree.root, output, atomic) : MapError(listed);
    }
    return result;
  });
}

uint32_t CDEHandlerVor::AddListingFiles(const OSTRUM_FOLDER_LISTING* node, DevicePathList* output, bool atomic) {
  return core::Guarded([&] {
    if (node == nullptr || output == nullptr) throw uint32_t{ErrorBadArgument};
    // A null array is treated as empty, whatever count comes with it.
    for (uint32_t at = 0; node->files != nullptr && at < node->fileCount; ++at) {
      const platform::BstrOwner joined =
          Made([&](BSTR* out) { return CombinePath(node->folderPath, node->files[at].name, out); });
      // The join drops the leading backslashes; a phone path keeps two.
      platform::BstrOwner path = Made([&](BSTR* out) { return NormalizeDevicePath(true, joined.get(), out); });
      // Exclusions do not apply to atomic content: its folders are taken whole.
      if (!atomic && IsExcluded(path.get())) continue;
      output->push_back(std::move(path));
    }
    for (uint32_t at = 0; node->subFolders != nullptr && at < node->subFolderCount; ++at) {
      // Each level's guard turns a throw into a result, and throwing it again here carries a
      // failure deep in the tree up to the top. Paths added before it stay in output.
      core::ThrowIfFailed(AddListingFiles(&node->subFolders[at], output, atomic));
    }
  });
}

bool CDEHandlerVor::IsExcluded(const WCHAR* path) const {
  if (path == nullptr) return true;
  for (const DevicePathList* list : {&rules_.excludeFiles, &rules_.excludeFolders}) {
    for (const platform::BstrOwner& prefix : *list) {
      const size_t length = SysStringLen(prefix.get());
      // Both lists are compared as prefixes, ignoring case. An entry "\\C:\Temp" therefore also
      // excludes "\\C:\Temporary\a.txt", unless it ends in a backslash, and an empty entry would
      // exclude every path.
      if (platform::WideLength(path) >= length && _wcsnicmp(path, prefix.get(), length) == 0) return true;
    }
  }
  return false;
}

uint32_t CDEHandlerVor::DropCoveredFiles(const DevicePathList& list, DevicePathList* output) {
  return core::Guarded([&] {
    if (output == nullptr) throw uint32_t{ErrorBadArgument};
    for (const platform::BstrOwner& path : list) {
      // A cancel leaves the output short without reporting a failure; BackupFileList checks for
      // the cancel again before its first file.
      if (CancelSeen()) return;
      if (covered_.Contains(TextOf(path))) continue;
      output->emplace_back(SysAllocStringLen(path.get(), SysStringLen(path.get())));
      if (output->back() == nullptr) throw uint32_t{ErrorOutOfMemory};
    }
  });
}

uint32_t CDEHandlerVor::BackupFileList(const DevicePathList* list, uint32_t subItem, bool atomic) {
  if (session_ == nullptr) return ErrorBadHandle;
  if (list == nullptr) return ErrorBadPointer;
  if (list->empty()) return ResultOk;
  const uint32_t count = static_cast<uint32_t>(list->size());
  // The number of stored records is not known yet. The full count is written now and its position
  // kept, so that it can be corrected after the loop.
  const uint64_t countPosition = GetPosition();
  uint32_t result = WriteDWord(count);
  if (result != ResultOk) return result;
  uint32_t stored = 0;
  for (const platform::BstrOwner& entry : *list) {
    if (CancelSeen()) break;
    const platform::BstrOwner path = Made([&](BSTR* out) { return NormalizeDevicePath(true, entry.get(), out); });
    BSTR madeFolder = nullptr;
    BSTR madeName = nullptr;
    const uint32_t split = SplitPath(path.get(), &madeFolder, &madeName, false);
    // Both parts get their owners before the split's result is tested, so neither is lost if it
    // failed.
    const platform::BstrOwner folder(madeFolder);
    const platform::BstrOwner name(madeName);
    core::ThrowIfFailed(split);
    backup::FileRecord file;
    file.info.name = SysAllocString(name.get());
    if (file.info.name == nullptr) throw uint32_t{ErrorOutOfMemory};
    uint8_t* content = nullptr;
    uint32_t fileResult = ReadDeviceFile(&file.info, &content, folder.get());
    if (fileResult == ResultOk) {
      fileResult = WriteItemRecord(folder.get(), &file.info, content);
      if (fileResult == ResultOk) ++stored;
    }
    OstrumFreeBuffer(content);
    // Progress moves for every file tried, including missing and failed ones, as the steps were
    // laid out for the whole list.
    const uint32_t percent = AdvanceProgress(progressStep_, &progressAccumulator_);
    // A file no longer on the phone gets neither an error nor a progress event, and it does not
    // end the list, not even an atomic one.
    if (fileResult == ResultOk) {
      Tell(DEPhaseProgress, 0, subItem, percent);
    } else if (fileResult != ErrorFileNotFound) {
      Tell(DEPhaseError, 0, subItem, fileResult);
      if (StopsFileList(fileResult)) return fileResult;
      Tell(DEPhaseProgress, 0, subItem, percent);
      // Atomic files are all or nothing: the first failure other than a missing file ends the
      // list. An include list goes on to its next file unless StopsFileList names the result.
      if (atomic) return fileResult;
    }
  }
  // With 10 files listed and 2 missing, 8 replaces the 10 at the front, so the restore reads
  // exactly the records that follow. The returns inside the loop skip this, and BackupRulesItem
  // then calls CloseSubItem instead of EndSubItem.
  if (stored != count) result = WriteAt(countPosition, sizeof stored, &stored);
  return result;
}

uint32_t CDEHandlerVor::ReadDeviceFile(OSTRUM_FILE_INFO* record, uint8_t** content, const WCHAR* folder) {
  if (session_ == nullptr) return ErrorBadHandle;
  uint32_t result = OstrumReadFile(session_, record, content, 0, folder);
  for (uint32_t retry = 0; retry < kReadRetries && IsRetriedRead(result); ++retry) {
    Sleep(kReadRetryPauseMs);
    result = OstrumReadFile(session_, record, content, 0, folder);
  }
  return result;
}

// --- Restore -----------------------------------------------------------------

uint32_t CDEHandlerVor::RestoreSection(uint32_t contentBit) {
  // For the other content types a missing folder is not made, and the file's restore fails with
  // the phone's answer.
  const bool createFolders =
      contentBit == BackupSettingsBit || contentBit == BackupMessagesBit || contentBit == BackupFullBit;
  if (ReadByte() != SectionFormatRules) return ErrorBadBackupFile;
  uint32_t result = ResultOk;
  for (uint32_t subItem : {RulesItemInclude, RulesItemAtomic}) {
    if (result != ResultOk || CancelSeen()) break;
    const uint32_t found = FindSubItem(subItem);
    // A missing sub-item is normal, as the backup writes none for a list without candidates.
    if (found == ErrorNotFound) continue;
    if (found != ResultOk) {
      Tell(DEPhaseError, 0, subItem, found);
      result = found;
      // The test at the top of the loop sees this result and ends the loop, so the atomic files
      // are not tried after a failed search.
      continue;
    }
    Tell(DEPhaseSectionBegin, 0, subItem, 0);
    result = RestoreRulesItem(subItem, createFolders);
    EndSubItem();
    Tell(DEPhaseSectionEnd, 0, subItem, 0);
  }
  return result;
}

uint32_t CDEHandlerVor::RestoreRulesItem(uint32_t subItem, bool createFolders) {
  uint64_t begin = 0;
  uint64_t end = 0;
  uint32_t result = GetSubItemExtent(subItem, &begin, &end);
  const uint32_t count = ReadDWord();
  // The position is compared with the end first, because end - position is unsigned and would
  // wrap. A record takes at least 2 + 2 + 16 + 2 = 22 bytes, so 220 remaining bytes can hold 10
  // records and a count of 11 is refused.
  const uint64_t position = GetPosition();
  // A count that the sub-item's bytes cannot hold is not believed.
  if (result != ResultOk || position > end || count > (end - position) / kLeastRecordBytes) {
    Tell(DEPhaseError, 0, subItem, ErrorBadSection);
    return subItem == RulesItemInclude ? ResultOk : ErrorBadSection;
  }
  StartProgress(count);
  for (uint32_t at = 0; at < count && result == ResultOk && !CancelSeen(); ++at) {
    result = RestoreRecord(subItem, end, createFolders);
  }
  return result;
}

uint32_t CDEHandlerVor::RestoreRecord(uint32_t subItem, uint64_t itemEnd, bool createFolders) {
  backup::qel::StoredRecord record;
  // The whole record is read before it is judged, so a file that is refused or fails to write
  // leaves the reader at the next record.
  uint32_t result = ReadItemRecord(&record.folder, &record.info, &record.content);
  if (result != ResultOk) return result;
  // A record with no folder, or one that ran into what follows it, ends the
  // sub-item: nothing after it can be told apart from its bytes.
  if (record.folder == nullptr || GetPosition() > itemEnd) {
    Tell(DEPhaseError, 0, subItem, ErrorBadSection);
    return subItem == RulesItemInclude ? ResultOk : ErrorBadSection;
  }
  if (CancelSeen()) return ResultOk;
  // Folder and name come from the backup and decide where the phone file goes, so both are checked
  // before anything is sent to the phone.
  if (!backup::IsPlainPhonePath(TextOf(record.folder)) || !backup::qel::IsPlainName(TextOf(record.info.name))) {
    result = ErrorBadBackupFile;
  } else {
    result = WriteDeviceFile(&record.info, record.content, record.folder, createFolders);
  }
  const uint32_t percent = AdvanceProgress(progressStep_, &progressAccumulator_);
  if (result != ResultOk) {
    Tell(DEPhaseError, 0, subItem, result);
    // For include files MapError decides whether a failure ends the list: where it answers
    // ResultOk, the next record follows. An atomic failure is returned as it is and stops the
    // loop.
    if (subItem == RulesItemInclude) result = MapError(result);
  }
  Tell(DEPhaseProgress, 0, subItem, percent);
  return result;
}

uint32_t CDEHandlerVor::WriteDeviceFile(const OSTRUM_FILE_INFO* record, const void* content, const WCHAR* folder,
                                        bool createFolders) {
  if (session_ == nullptr) return ErrorBadHandle;
  if (record == nullptr) return ErrorBadArgument;
  WCHAR* current = nullptr;
  // Asking for the current folder first saves a folder change when consecutive files share one.
  // The comparison is exact, so a difference in case only costs an extra change.
  uint32_t result = OstrumGetCurrentFolder(session_, &current);
  const bool there = result == ResultOk && TextOf(current) == TextOf(folder);
  // The string is released only after the comparison above, which reads it, and before the early
  // return below.
  OstrumFreeString(current);
  if (result != ResultOk) return result;
  if (!there) {
    result = OstrumSetCurrentFolder(session_, folder);
    // Only a missing folder leads to creating one; any other failure to change folder is returned.
    if (backup::IsMissingFolder(result) && createFolders) result = CreateDeviceFolder(folder);
    if (result != ResultOk) return result;
  }
  return backup::WritePhoneFileWithRetries(session_, *record, content, folder);
}

uint32_t CDEHandlerVor::CreateDeviceFolder(const WCHAR* path) {
  // "\\C:\" has 5 characters and is refused, while "\\C:\a" has 6 and goes on to the folder chain.
  if (path == nullptr || platform::WideLength(path) <= kLongestUnmadeFolder) return ErrorBadArgument;
  return backup::CreatePhoneFolderChain(session_, path);
}
