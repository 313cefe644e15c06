/*
 * Checks the keys given to folder and file records and how CLogSyncItem enters, finds, refuses and
 * hands out its entries. Records are added by hand, with no document or scan involved. An entry
 * points at the caller's record instead of copying it, so the records and the strings kept by
 * Records must outlive the use of the entries.
 */
#include <gtest/gtest.h>

#include <string>

#include "foldersync/LogSyncItem.h"
#include "foldersync/SyncFixture.h"
#include "foldersync/SyncTree.h"

namespace {

using synctest::Narrow;

// A folder key ends in a backslash and a file key does not. A null and an empty name both mean the
// root.
struct KeyCase {
  const char16_t* location;
  const char16_t* name;
  const char* folderKey;
  const char* fileKey;  // of a file "x" in that folder
};

TEST(SyncKeys, FoldersAndFilesAreKeyedByTheirRelativePath) {
  const KeyCase cases[] = {
      {u"\\", nullptr, "\\", "\\x"},
      {u"\\", u"", "\\", "\\x"},
      {u"\\", u"A", "\\A\\", "\\A\\x"},
      {u"\\A\\", u"B", "\\A\\B\\", "\\A\\B\\x"},
      {u"\\A", u"B", "\\A\\B\\", "\\A\\B\\x"},  // a location without its last backslash
      {u"", u"A", "\\A\\", "\\A\\x"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.folderKey);
    synctest::Records records;
    SYNC_FOLDER_INFO folder = records.Folder(c.location, c.name);
    SYNC_FILE_INFO file = records.File(&folder, u"x");
    // For "\A" and "B" the missing backslash is inserted, giving \A\B\, and FileKey appends x to
    // its parent's key, giving \A\B\x.
    EXPECT_EQ(platform::ToUtf8(foldersync::FolderKey(folder).c_str()), c.folderKey);
    EXPECT_EQ(platform::ToUtf8(foldersync::FileKey(file).c_str()), c.fileKey);
  }
}

// Within a filter set a 2 does not end the asking as a 1 does, but as the final answer it still
// leaves the entry out.
uint32_t AnswerTwo(void*, const void*) { return 2; }

class SyncEntries : public testing::Test {
 protected:
  synctest::RecordingOwner owner;
  CLogSyncItem item{&owner};
  synctest::Records records;
};

TEST_F(SyncEntries, AKeyIsEnteredOnceIgnoringCase) {
  SYNC_FOLDER_INFO a = records.Folder(u"\\", u"A");
  SYNC_FOLDER_INFO lower = records.Folder(u"\\", u"a");
  SYNC_FILE_INFO x = records.File(&a, u"x.txt");
  SYNC_FILE_INFO twin = records.File(&lower, u"X.TXT");
  EXPECT_EQ(item.AddFolder(&a), 0u);
  EXPECT_EQ(item.AddFolder(&lower), ErrorAlreadyExists);
  EXPECT_EQ(item.AddFile(&x), 0u);
  EXPECT_EQ(item.AddFile(&x), ErrorAlreadyExists);
  EXPECT_EQ(item.AddFile(&twin), ErrorAlreadyExists);
  EXPECT_EQ(item.FileEntryCount(), 1u);
  CSyncEntry* entry = nullptr;
  ASSERT_EQ(item.FindFile(&entry, u"\\A\\X.txt"), 0u);
  EXPECT_EQ(entry->record, &x);
  EXPECT_EQ(entry->item, &item);
  EXPECT_EQ(entry->visited, 0u);
  // The key keeps the spelling of the record entered, not that of the search.
  EXPECT_EQ(Narrow(entry->key), "\\A\\x.txt");
  // HasFile returns a result code, so 0 means that the file is there.
  EXPECT_EQ(item.HasFile(u"\\a\\x.TXT"), 0u);
  EXPECT_EQ(item.FindFile(nullptr, u"\\A\\y.txt"), ErrorNotFound);
  EXPECT_EQ(item.FindFile(&entry, nullptr), ErrorBadPointer);
  ASSERT_EQ(item.FindFolder(&entry, u"\\a\\"), 0u);
  EXPECT_EQ(entry->record, &a);
}

TEST_F(SyncEntries, AnyNonZeroFilterAnswerLeavesTheEntryOut) {
  owner.filters.AddFileCallback(AnswerTwo);
  SYNC_FOLDER_INFO root = records.Folder(u"\\", nullptr);
  SYNC_FILE_INFO x = records.File(&root, u"x");
  EXPECT_EQ(item.AddFile(&x), SyncEntryFilteredOut);
  EXPECT_EQ(item.FileEntryCount(), 0u);
  // The callback was registered for files, so folders still get in.
  EXPECT_EQ(item.AddFolder(&root), 0u);
}

TEST_F(SyncEntries, RecordsThatCouldLeaveTheRootOrLackAKeyAreRefused) {
  SYNC_FOLDER_INFO root = records.Folder(u"\\", nullptr);
  SYNC_FOLDER_INFO up = records.Folder(u"\\", u"..");
  SYNC_FOLDER_INFO outside = records.Folder(u"\\..\\", u"x");
  SYNC_FILE_INFO hostile = records.File(&root, u"..\\x");
  SYNC_FILE_INFO orphan = records.File(nullptr, u"x");
  SYNC_FILE_INFO nameless = records.File(&root, nullptr);
  EXPECT_EQ(item.AddFolder(&up), ErrorBadArgument);
  EXPECT_EQ(item.AddFolder(&outside), ErrorBadArgument);
  EXPECT_EQ(item.AddFile(&hostile), ErrorBadArgument);
  // Without a parent or a name no key can be formed, which is reported as a bad pointer; the names
  // above are present but rejected as arguments.
  EXPECT_EQ(item.AddFile(&orphan), ErrorBadPointer);
  EXPECT_EQ(item.AddFile(&nameless), ErrorBadPointer);
  EXPECT_EQ(item.AddFile(nullptr), ErrorBadPointer);
  EXPECT_EQ(item.AddFolder(nullptr), ErrorBadPointer);
  EXPECT_EQ(item.FolderEntryCount() + item.FileEntryCount(), 0u);
}

TEST_F(SyncEntries, EntriesAreHandedOutByIndexInTheOrderEntered) {
  SYNC_FOLDER_INFO root = records.Folder(u"\\", nullptr);
  SYNC_FILE_INFO files[] = {records.File(&root, u"b"), records.File(&root, u"a")};
  // The files are accepted although their folder was not entered, and "b" before "a" shows that
  // entries are not sorted.
  for (SYNC_FILE_INFO& file : files) ASSERT_EQ(item.AddFile(&file), 0u);
  CSyncEntry* entry = nullptr;
  ASSERT_EQ(item.GetFileEntry(&entry, 0), 0u);
  EXPECT_EQ(entry->record, &files[0]);
  ASSERT_EQ(item.GetFileEntry(&entry, 1), 0u);
  EXPECT_EQ(entry->record, &files[1]);
  EXPECT_EQ(item.GetFileEntry(&entry, 2), ErrorBadArgument);
  EXPECT_EQ(item.GetFileEntry(nullptr, 0), ErrorBadPointer);
  // Files and folders are indexed separately, so two file entries leave the folder list empty.
  EXPECT_EQ(item.GetFolderEntry(&entry, 0), ErrorBadArgument);
  uint32_t type = 0;
  EXPECT_EQ(item.GetItemType(&type), 0u);
  EXPECT_EQ(type, SyncItemState);
  EXPECT_EQ(item.ClearEntries(), 0u);
  EXPECT_EQ(item.FileEntryCount(), 0u);
  // Clearing has to empty the lookup by key as well as the indexed list.
  EXPECT_EQ(item.HasFile(u"\\a"), ErrorNotFound);
}

}  // namespace
