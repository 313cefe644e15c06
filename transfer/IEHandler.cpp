/*
 * Runs a session on one phone: opens its file system, hands out finds and passes what they report
 * to the registered receivers. A notification takes two steps, posted as a heap item and later
 * delivered by OnNotify through DispatchNotification, so a find may be gone by the time its news
 * arrives; finds_ tells which ones still live. Separate locks guard the finds, the phone logs and
 * the delivery. Close and the destructor both end the finds before they release what the session
 * holds.
 */
#include "transfer/IEHandler.h"

#include <new>
#include <vector>

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "core/HandleCalls.h"
#include "core/TimeHelpers.h"
#include "outside/Ostrum.h"
#include "platform/Text.h"
#include "transfer/IEFileFinder.h"
#include "transfer/IEYerlConfig.h"
#include "transfer/LogWriter.h"
#include "transfer/YerlWriter.h"

namespace {

BSTR CopyOrNull(const char16_t* text) { return text == nullptr ? nullptr : SysAllocString(text); }

}  // namespace

CIEHandler::CIEHandler() : CHandleBaseIE(core::HandleKind::FileFindingSession) {}

CIEHandler::~CIEHandler() {
  EndFinds();
  DropPhoneLogs();
  StopAndAwaitEnd();
  // Null after a Close or a failed open, so the handle is closed once; the API use goes last,
  // after the file system opened under it.
  if (fileSystem_ != nullptr) OstrumCloseFS(fileSystem_);
  if (apiInitialized_) OstrumUninitialize(0);
}

void CIEHandler::EndFinds() {
  std::vector<CIEFileFinder*> open;
  {
    // Copied under the lock and deleted outside it: a find leaves through RemoveFind when it is
    // destroyed, which takes this same non-recursive lock and changes the set being walked.
    std::lock_guard hold(findsLock_);
    open.assign(finds_.begin(), finds_.end());
  }
  for (CIEFileFinder* find : open) delete find;
}

uint32_t CIEHandler::Open(uint32_t* media, const char16_t* serial) {
  if (OstrumInitialize(OstrumGetAPIVersion(), 0, 0) != ResultOk) return ErrorInitFailed;
  // Noted before the file system is opened, so that the destructor gives the API use back even
  // when the open below fails.
  apiInitialized_ = true;
  uint32_t deviceId = 0;
  const uint32_t opened = OstrumOpenFS(serial, media, &fileSystem_, &deviceId);
  if (opened != ResultOk) {
    fileSystem_ = nullptr;
    return opened;
  }
  serial_.reset(SysAllocString(serial));
  // Read on the caller's thread before the worker joins an apartment of its
  // own, so that a caller outside any apartment gets a session without
  // settings, as when the server fails.
  core::Guarded([&] {
    // Kept in a local until Load has returned, so settings_ is either null or fully read; a throw
    // from Load leaves it null.
    auto settings = std::make_unique<CIEYerlConfig>(serial);
    if (settings->CreateServer() != ResultOk) return;
    settings->Load();
    settings_ = std::move(settings);
  });
  core::ThrowIfFailed(Start());
  return opened;
}

uint32_t CIEHandler::SetApplicationName(const char16_t* name) {
  if (name == nullptr) return ErrorBadPointer;
  applicationName_.reset(name[0] == u'\0' ? nullptr : SysAllocString(name));
  return ResultOk;
}

uint32_t CIEHandler::Close() {
  EndFinds();
  DropPhoneLogs();
  settings_.reset();
  serial_.reset();
  transferStart_.reset();
  applicationName_.reset();
  const uint32_t closed = OstrumCloseFS(fileSystem_);
  fileSystem_ = nullptr;
  return closed;
}

uint32_t CIEHandler::FindFileBegin(void** find, const IE_OPTIONS* options, const char16_t* deviceFolderPath) {
  if (find == nullptr) return ErrorBadHandle;
  if (const uint32_t log = OpenTransferLog(options); log != ResultOk) return log;
  auto made = std::unique_ptr<CIEFileFinder>(new (std::nothrow) CIEFileFinder());
  if (made == nullptr) throw uint32_t{ErrorOutOfMemory};
  const uint32_t begun = made->Begin(options, deviceFolderPath, this);
  // On failure the owner destroys the find and *find is left as it was. On success the caller gets
  // the CHandleBaseIE pointer as void, so a cast back must go to that base.
  if (begun != ResultOk) return begun;
  *find = static_cast<CHandleBaseIE*>(made.release());
  return ResultOk;
}

uint32_t CIEHandler::OpenTransferLog(const IE_OPTIONS* options) {
  if (options == nullptr) return ErrorBadPointer;
  constexpr uint32_t kLogOptions = IEOptionLocalLog | IEOptionDeviceLog | IEOptionSkipTransferred;
  if ((options->options & kLogOptions) == 0) return ResultOk;
  if (options->logPath == nullptr) return ErrorBadArgument;
  auto log = std::unique_ptr<CLogWriter>(new (std::nothrow) CLogWriter());
  if (log == nullptr) return ErrorOutOfMemory;
  // Only a missing file leads to a new log; any other outcome goes on to the version check, which
  // ends in ErrorCancelled when no version can be read.
  if (log->LoadLog(options->logPath) == ErrorFileNotFound) {
    const uint32_t created = log->CreateLog(this);
    if (created != ResultOk) return created;
    log->Prepare();
    // The next GetTransferStart makes a new time stamp; phone logs kept under a different one are
    // then dropped by the next TakePhoneLog or KeepPhoneLog.
    transferStart_.reset();
    if (const uint32_t named = log->SetFilePath(options->logPath); named != ResultOk) return named;
    return log->SaveAndPublish();
  }
  log->Prepare();
  const transfer::NodeRef details(log->FindNodeByAttribute(transfer::kTransferDetailsPath, nullptr, nullptr));
  const std::optional<std::u16string> version =
      details ? transfer::AttributeText(*log, details.get(), u"version") : std::nullopt;
  return version.has_value() && transfer::SameNameIgnoringCase(*version, transfer::kLogVersion) ? ResultOk
                                                                                               : ErrorCancelled;
}

