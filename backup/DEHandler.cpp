/*
 * Runs whole backups and restores for one phone handle and delivers their progress to the
 * registered receivers. Open comes first, since it reads the device, fills access_ and starts the
 * notification queue. Backup and Restore claim the handle, let Prepare work out path, count and
 * selection, and run the chosen steps through RunStep and Drive. During a step its handler is held
 * in active_, where Cancel can reach it under a lock. Events enter the queue through Notify and
 * leave through OnNotify, while OnTimeout fills long silences with keep-alives.
 */
#include "backup/DEHandler.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "RuvResultCodes.h"
#include "backup/BackupRecords.h"
#include "backup/DEHandlerConvertFile.h"
#include "core/Guarded.h"
#include "core/HandleCalls.h"
#include "core/vesk/VeskApi.h"
#include "outside/Ostrum.h"
#include "platform/Memory.h"
#include "platform/Owners.h"
#include "platform/Thread.h"

using backup::HandlerStep;
using backup::HandlerTable;

namespace {

constexpr uint32_t kOstrumVersion = 0x15;
constexpr uint32_t kVeskVersion = 10;
// OnNotify sets this wait during a slow phase; when no item arrives within it, OnTimeout sends a
// keep-alive.
constexpr DWORD kKeepAliveMs = 5000;
constexpr DWORD kAfterItemBackupMs = 2000;
// Together with the number of pauses this limits the wait in Finish to 10 times 100 ms, about one
// second.
constexpr DWORD kDrainPauseMs = 100;
constexpr uint32_t kDrainPauses = 10;
constexpr uint32_t kDeviceInfoSize = 80;
constexpr uint32_t kMemoryInfoSize = 40;
constexpr uint32_t kMemoryInfoKind = 4;
constexpr uint32_t kMemoryInfoFlag = 0x1;
// A used size with all bits set means that the size is not known; GetMemoryInfo tests for it.
constexpr uint64_t kUnknownSize = ~uint64_t{0};
// Device-family steps run for the content bits in the low byte and the
// full-backup bits.
constexpr uint32_t kDeviceFamilyBits = 0x0F0000FF;
constexpr uint32_t kDeviceBits[] = {BackupContactsBit, BackupCalendarBit, BackupSettingsBit, BackupMessagesBit,
                                    BackupBookmarksBit};
// Settings are missing here because they are counted for device backups only, not for a content
// transfer.
constexpr uint32_t kTransferBits[] = {BackupContactsBit, BackupCalendarBit, BackupMessagesBit, BackupBookmarksBit};

// Failures are the codes with the top bit set: 0x80000001 is one, 1 is not. A small non-zero code
// is therefore neither ResultOk nor a failure, and the callers treat the two tests differently.
bool IsFailure(uint32_t result) { return static_cast<int32_t>(result) < 0; }

// The call's answer so far after a step that answered `step`: an earlier
// failure stays.
uint32_t FirstFailure(uint32_t sofar, uint32_t step) { return IsFailure(sofar) ? sofar : step; }

bool IsSlowPhase(uint32_t status) {
  // The status word combines an operation with a phase; masking the operation off makes the test
  // work for backup and restore alike.
  const uint32_t phase = status & DEPhaseMask;
  return phase == DEPhaseModeOn || phase == DEPhaseModeOff || phase == DEPhaseConnecting;
}

// Adds one for each table entry found in the word; bits outside the table do not count. A word
// with contacts and messages set gives 2.
uint32_t CountBits(const uint32_t* bits, size_t count, uint32_t word) {
  uint32_t found = 0;
  for (size_t i = 0; i < count; ++i) found += (word & bits[i]) != 0 ? 1 : 0;
  return found;
}

std::u16string_view TextOf(const WCHAR* text) {
  // A string view must not be built from a null pointer. Null and empty texts therefore compare as
  // equal.
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

// A connectivity-API string for the caller.
char16_t* CallerString(const WCHAR* text) {
  char16_t* made = OstrumAllocString(text == nullptr ? u"" : text);
  // Thrown instead of returned, so that callers can assign the string directly; the core::Guarded
  // call in GetDeviceInfo turns it into a result code.
  if (made == nullptr) throw uint32_t{ErrorOutOfMemory};
  return made;
}

// A deleter for a structure that lives on the stack: it releases what the fields hold, not the
// structure itself.
struct FileInfoRelease {
  void operator()(DE_FILE_INFO* info) const { backup::FreeFileInfo(*info); }
};

struct MemoryName {
  const char16_t* name;
  uint32_t memoryBit;
};
// The names are searched for in the phone's list of memory types and passed back to ask for sizes.
// The order of the table is the order of the records the caller receives.
constexpr MemoryName kMemories[] = {{u"DEV", MemoryPhoneBit}, {u"HDD", MemoryDiskBit}, {u"MMC", MemoryCardBit}};

}  // namespace

CDEHandler::CDEHandler() : CHandleBase(core::HandleKind::BackupHandle) {
  VeskAPI_Initialize(kVeskVersion, 0);
}

CDEHandler::~CDEHandler() {
  // The queue has to stop before the rest of the object goes, because its processing calls
  // OnNotify and OnTimeout on this object.
  StopAndAwaitEnd();
  VeskAPI_Terminate(0);
}

uint32_t CDEHandler::Open(const WCHAR* serial, uint32_t* media) {
  return core::Guarded([&]() -> uint32_t {
    if (serial == nullptr) return ErrorBadArgument;
    const uint32_t initialized = OstrumInitialize(kOstrumVersion, 0, 0);
    if (initialized != ResultOk) return initialized;
    // Noted at once, so that Close undoes the initialization even when a later part of Open fails.
    connectivityInitialized_ = true;
    const uint32_t read = ReadDeviceInfo(serial, media);
    if (read != ResultOk) {
      OstrumUninitialize(0);
      connectivityInitialized_ = false;
      return read;
    }
    const uint32_t methods = GetAccessMethods(&access_);
    if (IsFailure(methods)) return methods;
    if (Start() != ResultOk) return ErrorUnexpected;
    // May be a non-zero code that is not a failure, so a caller should not compare it with
    // ResultOk alone.
    return methods;
  });
}

uint32_t CDEHandler::Close() {
  // Stopped before the connectivity library is released. The flag below keeps a second Close from
  // releasing the library twice.
  Stop(GetStopTimeout());
  if (connectivityInitialized_) {
    OstrumUninitialize(0);
    connectivityInitialized_ = false;
  }
  return ResultOk;
}

// --- Device information ---------------------------------------------------------

uint32_t CDEHandler::GetDeviceInfo(DE_DEVICE_INFO* info) {
  return core::Guarded([&]() -> uint32_t {
    // The caller must set cbSize beforehand; a structure of another size is refused before
    // anything is written to it.
    if (info == nullptr || info->cbSize != kDeviceInfoSize) return ErrorBadArgument;
    // What the caller left there is not ours to free later.
    info->memoryCount = 0;
    info->memories = nullptr;
    info->deviceIdentity = CallerString(DeviceString(3));
    info->deviceString2 = CallerString(DeviceString(2));
    info->infoString2 = CallerString(InfoString(2));
    info->infoString3 = CallerString(InfoString(3));
    info->deviceType = DeviceType();
    if (DeviceType() == DeviceTypeQel) {
      SetFirstFamilyMasks(*info);
    } else {
      SetSecondFamilyMasks(*info);
    }
    if ((InfoValue(2) & kMemoryInfoFlag) == 0) return ResultOk;
    const uint32_t memories = GetMemoryInfo(info);
    // A phone that cannot report its memories still gets a successful answer, since the strings
    // and masks are already filled in.
    return memories == ErrorNotSupported ? ResultOk : memories;
  });
}

void CDEHandler::SetFirstFamilyMasks(DE_DEVICE_INFO& info) {
  VeskConnection connection = nullptr;
  core::ThrowIfFailed(VeskOpenConnection(ConnectionId(), &connection));
  auto supported = [connection](uint32_t group) {
    uint32_t reply = 0;
    // Only the query's result code counts; the reply is not looked at, and any failure reads as
    // not supported.
    return VeskMsgSupportQuery(connection, group, &reply) == ResultOk;
  };
  const bool memoryInfo = (InfoValue(2) & kMemoryInfoFlag) != 0;
  if (supported(0x300)) {
    info.deviceContentMask |= BackupContactsBit;
    info.contentTransferMask |= BackupContactsBit;
  }
  if (supported(0x1300)) {
    info.deviceContentMask |= BackupCalendarBit;
    info.contentTransferMask |= BackupCalendarBit;
    // Notes are offered only when the phone answers this group. The fallback through
    // AccessMethodVesk below offers calendar entries alone.
    info.contentTransferSubMask |= BackupSubNotes | BackupSubCalendar;
  } else if (access_.calendar == AccessMethodVesk) {
    info.deviceContentMask |= BackupCalendarBit;
    info.contentTransferMask |= BackupCalendarBit;
    info.contentTransferSubMask |= BackupSubCalendar;
  }
  // Access through files needs no query, and the order of the tests skips it; other methods also
  // need the phone to answer the group.
  if (access_.textMessages == AccessMethodFiles ||
      (access_.textMessages != AccessMethodNone && supported(0x1400))) {
    info.deviceContentMask |= BackupMessagesBit;
    info.deviceSubMask |= BackupSubSms;
    info.contentTransferMask |= BackupMessagesBit;
    info.contentTransferSubMask |= BackupSubSms;
  }
  if (access_.multimediaMessages == AccessMethodFiles) {
    info.deviceContentMask |= BackupMessagesBit;
    info.deviceSubMask |= BackupSubMms;
    info.contentTransferMask |= BackupMessagesBit;
    info.contentTransferSubMask |= BackupSubMms;
  }
  if (access_.bookmarks != AccessMethodNone && (supported(0x3F00) || memoryInfo)) {
    info.deviceContentMask |= BackupBookmarksBit;
  }
  // Narrower than the test above: bookmarks reached by a method other than these two can be in the
  // device mask yet not in the transfer mask.
  if (access_.bookmarks == AccessMethodFiles || access_.bookmarks == AccessMethodPIMSync) {
    info.contentTransferMask |= BackupBookmarksBit;
  }
  for (uint32_t group : {0x2200u, 0x3E00u, 0x3900u}) {
    if (supported(group)) info.deviceContentMask |= BackupSettingsBit;
  }
  VeskCloseConnection(connection);
}

void CDEHandler::SetSecondFamilyMasks(DE_DEVICE_INFO& info) {
  if (DeviceType() == DeviceTypeVorB) {
    info.deviceContentMask |= BackupFullBit;
  } else if (core::IsSmartphoneType(DeviceType())) {
    info.deviceContentMask |= 0x1F;
    if (access_.textMessages != AccessMethodNone) info.deviceSubMask |= BackupSubSms;
    if (access_.multimediaMessages != AccessMethodNone) info.deviceSubMask |= BackupSubMms;
  } else {
    // Leaves through the guard in GetDeviceInfo, which returns the code to the caller.
    throw uint32_t{ErrorNotSupported};
  }
  // Contacts and messages are set without asking the access methods; whether text or multimedia
  // messages can be transferred shows only in the sub mask below.
  info.contentTransferMask = BackupContactsBit | BackupMessagesBit;
  if (access_.calendar != AccessMethodNone) {
    info.contentTransferMask |= BackupCalendarBit;
    info.contentTransferSubMask |= BackupSubNotes | BackupSubCalendar;
  }
  if (access_.textMessages != AccessMethodNone) info.contentTransferSubMask |= BackupSubSms;
  if (access_.multimediaMessages != AccessMethodNone) info.contentTransferSubMask |= BackupSubMms;
  if (access_.bookmarks != AccessMethodNone) info.contentTransferMask |= BackupBookmarksBit;
}

uint32_t CDEHandler::GetMemoryInfo(DE_DEVICE_INFO* info) {
  if (info == nullptr) return ErrorBadArgument;
  uint32_t medium = MediaAutoProbe;
  HANDLE session = nullptr;
  uint32_t deviceId = 0;
  const uint32_t opened = OstrumOpenFS(DeviceString(1), &medium, &session, &deviceId);
  if (opened != ResultOk) return opened;
  // Closes the session on every way out from here on, including the early returns.
  struct SessionClose {
    HANDLE session;
    ~SessionClose() { OstrumCloseFS(session); }
  } closeAtEnd{session};
  const uint32_t refreshed = OstrumRefreshMemoryInfo(session);
  if (refreshed != ResultOk) return refreshed;
  WCHAR* names = nullptr;
  const uint32_t listed = OstrumGetMemoryTypes(session, &names);
  if (listed != ResultOk) return listed;
  if (names == nullptr) return ResultOk;
  const std::u16string_view list(names);
  bool present[std::size(kMemories)] = {};
  uint32_t found = 0;
  for (size_t i = 0; i < std::size(kMemories); ++i) {
    // The list is one string searched for each name. If it holds DEV and MMC, present becomes
    // true, false, true and two records are allocated.
    present[i] = list.find(kMemories[i].name) != std::u16string_view::npos;
    if (!present[i]) continue;
    ++found;
    info->deviceContentMask |= BackupUserFilesBit;
    info->contentTransferMask |= BackupUserFilesBit;
    info->deviceSubMask |= kMemories[i].memoryBit;
    info->contentTransferSubMask |= kMemories[i].memoryBit;
  }
  // Freed only now because the view searched above points into this string.
  OstrumFreeString(names);
  if (found == 0) return ResultOk;
  info->memories = static_cast<DE_MEMORY_INFO*>(CoTaskMemAlloc(found * sizeof(DE_MEMORY_INFO)));
  // Running out of memory here is not an error: the masks stay set, and the loop below still asks
  // for the sizes but stores no records.
  if (info->memories != nullptr) std::memset(info->memories, 0, found * sizeof(DE_MEMORY_INFO));
  uint32_t last = ResultOk;
  for (size_t i = 0; i < std::size(kMemories); ++i) {
    if (!present[i]) continue;
    uint64_t total = 0, free = 0, used = 0;
    last = OstrumGetMemoryValues(session, kMemories[i].name, &total, &free, &used);
    if (last != ResultOk || info->memories == nullptr) continue;
    // The count moves only when a record is filled, so a memory whose sizes cannot be read leaves
    // no gap; the next one takes its slot.
    DE_MEMORY_INFO& record = info->memories[info->memoryCount++];
    record.cbSize = kMemoryInfoSize;
    record.kind = kMemoryInfoKind;
    record.contentBit = BackupUserFilesBit;
    record.memoryBit = kMemories[i].memoryBit;
    // With 30 used and 70 free the record holds 30 and 70. If the used size is unknown and the
    // total is 100, it holds 0 and 100.
    record.firstValue = used == kUnknownSize ? 0 : used;
    record.secondValue = used == kUnknownSize ? total : free;
  }
  return CDEHandlerBase::MapError(last);
}

// --- Operations -----------------------------------------------------------------

uint32_t CDEHandler::PrepareOperation(uint32_t options, const DE_ITEMS* items, BSTR* path, uint32_t* count,
                                      uint32_t selection[6]) {
  return core::Guarded([&]() -> uint32_t {
    if (items == nullptr || count == nullptr || path == nullptr || *path == nullptr || selection == nullptr) {
      return ErrorBadPointer;
    }
    *count = 0;
    // Works on a copy so that the full-backup bit can be added without changing the caller's
    // items. Words 1 and 2 hold the device content and sub-bits, words 3 and 4 those of the
    // content transfer, and word 5 is handed through to the handlers.
    std::memcpy(selection, items->words, sizeof(items->words));
    const uint32_t type = DeviceType();
    if ((options & DEOptionBackup) != 0) {
      if (type == DeviceTypeVorB) {
        if ((items->words[1] & BackupFullBit) != 0) ++*count;
      } else {
        *count += CountBits(kDeviceBits, std::size(kDeviceBits), items->words[1]);
        // On these phones settings are saved through the full backup, so choosing them sets its
        // bit and counts one step more. Contacts and settings give 2 from the table plus 1, a
        // count of 3.
        if (type != DeviceTypeQel && (items->words[1] & (BackupSettingsBit | BackupFullBit)) != 0) {
          ++*count;
          selection[1] |= BackupFullBit;
        }
      }
    }
    if ((options & DEOptionContentBackup) != 0) {
      *count += CountBits(kTransferBits, std::size(kTransferBits), items->words[3]);
    }
    if ((options & (DEOptionRestore | DEOptionContentRestore)) != 0) {
      DE_FILE_INFO info{};
      info.cbSize = sizeof(info);
      uint32_t read = backup::ReadFileInfo(*path, info);
      std::unique_ptr<DE_FILE_INFO, FileInfoRelease> release(&info);
      // Only a content restore converts an old file; a device restore returns ErrorOldFormat to
      // the caller.
      if (read == ErrorOldFormat && (options & DEOptionContentRestore) != 0) {
        if (ConvertOldFile(path) != ResultOk) return ErrorBadBackupFile;
        // ConvertOldFile has replaced the path, so this reads the converted file.
        read = backup::ReadFileInfo(*path, info);
      }
      if (read != ResultOk) return read;
      if ((options & DEOptionRestore) != 0) {
        // A device restore goes only to the phone identity stored in the file; a content restore
        // makes no such comparison.
        if (TextOf(DeviceString(3)) != TextOf(info.deviceIdentity)) return ErrorNotSupported;
        *count += CountBits(kDeviceBits, std::size(kDeviceBits), items->words[1] & info.deviceContentMask);
        // The full backup joins in when it was asked for or when all five device contents are
        // chosen and in the file, provided that the file has one. Five contents then give a count
        // of 6.
        if (((items->words[1] & BackupFullBit) != 0 || *count > 4) && (info.deviceContentMask & BackupFullBit) != 0) {
          selection[1] |= BackupFullBit;
          ++*count;
        }
      } else {
        *count += CountBits(kTransferBits, std::size(kTransferBits), items->words[3] & info.contentTransferMask);
      }
    }
    // User files are one step for the whole call, even when both words ask for them.
    if (((items->words[1] | items->words[3]) & BackupUserFilesBit) != 0) ++*count;
    return ResultOk;
  });
}

uint32_t CDEHandler::ConvertOldFile(BSTR* path) {
  std::unique_ptr<CDEHandlerConvertFile> conversion(new (std::nothrow) CDEHandlerConvertFile);
  if (conversion == nullptr) return ErrorOutOfMemory;
  conversion->SetNotify(this);
  ConversionRequest request{sizeof(ConversionRequest), *path, nullptr, nullptr, nullptr, nullptr, 0};
  BSTR newPath = nullptr;
  BSTR oldPath = nullptr;
  const uint32_t result = conversion->ConvertFile(&request, &newPath, &oldPath);
  // Owned before the result is checked, so that a path delivered along with a failure is freed
  // too.
  platform::BstrOwner converted(newPath);
  SysFreeString(oldPath);
  if (result != ResultOk) return result;
  // Puts the new path in the caller's variable and frees the one it held; the caller owns the new
  // string from here on.
  SysFreeString(std::exchange(*path, converted.release()));
  return ResultOk;
}

uint32_t CDEHandler::OnConvertProgress(uint32_t operation, uint32_t phase, uint32_t content, uint32_t detail,
                                       uint32_t value, const WCHAR* text) {
  Notify(operation + phase, content, detail, value, text);
  return ResultOk;
}

void CDEHandler::SetActive(CDEHandlerBase* handler) {
  // The same lock guards Cancel, so a handler cannot be taken away, closed and destroyed while
  // Cancel is still calling it.
  CAutoLock hold(activeLock_.Native());
  active_ = handler;
}

uint32_t CDEHandler::Cancel() {
  CAutoLock hold(activeLock_.Native());
  // This is also the answer between two steps, when no handler is active.
  if (active_ == nullptr) return ErrorNothingToCancel;
  active_->Cancel();
  return ResultOk;
}

void CDEHandler::EndOperation() {
  // The flag goes up before the cancel. The other way round, a step starting between the two would
  // see neither.
  ending_.store(true);
  Cancel();
}

bool CDEHandler::EndsTheCall(uint32_t result) const {
  // Other failures let the remaining steps run; they only keep the call from succeeding.
  return result == ErrorCancelled || result == ErrorConnectionLost;
}

CDEHandler::StepOutcome CDEHandler::Drive(CDEHandlerBase& handler, const Step& step, const WCHAR* path) {
  if (ending_.load()) return {ErrorCancelled, true, false};
  const WCHAR* file = path;
  // A backup step writes to a file chosen by the staged container, not to the caller's path.
  // Restore steps carry no container and read the path directly.
  if (step.staged != nullptr) {
    const uint32_t staged = step.staged->PathFor(step.mode, &file);
    if (staged != ResultOk) return {staged, true, false};
  }
  uint32_t result = handler.Open(file, step.mode, this, this, step.fileManager);
  if (result == ResultOk && step.writeHeader) {
    result = handler.SetHeaderStrings(DeviceString(1), DeviceString(2), DeviceString(3), InfoString(2),
                                      InfoString(3), DeviceType());
  }
  const bool opened = result == ResultOk;
  if (opened) {
    // A cancel reaches the handler only once its open has made its events
    // (a cancel before its run would find it idle in any case).
    SetActive(&handler);
    DEVICE_ACCESS_INFO access = access_;
    result = step.restore ? handler.Restore(step.options, step.contentBits, step.subBits, step.reserved, &access)
                          : handler.Backup(step.options, step.contentBits, step.subBits, step.reserved, &access);
  }
  // Cleared before Close so that no cancel reaches a handler that is shutting down. It does no
  // harm when the open failed and nothing was set.
  SetActive(nullptr);
  const uint32_t closed = handler.Close();
  // A header that could not be written fails a step that had succeeded, and
  // any write into the file that failed is the step's answer, whatever the
  // handler made of it (unless the step ends the call): the full drive, not
  // the failures that followed from it.
  if (!IsFailure(result) && IsFailure(closed)) result = closed;
  if (handler.WriteFailure() != ResultOk && !EndsTheCall(result)) result = handler.WriteFailure();
  // Codes that are neither ResultOk nor a failure still count as success here.
  return {result, true, opened && !IsFailure(result)};
}

uint32_t CDEHandler::Finish(uint32_t result) {
  // Gives the queue time to deliver the last events before the call returns, but returns the
  // result even if some are still waiting.
  for (uint32_t pause = 0; pause < kDrainPauses && GetQueuedCount() != 0; ++pause) Sleep(kDrainPauseMs);
  return result;
}

namespace {

// Marks the handle busy for one operation; a second one is refused.
class OperationScope {
 public:
  explicit OperationScope(std::atomic<bool>& running) : running_(running) {
    bool idle = false;
    // A constructor that throws never has its destructor run, so the refused second call does not
    // clear the mark of the first.
    if (!running_.compare_exchange_strong(idle, true)) throw uint32_t{ErrorDeviceBusy};
  }
  ~OperationScope() { running_.store(false); }
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

