// The sections a feature phone's item-level backup writes, read back field
// by field: counts that match their records, records that end where their
// section or sub-item ends, sub-items named by folder and in tree order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/ContentTransferRecords.h"
#include "tests/backup/ContentSectionReading.h"
#include "backup/XrbSections.h"
#include "core/Guarded.h"
#include "e2e/ItemLevelWorld.h"
#include "sim/phone/BookmarkFiles.h"
#include "sim/phone/Wipe.h"

namespace {

// Runs one backup of a simulated phone before each test and leaves the resulting container open in
// file_ for the test to read. SetUp fills the phone first, so that DEBackup finds the contents in
// place. Tests open a section on file_ and read it in sequence, or let Folders return the
// section's sub-items. TearDown closes file_ before the base class takes its world down.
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
    // A fatal failure here skips the test body but not TearDown, so Close can also meet a file_
    // that was never opened.
    ASSERT_EQ(DEBackup(handle, DEOptionContentBackup, &items, File().c_str()), ResultOk);
    ASSERT_EQ(file_.Open(File().c_str(), FileAccessRead), ResultOk);
  }
  void TearDown() override {
    file_.Close();
    ItemLevelWorld::TearDown();
  }

  std::vector<backup_test::SectionFolder> Folders(const GUID& section) {
    return backup_test::SectionFolders(file_, section);
  }

  // Kept after SetUp because one test edits this phone's host files and backs it up again.
  std::optional<sim::Device> phone_;
  CFileAccess file_;
};

TEST_F(ItemLevelSections, ContactsAreOneCountAndOneRecordEach) {
  ASSERT_EQ(file_.OpenSection(backup::XrbSectionVCard), ResultOk);
  backup::ContentRecordReader reader(file_);
  const std::vector<std::string> texts = backup_test::VersitTexts(reader);
  ASSERT_EQ(texts.size(), 2u);
  for (const std::string& text : texts) {
    // rfind with position 0 can match only at the very start, so this is a starts-with check.
    EXPECT_EQ(text.rfind("BEGIN:VCARD", 0), 0u);
    EXPECT_NE(text.find("Person "), std::string::npos);
  }
}

TEST_F(ItemLevelSections, NotesAreTheirSizeAndText) {
  ASSERT_EQ(file_.OpenSection(backup::XrbSectionNotes), ResultOk);
  backup::ContentRecordReader reader(file_);
  // The count has to be read first: the reader moves forward through the section, and ReadNote
  // continues where this stops.
  ASSERT_EQ(reader.ReadDWord(), 1u);
  const backup::StoredNote note = reader.ReadNote();
  EXPECT_EQ(note.size, backup::XrbNoteSize);
  EXPECT_EQ(std::u16string(note.text.get()), u"note 0");
  EXPECT_EQ(reader.Remaining(), 0u);
}

TEST_F(ItemLevelSections, MessageFoldersWithItemsAreSubItemsNamedAfterThem) {
  const std::vector<backup_test::SectionFolder> texts = Folders(backup::XrbSectionVMsg);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].name, u"predefinbox");
  EXPECT_EQ(texts[0].texts.size(), 2u);
  EXPECT_EQ(texts[1].name, u"Work");
  ASSERT_EQ(texts[1].texts.size(), 1u);
  EXPECT_NE(texts[1].texts[0].find("a kept one"), std::string::npos);
  EXPECT_NE(texts[0].id, texts[1].id);

  const std::vector<backup_test::SectionFolder> multimedia = Folders(backup::XrbSectionMms);
  ASSERT_EQ(multimedia.size(), 2u);
  EXPECT_EQ(multimedia[0].name, u"predefinbox");
  // None of the four bytes is zero, so building the string from the literal keeps them all.
  EXPECT_EQ(multimedia[0].texts, (std::vector<std::string>{"\x8C\x84\x98\x41"}));
  EXPECT_EQ(multimedia[1].name, u"predefoutbox");
  EXPECT_EQ(multimedia[1].texts, (std::vector<std::string>{"\x8C\x80\x98\x42"}));
  // The same folder has the same id in both sections.
  EXPECT_EQ(multimedia[0].id, texts[0].id);
}

TEST_F(ItemLevelSections, BookmarkFoldersFollowTheTreeDepthFirst) {
  const std::vector<backup_test::SectionFolder> folders = Folders(backup::XrbSectionCtBookmarks);
  std::vector<std::u16string> paths;
  for (const backup_test::SectionFolder& folder : folders) paths.push_back(folder.name);
  // The tree lists its folders by name; each one comes before its sub-folders.
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"\\", u"Home", u"Work", u"Work\\Old"}));
  EXPECT_EQ(folders[0].texts.size(), 2u);
}

TEST_F(ItemLevelSections, AFolderWithoutBookmarksLeavesNoSubItemButItsSubFoldersDo) {
  // file_ still holds the container from SetUp; closing it lets the same object open again.xrb
  // below, which TearDown then closes.
  file_.Close();
  // "Work" emptied: its sub-folder "Old" still comes.
  std::filesystem::remove(sim::BookmarkHostFolder(*phone_, "Work") / "bm.bmk");
  void* handle = Open("QEL-SECT");
  DE_ITEMS items = Items(0, 0, BackupBookmarksBit, 0);
  ASSERT_EQ(DEBackup(handle, DEOptionContentBackup, &items, File("again.xrb").c_str()), ResultOk);
  ASSERT_EQ(file_.Open(File("again.xrb").c_str(), FileAccessRead), ResultOk);
  std::vector<std::u16string> paths;
  for (const backup_test::SectionFolder& folder : Folders(backup::XrbSectionCtBookmarks)) paths.push_back(folder.name);
  // "Work" drops out, yet its sub-folder keeps the full path "Work\Old" as its name, so a name
  // does not depend on the parent having a sub-item.
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"\\", u"Home", u"Work\\Old"}));
}

}  // namespace
