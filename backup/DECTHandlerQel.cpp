#include "backup/DECTHandlerQel.h"

#include <cstring>
#include <vector>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/BackupRecords.h"
#include "backup/ContentTransferRecords.h"
#include "backup/XrbSections.h"
#include "core/Guarded.h"
#include "core/device/DeviceHandler.h"
#include "core/device/OnScopeExit.h"
#include "platform/CodePages.h"

namespace {

using backup::ContentRecordReader;
using backup::FolderTree;
using backup::IdList;

constexpr uint32_t kBackup = DEOptionContentBackup;
constexpr uint32_t kRestore = DEOptionContentRestore;

bool IsFailure(uint32_t result) { return static_cast<int32_t>(result) < 0; }

// The larger of two records read into one zeroed block.
union ItemRecord {
  uint32_t size;
  VERSIT_DATA versit;
  CA_NOTE_DATA note;
  CA_MMS_DATA mms;
};

uint32_t RecordSize(uint32_t contentType, uint32_t format) {
  if (format == ItemDataVersit) return sizeof(VERSIT_DATA);
  return contentType == ContentNotes ? sizeof(CA_NOTE_DATA) : sizeof(CA_MMS_DATA);
}

CA_ITEM_ID ItemIdIn(uint32_t folderId) {
  CA_ITEM_ID id{};
  id.size = sizeof(CA_ITEM_ID);
  id.folderId = folderId;
  return id;
}

// The sub bits of `subBits` among `of`, counted.
uint32_t SelectedCount(uint32_t subBits, uint32_t first, uint32_t second) {
  return ((subBits & first) != 0 ? 1 : 0) + ((subBits & second) != 0 ? 1 : 0);
}

const CA_FOLDER_INFO* DirectSubFolder(const CA_FOLDER_INFO& root, uint32_t folderId) {
  for (uint32_t at = 0; at < root.subFolderCount && root.subFolders != nullptr; ++at) {
    if (root.subFolders[at].folderId == folderId) return &root.subFolders[at];
  }
  return nullptr;
}

const CA_FOLDER_INFO* DirectSubFolderNamed(const CA_FOLDER_INFO& root, const WCHAR* name) {
  if (name == nullptr) return nullptr;
  for (uint32_t at = 0; at < root.subFolderCount && root.subFolders != nullptr; ++at) {
    const BSTR folderName = root.subFolders[at].name;
    if (folderName != nullptr && _wcsicmp(folderName, name) == 0) return &root.subFolders[at];
  }
  return nullptr;
}

// The open sub-item's payload, or the section's rest when its extent is unknown.
uint64_t SubItemEnd(CFileAccess& file, uint32_t id) {
  uint64_t begin = 0;
  uint64_t end = 0;
  if (file.GetSubItemExtent(id, &begin, &end) != ResultOk) return file.GetSectionEnd();
  return end;
}

}  // namespace

// --- Notifications and the filter ----------------------------------------------

void CDECTHandlerQel::Tell(uint32_t operation, uint32_t phase, uint32_t content, uint32_t detail, uint32_t value) {
  NotifyProgress(operation, phase, content, detail, value, nullptr);
}

void CDECTHandlerQel::StartProgress(uint32_t count) {
  progressAccumulator_ = 0.0;
  SetProgressStep(count, &progressStep_);
}

uint32_t CDECTHandlerQel::CheckCancel(uint32_t result) {
  if (result == ErrorCancelled || result == ErrorConnectionLost || result == ErrorDeviceBusy ||
      result == ErrorOutOfMemory) {
    return result;
  }
  if (CancelEvent() == nullptr || WaitForSingleObject(CancelEvent(), 0) != WAIT_TIMEOUT) return ErrorCancelled;
  return result == ErrorBadHandle ? ErrorConnectionLost : ResultOk;
}

uint32_t CDECTHandlerQel::OpenStep(OpenedStep& step, uint32_t contentType, uint16_t method, uint32_t operation,
                                   uint32_t contentBit, uint32_t detail, uint32_t noClass, bool readTree) {
  step.content = backup::MakeContent(contentType, method);
  if (step.content == nullptr) return noClass;
  Tell(operation, DEPhaseConnecting, contentBit, detail, 0);
  uint32_t media = Device()->ConnectionMedia();
  const uint32_t opened = step.content->Open(Device()->DeviceString(1), &media);
  Tell(operation, DEPhaseConnected, contentBit, detail, 0);
  if (opened != ResultOk) return opened;
  step.connection.emplace(*step.content);
  if (readTree) core::ThrowIfFailed(step.content->GetFolderInfo(&step.tree.root));
  step.buffer = backup::MakeBuffer(*step.content);
  return ResultOk;
}

