#include "backup/families/DEHandlerQel.h"

#include <algorithm>
#include <utility>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/XrbSections.h"
#include "core/Guarded.h"
#include "core/device/DeviceHandler.h"
#include "core/vesk/VeskApi.h"
#include "outside/Ostrum.h"

namespace {

bool IsFailure(uint32_t result) { return static_cast<int32_t>(result) < 0; }

// The codes that end a backup's section loop.
bool StopsBackup(uint32_t result) {
  switch (result) {
    case ErrorDeviceRequest:
    case ErrorBadHandle:
    case ErrorOutOfMemory:
    case ErrorCancelled:
    case ErrorNoConnection:
    case ErrorConnectionFailed:
    case ErrorUnknownKind:
    case ErrorConnectionLost:
    case ErrorBadSection:
      return true;
    default:
      return false;
  }
}

}  // namespace

CDEHandlerQel::CDEHandlerQel() : CDEHandlerQel(backup::qel::FeaturePhoneSections()) {}

CDEHandlerQel::CDEHandlerQel(std::vector<backup::qel::SectionRow> sections) : sections_(std::move(sections)) {
  VeskAPI_Initialize(VeskCallerVersion, 0);
}

CDEHandlerQel::~CDEHandlerQel() {
  CloseHandles();
  VeskAPI_Terminate(0);
}

uint32_t CDEHandlerQel::Cancel() {
  if (CancelEvent() == nullptr) return ErrorUnexpected;
  return SignalCancel();
}

void CDEHandlerQel::Tell(uint32_t phase, uint32_t content, uint32_t detail, uint32_t value) {
  NotifyProgress(operation_, phase, content, detail, value, nullptr);
}

uint32_t CDEHandlerQel::Stored(uint32_t written) {
  if (written != ResultOk && sectionWriteFailure_ == ResultOk) sectionWriteFailure_ = written;
  return written;
}

uint32_t CDEHandlerQel::SendMessage(uint32_t messageId, void* payload) {
  return VeskSendMessage(connection_, messageId, payload);
}

uint32_t CDEHandlerQel::ResultOfSend(uint32_t status) {
  if (status == ResultOk) return ResultOk;
  // The layer's own failures: those that end a run keep their code.
  if (IsFailure(status)) return MapError(status) != ResultOk ? status : ErrorUnexpected;
  return MapVeskError(status);
}

uint32_t CDEHandlerQel::Send(uint32_t messageId, void* payload) {
  return ResultOfSend(SendMessage(messageId, payload));
}

void CDEHandlerQel::StartProgress(uint32_t count) {
  progressAccumulator_ = 0.0;
  SetProgressStep(count, &progressStep_);
}

uint32_t CDEHandlerQel::StepProgress() { return AdvanceProgress(progressStep_, &progressAccumulator_); }

// --- Connection and file system ------------------------------------------------

uint32_t CDEHandlerQel::OpenConnection() {
  CDeviceHandler* device = Device();
  if (device == nullptr) return ErrorBadPointer;
  // The connection gets a copy: only the file system may settle the medium.
  uint32_t media = device->ConnectionMedia();
  VeskConnection opened = nullptr;
  // Device string 1 is the serial number.
  const uint32_t result = VeskOpenConnectionUsingSN(device->DeviceString(1), &media, &opened);
  if (result != ResultOk) {
    if (opened != nullptr) VeskCloseConnection(opened);
    return result;
  }
  connection_ = opened;
  return ResultOk;
}

uint32_t CDEHandlerQel::OpenFileSystem() {
  if (fileSystem_ != nullptr) return ResultOk;
  CDeviceHandler* device = Device();
  if (device == nullptr || device->DeviceString(1) == nullptr || SysStringLen(device->DeviceString(1)) == 0) {
    return ErrorBadPointer;
  }
  uint32_t media = device->ConnectionMedia();
  uint32_t deviceId = 0;
  HANDLE opened = nullptr;
  const uint32_t result = OstrumOpenFS(device->DeviceString(1), &media, &opened, &deviceId);
  if (result != ResultOk) return result;
  fileSystem_ = opened;
  device->SetConnectionMedia(media);
  return ResultOk;
}

