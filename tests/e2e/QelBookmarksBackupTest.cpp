// The bookmarks of a feature phone through the full backup and restore
// exports (device word 0x10): the bookmark folder kept as its folder paths
// and files, or the phone's bookmark list read with the bookmark messages;
// each comes back after a factory reset, is laid out as stored, and no
// fault at a step loses what the phone or the file held.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "backup/XrbSections.h"
#include "e2e/BackupFileBytes.h"
#include "e2e/CancelFromCallback.h"
#include "e2e/ItemLevelWorld.h"
#include "e2e/LostConnectionLoop.h"
#include "sim/phone/BookmarkFiles.h"
#include "sim/phone/BookmarkListStore.h"
#include "sim/phone/Faults.h"
#include "sim/phone/Reset.h"
#include "sim/phone/WriteJournal.h"
#include "tests/backup/ContainerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using backuptest::ByteBuilder;
using backuptest::Bytes;
using e2e::DeTold;

using e2e::HostTree;
using e2e::SectionOf;

// Each test puts a phone in a simulated world, backs it up through the exports into a file under
// the world's folder, changes or resets the phone, and restores from that file. Results are
// checked in three places: the simulated phone's own store, the bytes of the section in the file,
// and the notifications collected in log_. The log is shared by all calls of a test, so a test
// that counts or waits for messages clears it before the call it is about.
class QelBookmarks : public e2e::ItemLevelWorld {
 protected:
  void SetUp() override {
    ItemLevelWorld::SetUp();
    sim::WorldLock lock;
    sim::CreateDefaultDevices(lock, sim::WorldFolder());
  }
  static DE_ITEMS Bookmarks() { return Items(BackupBookmarksBit, 0, 0, 0); }
  // The name defaults to the file that Restore reads. Another name leaves that file alone, which
  // the cancel tests use to keep an earlier backup beside a cancelled one.
  uint32_t Backup(void* handle, const std::string& name = "backup.xrb") {
    const DE_ITEMS items = Bookmarks();
    return DEBackup(handle, DEOptionBackup, &items, File(name).c_str());
  }
  uint32_t Restore(void* handle) {
    const DE_ITEMS items = Bookmarks();
    return DERestore(handle, DEOptionRestore, &items, File().c_str());
  }
  // The result of the lookup is dereferenced at once, so the serial must be that of a device
  // already created. The caller gets a copy of the device.
  sim::Device Phone(const char* serial) { return *sim::FindDevice(std::string_view(serial)); }
  fs::path Root(const sim::Device& phone) { return sim::BookmarkHostFolder(phone); }
  // Matches the whole status word, not just its phase, and keeps the order of arrival, so callers
  // can compare against an exact sequence.
  std::vector<DeTold> ToldWith(uint32_t status) {
    std::vector<DeTold> found;
    for (const DeTold& told : log_.Entries()) {
      if (told.status == status) found.push_back(told);
    }
    return found;
  }
  // Needed before a call whose messages are waited for or counted, as entries of an earlier call
  // would otherwise be found in its place.
  void Forget() { log_.Clear(); }

  // A phone without the bookmark folder and with a bookmark list.
  sim::Device ListPhone(int bookmarks) {
    sim::DeviceBuilder builder("QEL-BML", 0x1000001);
    for (int at = 0; at < bookmarks; ++at) {
      // For three bookmarks the last two arguments run 1,0 then 2,1 then 3,0, so neighbours differ
      // in each value and a mix-up between records shows in a comparison.
      builder.ListBookmark("Mark " + std::to_string(at), "http://m" + std::to_string(at) + "/",
                           static_cast<uint8_t>(at + 1), static_cast<uint8_t>(at % 2));
    }
    return builder.Build();
  }
  // Works on a copy, so the caller's list keeps its ids. A restored bookmark gets a new id, so
  // lists from before and after a restore can only be compared without them.
  static std::vector<sim::ListBookmark> WithoutIds(std::vector<sim::ListBookmark> bookmarks) {
    for (auto& bookmark : bookmarks) bookmark.id = 0;
    return bookmarks;
  }
};

