/*
 * Lists the items of one content type in a backup file and hands out their bytes on request. Begin
 * opens the file through the inherited container reader, and IndexItems walks the table of
 * sections, sending those of the wanted type to the indexer for their layout. The indexers turn
 * records into numbered items that hold an absolute offset and a size. GetInfo answers from that
 * index alone, while GetItem opens the item's section again and reads at the stored offset, so it
 * needs the file still open. A locked registry of the listings in use stands at the end.
 */
#include "backup/DEItemFind.h"

#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "RuvResultCodes.h"
#include "backup/ContentTransferRecords.h"
#include "backup/FileIndex.h"
#include "backup/XrbSections.h"
#include "core/Guarded.h"
#include "platform/Time.h"

namespace {

enum class Layout : uint8_t { RecordList, NoteList, Folders, MultimediaFolders, FileIndex };

struct ListedSection {
  uint32_t contentType;
  const GUID& guid;
  uint32_t subKind;
  Layout layout;
};

// Rows of the same content type are indexed from top to bottom, and the numbering runs on across
// them: with 3 calendar records and 2 notes, the notes get the numbers 3 and 4.
const ListedSection kListedSections[] = {
    {BackupContactsBit, backup::XrbSectionVCard, 0, Layout::RecordList},
    {BackupCalendarBit, backup::XrbSectionVCalendar, BackupSubCalendar, Layout::RecordList},
    {BackupCalendarBit, backup::XrbSectionNotes, BackupSubNotes, Layout::NoteList},
    {BackupMessagesBit, backup::XrbSectionVMsg, BackupSubSms, Layout::Folders},
    {BackupMessagesBit, backup::XrbSectionMms, BackupSubMms, Layout::MultimediaFolders},
    {BackupBookmarksBit, backup::XrbSectionCtBookmarks, 0, Layout::Folders},
    {BackupUserFilesBit, backup::XrbSectionPhoneFiles, MemoryPhoneBit, Layout::FileIndex},
    {BackupUserFilesBit, backup::XrbSectionCardFiles, MemoryCardBit, Layout::FileIndex},
    {BackupUserFilesBit, backup::XrbSectionDiskFiles, MemoryDiskBit, Layout::FileIndex},
};

// Null stays null, so a missing name is told apart from a failed allocation, which throws.
platform::BstrOwner CopyOf(const WCHAR* text) {
  if (text == nullptr) return nullptr;
  platform::BstrOwner copy(SysAllocString(text));
  if (copy == nullptr) throw uint32_t{ErrorOutOfMemory};
  return copy;
}

// The stored date and time as they are, without a zone; 0 when they make no time.
FILETIME FileTimeOf(const ITEM_DATE_TIME& date) {
  SYSTEMTIME system{};
  system.wYear = date.year;
  system.wMonth = date.month;
  system.wDay = date.day;
  system.wHour = date.hour;
  system.wMinute = date.minute;
  system.wSecond = date.second;
  FILETIME time{};
  if (!SystemTimeToFileTime(&system, &time)) return FILETIME{};
  return time;
}

// Holds addresses only and owns nothing; a lookup compares the pointer and never reads through it.
struct LiveFinds {
  std::mutex lock;
  std::set<const void*> finds;
};

LiveFinds& TheLiveFinds() {
  static LiveFinds live;
  return live;
}

}  // namespace

CDEItemFind::~CDEItemFind() {
  // Emptied here because a virtual call made during a base destructor no longer reaches this
  // class's FreeValue.
  Clear();
  End();
}

// The index holds the items as raw pointers that AddItem released to it, so this is where they are
// destroyed.
void CDEItemFind::FreeValue(Entry* entry, CDEItemInfo* value) {
  delete value;
  entry->key = 0;
}