void CDEHandlerQel::CloseHandles() {
  if (fileSystem_ != nullptr) OstrumCloseFS(std::exchange(fileSystem_, nullptr));
  if (connection_ != nullptr) VeskCloseConnection(std::exchange(connection_, nullptr));
}

// --- Backup ----------------------------------------------------------------------

CDEHandlerQel::RunScope::RunScope(CDEHandlerQel& handler) : handler_(handler) { handler_.EnterRun(); }

CDEHandlerQel::RunScope::~RunScope() {
  handler_.CloseHandles();
  handler_.LeaveRun();
}

uint32_t CDEHandlerQel::Start(uint32_t operation, uint32_t options, const DEVICE_ACCESS_INFO* access) {
  if ((options & operation) == 0) return ErrorBadArgument;
  operation_ = operation;
  access_ = access != nullptr ? *access : DEVICE_ACCESS_INFO{};
  Tell(DEPhaseConnecting, 0, 0, 0);
  return ResultOk;
}

uint32_t CDEHandlerQel::Backup(uint32_t options, uint32_t contentBits, uint32_t, uint32_t,
                               const DEVICE_ACCESS_INFO* access) {
  return core::Guarded([&]() -> uint32_t {
    if (Busy()) return ErrorDeviceBusy;
    const RunScope run(*this);
    const uint32_t started = Start(DEOptionBackup, options, access);
    if (started != ResultOk) return started;
    uint32_t result = OpenConnection();
    if (result == ResultOk &&
        (access_.textMessages == AccessMethodFiles || access_.multimediaMessages == AccessMethodFiles)) {
      result = OpenFileSystem();
    }
    if (result != ResultOk) Tell(DEPhaseError, 0, 0, result);
    Tell(DEPhaseConnected, 0, 0, 0);
    uint32_t failure = result;
    uint32_t written = 0;
    for (const backup::qel::SectionRow& row : sections_) {
      if (result != ResultOk || !Connected() || Cancelled()) break;
      if ((contentBits & row.contentBit) == 0) continue;
      result = BackupPass(row, &written, &failure);
    }
    Tell(DEPhaseDisconnecting, 0, 0, 0);
    CloseHandles();
    Tell(DEPhaseDisconnected, 0, 0, 0);
    if (Cancelled()) return ErrorCancelled;
    if (failure != ResultOk) return failure;
    return written == 0 ? ErrorUnexpected : ResultOk;
  });
}

uint32_t CDEHandlerQel::BackupPass(const backup::qel::SectionRow& row, uint32_t* written, uint32_t* failure) {
  Tell(DEPhaseSectionBegin, row.contentBit, 0, row.parts ? row.parts(*this) : 0);
  sectionWriteFailure_ = ResultOk;
  bool begun = false;
  uint32_t result = row.check ? row.check(*this) : ResultOk;
  if (result == ResultOk) {
    result = BeginSection(row.section);
    begun = result == ResultOk;
    if (begun) result = row.backup(*this);
  }
  // A section the container did not take is lost, whatever its code said.
  if (begun && sectionWriteFailure_ != ResultOk && !StopsBackup(result)) result = sectionWriteFailure_;
  if (result == ResultOk) {
    result = CloseSection();
    if (result == ResultOk) ++*written;
  } else if (begun) {
    AbortSection();
  }
  const bool stops = StopsBackup(result);
  if (result == ErrorNoConnection || result == ErrorConnectionFailed) result = ErrorConnectionLost;
  if (result != ResultOk) Tell(DEPhaseError, 0, 0, result);
  if (LosesSection(result, false) && *failure == ResultOk) *failure = result;
  Tell(DEPhaseSectionEnd, 0, 0, 0);
  return stops ? result : ResultOk;
}

// --- Restore ---------------------------------------------------------------------

