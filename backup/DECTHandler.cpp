/*
 * Moves contacts, calendar, notes, messages and bookmarks between content connections and sections
 * of the container file. Backup and Restore take the selected contents in a fixed order;
 * BackupSection and RestoreSection open a section, run one step inside it, close it and send the
 * notifications. A step connects through OpenStep and passes its items through an operation
 * buffer. Two results are kept side by side: the running one, which ends the run when IsFailure
 * holds for it, and firstLoss_, which Answer gives when the run itself did not fail.
 */
#include "backup/DECTHandler.h"

#include <new>
#include <vector>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/BackupRecords.h"
#include "backup/ContentTransferRecords.h"
#include "backup/XrbSections.h"
#include "content/exports/ContentClassTable.h"
#include "core/Guarded.h"
#include "core/device/DeviceHandler.h"
#include "core/device/OnScopeExit.h"
#include "platform/CodePages.h"

namespace {

using backup::ContentRecordReader;
using backup::DirectSubFolder;
using backup::IdList;
using backup::ItemIdIn;
using backup::IsFailure;
using backup::SelectedCount;
using backup::SubItemEnd;

constexpr uint32_t kBackup = DEOptionContentBackup;
constexpr uint32_t kRestore = DEOptionContentRestore;

}  // namespace

uint32_t CDECTHandler::Cancel() {
  return core::Guarded([&]() -> uint32_t {
    // The flag is set before the event is signalled, so a thread woken by the event already finds
    // it. It stays set even when there is no event and the answer is ErrorUnexpected.
    operNotify_.SetCancel();
    if (CancelEvent() == nullptr) return ErrorUnexpected;
    return SignalCancel();
  });
}

uint32_t CDECTHandler::WriteVersitRecord(const VERSIT_DATA* record) {
  return core::Guarded([&] {
    core::CheckPointer(record);
    // The backup:: qualifier is needed: inside this class the plain name finds the member itself,
    // not the free function that does the writing.
    return backup::WriteVersitRecord(*this, *record);
  });
}

uint32_t CDECTHandler::WriteMmsRecord(const CA_MMS_DATA* record) {
  return core::Guarded([&] {
    core::CheckPointer(record);
    return backup::WriteMmsRecord(*this, *record);
  });
}

void CDECTHandler::Tell(uint32_t operation, uint32_t phase, uint32_t content, uint32_t detail, uint32_t value) {
  NotifyProgress(operation, phase, content, detail, value, nullptr);
}

// Called once the number of items is known, because the step is derived from it. The accumulator
// restarts so that progress from an earlier section is not carried over.
void CDECTHandler::StartProgress(uint32_t count) {
  progressAccumulator_ = 0.0;
  SetProgressStep(count, &progressStep_);
}


// Fills the step in a fixed order: content, connection, folder tree, buffer. noClass is the
// caller's answer for a content type and method that have no class. A failed open is returned,
// while later failures are thrown, so a caller must run under core::Guarded, as the steps of
// BackupSection and RestoreSection do.
uint32_t CDECTHandler::OpenStep(OpenedStep& step, uint32_t contentType, uint16_t method, uint32_t operation,
                                   uint32_t contentBit, uint32_t detail, uint32_t noClass, bool readTree) {
  step.content = backup::MakeContent(contentType, method);
  if (step.content == nullptr) return noClass;
  Tell(operation, DEPhaseConnecting, contentBit, detail, 0);
  // A local copy, so whatever Open writes back does not change the device's own value.
  uint32_t media = Device()->ConnectionMedia();
  const uint32_t opened = step.content->Open(Device()->DeviceString(1), &media);
  // Sent before the result is looked at, so a failed open also gets its closing notification.
  Tell(operation, DEPhaseConnected, contentBit, detail, 0);
  if (opened != ResultOk) return opened;
  // Set only after a successful open; a failed one leaves step.connection empty.
  step.connection.emplace(*step.content);
  core::ThrowIfFailed(AfterOpen(*step.content, operation, contentBit));
  // Without readTree the root stays empty, and the caller has to fetch a tree itself, as
  // RestoreMmsFolders does.
  if (readTree) core::ThrowIfFailed(step.content->GetFolderInfo(&step.tree.root));
  step.buffer = backup::MakeBuffer(*step.content);
  return ResultOk;
}