uint32_t CDEItemFind::Begin(const WCHAR* path, uint32_t contentType, const void*, uint32_t* count) {
  return core::Guarded([&]() -> uint32_t {
    if (path == nullptr || count == nullptr) return ErrorBadPointer;
    const uint32_t opened = CFileAccess::Open(path, FileAccessRead);
    if (opened != ResultOk) return opened;
    const uint32_t indexed = IndexItems(contentType, count);
    // This covers ErrorNotFound too: a listing without items does not keep the file open.
    if (indexed != ResultOk) End();
    return indexed;
  });
}

// Begin opens for reading, where Close has no section or header to write, so its answer is
// dropped. GetInfo still works afterwards; GetItem answers ErrorBadSection, because Close empties
// the section list.
uint32_t CDEItemFind::End() {
  CFileAccess::Close();
  return ResultOk;
}

uint32_t CDEItemFind::IndexItems(uint32_t contentType, uint32_t* count) {
  return core::Guarded([&]() -> uint32_t {
    if (count == nullptr) return ErrorBadPointer;
    contentType_ = contentType;
    uint32_t outcome = ResultOk;
    for (const ListedSection& listed : kListedSections) {
      if (listed.contentType != contentType) continue;
      if (listed.layout == Layout::FileIndex) {
        outcome = IndexFileIndex(listed.guid, listed.subKind);
      } else {
        outcome = OpenSection(listed.guid);
        // The file now stands at the section's payload, where the indexers start reading.
        if (outcome == ResultOk) {
          switch (listed.layout) {
            case Layout::RecordList: outcome = IndexRecordList(listed.guid, listed.subKind); break;
            case Layout::NoteList: outcome = IndexNoteList(listed.guid, listed.subKind); break;
            case Layout::Folders: outcome = IndexFolders(listed.guid, listed.subKind, false); break;
            default: outcome = IndexFolders(listed.guid, listed.subKind, true); break;
          }
          // OpenSection refuses to run while another section is open, so the next row depends on
          // this.
          CloseSection();
        } else if (outcome == ErrorBadSection) {
          // A section the file does not hold counts as empty.
          outcome = ResultOk;
        }
      }
      // Nor is a section without items a failure; only a total of 0 is answered as ErrorNotFound
      // below.
      if (outcome == ErrorNotFound) outcome = ResultOk;
    }
    if (outcome != ResultOk) return outcome;
    *count = added_;
    return added_ == 0 ? ErrorNotFound : ResultOk;
  });
}

std::unique_ptr<CDEItemInfo> CDEItemFind::NewItem(const GUID& section, uint32_t subKind, uint64_t offset,
                                                  uint64_t size) const {
  std::unique_ptr<CDEItemInfo> item(new (std::nothrow) CDEItemInfo());
  if (item == nullptr) throw uint32_t{ErrorOutOfMemory};
  item->offset = offset;
  item->contentType = contentType_;
  item->subKind = subKind;
  item->size = size;
  item->section = section;
  return item;
}

void CDEItemFind::AddItem(std::unique_ptr<CDEItemInfo> item) {
  item->index = added_;
  // Ownership passes only after Add has succeeded: if it fails, the unique_ptr still frees the
  // item and the number is not used up, so the numbers stay without gaps.
  core::ThrowIfFailed(Add(&item->index, item.get()));
  item.release();
  ++added_;
}

CDEItemInfo* CDEItemFind::FindItem(uint32_t index) {
  // Items are numbered in the order they were added.
  CDEItemInfo* item = GetValueAt(index);
  return item != nullptr && item->index == index ? item : FindByKey(&index);
}

// A failure loses only what follows it. If record 6 of 8 runs past the end, the first 5 stay
// listed; the answer is ErrorNotFound, which IndexItems takes as success.
uint32_t CDEItemFind::Indexing(const std::function<void()>& body) {
  const uint32_t before = added_;
  const uint32_t result = core::Guarded(body);
  return result != ResultOk || added_ == before ? ErrorNotFound : ResultOk;
}