// --- Backup -------------------------------------------------------------------

uint32_t CDECTHandlerQel::BackupSection(uint32_t content, uint32_t detail, const GUID& section, const Step& write) {
  Tell(kBackup, DEPhaseSectionBegin, content, detail, 0);
  uint32_t result = BeginSection(section);
  if (result == ResultOk) {
    result = core::Guarded(write);
    if (result == ResultOk) {
      result = CloseSection();
    } else {
      AbortSection();
    }
  }
  if (result != ResultOk) Tell(kBackup, DEPhaseError, content, detail, result);
  Tell(kBackup, DEPhaseSectionEnd, content, detail, 0);
  return result;
}

uint32_t CDECTHandlerQel::Backup(uint32_t, uint32_t contentBits, uint32_t subBits, uint32_t,
                                 const DEVICE_ACCESS_INFO* access) {
  return core::Guarded([&]() -> uint32_t {
    if (Device() == nullptr) return ErrorBadArgument;
    const DEVICE_ACCESS_INFO methods = access != nullptr ? *access : DEVICE_ACCESS_INFO{};
    EnterRun();
    const core::OnScopeExit leave([this] { LeaveRun(); });
    operNotify_.Reset();
    uint32_t result = ResultOk;

    if ((contentBits & BackupContactsBit) != 0) {
      result = CheckCancel(BackupSection(BackupContactsBit, 0, backup::XrbSectionVCard,
                                         [&] { return BackupVersitContent(ContentContacts); }));
      if (IsFailure(result)) return result;
    }

    // A content of two sub-sections: begin, each selected one while nothing
    // fatal happened, the content's error and end. Its result after CheckCancel.
    auto twoParts = [&](uint32_t content, uint32_t firstBit, const GUID& firstSection, const Step& first,
                        uint32_t secondBit, const GUID& secondSection, const Step& second) {
      Tell(kBackup, DEPhaseSectionBegin, content, 0, SelectedCount(subBits, firstBit, secondBit));
      uint32_t firstRaw = ErrorNotFound;
      uint32_t secondRaw = ErrorNotFound;
      if ((subBits & firstBit) != 0) {
        firstRaw = BackupSection(content, firstBit, firstSection, first);
        result = CheckCancel(firstRaw);
      }
      if ((subBits & secondBit) != 0 && !IsFailure(result)) {
        secondRaw = BackupSection(content, secondBit, secondSection, second);
        result = CheckCancel(secondRaw);
      }
      const uint32_t contentResult = firstRaw != ResultOk && secondRaw != ResultOk ? firstRaw : result;
      if (contentResult != ResultOk) Tell(kBackup, DEPhaseError, content, 0, contentResult);
      Tell(kBackup, DEPhaseSectionEnd, content, 0, 0);
      return CheckCancel(contentResult);
    };

    if ((contentBits & BackupCalendarBit) != 0) {
      result = twoParts(
          BackupCalendarBit, BackupSubCalendar, backup::XrbSectionVCalendar,
          [&] { return BackupVersitContent(ContentCalendar); }, BackupSubNotes, backup::XrbSectionNotes,
          [&] { return BackupNotes(); });
      if (IsFailure(result)) return result;
    }
    if ((contentBits & BackupMessagesBit) != 0) {
      result = twoParts(
          BackupMessagesBit, BackupSubSms, backup::XrbSectionVMsg,
          [&] { return BackupMessages(BackupSubSms, methods); }, BackupSubMms, backup::XrbSectionMms,
          [&] { return BackupMessages(BackupSubMms, methods); });
      if (IsFailure(result)) return result;
    }
    if ((contentBits & BackupBookmarksBit) != 0) {
      result = CheckCancel(BackupSection(BackupBookmarksBit, 0, backup::XrbSectionCtBookmarks,
                                         [&] { return BackupBookmarks(methods); }));
    }
    return result;
  });
}

