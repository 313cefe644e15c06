/*
 * Runs synchronisations through the exported calls and checks what they leave behind: the two
 * folder trees, the summary counters, the notifications and the state file foldersync.xml in each
 * root. A typical test writes files, sets item1 and item2, runs Sync or Summary, changes one side
 * and runs again, because the state saved by the first run is what lets the second tell a deletion
 * from an addition. Both helpers take no items, so item1 and item2 must be set before them. The
 * parameterised tests repeat this against simulated phones. Callbacks that must hand results back
 * to a test do so through static members.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/FolderSyncWorld.h"
#include "sim/phone/Faults.h"

namespace {

namespace fs = std::filesystem;
using e2e::Tree;
using e2e::Write;

class FolderSync : public e2e::FolderSyncWorld {
 protected:
  // The folder "one" becomes item1 and "two" becomes item2. That order matters wherever sides are
  // not equal: one-way runs, resolver answers and callbacks registered on one item.
  void TwoPcItems() {
    item1 = PcItem("one");
    item2 = PcItem("two");
  }
};

// Ignores both files, so the outcome of a conflict depends on the order of the items alone and not
// on times or sizes.
uint32_t TakeSecond(void*, const SYNC_FILE_INFO*, const SYNC_FILE_INFO*) { return SyncConflictSecondWins; }
// Refuses whatever file it is asked about, so the first planned deletion on the item it is
// registered for stops the run.
uint32_t CancelDeletes(void*, const SYNC_FILE_INFO*) { return PreDeleteCancel; }

// Several calls carry two faults at once; the code that comes back shows which check runs first,
// and callers may depend on that order.
TEST_F(FolderSync, ArgumentsAreCheckedInOrder) {
  void* opened = nullptr;
  EXPECT_EQ(RuvOpenFolderSync(10, nullptr), ErrorBadPointer);
  EXPECT_EQ(RuvOpenFolderSync(9, &opened), ErrorBadVersion);
  EXPECT_EQ(RuvOpenFolderSync(11, &opened), ErrorBadVersion);
  EXPECT_EQ(opened, nullptr);
  EXPECT_EQ(RuvGetFolderSyncAPIVersion(), 10u);

  TwoPcItems();
  // Both the flags (16) and the repeated item are wrong here. ErrorBadArgument shows that flags
  // are checked first, since the same pair with flags 0 gives ErrorBadPointer in the next call.
  EXPECT_EQ(FolderSyncSynchronize(handle, item1, item1, 16, nullptr, nullptr), ErrorBadArgument);
  EXPECT_EQ(FolderSyncSynchronize(handle, item1, item1, 0, nullptr, nullptr), ErrorBadPointer);
  EXPECT_EQ(FolderSyncSynchronize(nullptr, item1, item2, 0, nullptr, nullptr), ErrorBadHandle);
  EXPECT_EQ(FolderSyncSynchronize(handle, nullptr, item2, 0, nullptr, nullptr), ErrorBadPointer);

  void* sameRoot = nullptr;
  // Differs from item1's path only in case. The items are separate objects, so the refusal below
  // must come from comparing root paths without regard to case.
  const std::u16string upper = platform::Utf8ToUtf16(Pc("ONE").string());
  ASSERT_EQ(FolderSyncItemCreate(handle, SyncItemComputer, nullptr, upper.c_str(), &sameRoot), ResultOk);
  EXPECT_EQ(FolderSyncSynchronize(handle, item1, sameRoot, 0, nullptr, nullptr), ErrorBadArgument);
  EXPECT_EQ(FolderSyncItemClose(sameRoot), ResultOk);
  // A closed item is no item.
  EXPECT_EQ(FolderSyncSynchronize(handle, item1, sameRoot, 0, nullptr, nullptr), ErrorBadPointer);
  uint32_t type = 7;
  // The same closed item gives ErrorBadHandle from an item call, but ErrorBadPointer when passed
  // to a synchronisation.
  EXPECT_EQ(FolderSyncItemGetItemType(sameRoot, &type), ErrorBadHandle);

  // Starts as a non-null value so that the null check after the failed create proves the output
  // was cleared, not merely left alone.
  void* item = reinterpret_cast<void*>(1);
  // Item types 0 and 3 are both refused with ErrorOutOfMemory, while a bad path under a valid type
  // gives ErrorBadArgument when empty and ErrorBadPointer when null.
  EXPECT_EQ(FolderSyncItemCreate(handle, 0, nullptr, u"x", &item), ErrorOutOfMemory);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(FolderSyncItemCreate(handle, 3, nullptr, u"x", &item), ErrorOutOfMemory);
  EXPECT_EQ(FolderSyncItemCreate(handle, 1, nullptr, u"", &item), ErrorBadArgument);
  EXPECT_EQ(FolderSyncItemCreate(handle, 1, nullptr, nullptr, &item), ErrorBadPointer);
  EXPECT_EQ(FolderSyncItemGetItemType(item1, &type), ResultOk);
  EXPECT_EQ(type, SyncItemComputer);

  // The last argument of the register calls is 0 to register and 1 to remove; 2 is refused.
  EXPECT_EQ(FolderSyncRegisterNotificationCallback(handle, &Record, 2), ErrorBadArgument);
  // Removing a resolver when none was registered still succeeds.
  EXPECT_EQ(FolderSyncRegisterConflictResolver(handle, &TakeSecond, 1), ResultOk);
  EXPECT_EQ(FolderSyncItemRegisterFilePreDeleteCallback(item1, &CancelDeletes, 2), ErrorBadArgument);

  BSTR root = nullptr;
  ASSERT_EQ(FolderSyncItemGetRootFolderPath(item1, &root), ResultOk);
  EXPECT_EQ(platform::ToUtf8(root), Pc("one").string());
  // Freeing also nulls the caller's pointer, which is why a second free of the same variable
  // succeeds. Only a null address of the variable is an error.
  EXPECT_EQ(FolderSyncItemFreeBuffer(&root), ResultOk);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(FolderSyncItemFreeBuffer(&root), ResultOk);
  EXPECT_EQ(FolderSyncItemFreeBuffer(nullptr), ErrorBadPointer);

  // An item of another handle asks that handle's filters and cancel.
  void* other = nullptr;
  ASSERT_EQ(RuvOpenFolderSync(10, &other), ResultOk);
  void* foreign = nullptr;
  const std::u16string third = platform::Utf8ToUtf16(Pc("three").string());
  ASSERT_EQ(FolderSyncItemCreate(other, SyncItemComputer, nullptr, third.c_str(), &foreign), ResultOk);
  EXPECT_EQ(FolderSyncSynchronize(handle, item1, foreign, 0, nullptr, nullptr), ErrorBadArgument);
  // A closed handle leaves its items closable.
  EXPECT_EQ(RuvCloseFolderSync(other), ResultOk);
  EXPECT_EQ(RuvCloseFolderSync(other), ErrorBadHandle);
  EXPECT_EQ(FolderSyncItemClose(foreign), ResultOk);
}

TEST_F(FolderSync, FirstRunCopiesBothWaysAndTheSecondFindsThemEqual) {
  Write(Pc("one/a.txt"), "a1");
  Write(Pc("one/sub/b.txt"), "b1");
  Write(Pc("two/c.txt"), "c2");
  Write(Pc("two/same.txt"), "x");
  Write(Pc("one/same.txt"), "x");
  TwoPcItems();
  // a.txt, sub/b.txt and c.txt exist on one side each, giving 3 new files. The only folder to
  // create is sub, on side two.
  SYNC_SUMMARY_INFO first = Summary();
  EXPECT_EQ(first.size, 44u);
  EXPECT_EQ(first.newFiles, 3u);
  EXPECT_EQ(first.conflicts, 1u);  // present on both sides with no state
  EXPECT_EQ(first.createdFolders, 1u);
  EXPECT_EQ(first.keptFolders, 1u);  // the roots
  EXPECT_EQ(Tree(Pc("one")), Tree(Pc("two")));
  EXPECT_TRUE(fs::exists(Pc("one/foldersync.xml")));
  // Both roots must hold the same state, byte for byte and with the same file time, because a
  // later run uses the state only when the two files are alike.
  EXPECT_EQ(e2e::ReadAll(Pc("one/foldersync.xml")), e2e::ReadAll(Pc("two/foldersync.xml")));
  EXPECT_EQ(fs::last_write_time(Pc("one/foldersync.xml")), fs::last_write_time(Pc("two/foldersync.xml")));

  SYNC_SUMMARY_INFO second = Summary();
  // The three copied files and same.txt, which was a conflict before the state existed, now all
  // count as unchanged. The two kept folders are the root and sub.
  EXPECT_EQ(second.unchangedFiles, 4u);
  EXPECT_EQ(second.keptFolders, 2u);
  EXPECT_EQ(second.newFiles + second.conflicts + second.updatedFiles + second.deletedFiles, 0u);
  EXPECT_TRUE(Texts(SyncNotifyCreated).empty());
  EXPECT_TRUE(Texts(SyncNotifyDeleted).empty());
}

TEST_F(FolderSync, ChangesAndDeletionsTravelTwoWay) {
  // The first versions get age 100 so that later writes, which use the default age, differ from
  // them in time.
  Write(Pc("one/keep.txt"), "k", 100);
  Write(Pc("one/change.txt"), "old", 100);
  Write(Pc("one/gone.txt"), "g", 100);
  Write(Pc("one/mixed.txt"), "m", 100);
  TwoPcItems();
  ASSERT_EQ(Sync(), ResultOk);
  Write(Pc("two/change.txt"), "new from two");
  fs::remove(Pc("one/gone.txt"));
  // Changed on one side, deleted on the other: copied back, not deleted.
  Write(Pc("one/mixed.txt"), "m changed");
  fs::remove(Pc("two/mixed.txt"));
  // Against the saved state, change.txt is an update from two to one, gone.txt a deletion on two,
  // and mixed.txt a new file on two, because a change outweighs a deletion. That leaves keep,
  // change and mixed as the 3 unchanged files of the last run.
  SYNC_SUMMARY_INFO summary = Summary();
  EXPECT_EQ(summary.updatedFiles, 1u);
  EXPECT_EQ(summary.deletedFiles, 1u);
  EXPECT_EQ(summary.newFiles, 1u);
  EXPECT_EQ(e2e::ReadAll(Pc("one/change.txt")), "new from two");
  EXPECT_FALSE(fs::exists(Pc("two/gone.txt")));
  EXPECT_EQ(e2e::ReadAll(Pc("two/mixed.txt")), "m changed");
  EXPECT_EQ(Tree(Pc("one")), Tree(Pc("two")));
  // Notification texts give the path relative to the root, with a leading backslash.
  EXPECT_EQ(Texts(SyncNotifyDeleted), std::vector<std::string>{"\\gone.txt"});
  EXPECT_EQ(Texts(SyncNotifyUpdated), std::vector<std::string>{"\\change.txt"});
  EXPECT_EQ(Summary().unchangedFiles, 3u);
}

// The state file's parse decodes its texts once; a name that reads like an
// escape is still the file's own name the next time.
TEST_F(FolderSync, ANameThatReadsLikeAnEscapeKeepsItsPreviousState) {
  for (const char* name : {"x&amp;y.txt", "a&b.txt", "c&#38;d.txt", "e&lt;f&gt;"}) Write(Pc("one") / name, "k", 100);
  TwoPcItems();
  ASSERT_EQ(Sync(), ResultOk);
  fs::remove(Pc("one/x&amp;y.txt"));
  fs::remove(Pc("one/c&#38;d.txt"));
  // If names were decoded twice, "x&amp;y.txt" would be recorded as "x&y.txt". The copy left on
  // two would then have no previous state and would be copied back as new, giving 2 new files
  // instead of 2 deletions.
  const SYNC_SUMMARY_INFO summary = Summary();
  EXPECT_EQ(summary.deletedFiles, 2u);
  EXPECT_EQ(summary.newFiles, 0u);
  EXPECT_EQ(summary.unchangedFiles, 2u);
  EXPECT_EQ(Tree(Pc("one")), Tree(Pc("two")));
}

TEST_F(FolderSync, AFolderDeletedOnOneSideComesBackForWhatWasAddedBelowIt) {
  Write(Pc("one/dir/old.txt"), "o", 100);
  TwoPcItems();
  ASSERT_EQ(Sync(), ResultOk);
  // old.txt is in the state and untouched on two, so its deletion travels there. added.txt is not
  // in the state, so it is copied to one, which needs dir to be created again.
  fs::remove_all(Pc("one/dir"));
  Write(Pc("two/dir/added.txt"), "new");
  ASSERT_EQ(Sync(), ResultOk);
  EXPECT_EQ(e2e::ReadAll(Pc("one/dir/added.txt")), "new");
  EXPECT_FALSE(fs::exists(Pc("two/dir/old.txt")));
  EXPECT_EQ(Tree(Pc("one")), Tree(Pc("two")));
}

TEST_F(FolderSync, PreviewAndNoStateWriteChangeWhatTheyShould) {
  Write(Pc("one/a.txt"), "a");
  TwoPcItems();
  // A preview counts the planned copy but writes neither the file nor the state, so the next run
  // still has the same work to do.
  SYNC_SUMMARY_INFO preview = Summary(SyncFlagPreview);
  EXPECT_EQ(preview.newFiles, 1u);
  EXPECT_FALSE(fs::exists(Pc("two/a.txt")));
  EXPECT_FALSE(fs::exists(Pc("one/foldersync.xml")));

  // Without the state write the copies are still made, and the write-state step is still announced
  // up to 100 percent.
  ASSERT_EQ(Sync(SyncFlagNoStateWrite), ResultOk);
  EXPECT_TRUE(fs::exists(Pc("two/a.txt")));
  EXPECT_FALSE(fs::exists(Pc("one/foldersync.xml")));
  EXPECT_FALSE(fs::exists(Pc("two/foldersync.xml")));
  const std::vector<e2e::Told> told = Latest();
  // Guards the index size() - 2 below.
  ASSERT_GE(told.size(), 2u);
  // The last before the test's own cancel.
  EXPECT_EQ(told[told.size() - 2].code, SyncNotifyWriteState);
  EXPECT_EQ(told[told.size() - 2].percent, 100u);
}

TEST_F(FolderSync, OneWayCopiesBackWhatItem2Deleted) {
  Write(Pc("one/a.txt"), "a", 100);
  Write(Pc("one/b.txt"), "b", 100);
  TwoPcItems();
  ASSERT_EQ(Sync(), ResultOk);
  fs::remove(Pc("two/a.txt"));
  Write(Pc("two/b.txt"), "b changed on two");
  // One way means item1 to item2. The missing a.txt is copied again and counts as new, while the
  // b.txt changed on two is neither overwritten nor copied back and counts as unchanged.
  SYNC_SUMMARY_INFO summary = Summary(SyncFlagOneWay);
  EXPECT_EQ(summary.newFiles, 1u);
  EXPECT_EQ(summary.unchangedFiles, 1u);
  EXPECT_EQ(e2e::ReadAll(Pc("two/a.txt")), "a");
  EXPECT_EQ(e2e::ReadAll(Pc("two/b.txt")), "b changed on two");
}

TEST_F(FolderSync, AResolverDecidesConflictsAndTheStateRecordsTheWinner) {
  Write(Pc("one/c.txt"), "first", 200);
  Write(Pc("two/c.txt"), "second side", 100);
  TwoPcItems();
  // Without a resolver both stay, and the next run still sees a conflict.
  EXPECT_EQ(Summary().conflicts, 1u);
  EXPECT_EQ(e2e::ReadAll(Pc("one/c.txt")), "first");
  EXPECT_EQ(e2e::ReadAll(Pc("two/c.txt")), "second side");
  // The earlier run left this conflict out of what it settled, so the difference is not mistaken
  // for an unchanged file. The preview looks at it without writing anything.
  EXPECT_EQ(Summary(SyncFlagPreview).conflicts, 1u);

  ASSERT_EQ(FolderSyncRegisterConflictResolver(handle, &TakeSecond, 0), ResultOk);
  ASSERT_EQ(Sync(), ResultOk);
  EXPECT_EQ(e2e::ReadAll(Pc("one/c.txt")), "second side");
  EXPECT_EQ(Texts(SyncNotifyUpdated), std::vector<std::string>{"\\c.txt"});
  // The winner was recorded in the state, so the resolver has nothing left to decide.
  EXPECT_EQ(Summary().unchangedFiles, 1u);
}

TEST_F(FolderSync, APreDeleteCancelEndsTheRunWithoutState) {
  Write(Pc("one/a.txt"), "a", 100);
  Write(Pc("one/b.txt"), "b", 100);
  TwoPcItems();
  ASSERT_EQ(Sync(), ResultOk);
  const std::string stateBefore = e2e::ReadAll(Pc("one/foldersync.xml"));
  // a.txt vanishes from two, so the run plans to delete it on one, the item that carries the
  // callback.
  fs::remove(Pc("two/a.txt"));
  Write(Pc("two/new.txt"), "n");
  ASSERT_EQ(FolderSyncItemRegisterFilePreDeleteCallback(item1, &CancelDeletes, 0), ResultOk);
  EXPECT_EQ(Sync(), ErrorCancelled);
  EXPECT_TRUE(fs::exists(Pc("one/a.txt")));
  // The copy of new.txt was planned in the same run, yet it is not made either: the cancel comes
  // before any copying to one.
  EXPECT_FALSE(fs::exists(Pc("one/new.txt")));
  EXPECT_EQ(e2e::ReadAll(Pc("one/foldersync.xml")), stateBefore);
  // A cancelled run may still be delivering what it posted when it returns.
  ASSERT_TRUE(log->WaitFor(SyncNotifyPreDeleteCancel));
  EXPECT_EQ(Texts(SyncNotifyPreDeleteCancel).size(), 1u);

  // Without the fault, the next run finishes the work.
  ASSERT_EQ(FolderSyncItemRegisterFilePreDeleteCallback(item1, &CancelDeletes, 1), ResultOk);
  // The state kept from before the cancel still lists a.txt, so the run plans the deletion again
  // instead of copying the file back to two.
  ASSERT_EQ(Sync(), ResultOk);
  EXPECT_FALSE(fs::exists(Pc("one/a.txt")));
  EXPECT_EQ(Tree(Pc("one")), Tree(Pc("two")));
}

TEST_F(FolderSync, ANotificationAnswerCancelsOnce) {
  for (int i = 0; i < 20; ++i) Write(Pc("one/f" + std::to_string(i) + ".txt"), "x");
  TwoPcItems();
  cancelOn = SyncNotifyScanFirst;
  // Called directly because, unlike in the other tests, two results are acceptable here.
  const uint32_t result = FolderSyncSynchronize(handle, item1, item2, 0, nullptr, nullptr);
  ASSERT_TRUE(log->WaitFor(SyncNotifyCancelled));
  // The cancel may land after the run; a run it reached ends cancelled.
  EXPECT_TRUE(result == ErrorCancelled || result == ResultOk) << std::hex << result;
  // Reset only after the cancel has been seen; otherwise a late one could end the next run, which
  // must complete.
  cancelOn = 0xFFFFFFFF;
  ASSERT_EQ(Sync(), ResultOk);
  EXPECT_EQ(Tree(Pc("one")), Tree(Pc("two")));
}

TEST_F(FolderSync, NotificationsComeInTheirWindows) {
  Write(Pc("one/a.txt"), "a");
  Write(Pc("one/d/b.txt"), "b");
  TwoPcItems();
  ASSERT_EQ(Sync(), ResultOk);
  // The second run finds nothing to copy or delete, so its notifications are just the five fixed
  // phases checked at the end.
  ASSERT_EQ(Sync(), ResultOk);
  std::vector<uint32_t> order;
  for (const e2e::Told& told : Latest()) {
    if (told.code == SyncNotifyCancelled) break;
    // Repeats in a row collapse into one entry, so load, load, scan becomes load, scan. A phase
    // that came back later would still show as an extra entry.
    if (order.empty() || order.back() != told.code) order.push_back(told.code);
    // Each phase has its own span of the percentage, and neighbours share their border: 15 may
    // belong to loading or to the first scan. Codes without a span of their own, such as compare,
    // may report anything up to 100.
    const auto [low, high] = [&]() -> std::pair<uint32_t, uint32_t> {
      switch (told.code) {
        case SyncNotifyLoadState: return {0, 15};
        case SyncNotifyScanFirst: return {15, 35};
        case SyncNotifyScanSecond: return {35, 55};
        case SyncNotifyWriteState: return {80, 100};
        default: return {0, 100};
      }
    }();
    EXPECT_GE(told.percent, low) << told.code;
    EXPECT_LE(told.percent, high) << told.code;
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{SyncNotifyLoadState, SyncNotifyScanFirst, SyncNotifyScanSecond,
                                          SyncNotifyCompare, SyncNotifyWriteState}));
}

TEST_F(FolderSync, CloseDuringASynchronisationCancelsIt) {
  for (int i = 0; i < 200; ++i) Write(Pc("one/f" + std::to_string(i) + ".txt"), std::string(1000, 'x'));
  TwoPcItems();
  uint32_t result = 0;
  std::thread running([&] { result = FolderSyncSynchronize(handle, item1, item2, 0, nullptr, nullptr); });
  // Closing before the run has started would test a call on a closed handle instead of a cancel.
  ASSERT_TRUE(log->WaitFor(SyncNotifyScanFirst));
  EXPECT_EQ(RuvCloseFolderSync(handle), ResultOk);
  // The other thread writes result without a lock, so it may be read only after the join.
  running.join();
  EXPECT_TRUE(result == ErrorCancelled || result == ResultOk) << std::hex << result;
  EXPECT_EQ(FolderSyncCancelOperation(handle), ErrorBadHandle);
  // The handle is already closed, so the fixture must not be left holding it.
  handle = nullptr;
}

TEST_F(FolderSync, LyingStateFilesChangeNothingOutsideTheRoots) {
  // Bait lies one and two levels above the roots. Seen from r/one, "..\bait.txt" names r/bait.txt,
  // whose four bytes even match the recorded size 4, so an entry that was followed could pass for
  // a known file.
  Write(Pc("bait.txt"), "bait");
  Write(Pc("r/bait.txt"), "bait");
  Write(Pc("r/one/real.txt"), "real", 100);
  Write(Pc("r/two/real.txt"), "real", 100);
  const std::string lies =
      "<?xml version='1.0'?><transfer-log><transfer-details/><folder-listings>"
      "<folder-listing folder-location=\"\\\" folder-name=\"\"><file source-name=\"..\\bait.txt\" size=\"4\"/>"
      "</folder-listing>"
      "<folder-listing folder-location=\"\\\" folder-name=\"..\"><file source-name=\"bait.txt\" size=\"4\"/>"
      "</folder-listing>"
      "<folder-listing folder-location=\"\\..\\..\\\" folder-name=\"r\"><file source-name=\"bait.txt\"/>"
      "</folder-listing>"
      "<folder-listing folder-location=\"C:\\\" folder-name=\"r\"/>"
      "</folder-listings></transfer-log>";
  for (const char* side : {"r/one/foldersync.xml", "r/two/foldersync.xml"}) Write(Pc(side), lies, 50);
  // Alike in both roots, so that the state is used.
  fs::last_write_time(Pc("r/two/foldersync.xml"), fs::last_write_time(Pc("r/one/foldersync.xml")));
  item1 = PcItem("r/one");
  item2 = PcItem("r/two");
  SYNC_SUMMARY_INFO summary = Summary();
  EXPECT_EQ(e2e::ReadAll(Pc("bait.txt")), "bait");
  EXPECT_EQ(e2e::ReadAll(Pc("r/bait.txt")), "bait");
  EXPECT_EQ(summary.deletedFiles + summary.deletedFolders, 0u);
  EXPECT_EQ(e2e::ReadAll(Pc("r/one/real.txt")), "real");
  EXPECT_EQ(e2e::ReadAll(Pc("r/two/real.txt")), "real");
}

uint32_t SynchronizeAgain(void*, const SYNC_FILE_INFO*);
// Registering a filter takes no context of the caller's, so the handle, the items and the answers
// pass through static members.
struct Nested {
  static inline void* handle = nullptr;
  static inline void* items[2] = {};
  static inline uint32_t answer = 0;
  static inline uint32_t closed = 0;
};
// Runs inside the outer synchronisation, while the handle and both items are in use. The calls
// must return at once with an error; waiting for the outer run would never end.
uint32_t SynchronizeAgain(void*, const SYNC_FILE_INFO*) {
  Nested::answer = FolderSyncSynchronize(Nested::handle, Nested::items[0], Nested::items[1], 0, nullptr, nullptr);
  Nested::closed = FolderSyncItemClose(Nested::items[0]);
  return 0;
}

// Neither a second synchronisation nor closing an item it runs on.
TEST_F(FolderSync, ASecondSynchronisationOnABusyHandleIsRefused) {
  Write(Pc("one/a.txt"), "a");
  TwoPcItems();
  Nested::handle = handle;
  Nested::items[0] = item1;
  Nested::items[1] = item2;
  ASSERT_EQ(FolderSyncRegisterFileFilter(handle, &SynchronizeAgain, 0), ResultOk);
  ASSERT_EQ(Sync(), ResultOk);
  EXPECT_EQ(Nested::answer, ErrorDeviceBusy);
  EXPECT_EQ(Nested::closed, ErrorDeviceBusy);
  EXPECT_EQ(FolderSyncRegisterFileFilter(handle, &SynchronizeAgain, 1), ResultOk);
}

// The mutex keeps the list intact even if the filter were asked from several threads, so that case
// shows up as a failed comparison and not as a data race.
struct FilterThreads {
  static inline std::mutex lock;
  static inline std::vector<std::thread::id> asked;
};
uint32_t NoteFilterThread(void*, const SYNC_FILE_INFO*) {
  std::lock_guard hold(FilterThreads::lock);
  FilterThreads::asked.push_back(std::this_thread::get_id());
  return 0;
}

// The PC trees are listed on threads of their own, yet a caller's filter is
// asked on the thread that synchronises, as every callback of a planning is.
TEST_F(FolderSync, AFilterIsAskedOnTheCallersThread) {
  Write(Pc("one/a.txt"), "a");
  Write(Pc("one/d/b.txt"), "b");
  Write(Pc("two/c.txt"), "c");
  TwoPcItems();
  // Static members outlive a test, so entries from an earlier run in the same process must go
  // first.
  FilterThreads::asked.clear();
  ASSERT_EQ(FolderSyncRegisterFileFilter(handle, &NoteFilterThread, 0), ResultOk);
  ASSERT_EQ(Sync(), ResultOk);
  EXPECT_EQ(FolderSyncRegisterFileFilter(handle, &NoteFilterThread, 1), ResultOk);
  std::lock_guard hold(FilterThreads::lock);
  // One question for each of the three files is the least; the folder d may add more, so the exact
  // number is left open.
  EXPECT_GE(FilterThreads::asked.size(), 3u);
  // Sync runs on the test's own thread, so the list must equal as many copies of this thread's id.
  EXPECT_EQ(FilterThreads::asked, std::vector<std::thread::id>(FilterThreads::asked.size(), std::this_thread::get_id()));
}

TEST_F(FolderSync, OnlyTheStateFileInARootStaysOutOfTheTrees) {
  Write(Pc("one/sub/foldersync.xml"), "an ordinary file");
  TwoPcItems();
  // Only sub/foldersync.xml counts. After this run each root has a state file of its own, and the
  // next count of 1 unchanged file shows that those are not listed.
  EXPECT_EQ(Summary().newFiles, 1u);
  EXPECT_EQ(e2e::ReadAll(Pc("two/sub/foldersync.xml")), "an ordinary file");
  EXPECT_EQ(Summary().unchangedFiles, 1u);
}

class FolderSyncPhone : public e2e::FolderSyncWorld, public testing::WithParamInterface<uint32_t> {};

// The second run matters most: if a file's time or size came back from the phone unlike what the
// state holds, it would show up as an update or a conflict.
TEST_P(FolderSyncPhone, PcAndPhoneEndEqualAndStayEqual) {
  sim::Device device = sim::DeviceBuilder("SYNC-P", GetParam()).Folder("C:\\Data\\Sync").Build();
  Write(Pc("pc/a.txt"), "from pc");
  Write(Pc("pc/d/b.txt"), "deeper");
  Write(device.DriveFolder('C') / "Data" / "Sync" / "p.txt", "from phone");
  item1 = PcItem("pc");
  item2 = PhoneItem("SYNC-P");
  SYNC_SUMMARY_INFO first = Summary();
  EXPECT_EQ(first.newFiles, 3u);
  EXPECT_EQ(e2e::ReadAll(Pc("pc/p.txt")), "from phone");
  EXPECT_EQ(e2e::ReadAll(device.DriveFolder('C') / "Data" / "Sync" / "d" / "b.txt"), "deeper");
  SYNC_SUMMARY_INFO second = Summary();
  EXPECT_EQ(second.unchangedFiles, 3u);
  EXPECT_EQ(second.newFiles + second.conflicts + second.updatedFiles + second.deletedFiles, 0u);
  // Callbacks before a deletion exist for PC items only.
  EXPECT_EQ(FolderSyncItemRegisterFilePreDeleteCallback(item2, &CancelDeletes, 0), ErrorNotSupported);
}

TEST_P(FolderSyncPhone, AScanThatFailsEndsTheRunBeforeComparing) {
  sim::Device device = sim::DeviceBuilder("SYNC-P", GetParam()).Folder("C:\\Data\\Sync").Build();
  Write(Pc("pc/a.txt"), "a", 100);
  item1 = PcItem("pc");
  item2 = PhoneItem("SYNC-P");
  ASSERT_EQ(Sync(), ResultOk);
  // The state lists a.txt. If the failed scan passed for an empty phone folder, the file would
  // look deleted there and be deleted on the PC too.
  sim::FaultControl(device).Unplug();
  EXPECT_NE(Sync(), ResultOk);
  EXPECT_TRUE(fs::exists(Pc("pc/a.txt")));
}

TEST_P(FolderSyncPhone, HostilePhoneNamesChangeNothingOutsideTheRoots) {
  // The names try to climb out of the folder, to be the parent folder itself, and to carry a
  // colon, which Windows file names do not allow. plain.txt shows that ordinary files beside them
  // still travel.
  sim::Device device = sim::DeviceBuilder("SYNC-P", GetParam())
                           .Folder("C:\\Data\\Sync")
                           .NamedFile("C:\\Data\\Sync", u"..\\..\\Outside.txt", "out")
                           .NamedFile("C:\\Data\\Sync", u"..", "dots")
                           .NamedFile("C:\\Data\\Sync", u"a:b", "colon")
                           .File("C:\\Data\\Sync\\plain.txt", "plain")
                           .Build();
  Write(Pc("around/bait.txt"), "bait");
  Write(Pc("around/pc/mine.txt"), "mine");
  item1 = PcItem("around/pc");
  item2 = PhoneItem("SYNC-P");
  const auto before = Tree(Pc(""));
  // The second run starts from a saved state, so the names are also tried against that path.
  for (int run = 0; run < 2; ++run) ASSERT_EQ(Sync(), ResultOk);
  auto after = Tree(Pc(""));
  // Only the PC root gained the phone's plain file and the state file.
  EXPECT_EQ(after.erase("around/pc/plain.txt"), 1u);
  EXPECT_EQ(after.erase("around/pc/foldersync.xml"), 1u);
  // Paths beginning with "world" are dropped from both maps before comparing. erase returns the
  // next iterator, so the loop advances by hand only when it keeps an entry.
  for (auto it = after.begin(); it != after.end();) it = it->first.rfind("world", 0) == 0 ? after.erase(it) : ++it;
  auto expected = before;
  for (auto it = expected.begin(); it != expected.end();)
    it = it->first.rfind("world", 0) == 0 ? expected.erase(it) : ++it;
  EXPECT_EQ(after, expected);
  EXPECT_EQ(e2e::ReadAll(device.DriveFolder('C') / "Data" / "Sync" / "mine.txt"), "mine");
  // The run succeeds as a whole, yet problems with single files are still reported.
  EXPECT_FALSE(Texts(SyncNotifyFileError).empty());
}

TEST_P(FolderSyncPhone, PhoneWithPhoneReportsCopiesItCannotMake) {
  sim::Device first = sim::DeviceBuilder("SYNC-A", GetParam()).File("C:\\Data\\Sync\\a.txt", "a").Build();
  sim::Device second = sim::DeviceBuilder("SYNC-B", GetParam()).File("C:\\Data\\Other\\b.txt", "b").Build();
  item1 = PhoneItem("SYNC-A");
  // Two phone items of one root path are one item, whichever phone.
  item2 = PhoneItem("SYNC-B");
  EXPECT_EQ(Sync(), ErrorBadArgument);
  // Closed before the variable is reused, since the pointer to the refused item would otherwise be
  // lost.
  FolderSyncItemClose(item2);
  item2 = PhoneItem("SYNC-B", u"C:\\Data\\Other");
  // newFiles counts planned copies, one in each direction. Both fail, hence the two file errors
  // and no a.txt on the second phone.
  EXPECT_EQ(Summary().newFiles, 2u);
  EXPECT_EQ(Texts(SyncNotifyFileError).size(), 2u);
  EXPECT_FALSE(fs::exists(second.DriveFolder('C') / "Data" / "Other" / "a.txt"));
  // Nothing copied enters the state: the next run plans the copies again.
  EXPECT_EQ(Summary().newFiles, 2u);
}

// Each parameterised test runs once for each of the two phone families.
INSTANTIATE_TEST_SUITE_P(Families, FolderSyncPhone, testing::Values(e2e::kFeaturePhone, e2e::kSmartphoneA));

}  // namespace