std::unique_ptr<CYerlWriter> CIEHandler::TakePhoneLog(const char16_t* memoryName) {
  const std::u16string start = GetTransferStart();
  std::lock_guard hold(phoneLogsLock_);
  if (phoneLogsStart_ != start) {
    phoneLogs_.clear();
    phoneLogsStart_ = start;
  }
  const auto kept = phoneLogs_.find(transfer::FoldedKey(memoryName == nullptr ? u"" : memoryName));
  if (kept == phoneLogs_.end()) return nullptr;
  // Ownership moves out with the entry, so a second call for the same memory gets null until
  // KeepPhoneLog brings a log back.
  std::unique_ptr<CYerlWriter> log = std::move(kept->second);
  phoneLogs_.erase(kept);
  return log;
}

void CIEHandler::KeepPhoneLog(std::unique_ptr<CYerlWriter> log) {
  const std::u16string start = GetTransferStart();
  std::lock_guard hold(phoneLogsLock_);
  if (phoneLogsStart_ != start) {
    phoneLogs_.clear();
    phoneLogsStart_ = start;
  }
  const char16_t* memory = log->MemoryName();
  phoneLogs_[transfer::FoldedKey(memory == nullptr ? u"" : memory)] = std::move(log);
}

void CIEHandler::DropPhoneLogs() {
  std::lock_guard hold(phoneLogsLock_);
  phoneLogs_.clear();
  phoneLogsStart_.clear();
}

// The pointer stays valid only until OpenTransferLog creates a log or Close runs, as both reset
// the string; TakePhoneLog and KeepPhoneLog copy it at once.
const char16_t* CIEHandler::GetTransferStart() {
  if (transferStart_ == nullptr) {
    WCHAR text[kTimestampLength] = {};
    core::ThrowIfFailed(CurrentTimestamp(text));
    transferStart_.reset(SysAllocString(text));
    if (transferStart_ == nullptr) throw uint32_t{ErrorOutOfMemory};
  }
  return transferStart_.get();
}

bool CIEHandler::HasYerlConfig() {
  if (settings_ == nullptr) return false;
  bool supported = false;
  core::Guarded([&] { supported = settings_->IsSupported(); });
  return supported;
}

CIEFilter* CIEHandler::ExcludedFolders() { return settings_.get(); }

uint32_t CIEHandler::PostNotification(CIEFileFinder* find, uint32_t operation, uint32_t state, uint32_t percent,
                                      const char16_t* name) {
  core::Guarded([&] {
    // The name is copied because the caller's text may be gone when the worker reads it; OnNotify
    // frees the item.
    auto* item = new CIENtfData{find, operation, state, percent, platform::BstrOwner(CopyOrNull(name))};
    Post(item);
  });
  return ResultOk;
}

uint32_t CIEHandler::DispatchNotification(CIEFileFinder* find, uint32_t operation, uint32_t state, uint32_t percent,
                                          const char16_t* name) {
  const uint32_t code = operation | state;
  uint32_t answer = ResultOk;
  // A receiver's cancel skips the rest of its set; the later sets are still told.
  const auto deliver = [&](Registry registry, auto&& call) {
    bool cancelled = false;
    ForEachRegistered(registry, [&](void* member) {
      if (cancelled || member == nullptr) return;
      // Each answer overwrites the one before, so the return value is that of the last receiver
      // asked: a cancel from a callback followed by ResultOk from a listener returns ResultOk,
      // though the cancel has already been passed on.
      answer = call(member);
      if (answer == ErrorCancelled) {
        cancelled = true;
        CancelIfLive(find);
      }
    });
  };
  CAutoLock hold(NotificationLock());
  deliver(Registry::Callbacks, [&](void* member) {
    return reinterpret_cast<IENotifyCallback>(member)(static_cast<CHandleBaseIE*>(find), code, percent, name);
  });
  const auto tellListener = [&](void* member) {
    return static_cast<CIENotify*>(member)->OperationState(code, percent, name);
  };
  deliver(Registry::Listeners, tellListener);
  deliver(Registry::Interfaces, tellListener);
  return answer;
}

uint32_t CIEHandler::OnNotify(CIENtfData* item) {
  const std::unique_ptr<CIENtfData> owned(item);
  // Held past the delivery: a close made from it frees the session only once
  // this thread is done with it.
  const core::Delivery delivery(IEHandleSet(), static_cast<CHandleBaseIE*>(this));
  if (!delivery.Entered()) return ResultOk;
  return DispatchNotification(item->find, item->operation, item->state, item->percent, item->name.get());
}

void CIEHandler::AddFind(CIEFileFinder* find) {
  std::lock_guard hold(findsLock_);
  finds_.insert(find);
}

void CIEHandler::RemoveFind(CIEFileFinder* find) {
  std::lock_guard hold(findsLock_);
  finds_.erase(find);
}

void CIEHandler::CancelIfLive(CIEFileFinder* find) {
  std::lock_guard hold(findsLock_);
  // The pointer is only compared until the set confirms it. Cancel runs under the lock, so a
  // RemoveFind on another thread waits for it; Cancel itself must not come back to AddFind or
  // RemoveFind.
  if (finds_.contains(find)) find->Cancel();
}