uint32_t CDECTHandlerQel::CopyItems(CContentConnectionBase& content, COperationBuffer& buffer, const CA_ID_LIST& ids,
                                    uint32_t contentBit, uint32_t detail, uint32_t format, uint32_t* written) {
  const uint64_t countPosition = GetPosition();
  core::ThrowIfFailed(WriteDWord(ids.count));
  uint32_t running = ResultOk;
  const uint32_t recordSize = RecordSize(content.GetContentType(), format);
  for (uint32_t at = 0; at < ids.count && CheckCancel(running) == ResultOk; ++at) {
    if (CancelRequested()) {
      running = ErrorCancelled;
      break;
    }
    ItemRecord record{};
    record.size = recordSize;
    running = buffer.ReadItem(format, 0, &ids.items[at], &record);
    Tell(kBackup, DEPhaseProgress, contentBit, detail, AdvanceProgress(progressStep_, &progressAccumulator_));
    if (running != ResultOk) {
      Tell(kBackup, DEPhaseError, contentBit, detail, running);
      continue;
    }
    if (format == ItemDataVersit) {
      running = WriteVersitRecord(&record.versit);
    } else if (content.GetContentType() == ContentNotes) {
      running = backup::WriteNoteRecord(*this, record.note.size, record.note.text);
    } else {
      running = WriteMmsRecord(&record.mms);
    }
    content.FreeItemData(format, &record);
    if (running == ResultOk) ++*written;
  }
  if (*written != ids.count) core::ThrowIfFailed(WriteAt(countPosition, sizeof(*written), written));
  return CheckCancel(running);
}

uint32_t CDECTHandlerQel::BackupVersitContent(uint32_t contentType) {
  if (contentType == ContentContacts) return BackupRootItems(ContentContacts, BackupContactsBit, 0, ItemDataVersit);
  if (contentType == ContentCalendar) {
    return BackupRootItems(ContentCalendar, BackupCalendarBit, BackupSubCalendar, ItemDataVersit);
  }
  return ResultOk;
}

uint32_t CDECTHandlerQel::BackupNotes() {
  return BackupRootItems(ContentNotes, BackupCalendarBit, BackupSubNotes, ItemDataNative);
}

uint32_t CDECTHandlerQel::BackupRootItems(uint32_t contentType, uint32_t contentBit, uint32_t detail,
                                          uint32_t format) {
  OpenedStep step;
  const uint32_t opened = OpenStep(step, contentType, AccessMethodVesk, kBackup, contentBit, detail, ResultOk);
  if (opened != ResultOk || step.content == nullptr) return opened;
  IdList ids;
  core::ThrowIfFailed(step.content->GetIDList(step.tree.root.folderId, &ids.list));
  if (ids.list.count == 0) return ErrorNotFound;
  StartProgress(ids.list.count);
  uint32_t written = 0;
  return CopyItems(*step.content, *step.buffer, ids.list, contentBit, detail, format, &written);
}

uint32_t CDECTHandlerQel::CountMessageItems(CContentConnectionBase& content, const CA_FOLDER_INFO& root,
                                            uint32_t* total) {
  uint32_t result = ResultOk;
  *total = 0;
  for (uint32_t at = 0; at < root.subFolderCount && root.subFolders != nullptr; ++at) {
    IdList ids;
    result = content.GetIDList(root.subFolders[at].folderId, &ids.list);
    if (result == ResultOk) *total += ids.list.count;
  }
  return result;
}

uint32_t CDECTHandlerQel::BackupMessages(uint32_t subBit, const DEVICE_ACCESS_INFO& access) {
  const bool sms = subBit == BackupSubSms;
  const uint16_t method = sms ? access.textMessages : access.multimediaMessages;
  const bool usable = sms ? (method == AccessMethodVesk || method == AccessMethodFiles) : method == AccessMethodFiles;
  // No class can be chosen: the section stays, without sub-items.
  if (!usable) return ResultOk;
  OpenedStep step;
  const uint32_t opened =
      OpenStep(step, sms ? ContentSms : ContentMms, method, kBackup, BackupMessagesBit, subBit, ResultOk);
  if (opened != ResultOk || step.content == nullptr) return opened;
  CContentConnectionBase& content = *step.content;
  const CA_FOLDER_INFO& root = step.tree.root;
  uint32_t total = 0;
  core::ThrowIfFailed(CountMessageItems(content, root, &total));
  if (total == 0) return ErrorNotFound;
  StartProgress(total);
  const uint32_t format = sms ? ItemDataVersit : ItemDataNative;
  uint32_t running = ResultOk;
  for (uint32_t at = 0; at < root.subFolderCount && CheckCancel(running) == ResultOk; ++at) {
    const CA_FOLDER_INFO& folder = root.subFolders[at];
    IdList ids;
    running = content.GetIDList(folder.folderId, &ids.list);
    if (running != ResultOk || ids.list.count == 0) continue;
    running = BeginSubItem(folder.folderId);
    if (running != ResultOk) continue;
    core::ThrowIfFailed(WriteString(folder.name));
    uint32_t written = 0;
    running = CopyItems(content, *step.buffer, ids.list, BackupMessagesBit, subBit, format, &written);
    if (running != ResultOk) {
      CloseSubItem();
    } else {
      EndSubItem();
    }
  }
  return CheckCancel(running);
}

