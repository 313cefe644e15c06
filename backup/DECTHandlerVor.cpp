/*
 * Copies contacts, calendar entries, notes, messages and bookmarks item by item between a phone's
 * content classes and the open backup file. Opening a content runs AfterOpen, which for a backup
 * brings the listing up to date while the adapter listens; messages do this later, once their
 * folders are known. ID lists then go to CopyItems, which writes a count and the records behind
 * it. Restores lean on the base class's root and folder routines, and CommitQueued sends what they
 * queued. CheckCancel decides which codes stop a run, so its filtered answer drives the loops.
 */
#include "backup/DECTHandlerVor.h"

#include <set>
#include <vector>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/ContentTransferRecords.h"
#include "backup/XrbSections.h"
#include "core/Guarded.h"
#include "core/MemoryHelpers.h"
#include "core/device/DeviceHandler.h"

namespace {

using backup::IdList;
using backup::IsFailure;
using backup::ItemRecord;

constexpr uint32_t kBackup = DEOptionContentBackup;
constexpr uint32_t kRestore = DEOptionContentRestore;

// The server's answer for a content it does not offer, as callers know it.
uint32_t OfferedOrNotSupported(uint32_t result) {
  // Other codes pass through untouched, success included, so a cancel or a lost connection is
  // still recognised further up.
  return result == ErrorServerContentUnsupported ? ErrorNotSupported : result;
}

// Calendar entries and notes share BackupCalendarBit, so events need this sub-bit to tell them
// apart; the remaining contents get 0.
uint32_t DetailOf(uint32_t contentType) {
  if (contentType == ContentCalendar) return BackupSubCalendar;
  if (contentType == ContentNotes) return BackupSubNotes;
  return 0;
}

// The root's direct sub-folders that stand for folders of their own.
bool IsOwnFolder(const CA_FOLDER_INFO& root, const CA_FOLDER_INFO& folder) {
  return folder.folderId != root.folderId;
}

// Copies the key's bytes so that the set in ListFolderItems compares contents rather than
// pointers, and so that a key outlives the listing it came from. Items without a key all map to
// the same empty vector.
std::vector<uint8_t> KeyOf(const CA_ITEM_ID& item) {
  if (item.key == nullptr) return {};
  return std::vector<uint8_t>(item.key, item.key + item.keyLength);
}

}  // namespace

uint32_t CDECTHandlerVor::CheckCancel(uint32_t result) {
  // These codes win over the cancel flag: a connection lost while Cancel ran is still reported as
  // lost. ErrorNotSupported, by contrast, comes back as 0 when nothing was cancelled, and the
  // caller's loop goes on.
  if (result == ErrorDevice || result == ErrorCancelled || result == ErrorConnectionLost ||
      result == ErrorDeviceBusy || result == ErrorOutOfMemory) {
    return result;
  }
  uint32_t cancelled = 0;
  operNotify_.IsCancelled(&cancelled);
  return cancelled != 0 ? ErrorCancelled : ResultOk;
}

uint32_t CDECTHandlerVor::ListFromServer(CContentConnectionBase& content, uint32_t contentBit, uint32_t detail,
                                         bool folders) {
  // Set before the adapter starts listening, so that the first progress the content reports
  // already carries the right content and detail.
  operNotify_.SetOperation(contentBit, detail, kBackup);
  const backup::ListenerScope listening(content, static_cast<ICANotify*>(&operNotify_));
  return folders ? content.PrepareFolderInfo() : content.PrepareIDList(nullptr);
}

uint32_t CDECTHandlerVor::AfterOpen(CContentConnectionBase& content, uint32_t operation, uint32_t contentBit) {
  const uint32_t contentType = content.GetContentType();
  if (operation == kBackup) {
    // Messages list theirs once the folder tree is known.
    if (contentType == ContentSms || contentType == ContentMms) return ResultOk;
    // Bookmarks are backed up along their folder tree and so ask for folders; contacts, calendar
    // and notes ask for the flat ID list.
    return ListFromServer(content, contentBit, DetailOf(contentType), contentType == ContentBookmarks);
  }
  if (contentType == ContentContacts || contentType == ContentCalendar) {
    // The calendar class adjusts its dates to the device type.
    return content.SetDeviceInfo(Device()->DeviceType(), Device()->DeviceString(3));
  }
  if (contentType == ContentBookmarks) return content.PrepareFolderInfo();
  return ResultOk;
}