// The section is closed when the step answers ResultOk and aborted on any other code.
// ErrorNotFound from an empty content therefore also aborts it. The end notification is sent in
// all cases, after the error if there was one.
uint32_t CDECTHandler::BackupSection(uint32_t content, uint32_t detail, const GUID& section, const Step& write) {
  Tell(kBackup, DEPhaseSectionBegin, content, detail, 0);
  uint32_t result = BeginSection(section);
  if (result == ResultOk) {
    // Steps throw result codes. Guarded turns them into a result here, so that AbortSection is
    // still reached.
    result = core::Guarded(write);
    if (result == ResultOk) {
      // The close can fail too, and its code then becomes the result of the section.
      result = CloseSection();
    } else {
      AbortSection();
    }
  }
  if (result != ResultOk) Tell(kBackup, DEPhaseError, content, detail, result);
  Tell(kBackup, DEPhaseSectionEnd, content, detail, 0);
  KeepLoss(result, false);
  return result;
}

void CDECTHandler::KeepLoss(uint32_t result, bool restore) {
  // Later losses do not replace the first one. The restore flag is passed on so that LosesSection
  // can judge the two directions differently.
  if (firstLoss_ == ResultOk && LosesSection(result, restore)) firstLoss_ = result;
}

// A failure goes out as it is; otherwise the first loss replaces the result. If contacts were lost
// with a code that did not end the run and bookmarks then succeeded, the caller gets the contacts
// code, not ResultOk.
uint32_t CDECTHandler::Answer(uint32_t result) const {
  return IsFailure(result) || firstLoss_ == ResultOk ? result : firstLoss_;
}

uint32_t CDECTHandler::Backup(uint32_t, uint32_t contentBits, uint32_t subBits, uint32_t,
                                 const DEVICE_ACCESS_INFO* access) {
  return core::Guarded([&]() -> uint32_t {
    if (Device() == nullptr) return ErrorBadArgument;
    // Without access information the methods are all zero. They are used for messages and
    // bookmarks only; contacts, calendar and notes take none.
    const DEVICE_ACCESS_INFO methods = access != nullptr ? *access : DEVICE_ACCESS_INFO{};
    BeginRun();
    // Declared straight after BeginRun, so each of the returns below, and a throw, ends the run.
    const core::OnScopeExit leave([this] { EndRun(); });
    // Clears the state of an earlier run, a cancel included, before the first section starts.
    operNotify_.Reset();
    firstLoss_ = ResultOk;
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
      // A sub-section that was not selected or not reached counts as not found, so it cannot pass
      // for a success in the test below.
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
      // The first sub-section's own code is the content's result only when neither answered
      // ResultOk. If the first is ErrorNotFound and the second succeeds, the content takes the
      // running result left by the second.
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
    return Answer(result);
  });
}


// Adds up a folder and everything below it: 2 items in the root and 3 and 0 in its two subfolders
// give 5. A folder whose list cannot be read adds 0, and its subfolders are still counted.
uint32_t CDECTHandler::CountBookmarkItems(CContentConnectionBase& content, const CA_FOLDER_INFO& folder) {
  IdList ids;
  uint32_t total = content.GetIDList(folder.folderId, &ids.list) == ResultOk ? ids.list.count : 0;
  for (uint32_t at = 0; at < folder.subFolderCount && folder.subFolders != nullptr; ++at) {
    total += CountBookmarkItems(content, folder.subFolders[at]);
  }
  return total;
}