uint32_t CDECTHandlerQel::CountBookmarkItems(CContentConnectionBase& content, const CA_FOLDER_INFO& folder) {
  IdList ids;
  uint32_t total = content.GetIDList(folder.folderId, &ids.list) == ResultOk ? ids.list.count : 0;
  for (uint32_t at = 0; at < folder.subFolderCount && folder.subFolders != nullptr; ++at) {
    total += CountBookmarkItems(content, folder.subFolders[at]);
  }
  return total;
}

uint32_t CDECTHandlerQel::BackupBookmarks(const DEVICE_ACCESS_INFO& access) {
  if (access.bookmarks != AccessMethodFiles) return ErrorNotSupported;
  OpenedStep step;
  const uint32_t opened =
      OpenStep(step, ContentBookmarks, AccessMethodFiles, kBackup, BackupBookmarksBit, 0, ErrorNotSupported);
  if (opened != ResultOk) return opened;
  const uint32_t total = CountBookmarkItems(*step.content, step.tree.root);
  if (total == 0) return ErrorNotFound;
  StartProgress(total);
  return BackupBookmarkFolder(*step.content, step.tree.root, *step.buffer);
}

uint32_t CDECTHandlerQel::BackupBookmarkFolder(CContentConnectionBase& content, const CA_FOLDER_INFO& folder,
                                               COperationBuffer& buffer) {
  IdList ids;
  uint32_t running = content.GetIDList(folder.folderId, &ids.list);
  if (running == ResultOk && ids.list.count != 0) {
    const uint32_t begun = BeginSubItem(folder.folderId);
    if (begun != ResultOk) return begun;
    BSTR rawPath = nullptr;
    const uint32_t named = content.GetFolderPath(folder.folderId, &rawPath);
    const platform::BstrOwner path(rawPath);
    if (named != ResultOk) {
      CloseSubItem();
      return named;
    }
    core::ThrowIfFailed(WriteString(path.get()));
    uint32_t written = 0;
    running = CopyItems(content, buffer, ids.list, BackupBookmarksBit, 0, ItemDataVersit, &written);
    if (running != ResultOk || written == 0) {
      CloseSubItem();
    } else {
      EndSubItem();
    }
  }
  for (uint32_t at = 0; at < folder.subFolderCount && folder.subFolders != nullptr; ++at) {
    if (CheckCancel(running) != ResultOk) break;
    running = BackupBookmarkFolder(content, folder.subFolders[at], buffer);
  }
  return CheckCancel(running);
}

// --- Restore ------------------------------------------------------------------

std::optional<uint32_t> CDECTHandlerQel::RestoreSection(uint32_t content, uint32_t detail, const GUID& section,
                                                        bool inFile, const Step& read, bool endCarriesResult) {
  Tell(kRestore, DEPhaseSectionBegin, content, detail, 0);
  if (!inFile) {
    Tell(kRestore, DEPhaseSectionEnd, content, detail, 0);
    return std::nullopt;
  }
  uint32_t result = OpenSection(section);
  if (result == ResultOk) {
    result = core::Guarded(read);
    CloseSection();
  }
  if (result != ResultOk) Tell(kRestore, DEPhaseError, content, detail, result);
  Tell(kRestore, DEPhaseSectionEnd, content, detail, endCarriesResult ? result : 0);
  return result;
}