// --- Backup -------------------------------------------------------------------

uint32_t CDECTHandlerVor::BackupVersitContent(uint32_t contentType) {
  if (contentType == ContentContacts) {
    return BackupRootItems(ContentContacts, AccessMethodPIMSync, BackupContactsBit, 0, ItemDataVersit);
  }
  if (contentType == ContentCalendar) {
    return BackupRootItems(ContentCalendar, AccessMethodPIMSync, BackupCalendarBit, BackupSubCalendar,
                           ItemDataVersit);
  }
  return ResultOk;
}

uint32_t CDECTHandlerVor::BackupNotes() {
  // The native format matters here: together with ContentNotes it leads CopyItems to
  // WriteNoteRecord instead of the versit writer.
  return BackupRootItems(ContentNotes, AccessMethodPIMSync, BackupCalendarBit, BackupSubNotes, ItemDataNative);
}

uint32_t CDECTHandlerVor::CopyItems(CContentConnectionBase& content, COperationBuffer& buffer, const CA_ID_LIST& ids,
                                    uint32_t contentBit, uint32_t detail, uint32_t format, uint32_t* written) {
  // Contacts, calendar and notes report their progress while they list.
  const bool tellsProgress = contentBit == BackupMessagesBit || contentBit == BackupBookmarksBit;
  // The count precedes the records, but how many items will fail is not known yet. The full count
  // is written first and its position kept for a correction at the end.
  const uint64_t countPosition = GetPosition();
  core::ThrowIfFailed(WriteDWord(ids.count));
  const uint32_t recordSize = backup::RecordSize(content.GetContentType(), format);
  uint32_t running = ResultOk;
  for (uint32_t at = 0; at < ids.count && running == ResultOk; ++at) {
    ItemRecord record{};
    // The size depends on both the content type and the format, and is filled in before ReadItem
    // receives the record.
    record.size = recordSize;
    uint32_t item = buffer.ReadItem(format, 0, &ids.items[at], &record);
    if (item == ResultOk) {
      if (tellsProgress) {
        Tell(kBackup, DEPhaseProgress, contentBit, detail, AdvanceProgress(progressStep_, &progressAccumulator_));
      }
      if (format == ItemDataVersit) {
        item = WriteVersitRecord(&record.versit);
      } else if (content.GetContentType() == ContentNotes) {
        item = backup::WriteNoteRecord(*this, record.note.size, record.note.text);
      } else {
        item = WriteMmsRecord(&record.mms);
      }
      // Reached only after a successful read, and before the write's result is looked at, so the
      // item's data is released whether or not its record could be written.
      content.FreeItemData(format, &record);
      if (item == ResultOk) ++*written;
    } else {
      Tell(kBackup, DEPhaseError, contentBit, detail, item);
    }
    // An item left out stops nothing; a cancel or a fatal code ends the loop.
    running = CheckCancel(item);
  }
  // With 10 items listed and 2 left out, the 10 written above is replaced by 8. This also runs
  // after a cancel, so the count matches the records written up to that point.
  if (*written != ids.count) core::ThrowIfFailed(WriteAt(countPosition, sizeof(*written), written));
  return running;
}

uint32_t CDECTHandlerVor::BackupMessages(uint32_t subBit, const DEVICE_ACCESS_INFO&) {
  if (subBit != BackupSubSms && subBit != BackupSubMms) return ResultOk;
  return OfferedOrNotSupported(core::Guarded([&] { return BackupMessageFolders(subBit); }));
}