// Writes a folder before its subfolders. A folder with items gets one sub-item, with the folder's
// id as its id and the folder path as its first field, which is what RestoreBookmarkFolders reads
// first; a folder without items gets none.
uint32_t CDECTHandler::BackupBookmarkFolder(CContentConnectionBase& content, const CA_FOLDER_INFO& folder,
                                               COperationBuffer& buffer) {
  IdList ids;
  uint32_t running = ListFolderItems(content, folder, ids);
  if (running == ResultOk && ids.list.count != 0) {
    const uint32_t begun = BeginSubItem(folder.folderId);
    if (begun != ResultOk) return begun;
    BSTR rawPath = nullptr;
    const uint32_t named = content.GetFolderPath(folder.folderId, &rawPath);
    // Takes ownership at once, so the path is freed on the early return as well.
    const platform::BstrOwner path(rawPath);
    if (named != ResultOk) {
      CloseSubItem();
      return named;
    }
    // A failed write is thrown past the sub-item's close; BackupSection catches it and aborts the
    // whole section.
    core::ThrowIfFailed(WriteString(path.get()));
    uint32_t written = 0;
    running = CopyItems(content, buffer, ids.list, BackupBookmarksBit, 0, ItemDataVersit, &written);
    // EndSubItem is reached only when the copy ended with ResultOk and wrote at least one item.
    if (running != ResultOk || written == 0) {
      CloseSubItem();
    } else {
      EndSubItem();
    }
  }
  for (uint32_t at = 0; at < folder.subFolderCount && folder.subFolders != nullptr; ++at) {
    // Tested before each subfolder, so the outcome of one decides whether the next is visited.
    if (CheckCancel(running) != ResultOk) break;
    running = BackupBookmarkFolder(content, folder.subFolders[at], buffer);
  }
  return CheckCancel(running);
}


// An empty answer means the file does not hold the section. Callers then keep their running
// result, so an absent section is not a failure, though begin and end are still sent for it.
std::optional<uint32_t> CDECTHandler::RestoreSection(uint32_t content, uint32_t detail, const GUID& section,
                                                        bool inFile, const Step& read, bool endCarriesResult) {
  Tell(kRestore, DEPhaseSectionBegin, content, detail, 0);
  if (!inFile) {
    Tell(kRestore, DEPhaseSectionEnd, content, detail, 0);
    return std::nullopt;
  }
  uint32_t result = OpenSection(section);
  if (result == ResultOk) {
    // Guarded keeps a throw from the step inside, so the section opened above is closed on failure
    // as well.
    result = core::Guarded(read);
    CloseSection();
  }
  if (result != ResultOk) Tell(kRestore, DEPhaseError, content, detail, result);
  Tell(kRestore, DEPhaseSectionEnd, content, detail, endCarriesResult ? result : 0);
  // A section the masks name but the table lacks is not one the file holds.
  if (HasSection(section)) KeepLoss(result, true);
  return result;
}

