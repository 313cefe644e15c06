// The feature phone's settings sub-items read back from hostile bytes, each
// reader as a restore runs it before anything goes to the phone: the
// device-management settings (0x10 in its message form), the settings lists
// (0x20), the settings groups (0x40), and the file list blocks of a folder
// row and of 0x10 in its file form. The first input byte picks the reader;
// the rest is the sub-item after its format byte, followed by another
// sub-item that no reading may reach into.
#include <cstddef>
#include <cstdint>

#include "RuvResultCodes.h"
#include "backup/FileAccess.h"
#include "backup/XrbSections.h"
#include "backup/families/BookmarkSection.h"
#include "backup/families/SettingsSection.h"
#include "fuzz/FuzzTemporaryFile.h"

namespace {

constexpr uint32_t kRead = 1;
constexpr uint8_t kNextSubItem[] = {0xEE, 0xEE, 0xEE, 0xEE};

const FuzzTemporaryFile& Container() {
  static const FuzzTemporaryFile container(u"qst");
  return container;
}

bool WriteContainer(const uint8_t* data, size_t size) {
  CFileAccess file;
  if (file.Open(Container().Path(), FileAccessCreate) != 0) return false;
  file.BeginSection(backup::XrbSectionSettings);
  file.BeginSubItem(kRead);
  if (size > 0) file.WriteBytes(static_cast<uint32_t>(size), data);
  file.EndSubItem();
  file.BeginSubItem(kRead + 1);
  file.WriteBytes(sizeof kNextSubItem, kNextSubItem);
  file.EndSubItem();
  file.CloseSection();
  return file.Close() == 0;
}

uint32_t ReadBlocks(CFileAccess& file, uint64_t end, bool firstOnly) {
  return backup::qel::ReadFileBlocks(
      file, end, firstOnly, [](uint32_t) {},
      [&](uint32_t) {
        backup::qel::StoredRecord record;
        const uint32_t read = file.ReadItemRecord(&record.folder, &record.info, &record.content);
        if (read == 0 && record.info.size != 0 && record.content == nullptr) __builtin_trap();
        return read;
      },
      [](uint32_t result) { return result == ErrorBadSection; });
}

void Read(CFileAccess& file, uint8_t reader, uint64_t end) {
  switch (reader % 5) {
    case 0: {
      backup::qel::StoredManagement stored;
      if (backup::qel::ReadStoredManagement(file, end, stored) != 0) return;
      for (const auto& entry : stored.entries) {
        if (entry.firstBytes.size() > 0xFF || entry.text.size() > 0xFF || entry.block.size() > 0xFFFF) {
          __builtin_trap();
        }
      }
      return;
    }
    case 1: {
      backup::qel::StoredLists stored;
      if (backup::qel::ReadStoredLists(file, end, stored) != 0) return;
      for (const auto& list : stored.lists) {
        if (backup::qel::ItemIndexes(list).size() != list.items.size()) __builtin_trap();
      }
      return;
    }
    case 2: {
      backup::qel::StoredGroups stored;
      if (backup::qel::ReadStoredGroups(file, end, stored) != 0) return;
      for (const auto& group : stored.groups) {
        for (const auto& setting : group.settings) {
          if (setting.file == backup::qel::StoredFileForm::Record && setting.recordAt >= end) __builtin_trap();
        }
      }
      return;
    }
    default:
      ReadBlocks(file, end, reader % 5 == 4);
      return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || !WriteContainer(data + 1, size - 1)) return 0;
  CFileAccess file;
  if (file.Open(Container().Path(), FileAccessRead) != 0) return 0;
  uint64_t begin = 0;
  uint64_t end = 0;
  if (file.OpenSection(backup::XrbSectionSettings) == 0 && file.FindSubItem(kRead) == 0 &&
      file.GetSubItemExtent(kRead, &begin, &end) == 0) {
    Read(file, data[0], end);
    if (file.GetPosition() > end) __builtin_trap();
    file.CloseSection();
  }
  file.Close();
  return 0;
}