uint32_t CDECTHandlerVor::BackupMessageFolders(uint32_t subBit) {
  const bool sms = subBit == BackupSubSms;
  OpenedStep step;
  const uint32_t opened =
      OpenStep(step, sms ? ContentSms : ContentMms, AccessMethodPIMSync, kBackup, BackupMessagesBit, subBit, ResultOk);
  if (opened != ResultOk || step.content == nullptr) return opened;
  CContentConnectionBase& content = *step.content;
  const CA_FOLDER_INFO& root = step.tree.root;
  // A store without sub-folders is a success with nothing written.
  if (root.subFolderCount == 0 || root.subFolders == nullptr) return ResultOk;
  // AfterOpen skipped this listing for messages; without it the GetIDList calls below would run
  // before the content was brought up to date.
  core::ThrowIfFailed(ListFromServer(content, BackupMessagesBit, subBit, false));
  uint32_t total = 0;
  for (uint32_t at = 0; at < root.subFolderCount; ++at) {
    const CA_FOLDER_INFO& folder = root.subFolders[at];
    IdList ids;
    // This pass only adds up the progress total, so a folder that cannot be listed simply adds
    // nothing; the same failure in the second pass ends the loop. Folders of 12, 0 and 5 items
    // give a total of 17.
    if (IsOwnFolder(root, folder) && content.GetIDList(folder.folderId, &ids.list) == ResultOk) total += ids.list.count;
  }
  StartProgress(total);
  const uint32_t format = sms ? ItemDataVersit : ItemDataNative;
  uint32_t running = ResultOk;
  for (uint32_t at = 0; at < root.subFolderCount && running == ResultOk; ++at) {
    const CA_FOLDER_INFO& folder = root.subFolders[at];
    if (!IsOwnFolder(root, folder)) continue;
    IdList ids;
    running = content.GetIDList(folder.folderId, &ids.list);
    if (running != ResultOk) break;
    // An empty folder gets no sub-item in the file, not even its name.
    if (ids.list.count == 0) continue;
    running = BeginSubItem(folder.folderId);
    if (running != ResultOk) break;
    core::ThrowIfFailed(WriteString(folder.name));
    uint32_t written = 0;
    running = CopyItems(content, *step.buffer, ids.list, BackupMessagesBit, subBit, format, &written);
    // Items left out do not count as a stop: CopyItems still answers ResultOk and the sub-item is
    // ended normally. Only a cancel or a fatal code leads to CloseSubItem.
    if (running == ResultOk) {
      EndSubItem();
    } else {
      CloseSubItem();
    }
  }
  return running;
}

uint32_t CDECTHandlerVor::BackupBookmarks(const DEVICE_ACCESS_INFO&) {
  return OfferedOrNotSupported(core::Guarded([&] { return BackupBookmarkTree(AccessMethodPIMSync); }));
}

uint32_t CDECTHandlerVor::ListFolderItems(CContentConnectionBase& content, const CA_FOLDER_INFO& folder,
                                          IdList& ids) {
  std::set<std::vector<uint8_t>> elsewhere;
  for (uint32_t at = 0; at < folder.subFolderCount && folder.subFolders != nullptr; ++at) {
    IdList inSubFolder;
    // A sub-folder that cannot be listed adds no keys, so its items stay in this folder's list
    // instead of being lost.
    if (content.GetIDList(folder.subFolders[at].folderId, &inSubFolder.list) != ResultOk) continue;
    for (uint32_t item = 0; item < inSubFolder.list.count; ++item) {
      elsewhere.insert(KeyOf(inSubFolder.list.items[item]));
    }
  }
  // Listed last, so that the content reads what this listing names.
  const uint32_t listed = content.GetIDList(folder.folderId, &ids.list);
  if (listed != ResultOk || elsewhere.empty()) return listed;
  uint32_t kept = 0;
  for (uint32_t at = 0; at < ids.list.count; ++at) {
    CA_ITEM_ID& item = ids.list.items[at];
    if (elsewhere.contains(KeyOf(item))) {
      // The compacted list no longer reaches a dropped item, so its key is freed here. With items
      // A, B, C and B found in a sub-folder, B's key is freed, C moves to index 1 and the count
      // becomes 2.
      SafeHeapFree(item.key, false);
    } else {
      ids.list.items[kept++] = item;
    }
  }
  ids.list.count = kept;
  // Once no item is left the array is freed by hand, and the pointer cleared so that the list does
  // not keep an address that is no longer valid.
  if (kept == 0) {
    SafeHeapFree(ids.list.items, false);
    ids.list.items = nullptr;
  }
  return ResultOk;
}