uint32_t CDECTHandler::Restore(uint32_t, uint32_t contentBits, uint32_t subBits, uint32_t,
                                  const DEVICE_ACCESS_INFO* access) {
  return core::Guarded([&]() -> uint32_t {
    if (Device() == nullptr) return ErrorBadArgument;
    const DEVICE_ACCESS_INFO methods = access != nullptr ? *access : DEVICE_ACCESS_INFO{};
    DE_FILE_INFO info{};
    info.cbSize = sizeof(DE_FILE_INFO);
    const uint32_t read = GetFileInfo(&info);
    if (read != ResultOk) {
      EndRun();
      return read;
    }
    // Both masks are copied out first, because FreeFileInfo zeroes the record.
    const uint32_t fileContent = info.contentTransferMask;
    const uint32_t fileSub = info.contentTransferSubMask;
    backup::FreeFileInfo(info);
    BeginRun();
    const core::OnScopeExit leave([this] { EndRun(); });
    operNotify_.Reset();
    firstLoss_ = ResultOk;
    uint32_t result = ResultOk;

    if ((contentBits & BackupContactsBit) != 0) {
      const auto raw = RestoreSection(BackupContactsBit, 0, backup::XrbSectionVCard,
                                      (fileContent & BackupContactsBit) != 0,
                                      [&] { return RestoreVersitContent(ContentContacts); });
      if (raw) result = CheckCancel(*raw);
      if (IsFailure(result)) return result;
    }

    if ((contentBits & BackupCalendarBit) != 0) {
      // Calendar and notes share this one test of the content mask; the sub mask is not consulted
      // for them. If the file holds only one of the two, opening the other is left to fail inside
      // RestoreSection.
      const bool inFile = (fileContent & BackupCalendarBit) != 0;
      Tell(kRestore, DEPhaseSectionBegin, BackupCalendarBit, 0,
           SelectedCount(subBits, BackupSubCalendar, BackupSubNotes));
      // Starts as ResultOk, the reverse of Backup: a sub-section not selected or not in the file
      // must not count as failed in the test below.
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
      // The notes code is used only when both sub-sections failed; otherwise the running result
      // stands for the content.
      const uint32_t contentResult = IsFailure(calendarRaw) && IsFailure(notesRaw) ? notesRaw : result;
      if (contentResult != ResultOk) Tell(kRestore, DEPhaseError, BackupCalendarBit, 0, contentResult);
      Tell(kRestore, DEPhaseSectionEnd, BackupCalendarBit, 0, 0);
      result = CheckCancel(contentResult);
      if (IsFailure(result)) return result;
    }

    if ((contentBits & BackupMessagesBit) != 0) {
      result = RestoreMessageContent(subBits, fileSub, methods);
      if (IsFailure(result)) return result;
    }

    if ((contentBits & BackupBookmarksBit) != 0) {
      const auto raw = RestoreSection(BackupBookmarksBit, 0, backup::XrbSectionCtBookmarks,
                                      (fileContent & BackupBookmarksBit) != 0,
                                      [&] { return RestoreBookmarks(methods); });
      // A file without bookmarks leaves the result of the contents before it in place.
      if (raw) result = CheckCancel(*raw);
    }
    return Answer(result);
  });
}


// Copies the items that lie directly in the root folder and does not go into subfolders.
uint32_t CDECTHandler::BackupRootItems(uint32_t contentType, uint16_t method, uint32_t contentBit, uint32_t detail,
                                       uint32_t format) {
  OpenedStep step;
  const uint32_t opened = OpenStep(step, contentType, method, kBackup, contentBit, detail, ResultOk);
  // With ResultOk passed as noClass, a missing class comes back as success without a content. The
  // second test stops here before that null is used, and the step ends with nothing written.
  if (opened != ResultOk || step.content == nullptr) return opened;
  IdList ids;
  core::ThrowIfFailed(step.content->GetIDList(step.tree.root.folderId, &ids.list));
  // An error rather than success, so that BackupSection aborts the section instead of storing an
  // empty one.
  if (ids.list.count == 0) return ErrorNotFound;
  StartProgress(ids.list.count);
  uint32_t written = 0;
  return CopyItems(*step.content, *step.buffer, ids.list, contentBit, detail, format, &written);
}

uint32_t CDECTHandler::BackupBookmarkTree(uint16_t method) {
  OpenedStep step;
  const uint32_t opened = OpenStep(step, ContentBookmarks, method, kBackup, BackupBookmarksBit, 0, ErrorNotSupported);
  if (opened != ResultOk) return opened;
  // The tree is walked twice: the total must be known before the first item is copied, since the
  // progress step depends on it.
  const uint32_t total = CountBookmarkItems(*step.content, step.tree.root);
  if (total == 0) return ErrorNotFound;
  StartProgress(total);
  return BackupBookmarkFolder(*step.content, step.tree.root, *step.buffer);
}

uint32_t CDECTHandler::RestoreRootVersits(uint32_t contentType, uint16_t method) {
  if (contentType != ContentContacts && contentType != ContentCalendar) return ErrorOutOfMemory;
  const uint32_t contentBit = contentType == ContentContacts ? BackupContactsBit : BackupCalendarBit;
  const uint32_t detail = contentType == ContentContacts ? 0 : BackupSubCalendar;
  ContentRecordReader reader(*this);
  // Read before connecting, so an empty section needs no connection to the device.
  const uint32_t count = reader.ReadCount(backup::XrbVersitMinimum);
  if (count == 0) return ResultOk;
  OpenedStep step;
  const uint32_t opened = OpenStep(step, contentType, method, kRestore, contentBit, detail, ErrorOutOfMemory);
  if (opened != ResultOk) return opened;
  // All records are queued first. A failure or cancel on the way returns before CommitQueued.
  uint32_t running = QueueVersits(reader, *step.buffer, step.tree.root.folderId, count, nullptr);
  running = CheckCancel(running);
  if (running != ResultOk) return running;
  return CommitQueued(step, contentBit, 0);
}