TEST_F(QelBookmarks, TheFolderComesBackByteForByteAfterAReset) {
  const sim::Device phone = Phone("QEL-0001");
  const auto before = HostTree(Root(phone));
  ASSERT_EQ(before.size(), 6u);
  const e2e::ItemTexts itemsBefore = ContentItems(u"QEL-0001", ContentBookmarks);
  ASSERT_EQ(itemsBefore.size(), 4u);

  void* handle = OpenWithCallback("QEL-0001");
  ASSERT_EQ(Backup(handle), ResultOk);
  const Bytes section = SectionOf(backuptest::ReadBytesOf(Path("backup.xrb")), backup::XrbSectionBookmarks);
  // The section's header is 44 bytes: 16 of guid, 8 of size, 4 of a count and 16 zeros. The form
  // byte follows at 44, the number of folder paths at 45 and the first path at 49, so the reads
  // below need more than 49 bytes.
  ASSERT_GT(section.size(), 49u);
  EXPECT_EQ(section[44], 2) << "the file form";
  EXPECT_EQ(backuptest::U32At(section, 45), 2u) << "Work and Work\\Old";
  // The paths as the phone's listing spells them.
  const std::u16string work = u"\\\\C:\\predefbookmarks\\bookmarks\\Work\\";
  ByteBuilder paths;
  // The 4 after the two paths is the number of files. Two folders and four files make up the six
  // entries of the tree.
  paths.String(work).String(work + u"Old\\").U32(4);
  EXPECT_TRUE(std::equal(paths.Get().begin(), paths.Get().end(), section.begin() + 49)) << "parents first";

  sim::ResetPhone(phone);
  // Without an empty tree here, the comparison after the restore would also pass if the restore
  // wrote nothing.
  ASSERT_TRUE(HostTree(Root(phone)).empty());
  ASSERT_EQ(Restore(handle), ResultOk);
  // Waits for the closing message, so that the check for 0x602 entries below looks at the complete
  // log of the restore.
  ASSERT_TRUE(log_.WaitForStatus(0x1702));
  EXPECT_EQ(HostTree(Root(phone)), before);
  EXPECT_EQ(ContentItems(u"QEL-0001", ContentBookmarks), itemsBefore);
  EXPECT_TRUE(ToldWith(0x602).empty());
}

TEST_F(QelBookmarks, ARestoreLeavesOnlyTheStoredTree) {
  const sim::Device phone = Phone("QEL-0001");
  const auto before = HostTree(Root(phone));
  void* handle = OpenWithCallback("QEL-0001");
  ASSERT_EQ(Backup(handle), ResultOk);
  fs::create_directories(Root(phone) / "Other" / "Deep");
  // Each temporary stream is closed at the end of its statement, so the files are complete before
  // the restore starts. The changes cover a folder chain the backup lacks, an extra file in a
  // stored folder and rewritten contents.
  std::ofstream(Root(phone) / "Other" / "Deep" / "x.bmk") << "x";
  std::ofstream(Root(phone) / "Work" / "extra.bmk") << "extra";
  std::ofstream(Root(phone) / "bm.bmk") << "changed";
  // Writing the stored files alone would leave Other and extra.bmk behind, so this passes only if
  // the restore also removes what the backup does not hold.
  ASSERT_EQ(Restore(handle), ResultOk);
  ASSERT_TRUE(log_.WaitForStatus(0x1702));
  EXPECT_EQ(HostTree(Root(phone)), before);
}

