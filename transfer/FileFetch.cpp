// The fetch of a find's current entry to a PC folder.
//
// A fetch never replaces a PC file and never writes outside the target
// folder: a name that is empty, "." or "..", or holds a separator, a drive
// colon or a control character is refused before anything happens; the copy
// lands under a hidden name of its own in the target folder and is moved to
// the chosen name only where that name is still free, taking the next number
// when another writer took it meanwhile. The target folder is taken only as
// a full path: an empty one would become the file-system root and a relative
// one would follow the process's working folder, so both count as missing.
#include <atomic>
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "platform/Files.h"
#include "platform/HostPath.h"
#include "platform/RuntimeFiles.h"
#include "platform/Text.h"
#include "transfer/FileNames.h"
#include "transfer/FindFilters.h"
#include "transfer/IEFileFinder.h"
#include "transfer/IEHandler.h"

namespace {

constexpr uint32_t kHighestNumber = 999;
constexpr size_t kNamePartLength = 255;

std::u16string_view FieldText(const char16_t* field, size_t capacity) {
  return {field, std::u16string_view(field, capacity).find(u'\0') == std::u16string_view::npos
                     ? capacity
                     : std::u16string_view(field, capacity).find(u'\0')};
}

std::u16string_view TextOf(const char16_t* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text, platform::WideLength(text));
}

std::u16string_view TargetFolder(const IE_FILE_INFO& info) {
  return FieldText(info.targetFolder, std::size(info.targetFolder));
}

bool IsFullPath(std::u16string_view folder) { return !folder.empty() && platform::IsPathSeparator(folder.front()); }

std::u16string FolderWithSeparator(const IE_FILE_INFO& info) {
  std::u16string folder(TargetFolder(info));
  if (folder.empty() || !platform::IsPathSeparator(folder.back())) folder.push_back(u'\\');
  return folder;
}

// The name the PC file takes: the caller's new name, else the phone's.
std::u16string ChosenName(const IE_FILE_INFO& info) {
  const std::u16string_view newName = FieldText(info.newName, std::size(info.newName));
  return std::u16string(newName.empty() ? TextOf(info.fileName) : newName);
}

// The last part of a PC path.
std::u16string_view NamePart(std::u16string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (platform::IsPathSeparator(path[i - 1])) return path.substr(i);
  }
  return path;
}

void RemoveQuietly(const std::u16string& path) { _wremove(path.c_str()); }

// Reserves a hidden file of the target folder for the copy.
uint32_t ReserveHiddenFile(const std::u16string& folder, std::u16string& reserved) {
  // Another process may be fetching into the same folder: the numbers start apart.
  static std::atomic<uint32_t> counter{std::random_device{}()};
  for (uint32_t attempt = 0; attempt < 1000; ++attempt) {
    reserved = folder + u".~fetch-" + platform::Utf8ToUtf16(std::to_string(counter.fetch_add(1)));
    const HANDLE file = CreateFileW(reserved.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN,
                                    nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return ResultOk;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return ErrorFileAccess;
  }
  return ErrorFileAccess;
}

}  // namespace

uint32_t CIEFileFinder::FetchFile(IE_FILE_INFO* info, uint32_t flags) {
  SetCurrentName(u"");
  if (!IsFullPath(TargetFolder(*info)) || _waccess(FolderWithSeparator(*info).c_str(), 0) != 0)
    throw uint32_t{ErrorFolderNotFound};
  CheckCurrentEntry(info);
  if (!transfer::IsSafeFileName(ChosenName(*info))) return ErrorBadFileName;
  char16_t target[kCurrentNameLength] = {};
  if (const uint32_t chosen = MakeUniqueTargetPath(target, info, flags); chosen != ResultOk) return chosen;
  SetCurrentName(target);
  const uint32_t fetched = CopyFromDevice(session_->FileSystemSession(), flags, info, target);
  if (fetched == ResultOk) {
    const std::u16string used = CurrentName();
    std::fill(std::begin(info->newName), std::end(info->newName), u'\0');
    platform::CopyToBuffer(NamePart(used).substr(0, kNamePartLength), info->newName, std::size(info->newName));
  }
  SetCurrentName(u"");
  return fetched;
}

