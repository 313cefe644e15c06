// The settings section of the feature-phone backup: the three settings
// message groups and the personal folders of the folder table, read into
// their sub-items and written back, around the section's stored form
// (backup/families/SettingsSection.h).
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/DECTHandler.h"
#include "backup/OstrumRecords.h"
#include "backup/families/DEHandlerQel.h"
#include "backup/families/SettingsSection.h"
#include "core/Guarded.h"
#include "core/vesk/VeskApi.h"
#include "platform/Owners.h"

using backup::qel::QelFolderRow;
using backup::qel::QelFolderTable;
using backup::qel::RestoredPaths;

namespace {

// Backup fills one sub-item after another: device management, the lists, the groups, then the rows
// of the folder table. The count of stored sub-items becomes the section's item count. Restore
// looks the sub-items up in the same order and passes over those it does not find. Device
// management has two forms, picked in backup by whether its folder exists and in restore by the
// leading format byte. In both directions MapError sorts the failures: one it turns into ResultOk
// lets the next sub-item go on, any other ends the run.
constexpr uint32_t kFolderDetail = 2;
constexpr uint32_t kManagementDetail = backup::qel::kDeviceManagementSubItem;
constexpr uint32_t kListsDetail = backup::qel::kSettingsListsSubItem;
constexpr uint32_t kGroupsDetail = backup::qel::kSettingsGroupsSubItem;
constexpr uint32_t kManagementProgressItems = 100;
constexpr uint8_t kSettingIds[Settings39IdCount] = {0,    2,    3,    4,    5,    6,    7,    8,    0x0A, 0x0C,
                                                    0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
// Used for the rows with javaPatterns set: in backup for the folder's own files and the first
// subfolder copied, in restore for the removal of files that were not restored.
const backup::qel::ExclusionPatterns kJavaPatterns = {u"*.jar", u"*.jad"};

// The length is passed along, so a zero character inside the text does not cut it short, and an
// empty text becomes an allocated empty string rather than null.
platform::BstrOwner NewText(const std::u16string& text) {
  return platform::BstrOwner(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

// What a 0x2201 reply hands out: its records, byte blocks and texts.
void FreeManagementReply(SETTINGS22_MSG& reply) {
  // The inner blocks go first, because they can be reached only through the element that is freed
  // after them. CoTaskMemFree accepts null, so just the pointers that are dereferenced need a
  // check.
  for (uint32_t at = 0; at < reply.count && reply.elements != nullptr; ++at) {
    SETTINGS22_ELEMENT& element = reply.elements[at];
    if (element.data != nullptr) {
      CoTaskMemFree(element.data->firstBytes);
      CoTaskMemFree(element.data->secondBytes);
    }
    if (element.text != nullptr) SysFreeString(element.text->text);
    CoTaskMemFree(element.data);
    CoTaskMemFree(element.text);
    CoTaskMemFree(element.block);
  }
  CoTaskMemFree(reply.elements);
}

// Names are BSTRs and the id arrays are task memory, so each needs its own release call. A reply
// whose element array is null is passed over whatever its count says.
void FreeListReply(SETTINGS3E_LIST_MSG& reply) {
  for (uint32_t at = 0; at < reply.count && reply.elements != nullptr; ++at) {
    SysFreeString(reply.elements[at].name);
    CoTaskMemFree(reply.elements[at].ids);
  }
  CoTaskMemFree(reply.elements);
}

void FreeGroupReply(SETTINGS39_READ_MSG& reply) {
  for (uint32_t at = 0; at < reply.count && reply.elements != nullptr; ++at) {
    // Only the text kind carries a string in value. The other kinds carry a number there, which
    // must not reach SysFreeString.
    if (reply.elements[at].kind == Settings39KindText) SysFreeString(reply.elements[at].value.text);
  }
  CoTaskMemFree(reply.elements);
}

// The stored bytes of one management element, as the sub-item keeps them.
std::vector<uint8_t> ManagementBytes(const SETTINGS22_ELEMENT& element) {
  static const SETTINGS22_DATA kNoData{};
  static const SETTINGS22_TEXT kNoText{};
  const SETTINGS22_DATA& data = element.data != nullptr ? *element.data : kNoData;
  const SETTINGS22_TEXT& text = element.text != nullptr ? *element.text : kNoText;
  std::vector<uint8_t> bytes;
  const auto put = [&bytes](const void* from, size_t count) {
    const auto* first = static_cast<const uint8_t*>(from);
    if (count != 0 && first != nullptr) bytes.insert(bytes.end(), first, first + count);
  };
  const auto run = [&](const uint8_t* block, size_t count) {
    // A null block is stored with length 0 even if the phone gave a length. Otherwise the length
    // byte would promise bytes that do not follow.
    if (block == nullptr) count = 0;
    bytes.push_back(static_cast<uint8_t>(count));
    put(block, count);
  };
  bytes.push_back(element.byte);
  put(&data.first, sizeof data.first);
  put(&data.second, sizeof data.second);
  bytes.push_back(data.oneByte);
  run(data.firstBytes, data.firstLength);
  run(data.secondBytes, data.secondLength);
  bytes.push_back(text.kind);
  // The stated length is held to what the string really has, so the copy cannot run past its end.
  // A length of 12 on a text of 5 units stores 5 and then 10 bytes.
  const size_t units = text.text == nullptr ? 0 : std::min<size_t>(text.length, SysStringLen(text.text));
  bytes.push_back(static_cast<uint8_t>(units));
  put(text.text, units * sizeof(char16_t));
  // This length takes two bytes, unlike the one-byte lengths of the two runs above.
  const uint16_t blockLength = element.block == nullptr ? 0 : element.blockLength;
  put(&blockLength, sizeof blockLength);
  put(element.block, blockLength);
  return bytes;
}

// What ends the writing of a sub-item's file list blocks: a cancel, a record
// the sub-item cannot hold, or a failure that ends the run.
std::function<bool(uint32_t)> StopsWriting(CDEHandlerQel& handler) {
  // The handler is held by reference and asked anew at each call, so a cancel during the writing
  // is noticed. The predicate must not outlive the handler. The restores also use it on their
  // final result, to decide whether files may be removed.
  return [&handler](uint32_t written) {
    return handler.Cancelled() || written == ErrorBadSection || CDEHandlerBase::MapError(written) != ResultOk;
  };
}

}  // namespace

// --- Backup ----------------------------------------------------------------------

uint32_t CDEHandlerQel::BackupSettingsSubItem(uint32_t subItem, const std::function<uint32_t()>& write,
                                              bool mapResult) {
  uint32_t result = BeginSubItem(subItem);
  if (result != ResultOk) {
    Tell(DEPhaseError, 0, subItem, result);
    return MapError(result);
  }
  result = write();
  // A sub-item is ended only when its content was written whole. After a failure it is closed
  // without that step, and the message forms, which pass mapResult, have their result put through
  // MapVeskError.
  if (result == ResultOk) {
    result = Stored(EndSubItem());
  } else {
    CloseSubItem();
    if (mapResult) result = MapVeskError(result);
  }
  return result;
}

// The variable stop holds only failures that end the run, so a lists sub-item that fails in a
// lesser way still lets the groups and the folders be tried. If device management and two folder
// rows are finished but the lists and groups fail that way, stored ends at 3.
uint32_t CDEHandlerQel::BackupSettingsFolders() {
  if (!Connected()) return ErrorBadHandle;
  uint32_t stored = 0;
  uint32_t stop = ResultOk;
  const uint32_t folder = DeviceFolderExists(backup::qel::kDeviceManagementFolder);
  // With the folder present its files are stored. With no such folder, or a phone that does not
  // support the question, the settings are asked for by message instead. Any other answer ends the
  // section before a sub-item is begun.
  if (folder == ResultOk || folder == ErrorFolderNotFound || folder == ErrorNotSupported) {
    const uint32_t form = BackupSettingsSubItem(
        kManagementDetail,
        [&] { return folder == ResultOk ? BackupDeviceManagementFiles() : BackupDeviceManagementSettings(); },
        false);
    if (form == ResultOk) ++stored;
    stop = MapError(form);
  } else {
    return folder;
  }
  if (!Cancelled() && stop == ResultOk) {
    const uint32_t lists = BackupSettingsSubItem(kListsDetail, [&] { return BackupSettingsGroup3E(); }, true);
    if (lists == ResultOk) ++stored;
    stop = MapError(lists);
  }
  if (!Cancelled() && stop == ResultOk) {
    const uint32_t groups = BackupSettingsSubItem(kGroupsDetail, [&] { return BackupSettingsGroup39(); }, true);
    if (groups == ResultOk) ++stored;
    stop = MapError(groups);
  }
  // The cancel is asked about before stop, so a cancelled run answers ErrorCancelled even when a
  // step failed on the way.
  if (Cancelled()) return ErrorCancelled;
  if (stop != ResultOk) return stop;
  for (const QelFolderRow& row : QelFolderTable) {
    if (Cancelled() || stop != ResultOk) break;
    if (row.backedUp) stop = MapError(BackupFolderRow(row, &stored));
  }
  if (Cancelled()) return ErrorCancelled;
  if (stop != ResultOk) return stop;
  // The count is written last, when all rows have been tried. A section without a stored sub-item
  // answers ErrorNotFound instead of a count of 0.
  return stored == 0 ? ErrorNotFound : Stored(SetSectionItemCount(stored));
}

// One personal folder becomes one sub-item: a format byte, a block for the folder's own files and
// a block for each subfolder copied. The sub-item is kept only if at least one of those blocks
// succeeded.
uint32_t CDEHandlerQel::BackupFolderRow(const QelFolderRow& row, uint32_t* stored) {
  Tell(DEPhaseSectionBegin, 0, kFolderDetail, 0);
  uint32_t result = BeginSubItem(row.subItem);
  if (result != ResultOk) {
    Tell(DEPhaseError, 0, kFolderDetail, result);
    Tell(DEPhaseSectionEnd, 0, kFolderDetail, 0);
    return result;
  }
  result = Stored(WriteByte(SectionFormatFiles));
  backup::Listing tree;
  if (result == ResultOk) result = GetDeviceFolderListing(row.folder, &tree.root);
  bool storedSomething = false;
  if (result == ResultOk) {
    StartProgress(tree.root.folder != nullptr ? tree.root.folder->treeFileCount : 0);
    const uint32_t own = BackupFolderFiles(row.folder, row.javaPatterns ? &kJavaPatterns : nullptr, false);
    // The raw result is noted before it is mapped. A failure that does not end the run becomes
    // ResultOk below, and the subfolders are still tried, but it must not count as something
    // stored.
    storedSomething = own == ResultOk;
    result = MapError(own);
    if (result == ResultOk) result = BackupFolderSubfolders(row, tree.root, &storedSomething);
  }
  if (result == ResultOk && storedSomething && !Cancelled()) {
    result = Stored(EndSubItem());
    // Counted only after the sub-item was ended, so the section's item count does not include one
    // that failed at its last step.
    if (result == ResultOk) ++*stored;
  } else {
    CloseSubItem();
    // A cancel takes the place of any other result. A folder from which nothing was stored, though
    // nothing ended the run, answers ErrorNotFound.
    if (Cancelled()) result = ErrorCancelled;
    if (result == ResultOk) result = ErrorNotFound;
  }
  if (result != ResultOk) Tell(DEPhaseError, 0, kFolderDetail, result);
  Tell(DEPhaseSectionEnd, 0, kFolderDetail, 0);
  return result;
}

// Goes over the direct subfolders in the listing. A cancel just leaves the loop with ResultOk,
// since BackupFolderRow asks about it again before it ends the sub-item.
uint32_t CDEHandlerQel::BackupFolderSubfolders(const QelFolderRow& row, const OSTRUM_FOLDER_LISTING& root,
                                               bool* storedSomething) {
  // The patterns go to the first subfolder that is actually copied, and skipped ones do not use
  // them up. On a row that takes flagged subfolders only, with A unflagged and B and C flagged, A
  // is skipped, B gets the patterns and C gets none.
  bool patternsLeft = row.javaPatterns;
  for (uint32_t at = 0; at < root.subFolderCount && root.subFolders != nullptr && !Cancelled(); ++at) {
    const OSTRUM_FOLDER_LISTING& subfolder = root.subFolders[at];
    if (subfolder.folderPath == nullptr) continue;
    // A subfolder without folder details counts as having no attributes, so a row limited to
    // flagged subfolders passes it over.
    const uint32_t attributes = subfolder.folder != nullptr ? subfolder.folder->attributes : 0;
    if (row.flaggedSubfoldersOnly && (attributes & backup::qel::kFlaggedSubfolder) == 0) continue;
    const uint32_t copied = BackupFolderFiles(subfolder.folderPath, patternsLeft ? &kJavaPatterns : nullptr, false);
    patternsLeft = false;
    if (copied == ResultOk) *storedSomething = true;
    if (MapError(copied) != ResultOk) return MapError(copied);
  }
  return ResultOk;
}

// Writes only the content; BackupSettingsSubItem begins the sub-item and ends or closes it by the
// result returned here. A tree without files answers ErrorNotFound, so the sub-item is not kept.
uint32_t CDEHandlerQel::BackupDeviceManagementFiles() {
  Tell(DEPhaseSectionBegin, 0, kManagementDetail, 0);
  backup::Listing tree;
  uint32_t result = GetDeviceFolderListing(backup::qel::kDeviceManagementFolder, &tree.root);
  if (result == ResultOk) {
    StartProgress(tree.root.folder != nullptr ? tree.root.folder->treeFileCount : 0);
    result = Stored(WriteByte(SectionFormatFiles));
    // The number of files is known only after the tree has been walked, so a 0 holds its place and
    // is overwritten from here afterwards.
    const uint64_t countAt = GetPosition();
    if (result == ResultOk) result = Stored(WriteDWord(0));
    uint32_t files = 0;
    if (result == ResultOk) result = BackupListingFiles(&tree.root, &files, kManagementDetail);
    if (result == ResultOk && files == 0) result = ErrorNotFound;
    if (result == ResultOk) result = Stored(WriteAt(countAt, sizeof files, &files));
  }
  if (result != ResultOk) Tell(DEPhaseError, 0, kManagementDetail, result);
  Tell(DEPhaseSectionEnd, 0, kManagementDetail, 0);
  return result;
}

uint32_t CDEHandlerQel::BackupDeviceManagementSettings() {
  if (!Connected()) return ErrorBadHandle;
  Tell(DEPhaseSectionBegin, 0, kManagementDetail, 0);
  // The reply starts zeroed, so the release at the end finds null pointers if the phone filled in
  // nothing.
  SETTINGS22_MSG reply{};
  reply.size = Settings22MsgSize;
  uint32_t result = Send(VeskMsgSettings22Read, &reply);
  if (result == ResultOk) {
    StartProgress(kManagementProgressItems);
    result = Stored(WriteByte(SectionFormatMessages));
    // This count is final and not patched later, so each element must follow it or the whole form
    // must fail. That is why a count without an element array is an error here and not an empty
    // list.
    if (result == ResultOk) result = Stored(WriteByte(reply.count));
    for (uint32_t at = 0; at < reply.count && result == ResultOk && !Cancelled(); ++at) {
      if (reply.elements == nullptr) {
        result = ErrorDeviceRequest;
        break;
      }
      const std::vector<uint8_t> bytes = ManagementBytes(reply.elements[at]);
      result = Stored(WriteBytes(static_cast<uint32_t>(bytes.size()), bytes.data()));
    }
    // A cancel leaves the loop early with fewer elements than the count says. It is turned into a
    // failure before the trailer is written, so the cut form is not ended as a whole one.
    if (Cancelled()) result = ErrorCancelled;
    if (result == ResultOk) result = Stored(WriteBytes(sizeof reply.trailer, reply.trailer));
    if (result == ResultOk) Tell(DEPhaseProgress, 0, kManagementDetail, StepProgress());
  }
  FreeManagementReply(reply);
  if (result != ResultOk) Tell(DEPhaseError, 0, kManagementDetail, result);
  Tell(DEPhaseSectionEnd, 0, kManagementDetail, 0);
  return result;
}

// Each kept list is stored as a 0 byte, its name, its number of ids, its number of items and the
// items. Two counts are written as 0 and patched: the lists kept and, within each, the items
// stored. If no list is kept, the result is ErrorNotFound.
uint32_t CDEHandlerQel::BackupSettingsGroup3E() {
  if (!Connected()) return ErrorBadHandle;
  Tell(DEPhaseSectionBegin, 0, kListsDetail, 0);
  SETTINGS3E_LIST_MSG reply{Settings3EListMsgSize, 0, 0, {}, nullptr};
  uint32_t result = Send(VeskMsgSettings3EList, &reply);
  if (result == ResultOk) {
    result = Stored(WriteByte(SectionFormatMessages));
    if (result == ResultOk) result = Stored(WriteByte(reply.listByte));
    const uint64_t countAt = GetPosition();
    if (result == ResultOk) result = Stored(WriteByte(0));
    uint8_t kept = 0;
    for (uint32_t at = 0; at < reply.count && reply.elements != nullptr && result == ResultOk && !Cancelled(); ++at) {
      const SETTINGS3E_ELEMENT& list = reply.elements[at];
      // Only lists whose byte is 0 are stored, which is why a plain 0 can be written for that byte
      // below. The others do not enter kept.
      if (list.byte != 0) continue;
      // Marks where the list begins, so that its header can be given up if none of its ids yields
      // an item.
      const uint64_t listAt = GetPosition();
      result = Stored(WriteByte(0));
      if (result == ResultOk) result = Stored(WriteString(list.name));
      if (result == ResultOk) result = Stored(WriteByte(list.idCount));
      StartProgress(list.idCount);
      const uint64_t itemsAt = GetPosition();
      if (result == ResultOk) result = Stored(WriteByte(0));
      uint8_t items = 0;
      // Holds the latest failed read that does not end the run. The remaining ids are still asked
      // and reported, and the list answers with this failure afterwards, which also ends the loop
      // over the lists.
      uint32_t asked = ResultOk;
      for (uint32_t id = 0; id < list.idCount && list.ids != nullptr && result == ResultOk && !Cancelled(); ++id) {
        SETTINGS3E_ITEM_MSG item{};
        item.size = Settings3EItemMsgSize;
        item.id = list.ids[id];
        const uint32_t status = SendMessage(VeskMsgSettings3ERead, &item);
        // The reply's text and blocks are taken over or freed before the status is looked at,
        // because the branches below leave by continue.
        const platform::BstrOwner text(item.text);
        CoTaskMemFree(item.firstBlock);
        CoTaskMemFree(item.secondBlock);
        if (status == Settings3EStatusNoSuchId) continue;
        if (status != ResultOk) {
          asked = ResultOfSend(status);
          Tell(DEPhaseError, 0, kListsDetail, asked);
          if (MapError(asked) != ResultOk) result = asked;
          continue;
        }
        // The phone can answer well and still name no item. Such an id moves the progress but is
        // not stored. Of three ids, one unknown, one without an item and one with an item, items
        // ends at 1.
        if (item.id != Settings3ENoItem) {
          // All four writes run in this order while the list is built. The loop afterwards only
          // picks the first failure among them.
          for (const uint32_t written : {WriteByte(item.id), WriteBytes(sizeof item.bytes, item.bytes),
                                         WriteDWord(item.value), WriteString(text.get())}) {
            if (result == ResultOk) result = Stored(written);
          }
          ++items;
        }
        Tell(DEPhaseProgress, 0, kListsDetail, StepProgress());
      }
      if (result == ResultOk && asked != ResultOk) result = asked;
      if (result == ResultOk && items > 0) {
        result = Stored(WriteAt(itemsAt, sizeof items, &items));
        if (result == ResultOk) ++kept;
      } else if (result == ResultOk) {
        // Going back to the start of the list lets the next one overwrite this header, so the
        // lists that are kept follow one another without a gap.
        result = SetPosition(listAt);
      }
    }
    if (result == ResultOk && kept > 0) result = Stored(WriteAt(countAt, sizeof kept, &kept));
    if (result == ResultOk && kept == 0) result = ErrorNotFound;
    if (Cancelled()) result = ErrorCancelled;
  }
  FreeListReply(reply);
  if (result != ResultOk) Tell(DEPhaseError, 0, kListsDetail, result);
  Tell(DEPhaseSectionEnd, 0, kListsDetail, 0);
  return result;
}

// Two answers come back: the result says whether the group may go on, and counted says whether
// this element belongs in the group's stored count.
uint32_t CDEHandlerQel::WriteSetting39(const SETTINGS39_ELEMENT& element, backup::qel::StoredPaths& storedPaths,
                                       bool* counted) {
  *counted = false;
  // An element that is not set leaves no bytes and is no failure, so the group's count has to be
  // lowered for it later.
  if (element.set != 1) return ResultOk;
  uint32_t result = ResultOk;
  if (element.kind == Settings39KindText) {
    for (const uint32_t written :
         {WriteByte(Settings39KindText), WriteByte(element.byte), WriteString(element.value.text)}) {
      if (result == ResultOk) result = Stored(written);
    }
  } else if (element.kind == Settings39KindFile && element.value.number == Settings39NoFile) {
    // A setting without a file keeps the form a file that could not be read
    // takes: the restore reads every kind 3 as a stored file.
    result = Stored(WriteByte(Settings39KindFile));
    if (result == ResultOk) result = Stored(WriteWord(0));
  } else if (element.kind == Settings39KindFile) {
    // A container write that fails is thrown: the section is lost with it.
    const uint32_t referenced = core::Guarded(
        [&] { return BackupReferencedFile(element.value.number, Settings39KindFile, true, &storedPaths); });
    *counted = referenced == ResultOk;
    // A referenced file that failed without ending the run answers ResultOk here with counted left
    // false, so the group goes on with its next element.
    return MapError(referenced);
  } else {
    for (const uint32_t written : {WriteByte(element.kind), WriteByte(element.valueType),
                                   WriteDWord(element.value.number)}) {
      if (result == ResultOk) result = Stored(written);
    }
  }
  *counted = result == ResultOk;
  return result;
}

uint32_t CDEHandlerQel::BackupSettingsGroup39() {
  if (!Connected()) return ErrorBadHandle;
  Tell(DEPhaseSectionBegin, 0, kGroupsDetail, 0);
  SETTINGS39_STATE_MSG state{0, 0, 0, 0};
  uint32_t result = Send(VeskMsgSettings39State, &state);
  // Shared by all groups, so a file used by several settings is stored once. If two settings point
  // to the same ringtone, the first takes the file's record and the second the path alone. On
  // restore the file is back on the phone by the time the second registers its path, because the
  // settings are sent in stored order.
  backup::qel::StoredPaths storedPaths;
  if (result == ResultOk) {
    result = Stored(WriteByte(SectionFormatMessages));
    // A second that is not 0 is stored as 1 and hides first: first 0 and second 4 give 1, while
    // first 2 and second 0 give 2.
    if (result == ResultOk) result = Stored(WriteByte(state.second != 0 ? 1 : state.first));
    StartProgress(Settings39LastGroup);
    const uint64_t countAt = GetPosition();
    if (result == ResultOk) result = Stored(WriteByte(0));
    uint8_t kept = 0;
    for (uint8_t group = Settings39FirstGroup; group <= Settings39LastGroup && result == ResultOk && !Cancelled();
         ++group) {
      uint8_t ids[Settings39IdCount];
      // The request points to this copy, so the shared table stays unchanged whatever the call
      // does with the buffer.
      std::memcpy(ids, kSettingIds, sizeof ids);
      SETTINGS39_READ_MSG reply{Settings39ReadMsgSize, 1, group, Settings39IdCount, 0, ids, 0, {}, nullptr};
      const uint32_t status = SendMessage(VeskMsgSettings39Read, &reply);
      // A group the phone does not have is passed over before anything is written for it, and
      // result is still ResultOk, so the loop goes on.
      if (status == Settings39StatusNoGroup) continue;
      result = ResultOfSend(status);
      if (result != ResultOk || reply.count == 0 || reply.elements == nullptr) {
        FreeGroupReply(reply);
        // An empty group goes on to the next one. A failed read comes through here too, but the
        // loop's own condition then ends it.
        continue;
      }
      const uint64_t groupAt = GetPosition();
      result = Stored(WriteByte(group));
      const uint64_t elementsAt = GetPosition();
      if (result == ResultOk) result = Stored(WriteByte(reply.count));
      uint8_t storedCount = 0;
      for (uint32_t at = 0; at < reply.count && result == ResultOk && !Cancelled(); ++at) {
        bool counted = false;
        result = WriteSetting39(reply.elements[at], storedPaths, &counted);
        if (counted) ++storedCount;
      }
      // Released only now, because the texts written above are read straight from the reply.
      FreeGroupReply(reply);
      if (result != ResultOk) break;
      // None of the elements was stored, so the position returns to the group's first byte and the
      // next group takes its place.
      if (storedCount == 0) {
        result = SetPosition(groupAt);
        continue;
      }
      ++kept;
      // The count written ahead was the phone's, so it is patched only if it differs. Of 5
      // elements with 2 not set, the stored count becomes 3; with all 5 stored, nothing is
      // rewritten.
      const uint32_t patched =
          storedCount == reply.count ? ResultOk : Stored(WriteAt(elementsAt, sizeof storedCount, &storedCount));
      const uint32_t percent = StepProgress();
      Tell(patched == ResultOk ? DEPhaseProgress : DEPhaseError, 0, kGroupsDetail,
           patched == ResultOk ? percent : patched);
      result = patched;
    }
    if (Cancelled()) result = ErrorCancelled;
    if (result == ResultOk && kept > 0) result = Stored(WriteAt(countAt, sizeof kept, &kept));
    if (result == ResultOk && kept == 0) result = ErrorNotFound;
  }
  if (result != ResultOk) Tell(DEPhaseError, 0, kGroupsDetail, result);
  Tell(DEPhaseSectionEnd, 0, kGroupsDetail, 0);
  return result;
}

// --- Restore ---------------------------------------------------------------------

uint32_t CDEHandlerQel::RestoreSettingsSubItem(uint32_t subItem, uint8_t format,
                                               const std::function<uint32_t()>& restore,
                                               const std::function<uint32_t()>& otherFormat) {
  // A sub-item the backup does not hold is no failure: it is passed over without a notification,
  // and the restore goes on.
  if (FindSubItem(subItem) != ResultOk) return ResultOk;
  Tell(DEPhaseSectionBegin, 0, subItem, 0);
  const uint8_t stored = ReadByte();
  uint32_t result = ResultOk;
  if (stored == format) {
    result = restore();
  } else if (otherFormat && stored == SectionFormatFiles) {
    result = otherFormat();
  } else {
    Tell(DEPhaseError, 0, subItem, ErrorBadBackupFile);
  }
  Tell(DEPhaseSectionEnd, 0, subItem, 0);
  EndSubItem();
  return result;
}

uint32_t CDEHandlerQel::RestoreSettingsFolders() {
  if (!Connected()) return ErrorBadHandle;
  uint32_t failure = ResultOk;
  // Keeps the first failure of any kind for the final answer and hands back only what ends the
  // run. If the lists fail in a lesser way and the groups and folders then succeed, the restore
  // still answers with the failure of the lists.
  const auto keep = [&failure](uint32_t result) {
    if (result != ResultOk && failure == ResultOk) failure = result;
    return MapError(result);
  };
  uint32_t stop = keep(RestoreSettingsSubItem(
      kManagementDetail, SectionFormatMessages, [&] { return RestoreDeviceManagementMessages(); },
      [&] { return RestoreDeviceManagementFiles(); }));
  if (stop == ResultOk) {
    stop = keep(RestoreSettingsSubItem(kListsDetail, SectionFormatMessages, [&] { return RestoreSettingsGroup3E(); },
                                       {}));
  }
  if (stop == ResultOk) {
    stop = keep(RestoreSettingsSubItem(kGroupsDetail, SectionFormatMessages,
                                       [&] { return RestoreSettingsGroup39(); }, {}));
  }
  for (const QelFolderRow& row : QelFolderTable) {
    if (stop != ResultOk || Cancelled()) break;
    if (row.restored) stop = keep(RestoreFolderRow(row));
  }
  if (Cancelled()) return ErrorCancelled;
  // A failure that ended the run comes before the first failure kept, which may be an earlier and
  // lesser one.
  return stop != ResultOk ? stop : failure;
}

// The end of the sub-item is needed as well as its place, because it bounds how far the blocks are
// read. Without either, the row counts as not stored and answers ResultOk.
uint32_t CDEHandlerQel::RestoreFolderRow(const QelFolderRow& row) {
  uint64_t begin = 0;
  uint64_t end = 0;
  if (FindSubItem(row.subItem) != ResultOk || GetSubItemExtent(row.subItem, &begin, &end) != ResultOk) {
    return ResultOk;
  }
  Tell(DEPhaseSectionBegin, 0, kFolderDetail, 0);
  uint32_t result = OpenFileSystem();
  if (result == ResultOk && ReadByte() != SectionFormatFiles) result = ErrorBadBackupFile;
  RestoredPaths paths;
  const backup::qel::ExclusionPatterns* patterns = row.javaPatterns ? &kJavaPatterns : nullptr;
  if (result == ResultOk) {
    uint32_t firstFailure = ResultOk;
    result = backup::qel::ReadFileBlocks(
        *this, end, false, [this](uint32_t count) { StartProgress(count); },
        [&](uint32_t block) {
          // The folder's own files go where they were; a subfolder's block
          // makes its folder again.
          const uint32_t written = WriteDeviceFile(row.folder, &paths, block != 0, false);
          // A refused file does not stop the others. The first refusal is remembered here and
          // becomes the row's result once the blocks have been read through.
          if (written != ResultOk && firstFailure == ResultOk) firstFailure = written;
          Tell(written == ResultOk ? DEPhaseProgress : DEPhaseError, 0, kFolderDetail,
               written == ResultOk ? StepProgress() : written);
          return written;
        },
        StopsWriting(*this));
    if (result == ResultOk) result = firstFailure;
    // A sub-item read only in part holds files that were never reached.
    if (!StopsWriting(*this)(result) && !paths.written.empty()) {
      // Takes away what the folder holds beyond the paths just written. The call's own result does
      // not change the outcome of the row. With no file written this step is skipped, since an
      // empty list of paths would match nothing on the phone.
      RemoveFilesNotRestored(row.folder, paths, patterns);
    }
  }
  if (result != ResultOk) Tell(DEPhaseError, 0, kFolderDetail, result);
  Tell(DEPhaseSectionEnd, 0, kFolderDetail, 0);
  EndSubItem();
  return result;
}

uint32_t CDEHandlerQel::RestoreDeviceManagementFiles() {
  uint32_t result = OpenFileSystem();
  if (result != ResultOk) return result;
  uint64_t begin = 0;
  uint64_t end = 0;
  if (GetSubItemExtent(kManagementDetail, &begin, &end) != ResultOk) return ErrorBadSection;
  // Looks at the stored file count before the blocks are read. A count of 0 answers ResultOk at
  // once, so the phone's folder is neither written to nor cleared.
  if (end - GetPosition() >= sizeof(uint32_t)) {
    uint32_t count = 0;
    ReadAt(GetPosition(), sizeof count, &count);
    if (count == 0) return ResultOk;
  }
  RestoredPaths paths;
  uint32_t firstFailure = ResultOk;
  result = backup::qel::ReadFileBlocks(
      *this, end, true, [this](uint32_t count) { StartProgress(count); },
      [&](uint32_t) {
        const uint32_t written = WriteDeviceFile(backup::qel::kDeviceManagementFolder, &paths, true, false);
        if (written != ResultOk && firstFailure == ResultOk) firstFailure = written;
        return written;
      },
      StopsWriting(*this));
  if (result == ResultOk) result = firstFailure;
  // What the file holds is written first: a restore cut short loses nothing.
  if (!StopsWriting(*this)(result) && !paths.written.empty()) {
    RemoveFilesNotRestored(backup::qel::kDeviceManagementFolder, paths, nullptr);
  }
  return Cancelled() ? ErrorCancelled : result;
}

// Sends all stored entries in a single write, so they are first gathered into arrays that the
// request points into. If none are stored, nothing is sent, not even the opening message.
uint32_t CDEHandlerQel::RestoreDeviceManagementMessages() {
  if (!Connected()) return ErrorBadHandle;
  backup::qel::StoredManagement stored;
  uint32_t result = backup::qel::ReadStoredManagement(*this, backup::SubItemEnd(*this, kManagementDetail), stored);
  if (result != ResultOk) return result;
  if (stored.entries.empty()) return ResultOk;
  StartProgress(static_cast<uint32_t>(stored.entries.size()));
  // The three arrays get their full size before the loop, because elements keeps the addresses of
  // entries in data and texts, and an array that grew would move them. The byte blocks still
  // belong to stored, which must live until the write is done.
  std::vector<SETTINGS22_ELEMENT> elements(stored.entries.size());
  std::vector<SETTINGS22_DATA> data(stored.entries.size());
  std::vector<SETTINGS22_TEXT> texts(stored.entries.size());
  std::vector<platform::BstrOwner> owned;
  for (size_t at = 0; at < stored.entries.size(); ++at) {
    backup::qel::StoredManagementEntry& entry = stored.entries[at];
    data[at] = {0, entry.first, entry.second, entry.oneByte, static_cast<uint8_t>(entry.firstBytes.size()), {},
                entry.firstBytes.data(), static_cast<uint8_t>(entry.secondBytes.size()), {},
                entry.secondBytes.data()};
    // This array may grow: its owners move, but the strings they own stay at the same address.
    owned.push_back(NewText(entry.text));
    texts[at] = {0, entry.textKind, static_cast<uint8_t>(entry.text.size()), {}, owned.back().get()};
    elements[at] = {{}, entry.byte, {}, &data[at], &texts[at], {}, static_cast<uint16_t>(entry.block.size()), {},
                    entry.block.data()};
  }
  // The last point at which a cancel leaves the phone's settings untouched, since the opening
  // message and the write follow directly.
  if (Cancelled()) return ErrorCancelled;
  SETTINGS22_OPEN_MSG open{Settings22OpenMsgSize, 0};
  // The answer to the opening message is not looked at; the result of the write decides.
  Send(VeskMsgSettings22Open, &open);
  SETTINGS22_MSG request{Settings22MsgSize, static_cast<uint8_t>(elements.size()), {}, elements.data(), {},
                         {stored.trailer[0], stored.trailer[1], stored.trailer[2]}, 0};
  result = Send(VeskMsgSettings22Write, &request);
  if (Cancelled()) result = ErrorCancelled;
  Tell(result == ResultOk ? DEPhaseProgress : DEPhaseError, 0, kManagementDetail,
       result == ResultOk ? StepProgress() : result);
  return result;
}

// All lists are read before the first message goes out, so a sub-item that cannot be read changes
// nothing on the phone. Each list with items is then prepared by select messages, created, and
// filled item by item. Lists without items are passed over.
uint32_t CDEHandlerQel::RestoreSettingsGroup3E() {
  if (!Connected()) return ErrorBadHandle;
  backup::qel::StoredLists stored;
  uint32_t result = backup::qel::ReadStoredLists(*this, backup::SubItemEnd(*this, kListsDetail), stored);
  if (result != ResultOk) return result;
  for (const backup::qel::StoredList& list : stored.lists) {
    if (Cancelled() || result != ResultOk) break;
    if (list.items.empty()) continue;
    StartProgress(static_cast<uint32_t>(list.items.size()));
    // Selects the indexes from 0 upward and stops at the first one refused, which is not treated
    // as a failure. An indexCount of 3 gives 0, 1 and 2, the same numbers the new list is given as
    // its ids below.
    for (uint32_t index = 0; index < list.indexCount; ++index) {
      SETTINGS3E_SELECT_MSG select{Settings3ESelectMsgSize, Settings3ESelectIndex, static_cast<uint8_t>(index), 0};
      if (SendMessage(VeskMsgSettings3ESelect, &select) != ResultOk) break;
    }
    SETTINGS3E_SELECT_MSG group{Settings3ESelectMsgSize, Settings3ESelectGroup, list.byte, 0};
    SendMessage(VeskMsgSettings3ESelect, &group);
    std::vector<uint8_t> ids(list.indexCount);
    for (size_t at = 0; at < ids.size(); ++at) ids[at] = static_cast<uint8_t>(at);
    const platform::BstrOwner name = NewText(list.name);
    SETTINGS3E_ELEMENT record{Settings3EElementSize, list.byte, {}, name.get(), list.indexCount, {}, ids.data()};
    SETTINGS3E_LIST_MSG create{Settings3EListMsgSize, stored.listByte, 1, {}, &record};
    // If the list cannot be created, result keeps the item loop from starting and also ends the
    // loop over the lists.
    result = Send(VeskMsgSettings3ECreate, &create);
    // Must give one index for each item, since the loop below uses the same position in both
    // arrays.
    const std::vector<uint8_t> indexes = backup::qel::ItemIndexes(list);
    for (size_t at = 0; at < list.items.size() && result == ResultOk && !Cancelled(); ++at) {
      const backup::qel::StoredListItem& item = list.items[at];
      const platform::BstrOwner text = NewText(item.text);
      SETTINGS3E_ITEM_MSG write{};
      write.size = Settings3EItemMsgSize;
      write.id = indexes[at];
      write.itemSize = Settings3EItemSize;
      // Only bytes 0 and 2 come from the backup. Bytes 1 and 3 are set to fixed values, whatever
      // was stored for them.
      write.bytes[0] = item.bytes[0];
      write.bytes[1] = Settings3EItemByte13;
      write.bytes[2] = item.bytes[2];
      write.bytes[3] = Settings3EItemByte15;
      write.value = item.value;
      write.text = text.get();
      result = Send(VeskMsgSettings3EWrite, &write);
      Tell(result == ResultOk ? DEPhaseProgress : DEPhaseError, 0, kListsDetail,
           result == ResultOk ? StepProgress() : result);
    }
  }
  return Cancelled() ? ErrorCancelled : result;
}

// Hands back the phone's raw status, so the caller has to put it through ResultOfSend before
// comparing it with other results.
uint32_t CDEHandlerQel::SendSettingsItem39(SETTINGS39_WRITE_MSG* payload) {
  if (!Connected()) return ErrorBadHandle;
  return SendMessage(VeskMsgSettings39Write, payload);
}

// Builds one element and sends it. The return value covers the sending and failures that end the
// run. A file that could not be brought back goes into fileFailure instead, and its setting is
// still sent, without a file.
uint32_t CDEHandlerQel::RestoreStoredSetting(uint8_t group, const backup::qel::StoredSetting& setting,
                                             uint32_t* fileFailure, bool* sent) {
  SETTINGS39_ELEMENT item{};
  item.size = Settings39ElementSize;
  item.group = group;
  item.kind = setting.kind;
  // Declared outside the switch because the element only borrows the string, which has to last
  // until the message has been sent.
  platform::BstrOwner text;
  using backup::qel::StoredFileForm;
  switch (setting.file) {
    case StoredFileForm::Record: {
      uint32_t id = 0;
      // The groups were read in full before the first setting is sent, so the position is already
      // past this record and must be set back to it.
      SetPosition(setting.recordAt);
      const uint32_t restored = RestoreReferencedFile(false, &id, nullptr);
      if (MapError(restored) != ResultOk) return restored;
      if (restored != ResultOk) *fileFailure = restored;
      item.valueType = Settings39ValueTypeFile;
      // The id from the backup is not used: the file has a new one since it was registered again.
      // If that did not work, the setting is sent with the value for no file.
      item.value.number = restored == ResultOk ? id : Settings39NoFile;
      break;
    }
    case StoredFileForm::PathOnly: {
      uint32_t id = 0;
      // An empty path is sent as no file and is not a failure, while a path that cannot be
      // registered is noted in fileFailure.
      const uint32_t registered = setting.text.empty() ? ResultOk : RegisterContactPicture(setting.text.c_str(), &id);
      if (registered != ResultOk) *fileFailure = registered;
      item.valueType = Settings39ValueTypeFile;
      item.value.number = registered == ResultOk && !setting.text.empty() ? id : Settings39NoFile;
      break;
    }
    case StoredFileForm::Unreadable:
      item.valueType = Settings39ValueTypeFile;
      item.value.number = Settings39NoFile;
      break;
    case StoredFileForm::None:
      if (setting.kind == Settings39KindText) {
        // A text stored with flag 0 is not sent. The answer is ResultOk, and sent keeps the value
        // it had.
        if (setting.flag == 0) return ResultOk;
        item.byte = setting.flag;
        text = NewText(setting.text);
        item.value.text = text.get();
      } else {
        item.valueType = setting.valueType;
        item.value.number = setting.value;
      }
      break;
  }
  SETTINGS39_WRITE_MSG payload{Settings39WriteMsgSize, 1, {}, &item};
  const uint32_t status = SendSettingsItem39(&payload);
  // Set but not cleared here, so the caller's flag remembers an earlier setting that the phone
  // accepted.
  if (status == ResultOk) *sent = true;
  return ResultOfSend(status);
}

// The stored groups are read whole before the phone is told that a write begins, so a sub-item
// that cannot be read sends nothing. The end message with the stored closing value goes out only
// if the run was neither cancelled nor ended by a failure.
uint32_t CDEHandlerQel::RestoreSettingsGroup39() {
  if (!Connected()) return ErrorBadHandle;
  const uint64_t end = backup::SubItemEnd(*this, kGroupsDetail);
  backup::qel::StoredGroups stored;
  uint32_t result = backup::qel::ReadStoredGroups(*this, end, stored);
  if (result != ResultOk) return result;
  // Restoring a file record moves the position back into the sub-item, so the place after the
  // groups is kept here and set again after the loop.
  const uint64_t after = GetPosition();
  SendMessage(VeskMsgSettings39Begin, nullptr);
  StartProgress(static_cast<uint32_t>(stored.groups.size()));
  uint32_t fileFailure = ResultOk;
  bool anySent = false;
  for (const backup::qel::StoredGroup& group : stored.groups) {
    if (Cancelled() || MapError(result) != ResultOk) break;
    for (const backup::qel::StoredSetting& setting : group.settings) {
      if (Cancelled()) break;
      const uint32_t sent = RestoreStoredSetting(group.id, setting, &fileFailure, &anySent);
      if (sent != ResultOk) Tell(DEPhaseError, 0, kGroupsDetail, sent);
      // This leaves only the loop over the group's settings. The outer loop then sees the same
      // failure in result and stops before the next group. A lesser failure is reported, and the
      // group goes on.
      if (MapError(sent) != ResultOk) {
        result = sent;
        break;
      }
    }
    if (group.settings.empty()) continue;
    Tell(anySent ? DEPhaseProgress : DEPhaseError, 0, kGroupsDetail, anySent ? StepProgress() : ErrorBadArgument);
  }
  SetPosition(after);
  if (Cancelled()) return ErrorCancelled;
  if (MapError(result) != ResultOk) return result;
  SETTINGS39_STATE_MSG end39{Settings39EndMsgSize, stored.closing, 0, 0};
  result = Send(VeskMsgSettings39End, &end39);
  if (result != ResultOk) return result;
  // A file that could not be restored is answered only now, after the phone has accepted the end
  // message, so it does not keep the other settings from being completed.
  return fileFailure;
}