// Reads count records and queues each into the one folder. On an early stop the remaining records
// stay unread; a caller that goes on to another sub-item positions itself with FindSubItem and
// makes a new reader.
uint32_t CDECTHandler::QueueVersits(ContentRecordReader& reader, COperationBuffer& buffer, uint32_t folderId,
                                    uint32_t count, uint32_t* queued) {
  CA_ITEM_ID id = ItemIdIn(folderId);
  uint32_t running = ResultOk;
  for (uint32_t at = 0; at < count && CheckCancel(running) == ResultOk; ++at) {
    if (CancelRequested()) return ErrorCancelled;
    // The record lives for one pass, and its text is freed before the next one is read.
    backup::StoredVersit record = reader.ReadVersit();
    running = buffer.QueueWriteItem(ItemDataVersit, &id, &record.data);
    // Counts only accepted records; callers that need no total pass null.
    if (running == ResultOk && queued != nullptr) ++*queued;
  }
  return running;
}

uint32_t CDECTHandler::RestoreRootNotes(uint16_t method) {
  ContentRecordReader reader(*this);
  const uint32_t count = reader.ReadCount(backup::XrbNoteMinimum);
  if (count == 0) return ResultOk;
  OpenedStep step;
  const uint32_t opened =
      OpenStep(step, ContentNotes, method, kRestore, BackupCalendarBit, BackupSubNotes, ErrorOutOfMemory);
  if (opened != ResultOk) return opened;
  CA_ITEM_ID id = ItemIdIn(step.tree.root.folderId);
  uint32_t running = ResultOk;
  for (uint32_t at = 0; at < count && CheckCancel(running) == ResultOk; ++at) {
    const backup::StoredNote stored = reader.ReadNote();
    // The note has been read in full by now, so passing over one of a different size still leaves
    // the reader at the next note.
    if (stored.size != backup::XrbNoteSize) continue;
    // The text is borrowed from stored, which must outlive the queue call.
    CA_NOTE_DATA note{backup::XrbNoteSize, 0, stored.text.get()};
    running = step.buffer->QueueWriteItem(ItemDataNative, &id, &note);
  }
  running = CheckCancel(running);
  if (running != ResultOk) return running;
  return CommitQueued(step, BackupCalendarBit, BackupSubNotes);
}

uint32_t CDECTHandler::RestoreSmsFolders(uint16_t method) {
  std::vector<uint32_t> subItems;
  GetSubItemIds(backup::XrbSectionVMsg, subItems);
  OpenedStep step;
  const uint32_t opened =
      OpenStep(step, ContentSms, method, kRestore, BackupMessagesBit, BackupSubSms, ErrorOutOfMemory);
  if (opened != ResultOk) return opened;
  uint32_t running = ResultOk;
  for (uint32_t subItem : subItems) {
    if (CancelRequested()) return ErrorCancelled;
    running = FindSubItem(subItem);
    if (running != ResultOk) continue;
    // Bounded by the sub-item, not the section, so a wrong count cannot run on into the records of
    // the next folder.
    ContentRecordReader reader(*this, SubItemEnd(*this, subItem));
    // The stored name is not needed, because SMS folders are matched by id; it is skipped to reach
    // the count.
    reader.SkipString(nullptr);
    const uint32_t count = reader.ReadCount(backup::XrbVersitMinimum);
    // The sub-item's id is looked up among the root's direct subfolders. When the device has no
    // such folder, its messages are not queued and the loop goes on with the next sub-item.
    if (const CA_FOLDER_INFO* folder = DirectSubFolder(step.tree.root, subItem)) {
      running = QueueVersits(reader, *step.buffer, folder->folderId, count, nullptr);
    }
    EndSubItem();
  }
  running = CheckCancel(running);
  if (running != ResultOk) return running;
  return CommitQueued(step, BackupMessagesBit, BackupSubSms);
}

