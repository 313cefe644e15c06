// The task-protocol smartphone handler's two sequences: the whole phone
// backed up into the whole-device section (leading fields, owner records,
// public files, then the owner data by transfer data type) and restored
// from it, with the progress plan and the statuses of both.
#include <cmath>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/XrbSections.h"
#include "backup/families/DEHandlerVorSP.h"
#include "core/Guarded.h"

namespace {

constexpr uint32_t kOwnersSubItem = 0x1001;
constexpr uint16_t kSubItemEnd = 0xFFFF;
constexpr double kDataAndFileBudget = 94.0;
constexpr double kDataWeight = 9.0;

// A typed owner-data sub-item holds the entries of its transfer data type;
// an untyped one holds only its end marker.
struct OwnerDataSubItem {
  uint32_t id;
  const WCHAR* transferType;
};
constexpr OwnerDataSubItem kOwnerDataSubItems[] = {
    {0x1002, u"8"}, {0x1003, nullptr}, {0x1005, nullptr}, {0x1007, nullptr}, {0x1004, u"6"}, {0x1006, u"3"},
};
constexpr uint32_t kRestoredSubItems[] = {0x1003, 0x1005, 0x1007, 0x1004, 0x1006};

bool IsNegative(uint32_t result) { return static_cast<int32_t>(result) < 0; }

}  // namespace

void CDEHandlerVorSP::SendPercent(uint32_t operation, double progress) {
  progress_ = progress;
  Notify(operation | DEPhaseProgress, BackupFullBit, 0, static_cast<uint32_t>(progress_), nullptr);
}

// --- Backup ------------------------------------------------------------------------

uint32_t CDEHandlerVorSP::Backup(uint32_t options, uint32_t contentBits, uint32_t extraFlags, uint32_t,
                                 const DEVICE_ACCESS_INFO*) {
  bool modeOn = false;
  uint32_t result = ErrorBadArgument;
  if ((options & DEOptionBackup) != 0) {
    EnterRun();
    cancelSent_ = false;
    contentBits_ = contentBits;
    extraFlags_ = extraFlags;
    result = core::Guarded([&] { return RunBackup(modeOn); });
  }
  // Backup mode is left on every way out but a lost connection, which no
  // request would reach.
  if (modeOn && result != ErrorConnectionLost) SetBackupMode(false);
  LeaveRun();
  if (IsNegative(result)) {
    AbortSection();
  } else if (const uint32_t closed = CloseSection(); closed != ResultOk) {
    result = closed;
  }
  if (IsNegative(result)) Notify(DEOptionBackup | DEPhaseError, BackupFullBit, 0, result, nullptr);
  Notify(DEOptionBackup | DEPhaseSectionEnd, BackupFullBit, 0, 0, nullptr);
  fileSystem_.reset();
  codec_.Reset();
  return result;
}

uint32_t CDEHandlerVorSP::RunBackup(bool& modeOn) {
  if (const uint32_t created = CreateCodec(); created != ResultOk) return created;
  deviceOwners_.clear();
  if (const uint32_t connected = ConnectDevice(DEOptionBackup); connected != ResultOk) return connected;
  NotifyProgress(DEOptionBackup, DEPhaseSectionBegin, BackupFullBit, 0, 0, nullptr);
  BuildDeviceDrives(true);
  SendPercent(DEOptionBackup, 0.0);
  if (const uint32_t updated = UpdateDeviceInfo(); IsNegative(updated)) return updated;
  SendPercent(DEOptionBackup, 1.0);
  if (const uint32_t listed = ListDataOwners(); IsNegative(listed)) return listed;
  SendPercent(DEOptionBackup, 2.0);
  if (const uint32_t switched = SetBackupMode(true); IsNegative(switched)) return switched;
  modeOn = true;
  if (const uint32_t begun = BeginSection(backup::XrbSectionFull); begun != ResultOk) return begun;
  SendPercent(DEOptionBackup, 3.0);
  PublicFileList files;
  double dataTotal = 0.0;
  if (const uint32_t sized = SizeBackup(files, dataTotal); sized != ResultOk) {
    AbortSection();
    return sized;
  }
  SendPercent(DEOptionBackup, 4.0);
  uint32_t result = WriteDataOwners();
  if (result == ResultOk) {
    if ((contentBits_ & BackupFullBit) != 0) FilterPublicFiles(&files);
    double fileTotal = 0.0;
    for (const auto& file : files) fileTotal += static_cast<double>(file->size);
    const double both = dataTotal + fileTotal;
    const double dataShare = both == 0.0 ? 0.0 : std::trunc(dataTotal / both * kDataAndFileBudget);
    const double fileShare = std::trunc(kDataAndFileBudget - dataShare);
    if (const uint32_t lost = RefreshBeforeFiles(); lost != ResultOk) return lost;
    result = BackupPublicFiles(files, fileTotal, fileShare);
    if (result == ResultOk) {
      if (const uint32_t stopped = BackupOwnerData(dataShare); stopped != ResultOk) return stopped;
      SendPercent(DEOptionBackup, 99.0);
    }
  }
  modeOn = false;
  const uint32_t switchedOff = SetBackupMode(false);
  if (result == ResultOk) result = switchedOff;
  SendPercent(DEOptionBackup, 100.0);
  return result;
}

