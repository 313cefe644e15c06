/*
 * Moves contacts, calendar, notes, messages and bookmarks between a phone and the sections of a
 * backup file for one phone family. The base class drives the run and calls these overrides; many
 * of them only settle the access method and hand over to a shared base step, while message backup
 * and the item copy loop are worked out here. Results between items, folders and sections pass
 * through CheckCancel, so one unreadable item does not end a run but a cancel or a lost connection
 * does. On restore, what the shared steps queue is carried out by CommitQueued.
 */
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
#include "platform/CodePages.h"

namespace {

using backup::ItemRecord;
using backup::RecordSize;
using backup::SelectedCount;
using backup::IdList;

constexpr uint32_t kBackup = DEOptionContentBackup;
constexpr uint32_t kRestore = DEOptionContentRestore;

}  // namespace

// Turns a step's raw result into the decision to go on. Four results come back unchanged and stop
// the run, while an ordinary failure such as ErrorNotFound becomes ResultOk, so a caller that
// needs the raw failure must keep it before calling.
uint32_t CDECTHandlerQel::CheckCancel(uint32_t result) {
  if (result == ErrorCancelled || result == ErrorConnectionLost || result == ErrorDeviceBusy ||
      result == ErrorOutOfMemory) {
    return result;
  }
  // The zero timeout only polls the event. WAIT_TIMEOUT alone lets the run go on, so a missing
  // event or a failed wait counts as a cancel, and a cancel takes precedence over the bad handle
  // below.
  if (CancelEvent() == nullptr || WaitForSingleObject(CancelEvent(), 0) != WAIT_TIMEOUT) return ErrorCancelled;
  return result == ErrorBadHandle ? ErrorConnectionLost : ResultOk;
}

void CDECTHandlerQel::BeginRun() { EnterRun(); }

void CDECTHandlerQel::EndRun() { LeaveRun(); }

// --- Backup -------------------------------------------------------------------

uint32_t CDECTHandlerQel::CopyItems(CContentConnectionBase& content, COperationBuffer& buffer, const CA_ID_LIST& ids,
                                    uint32_t contentBit, uint32_t detail, uint32_t format, uint32_t* written) {
  // The position is kept because the count precedes the records, while the number really written
  // is known only after the loop.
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
    // Progress advances for each item tried, before its result is looked at, so failed reads still
    // use up their share of the total.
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
    // Runs after a failed write too, since the item was read; a failed read has already left
    // through the continue above.
    content.FreeItemData(format, &record);
    if (running == ResultOk) ++*written;
  }
  // With 5 ids and one failed read, 4 records follow, so the 5 is overwritten by 4. This relies on
  // the caller passing *written in as 0.
  if (*written != ids.count) core::ThrowIfFailed(WriteAt(countPosition, sizeof(*written), written));
  return CheckCancel(running);
}

uint32_t CDECTHandlerQel::BackupVersitContent(uint32_t contentType) {
  if (contentType == ContentContacts) {
    return BackupRootItems(ContentContacts, AccessMethodVesk, BackupContactsBit, 0, ItemDataVersit);
  }
  if (contentType == ContentCalendar) {
    return BackupRootItems(ContentCalendar, AccessMethodVesk, BackupCalendarBit, BackupSubCalendar, ItemDataVersit);
  }
  return ResultOk;
}

// Notes share the calendar content bit; only the detail value tells the two apart in
// notifications.
uint32_t CDECTHandlerQel::BackupNotes() {
  return BackupRootItems(ContentNotes, AccessMethodVesk, BackupCalendarBit, BackupSubNotes, ItemDataNative);
}

// Adds up the items of the root's direct subfolders, the same level BackupMessages copies. A
// folder that cannot be listed adds nothing.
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
  // A missing class is answered with ResultOk here, so the content pointer has to be tested as
  // well as the result.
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
    // Empty folders get no sub-item. After a failed listing, the loop condition decides whether
    // the next folder is tried.
    if (running != ResultOk || ids.list.count == 0) continue;
    running = BeginSubItem(folder.folderId);
    if (running != ResultOk) continue;
    // The folder name must come first: CopyItems writes the count and records at the position that
    // follows it.
    core::ThrowIfFailed(WriteString(folder.name));
    uint32_t written = 0;
    running = CopyItems(content, *step.buffer, ids.list, BackupMessagesBit, subBit, format, &written);
    // CopyItems has already filtered its result, so a failure here means the run is to stop, not
    // that an item was skipped.
    if (running != ResultOk) {
      CloseSubItem();
    } else {
      EndSubItem();
    }
  }
  return CheckCancel(running);
}

uint32_t CDECTHandlerQel::BackupBookmarks(const DEVICE_ACCESS_INFO& access) {
  if (access.bookmarks != AccessMethodFiles) return ErrorNotSupported;
  return BackupBookmarkTree(AccessMethodFiles);
}

// --- Restore ------------------------------------------------------------------

uint32_t CDECTHandlerQel::RestoreMessageContent(uint32_t subBits, uint32_t fileSub, const DEVICE_ACCESS_INFO& methods) {
  Tell(kRestore, DEPhaseSectionBegin, BackupMessagesBit, 0, SelectedCount(subBits, BackupSubSms, BackupSubMms));
  uint32_t lastRaw = ResultOk;
  uint32_t result = ResultOk;
  if ((subBits & BackupSubSms) != 0) {
    const auto raw = RestoreSection(BackupMessagesBit, BackupSubSms, backup::XrbSectionVMsg,
                                    (fileSub & BackupSubSms) != 0, [&] { return RestoreSms(methods); });
    // A section the file lacks counts as ResultOk. lastRaw keeps the unfiltered result for the
    // error notification, while the filtered one decides whether multimedia messages are still
    // tried.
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
  return CheckCancel(lastRaw);
}

uint32_t CDECTHandlerQel::CommitQueued(OpenedStep& step, uint32_t content, uint32_t detail) {
  uint32_t queued = 0;
  step.buffer->GetQueuedCount(&queued);
  StartProgress(queued);
  operNotify_.SetOperation(content, detail, kRestore);
  // The listener travels as void*, so the cast must first select the interface's own address
  // within the adapter. The scope keeps it registered until Commit has returned.
  const backup::ListenerScope listening(*step.buffer, static_cast<ICAOperationNotify*>(&operNotify_));
  return step.buffer->Commit(nullptr);
}

uint32_t CDECTHandlerQel::RestoreVersitContent(uint32_t contentType) {
  return RestoreRootVersits(contentType, AccessMethodVesk);
}

uint32_t CDECTHandlerQel::RestoreNotes() { return RestoreRootNotes(AccessMethodVesk); }

uint32_t CDECTHandlerQel::RestoreSms(const DEVICE_ACCESS_INFO& access) {
  const uint16_t method = access.textMessages;
  // CheckCancel passes this code through unchanged, so an unusable method also keeps the
  // multimedia section from being tried.
  if (method != AccessMethodVesk && method != AccessMethodFiles) return ErrorOutOfMemory;
  return RestoreSmsFolders(method);
}

// The folder tree is read again for each sub-item.
uint32_t CDECTHandlerQel::RestoreMms() { return RestoreMmsFolders(AccessMethodFiles, true); }

uint32_t CDECTHandlerQel::RestoreBookmarks(const DEVICE_ACCESS_INFO& access) {
  // Unlike the ErrorNotSupported that BackupBookmarks gives for the same condition, this code is
  // one that CheckCancel does not turn into ResultOk.
  if (access.bookmarks != AccessMethodFiles) return ErrorOutOfMemory;
  return RestoreBookmarkFolders(AccessMethodFiles);
}