uint32_t CDECTHandlerQel::Restore(uint32_t, uint32_t contentBits, uint32_t subBits, uint32_t,
                                  const DEVICE_ACCESS_INFO* access) {
  return core::Guarded([&]() -> uint32_t {
    if (Device() == nullptr) return ErrorBadArgument;
    const DEVICE_ACCESS_INFO methods = access != nullptr ? *access : DEVICE_ACCESS_INFO{};
    DE_FILE_INFO info{};
    info.cbSize = sizeof(DE_FILE_INFO);
    const uint32_t read = GetFileInfo(&info);
    if (read != ResultOk) {
      LeaveRun();
      return read;
    }
    const uint32_t fileContent = info.contentTransferMask;
    const uint32_t fileSub = info.contentTransferSubMask;
    backup::FreeFileInfo(info);
    EnterRun();
    const core::OnScopeExit leave([this] { LeaveRun(); });
    operNotify_.Reset();
    uint32_t result = ResultOk;

    if ((contentBits & BackupContactsBit) != 0) {
      const auto raw = RestoreSection(BackupContactsBit, 0, backup::XrbSectionVCard,
                                      (fileContent & BackupContactsBit) != 0,
                                      [&] { return RestoreVersitContent(ContentContacts); });
      if (raw) result = CheckCancel(*raw);
      if (IsFailure(result)) return result;
    }

    if ((contentBits & BackupCalendarBit) != 0) {
      const bool inFile = (fileContent & BackupCalendarBit) != 0;
      Tell(kRestore, DEPhaseSectionBegin, BackupCalendarBit, 0, SelectedCount(subBits, BackupSubCalendar, BackupSubNotes));
      uint32_t calendarRaw = ResultOk;
      uint32_t notesRaw = ResultOk;
      if ((subBits & BackupSubCalendar) != 0) {
        if (const auto raw = RestoreSection(BackupCalendarBit, BackupSubCalendar, backup::XrbSectionVCalendar,
                                            inFile, [&] { return RestoreVersitContent(ContentCalendar); })) {
          calendarRaw = *raw;
          result = CheckCancel(calendarRaw);
        }
      }
      if ((subBits & BackupSubNotes) != 0 && !IsFailure(result)) {
        if (const auto raw = RestoreSection(BackupCalendarBit, BackupSubNotes, backup::XrbSectionNotes, inFile,
                                            [&] { return RestoreNotes(); })) {
          notesRaw = *raw;
          result = CheckCancel(notesRaw);
        }
      }
      const uint32_t contentResult = IsFailure(calendarRaw) && IsFailure(notesRaw) ? notesRaw : result;
      if (contentResult != ResultOk) Tell(kRestore, DEPhaseError, BackupCalendarBit, 0, contentResult);
      Tell(kRestore, DEPhaseSectionEnd, BackupCalendarBit, 0, 0);
      result = CheckCancel(contentResult);
      if (IsFailure(result)) return result;
    }

    if ((contentBits & BackupMessagesBit) != 0) {
      Tell(kRestore, DEPhaseSectionBegin, BackupMessagesBit, 0, SelectedCount(subBits, BackupSubSms, BackupSubMms));
      uint32_t lastRaw = ResultOk;
      if ((subBits & BackupSubSms) != 0) {
        const auto raw = RestoreSection(BackupMessagesBit, BackupSubSms, backup::XrbSectionVMsg,
                                        (fileSub & BackupSubSms) != 0, [&] { return RestoreSms(methods); });
        lastRaw = raw.value_or(ResultOk);
        result = CheckCancel(lastRaw);
      }
      if ((subBits & BackupSubMms) != 0 && result == ResultOk) {
        const auto raw = RestoreSection(BackupMessagesBit, BackupSubMms, backup::XrbSectionMms,
                                        (fileSub & BackupSubMms) != 0, [&] { return RestoreMms(); }, true);
        lastRaw = raw.value_or(ResultOk);
        result = CheckCancel(lastRaw);
      }
      if (lastRaw != ResultOk) Tell(kRestore, DEPhaseError, BackupMessagesBit, 0, lastRaw);
      Tell(kRestore, DEPhaseSectionEnd, BackupMessagesBit, 0, 0);
      result = CheckCancel(lastRaw);
      if (IsFailure(result)) return result;
    }

    if ((contentBits & BackupBookmarksBit) != 0) {
      const auto raw = RestoreSection(BackupBookmarksBit, 0, backup::XrbSectionCtBookmarks,
                                      (fileContent & BackupBookmarksBit) != 0,
                                      [&] { return RestoreBookmarks(methods); });
      if (raw) result = CheckCancel(*raw);
    }
    return result;
  });
}