// Matches folders by name, not by id as for SMS. With treePerFolder the device's folder tree is
// fetched again for each sub-item; otherwise the tree from OpenStep serves them all.
uint32_t CDECTHandler::RestoreMmsFolders(uint16_t method, bool treePerFolder) {
  std::vector<uint32_t> subItems;
  GetSubItemIds(backup::XrbSectionMms, subItems);
  if (subItems.empty()) return ErrorNotFound;
  OpenedStep step;
  const uint32_t opened = OpenStep(step, ContentMms, method, kRestore, BackupMessagesBit, BackupSubMms,
                                   ErrorOutOfMemory, !treePerFolder);
  if (opened != ResultOk) return opened;
  COperationBuffer& buffer = *step.buffer;
  uint32_t running = ResultOk;
  for (uint32_t subItem : subItems) {
    if (running != ResultOk) break;
    const uint32_t found = FindSubItem(subItem);
    if (found != ResultOk) {
      // The loop goes on to the next sub-item only if CheckCancel answers ResultOk for this code.
      running = CheckCancel(found);
      continue;
    }
    ContentRecordReader reader(*this, SubItemEnd(*this, subItem));
    const platform::BstrOwner name = reader.ReadString();
    const uint32_t count = reader.ReadCount(backup::XrbMmsMinimum);
    backup::FolderTree fresh;
    if (treePerFolder) running = step.content->GetFolderInfo(&fresh.root);
    // folder points into whichever tree is chosen here, so fresh must live to the end of the pass.
    const CA_FOLDER_INFO& root = treePerFolder ? fresh.root : step.tree.root;
    const CA_FOLDER_INFO* folder = running == ResultOk ? backup::DirectSubFolderNamed(root, name.get()) : nullptr;
    CA_ITEM_ID id = ItemIdIn(folder != nullptr ? folder->folderId : 0);
    for (uint32_t at = 0; at < count && CheckCancel(running) == ResultOk; ++at) {
      backup::StoredMms record;
      reader.ReadMms(record);
      // Without a matching folder the records are still read, but none is queued, and the 0 used
      // as folder id above goes nowhere.
      if (folder != nullptr) running = buffer.QueueWriteItem(ItemDataNative, &id, &record.data);
    }
    EndSubItem();
    running = CheckCancel(running);
  }
  if (running != ResultOk) return running;
  return CommitQueued(step, BackupMessagesBit, BackupSubMms);
}

uint32_t CDECTHandler::RestoreBookmarkFolders(uint16_t method) {
  std::vector<uint32_t> subItems;
  GetSubItemIds(backup::XrbSectionCtBookmarks, subItems);
  OpenedStep step;
  const uint32_t opened = OpenStep(step, ContentBookmarks, method, kRestore, BackupBookmarksBit, 0, ErrorOutOfMemory);
  if (opened != ResultOk) return opened;
  uint32_t running = ResultOk;
  uint32_t queued = 0;
  for (uint32_t subItem : subItems) {
    if (CancelRequested()) return ErrorCancelled;
    if (FindSubItem(subItem) != ResultOk) continue;
    ContentRecordReader reader(*this, SubItemEnd(*this, subItem));
    const platform::BstrOwner path = reader.ReadString();
    const uint32_t count = reader.ReadCount(backup::XrbVersitMinimum);
    CA_ITEM_ID folderId = ItemIdIn(0);
    const uint32_t created = step.buffer->QueueCreateFolder(&folderId, path.get());
    // A folder that already exists is as good as a new one: in both cases folderId.index is taken
    // as the folder the bookmarks go into.
    if (created == ResultOk || created == ErrorFolderExists) {
      running = QueueVersits(reader, *step.buffer, folderId.index, count, &queued);
    }
    EndSubItem();
  }
  running = CheckCancel(running);
  // queued counts bookmarks over all folders. When there are none, CommitQueued is not called.
  if (running != ResultOk || queued == 0) return running;
  return CommitQueued(step, BackupBookmarksBit, 0);
}