// The sizes before anything is written: the owners' data (nine times its
// bytes, as the progress weighs it) and the public files.
uint32_t CDEHandlerVorSP::SizeBackup(PublicFileList& files, double& dataTotal) {
  if (const uint32_t sized = GetDataSize(); IsNegative(sized)) return sized;
  uint64_t bytes = 0;
  for (const auto& [uid, first] : deviceOwners_) {
    if (CancelRequested()) break;
    for (const CSPDataOwner* record = first.get(); record != nullptr; record = record->next.get()) {
      bytes += record->dataSize;
    }
  }
  if (CancelRequested()) return ErrorCancelled;
  dataTotal = kDataWeight * static_cast<double>(bytes);
  const uint32_t collected = CollectPublicFiles(&files);
  return IsNegative(collected) ? collected : ResultOk;
}

// The section's leading fields and sub-item 0x1001: every record of every
// owner, the UID repeated in each record of its chain.
uint32_t CDEHandlerVorSP::WriteDataOwners() {
  WriteWord(backupFormatVersion_);
  WriteString(deviceConMLVersion_.get());
  if (const uint32_t begun = BeginSubItem(kOwnersSubItem); begun != ResultOk) return begun;
  WriteDWord(static_cast<uint32_t>(deviceOwners_.size()));
  for (const auto& [uid, first] : deviceOwners_) {
    if (CancelRequested()) break;
    for (const CSPDataOwner* record = first.get(); record != nullptr; record = record->next.get()) {
      WriteOwnerRecord(uid.get(), *record);
    }
  }
  if (CancelRequested()) {
    CloseSubItem();
    return ErrorCancelled;
  }
  return EndSubItem();
}

void CDEHandlerVorSP::WriteOwnerRecord(BSTR uid, const CSPDataOwner& record) {
  WriteString(uid);
  WriteDWord(static_cast<uint32_t>(record.type));
  WriteDWord(record.sizeReplyValue);
  WriteDWord(record.options);
  WriteString(record.packageName.get());
  WriteDWord(static_cast<uint32_t>(record.drives.size()));
  for (const platform::BstrOwner& drive : record.drives) WriteString(drive.get());
  WriteDWord(static_cast<uint32_t>(record.publicFiles.size()));
  for (const platform::BstrOwner& file : record.publicFiles) WriteString(file.get());
  WriteByte(record.next ? 1 : 0);
}

// What the phone says before the files are read; only a lost connection
// stops the backup here.
uint32_t CDEHandlerVorSP::RefreshBeforeFiles() {
  if (UpdateDeviceInfo() == ErrorConnectionLost) return ErrorConnectionLost;
  if (GetDataOwnerStatus() == ErrorConnectionLost) return ErrorConnectionLost;
  return ResultOk;
}

// Sub-item 0x1008: the count, then one record per file, the progress moved
// by each file's share of the files' bytes.
uint32_t CDEHandlerVorSP::BackupPublicFiles(const PublicFileList& files, double fileTotal, double fileShare) {
  SendPercent(DEOptionBackup, 5.0);
  uint32_t result = BeginSubItem(backup::SPItemPublicFiles);
  if (result == ResultOk) {
    WriteDWord(static_cast<uint32_t>(files.size()));
    for (const auto& file : files) {
      const uint32_t written = BackupPublicFile(*file);
      // Files that are all empty move nothing.
      const double moved = fileTotal == 0.0 ? 0.0 : static_cast<double>(file->size) / fileTotal * fileShare;
      SendPercent(DEOptionBackup, progress_ + moved);
      result = MapError(CancelRequested() ? ErrorCancelled : written);
      if (result != ResultOk) break;
    }
    if (result == ResultOk) {
      EndSubItem();
    } else {
      CloseSubItem();
    }
  }
  privateHeap_.reset();
  SendPercent(DEOptionBackup, fileShare + 5.0);
  return result;
}

// The owner-data sub-items; a failure that ends the backup is answered.
uint32_t CDEHandlerVorSP::BackupOwnerData(double dataShare) {
  for (const OwnerDataSubItem& item : kOwnerDataSubItems) {
    if (BeginSubItem(item.id) != ResultOk) continue;
    uint32_t fetched = ResultOk;
    if (item.transferType != nullptr) {
      const platform::BstrOwner transferType(SysAllocString(item.transferType));
      if (!transferType) throw uint32_t{ErrorOutOfMemory};
      fetched = RequestAllData(transferType.get(), dataShare / 3.0);
    }
    WriteWord(kSubItemEnd);
    EndSubItem();
    if (const uint32_t stop = MapError(fetched); stop != ResultOk) return stop;
  }
  return CancelRequested() ? ErrorCancelled : ResultOk;
}