void CDEItemFind::IndexVersitRecords(backup::ContentRecordReader& reader, uint32_t count, const GUID& section,
                                     uint32_t subKind, const WCHAR* folder) {
  for (uint32_t at = 0; at < count; ++at) {
    const backup::XrbVersitRecord header = reader.ReadVersitHeader();
    if (header.length == 0) continue;
    const uint64_t offset = reader.Position();
    // Skipping before the item is made lets a record that overruns the bound throw without being
    // listed.
    reader.Skip(header.length);
    std::unique_ptr<CDEItemInfo> item = NewItem(section, subKind, offset, header.length);
    item->folder = CopyOf(folder);
    AddItem(std::move(item));
  }
}

void CDEItemFind::IndexMmsRecords(backup::ContentRecordReader& reader, uint32_t count, const GUID& section,
                                  uint32_t subKind, const WCHAR* folder) {
  for (uint32_t at = 0; at < count; ++at) {
    backup::StoredMms record;
    const uint32_t length = reader.ReadMmsHeader(record);
    if (length == 0) continue;
    const uint64_t offset = reader.Position();
    reader.Skip(length);
    std::unique_ptr<CDEItemInfo> item = NewItem(section, subKind, offset, length);
    item->folder = CopyOf(folder);
    item->time = FileTimeOf(record.data.date);
    AddItem(std::move(item));
  }
}

uint32_t CDEItemFind::IndexRecordList(const GUID& section, uint32_t subKind) {
  return Indexing([&] {
    backup::ContentRecordReader reader(*this);
    const uint32_t count = reader.ReadDWord();
    IndexVersitRecords(reader, count, section, subKind, nullptr);
  });
}

uint32_t CDEItemFind::IndexNoteList(const GUID& section, uint32_t subKind) {
  return Indexing([&] {
    backup::ContentRecordReader reader(*this);
    const uint32_t count = reader.ReadDWord();
    for (uint32_t at = 0; at < count; ++at) {
      reader.ReadDWord();
      // The text begins behind its 2-byte unit count: a string stored at 1000 gives offset 1002.
      const uint64_t offset = reader.Position() + sizeof(uint16_t);
      const platform::BstrOwner text = reader.ReadString();
      if (text == nullptr) continue;
      // The bytes of a note end before its first zero unit.
      const uint32_t units = SysStringLen(text.get());
      uint32_t kept = 0;
      while (kept < units && text.get()[kept] != 0) ++kept;
      // With 10 units and a zero at unit 6 the item has 12 bytes. A note that starts with a zero
      // unit is listed with size 0, and GetItem refuses it.
      AddItem(NewItem(section, subKind, offset, uint64_t{kept} * sizeof(char16_t)));
    }
  });
}

uint32_t CDEItemFind::IndexFolders(const GUID& section, uint32_t subKind, bool multimedia) {
  return Indexing([&] {
    std::vector<uint32_t> subItems;
    GetSubItemIds(section, subItems);
    for (uint32_t subItem : subItems) {
      if (FindSubItem(subItem) != ResultOk) continue;
      uint64_t begin = 0;
      uint64_t end = 0;
      core::ThrowIfFailed(GetSubItemExtent(subItem, &begin, &end));
      // Bounded by the sub-item, so a wrong count cannot run into the next folder's records.
      backup::ContentRecordReader reader(*this, end);
      const platform::BstrOwner folder = reader.ReadString();
      const uint32_t count = reader.ReadDWord();
      if (multimedia) {
        IndexMmsRecords(reader, count, section, subKind, folder.get());
      } else {
        IndexVersitRecords(reader, count, section, subKind, folder.get());
      }
      EndSubItem();
    }
  });
}

