/*
 * Runs a find from its listing to its transfer logs. Begin takes one listing of the phone folder,
 * and the entries in results_ point into it, so the listing must stay allocated until End has
 * dropped them. The built-in filters act while the results are collected; filters added later are
 * asked by FindNext as it moves currentIndex_ forward. FindFileEnd writes the logs from fetched_
 * and then calls End, which clears all of this. The name of the current target has a lock of its
 * own, because progress and error reports read it from the connectivity API's threads.
 */
#include "transfer/IEFileFinder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "platform/HostPath.h"
#include "platform/Text.h"
#include "transfer/FindFilters.h"
#include "transfer/IEHandler.h"
#include "transfer/LogWriter.h"
#include "transfer/YerlWriter.h"

namespace {

// Keeps null apart from an empty string, since the filters test the option pointers for null.
const char16_t* OwnedOrNull(const std::u16string& owned, const char16_t* given) {
  return given == nullptr ? nullptr : owned.c_str();
}

std::u16string TextOrEmpty(const char16_t* text) { return text == nullptr ? std::u16string() : std::u16string(text); }

// The listing's file-system code of a progress report as a find operation.
uint32_t OperationOfProgress(uint32_t code) {
  if (code == 0x10000) return IEOperationFind;
  if (code == 0x100 || code == 0x200) return IEOperationFetch;
  return 0;
}

// Codes outside these two groups give state 0, and OnError still posts them.
uint32_t StateOfError(uint32_t code) {
  if (code == ErrorConnectionLost || code == ErrorConnectionAborted || code == ErrorDeviceNotReady)
    return IEStateConnectionError;
  if (code == ErrorTransferFailed) return IEStateTransferError;
  return 0;
}

}  // namespace

CIEFileFinder::CIEFileFinder() : CHandleBaseIE(core::HandleKind::FileFind) {}

// Creates the log on first use and then returns the same one, so a document loaded for filtering
// is at hand again when the logs are written. A failed allocation is thrown as a result code, so
// callers must expect an exception here.
CLogWriter& CIEFileFinder::UseLocalLog() {
  if (localLog_ == nullptr) {
    localLog_.reset(new (std::nothrow) CLogWriter());
    if (localLog_ == nullptr) throw uint32_t{ErrorNotInitialized};
  }
  return *localLog_;
}

// The session pointer is not owned, so the session must still exist here. End may already have run
// through FindFileEnd; its flags and null checks make the second run harmless.
CIEFileFinder::~CIEFileFinder() {
  if (session_ != nullptr) session_->RemoveFind(this);
  End();
}

// The arguments are checked before anything is stored, so a refused call leaves the find
// unregistered with the session. After that a failed listing still posts the done notification and
// sets up the include list; the listing's result is what the caller gets.
uint32_t CIEFileFinder::Begin(const IE_OPTIONS* options, const char16_t* deviceFolderPath, CIEHandler* session) {
  if (session == nullptr) return ErrorBadHandle;
  if (deviceFolderPath == nullptr) return ErrorBadPointer;
  if (deviceFolderPath[0] == u'\0') return ErrorBadArgument;
  if (options == nullptr) return ErrorBadPointer;
  currentIndex_ = -1;
  session_ = session;
  session_->AddFind(this);
  // The option texts are copied first and options_ is then pointed at the copies, so the find does
  // not depend on the caller's buffers. Changing optionStrings_ later would leave those pointers
  // dangling.
  optionStrings_ = {TextOrEmpty(options->logPath), TextOrEmpty(options->extensions), TextOrEmpty(options->mimeTypes)};
  options_ = *options;
  options_.logPath = OwnedOrNull(optionStrings_.logPath, options->logPath);
  options_.extensions = OwnedOrNull(optionStrings_.extensions, options->extensions);
  options_.mimeTypes = OwnedOrNull(optionStrings_.mimeTypes, options->mimeTypes);

  const uint32_t filters = SetUpFilters();
  // Listening begins before the listing is asked for, so that its progress can be reported. A
  // failure here only costs the reports; the find goes on.
  if (filters == ResultOk) listening_ = StartListening(session_->FileSystemSession()) == ResultOk;
  Notify(IEOperationFind, IEStateStarted, 0, u"");
  uint32_t listed = filters;
  if (filters == ResultOk) {
    listing_ = OSTRUM_FOLDER_LISTING{};
    listing_.size = sizeof(OSTRUM_FOLDER_LISTING);
    const uint32_t flags = (options_.options & IEOptionSubfolders) != 0 ? OstrumListingWholeTree : OstrumListingOneLevel;
    listed = OstrumGetFolderListing(session_->FileSystemSession(), flags, 0, deviceFolderPath, &listing_, 0);
    // Records that there is a listing for End to free; after a failed call End leaves it alone.
    listed_ = listed == ResultOk;
  }
  Notify(IEOperationFind, IEStateDone, 100, u"");
  if (listed_) CollectFiles(listing_);
  // The built-in filters serve the collection only; from here the include
  // list holds what the caller adds, with the session's filter objects.
  includeList_ = std::make_unique<CSetBase>();
  session_->FilterObjects().ForEachListener([&](void* filter) { includeList_->AddListener(filter); });
  return listed;
}