 private:
  std::atomic<bool>& running_;
};

platform::BstrOwner CopyPath(const WCHAR* path) {
  if (path == nullptr) throw uint32_t{ErrorBadPointer};
  platform::BstrOwner copy(SysAllocString(path));
  if (copy == nullptr) throw uint32_t{ErrorOutOfMemory};
  return copy;
}

}  // namespace

CDEHandler::PreparedCall CDEHandler::Prepare(uint32_t options, const DE_ITEMS* items, const WCHAR* path) {
  PreparedCall call;
  call.path = CopyPath(path);
  // The path is lent as a raw string because a conversion may swap it for another. It is taken
  // back after the call whatever the result, so the string has one owner again.
  BSTR preparedPath = call.path.release();
  call.result = PrepareOperation(options, items, &preparedPath, &call.count, call.selection);
  call.path.reset(preparedPath);
  return call;
}

CDEHandler::StepOutcome CDEHandler::RunStep(const Step& step, const WCHAR* path,
                                            std::unique_ptr<CDEHandlerBase>* keep) {
  // Two kinds of absence are told apart: no entry in the table answers ErrorNotSupported and marks
  // the step missing, while an entry that makes no handler counts as not run and leaves the call's
  // result alone.
  if (!HandlerTable::Has(step.kind, DeviceType())) return {ErrorNotSupported, true, false, true};
  std::unique_ptr<CDEHandlerBase> handler = HandlerTable::Make(step.kind, DeviceType());
  if (!handler) return {ResultOk, false, false};
  const StepOutcome outcome = Drive(*handler, step, path);
  // Drive has already closed the handler; it is handed over alive so that later steps can use it
  // as a file manager.
  if (keep != nullptr) *keep = std::move(handler);
  return outcome;
}

uint32_t CDEHandler::Backup(uint32_t options, const DE_ITEMS* items, const WCHAR* path) {
  return core::Guarded([&]() -> uint32_t {
    if ((options & (DEOptionBackup | DEOptionContentBackup)) == 0) return ErrorBadArgument;
    OperationScope operation(running_);
    PreparedCall call = Prepare(options, items, path);
    if (IsFailure(call.result)) return call.result;
    backup::StagedContainer staged(call.path.get());
    const uint32_t staging = staged.Create();
    if (staging != ResultOk) return staging;
    Notify(options | DEPhaseStart, 0, 0, call.count, nullptr);
    const uint32_t* words = items->words;
    const uint32_t* selection = call.selection;
    uint32_t result = call.result;
    // The first step creates the file, and later ones append only after a success. After a failure
    // the next step creates again, but the failure kept in the result means that nothing is
    // committed.
    uint32_t mode = FileAccessCreate;
    // The user-file handler lives for the whole call: later handlers may ask
    // it about the files it stored.
    std::unique_ptr<CDEHandlerBase> userFiles;
    // Takes a step's outcome: true when it ends the call.
    auto take = [&](const StepOutcome& outcome) {
      if (!outcome.ran) return false;
      result = FirstFailure(result, outcome.result);
      mode = outcome.succeeded ? FileAccessAppend : FileAccessCreate;
      return EndsTheCall(outcome.result);
    };
    // The file goes in place only after the last step, and only when all succeeded.
    auto finish = [&] { return Finish(result == ResultOk ? staged.Commit() : result); };
    if (((words[1] | words[3]) & BackupUserFilesBit) != 0 &&
        take(RunStep({HandlerStep::UserFiles, FileAccessCreate, true, false, options, words[1] | words[3],
                      words[2] | words[4], words[5], nullptr, &staged},
                     call.path.get(), &userFiles))) {
      return finish();
    }
    // Casting a null pointer gives null, so without a user-file step the later handlers get no
    // file manager.
    CFileManager* files = dynamic_cast<CFileManager*>(userFiles.get());
    if ((options & DEOptionContentBackup) != 0 && (selection[3] & 0xFF) != 0 && core::IsKnownDeviceType(DeviceType())) {
      const StepOutcome outcome = RunStep(
          {HandlerStep::ItemLevel, mode, true, false, options, selection[3], selection[4], words[5], files, &staged},
          call.path.get());
      if (take(outcome)) return finish();
      // Skipped after a failed step; after a successful one it delays whatever follows, be it the
      // device step or the commit.
      if (outcome.succeeded) Sleep(kAfterItemBackupMs);
    }
    if ((options & DEOptionBackup) != 0 && (selection[1] & kDeviceFamilyBits) != 0) {
      const StepOutcome outcome = RunStep(
          {HandlerStep::DeviceFamily, mode, true, false, options, selection[1], selection[2], words[5], files,
           &staged},
          call.path.get());
      // A phone without a device-family handler cannot be backed up this way
      // at all: the step answers ErrorNotSupported.
      take(outcome);
    }
    return finish();
  });
}

uint32_t CDEHandler::Restore(uint32_t options, const DE_ITEMS* items, const WCHAR* path) {
  return core::Guarded([&]() -> uint32_t {
    const uint32_t restoreBits = options & (DEOptionRestore | DEOptionContentRestore);
    // Exactly one of the two restore kinds must be set; neither or both is refused, so at most one
    // of the two later steps runs.
    if (restoreBits != DEOptionRestore && restoreBits != DEOptionContentRestore) return ErrorBadArgument;
    OperationScope operation(running_);
    PreparedCall call = Prepare(options, items, path);
    // Stricter than Backup, which stops only on failures: here any code other than ResultOk ends
    // the call before the start event.
    if (call.result != ResultOk) return call.result;
    Notify(options | DEPhaseStart, 0, 0, call.count, nullptr);
    const uint32_t* words = items->words;
    const uint32_t* selection = call.selection;
    uint32_t result = call.result;
    std::unique_ptr<CDEHandlerBase> userFiles;
    auto take = [&](const StepOutcome& outcome) {
      if (!outcome.ran) return false;
      result = FirstFailure(result, outcome.result);
      return EndsTheCall(outcome.result);
    };
    if (((words[1] | words[3]) & BackupUserFilesBit) != 0 &&
        take(RunStep({HandlerStep::UserFiles, FileAccessRead, false, true, options, words[1] | words[3],
                      words[2] | words[4], words[5]},
                     call.path.get(), &userFiles))) {
      return Finish(result);
    }
    CFileManager* files = dynamic_cast<CFileManager*>(userFiles.get());
    if ((options & DEOptionRestore) != 0 && (selection[1] & kDeviceFamilyBits) != 0) {
      const StepOutcome outcome = RunStep(
          {HandlerStep::DeviceFamily, FileAccessRead, false, true, options, selection[1], selection[2], words[5],
           files},
          call.path.get());
      // Without a device-family handler the restore ends here with the ErrorNotSupported that
      // RunStep answered.
      if (take(outcome) || outcome.missing) return Finish(result);
    }
    if ((options & DEOptionContentRestore) != 0 && (selection[3] & 0xFF) != 0 && core::IsKnownDeviceType(DeviceType())) {
      // A keep-alive that fires from here on repeats the content restore.
      rememberedStatus_.store(DEOptionContentRestore);
      rememberedContent_.store(words[3]);
      take(RunStep(
          {HandlerStep::ItemLevel, FileAccessRead, false, true, options, selection[3], selection[4], words[5], files},
          call.path.get()));
    }
    return Finish(result);
  });
}

// --- Notifications --------------------------------------------------------------

uint32_t CDEHandler::Notify(uint32_t status, uint32_t content, uint32_t detail, uint32_t value, const WCHAR* text) {
  core::Guarded([&] {
    std::unique_ptr<CNotifyItem> item(new (std::nothrow) CNotifyItem{status, content, detail, value, nullptr});
    // An event that cannot be allocated is dropped, and Notify still answers ResultOk, so lost
    // progress does not fail an operation.
    if (item == nullptr) return;
    if (text != nullptr) {
      // Copied because the item is delivered later from the queue, when the sender's text may be
      // gone.
      item->text.reset(SysAllocString(text));
      if (item->text == nullptr) return;
    }
    Post(item.release());
  });
  return ResultOk;
}

uint32_t CDEHandler::OnNotify(CNotifyItem* item) {
  // Takes ownership first, so that the item is freed on each return, also when it is not
  // delivered.
  std::unique_ptr<CNotifyItem> owned(item);
  if (item == nullptr) return ResultOk;
  core::Delivery delivery(PimDeHandleSet(), Handle());
  if (!delivery.Entered()) return ResultOk;
  // A slow phase is remembered and starts the keep-alive wait; any other event switches the wait
  // off and sets the counter back to 0.
  if (IsSlowPhase(item->status)) {
    rememberedStatus_.store(item->status);
    rememberedContent_.store(item->content);
    SetWaitTimeout(kKeepAliveMs);
  } else {
    SetWaitTimeout(INFINITE);
    keepAliveCounter_.store(0);
  }
  void* handle = Handle();
  // Only lent to the receivers: the string is freed with the item when this method returns.
  char16_t* text = item->text.get();
  CAutoLock hold(NotificationLock());
  ForEachRegistered(Registry::Callbacks, [&](void* member) {
    reinterpret_cast<DENotifyCallback>(member)(handle, item->status, item->content, item->detail, item->value, text);
  });
  for (Registry listeners : {Registry::Listeners, Registry::Interfaces}) {
    ForEachRegistered(listeners, [&](void* member) {
      static_cast<CDENotify*>(member)->DENotify(item->status, item->content, item->detail, item->value, text);
    });
  }
  return ResultOk;
}

uint32_t CDEHandler::OnTimeout(uint32_t) {
  if (GetWaitTimeout() == INFINITE) return ResultOk;
  // The counter's old value goes out as the event's value, so the first keep-alive carries 0 and
  // the next 1.
  auto* item = new (std::nothrow)
      CNotifyItem{rememberedStatus_.load(), rememberedContent_.load(), 0, keepAliveCounter_.fetch_add(1), nullptr};
  // Delivered directly instead of through the queue. OnNotify sees the remembered slow phase again
  // and renews the wait, so keep-alives repeat until another event arrives.
  if (item != nullptr) core::Guarded([&] { OnNotify(item); });
  return ResultOk;
}