// --- Restore -----------------------------------------------------------------------

uint32_t CDEHandlerVorSP::Restore(uint32_t options, uint32_t contentBits, uint32_t extraFlags, uint32_t,
                                  const DEVICE_ACCESS_INFO*) {
  uint32_t result = ErrorBadArgument;
  if (options == DEOptionRestore) {
    contentBits_ = contentBits;
    extraFlags_ = extraFlags;
    result = core::Guarded([&] { return RunRestore(); });
  }
  storedOwners_.clear();
  deviceOwners_.clear();
  LeaveRun();
  if (IsNegative(result)) {
    CloseSection();
    Notify(DEOptionRestore | DEPhaseError, BackupFullBit, 0, result, nullptr);
  }
  Notify(DEOptionRestore | DEPhaseSectionEnd, BackupFullBit, 0, 0, nullptr);
  fileSystem_.reset();
  codec_.Reset();
  return result;
}

uint32_t CDEHandlerVorSP::RunRestore() {
  if (const uint32_t created = CreateCodec(); created != ResultOk) return created;
  if (const uint32_t connected = ConnectDevice(DEOptionRestore); connected != ResultOk) return connected;
  EnterRun();
  cancelSent_ = false;
  storedOwners_.clear();
  deviceOwners_.clear();
  progress_ = 0.0;
  firstRestoreFailure_ = ResultOk;
  if (const uint32_t opened = OpenSection(backup::XrbSectionFull); opened != ResultOk) return opened;
  NotifyProgress(DEOptionRestore, DEPhaseSectionBegin, BackupFullBit, 0, 0, nullptr);
  sectionLength_ = GetSectionLength();
  if (const uint32_t read = ReadLeadingFields(); read != ResultOk) return read;
  SendPercent(DEOptionRestore, 0.0);
  BuildDeviceDrives(false);
  if (const uint32_t updated = UpdateDeviceInfo(); IsNegative(updated)) return updated;
  SendPercent(DEOptionRestore, 1.0);
  if (const uint32_t listed = ListDataOwners(); IsNegative(listed)) return listed;
  SendPercent(DEOptionRestore, 2.0);
  if (backupFormatVersion_ == 0) return ErrorBadBackupFile;
  if (const uint32_t owners = RestoreReadOwners(); IsNegative(owners)) return owners;
  // Without restore mode the phone takes no data: nothing is written and
  // nothing asks for a reboot.
  if (const uint32_t switched = SetRestoreMode(true); switched != ResultOk) return switched;
  if (const uint32_t lost = RestoreContents(); lost != ResultOk) return lost;
  if (CancelRequested()) return ErrorCancelled;
  RebootIfRequired();
  SendPercent(DEOptionRestore, 100.0);
  const uint32_t closed = CloseSection();
  return firstRestoreFailure_ != ResultOk ? firstRestoreFailure_ : closed;
}

// The format version into the handler; the stored ConML version is passed
// over.
uint32_t CDEHandlerVorSP::ReadLeadingFields() {
  if (!CountFits(1, sizeof(uint16_t))) return ErrorBadSection;
  backupFormatVersion_ = ReadWord();
  BSTR version = nullptr;
  const uint32_t read = ReadStringWithin(&version);
  SysFreeString(version);
  return read;
}

// The owners' data and the public files to the phone in restore mode; only
// a lost connection is answered, other failures are kept as the first one.
uint32_t CDEHandlerVorSP::RestoreContents() {
  auto step = [&](uint32_t result) {
    if (result == ErrorConnectionLost) return true;
    if (IsNegative(result) && firstRestoreFailure_ == ResultOk) firstRestoreFailure_ = result;
    return false;
  };
  if (UpdateDeviceInfo() == ErrorConnectionLost) return ErrorConnectionLost;
  SendPercent(DEOptionRestore, 3.0);
  // The owners' readiness is known before the first entries go: a Type 1
  // owner takes its entry only once it reports itself ready, and the owner
  // listing reports no readiness.
  if (GetDataOwnerStatus() == ErrorConnectionLost) return ErrorConnectionLost;
  if (step(RestoreSection(0x1002))) return ErrorConnectionLost;
  if (GetDataOwnerStatus() == ErrorConnectionLost) return ErrorConnectionLost;
  for (uint32_t id : kRestoredSubItems) {
    if (step(RestoreSection(id))) return ErrorConnectionLost;
  }
  if (step(RestorePublicFiles())) return ErrorConnectionLost;
  privateHeap_.reset();
  SendPercent(DEOptionRestore, 98.0);
  SetRestoreMode(false);
  SendPercent(DEOptionRestore, 99.0);
  return ResultOk;
}