TEST_F(QelBookmarks, TheFileFormIsLaidOutAsStored) {
  // The two halves differ and neither is zero: 30966475 above and 2602598400 below. A swapped or
  // truncated time therefore changes the expected bytes.
  constexpr uint64_t kModified = 133'000'000'000'000'000;
  const std::string bytes = sim::BookmarkFileBytes("Quenor", "http://q/");
  sim::DeviceBuilder("QEL-BMF", 0x1000001)
      .File(sim::BookmarkPath("", "bm.bmk"), bytes, 0x700, "text/x-bookmark", kModified)
      .Build();
  void* handle = OpenWithCallback("QEL-BMF");
  ASSERT_EQ(Backup(handle), ResultOk);
  ByteBuilder payload;
  // Form 2, no folder paths, one file. The file lies directly in the bookmark folder, and that
  // root is not counted as a folder path; it appears only as the file's own folder.
  payload.U8(2).U32(0).U32(1);
  payload.String(u"\\\\C:\\predefbookmarks\\bookmarks\\").String(u"bm.bmk").U32(0x700);
  // The time is stored with its upper half first, unlike a plain 64-bit number in the same byte
  // order as the size field.
  payload.U32(static_cast<uint32_t>(kModified >> 32)).U32(static_cast<uint32_t>(kModified));
  payload.U32(static_cast<uint32_t>(bytes.size())).String(u"text/x-bookmark");
  payload.Append(Bytes(bytes.begin(), bytes.end()));
  ByteBuilder expected;
  // The size field counts itself, the 4-byte count and the 16 zeros, which is 28, plus the
  // payload. The 16 bytes of guid are left out.
  expected.Guid(backup::XrbSectionBookmarks).U64(28 + payload.Size()).U32(0).Zeros(16).Append(payload.Get());
  EXPECT_EQ(SectionOf(backuptest::ReadBytesOf(Path("backup.xrb")), backup::XrbSectionBookmarks), expected.Get());
}

TEST_F(QelBookmarks, TheListComesBackUnderNewIds) {
  const sim::Device phone = ListPhone(3);
  const std::vector<sim::ListBookmark> before = sim::BookmarkListStore(phone).Bookmarks();
  void* handle = OpenWithCallback("QEL-BML");
  ASSERT_EQ(Backup(handle), ResultOk);
  ASSERT_TRUE(log_.WaitForStatus(0x1601));

  ByteBuilder payload;
  // Form 1 is the bookmark list. It has no folder count, so the number of bookmarks follows the
  // form byte directly.
  payload.U8(1).U32(3);
  for (const sim::ListBookmark& bookmark : before) {
    payload.U16(bookmark.id).U8(bookmark.byte).U8(bookmark.flag).String(bookmark.name).String(bookmark.url);
  }
  ByteBuilder expected;
  expected.Guid(backup::XrbSectionBookmarks).U64(28 + payload.Size()).U32(0).Zeros(16).Append(payload.Get());
  EXPECT_EQ(SectionOf(backuptest::ReadBytesOf(Path("backup.xrb")), backup::XrbSectionBookmarks), expected.Get());

  sim::ResetPhone(phone);
  ASSERT_TRUE(sim::BookmarkListStore(phone).Bookmarks().empty());
  Forget();
  ASSERT_EQ(Restore(handle), ResultOk);
  ASSERT_TRUE(log_.WaitForStatus(0x1702));
  const std::vector<sim::ListBookmark> after = sim::BookmarkListStore(phone).Bookmarks();
  EXPECT_EQ(WithoutIds(after), WithoutIds(before));
  // The phone's numbering goes on after the reset: the three bookmarks had ids 1 to 3, so the
  // restored ones get 4, 5 and 6. The loop runs over what came back; a short list is caught by the
  // comparison above.
  for (size_t at = 0; at < after.size(); ++at) EXPECT_EQ(after[at].id, before.size() + 1 + at) << "new ids";
}

TEST_F(QelBookmarks, AnEmptyListWritesNoSection) {
  ListPhone(0);
  void* handle = OpenWithCallback("QEL-BML");
  EXPECT_EQ(Backup(handle), ErrorUnexpected);
  ASSERT_TRUE(log_.WaitForStatus(0x1601));
  // The sub-item reports first and the section after it, both with ErrorNotFound, while the call
  // itself answers ErrorUnexpected.
  EXPECT_EQ(ToldWith(0x601), (std::vector<DeTold>{{0x601, 0x10, 1, ErrorNotFound, "<null>"},
                                                  {0x601, 0x10, 0, ErrorNotFound, "<null>"}}));
}