uint32_t CDEItemFind::IndexFileIndex(const GUID& section, uint32_t subKind) {
  // ReadFileIndex fills the current index and closes the section again, so it is opened once more
  // to learn where the file data lies.
  if (ReadFileIndex(&section) != ResultOk) return ErrorNotFound;
  uint64_t begin = 0;
  uint64_t end = 0;
  if (OpenSection(section) != ResultOk) return ErrorNotFound;
  const bool bounded = FindSubItem(backup::XrbSubItemFileData) == ResultOk &&
                       GetSubItemExtent(backup::XrbSubItemFileData, &begin, &end) == ResultOk;
  EndSubItem();
  CloseSection();
  if (!bounded) return ErrorNotFound;
  return Indexing([&] {
    for (const auto& entry : CurrentIndex()) {
      // Bytes an entry claims beyond the section's file data are not there.
      if (!backup::EntryLiesWithin(*entry, begin, end)) break;
      // The break above ends the listing at the first entry that does not fit, even if later ones
      // would.
      std::unique_ptr<CDEItemInfo> item = NewItem(section, subKind, entry->offset, entry->size);
      item->name = CopyOf(entry->name.get());
      item->folder = CopyOf(entry->folder.get());
      item->time = entry->modified;
      AddItem(std::move(item));
    }
  });
}

uint32_t CDEItemFind::GetInfo(uint32_t index, DE_ITEM_INFO* info) {
  return core::Guarded([&]() -> uint32_t {
    if (info == nullptr) return ErrorBadPointer;
    if (info->cbSize == 0) return ErrorBadArgument;
    const CDEItemInfo* item = FindItem(index);
    if (item == nullptr) return ErrorNotFound;
    // Both copies are made before the caller's structure is filled, so a failed allocation leaves
    // it unchanged.
    platform::BstrOwner name = CopyOf(item->name.get());
    platform::BstrOwner folder = CopyOf(item->folder.get());
    info->cbSize = sizeof(DE_ITEM_INFO);
    info->contentType = item->contentType;
    info->subKind = item->subKind;
    info->index = item->index;
    info->size = item->size;
    info->time = item->time;
    info->name = name.release();
    info->folder = folder.release();
    return ResultOk;
  });
}

uint32_t CDEItemFind::GetItem(uint32_t index, DE_ITEM_BUFFER* buffer) {
  return core::Guarded([&]() -> uint32_t {
    if (buffer == nullptr) return ErrorBadPointer;
    if (buffer->cbSize == 0) return ErrorBadArgument;
    const CDEItemInfo* item = FindItem(index);
    if (item == nullptr) return ErrorNotFound;
    if (item->size == 0) return ErrorBadSection;
    if (item->offset == 0) return ErrorUnexpected;
    platform::TaskMemOwner<uint8_t> block(static_cast<uint8_t*>(CoTaskMemAlloc(item->size)));
    buffer->bytes = nullptr;
    if (block == nullptr) return ErrorOutOfMemory;
    const uint32_t opened = OpenSection(item->section);
    if (opened != ResultOk) return opened;
    std::memset(block.get(), 0, item->size);
    // ReadAt works only while a section is open, although the offset itself is absolute.
    const uint32_t read = ReadAt(item->offset, static_cast<uint32_t>(item->size), block.get());
    CloseSection();
    if (read != ResultOk) return read;
    buffer->size = item->size;
    buffer->bytes = block.release();
    return ResultOk;
  });
}

namespace backup {

void AddLiveFind(CDEItemFind* find) {
  LiveFinds& live = TheLiveFinds();
  std::lock_guard hold(live.lock);
  live.finds.insert(find);
}

// Takes an untyped pointer, so a handle can be checked before it is used as a listing. The answer
// holds only for the moment the lock was held.
bool IsLiveFind(const void* find) {
  LiveFinds& live = TheLiveFinds();
  std::lock_guard hold(live.lock);
  return live.finds.contains(find);
}

// Of two threads ending the same listing only one gets true, as the test and the removal happen
// under one lock.
bool RemoveLiveFind(const void* find) {
  LiveFinds& live = TheLiveFinds();
  std::lock_guard hold(live.lock);
  return live.finds.erase(find) != 0;
}

}  // namespace backup