uint32_t CDEHandlerQel::Restore(uint32_t options, uint32_t contentBits, uint32_t subBits, uint32_t,
                                const DEVICE_ACCESS_INFO* access) {
  return core::Guarded([&]() -> uint32_t {
    if (Busy()) return ErrorBadHandle;
    const RunScope run(*this);
    const uint32_t started = Start(DEOptionRestore, options, access);
    if (started != ResultOk) return started;
    uint32_t failure = OpenConnection();
    const bool messageFiles =
        access_.textMessages == AccessMethodFiles || access_.multimediaMessages == AccessMethodFiles;
    if (failure == ResultOk && messageFiles && (subBits & (BackupSubSms | BackupSubMms)) != 0) {
      failure = OpenFileSystem();
      if (failure != ResultOk) CloseHandles();
    }
    Tell(DEPhaseConnected, 0, 0, 0);
    uint32_t classified = ResultOk;
    for (const backup::qel::SectionRow& row : sections_) {
      if (!Connected() || classified != ResultOk || Cancelled()) break;
      if ((contentBits & row.contentBit) == 0) continue;
      classified = RestorePass(row, &failure);
    }
    Tell(DEPhaseDisconnecting, 0, 0, 0);
    CloseHandles();
    Tell(DEPhaseDisconnected, 0, 0, 0);
    const uint32_t result = Cancelled() ? ErrorCancelled : failure;
    Tell(DEPhaseRestoreDone, 0, 0, 0);
    return result;
  });
}

uint32_t CDEHandlerQel::RestorePass(const backup::qel::SectionRow& row, uint32_t* failure) {
  uint32_t result = OpenSection(row.section);
  if (result != ResultOk) {
    Tell(DEPhaseError, row.contentBit, 0, result);
    // A section the file does not hold is passed over; one it lists but
    // cannot open is lost.
    if (HasSection(row.section) && *failure == ResultOk) *failure = result;
    return MapError(result);
  }
  uint32_t parts = CountSectionItems(row.contentBit);
  if (row.contentBit == BackupMessagesBit) parts = std::max(parts, 1u);
  Tell(DEPhaseSectionBegin, row.contentBit, 0, parts);
  result = row.restore(*this);
  CloseSection();
  if (result != ResultOk) Tell(DEPhaseError, 0, 0, result);
  Tell(DEPhaseSectionEnd, 0, 0, 0);
  const uint32_t stop = MapError(result);
  // A content this phone does not take yet is reported, not answered: callers
  // restore whatever a file holds.
  if (LosesSection(result, true) && result != ErrorNotSupported && *failure == ResultOk) {
    *failure = stop != ResultOk ? stop : result;
  }
  return stop;
}

// --- The feature phone's sections -----------------------------------------------------