TEST_F(QelBookmarks, ADeleteOfAMissingIdDoesNotStopTheClear) {
  const sim::Device phone = ListPhone(3);
  void* handle = OpenWithCallback("QEL-BML");
  ASSERT_EQ(Backup(handle), ResultOk);
  // The clear's four reads, then its first delete answers "no such id".
  sim::BookmarkListStore(phone).AnswerNext(BookmarkStatusNoEntry, 1, 4);
  ASSERT_EQ(Restore(handle), ResultOk);
  ASSERT_TRUE(log_.WaitForStatus(0x1702));
  const std::vector<sim::ListBookmark> after = sim::BookmarkListStore(phone).Bookmarks();
  // One bookmark whose delete had no effect, plus the three added from the file.
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].id, 1u) << "the one whose delete was answered so";
  EXPECT_EQ(after[1].id, 4u);
}

TEST_F(QelBookmarks, ARefusedAddIsReportedAndOnlyAStoppingOneEndsTheAdds) {
  struct Case {
    uint32_t status;
    size_t keptFrom;  // the stored bookmarks after the refused first one that are added
  };
  // A bad record costs only itself, so the bookmarks from index 1 on are added. A full store ends
  // the adds, so the range from index 3 is empty.
  for (const Case& test : {Case{sim::BookmarkStatusBadRecord, 1}, Case{sim::BookmarkStatusFull, 3}}) {
    SCOPED_TRACE(test.status);
    const sim::Device phone = ListPhone(3);
    const std::vector<sim::ListBookmark> before = sim::BookmarkListStore(phone).Bookmarks();
    void* handle = OpenWithCallback("QEL-BML");
    ASSERT_EQ(Backup(handle), ResultOk);
    sim::ResetPhone(phone);
    // The clear's one read, then the first add.
    sim::BookmarkListStore(phone).AnswerNext(test.status, 1, 1);
    Forget();
    const uint32_t result = Restore(handle);
    ASSERT_TRUE(log_.WaitForStatus(0x1702));
    const std::vector<DeTold> failures = ToldWith(0x602);
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.front().value, result) << "the first refusal is the answer";
    EXPECT_NE(result, ResultOk);
    EXPECT_EQ(WithoutIds(sim::BookmarkListStore(phone).Bookmarks()),
              WithoutIds({before.begin() + static_cast<ptrdiff_t>(test.keptFrom), before.end()}));
    // The file is as it was: a second restore brings everything back.
    Forget();
    // The injected answer was used up by the first restore, so this one meets a phone that accepts
    // each add.
    ASSERT_EQ(Restore(handle), ResultOk);
    EXPECT_EQ(WithoutIds(sim::BookmarkListStore(phone).Bookmarks()), WithoutIds(before));
  }
}

// What a phone holds of its bookmarks: the folder's tree, else the list.
struct Held {
  std::map<std::string, std::string> tree;
  // Both parts are read for either kind of phone, so bookmarks that turn up in the wrong form also
  // make two states unequal.
  std::vector<sim::ListBookmark> list;
  bool operator==(const Held&) const = default;
};

TEST_F(QelBookmarks, ALostConnectionAtEachCallLosesNothing) {
  for (const char* serial : {"QEL-0001", "QEL-BML"}) {
    SCOPED_TRACE(serial);
    const sim::Device phone = std::string(serial) == "QEL-BML" ? ListPhone(3) : Phone(serial);
    const auto held = [&] {
      // Ids are dropped because each restore that goes through gives the bookmarks new ones, which
      // is no loss.
      auto list = WithoutIds(sim::BookmarkListStore(phone).Bookmarks());
      return Held{HostTree(Root(phone)), list};
    };
    void* handle = OpenWithCallback(serial);
    e2e::ExpectNothingLostAtEachCall<Held>(
        phone, Path("backup.xrb"), held, [&] { return Backup(handle); }, [&] { return Restore(handle); }, 200);
  }
}