uint32_t CDECTHandlerQel::CommitQueued(COperationBuffer& buffer, uint32_t content, uint32_t detail) {
  uint32_t queued = 0;
  buffer.GetQueuedCount(&queued);
  StartProgress(queued);
  operNotify_.SetOperation(content, detail, kRestore);
  const backup::ListenerScope listening(buffer, static_cast<ICAOperationNotify*>(&operNotify_));
  return buffer.Commit(nullptr);
}

uint32_t CDECTHandlerQel::RestoreVersitContent(uint32_t contentType) {
  if (contentType != ContentContacts && contentType != ContentCalendar) return ErrorOutOfMemory;
  const uint32_t contentBit = contentType == ContentContacts ? BackupContactsBit : BackupCalendarBit;
  const uint32_t detail = contentType == ContentContacts ? 0 : BackupSubCalendar;
  ContentRecordReader reader(*this);
  const uint32_t count = reader.ReadCount(backup::XrbVersitMinimum);
  if (count == 0) return ResultOk;
  OpenedStep step;
  const uint32_t opened = OpenStep(step, contentType, AccessMethodVesk, kRestore, contentBit, detail, ErrorOutOfMemory);
  if (opened != ResultOk) return opened;
  COperationBuffer& buffer = *step.buffer;
  CA_ITEM_ID id = ItemIdIn(step.tree.root.folderId);
  uint32_t running = ResultOk;
  for (uint32_t at = 0; at < count && CheckCancel(running) == ResultOk; ++at) {
    if (CancelRequested()) {
      running = ErrorCancelled;
      break;
    }
    backup::StoredVersit record = reader.ReadVersit();
    running = buffer.QueueWriteItem(ItemDataVersit, &id, &record.data);
  }
  running = CheckCancel(running);
  if (running != ResultOk) return running;
  return CommitQueued(buffer, contentBit, 0);
}

uint32_t CDECTHandlerQel::RestoreNotes() {
  ContentRecordReader reader(*this);
  const uint32_t count = reader.ReadCount(backup::XrbNoteMinimum);
  if (count == 0) return ResultOk;
  OpenedStep step;
  const uint32_t opened =
      OpenStep(step, ContentNotes, AccessMethodVesk, kRestore, BackupCalendarBit, BackupSubNotes, ErrorOutOfMemory);
  if (opened != ResultOk) return opened;
  COperationBuffer& buffer = *step.buffer;
  CA_ITEM_ID id = ItemIdIn(step.tree.root.folderId);
  uint32_t running = ResultOk;
  for (uint32_t at = 0; at < count && CheckCancel(running) == ResultOk; ++at) {
    const backup::StoredNote stored = reader.ReadNote();
    if (stored.size != backup::XrbNoteSize) continue;
    CA_NOTE_DATA note{backup::XrbNoteSize, 0, stored.text.get()};
    running = buffer.QueueWriteItem(ItemDataNative, &id, &note);
  }
  running = CheckCancel(running);
  if (running != ResultOk) return running;
  return CommitQueued(buffer, BackupCalendarBit, BackupSubNotes);
}

uint32_t CDECTHandlerQel::RestoreSms(const DEVICE_ACCESS_INFO& access) {
  std::vector<uint32_t> subItems;
  GetSubItemIds(backup::XrbSectionVMsg, subItems);
  const uint16_t method = access.textMessages;
  if (method != AccessMethodVesk && method != AccessMethodFiles) return ErrorOutOfMemory;
  OpenedStep step;
  const uint32_t opened =
      OpenStep(step, ContentSms, method, kRestore, BackupMessagesBit, BackupSubSms, ErrorOutOfMemory);
  if (opened != ResultOk) return opened;
  COperationBuffer& buffer = *step.buffer;
  uint32_t running = ResultOk;
  for (uint32_t subItem : subItems) {
    if (CancelRequested()) return ErrorCancelled;
    running = FindSubItem(subItem);
    if (running != ResultOk) continue;
    ContentRecordReader reader(*this, SubItemEnd(*this, subItem));
    reader.SkipString(nullptr);
    const uint32_t count = reader.ReadCount(backup::XrbVersitMinimum);
    if (const CA_FOLDER_INFO* folder = DirectSubFolder(step.tree.root, subItem)) {
      CA_ITEM_ID id = ItemIdIn(folder->folderId);
      for (uint32_t at = 0; at < count && CheckCancel(running) == ResultOk; ++at) {
        backup::StoredVersit record = reader.ReadVersit();
        running = buffer.QueueWriteItem(ItemDataVersit, &id, &record.data);
      }
    }
    EndSubItem();
  }
  running = CheckCancel(running);
  if (running != ResultOk) return running;
  return CommitQueued(buffer, BackupMessagesBit, BackupSubSms);
}