// --- Restore ------------------------------------------------------------------

uint32_t CDECTHandlerVor::CommitQueued(OpenedStep& step, uint32_t content, uint32_t detail) {
  // The content class reports the server's own progress of the commit.
  operNotify_.SetOperation(content, detail, kRestore);
  const backup::ListenerScope listening(*step.content, static_cast<ICANotify*>(&operNotify_));
  // The return value is computed before the local scope object is destroyed, so the adapter
  // listens until Commit has returned.
  return step.buffer->Commit(nullptr);
}

uint32_t CDECTHandlerVor::RestoreVersitContent(uint32_t contentType) {
  if (contentType != ContentContacts && contentType != ContentCalendar) return ResultOk;
  return RestoreRootVersits(contentType, AccessMethodPIMSync);
}

uint32_t CDECTHandlerVor::RestoreNotes() { return RestoreRootNotes(AccessMethodPIMSync); }

// The device's folder tree is read once, before the sub-items.
uint32_t CDECTHandlerVor::RestoreMms() { return RestoreMmsFolders(AccessMethodPIMSync, false); }

uint32_t CDECTHandlerVor::RestoreMessageContent(uint32_t subBits, uint32_t fileSub, const DEVICE_ACCESS_INFO&) {
  Tell(kRestore, DEPhaseSectionBegin, BackupMessagesBit, 0,
       backup::SelectedCount(subBits, BackupSubSms, BackupSubMms));
  // Two results are kept on purpose: the filtered one decides whether multimedia messages still
  // follow, the raw one whether an error is told at the end.
  uint32_t lastRaw = ResultOk;
  uint32_t result = ResultOk;
  // Text messages the file lacks are passed over without a word.
  if ((subBits & BackupSubSms) != 0 && (fileSub & BackupSubSms) != 0) {
    lastRaw = RestoreSection(BackupMessagesBit, BackupSubSms, backup::XrbSectionVMsg, true, [&] {
                return OfferedOrNotSupported(core::Guarded([&] { return RestoreSmsFolders(AccessMethodPIMSync); }));
              }).value_or(ResultOk);
    result = CheckCancel(lastRaw);
  }
  if ((subBits & BackupSubMms) != 0 && !IsFailure(result)) {
    // Unlike text messages, multimedia messages that were selected but are absent from the file
    // are answered with ErrorNotSupported and their own begin, error and end events.
    uint32_t mms = ErrorNotSupported;
    if ((fileSub & BackupSubMms) != 0) {
      mms = RestoreSection(BackupMessagesBit, BackupSubMms, backup::XrbSectionMms, true, [&] {
              return OfferedOrNotSupported(core::Guarded([&] { return RestoreMms(); }));
            }, true).value_or(ResultOk);
    } else {
      Tell(kRestore, DEPhaseSectionBegin, BackupMessagesBit, BackupSubMms, 0);
      Tell(kRestore, DEPhaseError, BackupMessagesBit, BackupSubMms, mms);
      Tell(kRestore, DEPhaseSectionEnd, BackupMessagesBit, BackupSubMms, mms);
    }
    // A success does not overwrite the raw code, so a failure of the text messages is still told
    // after the multimedia messages went through.
    if (mms != ResultOk) lastRaw = mms;
  }
  if (IsFailure(lastRaw)) Tell(kRestore, DEPhaseError, BackupMessagesBit, 0, lastRaw);
  Tell(kRestore, DEPhaseSectionEnd, BackupMessagesBit, 0, 0);
  // The caller gets the filtered code: a failure that does not end the run has been told as an
  // event and comes back as 0, unless a cancel is pending.
  return CheckCancel(lastRaw);
}

uint32_t CDECTHandlerVor::RestoreBookmarks(const DEVICE_ACCESS_INFO& access) {
  if (access.bookmarks != AccessMethodPIMSync) return ErrorNotSupported;
  return RestoreBookmarkFolders(AccessMethodPIMSync);
}
