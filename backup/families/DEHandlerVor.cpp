// The two sequences of the description-driven handler: the content types in
// their order, each type's rules read from the phone's description, and
// the mode held around them.
#include "backup/families/DEHandlerVor.h"

#include <array>
#include <new>
#include <string_view>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/XrbSections.h"
#include "core/Guarded.h"
#include "core/device/DeviceHandler.h"
#include "platform/Text.h"

namespace {

// Each entry ties a content bit to the section that holds it in the backup file and to the place
// in the phone's description where its rules stand. RunBackup and RunRestore walk the same table,
// so its order decides the order of the sections. The whole-phone entry has to stay last: it
// leaves out files the earlier types have covered.
struct ContentType {
  uint32_t bit;
  const GUID* section;
  const char16_t* rulesPath;
};

// In the order both sequences take them.
constexpr std::array<ContentType, 6> kContentTypes = {{
    {BackupContactsBit, &backup::XrbSectionContacts, u"/BACKUP/CONTACTS"},
    {BackupCalendarBit, &backup::XrbSectionCalendar, u"/BACKUP/CALENDAR"},
    {BackupSettingsBit, &backup::XrbSectionSettings, u"/BACKUP/SETTINGS"},
    {BackupMessagesBit, &backup::XrbSectionMessages, u"/BACKUP/MESSAGES"},
    {BackupBookmarksBit, &backup::XrbSectionBookmarks, u"/BACKUP/BOOKMARKS"},
    {BackupFullBit, &backup::XrbSectionFull, u"/BACKUP/FULL"},
}};
constexpr uint32_t kFiveTypes = BackupContactsBit | BackupCalendarBit | BackupSettingsBit | BackupMessagesBit |
                                BackupBookmarksBit;
constexpr char16_t kUserDataPath[] = u"/BACKUP/USER_DATA";
constexpr char16_t kSystemFolder[] = u"\\\\C:\\System\\";
constexpr char16_t kCapabilityFolder[] = u"\\\\C:\\System\\Capability\\";

// Matches one single bit exactly; a mask of two bits, such as 3, finds no entry and gives null.
const ContentType* TypeOf(uint32_t bit) {
  for (const ContentType& type : kContentTypes) {
    if (type.bit == bit) return &type;
  }
  return nullptr;
}

// Throws the result code instead of returning it, so callers must run under core::Guarded, as
// RunBackup does.
platform::BstrOwner NewPath(std::u16string_view text) {
  platform::BstrOwner path(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
  if (path == nullptr) throw uint32_t{ErrorOutOfMemory};
  return path;
}

// Moves the strings over and leaves the source empty, so each path keeps one owner.
void Append(backup::DevicePathList& to, backup::DevicePathList& from) {
  for (platform::BstrOwner& path : from) to.push_back(std::move(path));
  from.clear();
}

bool RestartsAfterRestore(uint32_t deviceType) {
  return deviceType == DeviceTypeVorA || deviceType == DeviceTypeVorB || deviceType == DeviceTypeVorC ||
         deviceType == DeviceTypeVorD;
}

}  // namespace

namespace backup::vor {

const GUID* SectionOf(uint32_t contentBit) {
  const ContentType* type = TypeOf(contentBit);
  return type == nullptr ? nullptr : type->section;
}

void RuleLists::Clear() {
  for (DevicePathList* list :
       {&includeFiles, &includeFolders, &atomicFiles, &atomicFolders, &excludeFiles, &excludeFolders}) {
    list->clear();
  }
}

}  // namespace backup::vor

CDEHandlerVor::~CDEHandlerVor() { CloseSession(); }

uint32_t CDEHandlerVor::Cancel() {
  if (CancelEvent() != nullptr) SetEvent(CancelEvent());
  return ResultOk;
}

// The comparison is exact in letter case and needs the closing backslash: "\\C:\System\Apps\"
// stays, while "\\c:\system\apps\" and "\\C:\System" are dropped.
void CDEHandlerVor::KeepSystemFolders(backup::DevicePathList& folders) {
  std::erase_if(folders, [](const platform::BstrOwner& folder) {
    return !std::u16string_view(folder.get(), SysStringLen(folder.get())).starts_with(kSystemFolder);
  });
}

void CDEHandlerVor::Tell(uint32_t phase, uint32_t content, uint32_t detail, uint32_t value) {
  NotifyProgress(operation_, phase, content, detail, value, nullptr);
}

void CDEHandlerVor::TellOperation(uint32_t operation, uint32_t phase) {
  NotifyProgress(operation, phase, 0, 0, 0, nullptr);
}

void CDEHandlerVor::StartProgress(uint32_t count) {
  progressAccumulator_ = 0.0;
  SetProgressStep(count, &progressStep_);
}

// Records the cancel only when a loop asks with work still to do, so a cancel that arrives after
// the last type leaves a finished run successful.
bool CDEHandlerVor::CancelSeen() {
  if (!CancelRequested()) return false;
  stoppedByCancel_ = true;
  return true;
}

// --- Backup ------------------------------------------------------------------

uint32_t CDEHandlerVor::Backup(uint32_t options, uint32_t contentBits, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) {
  if (session_ != nullptr) return ErrorDeviceBusy;
  if ((options & DEOptionBackup) == 0) return ErrorBadArgument;
  operation_ = DEOptionBackup;
  stoppedByCancel_ = false;
  EnterRun();
  uint32_t result = core::Guarded([&] { return RunBackup(contentBits); });
  // Also after a thrown failure: the phone leaves its mode.
  if (session_ != nullptr) EndBackupMode(DEOptionBackup);
  reader_.reset();
  rules_.Clear();
  covered_.Clear();
  wholePhonePending_ = false;
  // A cancel replaces only a success; a failure that came first keeps its own code.
  if (stoppedByCancel_ && result == ResultOk) result = ErrorCancelled;
  LeaveRun();
  return result;
}

uint32_t CDEHandlerVor::RunBackup(uint32_t contentBits) {
  reader_.reset(new (std::nothrow) CDEContentFileWrapper());
  if (!reader_) return ErrorOutOfMemory;
  CDeviceHandler* device = Device();
  if (device == nullptr) return ErrorBadPointer;
  // Loaded before the mode command, so a description that cannot be read ends the run with the
  // phone still in its normal mode.
  core::ThrowIfFailed(reader_->Load(device->DeviceString(1)));
  // The mask also strips a whole-phone bit the caller passed: that section is planned only when
  // all five types are asked for. Four of them give four sections and no whole-phone one.
  uint32_t planned = contentBits & kFiveTypes;
  wholePhonePending_ = planned == kFiveTypes;
  if (wholePhonePending_) planned |= BackupFullBit;
  core::ThrowIfFailed(BeginBackupMode(DEOptionBackup));
  uint32_t result = ResultOk;
  for (const ContentType& type : kContentTypes) {
    if ((planned & type.bit) == 0) continue;
    // Tested after the skip above, so types that were not asked for never count as work left
    // behind by a cancel.
    if (result != ResultOk || CancelSeen()) break;
    // Takes planned by address because a type may withdraw the whole-phone bit, which this loop
    // tests later.
    const uint32_t typeResult = BackupType(type.bit, &planned);
    rules_.Clear();
    // MapError decides whether the run goes on: a type's failure that it maps to ResultOk lets the
    // next type start.
    result = MapError(typeResult);
  }
  return result;
}

uint32_t CDEHandlerVor::BackupType(uint32_t contentBit, uint32_t* planned) {
  const uint32_t rules = AddTypeRules(contentBit);
  *planned &= ~contentBit;
  if (rules != ResultOk) {
    Tell(DEPhaseError, contentBit, 0, rules);
    // The whole-phone section rests on all five types being read. When one type's rules fail, the
    // bit is taken out of the plan, so the section is skipped even if the loop goes on.
    if (contentBit != BackupFullBit && wholePhonePending_) {
      *planned &= ~BackupFullBit;
      wholePhonePending_ = false;
    }
    return rules;
  }
  const bool includes = !rules_.includeFiles.empty() || !rules_.includeFolders.empty();
  const bool atomics = !rules_.atomicFiles.empty() || !rules_.atomicFolders.empty();
  // The last value is the number of sub-items to expect, 0 to 2: include folders without any
  // atomic rules give 1, both kinds give 2.
  Tell(DEPhaseSectionBegin, contentBit, 0, (includes ? 1 : 0) + (atomics ? 1 : 0));
  // The phone's capability files belong to the phone, not to a backup.
  if (contentBit == BackupSettingsBit || contentBit == BackupFullBit) {
    rules_.excludeFolders.push_back(NewPath(kCapabilityFolder));
  }
  const uint32_t section = BackupContentType(contentBit);
  // Inside a begun section an error is told with content 0; the rules failure above comes before
  // the begin and so names its content bit.
  if (section != ResultOk) Tell(DEPhaseError, 0, 0, section);
  Tell(DEPhaseSectionEnd, 0, 0, 0);
  return section;
}

// The bit must be one from kContentTypes, since the entry found is used without a null test.
uint32_t CDEHandlerVor::AddTypeRules(uint32_t contentBit) {
  const ContentType* type = TypeOf(contentBit);
  backup::vor::RuleLists& r = rules_;
  const uint32_t result = reader_->GetContentRules(type->rulesPath, &r.includeFiles, &r.includeFolders,
                                                   &r.atomicFiles, &r.atomicFolders, &r.excludeFiles,
                                                   &r.excludeFolders);
  if (result != ResultOk) return result;
  if (contentBit == BackupSettingsBit) {
    backup::vor::RuleLists user;
    // What the user's data adds is taken as far as it reads.
    reader_->GetContentRules(kUserDataPath, &user.includeFiles, &user.includeFolders, &user.atomicFiles,
                             &user.atomicFolders, &user.excludeFiles, &user.excludeFolders);
    // Only the include folders are narrowed to the System tree; the user data's files, atomic
    // rules and exclusions are merged as they were read.
    KeepSystemFolders(user.includeFolders);
    Append(r.includeFiles, user.includeFiles);
    Append(r.includeFolders, user.includeFolders);
    Append(r.atomicFiles, user.atomicFiles);
    Append(r.atomicFolders, user.atomicFolders);
    Append(r.excludeFiles, user.excludeFiles);
    Append(r.excludeFolders, user.excludeFolders);
  } else if (contentBit == BackupFullBit) {
    // The whole-phone section keeps only the exclusions from the description. Its includes become
    // the two System trees below, and with no atomic rules it has a single sub-item.
    r.includeFiles.clear();
    r.includeFolders.clear();
    r.atomicFiles.clear();
    r.atomicFolders.clear();
    r.includeFolders.push_back(NewPath(kSystemFolder));
    // Without a device the second tree falls back to drive E.
    const bool secondDriveD = Device() != nullptr && Device()->DeviceType() == DeviceTypeVorC;
    r.includeFolders.push_back(NewPath(secondDriveD ? u"\\\\D:\\System\\" : u"\\\\E:\\System\\"));
  }
  return ResultOk;
}

// --- Restore -----------------------------------------------------------------

uint32_t CDEHandlerVor::Restore(uint32_t options, uint32_t contentBits, uint32_t, uint32_t,
                                const DEVICE_ACCESS_INFO*) {
  if (session_ != nullptr) return ErrorBadHandle;
  operation_ = DEOptionRestore;
  stoppedByCancel_ = false;
  EnterRun();
  if (options != DEOptionRestore) {
    LeaveRun();
    return ErrorBadArgument;
  }
  // Guarded apart from the run itself, so a phone that never entered restore mode gets no restart
  // notice.
  const uint32_t begun = core::Guarded([&] { return BeginBackupMode(DEOptionRestore); });
  if (begun != ResultOk) {
    // A begin that failed part way may have left the session open.
    if (session_ != nullptr) EndBackupMode(DEOptionRestore);
    LeaveRun();
    return begun;
  }
  uint32_t result = core::Guarded([&] { return RunRestore(contentBits); });
  if (session_ != nullptr) EndBackupMode(DEOptionRestore);
  // Announced after the mode has ended, and also when the restore failed or was cancelled.
  if (Device() != nullptr && RestartsAfterRestore(Device()->DeviceType())) {
    TellOperation(DEOptionRestore, DEPhaseRestart);
  }
  if (stoppedByCancel_ && result == ResultOk) result = ErrorCancelled;
  LeaveRun();
  return result;
}

uint32_t CDEHandlerVor::RunRestore(uint32_t contentBits) {
  uint32_t result = ResultOk;
  for (const ContentType& type : kContentTypes) {
    // Unlike the backup, the bits are not masked here, so the whole-phone section can be restored
    // on its own; bits outside the table are ignored.
    if ((contentBits & type.bit) == 0) continue;
    if (result != ResultOk || CancelSeen()) break;
    result = MapError(RestoreType(type.bit));
  }
  return result;
}

uint32_t CDEHandlerVor::RestoreType(uint32_t contentBit) {
  const uint32_t opened = OpenSection(*backup::vor::SectionOf(contentBit));
  if (opened != ResultOk) {
    Tell(DEPhaseError, contentBit, 0, opened);
    return opened;
  }
  Tell(DEPhaseSectionBegin, contentBit, 0, CountSectionItems(contentBit));
  // Guarded here as well, so that a thrown failure still closes the section and sends its end
  // notice.
  const uint32_t result = core::Guarded([&] { return RestoreSection(contentBit); });
  CloseSection();
  if (result != ResultOk) Tell(DEPhaseError, 0, 0, result);
  Tell(DEPhaseSectionEnd, 0, 0, 0);
  return result;
}
