// The calendar of a feature phone through the full backup and restore
// exports (device word 2): every stored field comes back after a factory
// reset, the section is laid out as stored, refused writes and foreign
// sections are reported, and no fault at any step loses what the phone or
// the file held.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/CancelFromCallback.h"
#include "e2e/LostConnection.h"
#include "e2e/QelCalendarWorld.h"

namespace {

using backuptest::ByteBuilder;
using backuptest::Bytes;
using e2e::DeTold;
using e2e::ExpectSameEntries;
using e2e::EveryFieldEntry;
using e2e::When;

// A step is the begin of a calendar kind.
bool IsKindBegin(uint32_t status, uint32_t content, uint32_t detail) {
  // Detail 0 is the section's own begin and is left out, so the three kinds count as steps 1 to 3.
  // Masking the status makes this fit both 0x101 of a backup and 0x102 of a restore.
  return (status & DEPhaseMask) == DEPhaseSectionBegin && content == BackupCalendarBit && detail != 0;
}

class QelCalendarBackup : public e2e::QelCalendarWorld {
 protected:
  // The pending cancel is dropped before the base class takes down the world that the callback
  // reports into.
  void TearDown() override {
    e2e::ForgetCancel();
    QelCalendarWorld::TearDown();
  }
};

TEST_F(QelCalendarBackup, EveryFieldComesBackAfterAResetWhereItWas) {
  AddCalendar(*phone_, 2, 2, 2);
  Store().Add(EveryFieldEntry());
  const std::vector<sim::CalendarEntry> before = Entries();
  const e2e::ItemTexts calendarBefore = ContentItems(u"QEL-CAL", ContentCalendar);
  const e2e::ItemTexts notesBefore = ContentItems(u"QEL-CAL", ContentNotes);
  // Two entries from each of the two calendar lists plus the entry with every field. Notes are
  // listed apart, under their own content.
  ASSERT_EQ(calendarBefore.size(), 5u);

  void* handle = OpenWithCallback(kSerial);
  ASSERT_EQ(Backup(handle), ResultOk);
  backuptest::FileInfoOwner info;
  ASSERT_EQ(DEGetFileInfo(nullptr, File().c_str(), &info), ResultOk);
  EXPECT_EQ(info.deviceContentMask, BackupCalendarBit);
  ASSERT_EQ(info.sectionCount, 1u);
  EXPECT_EQ(info.sections[0].itemCount, 3u) << "one sub-item per kind";

  sim::ResetPhone(*phone_);
  // The calendar must be gone first, or the comparisons below would hold without any restore.
  ASSERT_TRUE(Store().Entries().empty());
  ASSERT_EQ(Restore(handle), ResultOk);
  WaitForEnd(0x1702);
  ExpectSameEntries(before, Entries());
  EXPECT_EQ(ContentItems(u"QEL-CAL", ContentCalendar), calendarBefore);
  EXPECT_EQ(ContentItems(u"QEL-CAL", ContentNotes), notesBefore);
  // Details 1 and 2 are the ones the kinds report under, so a refused entry of any kind would show
  // here.
  EXPECT_TRUE(ToldWith(0x602, 1).empty() && ToldWith(0x602, 2).empty()) << "no entry was refused";
}

TEST_F(QelCalendarBackup, ThePhonesCalendarIsLaidOutAsStored) {
  Store().Add(sim::CalendarEntry{1,
                                 CalendarListFirst,
                                 {{CalendarIdEntryType, 4, {}, {}},
                                  {CalendarIdDateTime1, 0, {}, When(0, 60, 0)},
                                  {CalendarIdText1, 0, u"Tea\r\n5%", {}}}});
  Store().Add(sim::CalendarEntry{2, NotesEntryKind, {{CalendarIdText1, 0, u"note", {}}}});
  void* handle = OpenWithCallback(kSerial);
  ASSERT_EQ(Backup(handle), ResultOk);

  ByteBuilder payload;
  // The format of the section, in the byte that follows the 44-byte header. A section with 2 here
  // is refused as a bad file.
  payload.U8(1);
  // Each kind starts with its id, the kind number and its number of entries. The second list has
  // no entries and so leaves nothing in the payload.
  payload.U32(0x312).U8(1).U32(1);
  // The location, then the number of fields. The entry was made with three fields but has five
  // here, since its location (0x101) and kind (0x102) are stored as fields ahead of them. The note
  // below likewise grows from one field to three.
  payload.U32(1).U8(5).U16(0x101).U32(1).U16(0x102).U32(1).U16(0x103).U32(4);
  payload.U16(0x301).U16(2026).U8(12).U8(24).U8(18).U8(0).U8(30).U32(60).U32(0);
  // The line break and the percent sign are stored as they are, without escaping.
  payload.U16(0x201).String(u"Tea\r\n5%");
  payload.U32(0x314).U8(3).U32(1);
  payload.U32(2).U8(3).U16(0x101).U32(2).U16(0x102).U32(3).U16(0x201).String(u"note");
  ByteBuilder expected;
  // The size counts 28 bytes of header, from the size field on, plus the payload. The 2 is the
  // number of kinds written.
  expected.Guid(backup::XrbSectionCalendar).U64(28 + payload.Size()).U32(2).Zeros(16).Append(payload.Get());

  const Bytes file = FileBytes();
  const Bytes& want = expected.Get();
  // Looks for the 16 bytes of guid only, so that a wrong byte further on fails as a difference in
  // the comparison and not as a missing section.
  const auto at = std::search(file.begin(), file.end(), want.begin(), want.begin() + 16);
  ASSERT_NE(at, file.end());
  // Checked before the range is built, which would otherwise run past the end of the file.
  ASSERT_GE(static_cast<size_t>(file.end() - at), want.size());
  EXPECT_EQ(Bytes(at, at + static_cast<ptrdiff_t>(want.size())), want);
}

TEST_F(QelCalendarBackup, APhoneWithoutEntriesWritesNoSection) {
  void* handle = OpenWithCallback(kSerial);
  EXPECT_EQ(Backup(handle), ErrorUnexpected);
  WaitForEnd(0x1601);
  // Only the section reports that it found nothing; the kinds do not.
  EXPECT_EQ(ToldWith(0x601, 0), (std::vector<DeTold>{{0x601, 2, 0, ErrorNotFound, "<null>"}}));
  EXPECT_TRUE(ToldWith(0x601, 1).empty() && ToldWith(0x601, 2).empty());
  // Two of the three kinds report under detail 2, so it begins twice. Kinds are begun even when
  // the phone has no entries.
  EXPECT_EQ(ToldWith(0x101, 2).size(), 2u);
}

TEST_F(QelCalendarBackup, ASectionOfAnotherFormatRestoresNothingAndThePhoneKeepsItsCalendar) {
  AddCalendar(*phone_, 1, 1, 1);
  void* handle = OpenWithCallback(kSerial);
  ASSERT_EQ(Backup(handle), ResultOk);
  Bytes file = FileBytes();
  const Bytes guid(reinterpret_cast<const uint8_t*>(&backup::XrbSectionCalendar),
                   reinterpret_cast<const uint8_t*>(&backup::XrbSectionCalendar) + 16);
  const auto section = std::search(file.begin(), file.end(), guid.begin(), guid.end());
  ASSERT_NE(section, file.end());
  // 44 is 16 of guid, 8 of size, 4 of count and 16 zeros. Checking the old value proves that the
  // byte changed next is the format.
  ASSERT_EQ(*(section + 44), 1);
  *(section + 44) = 2;
  backuptest::WriteBytesTo(Path("backup.xrb"), file);
  // This entry is not in the file, so a restore that cleared the phone before looking at the
  // format would lose it and fail the comparison.
  Store().Add(sim::CalendarEntry{0, NotesEntryKind, {{CalendarIdText1, 0, u"made after the backup", {}}}});
  const std::vector<sim::CalendarEntry> before = Entries();
  log_.Clear();

  EXPECT_EQ(Restore(handle), ErrorBadBackupFile);
  WaitForEnd(0x1702);
  EXPECT_TRUE(Told({0x602, 2, 0, ErrorBadBackupFile, "<null>"}));
  ExpectSameEntries(before, Entries());
}

TEST_F(QelCalendarBackup, AClearThePhoneRefusesFailsTheSectionBeforeAnythingIsWritten) {
  AddCalendar(*phone_, 2, 0, 1);
  const std::vector<sim::CalendarEntry> before = Entries();
  void* handle = OpenWithCallback(kSerial);
  ASSERT_EQ(Backup(handle), ResultOk);
  // No number of messages to pass is given, so the very first request of the restore, a clear,
  // gets the refusal.
  Store().AnswerNext(CalendarStatusStoreFailed, 1);
  log_.Clear();
  EXPECT_EQ(Restore(handle), ErrorDeviceRequest);
  WaitForEnd(0x1702);
  // Detail 0 means that the section as a whole failed, not one of its kinds.
  EXPECT_TRUE(Told({0x602, 2, 0, ErrorDeviceRequest, "<null>"}));
  EXPECT_TRUE(ToldWith(0x102, 1).empty()) << "no kind was restored";
  ExpectSameEntries(before, Entries());
}

TEST_F(QelCalendarBackup, ARefusedWriteIsReportedAndAnsweredAndTheRestIsWritten) {
  AddCalendar(*phone_, 3, 0, 0);
  const std::vector<sim::CalendarEntry> before = Entries();
  void* handle = OpenWithCallback(kSerial);
  ASSERT_EQ(Backup(handle), ResultOk);
  // The three clears and the first write are answered; the second write is refused.
  Store().AnswerNext(CalendarStatusBadDateTime, 1, 4);
  log_.Clear();
  EXPECT_EQ(Restore(handle), ErrorDeviceStorage);
  WaitForEnd(0x1702);
  EXPECT_EQ(ToldWith(0x602, 1), (std::vector<DeTold>{{0x602, 2, 1, ErrorDeviceStorage, "<null>"}}));
  const std::vector<sim::CalendarEntry> after = Entries();
  ASSERT_EQ(after.size(), 2u);
  // Entries one and three are back at their old locations; the gap left by the refused one is not
  // closed up.
  EXPECT_EQ(after[0].location, before[0].location);
  EXPECT_EQ(after[1].location, before[2].location);
}

TEST_F(QelCalendarBackup, ABusyPhoneIsReportedOnConnecting) {
  AddCalendar(*phone_, 1, 0, 0);
  void* handle = OpenWithCallback(kSerial);
  // Set after the handle is open, so that the busy answer meets the backup and not the opening.
  sim::FaultControl(*phone_).AnswerBusy(1);
  EXPECT_EQ(Backup(handle), ErrorDeviceBusy);
  WaitForEnd(0x1601);
  // Content and detail are both 0, as the failure comes before any section is reached.
  EXPECT_TRUE(Told({0x601, 0, 0, ErrorDeviceBusy, "<null>"}));
  EXPECT_TRUE(ToldWith(0x101, 0).empty()) << "no section begins";
}

TEST_F(QelCalendarBackup, ALostConnectionAtAnyMessageOfARestoreLosesNothing) {
  AddCalendar(*phone_, 2, 1, 1);
  const std::vector<sim::CalendarEntry> before = Entries();
  void* handle = OpenWithCallback(kSerial);
  ASSERT_EQ(Backup(handle), ResultOk);
  const Bytes file = FileBytes();
  const uint32_t calls = e2e::LoseConnectionAtEachMessage(
      *phone_, log_, 40, [&] { return Restore(handle); },
      [&](uint32_t) {
        EXPECT_EQ(FileBytes(), file);
        WaitForEnd(0x1702);
        // The lost restore may have stopped after the clears, with entries missing. A repeated one
        // must bring back everything from the file alone.
        ASSERT_EQ(Restore(handle), ResultOk);
        ExpectSameEntries(before, Entries());
      });
  EXPECT_EQ(FileBytes(), file);
  ExpectSameEntries(before, Entries());
  // Three clears and four writes already make seven messages, so a smaller count would mean that
  // the loop ended early.
  EXPECT_GE(calls, 8u) << "every message of the restore was reached";
}

TEST_F(QelCalendarBackup, ALostConnectionAtAnyMessageOfABackupLeavesTheEarlierFile) {
  AddCalendar(*phone_, 2, 1, 1);
  void* handle = OpenWithCallback(kSerial);
  ASSERT_EQ(Backup(handle), ResultOk);
  const Bytes good = FileBytes();
  const uint32_t calls = e2e::LoseConnectionAtEachMessage(
      *phone_, log_, 40, [&] { return Backup(handle); },
      [&](uint32_t) {
        WaitForEnd(0x1601);
        // The loss can strike outside a kind or within one, so a failure under any of the three
        // details will do.
        EXPECT_FALSE(ToldWith(0x601, 0).empty() && ToldWith(0x601, 1).empty() && ToldWith(0x601, 2).empty());
        EXPECT_EQ(FileBytes(), good);
      });
  EXPECT_GE(calls, 8u) << "every message of the backup was reached";
}

class QelCalendarCancel : public QelCalendarBackup {
 protected:
  // A phone of `perKind` entries of each kind, made in one change of its
  // store, backed up, with the handle whose callback cancels.
  void* BackedUp(uint32_t perKind) {
    std::vector<sim::CalendarEntry> entries;
    for (uint8_t kind : {CalendarListFirst, CalendarListSecond, NotesEntryKind}) {
      for (uint32_t at = 0; at < perKind; ++at) {
        // Location 0 is given for every entry, so before_ is read back from the store below
        // instead of being taken from this list.
        entries.push_back({0, kind, {{CalendarIdText1, 0, platform::Utf8ToUtf16("entry " + std::to_string(at)), {}}}});
        // Only entries of the first list get a date and time; the others have just their text.
        if (kind == CalendarListFirst) entries.back().fields.push_back({CalendarIdDateTime1, 0, {}, When(0, 60, 0)});
      }
    }
    Store().Add(entries);
    before_ = Entries();
    void* handle = Open(kSerial);
    // The function returns the handle, so fatal assertions cannot be used here. A failure is
    // recorded and the test runs on.
    EXPECT_EQ(DERegisterNotifyCallback(handle, DERegister, &e2e::CancelAtStep), ResultOk);
    EXPECT_EQ(Backup(handle), ResultOk);
    good_ = FileBytes();
    return handle;
  }
  // The kind here is the position of its begin, 1 to 3, and not the detail, which two kinds share.
  uint32_t CancelledAt(void* handle, uint32_t kind, uint32_t end, const std::function<uint32_t()>& call,
                       const std::function<void()>& whole) {
    return e2e::CancelledAt(log_, handle, &IsKindBegin, kind, end, call, whole);
  }

