// The sections a smartphone's item-level backup writes, read back record by
// record through the container reader, on each of the four smartphone types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/ContentTransferRecords.h"
#include "backup/XrbSections.h"
#include "e2e/SmartphoneItemWorld.h"
#include "tests/backup/ContentSectionReading.h"

namespace {

using backup_test::SectionFolder;

// Fills a smartphone of the type given by the test parameter, backs it up and leaves the container
// open in file_. Unlike a SetUp override, BackUp has to be called by each test before it reads
// anything. Tests then read records in sequence through a ContentRecordReader, or fetch whole
// folders and compare them through Shape. TearDown closes file_ before the base class cleans up.
class ItemLevelSmartphoneSections : public e2e::SmartphoneItemWorld {
 protected:
  // A failed ASSERT only returns from this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop the test as well.
  void BackUp() {
    Fill(AddSmartphone(), GetParam());
    void* handle = Open(kSerial, kSmartphoneMedia);
    DE_ITEMS items = Items(0, 0, e2e::kAllContents, e2e::kAllSubBits);
    ASSERT_EQ(DEBackup(handle, DEOptionContentBackup, &items, File().c_str()), ResultOk);
    ASSERT_EQ(file_.Open(File().c_str(), FileAccessRead), ResultOk);
  }
  void TearDown() override {
    file_.Close();
    SmartphoneItemWorld::TearDown();
  }

  // Folder names and their record counts, in stored order.
  static std::vector<std::pair<std::u16string, size_t>> Shape(const std::vector<SectionFolder>& folders) {
    // Pairs keep stored order and repeated names, so one comparison covers order, names and counts
    // without indexing into a list that may be too short.
    std::vector<std::pair<std::u16string, size_t>> shape;
    for (const SectionFolder& folder : folders) shape.emplace_back(folder.name, folder.texts.size());
    return shape;
  }

  CFileAccess file_;
};

TEST_P(ItemLevelSmartphoneSections, VersitRecordsCarryTheirSizeAZeroAndTheText) {
  ASSERT_NO_FATAL_FAILURE(BackUp());
  struct Case {
    GUID section;
    const char* begins;
  } cases[] = {{backup::XrbSectionVCard, "BEGIN:VCARD"}, {backup::XrbSectionVCalendar, "BEGIN:VCALENDAR"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.begins);
    ASSERT_EQ(file_.OpenSection(c.section), ResultOk);
    backup::ContentRecordReader reader(file_);
    ASSERT_EQ(reader.ReadDWord(), 2u);
    for (int at = 0; at < 2; ++at) {
      const backup::StoredVersit record = reader.ReadVersit();
      EXPECT_EQ(record.data.size, backup::XrbVersitSize);
      EXPECT_EQ(record.data.reserved, 0u);
      // Built from pointer and length, so the text needs no terminator and bytes of the next
      // record cannot slip in.
      const std::string text(reinterpret_cast<const char*>(record.data.text), record.data.length);
      EXPECT_EQ(text.rfind(c.begins, 0), 0u) << text;
    }
    EXPECT_EQ(reader.Remaining(), 0u);
    // Both cases share file_, so this section is closed before the next round opens another.
    file_.CloseSection();
  }
}

TEST_P(ItemLevelSmartphoneSections, NotesAreTheirSizeAndText) {
  ASSERT_NO_FATAL_FAILURE(BackUp());
  ASSERT_EQ(file_.OpenSection(backup::XrbSectionNotes), ResultOk);
  backup::ContentRecordReader reader(file_);
  ASSERT_EQ(reader.ReadDWord(), 2u);
  std::vector<std::u16string> texts;
  for (int at = 0; at < 2; ++at) {
    const backup::StoredNote note = reader.ReadNote();
    EXPECT_EQ(note.size, backup::XrbNoteSize);
    // Copies the text out, because note and the buffer it holds end with this round of the loop.
    texts.emplace_back(note.text.get());
  }
  // Sorting makes the check independent of the order in which the notes were stored.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"buy milk", u"call the plumber"}));
  EXPECT_EQ(reader.Remaining(), 0u);
}

TEST_P(ItemLevelSmartphoneSections, MessageFoldersWithItemsAreSubItemsNamedAfterThem) {
  ASSERT_NO_FATAL_FAILURE(BackUp());
  const std::vector<SectionFolder> texts = backup_test::SectionFolders(file_, backup::XrbSectionVMsg);
  using Shapes = std::vector<std::pair<std::u16string, size_t>>;
  // The outbox is empty and leaves no sub-item.
  EXPECT_EQ(Shape(texts), (Shapes{{u"predefinbox", 2}, {u"predefsent", 1}, {u"predefdrafts", 1}}));
  // The shape check above does not stop the test on a mismatch; this does, before the folders are
  // indexed.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_NE(texts[1].texts[0].find("on my way"), std::string::npos);
  const std::vector<SectionFolder> multimedia = backup_test::SectionFolders(file_, backup::XrbSectionMms);
  EXPECT_EQ(Shape(multimedia), (Shapes{{u"predefinbox", 1}, {u"predefsent", 1}}));
  ASSERT_EQ(multimedia.size(), 2u);
  EXPECT_EQ(multimedia[0].texts[0], e2e::Pdu(mms_test::RetrievedHeader(1000)));
  // The same folder has the same id in both sections.
  EXPECT_EQ(multimedia[0].id, texts[0].id);
}

TEST_P(ItemLevelSmartphoneSections, EachBookmarkIsStoredOnceInItsOwnFolder) {
  ASSERT_NO_FATAL_FAILURE(BackUp());
  const std::vector<SectionFolder> folders = backup_test::SectionFolders(file_, backup::XrbSectionCtBookmarks);
  using Shapes = std::vector<std::pair<std::u16string, size_t>>;
  // A bookmark of "Work" listed under the root as well would raise the root's count from 1 to as
  // much as 3.
  EXPECT_EQ(Shape(folders), (Shapes{{u"\\", 1}, {u"Work", 2}}));
  ASSERT_FALSE(folders.empty());
  EXPECT_NE(folders[0].texts[0].find("TITLE:Root"), std::string::npos);
}

// Runs every test above once per entry of kSmartphoneTypes, with SmartphoneTypeName supplying the
// suffix of each test's name.
INSTANTIATE_TEST_SUITE_P(FourTypes, ItemLevelSmartphoneSections, testing::ValuesIn(e2e::kSmartphoneTypes),
                         e2e::SmartphoneTypeName);

}  // namespace
