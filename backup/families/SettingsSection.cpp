/*
 * Parses the stored settings into plain structures and walks the blocks of file records, without
 * touching the phone. The three ReadStored functions share one pattern: a reader bounded by `end`,
 * counts checked against the bytes left before anything is resized, and thrown codes turned into
 * the return value by core::Guarded. They fill `stored` as they go, so after a failure it may be
 * half filled. ReadFileBlocks works on the file's position directly and leaves each record to its
 * callbacks.
 */
#include "backup/families/SettingsSection.h"

#include <algorithm>
#include <optional>

#include "RuvResultCodes.h"
#include "backup/ContentTransferRecords.h"
#include "backup/families/BookmarkSection.h"
#include "core/Guarded.h"

namespace backup::qel {

namespace {

// The least each stored form takes.
constexpr uint64_t kManagementEntryBytes = 12;
// A byte, an empty name's u16 length, the index count and the item count.
constexpr uint64_t kListBytes = 5;
constexpr uint64_t kListItemBytes = 11;
constexpr uint64_t kGroupBytes = 2;
// The shortest setting is a file that could not be read: its kind and a zero u16.
constexpr uint64_t kSettingBytes = 3;
// An item record with empty strings and no content: three u16 lengths and four u32 fields.
constexpr uint64_t kRecordBytes = 22;
constexpr uint8_t kTextKind = 0x0C;
constexpr uint8_t kFileKind = 3;

// Takes the length from the string itself, so a null character inside does not cut the text.
std::u16string TextOf(const platform::BstrOwner& text) {
  return text == nullptr ? std::u16string() : std::u16string(text.get(), SysStringLen(text.get()));
}

std::vector<uint8_t> ReadRun(ContentRecordReader& reader, uint32_t length) {
  reader.Need(length);
  std::vector<uint8_t> bytes(length);
  for (uint8_t& byte : bytes) byte = reader.ReadByte();
  return bytes;
}

// Reads a one-byte count and makes sure that many entries can still follow: 10 list items need 110
// bytes. The caller can then resize by the answer.
uint32_t ReadCount8(ContentRecordReader& reader, uint64_t leastEach) {
  const uint8_t count = reader.ReadByte();
  reader.Need(count * leastEach);
  return count;
}

}  // namespace

uint32_t ReadStoredManagement(CFileAccess& file, uint64_t end, StoredManagement& stored) {
  return core::Guarded([&] {
    ContentRecordReader reader(file, end);
    const uint32_t count = ReadCount8(reader, kManagementEntryBytes);
    stored.entries.resize(count);
    for (StoredManagementEntry& entry : stored.entries) {
      entry.byte = reader.ReadByte();
      entry.first = reader.ReadWord();
      entry.second = reader.ReadWord();
      entry.oneByte = reader.ReadByte();
      // The inner read takes the length byte first; the run follows it.
      entry.firstBytes = ReadRun(reader, reader.ReadByte());
      entry.secondBytes = ReadRun(reader, reader.ReadByte());
      entry.textKind = reader.ReadByte();
      const uint8_t units = reader.ReadByte();
      // The count is in UTF-16 units, two bytes each.
      reader.Need(units * sizeof(char16_t));
      entry.text.resize(units);
      for (char16_t& unit : entry.text) unit = reader.ReadWord();
      entry.block = ReadRun(reader, reader.ReadWord());
    }
    for (uint8_t& byte : stored.trailer) byte = reader.ReadByte();
  });
}

uint32_t ReadStoredLists(CFileAccess& file, uint64_t end, StoredLists& stored) {
  return core::Guarded([&] {
    ContentRecordReader reader(file, end);
    stored.listByte = reader.ReadByte();
    stored.lists.resize(ReadCount8(reader, kListBytes));
    for (StoredList& list : stored.lists) {
      list.byte = reader.ReadByte();
      list.name = TextOf(reader.ReadString());
      list.indexCount = reader.ReadByte();
      list.items.resize(ReadCount8(reader, kListItemBytes));
      for (StoredListItem& item : list.items) {
        item.id = reader.ReadByte();
        for (uint8_t& byte : item.bytes) byte = reader.ReadByte();
        item.value = reader.ReadDWord();
        item.text = TextOf(reader.ReadString());
      }
    }
  });
}

// Uses the stored ids if each is below `indexCount`, else the positions. With an index count of 3,
// ids 2 and 0 stay 2 and 0, while ids 2 and 7 become 0 and 1: one id out of range switches the
// whole list. Duplicate ids are kept.
std::vector<uint8_t> ItemIndexes(const StoredList& list) {
  const bool byId = std::all_of(list.items.begin(), list.items.end(),
                                [&](const StoredListItem& item) { return item.id < list.indexCount; });
  std::vector<uint8_t> indexes;
  for (size_t at = 0; at < list.items.size(); ++at) {
    indexes.push_back(byId ? list.items[at].id : static_cast<uint8_t>(at));
  }
  return indexes;
}

uint32_t ReadStoredGroups(CFileAccess& file, uint64_t end, StoredGroups& stored) {
  return core::Guarded([&] {
    // Optional so that it can be replaced after a file record, which is read past it.
    std::optional<ContentRecordReader> reader(std::in_place, file, end);
    stored.closing = reader->ReadByte();
    stored.groups.resize(ReadCount8(*reader, kGroupBytes));
    for (StoredGroup& group : stored.groups) {
      group.id = reader->ReadByte();
      group.settings.resize(ReadCount8(*reader, kSettingBytes));
      for (StoredSetting& setting : group.settings) {
        setting.kind = reader->ReadByte();
        if (setting.kind == kTextKind) {
          setting.flag = reader->ReadByte();
          setting.text = TextOf(reader->ReadString());
        } else if (setting.kind == kStoredPathMarker) {
          setting.file = StoredFileForm::PathOnly;
          setting.kind = reader->ReadByte();
          setting.text = TextOf(reader->ReadString());
        } else if (setting.kind != kFileKind) {
          setting.valueType = reader->ReadByte();
          setting.value = reader->ReadDWord();
        } else {
          reader->Need(sizeof(uint16_t));
          uint16_t folderUnits = 0;
          // Looks at the folder's length without consuming it. If it is zero, ReadWord below steps
          // over it; otherwise ReadItemRecord has to find it still in place as the start of the
          // record.
          core::ThrowIfFailed(file.ReadAt(file.GetPosition(), sizeof folderUnits, &folderUnits));
          if (folderUnits == 0) {
            setting.file = StoredFileForm::Unreadable;
            reader->ReadWord();
            continue;
          }
          setting.file = StoredFileForm::Record;
          // The record is read here just to get past it, and its content is dropped; the position
          // lets it be found again.
          setting.recordAt = file.GetPosition();
          if (!ItemRecordFits(file, end)) throw uint32_t{ErrorBadSection};
          StoredRecord record;
          core::ThrowIfFailed(file.ReadItemRecord(&record.folder, &record.info, &record.content));
          if (file.GetPosition() > end) throw uint32_t{ErrorBadSection};
          // ReadItemRecord moved the file without the reader's knowledge, so a new reader starts
          // behind the record with the same end.
          reader.emplace(file, end);
        }
      }
    }
  });
}

// Calls `beginBlock` once per block, then `eachRecord` for each record, which must leave the file
// just behind that record. A result that `stops` does not accept as an end is dropped, so ResultOk
// does not mean that each record succeeded. A section with no bytes left gives ResultOk without a
// callback.
uint32_t ReadFileBlocks(CFileAccess& file, uint64_t end, bool firstOnly,
                        const std::function<void(uint32_t count)>& beginBlock,
                        const std::function<uint32_t(uint32_t block)>& eachRecord,
                        const std::function<bool(uint32_t result)>& stops) {
  for (uint32_t block = 0; file.GetPosition() < end && (block == 0 || !firstOnly); ++block) {
    if (end - file.GetPosition() < sizeof(uint32_t)) return ErrorBadSection;
    const uint32_t count = file.ReadDWord();
    // Multiplied in 64 bits: a count of 200,000,000 needs 4,400,000,000 bytes, which would wrap to
    // 105,032,704 in 32 bits and might pass.
    if (uint64_t{count} * kRecordBytes > end - file.GetPosition()) return ErrorBadSection;
    beginBlock(count);
    for (uint32_t at = 0; at < count; ++at) {
      if (!ItemRecordFits(file, end)) return ErrorBadSection;
      const uint32_t result = eachRecord(block);
      // Tested before the record's own result, so crossing the end is reported as ErrorBadSection
      // whatever the callback answered.
      if (file.GetPosition() > end) return ErrorBadSection;
      if (stops(result)) return result;
    }
  }
  return ResultOk;
}

}  // namespace backup::qel