  std::vector<sim::CalendarEntry> before_;
  Bytes good_;
};

TEST_F(QelCalendarCancel, ACancelledBackupAtEachKindLeavesNoBackup) {
  // Reads are quick: enough of them that each kind runs a while.
  void* handle = BackedUp(2000);
  const auto backup = [&] { return Backup(handle, "cancelled.xrb"); };
  const auto whole = [&] {
    backuptest::FileInfoOwner info;
    EXPECT_EQ(DEGetFileInfo(nullptr, File("cancelled.xrb").c_str(), &info), ResultOk);
    // A backup that finished before the cancel leaves a whole file, which must not be there for
    // the check after the next attempt.
    std::filesystem::remove(Path("cancelled.xrb"));
  };
  for (uint32_t kind = 1; kind <= 3; ++kind) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(CancelledAt(handle, kind, 0x1601, backup, whole), ErrorCancelled);
    // The earlier backup has another name and must not change.
    EXPECT_EQ(FileBytes(), good_);
    backuptest::FileInfoOwner info;
    EXPECT_NE(DEGetFileInfo(nullptr, File("cancelled.xrb").c_str(), &info), ResultOk)
        << "a cancelled backup leaves no file that reads as a backup";
  }
}

TEST_F(QelCalendarCancel, ACancelledRestoreAtEachKindIsAnsweredAndTheNextOneBringsAllBack) {
  void* handle = BackedUp(30);
  const auto restore = [&] { return Restore(handle); };
  const auto whole = [&] { ExpectSameEntries(before_, Entries()); };
  for (uint32_t kind = 1; kind <= 3; ++kind) {
    SCOPED_TRACE(kind);
    // All clears come before the first write, so a cancel at the second kind can leave the phone
    // with the first kind only. The full restore below must still end with all 90 entries.
    EXPECT_EQ(CancelledAt(handle, kind, 0x1702, restore, whole), ErrorCancelled);
    EXPECT_EQ(FileBytes(), good_);
    ASSERT_EQ(Restore(handle), ResultOk);
    ExpectSameEntries(before_, Entries());
  }
}

}  // namespace