uint32_t CIEFileFinder::MakeUniqueTargetPath(char16_t path[kCurrentNameLength], const IE_FILE_INFO* info,
                                             uint32_t flags) {
  const std::u16string folder = FolderWithSeparator(*info);
  const std::u16string name = ChosenName(*info);
  const auto choose = [&](const std::u16string& candidate) {
    return candidate.size() < kCurrentNameLength && TargetPathIsFree(candidate.c_str()) &&
           platform::CopyToBuffer(candidate, path, kCurrentNameLength);
  };
  if (choose(folder + name)) return ResultOk;
  if ((flags & IEFetchNoRename) != 0) return ErrorBadFileName;
  const size_t dot = name.rfind(u'.');
  const std::u16string base = name.substr(0, std::min(dot, name.size())).substr(0, kNamePartLength);
  const std::u16string extension = dot == std::u16string::npos ? u"" : name.substr(dot).substr(0, kNamePartLength);
  for (uint32_t number = 1; number <= kHighestNumber; ++number) {
    const std::u16string numbered = u"(" + platform::Utf8ToUtf16(std::to_string(number)) + u")";
    if (choose(folder + base + numbered + extension)) return ResultOk;
  }
  return ErrorBadFileName;
}

bool CIEFileFinder::TargetPathIsFree(const char16_t* path) { return _waccess(path, 0) != 0 && errno == ENOENT; }

const IECollectedEntry& CIEFileFinder::CheckCurrentEntry(const IE_FILE_INFO* info) const {
  CAutoLock hold(const_cast<CIEFileFinder*>(this)->NotificationLock());
  const IECollectedEntry* entry = CurrentEntry();
  if (entry == nullptr || entry->node->files == nullptr ||
      !transfer::SameTextNoCase(TextOf(info->deviceFolderPath), TextOf(entry->node->folderPath)) ||
      !transfer::SameTextNoCase(TextOf(info->fileName), TextOf(entry->file->name)))
    throw uint32_t{ErrorBadArgument};
  return *entry;
}

uint32_t CIEFileFinder::CopyFromDevice(HANDLE fileSystem, uint32_t flags, const IE_FILE_INFO* info,
                                       const char16_t* targetPath) {
  const IECollectedEntry& entry = CheckCurrentEntry(info);
  session_->GetTransferStart();
  Notify(IEOperationFetch, IEStateStarted, 0, targetPath);
  uint32_t result = CopyAndPlace(fileSystem, info, entry, flags);
  if (result == ResultOk && (flags & IEFetchDeleteSource) != 0)
    result = OstrumDeleteFile(fileSystem, info->fileName, info->deviceFolderPath);
  if (result == ResultOk) result = RecordFetchedFile(entry, CurrentName().c_str());
  Notify(IEOperationFetch, IEStateDone, 100, CurrentName().c_str());
  return result;
}

uint32_t CIEFileFinder::CopyAndPlace(HANDLE fileSystem, const IE_FILE_INFO* info, const IECollectedEntry& entry,
                                     uint32_t flags) {
  std::u16string hidden;
  if (const uint32_t reserved = ReserveHiddenFile(FolderWithSeparator(*info), hidden); reserved != ResultOk)
    return reserved;
  const uint32_t copied = OstrumCopyFile(fileSystem, OstrumCopyToPcFile, entry.file->name, info->deviceFolderPath,
                                         hidden.c_str());
  if (copied != ResultOk) {
    RemoveQuietly(hidden);
    return copied;
  }
  char16_t target[kCurrentNameLength] = {};
  platform::CopyToBuffer(CurrentName(), target, kCurrentNameLength);
  while (_wrename(hidden.c_str(), target) != 0) {
    const bool taken = errno == EACCES || errno == EEXIST;
    const uint32_t chosen = taken ? MakeUniqueTargetPath(target, info, flags) : ErrorFileAccess;
    if (chosen != ResultOk) {
      RemoveQuietly(hidden);
      return chosen;
    }
    SetCurrentName(target);
  }
  return ResultOk;
}

uint32_t CIEFileFinder::RecordFetchedFile(const IECollectedEntry& entry, const char16_t* targetPath) {
  if ((options_.options & (IEOptionLocalLog | IEOptionDeviceLog)) == 0) return ResultOk;
  platform::BstrOwner path(SysAllocString(targetPath));
  if (path == nullptr) throw uint32_t{ErrorOutOfMemory};
  CAutoLock hold(NotificationLock());
  fetched_.push_back({entry.file, entry.node, std::move(path)});
  return ResultOk;
}

uint32_t CIEFileFinder::Cancel() {
  const uint32_t cancelled = OstrumCancel(session_->FileSystemSession());
  Notify(IEOperationFetch, IEStateCancelled, 0, CurrentName().c_str());
  return cancelled;
}