namespace backup {


// The versit format decides first, whatever the content. For other formats, notes have their own
// record and the remaining types get the multimedia size.
uint32_t RecordSize(uint32_t contentType, uint32_t format) {
  if (format == ItemDataVersit) return sizeof(VERSIT_DATA);
  return contentType == ContentNotes ? sizeof(CA_NOTE_DATA) : sizeof(CA_MMS_DATA);
}

// Only the size and the folder are set; the other fields stay zero.
CA_ITEM_ID ItemIdIn(uint32_t folderId) {
  CA_ITEM_ID id{};
  id.size = sizeof(CA_ITEM_ID);
  id.folderId = folderId;
  return id;
}

// The number of sub-sections announced with a content's begin: 2 when both bits are set, 0 when
// neither is.
uint32_t SelectedCount(uint32_t subBits, uint32_t first, uint32_t second) {
  return ((subBits & first) != 0 ? 1 : 0) + ((subBits & second) != 0 ? 1 : 0);
}

// Looks one level down and no deeper. The answer points into root's own array, so it is valid only
// as long as that tree.
const CA_FOLDER_INFO* DirectSubFolder(const CA_FOLDER_INFO& root, uint32_t folderId) {
  for (uint32_t at = 0; at < root.subFolderCount && root.subFolders != nullptr; ++at) {
    if (root.subFolders[at].folderId == folderId) return &root.subFolders[at];
  }
  return nullptr;
}

// Compares without regard to case and takes the first match. A null name, which is how ReadString
// gives an empty string, matches nothing.
const CA_FOLDER_INFO* DirectSubFolderNamed(const CA_FOLDER_INFO& root, const WCHAR* name) {
  if (name == nullptr) return nullptr;
  for (uint32_t at = 0; at < root.subFolderCount && root.subFolders != nullptr; ++at) {
    const BSTR folderName = root.subFolders[at].name;
    if (folderName != nullptr && _wcsicmp(folderName, name) == 0) return &root.subFolders[at];
  }
  return nullptr;
}

uint64_t SubItemEnd(CFileAccess& file, uint32_t id) {
  uint64_t begin = 0;
  uint64_t end = 0;
  // When the extent cannot be had, the end of the section is the wider bound, so a reader still
  // cannot leave the section.
  if (file.GetSubItemExtent(id, &begin, &end) != ResultOk) return file.GetSectionEnd();
  return end;
}


void ContentRelease::operator()(CContentConnectionBase* content) const {
  // Notifications are stopped while the object is still whole, so that none arrives during or
  // after the delete.
  content->StopNotifications();
  delete content;
}

ContentOwner MakeContent(uint32_t contentType, uint16_t accessMethod) {
  CContentConnectionBase* made = nullptr;
  const uint32_t result = core::Guarded([&] { made = content::NewContentClass(contentType, accessMethod); });
  // Running out of memory is the one failure passed on from the class table. Any other leaves made
  // null, and the null owner returned for it becomes noClass in OpenStep.
  if (result == ErrorOutOfMemory) throw result;
  if (made == nullptr) return nullptr;
  // Owned before notifications start, so a failed start still goes through ContentRelease.
  ContentOwner content(made);
  core::ThrowIfFailed(content->StartNotifications());
  return content;
}

void BufferRelease::operator()(COperationBuffer* buffer) const {
  // The buffer is ended before its memory goes, as the counterpart of StartListening in
  // MakeBuffer.
  buffer->End();
  delete buffer;
}

BufferOwner MakeBuffer(CContentConnectionBase& content) {
  // The buffer is given the connection's address, so the content must outlive it.
  BufferOwner buffer(new (std::nothrow) COperationBuffer(content.GetContentType(), &content));
  if (buffer == nullptr) throw uint32_t{ErrorOutOfMemory};
  buffer->StartListening();
  // CopyDeviceId gives a string that is owned here and freed on return, after SetDeviceId has been
  // called with it.
  const platform::BstrOwner serial(content.CopyDeviceId());
  buffer->SetDeviceId(serial.get());
  return buffer;
}

}  // namespace backup
