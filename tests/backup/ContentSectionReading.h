// What the content-transfer sections of a backup file hold, read back
// through the container reader: a record list's versit texts, and each
// folder sub-item of a message or bookmark section with its records.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/ContentTransferRecords.h"
#include "backup/FileAccess.h"
#include "backup/XrbSections.h"
#include "core/Guarded.h"

namespace backup_test {

// The versit texts of a record list that fills its bound exactly.
inline std::vector<std::string> VersitTexts(backup::ContentRecordReader& reader) {
  std::vector<std::string> texts;
  const uint32_t count = reader.ReadDWord();
  for (uint32_t at = 0; at < count; ++at) {
    const backup::StoredVersit record = reader.ReadVersit();
    EXPECT_EQ(record.data.size, backup::XrbVersitSize);
    texts.emplace_back(reinterpret_cast<const char*>(record.data.text), record.data.length);
  }
  EXPECT_EQ(reader.Remaining(), 0u);
  return texts;
}

struct SectionFolder {
  uint32_t id;
  std::u16string name;
  std::vector<std::string> texts;
};
// Each sub-item of a message or bookmark section: its folder and its records.
inline std::vector<SectionFolder> SectionFolders(CFileAccess& file, const GUID& section) {
  std::vector<SectionFolder> folders;
  EXPECT_EQ(file.OpenSection(section), ResultOk);
  std::vector<uint32_t> ids;
  file.GetSubItemIds(section, ids);
  for (uint32_t id : ids) {
    EXPECT_EQ(file.FindSubItem(id), ResultOk);
    uint64_t begin = 0;
    uint64_t end = 0;
    EXPECT_EQ(file.GetSubItemExtent(id, &begin, &end), ResultOk);
    backup::ContentRecordReader reader(file, end);
    SectionFolder folder{id, {}, {}};
    EXPECT_EQ(core::Guarded([&] {
                const platform::BstrOwner name = reader.ReadString();
                folder.name = name ? name.get() : u"";
                if (section == backup::XrbSectionMms) {
                  const uint32_t count = reader.ReadDWord();
                  for (uint32_t at = 0; at < count; ++at) {
                    backup::StoredMms record;
                    reader.ReadMms(record);
                    EXPECT_EQ(record.data.size, backup::XrbMmsSize);
                    folder.texts.emplace_back(reinterpret_cast<const char*>(record.data.data), record.data.dataSize);
                  }
                  EXPECT_EQ(reader.Remaining(), 0u);
                } else {
                  folder.texts = VersitTexts(reader);
                }
              }),
              ResultOk);
    file.EndSubItem();
    folders.push_back(std::move(folder));
  }
  file.CloseSection();
  return folders;
}

}  // namespace backup_test
