// The item-level restore's record readers over arbitrary bytes, as a damaged
// or hostile backup file on the PC could hold them: each section read the
// way its restore reads it, flat record lists and folder sub-items, every
// record bounded by the section or sub-item that holds it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "backup/ContentTransferRecords.h"
#include "backup/FileAccess.h"
#include "backup/XrbSections.h"
#include "core/Guarded.h"
#include "fuzz/FuzzTemporaryFile.h"

namespace {

const FuzzTemporaryFile& Input() {
  static const FuzzTemporaryFile input(u"xrb");
  return input;
}

enum class Records : uint8_t { Versit, Note, Multimedia };

// Every record of a list after its count, as the restore queues them.
void ReadRecords(backup::ContentRecordReader& reader, Records kind) {
  const uint32_t minimum = kind == Records::Versit ? backup::XrbVersitMinimum
                           : kind == Records::Note ? backup::XrbNoteMinimum
                                                   : backup::XrbMmsMinimum;
  const uint32_t count = reader.ReadCount(minimum);
  for (uint32_t at = 0; at < count; ++at) {
    if (kind == Records::Versit) {
      const backup::StoredVersit record = reader.ReadVersit();
      if (record.data.length != 0 && record.data.text == nullptr) __builtin_trap();
    } else if (kind == Records::Note) {
      reader.ReadNote();
    } else {
      backup::StoredMms record;
      reader.ReadMms(record);
      if (record.data.addressCount != 0 && record.data.addresses == nullptr) __builtin_trap();
    }
  }
}

void ReadFlatSection(CFileAccess& file, const GUID& section, Records kind) {
  if (file.OpenSection(section) != 0) return;
  core::Guarded([&] {
    backup::ContentRecordReader reader(file);
    ReadRecords(reader, kind);
  });
  file.CloseSection();
}

void ReadFolderSection(CFileAccess& file, const GUID& section, Records kind) {
  if (file.OpenSection(section) != 0) return;
  std::vector<uint32_t> ids;
  file.GetSubItemIds(section, ids);
  for (uint32_t id : ids) {
    if (file.FindSubItem(id) != 0) continue;
    uint64_t begin = 0;
    uint64_t end = 0;
    if (file.GetSubItemExtent(id, &begin, &end) == 0) {
      core::Guarded([&] {
        backup::ContentRecordReader reader(file, end);
        reader.ReadString();
        ReadRecords(reader, kind);
      });
    }
    file.EndSubItem();
  }
  file.CloseSection();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Input().Write(data, size)) return 0;
  CFileAccess file;
  if (file.Open(Input().Path(), FileAccessRead) != 0) return 0;
  ReadFlatSection(file, backup::XrbSectionVCard, Records::Versit);
  ReadFlatSection(file, backup::XrbSectionVCalendar, Records::Versit);
  ReadFlatSection(file, backup::XrbSectionNotes, Records::Note);
  ReadFolderSection(file, backup::XrbSectionVMsg, Records::Versit);
  ReadFolderSection(file, backup::XrbSectionMms, Records::Multimedia);
  ReadFolderSection(file, backup::XrbSectionCtBookmarks, Records::Versit);
  file.Close();
  return 0;
}