// Each optional filter is added only under its own option, because the filters answer 1 when that
// option is absent and would empty the result.
uint32_t CIEFileFinder::SetUpFilters() {
  excludeList_ = std::make_unique<CSetBase>();
  includeList_ = std::make_unique<CSetBase>();
  excludeList_->AddCallback(reinterpret_cast<void*>(&transfer::ExcludeFolderSyncXml));
  if (CIEFilter* excluded = session_->ExcludedFolders(); excluded != nullptr) excludeList_->AddListener(excluded);
  includeList_->AddCallback(reinterpret_cast<void*>(&transfer::FilterByAttributes));
  if ((options_.options & IEOptionSkipTransferred) != 0 && !optionStrings_.logPath.empty()) {
    CLogWriter& log = UseLocalLog();
    const uint32_t loaded = log.CheckDocument() == ResultOk ? ResultOk : log.LoadLog(options_.logPath);
    // A log that does not exist yet is accepted as well as a loaded one. Any other load error
    // leaves this filter out, so no file is skipped on the strength of an unreadable log.
    if (loaded == ResultOk || loaded == ErrorFileNotFound)
      includeList_->AddCallback(reinterpret_cast<void*>(&transfer::SkipAlreadyTransferred));
  }
  if ((options_.options & IEOptionExtensions) != 0 && !optionStrings_.extensions.empty())
    includeList_->AddCallback(reinterpret_cast<void*>(&transfer::FilterByExtension));
  if ((options_.options & IEOptionDate) != 0) includeList_->AddCallback(reinterpret_cast<void*>(&transfer::FilterByDate));
  if ((options_.options & IEOptionMimeTypes) != 0 && !optionStrings_.mimeTypes.empty())
    includeList_->AddCallback(reinterpret_cast<void*>(&transfer::FilterByMimeType));
  return ResultOk;
}

uint32_t CIEFileFinder::AddFilter(IEFileFilterCallback filter) {
  if (filter == nullptr) return ErrorBadPointer;
  CAutoLock hold(NotificationLock());
  // Begin replaces the include list, so a filter has to be added after Begin to be asked by
  // FindNext.
  if (includeList_ == nullptr) includeList_ = std::make_unique<CSetBase>();
  includeList_->AddCallback(reinterpret_cast<void*>(filter));
  return ResultOk;
}

// Returns the answer of the last member asked, or ResultOk for a missing or empty list. The list's
// lock is held while the members run.
uint32_t CIEFileFinder::RunFilters(CSetBase* list, const char16_t* folderPath, const OSTRUM_FILE_INFO* file,
                                   const IE_OPTIONS* options) {
  if (list == nullptr) return ResultOk;
  CAutoLock hold(list->Lock());
  uint32_t answer = ResultOk;
  bool leftOut = false;
  // The handle travels as void*, so it is converted to the handle base first; with several base
  // classes the address of another part of the object could differ.
  void* handle = static_cast<CHandleBaseIE*>(this);
  list->ForEachCallback([&](void* member) {
    // The iteration cannot be broken off from inside, so after an answer of 1 the remaining
    // members are passed over, the objects below included.
    if (leftOut || member == nullptr) return;
    answer = reinterpret_cast<IEFileFilterCallback>(member)(handle, folderPath, file, options);
    leftOut = answer == 1;
  });
  list->ForEachListener([&](void* member) {
    if (leftOut || member == nullptr) return;
    answer = static_cast<CIEFilter*>(member)->Filter(handle, folderPath, file, options);
    leftOut = answer == 1;
  });
  return answer;
}

