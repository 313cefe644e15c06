/*
 * Feeds hand-built state documents to CLogSyncItem and checks the folder tree, the entries and the
 * notifications that come out. Listing, File and State assemble the XML text; the fixture's Scan
 * loads it, hands the document to the item and runs the item's scan. Several tests scan repeatedly
 * with the same item, so each scan has to replace the result of the one before. The owner supplies
 * the filters and the cancel flag and gathers the posts, which pile up until Forget.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/TimeHelpers.h"
#include "core/xml/XMLParser.h"
#include "foldersync/LogSyncItem.h"
#include "foldersync/SyncFixture.h"

namespace {

using synctest::FileKeys;
using synctest::FolderKeys;

// Nothing is escaped here, so a caller can pass character references such as "x&#10;y" and has to
// keep its text well-formed. The location is the parent's path and the name is the folder's own.
std::string Listing(const std::string& location, const std::string& name, const std::string& files = {}) {
  return "<folder-listing folder-location=\"" + location + "\" folder-name=\"" + name + "\">" + files +
         "</folder-listing>";
}

std::string File(const std::string& name, const std::string& size = "1",
                 const std::string& modified = "20090304T050607Z") {
  return "<file source-name=\"" + name + "\" size=\"" + size + "\" modified=\"" + modified + "\"/>";
}

std::string State(const std::string& listings) {
  return "<?xml version='1.0'?><transfer-log><transfer-details/><folder-listings>" + listings +
         "</folder-listings></transfer-log>";
}

const std::string kRoot = Listing("\\", "");

// The owner and the document are declared before the item, which is given their addresses, so they
// are destroyed after it.
class PreviousState : public testing::Test {
 protected:
  uint32_t Scan(const std::string& text, SyncProgressRange window = {0x100, 0, 15}) {
    EXPECT_EQ(document.LoadUtf8(text.data(), static_cast<int>(text.size())), 0u) << text;
    EXPECT_EQ(item.SetDocument(&document), 0u);
    return item.Scan(&window);
  }

  synctest::RecordingOwner owner;
  CXMLParser document;
  CLogSyncItem item{&owner};
};

TEST_F(PreviousState, ListingsInAnyOrderLinkIntoOneTree) {
  const std::string a = Listing("\\", "A", File("a.txt"));
  const std::string b = Listing("\\A\\", "B", File("b.txt"));
  // In the second order B comes before its parent A, and both before the root, so a parent cannot
  // be looked up while the listings are still being read.
  for (const std::string& listings : {kRoot + a + b, b + a + kRoot, a + kRoot + b}) {
    SCOPED_TRACE(listings);
    ASSERT_EQ(Scan(State(listings)), 0u);
    EXPECT_EQ(FolderKeys(item), (std::set<std::string>{"\\", "\\A\\", "\\A\\B\\"}));
    EXPECT_EQ(FileKeys(item), (std::set<std::string>{"\\A\\a.txt", "\\A\\B\\b.txt"}));
    const SYNC_FOLDER_INFO* root = item.Root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->parent, nullptr);
    ASSERT_EQ(root->subFolderCount, 1u);
    const SYNC_FOLDER_INFO& folderA = root->subFolders[0];
    EXPECT_EQ(synctest::Narrow(folderA.name), "A");
    EXPECT_EQ(folderA.parent, root);
    ASSERT_EQ(folderA.subFolderCount, 1u);
    EXPECT_EQ(synctest::Narrow(folderA.subFolders[0].name), "B");
    // Parent pointers are compared by address: folder records must not move once their children
    // are linked to them.
    EXPECT_EQ(folderA.subFolders[0].parent, &folderA);
    // The entries name the records of the tree, and the files their folders.
    EXPECT_EQ(&synctest::FolderRecord(item, "\\a\\b\\"), &folderA.subFolders[0]);
    EXPECT_EQ(synctest::FileRecord(item, "\\A\\B\\b.txt").parent, &folderA.subFolders[0]);
  }
}

TEST_F(PreviousState, TheScanFailsWithoutRootOrWithTwoListingsOfOneKey) {
  EXPECT_EQ(Scan(State(Listing("\\", "A"))), ErrorNotFound);
  EXPECT_EQ(Scan(State(kRoot + Listing("\\", "A") + Listing("\\", "a"))), ErrorAlreadyExists);
  EXPECT_EQ(item.FolderEntryCount(), 0u);
  EXPECT_EQ(Scan("<?xml version='1.0'?><transfer-log><transfer-details/></transfer-log>"), ErrorBadArgument);
  CLogSyncItem withoutDocument(&owner);
  const SyncProgressRange window{0x100, 0, 15};
  EXPECT_EQ(withoutDocument.Scan(&window), ErrorBadArgument);
}

TEST_F(PreviousState, FilesKeepFullSizesTimesAndLeaveOutIncompleteElements) {
  // "big" needs more than 32 bits, whose limit is 4294967295. "no-time" lacks the modified
  // attribute and is left out, while "empty-time" has an empty one and is kept with time 0. A size
  // that is no number becomes 0.
  const std::string files = File("big", "5000000000") + File("local", "1", "20090304T050607") +
                            "<file source-name=\"no-time\" size=\"1\"/>" + File("empty-time", "2", "") +
                            File("not-a-number", "abc");
  ASSERT_EQ(Scan(State(kRoot + Listing("\\", "A", files))), 0u);
  EXPECT_EQ(FileKeys(item), (std::set<std::string>{"\\A\\big", "\\A\\local", "\\A\\empty-time", "\\A\\not-a-number"}));
  EXPECT_EQ(synctest::FileRecord(item, "\\A\\big").fileSize, 5000000000ull);
  EXPECT_EQ(synctest::FileRecord(item, "\\A\\not-a-number").fileSize, 0u);
  const SYNC_FILE_INFO& big = synctest::FileRecord(item, "\\A\\big");
  // Counts 100-nanosecond steps since 1601: 12880616767 seconds, which is 2009-03-04 05:06:07 UTC.
  EXPECT_EQ(FileTimeToU64(&big.modified), 128806167670000000ull);
  const SYNC_FILE_INFO& empty = synctest::FileRecord(item, "\\A\\empty-time");
  EXPECT_EQ(FileTimeToU64(&empty.modified), 0u);
  // Local time, turned into universal time as the zone says.
  SYSTEMTIME local{2009, 3, 0, 4, 5, 6, 7, 0};
  FILETIME localTime{};
  FILETIME universal{};
  // The expected value comes from the platform's own conversion, so the test holds in whatever
  // time zone it runs. The third field of local is the weekday, which this call ignores.
  ASSERT_TRUE(SystemTimeToFileTime(&local, &localTime));
  ASSERT_TRUE(LocalFileTimeToFileTime(&localTime, &universal));
  EXPECT_EQ(FileTimeToU64(&synctest::FileRecord(item, "\\A\\local").modified), FileTimeToU64(&universal));
}

uint32_t LeaveOutFolderB(void*, const void* record) {
  // The cast is valid because the function is registered as a folder callback; a file callback
  // would be handed a SYNC_FILE_INFO.
  const auto* folder = static_cast<const SYNC_FOLDER_INFO*>(record);
  return synctest::Narrow(folder->name) == "B" ? 1 : 0;
}

TEST_F(PreviousState, AFilteredListingGivesNeitherItsFolderNorItsFiles) {
  owner.filters.AddFolderCallback(LeaveOutFolderB);
  // No file callback is registered, so x disappears because its listing was filtered, not because
  // it was asked about itself.
  ASSERT_EQ(Scan(State(kRoot + Listing("\\", "B", File("x")) + Listing("\\", "C", File("y")))), 0u);
  EXPECT_EQ(FolderKeys(item), (std::set<std::string>{"\\", "\\C\\"}));
  EXPECT_EQ(FileKeys(item), (std::set<std::string>{"\\C\\y"}));
}

TEST_F(PreviousState, ProgressReadsThenLinksWithinTheWindow) {
  ASSERT_EQ(Scan(State(kRoot + Listing("\\", "A") + Listing("\\", "B") + Listing("\\A\\", "C"))), 0u);
  // The first five values equal 7 * i / 4 rounded down for the four listings: 0, 1, 3, 5, 7. The
  // rest climb from 7 to the window's end, 15. The full sequence is compared, so a change in the
  // number of posts shows too.
  EXPECT_EQ(owner.Percents(0x100), (std::vector<uint32_t>{0, 1, 3, 5, 7, 7, 8, 10, 12, 15}));
}

TEST_F(PreviousState, TextAndCommentsBetweenListingsAreNoListings) {
  ASSERT_EQ(Scan(State("\n  " + kRoot + "<!-- a note -->\n  " + Listing("\\", "A", "\n    " + File("a")) + "text")), 0u);
  EXPECT_EQ(FolderKeys(item), (std::set<std::string>{"\\", "\\A\\"}));
  EXPECT_EQ(FileKeys(item), (std::set<std::string>{"\\A\\a"}));
  EXPECT_TRUE(owner.Texts(SyncNotifyFolderError).empty());
  EXPECT_TRUE(owner.Texts(SyncNotifyFileError).empty());
}

TEST_F(PreviousState, ACancelIsSeenBeforeTheScan) {
  owner.cancelled = true;
  EXPECT_EQ(Scan(State(kRoot)), ErrorCancelled);
}

// Each lying state file holds one listing or file that names a place outside
// the root; it enters nothing of it, reports it, and keeps the rest.
TEST_F(PreviousState, LyingListingsAndNamesEnterNothing) {
  // Covers dot names, drive letters, slashes, doubled backslashes and locations without a leading
  // or trailing backslash. An empty name is accepted for the location "\" but not for "\A\". The
  // reference &#10; puts a real line break into the name, where a literal one would be normalized
  // to a space.
  const std::string lies[] = {
      Listing("\\", ".."),          Listing("\\..\\", "x"),      Listing("\\", "."),
      Listing("C:\\", "x"),         Listing("/etc/", "x"),       Listing("\\\\", "x"),
      Listing("\\A\\\\", "x"),      Listing("\\", "a\\b"),       Listing("\\", "a/b"),
      Listing("\\", "c:"),          Listing("\\A", "x"),         Listing("A\\", "x"),
      Listing("\\A\\", ""),         Listing("\\", "x&#10;y"),    Listing("\\..\\..\\", "etc"),
  };
  for (const std::string& lie : lies) {
    SCOPED_TRACE(lie);
    // Posts gather across the cases, so without this the count of one report would fail from the
    // second case on.
    owner.Forget();
    ASSERT_EQ(Scan(State(kRoot + lie + Listing("\\", "kept", File("k")))), 0u);
    EXPECT_EQ(FolderKeys(item), (std::set<std::string>{"\\", "\\kept\\"}));
    EXPECT_EQ(FileKeys(item), (std::set<std::string>{"\\kept\\k"}));
    EXPECT_EQ(owner.Texts(SyncNotifyFolderError).size(), 1u);
  }
  const std::string badFiles[] = {File(".."), File("."), File("..\\x"), File("a/b"), File("c:x"), File(""),
                                  File("x&#9;")};
  for (const std::string& lie : badFiles) {
    SCOPED_TRACE(lie);
    owner.Forget();
    ASSERT_EQ(Scan(State(kRoot + Listing("\\", "kept", lie + File("k")))), 0u);
    EXPECT_EQ(FileKeys(item), (std::set<std::string>{"\\kept\\k"}));
    EXPECT_EQ(owner.Texts(SyncNotifyFileError).size(), 1u);
  }
}

TEST_F(PreviousState, ACaseTwinFileIsPassedOverAndReported) {
  // Unlike two listings of one key, twin files do not fail the scan: the first one stays and the
  // later one is reported under its own spelling.
  ASSERT_EQ(Scan(State(kRoot + Listing("\\", "A", File("x.txt") + File("X.TXT")))), 0u);
  EXPECT_EQ(FileKeys(item), (std::set<std::string>{"\\A\\x.txt"}));
  EXPECT_EQ(owner.Texts(SyncNotifyFileError), (std::vector<std::string>{"\\A\\X.TXT"}));
}

// Thousands of levels: neither the link, the release nor a new scan recurses.
TEST_F(PreviousState, AChainThousandsOfLevelsDeepIsReadAndReleased) {
  // At this depth the last location is 1 + 2 * 1999 = 3999 characters long, so keys must also cope
  // with paths far beyond 260 characters.
  constexpr int kDepth = 2000;
  std::string listings = kRoot;
  std::string location = "\\";
  for (int level = 0; level < kDepth; ++level) {
    listings += Listing(location, "d", File("f"));
    location += "d\\";
  }
  ASSERT_EQ(Scan(State(listings), {0x100, 0, 15}), 0u);
  EXPECT_EQ(item.FolderEntryCount(), static_cast<uint32_t>(kDepth + 1));
  const SYNC_FOLDER_INFO* deepest = item.Root();
  int depth = 0;
  // Stops at the first folder without exactly one child, so a gap or a branch in the chain would
  // give a smaller depth.
  while (deepest->subFolderCount == 1) {
    deepest = &deepest->subFolders[0];
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  // A null window is accepted, and the document set by the first scan is read again. deepest
  // points into the earlier tree and is not used from here on.
  ASSERT_EQ(item.Scan(nullptr), 0u);
  EXPECT_EQ(item.ClearEntries(), 0u);
  EXPECT_EQ(item.Root(), nullptr);
}

}  // namespace