uint32_t CDECTHandlerQel::RestoreMms() {
  std::vector<uint32_t> subItems;
  GetSubItemIds(backup::XrbSectionMms, subItems);
  if (subItems.empty()) return ErrorNotFound;
  // The folder tree is read again for each sub-item.
  OpenedStep step;
  const uint32_t opened = OpenStep(step, ContentMms, AccessMethodFiles, kRestore, BackupMessagesBit, BackupSubMms,
                                   ErrorOutOfMemory, false);
  if (opened != ResultOk) return opened;
  COperationBuffer& buffer = *step.buffer;
  uint32_t running = ResultOk;
  for (uint32_t subItem : subItems) {
    if (running != ResultOk) break;
    const uint32_t found = FindSubItem(subItem);
    if (found != ResultOk) {
      running = CheckCancel(found);
      continue;
    }
    ContentRecordReader reader(*this, SubItemEnd(*this, subItem));
    const platform::BstrOwner name = reader.ReadString();
    const uint32_t count = reader.ReadCount(backup::XrbMmsMinimum);
    FolderTree tree;
    running = step.content->GetFolderInfo(&tree.root);
    const CA_FOLDER_INFO* folder = running == ResultOk ? DirectSubFolderNamed(tree.root, name.get()) : nullptr;
    CA_ITEM_ID id = ItemIdIn(folder != nullptr ? folder->folderId : 0);
    for (uint32_t at = 0; at < count && CheckCancel(running) == ResultOk; ++at) {
      backup::StoredMms record;
      reader.ReadMms(record);
      if (folder != nullptr) running = buffer.QueueWriteItem(ItemDataNative, &id, &record.data);
    }
    EndSubItem();
    running = CheckCancel(running);
  }
  if (running != ResultOk) return running;
  return CommitQueued(buffer, BackupMessagesBit, BackupSubMms);
}

uint32_t CDECTHandlerQel::RestoreBookmarks(const DEVICE_ACCESS_INFO& access) {
  std::vector<uint32_t> subItems;
  GetSubItemIds(backup::XrbSectionCtBookmarks, subItems);
  if (access.bookmarks != AccessMethodFiles) return ErrorOutOfMemory;
  OpenedStep step;
  const uint32_t opened =
      OpenStep(step, ContentBookmarks, AccessMethodFiles, kRestore, BackupBookmarksBit, 0, ErrorOutOfMemory);
  if (opened != ResultOk) return opened;
  COperationBuffer& buffer = *step.buffer;
  uint32_t running = ResultOk;
  uint32_t queued = 0;
  for (uint32_t subItem : subItems) {
    if (CancelRequested()) return ErrorCancelled;
    if (FindSubItem(subItem) != ResultOk) continue;
    ContentRecordReader reader(*this, SubItemEnd(*this, subItem));
    const platform::BstrOwner path = reader.ReadString();
    const uint32_t count = reader.ReadCount(backup::XrbVersitMinimum);
    CA_ITEM_ID folderId = ItemIdIn(0);
    const uint32_t created = buffer.QueueCreateFolder(&folderId, path.get());
    if (created == ResultOk || created == ErrorFolderExists) {
      CA_ITEM_ID id = ItemIdIn(folderId.index);
      for (uint32_t at = 0; at < count && CheckCancel(running) == ResultOk; ++at) {
        backup::StoredVersit record = reader.ReadVersit();
        running = buffer.QueueWriteItem(ItemDataVersit, &id, &record.data);
        if (running == ResultOk) ++queued;
      }
    }
    EndSubItem();
  }
  running = CheckCancel(running);
  if (running != ResultOk || queued == 0) return running;
  return CommitQueued(buffer, BackupBookmarksBit, 0);
}
