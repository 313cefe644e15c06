/*
 * Checks the sync item for a directory tree on the PC: how a scan turns real folders into records,
 * and how deletions, creations, copies and the state file then act on the disk. Tests write files
 * under Pc(), scan, look up records by their path below the root and hand them back to the item.
 * The owner is shared by the items of a test: it collects progress and error texts, holds the
 * filters, and its cancelled flag stops work. Hand-made records reach the path checks without a
 * scan. The copy under a size limit runs in a child process, since that limit binds a whole
 * process.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/TimeHelpers.h"
#include "foldersync/ComputerSyncItem.h"
#include "foldersync/LogSyncItem.h"
#include "foldersync/SyncFixture.h"
#include "foldersync/SyncTree.h"
#include "platform/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using synctest::FileKeys;
using synctest::FolderKeys;
using synctest::Wide;
using synctest::WriteAll;

// The item and its owner live as long as one test. The root is Pc("sync"), which SetUp names but
// does not create, so a test that writes nothing scans a missing folder.
class ComputerItem : public synctest::SyncWorld {
 protected:
  void SetUp() override {
    synctest::SyncWorld::SetUp();
    ASSERT_EQ(item.SetRootFolderPath(Wide(Pc("sync")).c_str()), 0u);
  }
  uint32_t Scan() {
    // The window gives the code the progress is reported under, the percentage it starts at and
    // its width: code 2, from 15 up to 15 + 20 = 35.
    const SyncProgressRange window{2, 15, 20};
    return item.Scan(&window);
  }

  // The owner is a member of the base class, so it is constructed before the item and destroyed
  // after it; the pointer held here stays valid throughout.
  CComputerSyncItem item{&owner};
};

// A root that does not exist counts as an empty one: the scan succeeds and still makes the root's
// own record. Compare the unreadable folder further down, which fails the scan and leaves no root.
TEST_F(ComputerItem, AMissingRootScansAsTheRootAlone) {
  EXPECT_EQ(Scan(), 0u);
  EXPECT_EQ(FolderKeys(item), (std::set<std::string>{"\\"}));
  EXPECT_EQ(item.FileEntryCount(), 0u);
}

TEST_F(ComputerItem, KeysAndRecordsFollowTheTree) {
  WriteAll(Pc("sync/a.txt"), "aa");
  WriteAll(Pc("sync/A1/b.txt"), "bbb");
  WriteAll(Pc("sync/A1/B2/c.txt"), "c");
  fs::create_directories(Pc("sync/Empty"));
  ASSERT_EQ(Scan(), 0u);
  EXPECT_EQ(FolderKeys(item), (std::set<std::string>{"\\", "\\A1\\", "\\A1\\B2\\", "\\Empty\\"}));
  EXPECT_EQ(FileKeys(item), (std::set<std::string>{"\\a.txt", "\\A1\\b.txt", "\\A1\\B2\\c.txt"}));
  const SYNC_FOLDER_INFO& b2 = synctest::FolderRecord(item, "\\a1\\b2\\");
  EXPECT_EQ(synctest::Narrow(b2.location), "\\A1\\");
  EXPECT_EQ(b2.item, static_cast<void*>(&item));
  EXPECT_EQ((b2.attributes & _A_SUBDIR), _A_SUBDIR);
  const SYNC_FILE_INFO& b = synctest::FileRecord(item, "\\A1\\b.txt");
  // The field size is 48 for a file of three bytes, so it is not the length of the content; that
  // is fileSize.
  EXPECT_EQ(b.size, 48u);
  EXPECT_EQ(b.fileSize, 3u);
  const int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::file_clock::to_sys(fs::last_write_time(Pc("sync/A1/b.txt"))).time_since_epoch())
          .count();
  // A FILETIME counts steps of 100 nanoseconds from 1601, and 1970 lies 11644473600 seconds after
  // that. Unix second 0 thus becomes 116444736000000000. The expected value has no fraction of a
  // second, so the record must have dropped it too.
  EXPECT_EQ(FileTimeToU64(&b.modified), (static_cast<uint64_t>(seconds) + 11644473600ull) * 10000000ull);
  const SYNC_FOLDER_INFO* root = item.Root();
  ASSERT_NE(root, nullptr);
  // The root has no name, only the location \, which is how the path functions tell it from a
  // folder below it.
  EXPECT_EQ(root->name, nullptr);
  EXPECT_EQ(synctest::Narrow(root->location), "\\");
  // The progress of the build: one step per file, the window's code.
  EXPECT_EQ(owner.Percents(2).back(), 35u);
}

// The planning lists a PC tree ahead of its scan, on a thread of its own.
TEST_F(ComputerItem, AScanBuildsFromTheListingMadeAheadTheTreeItWouldReadItself) {
  WriteAll(Pc("sync/a.txt"), "aa");
  WriteAll(Pc("sync/A1/b.txt"), "bbb");
  WriteAll(Pc("sync/A1/B2/c.txt"), "c");
  // The hidden folder is there so that the listing made ahead has something to leave out, just as
  // the direct scan does.
  WriteAll(Pc("sync/.hidden/d.txt"), "d");
  fs::create_directories(Pc("sync/Empty"));
  // No listing exists yet, so this scan reads the disk itself and its result is the measure for
  // the second one.
  ASSERT_EQ(Scan(), 0u);
  const std::set<std::string> folders = FolderKeys(item);
  const std::set<std::string> files = FileKeys(item);
  const std::vector<uint32_t> percents = owner.Percents(2);
  // Without this the progress of the first scan would stand in front of that of the second, and
  // the comparison of percentages below would fail.
  owner.Forget();
  item.ListTreeAhead();
  ASSERT_EQ(Scan(), 0u);
  EXPECT_EQ(FolderKeys(item), folders);
  EXPECT_EQ(FileKeys(item), files);
  EXPECT_EQ(owner.Percents(2), percents);
  EXPECT_EQ(synctest::FileRecord(item, "\\A1\\b.txt").fileSize, 3u);
}

// A listing is good for the root it was made for and until it is dropped. In both halves the scan
// must fall back to reading the disk, or it would build a tree that is out of date.
TEST_F(ComputerItem, AListingOfAnotherRootOrOneDroppedIsNotScanned) {
  WriteAll(Pc("sync/a.txt"), "a");
  WriteAll(Pc("other/b.txt"), "b");
  item.ListTreeAhead();
  // The listing of sync is still held when the root moves to other; a scan that used it would find
  // \a.txt here instead of \b.txt.
  ASSERT_EQ(item.SetRootFolderPath(Wide(Pc("other")).c_str()), 0u);
  ASSERT_EQ(Scan(), 0u);
  EXPECT_EQ(FileKeys(item), (std::set<std::string>{"\\b.txt"}));

  item.ListTreeAhead();
  item.DropTreeListing();
  // Written after the listing was made, so c.txt can appear in the tree only if the scan really
  // read the folder again.
  WriteAll(Pc("other/c.txt"), "c");
  ASSERT_EQ(Scan(), 0u);
  EXPECT_EQ(FileKeys(item), (std::set<std::string>{"\\b.txt", "\\c.txt"}));
}

// A listing keeps its folders in blocks of a quarter megabyte; a folder too
// large for one gets a block of its own.
TEST_F(ComputerItem, AFolderLargerThanAListingBlockKeepsEveryEntry) {
  // A quarter megabyte shared by 7000 entries leaves about 37 bytes for each, and the names alone
  // take up to 24 + 4 = 28 characters before any size or time is stored.
  constexpr uint32_t kFiles = 7000;
  WriteAll(Pc("sync/before/a.txt"), "a");
  for (uint32_t i = 0; i < kFiles; ++i) WriteAll(Pc("sync/many/file-with-a-longer-name-" + std::to_string(i)), "");
  WriteAll(Pc("sync/then/z.txt"), "z");
  item.ListTreeAhead();
  ASSERT_EQ(Scan(), 0u);
  // The two extra files are those of the small folders beside the large one, which must survive
  // its separate block: 7000 + 2 = 7002.
  EXPECT_EQ(item.FileEntryCount(), kFiles + 2);
  EXPECT_EQ(synctest::FileRecord(item, "\\then\\z.txt").fileSize, 1u);
  EXPECT_EQ(synctest::FileRecord(item, "\\many\\file-with-a-longer-name-6999").fileSize, 0u);
}

// A leading dot hides an entry. The name inside.txt has none, but its folder has, and the scan
// does not go below a hidden folder.
TEST_F(ComputerItem, HiddenEntriesAndTheirContentsStayOut) {
  WriteAll(Pc("sync/.hidden"), "h");
  WriteAll(Pc("sync/.folder/inside.txt"), "i");
  WriteAll(Pc("sync/seen.txt"), "s");
  ASSERT_EQ(Scan(), 0u);
  EXPECT_EQ(FileKeys(item), (std::set<std::string>{"\\seen.txt"}));
  EXPECT_EQ(FolderKeys(item), (std::set<std::string>{"\\"}));
}

// A nonzero answer leaves the entry out. The untyped record may be cast to a file record because
// the function is registered as a file callback.
uint32_t LeaveOutB(void*, const void* record) {
  return synctest::Narrow(static_cast<const SYNC_FILE_INFO*>(record)->name) == "b" ? 1 : 0;
}

TEST_F(ComputerItem, AFilteredFileKeepsItsPlaceInTheArray) {
  WriteAll(Pc("sync/a"), "1");
  WriteAll(Pc("sync/b"), "2");
  WriteAll(Pc("sync/c"), "3");
  owner.filters.AddFileCallback(LeaveOutB);
  ASSERT_EQ(Scan(), 0u);
  EXPECT_EQ(FileKeys(item), (std::set<std::string>{"\\a", "\\c"}));
  const SYNC_FOLDER_INFO* root = item.Root();
  // Three files were listed and the filter removed one, so the count is 2 while the array still
  // has room for three. Reading files[2] below is therefore within the array, though past the
  // count.
  EXPECT_EQ(root->fileCount, 2u);
  EXPECT_EQ(root->files[2].name, nullptr);  // the spare record, zeroed
  EXPECT_EQ(root->files[2].size, 0u);
}

// Names the host allows but that would leave the root once read as the
// system's paths: passed over with everything below, and reported.
TEST_F(ComputerItem, NamesWithSeparatorsOrControlsArePassedOverAndReported) {
  // On the host a backslash is an ordinary character, so this creates a single file with a long
  // name and not a path of several folders.
  WriteAll(Pc("sync") / "a\\..\\..\\x", "1");
  WriteAll(Pc("sync") / "c:evil", "2");
  WriteAll(Pc("sync") / "tab\tname" / "below.txt", "3");
  WriteAll(Pc("sync") / "up\\..\\.." / "above.txt", "5");  // read as a path, it names the root's parent
  WriteAll(Pc("sync/plain.txt"), "4");
  ASSERT_EQ(Scan(), 0u);
  EXPECT_EQ(FileKeys(item), (std::set<std::string>{"\\plain.txt"}));
  EXPECT_EQ(FolderKeys(item), (std::set<std::string>{"\\"}));
  // Two bad file names and two bad folder names give two reports of each kind. The files below.txt
  // and above.txt get none of their own, because the scan never enters their folders.
  EXPECT_EQ(owner.Texts(SyncNotifyFileError).size(), 2u);
  EXPECT_EQ(owner.Texts(SyncNotifyFolderError).size(), 2u);
  // Only the files of plain folders count: the three in the root.
  EXPECT_EQ(owner.Percents(2), (std::vector<uint32_t>{21, 28, 35}));
}

// The host keeps both files, but their keys are equal without regard to case, so one record
// remains. Which of the two it is depends on the order of the listing, and the test does not fix
// it.
TEST_F(ComputerItem, ACaseTwinIsPassedOverAndReported) {
  WriteAll(Pc("sync/x.txt"), "1");
  WriteAll(Pc("sync/X.TXT"), "2");
  ASSERT_EQ(Scan(), 0u);
  EXPECT_EQ(item.FileEntryCount(), 1u);
  EXPECT_EQ(owner.Texts(SyncNotifyFileError).size(), 1u);
}

// A folder the scan may not read leaves no partial tree. Permissions do not
// bind the superuser, so there the case cannot be made.
TEST_F(ComputerItem, AFolderThatCannotBeReadFailsTheScan) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  WriteAll(Pc("sync/a.txt"), "a");
  WriteAll(Pc("sync/Locked/b.txt"), "b");
  fs::permissions(Pc("sync/Locked"), fs::perms::none);
  EXPECT_EQ(Scan(), ErrorFolderNotWritable);
  // The rights come back straight after the scan. The check above is an EXPECT, which does not
  // leave the test, so a wrong result cannot leave a locked folder behind.
  fs::permissions(Pc("sync/Locked"), fs::perms::owner_all);
  // The file a.txt could be read, yet nothing of it may remain: a half tree would make the unread
  // files look deleted to whoever compares it.
  EXPECT_EQ(item.Root(), nullptr);
  EXPECT_EQ(item.FileEntryCount(), 0u);
}

TEST_F(ComputerItem, ACancelStopsTheScanWithoutATree) {
  WriteAll(Pc("sync/a"), "1");
  // The item asks its owner whether to go on, so setting the flag beforehand ends the scan before
  // it has a tree to show.
  owner.cancelled = true;
  EXPECT_EQ(Scan(), ErrorCancelled);
  EXPECT_EQ(item.Root(), nullptr);
}

TEST_F(ComputerItem, PathsFormTheRecordsPlaceUnderTheRoot) {
  // With or without a closing separator in the given root, the path of the root folder must end in
  // exactly one.
  for (const std::string suffix : {"", "/"}) {
    SCOPED_TRACE(suffix);
    CComputerSyncItem other(&owner);
    ASSERT_EQ(other.SetRootFolderPath(Wide(Pc("sync").string() + suffix).c_str()), 0u);
    synctest::Records records;
    SYNC_FOLDER_INFO root = records.Folder(u"\\", nullptr);
    BSTR path = nullptr;
    ASSERT_EQ(other.GetFolderPath(&path, &root), 0u);
    const platform::BstrOwner held(path);
    const std::string text = synctest::Narrow(path);
    EXPECT_EQ(text, Pc("sync").string() + "/");
  }
  synctest::Records records;
  SYNC_FOLDER_INFO folderA = records.Folder(u"\\", u"A");
  SYNC_FILE_INFO fileX = records.File(&folderA, u"x");
  BSTR text = nullptr;
  // The location path names the folder that holds the record, so for A it is the root and not A
  // itself.
  ASSERT_EQ(item.GetLocationPath(&text, &folderA), 0u);
  EXPECT_EQ(synctest::Narrow(text), Pc("sync").string() + "/");
  // The path is a string the caller must free, and the next call overwrites the pointer, so it is
  // released in between.
  SysFreeString(text);
  // The root's own separator throughout.
  ASSERT_EQ(item.GetAbsolutePath(&text, &fileX), 0u);
  EXPECT_EQ(synctest::Narrow(text), Pc("sync").string() + "/A/x");
  SysFreeString(text);
  // A missing place for the result and a missing record are refused alike, before any path is
  // formed.
  EXPECT_EQ(item.GetAbsolutePath(nullptr, &fileX), ErrorBadPointer);
  EXPECT_EQ(item.GetFileFolderPath(&text, nullptr), ErrorBadPointer);
}

TEST_F(ComputerItem, DeletionsAndCreationsAsTheFileSystemAnswers) {
  WriteAll(Pc("sync/Full/kept.txt"), "k");
  WriteAll(Pc("sync/gone.txt"), "g");
  fs::create_directories(Pc("sync/Empty"));
  ASSERT_EQ(Scan(), 0u);
  // The record stays usable after its file is deleted: DeleteFile changes the disk and not the
  // tree, which is why the same reference can be passed a second time.
  const SYNC_FILE_INFO& gone = synctest::FileRecord(item, "\\gone.txt");
  EXPECT_EQ(item.DeleteFile(&gone), 0u);
  EXPECT_FALSE(fs::exists(Pc("sync/gone.txt")));
  EXPECT_EQ(item.DeleteFile(&gone), 0u);  // already gone
  // Deleting a folder does not reach into it; anything still inside makes the call fail and stays
  // where it is.
  EXPECT_EQ(item.DeleteFolder(&synctest::FolderRecord(item, "\\Full\\")), ErrorFolderNotEmpty);
  EXPECT_TRUE(fs::exists(Pc("sync/Full/kept.txt")));
  const SYNC_FOLDER_INFO& empty = synctest::FolderRecord(item, "\\Empty\\");
  EXPECT_EQ(item.DeleteFolder(&empty), 0u);
  EXPECT_FALSE(fs::exists(Pc("sync/Empty")));
  EXPECT_EQ(item.DeleteFolder(&empty), 0u);  // already gone
  synctest::Records records;
  // Neither A nor B exists under the root, so creating B has to make its parent on the way.
  SYNC_FOLDER_INFO folderB = records.Folder(u"\\A\\", u"B");
  EXPECT_EQ(item.CreateFolder(&folderB), 0u);
  EXPECT_TRUE(fs::is_directory(Pc("sync/A/B")));
}

// Only parts followed by a separator are created, so a file path can be passed to prepare the
// folder for it: x/y/z makes x and x/y. The second path ends in a separator, so sub is wanted too,
// which fails because its parent is a file.
TEST_F(ComputerItem, CreateDirectoryChainLeavesTheLastPartWithoutSeparator) {
  EXPECT_EQ(CreateDirectoryChain(Wide(Pc("x/y/z")).c_str()), 0u);
  EXPECT_TRUE(fs::is_directory(Pc("x/y")));
  EXPECT_FALSE(fs::exists(Pc("x/y/z")));
  WriteAll(Pc("file"), "f");
  EXPECT_EQ(CreateDirectoryChain(Wide(Pc("file/sub/")).c_str()), ErrorCreateFolder);
}

// Pre-delete answers as the caller's callbacks give them, for files and
// folders: what happens to the entry and what is reported.
uint32_t answer = 0;
// The callbacks return whatever the global holds at the time of the call, so a test changes the
// answer without registering again and must set it before each deletion that counts on it.
uint32_t FileAnswer(void*, const SYNC_FILE_INFO*) { return answer; }
uint32_t FolderAnswer(void*, const SYNC_FOLDER_INFO*) { return answer; }
// Throws an int, which a handler for std::exception alone would not catch.
uint32_t Throwing(void*, const SYNC_FILE_INFO*) { throw 1; }

// One answer and what must follow from it. The result holds for both calls, while files and
// folders have columns of their own because one answer treats them differently.
struct PreDeleteCase {
  uint32_t answer;
  uint32_t result;
  bool fileDeleted;
  bool fileReported;
  bool folderDeleted;
  bool folderReported;
};

TEST_F(ComputerItem, PreDeleteAnswersDecideForFilesAndFolders) {
  // Zero and the unknown answer 7 both let the deletion go on. PreDeleteSkipReport keeps and
  // reports a file but lets a folder be deleted without a report; NotifyFileOperation keeps and
  // reports both.
  const PreDeleteCase cases[] = {
      {0, 0, true, false, true, false},
      {PreDeleteSkip, 0, false, false, false, false},
      {PreDeleteCancel, ErrorCancelled, false, false, false, false},
      {PreDeleteSkipReport, 0, false, true, true, false},
      {NotifyFileOperation, 0, false, true, false, true},
      {7, 0, true, false, true, false},
  };
  ASSERT_EQ(item.SetFilePreDeleteCallback(FileAnswer, 0), 0u);
  ASSERT_EQ(item.SetFolderPreDeleteCallback(FolderAnswer, 0), 0u);
  for (const PreDeleteCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.answer);
    // An earlier case may have deleted the file or the folder, so both are put back and scanned
    // anew; the lookups below need their records.
    WriteAll(Pc("sync/f.txt"), "f");
    fs::create_directories(Pc("sync/D"));
    ASSERT_EQ(Scan(), 0u);
    owner.Forget();
    answer = c.answer;
    EXPECT_EQ(item.DeleteFileChecked(&synctest::FileRecord(item, "\\f.txt")), c.result);
    EXPECT_EQ(item.DeleteFolderChecked(&synctest::FolderRecord(item, "\\D\\")), c.result);
    EXPECT_EQ(!fs::exists(Pc("sync/f.txt")), c.fileDeleted);
    EXPECT_EQ(!fs::exists(Pc("sync/D")), c.folderDeleted);
    EXPECT_EQ(owner.Texts(SyncNotifyFileError).size(), c.fileReported ? 1u : 0u);
    EXPECT_EQ(owner.Texts(SyncNotifyFolderError).size(), c.folderReported ? 1u : 0u);
    // A cancel is announced once by the file deletion and once by the folder deletion, hence two.
    EXPECT_EQ(owner.Texts(SyncNotifyPreDeleteCancel).size(), c.answer == PreDeleteCancel ? 2u : 0u);
    if (c.fileReported) {
      EXPECT_EQ(owner.Texts(SyncNotifyFileError)[0], Pc("sync").string() + "/f.txt");
    }
  }
}

// Keeps the file and counts how often it was asked, so a test can tell the object's answer from
// that of the callback.
class Veto : public CFolderSyncPreDeleteAction {
 public:
  uint32_t OnFilePreDelete(const SYNC_FILE_INFO*) override {
    ++asked;
    return PreDeleteSkip;
  }
  int asked = 0;
};

TEST_F(ComputerItem, AnObjectIsAskedInsteadOfTheCallbackAndAThrowReports) {
  WriteAll(Pc("sync/f.txt"), "f");
  ASSERT_EQ(Scan(), 0u);
  Veto veto;
  // Zero would let the callback's deletion go on, so the file survives below only if the object is
  // asked in its place.
  answer = 0;
  ASSERT_EQ(item.SetFilePreDeleteCallback(FileAnswer, 0), 0u);
  ASSERT_EQ(item.SetPreDeleteObject(&veto, 0), 0u);
  EXPECT_EQ(item.DeleteFileChecked(&synctest::FileRecord(item, "\\f.txt")), 0u);
  EXPECT_EQ(veto.asked, 1);
  EXPECT_TRUE(fs::exists(Pc("sync/f.txt")));
  // The second argument is 0 to register and 1 to remove; other values are refused, and so is a
  // null function even for a removal.
  EXPECT_EQ(item.SetFilePreDeleteCallback(nullptr, 1), ErrorBadPointer);
  EXPECT_EQ(item.SetFilePreDeleteCallback(FileAnswer, 2), ErrorBadArgument);
  ASSERT_EQ(item.SetPreDeleteObject(&veto, 1), 0u);
  answer = PreDeleteSkip;  // the callback stayed registered
  EXPECT_EQ(item.DeleteFileChecked(&synctest::FileRecord(item, "\\f.txt")), 0u);
  EXPECT_TRUE(fs::exists(Pc("sync/f.txt")));
  // The exception must not leave the item. It counts as a refusal: the file stays, the call
  // returns 0 and one report is made, the only one here since plain skips are silent.
  ASSERT_EQ(item.SetFilePreDeleteCallback(Throwing, 0), 0u);
  EXPECT_EQ(item.DeleteFileChecked(&synctest::FileRecord(item, "\\f.txt")), 0u);
  EXPECT_TRUE(fs::exists(Pc("sync/f.txt")));
  EXPECT_EQ(owner.Texts(SyncNotifyFileError).size(), 1u);
}

TEST_F(ComputerItem, CopiesToAnotherPcItemAndRefusesThePreviousState) {
  WriteAll(Pc("sync/A/x.txt"), "new content");
  WriteAll(Pc("other/A/x.txt"), "old");
  CComputerSyncItem other(&owner);
  ASSERT_EQ(other.SetRootFolderPath(Wide(Pc("other")).c_str()), 0u);
  ASSERT_EQ(Scan(), 0u);
  const SYNC_FILE_INFO& x = synctest::FileRecord(item, "\\A\\x.txt");
  EXPECT_EQ(item.CopyFileTo(&x, &other), 0u);
  EXPECT_EQ(synctest::ReadAll(Pc("other/A/x.txt")), "new content");
  EXPECT_EQ(fs::last_write_time(Pc("other/A/x.txt")), fs::last_write_time(Pc("sync/A/x.txt")));
  EXPECT_EQ(synctest::Snapshot(Pc("other")).size(), 2u);  // no temporary left
  CLogSyncItem state(&owner);
  // The saved state is a sync item too but has no files to receive, so it is refused as a target
  // and the source's path is reported.
  EXPECT_EQ(item.CopyFileTo(&x, &state), ErrorUnknownKind);
  EXPECT_EQ(owner.Texts(SyncNotifyFileError), (std::vector<std::string>{Pc("sync").string() + "/A/x.txt"}));
  EXPECT_EQ(item.CopyFileTo(nullptr, &other), ErrorBadPointer);
}

TEST_F(ComputerItem, TheStateFileIsSavedWholeAndReadBack) {
  SYNC_FILE_INFO info{};
  // The root folder does not exist yet either; that too is answered as a missing file.
  EXPECT_EQ(item.GetStateFileInfo(&info), ErrorFileNotFound);
  fs::create_directories(Pc("sync"));
  CXMLParser document;
  const std::string text = "<?xml version='1.0'?><transfer-log><folder-listings/></transfer-log>";
  ASSERT_EQ(document.LoadUtf8(text.data(), static_cast<int>(text.size())), 0u);
  ASSERT_EQ(item.SaveStateFile(&document), 0u);
  ASSERT_EQ(item.GetStateFileInfo(&info), 0u);
  EXPECT_EQ(synctest::Narrow(info.name), "foldersync.xml");
  EXPECT_EQ(info.fileSize, fs::file_size(Pc("sync/foldersync.xml")));
  SysFreeString(info.name);
  CXMLParser loaded;
  EXPECT_EQ(item.LoadStateFile(&loaded), 0u);
  // Set last, because the flag stays on and would refuse the earlier calls as well.
  owner.cancelled = true;
  EXPECT_EQ(item.SaveStateFile(&document), ErrorCancelled);
}

// Records handed to the operations whose names would lead outside the root
// change nothing there: each is refused and reported.
TEST_F(ComputerItem, HostileRecordsChangeNothingOutsideTheRoot) {
  WriteAll(Pc("outside.txt"), "keep me");
  fs::create_directories(Pc("outside"));
  WriteAll(Pc("sync/in.txt"), "in");
  CComputerSyncItem other(&owner);
  ASSERT_EQ(other.SetRootFolderPath(Wide(Pc("other")).c_str()), 0u);
  // Taken once everything is in place. The folder other is missing from it, so the comparison at
  // the end also proves that a refused copy creates no target folder.
  const auto before = synctest::Snapshot(Pc());
  // Each pair is a location and a name. They cover parent steps in either part, both kinds of
  // separator inside a name, a location that does not start with a single backslash, a drive
  // colon, and a missing name outside the root.
  const std::pair<const char16_t*, const char16_t*> folders[] = {
      {u"\\", u".."}, {u"\\..\\", u"outside"}, {u"\\", u"a\\..\\.."}, {u"\\", u"a/../.."}, {u"/", u"outside"},
      {u"\\\\", u"x"}, {u"\\", u"c:"}, {u"..\\", u"outside"}, {u"\\A\\", nullptr}};
  for (const auto& [location, name] : folders) {
    SCOPED_TRACE(synctest::Narrow(name));
    owner.Forget();
    synctest::Records records;
    SYNC_FOLDER_INFO folder = records.Folder(location, name);
    SYNC_FILE_INFO file = records.File(&folder, u"outside.txt");
    // The checked deletions report a refusal and return 0, so the caller can go on with the next
    // entry; creating and copying return the error.
    EXPECT_EQ(item.DeleteFolderChecked(&folder), 0u);
    EXPECT_EQ(item.CreateFolderReported(&folder), ErrorBadArgument);
    EXPECT_EQ(item.DeleteFileChecked(&file), 0u);
    EXPECT_EQ(item.CopyFileTo(&file, &other), ErrorBadArgument);
    // Two reports of each kind: deleting and creating the folder, deleting and copying the file.
    EXPECT_EQ(owner.Texts(SyncNotifyFolderError).size(), 2u);
    EXPECT_EQ(owner.Texts(SyncNotifyFileError).size(), 2u);
  }
  const std::u16string fileNames[] = {u"..", u".", u"..\\outside.txt", u"../outside.txt", u"", u"a:b"};
  for (const std::u16string& name : fileNames) {
    synctest::Records records;
    SYNC_FOLDER_INFO root = records.Folder(u"\\", nullptr);
    SYNC_FILE_INFO file = records.File(&root, name.c_str());
    EXPECT_EQ(item.DeleteFileChecked(&file), 0u);
    EXPECT_EQ(item.CopyFileTo(&file, &other), ErrorBadArgument);
  }
  EXPECT_EQ(synctest::Snapshot(Pc()), before);
}

// A tree far deeper than any stack would carry in recursion.
TEST_F(ComputerItem, ATreeThousandsOfLevelsDeepIsScannedAndReleased) {
  // Each level adds two characters, so the path grows by 3000 and stays under Linux's limit of
  // 4096 bytes; a much larger depth could not be created this way.
  constexpr int kDepth = 1500;
  fs::path deepest = Pc("sync");
  fs::create_directories(deepest);
  for (int level = 0; level < kDepth; ++level) {
    deepest /= "d";
    std::error_code error;
    fs::create_directory(deepest, error);
    ASSERT_FALSE(error) << level << " " << error.message();
  }
  WriteAll(deepest / "f", "x");
  ASSERT_EQ(Scan(), 0u);
  EXPECT_EQ(item.FolderEntryCount(), static_cast<uint32_t>(kDepth + 1));
  EXPECT_EQ(item.FileEntryCount(), 1u);
  EXPECT_EQ(item.ClearEntries(), 0u);
  EXPECT_EQ(item.Root(), nullptr);
}

// Copies a big file over an existing one while the process may not write
// files that large: the copy fails and the previous file stays whole.
int CopyOverTheSizeLimit() {
  // By default this signal ends the process. Ignored, it lets the write past the limit fail with
  // an error that the copy has to handle.
  std::signal(SIGXFSZ, SIG_IGN);
  // Big.bin has 100000 bytes, so the copy cannot get past the first 4096. The hard limit is
  // lowered as well, and an ordinary process cannot raise it again.
  const rlimit limit{4096, 4096};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  synctest::RecordingOwner owner;
  CComputerSyncItem source(&owner);
  CComputerSyncItem target(&owner);
  const std::string root = std::getenv("RUV_TEST_SYNC_ROOT");
  if (source.SetRootFolderPath(Wide(root + "/source").c_str()) != 0) return 3;
  if (target.SetRootFolderPath(Wide(root + "/target").c_str()) != 0) return 4;
  if (source.Scan(nullptr) != 0) return 5;
  CSyncEntry* entry = nullptr;
  if (source.FindFile(&entry, u"\\big.bin") != 0) return 6;
  const uint32_t copied = source.CopyFileTo(static_cast<SYNC_FILE_INFO*>(entry->record), &target);
  // Zero means the copy failed with the expected code and was reported once, 1 that it ended
  // otherwise; 2 to 6 tell which step of the preparation failed.
  return copied == ErrorUnexpected && owner.Texts(SyncNotifyFileError).size() == 1 ? 0 : 1;
}
// The name must match the one given to ChildProcess in the test below.
const synctest::ChildAction copyOverLimit("copy-over-the-size-limit", CopyOverTheSizeLimit);

TEST_F(ComputerItem, ACopyEndedMidwayLeavesThePreviousFileWhole) {
  WriteAll(Pc("source/big.bin"), std::string(100000, 'n'));
  WriteAll(Pc("target/big.bin"), "the previous file");
  synctest::ChildProcess child("copy-over-the-size-limit", {{"RUV_TEST_SYNC_ROOT", Pc().string()}});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.Finish(), 0);
  // The snapshot holds names and contents, so it shows both that the old text is intact and that
  // no partial copy lies beside it.
  EXPECT_EQ(synctest::Snapshot(Pc("target")), (std::map<std::string, std::string>{{"big.bin", "the previous file"}}));
}

}  // namespace
