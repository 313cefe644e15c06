// The sections a feature phone's item-level backup writes, read back field
// by field: counts that match their records, records that end where their
// section or sub-item ends, sub-items named by folder and in tree order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/ContentTransferRecords.h"
#include "backup/XrbSections.h"
#include "core/Guarded.h"
#include "e2e/ItemLevelWorld.h"
#include "sim/phone/BookmarkFiles.h"
#include "sim/phone/Wipe.h"

namespace {

class ItemLevelSections : public e2e::ItemLevelWorld {
 protected:
  void SetUp() override {
    ItemLevelWorld::SetUp();
    phone_.emplace(AddFeaturePhone("QEL-SECT"));
    AddContacts(*phone_, 2);
    AddCalendar(*phone_, 0, 0, 1);
    AddMessageFiles(*phone_);
    void* handle = Open("QEL-SECT");
    DE_ITEMS items = Items(0, 0, e2e::kAllContents, e2e::kAllSubBits);
    ASSERT_EQ(DEBackup(handle, DEOptionContentBackup, &items, File().c_str()), ResultOk);
    ASSERT_EQ(file_.Open(File().c_str(), FileAccessRead), ResultOk);
  }
  void TearDown() override {
    file_.Close();
    ItemLevelWorld::TearDown();
  }

  // The versit texts of a record list that fills its bound exactly.
  static std::vector<std::string> VersitTexts(backup::ContentRecordReader& reader) {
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

  struct Folder {
    uint32_t id;
    std::u16string name;
    std::vector<std::string> texts;
  };
  std::vector<Folder> Folders(const GUID& section) {
    std::vector<Folder> folders;
    EXPECT_EQ(file_.OpenSection(section), ResultOk);
    std::vector<uint32_t> ids;
    file_.GetSubItemIds(section, ids);
    for (uint32_t id : ids) {
      EXPECT_EQ(file_.FindSubItem(id), ResultOk);
      uint64_t begin = 0;
      uint64_t end = 0;
      EXPECT_EQ(file_.GetSubItemExtent(id, &begin, &end), ResultOk);
      backup::ContentRecordReader reader(file_, end);
      Folder folder{id, {}, {}};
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
      file_.EndSubItem();
      folders.push_back(std::move(folder));
    }
    file_.CloseSection();
    return folders;
  }

  std::optional<sim::Device> phone_;
  CFileAccess file_;
};

TEST_F(ItemLevelSections, ContactsAreOneCountAndOneRecordEach) {
  ASSERT_EQ(file_.OpenSection(backup::XrbSectionVCard), ResultOk);
  backup::ContentRecordReader reader(file_);
  const std::vector<std::string> texts = VersitTexts(reader);
  ASSERT_EQ(texts.size(), 2u);
  for (const std::string& text : texts) {
    EXPECT_EQ(text.rfind("BEGIN:VCARD", 0), 0u);
    EXPECT_NE(text.find("Person "), std::string::npos);
  }
}

TEST_F(ItemLevelSections, NotesAreTheirSizeAndText) {
  ASSERT_EQ(file_.OpenSection(backup::XrbSectionNotes), ResultOk);
  backup::ContentRecordReader reader(file_);
  ASSERT_EQ(reader.ReadDWord(), 1u);
  const backup::StoredNote note = reader.ReadNote();
  EXPECT_EQ(note.size, backup::XrbNoteSize);
  EXPECT_EQ(std::u16string(note.text.get()), u"note 0");
  EXPECT_EQ(reader.Remaining(), 0u);
}

TEST_F(ItemLevelSections, MessageFoldersWithItemsAreSubItemsNamedAfterThem) {
  const std::vector<Folder> texts = Folders(backup::XrbSectionVMsg);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].name, u"predefinbox");
  EXPECT_EQ(texts[0].texts.size(), 2u);
  EXPECT_EQ(texts[1].name, u"Work");
  ASSERT_EQ(texts[1].texts.size(), 1u);
  EXPECT_NE(texts[1].texts[0].find("a kept one"), std::string::npos);
  EXPECT_NE(texts[0].id, texts[1].id);

  const std::vector<Folder> multimedia = Folders(backup::XrbSectionMms);
  ASSERT_EQ(multimedia.size(), 2u);
  EXPECT_EQ(multimedia[0].name, u"predefinbox");
  EXPECT_EQ(multimedia[0].texts, (std::vector<std::string>{"\x8C\x84\x98\x41"}));
  EXPECT_EQ(multimedia[1].name, u"predefoutbox");
  EXPECT_EQ(multimedia[1].texts, (std::vector<std::string>{"\x8C\x80\x98\x42"}));
  // The same folder has the same id in both sections.
  EXPECT_EQ(multimedia[0].id, texts[0].id);
}

TEST_F(ItemLevelSections, BookmarkFoldersFollowTheTreeDepthFirst) {
  const std::vector<Folder> folders = Folders(backup::XrbSectionCtBookmarks);
  std::vector<std::u16string> paths;
  for (const Folder& folder : folders) paths.push_back(folder.name);
  // The tree lists its folders by name; each one comes before its sub-folders.
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"\\", u"Home", u"Work", u"Work\\Old"}));
  EXPECT_EQ(folders[0].texts.size(), 2u);
}

TEST_F(ItemLevelSections, AFolderWithoutBookmarksLeavesNoSubItemButItsSubFoldersDo) {
  file_.Close();
  // "Work" emptied: its sub-folder "Old" still comes.
  std::filesystem::remove(sim::BookmarkHostFolder(*phone_, "Work") / "bm.bmk");
  void* handle = Open("QEL-SECT");
  DE_ITEMS items = Items(0, 0, BackupBookmarksBit, 0);
  ASSERT_EQ(DEBackup(handle, DEOptionContentBackup, &items, File("again.xrb").c_str()), ResultOk);
  ASSERT_EQ(file_.Open(File("again.xrb").c_str(), FileAccessRead), ResultOk);
  std::vector<std::u16string> paths;
  for (const Folder& folder : Folders(backup::XrbSectionCtBookmarks)) paths.push_back(folder.name);
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"\\", u"Home", u"Work\\Old"}));
}

}  // namespace