// Depth first, a folder's files before its sub-folders, with a stack of its
// own so that a deep tree cannot exhaust the thread's.
void CIEFileFinder::CollectFiles(OSTRUM_FOLDER_LISTING& root) {
  CAutoLock hold(NotificationLock());
  std::vector<OSTRUM_FOLDER_LISTING*> pending{&root};
  const bool withSubfolders = (options_.options & IEOptionSubfolders) != 0;
  while (!pending.empty()) {
    OSTRUM_FOLDER_LISTING* node = pending.back();
    pending.pop_back();
    // The sub-folders of a dropped folder are never pushed, which is how everything below it
    // disappears.
    if (!CollectFolder(*node) || !withSubfolders || node->subFolders == nullptr) continue;
    // Pushed in reverse so that they are popped in listing order: for A, B, C the stack receives
    // C, B, A, and A with all its descendants is done before B.
    for (uint32_t i = node->subFolderCount; i > 0; --i) pending.push_back(&node->subFolders[i - 1]);
  }
}

bool CIEFileFinder::CollectFolder(OSTRUM_FOLDER_LISTING& node) {
  Notify(IEOperationFind, IEStateStarted, 0, u"");
  const uint32_t count = node.files == nullptr ? 0 : node.fileCount;
  for (uint32_t i = 0; i < count; ++i) {
    // The whole folder is checked before any of its files is kept, so an excluding file at the end
    // also drops those listed before it. Any answer but ResultOk drops the folder, error codes
    // included.
    if (RunFilters(excludeList_.get(), node.folderPath, &node.files[i], &options_) != ResultOk) {
      Notify(IEOperationFind, IEStateDone, 100, u"");
      return false;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    // The product is formed in 64 bits because i * 100 would overflow 32 bits in a very large
    // folder. Three files report 0, 33 and 66; the 100 comes with the done notification.
    Notify(IEOperationFind, IEStateProgress, static_cast<uint32_t>(uint64_t{i} * 100 / count), u"");
    // Unlike FindNext, the collection keeps a file only on ResultOk, so an error code leaves it
    // out too.
    if (RunFilters(includeList_.get(), node.folderPath, &node.files[i], &options_) == ResultOk)
      results_.push_back({&node.files[i], &node});
  }
  Notify(IEOperationFind, IEStateDone, 100, u"");
  return true;
}

// Moves to the next entry that the caller's filters let through. With three entries the index goes
// from -1 to 0, 1 and 2; the next call sets it to 3 and reports ErrorNoMoreItems. A null info
// still advances the find.
uint32_t CIEFileFinder::FindNext(IE_FILE_INFO* info) {
  CAutoLock hold(NotificationLock());
  const auto count = static_cast<int32_t>(results_.size());
  // Past the last entry the find has no current entry to fetch.
  if (count == 0 || currentIndex_ >= count - 1) {
    currentIndex_ = count;
    return ErrorNoMoreItems;
  }
  for (++currentIndex_; currentIndex_ < count; ++currentIndex_) {
    const IECollectedEntry& entry = results_[static_cast<size_t>(currentIndex_)];
    // The filters get null options here, and only an answer of 1 skips the entry.
    if (RunFilters(includeList_.get(), entry.node->folderPath, entry.file, nullptr) != 1) break;
  }
  if (currentIndex_ >= count) return ErrorNoMoreItems;
  if (info != nullptr) FillFileInfo(info, results_[static_cast<size_t>(currentIndex_)]);
  return ResultOk;
}

uint32_t CIEFileFinder::Restart() {
  CAutoLock hold(NotificationLock());
  // FindNext increments before it reads, so -1 makes entry 0 the next one. The collected results
  // are reused; nothing is listed again.
  currentIndex_ = -1;
  return ResultOk;
}

// The logs must come first, since End discards the fetched files, the local log and the option
// texts they need.
uint32_t CIEFileFinder::FindFileEnd() {
  core::ThrowIfFailed(WriteTransferLogs());
  return End();
}

// Sorts fetched_ itself, so the files are later logged grouped by memory, with the fetch order
// kept inside each group. Sorting also puts equal names side by side, so comparing with the last
// name is enough: "Card", "phone", "CARD" gives "phone", "Card".
std::vector<std::u16string> CIEFileFinder::CollectMemoryNames() {
  const auto folded = [](const IEFetchedFile& file) { return transfer::FoldedKey(transfer::MemoryNameOf(file)); };
  std::stable_sort(fetched_.begin(), fetched_.end(),
                   [&](const IEFetchedFile& a, const IEFetchedFile& b) { return folded(a) > folded(b); });
  std::vector<std::u16string> names;
  for (const IEFetchedFile& file : fetched_) {
    const std::u16string_view name = transfer::MemoryNameOf(file);
    if (names.empty() || !transfer::SameNameIgnoringCase(names.back(), name)) names.emplace_back(name);
  }
  return names;
}

// The returned pointers own nothing: localLog_ owns the PC-side log and phoneLogs the others, so
// both must outlive the use of the result.
std::vector<CIEBaseLogger*> CIEFileFinder::BuildLoggers(const std::vector<std::u16string>& memoryNames,
                                                            std::vector<std::unique_ptr<CYerlWriter>>& phoneLogs) {
  std::vector<CIEBaseLogger*> loggers;
  if ((options_.options & IEOptionLocalLog) != 0) {
    CLogWriter& log = UseLocalLog();
    // A document already loaded by SetUpFilters is used as it is instead of being read again.
    const uint32_t loaded = log.CheckDocument() == ResultOk ? ResultOk : log.LoadLog(options_.logPath);
    if (loaded == ResultOk && log.SetFilePath(options_.logPath) == ResultOk) {
      if ((options_.options & IEOptionKeepPrevious) != 0) log.SetKeepPrevious(1);
      loggers.push_back(&log);
    }
  }
  if ((options_.options & IEOptionDeviceLog) != 0 && session_->HasYerlConfig()) {
    for (const std::u16string& memory : memoryNames) {
      // Takes over the log the session holds for this memory, if there is one; WriteTransferLogs
      // hands it back at the end.
      std::unique_ptr<CYerlWriter> log = session_->TakePhoneLog(memory.c_str());
      if (log == nullptr) {
        log.reset(new (std::nothrow) CYerlWriter());
        if (log == nullptr) continue;
        log->SetMemoryName(memory.c_str());
      }
      log->SetYerlConfig(session_->YerlConfig());
      loggers.push_back(log.get());
      // Moving the owner does not move the log itself, so the pointer stored just before stays
      // valid.
      phoneLogs.push_back(std::move(log));
    }
  }
  return loggers;
}

uint32_t CIEFileFinder::WriteTransferLogs() {
  if ((options_.options & (IEOptionLocalLog | IEOptionDeviceLog)) == 0 || session_ == nullptr) return ResultOk;
  // What goes wrong in a log is not the find's failure: the find has ended
  // for the caller either way.
  core::Guarded([&] {
    const std::vector<std::u16string> memoryNames = CollectMemoryNames();
    std::vector<std::unique_ptr<CYerlWriter>> phoneLogs;
    const std::vector<CIEBaseLogger*> loggers = BuildLoggers(memoryNames, phoneLogs);
    for (CIEBaseLogger* logger : loggers) {
      if (logger->CreateLog(session_) == ResultOk)
        logger->SetTransferStart(session_->GetTransferStart());
    }
    for (const IEFetchedFile& file : fetched_) {
      for (CIEBaseLogger* logger : loggers) logger->LogFile(&file);
    }
    for (CIEBaseLogger* logger : loggers) logger->SaveAndPublish();
    // This has to be the last step: ownership passes to the session, and the plain pointers in
    // loggers must not be used afterwards.
    for (std::unique_ptr<CYerlWriter>& log : phoneLogs) session_->KeepPhoneLog(std::move(log));
  });
  return ResultOk;
}

// Can be called repeatedly, and also on a find that never began. The session pointer is kept,
// because the destructor still needs it to leave the session's list.
uint32_t CIEFileFinder::End() {
  CAutoLock hold(NotificationLock());
  localLog_.reset();
  results_.clear();
  fetched_.clear();
  ForEachRegistered(Registry::Callbacks, [&](void* member) { Unregister(Registry::Callbacks, member); });
  ForEachRegistered(Registry::Listeners, [&](void* member) { Unregister(Registry::Listeners, member); });
  ForEachRegistered(Registry::Interfaces, [&](void* member) { Unregister(Registry::Interfaces, member); });
  if (listening_ && session_ != nullptr) StopListening(session_->FileSystemSession());
  listening_ = false;
  excludeList_.reset();
  includeList_.reset();
  optionStrings_ = {};
  options_.logPath = options_.extensions = options_.mimeTypes = nullptr;
  // Freed only after results_ has been cleared and listening has stopped, since the entries point
  // into this memory.
  if (listed_) OstrumFreeFolderListing(&listing_);
  listed_ = false;
  listing_ = OSTRUM_FOLDER_LISTING{};
  currentIndex_ = -1;
  return ResultOk;
}

uint32_t CIEFileFinder::Notify(uint32_t operation, uint32_t state, uint32_t percent, const char16_t* name) {
  if (session_ != nullptr) session_->PostNotification(this, operation, state, percent, name);
  return ResultOk;
}

void CIEFileFinder::FillFileInfo(IE_FILE_INFO* info, const IECollectedEntry& entry) const {
  // Zeroing first leaves null in every text that is not filled in. It also overwrites strings from
  // an earlier call without freeing them, so the caller passes a used structure through
  // FreeFileInfo before reusing it.
  std::memset(info, 0, sizeof(IE_FILE_INFO));
  info->kind = 8;
  if (entry.node->folderPath != nullptr) info->deviceFolderPath = SysAllocString(entry.node->folderPath);
  if (entry.node->files == nullptr) return;
  const OSTRUM_FILE_INFO& file = *entry.file;
  if (file.name != nullptr) info->fileName = SysAllocString(file.name);
  info->attributes = file.attributes;
  info->modified = file.modified;
  info->size = file.size;
  if (file.mimeType != nullptr) info->mimeType = SysAllocString(file.mimeType);
}

uint32_t CIEFileFinder::FreeFileInfo(IE_FILE_INFO* info) {
  if (info == nullptr) return ResultOk;
  for (BSTR* text : {&info->deviceFolderPath, &info->fileName, &info->mimeType}) {
    // SysFreeString accepts null, and each pointer is cleared afterwards, so freeing the same
    // structure twice does no harm.
    SysFreeString(*text);
    *text = nullptr;
  }
  return ResultOk;
}

// Null before the first FindNext, when the index is -1, and after the last entry, when it equals
// the count.
const IECollectedEntry* CIEFileFinder::CurrentEntry() const {
  if (currentIndex_ < 0 || currentIndex_ >= static_cast<int32_t>(results_.size())) return nullptr;
  return &results_[static_cast<size_t>(currentIndex_)];
}

void CIEFileFinder::SetCurrentName(const char16_t* name) {
  std::lock_guard hold(currentNameLock_);
  currentName_[0] = u'\0';
  if (name != nullptr) platform::CopyToBuffer(name, currentName_, kCurrentNameLength);
}

// Returns a copy, so the lock is released before the name is used in a notification.
std::u16string CIEFileFinder::CurrentName() const {
  std::lock_guard hold(currentNameLock_);
  return currentName_;
}

uint32_t CIEFileFinder::OnProgress(uint32_t code, uint32_t percent) {
  // The temporary string lives until the call returns, which keeps the pointer valid for Notify.
  Notify(OperationOfProgress(code), IEStateProgress, percent, CurrentName().c_str());
  return ResultOk;
}

uint32_t CIEFileFinder::OnError(uint32_t code) {
  Notify(0, StateOfError(code), 0xFFFFFFFF, CurrentName().c_str());
  return ResultOk;
}