TEST_F(QelBookmarks, BusyAndRefusedWritesOfTheFolderAreReportedAndTheRestGoesOn) {
  const sim::Device phone = Phone("QEL-0001");
  const auto before = HostTree(Root(phone));
  void* handle = OpenWithCallback("QEL-0001");
  ASSERT_EQ(Backup(handle), ResultOk);
  struct Case {
    uint32_t code;
    uint32_t count;
    uint32_t result;
    size_t filesLost;
  };
  // A busy write is tried up to four times: three busy answers still end in ResultOk, while a
  // fourth gives the file up. A full device is not retried, so one such answer costs one file. In
  // both failing cases the other files are still written, leaving five of the six entries.
  for (const Case& test : {Case{ErrorDeviceBusy, 3, ResultOk, 0}, Case{ErrorDeviceBusy, 4, ErrorDeviceBusy, 1},
                           Case{ErrorDeviceFull, 1, ErrorDeviceFull, 1}}) {
    SCOPED_TRACE(test.count);
    sim::FaultControl(phone).AnswerWrites(test.code, test.count);
    Forget();
    EXPECT_EQ(Restore(handle), test.result);
    ASSERT_TRUE(log_.WaitForStatus(0x1702));
    EXPECT_EQ(HostTree(Root(phone)).size(), before.size() - test.filesLost);
    // Retries that succeed in the end are not reported; a 0x602 message appears only when the
    // restore's answer is a failure too.
    EXPECT_EQ(ToldWith(0x602).empty(), test.result == ResultOk);
    // Drops what may be left of the fault, so the second restore shows that the file still holds
    // everything.
    sim::FaultControl(phone).Clear();
    ASSERT_EQ(Restore(handle), ResultOk);
    EXPECT_EQ(HostTree(Root(phone)), before);
  }
}

// A step of the bookmarks section: its begin, its sub-item's begin, and each
// bookmark or file read or written.
bool IsBookmarkStep(uint32_t status, uint32_t content, uint32_t) {
  // The mask removes the part of the status that tells a backup from a restore, so the same test
  // serves both directions.
  const uint32_t phase = status & DEPhaseMask;
  return content == BackupBookmarksBit && (phase == DEPhaseSectionBegin || phase == DEPhaseProgress);
}

class QelBookmarksCancel : public QelBookmarks {
 protected:
  void TearDown() override {
    // Done before the base class tears down, so that no pending cancel outlives the handle and log
    // of this test.
    e2e::ForgetCancel();
    QelBookmarks::TearDown();
  }
  // Runs `test` on the phone of each form, the default one with the bookmark
  // folder and one with a bookmark list of three, backed up with a handle
  // whose callback cancels: what the phone held and the backup's bytes.
  void ForEachForm(const std::function<void(const sim::Device&, void*, const Held&, const Bytes&)>& test) {
    for (const char* serial : {"QEL-0001", "QEL-BML"}) {
      SCOPED_TRACE(serial);
      const sim::Device phone = std::string(serial) == "QEL-BML" ? ListPhone(3) : Phone(serial);
      const Held before = HeldBy(phone);
      void* handle = Open(serial);
      // Opened without the usual callback, as this one takes its place. It must be registered
      // before the backup, whose messages are to reach log_ as well.
      ASSERT_EQ(DERegisterNotifyCallback(handle, DERegister, &e2e::CancelAtStep), ResultOk);
      ASSERT_EQ(Backup(handle), ResultOk);
      // A fatal assertion inside the passed function returns from that function only, so the loop
      // still goes on to the next phone.
      test(phone, handle, before, backuptest::ReadBytesOf(Path("backup.xrb")));
    }
  }
  // The steps a call reaches when nothing cancels it.
  uint32_t StepsOf(const std::function<uint32_t()>& call, uint32_t end) {
    Forget();
    // Expectations rather than assertions, since a fatal assertion cannot be used in a function
    // that returns a value.
    EXPECT_EQ(call(), ResultOk);
    EXPECT_TRUE(log_.WaitForStatus(end));
    const std::vector<DeTold> told = log_.Entries();
    return static_cast<uint32_t>(std::count_if(told.begin(), told.end(), [](const DeTold& entry) {
      return IsBookmarkStep(entry.status, entry.content, entry.detail);
    }));
  }
  // Steps are counted from 1, in the order in which IsBookmarkStep accepts messages. The function
  // whole checks the outcome of a call that finished before the cancel took hold.
  uint32_t CancelledAt(void* handle, uint32_t step, uint32_t end, const std::function<uint32_t()>& call,
                       const std::function<void()>& whole) {
    return e2e::CancelledAt(log_, handle, &IsBookmarkStep, step, end, call, whole);
  }
  Held HeldBy(const sim::Device& phone) {
    return Held{HostTree(Root(phone)), WithoutIds(sim::BookmarkListStore(phone).Bookmarks())};
  }
};