namespace backup::qel {

namespace {

uint32_t CalendarMethodPresent(CDEHandlerQel& handler) {
  DEVICE_ACCESS_INFO fresh{};
  CDeviceHandler* device = handler.Device();
  if (device == nullptr || IsFailure(device->GetAccessMethods(&fresh)) || fresh.calendar == AccessMethodNone) {
    return ErrorNotSupported;
  }
  return ResultOk;
}

uint32_t BookmarkMethodPresent(CDEHandlerQel& handler) {
  return handler.Access().bookmarks == AccessMethodNone ? ErrorNotSupported : ResultOk;
}

// The file form when the phone has the bookmark folder, else the message form.
uint32_t BackupBookmarksSection(CDEHandlerQel& handler) {
  if (handler.DeviceFolderExists(kBookmarkRoot) == ResultOk) return handler.BackupBookmarksFolder();
  return handler.BackupBookmarksByMessage();
}

uint32_t RestoreBookmarksSection(CDEHandlerQel& handler) {
  switch (handler.ReadByte()) {
    case SectionFormatMessages: {
      const uint32_t cleared = handler.ClearBookmarks();
      return cleared != ResultOk ? cleared : handler.RestoreStoredBookmarks();
    }
    case SectionFormatFiles:
      return handler.RestoreBookmarksFolder();
    default:
      return ErrorUnknownKind;
  }
}

// A section of messages whose content on the phone is cleared before it is
// written back. The format is read before the phone is cleared: a section of
// another format restores nothing and the phone keeps what it holds. A clear
// whose failure ends the run ends the section with it; one that must succeed
// and fails otherwise gives ErrorDeviceRequest.
uint32_t RestoreOverCleared(CDEHandlerQel& handler, const SectionStep& clear, bool clearMustSucceed,
                            const SectionStep& restore) {
  if (handler.ReadByte() != SectionFormatMessages) return ErrorBadBackupFile;
  const uint32_t cleared = clear(handler);
  if (CDEHandlerBase::MapError(cleared) != ResultOk) return cleared;
  if (clearMustSucceed && cleared != ResultOk) return ErrorDeviceRequest;
  return restore(handler);
}

// The message form when the phone gives its text messages by message, else
// the file form when it keeps text or multimedia messages as files.
uint32_t BackupMessagesSection(CDEHandlerQel& handler) {
  const DEVICE_ACCESS_INFO& access = handler.Access();
  if (access.textMessages == AccessMethodVesk) return handler.BackupMessagesByMessage();
  if (access.textMessages == AccessMethodFiles || access.multimediaMessages == AccessMethodFiles) {
    return handler.BackupMessagesByFiles();
  }
  return ErrorNotFound;
}

// The message form clears the phone first; a folder the clear could not
// empty is reported and the stored messages still go back. The file form
// tells the phone of a restore that succeeded; one that failed keeps a code
// that ends the run.
uint32_t RestoreMessagesSection(CDEHandlerQel& handler) {
  switch (handler.ReadByte()) {
    case SectionFormatMessages: {
      const uint32_t cleared = handler.ClearMessageFolders();
      if (CDEHandlerBase::MapError(cleared) != ResultOk) return cleared;
      const uint32_t restored = handler.RestoreMessagesByMessage();
      return restored != ResultOk ? restored : cleared;
    }
    case SectionFormatFiles: {
      const uint32_t restored = handler.RestoreMessagesByFiles();
      if (restored == ResultOk) {
        handler.SendMessage(VeskMsgMessageRestoreDone, nullptr);
        return ResultOk;
      }
      return CDEHandlerBase::MapError(restored) != ResultOk ? restored : ErrorDeviceRequest;
    }
    default:
      return ErrorUnknownKind;
  }
}

// The phone memory is emptied before its entries are written back; a clear
// that fails leaves the phone's own entries beside those restored.
uint32_t RestoreContactsSection(CDEHandlerQel& handler) {
  return RestoreOverCleared(
      handler, [](CDEHandlerQel& self) { return self.ClearPhonebook(); }, false,
      [](CDEHandlerQel& self) { return self.RestoreContacts(); });
}

uint32_t RestoreCalendarSection(CDEHandlerQel& handler) {
  return RestoreOverCleared(
      handler, [](CDEHandlerQel& self) { return self.ClearCalendar(); }, true,
      [](CDEHandlerQel& self) { return self.RestoreCalendar(); });
}

}  // namespace

std::vector<SectionRow> FeaturePhoneSections() {
  return {
      {BackupContactsBit, XrbSectionContacts, nullptr, [](CDEHandlerQel& handler) { return handler.BackupContacts(); },
       RestoreContactsSection, [](const CDEHandlerQel&) { return uint32_t{2}; }},
      {BackupCalendarBit, XrbSectionCalendar, CalendarMethodPresent,
       [](CDEHandlerQel& handler) { return handler.BackupCalendar(); }, RestoreCalendarSection,
       [](const CDEHandlerQel&) { return uint32_t{3}; }},
      {BackupSettingsBit, XrbSectionSettings, {},
       [](CDEHandlerQel& handler) { return handler.BackupSettingsFolders(); },
       [](CDEHandlerQel& handler) { return handler.RestoreSettingsFolders(); },
       [](const CDEHandlerQel&) { return uint32_t{12}; }},
      {BackupMessagesBit, XrbSectionMessages, {}, BackupMessagesSection, RestoreMessagesSection,
       [](const CDEHandlerQel& handler) { return handler.Access().textMessages == AccessMethodVesk ? 1u : 2u; }},
      {BackupBookmarksBit, XrbSectionBookmarks, BookmarkMethodPresent, BackupBookmarksSection,
       RestoreBookmarksSection,
       [](const CDEHandlerQel&) { return uint32_t{1}; }},
  };
}

}  // namespace backup::qel