TEST_F(QelBookmarksCancel, ACancelledBackupAtEachStepLeavesNoBackupAndTheEarlierFile) {
  ForEachForm([&](const sim::Device& phone, void* handle, const Held& before, const Bytes& good) {
    const auto earlier = [&] { return Backup(handle); };
    const auto other = [&] { return Backup(handle, "cancelled.xrb"); };
    const auto whole = [&] {
      backuptest::FileInfoOwner info;
      EXPECT_EQ(DEGetFileInfo(nullptr, File("cancelled.xrb").c_str(), &info), ResultOk);
      // A finished file is removed again, or the check after the cancelled attempt would find a
      // readable backup.
      std::filesystem::remove(Path("cancelled.xrb"));
    };
    // A backup the cancel came too late for is the earlier one from then on.
    Bytes earlierFile = good;
    const auto rewritten = [&] { earlierFile = backuptest::ReadBytesOf(Path("backup.xrb")); };
    const uint32_t steps = StepsOf(other, 0x1601);
    // Counting the steps ran a full backup to this name, so its file has to go before the first
    // cancelled one.
    std::filesystem::remove(Path("cancelled.xrb"));
    // The list phone gives two begins and three bookmarks, which is 5; the folder phone gives two
    // begins and four files, which is 6.
    ASSERT_GE(steps, 5u) << "both begins and every bookmark or file";
    for (uint32_t step = 1; step <= steps; ++step) {
      SCOPED_TRACE(step);
      EXPECT_EQ(CancelledAt(handle, step, 0x1601, other, whole), ErrorCancelled);
      backuptest::FileInfoOwner info;
      EXPECT_NE(DEGetFileInfo(nullptr, File("cancelled.xrb").c_str(), &info), ResultOk)
          << "a cancelled backup leaves no file that reads as a backup";
      EXPECT_EQ(CancelledAt(handle, step, 0x1601, earlier, rewritten), ErrorCancelled);
      EXPECT_EQ(backuptest::ReadBytesOf(Path("backup.xrb")), earlierFile) << "the earlier backup stays";
      // A backup only reads, so the phone must hold the same after each cancelled attempt.
      EXPECT_EQ(HeldBy(phone), before);
    }
  });
}

TEST_F(QelBookmarksCancel, ACancelledRestoreAtEachStepIsAnsweredAndTheNextOneBringsAllBack) {
  ForEachForm([&](const sim::Device& phone, void* handle, const Held& before, const Bytes& good) {
    const auto restore = [&] { return Restore(handle); };
    const auto whole = [&] { EXPECT_EQ(HeldBy(phone), before); };
    const uint32_t steps = StepsOf(restore, 0x1702);
    ASSERT_GE(steps, 5u) << "the begin and every bookmark or file";
    for (uint32_t step = 1; step <= steps; ++step) {
      SCOPED_TRACE(step);
      if (step < steps) {
        EXPECT_EQ(CancelledAt(handle, step, 0x1702, restore, whole), ErrorCancelled);
      } else {
        // Notifications are delivered after the step; after the last write
        // only the closing message may follow, so a cancel at the last step
        // can come once the restore is whole: either answer is sound.
        const uint32_t result = e2e::CancelledAtOnce(log_, handle, &IsBookmarkStep, step, 0x1702, restore);
        EXPECT_TRUE(result == ErrorCancelled || result == ResultOk) << std::hex << result;
      }
      // A restore must leave its source file unchanged, because the next restore depends on it.
      EXPECT_EQ(backuptest::ReadBytesOf(Path("backup.xrb")), good);
      // Clears the cancelled call's closing message, so the wait below is for the one of the new
      // restore.
      Forget();
      ASSERT_EQ(Restore(handle), ResultOk);
      ASSERT_TRUE(log_.WaitForStatus(0x1702));
      EXPECT_EQ(HeldBy(phone), before);
    }
  });
}

}  // namespace
