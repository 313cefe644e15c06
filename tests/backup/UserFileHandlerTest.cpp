// The user-file handler driven directly against simulated phones, its sink
// answering on the working thread so that a fault can be set at the moment
// a given file begins: the section it writes to the byte, a phone busy once
// and a connection lost mid-memory, a changed check word, hand-made
// containers whose names try to leave the gallery root, and the session
// handing the handler to the handlers after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>

#include "backup/DEHandlerUF.h"
#include "backup/HandlerTable.h"
#include "core/device/DeviceHandler.h"
#include "e2e/UserFileWorld.h"
#include "sim/phone/Faults.h"
#include "tests/backup/SyncSink.h"
#include "tests/backup/UserFileTestSupport.h"

namespace {

namespace fs = std::filesystem;
using backuptest::Bytes;
using backuptest::StoredEntry;
using backuptest::SyncSink;

// Detail value the tests expect on notifications about one file in phone memory. Those about the
// memory as a whole carry MemoryPhoneBit alone, and those about the run carry 0.
constexpr uint32_t kPhoneFile = MemoryPhoneBit | 4;

// A test identifies the phone with Identify(), may set a hook on the sink, then calls Run() and
// compares what the sink recorded with the container, the handler's index or the phone's folders.
class UserFileHandler : public e2e::UserFileWorld {
 protected:
  // The world is set up before the library is initialized, and TearDown undoes both in the
  // opposite order. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    UserFileWorld::SetUp();
    ASSERT_EQ(OstrumInitialize(0x15, 0, 0), ResultOk);
  }
  void TearDown() override {
    OstrumUninitialize(0);
    UserFileWorld::TearDown();
  }

  // Has to come before Run(), which opens the handler on `device_` and, for a backup, copies the
  // phone's strings into the container's header.
  void Identify(const std::string& serial) {
    uint32_t media = 1;
    ASSERT_EQ(device_.ReadDeviceInfo(U(serial).c_str(), &media), ResultOk);
  }
  // One run of a fresh handler on the container at `path`.
  uint32_t Run(CDEHandlerUF& handler, bool restore, uint32_t memories, uint32_t options = 0) {
    // Kept in a local so that the pointer given to Open() stays valid until the run is over.
    const std::u16string path = File();
    const uint32_t opened = handler.Open(path.c_str(), restore ? FileAccessRead : FileAccessCreate, &device_, &sink_);
    if (opened != ResultOk) return opened;
    // Only a container being written needs header strings. They are set after Open() has succeeded
    // and before Backup() writes its sections.
    if (!restore)
      handler.SetHeaderStrings(device_.DeviceString(1), device_.DeviceString(2), device_.DeviceString(3),
                               device_.InfoString(2), device_.InfoString(3), device_.DeviceType());
    // `options` counts for a restore only: 0 means DEOptionRestore, while a backup runs with
    // DEOptionBackup whatever was passed.
    const uint32_t result =
        restore ? handler.Restore(options == 0 ? DEOptionRestore : options, BackupUserFilesBit, memories, 0, nullptr)
                : handler.Backup(DEOptionBackup, BackupUserFilesBit, memories, 0, nullptr);
    // Closed before returning, so the tests can read or change the container at once. They still
    // ask the handler for AccumulatedIndex() afterwards, so that index has to outlive Close().
    handler.Close();
    return result;
  }
  // Runs `action` once, when the file `name` begins.
  void AtFileBegin(uint32_t status, const std::string& name, std::function<void()> action) {
    // The sink copies `onNotify` before each call, and the lambda's captures are copied with it. A
    // shared flag is seen by all the copies, whereas a plain bool captured by value would not
    // carry over from one notification to the next.
    auto done = std::make_shared<bool>(false);
    sink_.onNotify = [=](const e2e::DeTold& told) {
      // Status, detail and name must all match, so the start of another file or of the whole
      // memory does not set the action off.
      if (!*done && told.status == status && told.detail == kPhoneFile && told.text == name) {
        *done = true;
        // This runs inside Notify() with the sink's lock released, while the handler waits for the
        // answer. A fault set here is therefore in force before the handler goes on with the file.
        action();
      }
    };
  }

  CDeviceHandler device_;
  // The handlers are locals of the test bodies, so they are destroyed before the device and the
  // sink they were opened with.
  SyncSink sink_;
};

// Builds the expected section by hand and compares it byte for byte, so any change to field order,
// field width or padding shows up here.
TEST_F(UserFileHandler, ASectionOfThreeFilesIsLaidOutAsStored) {
  const uint64_t time = e2e::kGalleryTime;
  sim::DeviceBuilder("UF-GOLD", 0x2000010)
      .File("C:\\Quenor\\a.txt", "abc", 0x700, {}, time)
      .File("C:\\Quenor\\b.txt", "defgh", 0x300, {}, time + e2e::kSecond)
      .File("C:\\Quenor\\c.txt", "ijkl", 0x700, {}, time + 2 * e2e::kSecond)
      .Build();
  Identify("UF-GOLD");
  CDEHandlerUF handler;
  ASSERT_EQ(Run(handler, false, MemoryPhoneBit), ResultOk);
  const Bytes file = backuptest::ReadBytesOf(Path("backup.xrb"));
  const uint64_t section = backuptest::kFirstSectionOffset;
  // The 4 skips the sub-item id 0x1001 that stands between the section's fields and the first
  // stored byte.
  const uint64_t firstByte = section + backuptest::kSectionFields + 4;
  const Bytes index =
      backuptest::IndexPayload({StoredEntry(u"", u"a.txt", "abc").Stamped(0x700, time),
                                StoredEntry(u"", u"b.txt", "defgh").Stamped(0x300, time + e2e::kSecond),
                                StoredEntry(u"", u"c.txt", "ijkl").Stamped(0x700, time + 2 * e2e::kSecond)},
                               firstByte);
  // File contents follow one another with no gap or separator: 3 + 5 + 4 = 12 bytes. Then come the
  // id 0x1002 and the index.
  backuptest::ByteBuilder payload;
  payload.U32(0x1001)
      .Append(Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'})
      .U32(0x1002)
      .Append(index);
  backuptest::ByteBuilder expected;
  // The size field counts what follows the section's GUID, itself included: 8 bytes of size, 4 of
  // count and 16 of zeros make 28, plus the payload.
  expected.Guid(backup::XrbSectionPhoneFiles).U64(28 + payload.Size()).U32(3).Zeros(16).Append(payload.Get());
  // Without this check a short file would send the iterators below past its end.
  ASSERT_GE(file.size(), section + expected.Size());
  EXPECT_EQ(Bytes(file.begin() + section, file.begin() + section + expected.Size()), expected.Get());
  // Offsets rise from just after the file-data id, as the index says.
  const auto& entries = handler.AccumulatedIndex();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]->offset, firstByte);
  EXPECT_EQ(entries[1]->offset, firstByte + 3);
  // 8 is the 3 bytes of a.txt plus the 5 of b.txt.
  EXPECT_EQ(entries[2]->offset, firstByte + 8);
}

TEST_F(UserFileHandler, APhoneBusyOnceGetsTheFileStoredOnTheSecondAttempt) {
  const sim::Device phone =
      AddGalleryPhone("UF-BUSY", 0x2000010, {{"C:\\Quenor\\a.txt", "a"}, {"C:\\Quenor\\b.txt", "bb"}}, false, false);
  Identify("UF-BUSY");
  // The fault is set only when b.txt begins, so a.txt is stored undisturbed and the single busy
  // answer falls on b.txt.
  AtFileBegin(DEOptionBackup | DEPhaseSectionBegin, "b.txt", [phone] { sim::FaultControl(phone).AnswerBusy(1); });
  CDEHandlerUF handler;
  ASSERT_EQ(Run(handler, false, MemoryPhoneBit), ResultOk);
  // The failed first attempt is still told once, although the run as a whole returns ResultOk.
  EXPECT_EQ(sink_.Told(DEOptionBackup | DEPhaseError, kPhoneFile),
            (std::vector<e2e::DeTold>{
                {DEOptionBackup | DEPhaseError, BackupUserFilesBit, kPhoneFile, ErrorDeviceBusy, "b.txt"}}));
  ASSERT_EQ(handler.AccumulatedIndex().size(), 2u);
  EXPECT_EQ(handler.AccumulatedIndex()[1]->size, 2u);
}

// The phone has a card and the run asks for both memories, so stopping after the first one is a
// real choice and not simply the end of the work.
TEST_F(UserFileHandler, AConnectionLostMidMemoryEndsTheRunAndTheLaterMemoriesAreNotStarted) {
  const sim::Device phone = AddGalleryPhone(
      "UF-LOST", 0x2000010, {{"C:\\Quenor\\a.txt", "a"}, {"C:\\Quenor\\b.txt", "b"}, {"E:\\c.txt", "c"}}, true, false);
  Identify("UF-LOST");
  AtFileBegin(DEOptionBackup | DEPhaseSectionBegin, "b.txt", [phone] { sim::FaultControl(phone).Unplug(); });
  CDEHandlerUF handler;
  EXPECT_EQ(Run(handler, false, MemoryPhoneBit | MemoryCardBit), ErrorConnectionLost);
  // The loss is told at two levels: once for the memory and once for the run, with detail 0. The
  // run's notification is checked for the error code.
  EXPECT_EQ(sink_.Told(DEOptionBackup | DEPhaseError, MemoryPhoneBit).size(), 1u);
  EXPECT_EQ(sink_.Told(DEOptionBackup | DEPhaseError, 0).at(0).value, ErrorConnectionLost);
  EXPECT_TRUE(sink_.Told(DEOptionBackup | DEPhaseSectionBegin, MemoryCardBit).empty());
  // The memory's section did not reach the file.
  EXPECT_TRUE(handler.AccumulatedIndex().empty());
}

// The hook calls the handler's event methods itself, first before a file has begun and then during
// a.txt. Each call may notify the sink again and so re-enter the hook.
TEST_F(UserFileHandler, TransferEventsAreToldOnlyWhileAFileIsTransferred) {
  AddGalleryPhone("UF-EVENTS", 0x2000010, {{"C:\\Quenor\\a.txt", "a"}}, false, false);
  Identify("UF-EVENTS");
  CDEHandlerUF handler;
  bool connected = false, begun = false;
  sink_.onNotify = [&](const e2e::DeTold& told) {
    if (!connected && told.status == (DEOptionBackup | DEPhaseConnected)) {
      // No file is being transferred: only the failure of a file operation is told.
      connected = true;
      handler.OnProgress(0x200, 5);
      handler.OnError(ErrorTransferFailed);
    }
    if (!begun && told.status == (DEOptionBackup | DEPhaseSectionBegin) && told.text == "a.txt") {
      // Set before the events are sent, because their notifications come back into this same hook.
      begun = true;
      handler.OnProgress(0x200, 40);
      handler.OnProgress(0x800, 101);
      handler.OnProgress(0x400, 50);
      handler.OnProgress(0x10000, 7);
      handler.OnProgress(0x1000, OstrumStateTransferDone);
      handler.OnError(ErrorTransferFailed);
    }
  };
  ASSERT_EQ(Run(handler, false, MemoryPhoneBit), ResultOk);
  const uint32_t content = BackupUserFilesBit;
  // Of the values 40, 101 and 50 reported during the file, only 40 is told as its progress. The
  // lists are compared whole, so an extra notification fails the test too.
  EXPECT_EQ(sink_.Told(DEOptionBackup | DEPhaseProgress, kPhoneFile),
            (std::vector<e2e::DeTold>{{DEOptionBackup | DEPhaseProgress, content, kPhoneFile, 40, "a.txt"}}));
  EXPECT_EQ(sink_.Told(DEOptionBackup | DEPhaseModeOn, MemoryPhoneBit),
            (std::vector<e2e::DeTold>{{DEOptionBackup | DEPhaseModeOn, content, MemoryPhoneBit, 7, "a.txt"}}));
  EXPECT_EQ(sink_.Told(DEOptionBackup | DEPhaseFileDone, kPhoneFile),
            (std::vector<e2e::DeTold>{{DEOptionBackup | DEPhaseFileDone, content, kPhoneFile, 0, "a.txt"}}));
  // This one comes from the OnError() call at connection time, when no memory had been started,
  // hence detail 0. The one sent during a.txt is told under MemoryPhoneBit below. Both have a null
  // text, which the sink records as "<null>".
  EXPECT_EQ(sink_.Told(DEOptionBackup | DEPhaseFileEnd, 0),
            (std::vector<e2e::DeTold>{{DEOptionBackup | DEPhaseFileEnd, content, 0, 0, "<null>"}}));
  EXPECT_EQ(sink_.Told(DEOptionBackup | DEPhaseFileEnd, MemoryPhoneBit),
            (std::vector<e2e::DeTold>{{DEOptionBackup | DEPhaseFileEnd, content, MemoryPhoneBit, 0, "<null>"}}));
}

TEST_F(UserFileHandler, AChangedCheckWordFailsBothAttemptsAndTheNextFileIsRestored) {
  const sim::Device phone = AddGalleryPhone(
      "UF-CHECK", 0x2000010, {{"C:\\Quenor\\a.txt", "aaaa"}, {"C:\\Quenor\\b.txt", "bbbb"}}, false, false);
  Identify("UF-CHECK");
  CDEHandlerUF backup;
  ASSERT_EQ(Run(backup, false, MemoryPhoneBit), ResultOk);
  Bytes file = backuptest::ReadBytesOf(Path("backup.xrb"));
  // Index offsets are positions in the container file, so this flips the first stored byte of
  // a.txt from 0x61 to 0x9E. The check word in the index still belongs to "aaaa" and no longer
  // matches.
  file[backup.AccumulatedIndex()[0]->offset] ^= 0xFF;
  backuptest::WriteBytesTo(Path("backup.xrb"), file);
  const fs::path gallery = phone.DriveFolder('C') / "Quenor";
  // The phone still holds the files that were backed up. Unless they are removed first, the
  // existence checks below would say nothing about the restore.
  e2e::Wipe(gallery);
  CDEHandlerUF restore;
  // A file that did not come back fails the run; the others still come.
  ASSERT_EQ(Run(restore, true, MemoryPhoneBit), ErrorShortRead);
  const e2e::DeTold changed{DEOptionRestore | DEPhaseError, BackupUserFilesBit, kPhoneFile, ErrorShortRead, "a.txt"};
  // Two equal notifications, one for each attempt at a.txt.
  EXPECT_EQ(sink_.Told(DEOptionRestore | DEPhaseError, kPhoneFile), (std::vector<e2e::DeTold>{changed, changed}));
  EXPECT_FALSE(fs::exists(gallery / "a.txt"));
  EXPECT_TRUE(fs::exists(gallery / "b.txt"));
}

// Restores a container in which 16 of the 18 entries have a folder, name, offset or size that must
// be refused, then compares the phone's whole folder tree with its state before the run.
TEST_F(UserFileHandler, NamesFromTheContainerNeverLeaveTheGalleryRoot) {
  const sim::Device phone = sim::DeviceBuilder("UF-ESCAPE", 0x2000010)
                                .Memory("DEV", 'C', 1 << 20)
                                .Memory("MMC", 'E', 1 << 20)
                                .Folder("C:\\Quenor")
                                .File("C:\\keep.txt", "keep")
                                .File("E:\\card.txt", "card")
                                .Build();
  Identify("UF-ESCAPE");
  const uint64_t dataStart = backuptest::kFirstSectionOffset + backuptest::kSectionFields + 4;
  // Folders are cleaned before they are checked. "..\" becomes "Unknown\" and is accepted, while
  // "a\.\" becomes "a\\", whose empty part gets it refused. The far, before and long entries have
  // harmless names but point outside the stored data.
  const std::vector<StoredEntry> entries = {
      {u"..\\", u"up.txt", "1"},
      {u"..\\..\\E\\", u"two.txt", "2"},
      {u"\\\\C:\\", u"abs.txt", "3"},
      {u"\\", u"lead.txt", "4"},
      {u"E:\\", u"drive.txt", "5"},
      {u"a\\..\\..\\", u"mid.txt", "6"},
      {u"a\\.\\", u"dot.txt", "7"},
      {u"", u"..", "8"},
      {u"", u".", "9"},
      {u"", u"", "A"},
      {u"", u"..\\keep.txt", "B"},
      {u"", u"sub/x.txt", "C"},
      {u"", u"C:x.txt", "D"},
      {u"", u"\\\\C:\\keep.txt", "E"},
      StoredEntry(u"", u"far.txt", "F").At(dataStart + 1000),
      StoredEntry(u"", u"before.txt", "G").At(dataStart - 8),
      StoredEntry(u"", u"long.txt", "H").Sized(4000),
      {u"ok\\", u"good.txt", "I"},
  };
  const std::vector<std::u16string> strings = {u"UF-ESCAPE", u"QNR-UF-ESCAPE", u"Vor UF-ESCAPE", u"Vor", u"1.0"};
  backuptest::WriteBytesTo(Path("backup.xrb"),
                           backuptest::UserFileContainer({{backup::XrbSectionPhoneFiles, entries}}, strings));
  const auto before = e2e::DriveSnapshot(phone.Folder());
  CDEHandlerUF handler;
  // One refused entry is enough to make the run return ErrorBadBackupFile, even though two files
  // do come back.
  ASSERT_EQ(Run(handler, true, MemoryPhoneBit, DEOptionContentRestore), ErrorBadBackupFile);
  auto after = e2e::DriveSnapshot(phone.Folder());
  // A plain folder, and ".." that a second-family phone's cleaning of
  // trailing dots turns into "Unknown": both stay below the gallery root.
  for (const auto& [inside, bytes] : {std::pair{"C/Quenor/ok/good.txt", "I"}, {"C/Quenor/Unknown/up.txt", "1"}}) {
    ASSERT_EQ(after.count(inside), 1u) << inside;
    EXPECT_EQ(after.at(inside).bytes, bytes);
    after.erase(inside);
  }
  // With the two expected files taken out, the snapshots must be equal. That covers new files
  // anywhere on the drives as well as changes to keep.txt and card.txt.
  EXPECT_EQ(after, before);
  // The 2 are up.txt and good.txt. Each other entry is told exactly once, so a refused entry is
  // not tried again.
  EXPECT_EQ(sink_.Told(DEOptionContentRestore | DEPhaseError, kPhoneFile).size(), entries.size() - 2);
  for (const e2e::DeTold& told : sink_.Told(DEOptionContentRestore | DEPhaseError, kPhoneFile)) {
    EXPECT_EQ(told.value, ErrorBadBackupFile) << told.text;
  }
}

// A handler after the user files that asks the file manager it was given.
class AskingHandler : public CDEHandlerBase {
 public:
  // Belongs to the test and not to the handler, because the handler is made and owned by the
  // session and may be gone when the results are checked.
  struct Seen {
    bool manager = false;
    uint32_t stored = 0, unknown = 0;
  };
  explicit AskingHandler(Seen& seen) : seen_(seen) {}
  uint32_t Backup(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override {
    CFileManager* files = FileManager();
    seen_.manager = files != nullptr;
    // Without a file manager the handler asks nothing, and `stored` and `unknown` keep their
    // initial 0.
    if (files == nullptr) return 0;
    BSTR stored = SysAllocString(u"\\\\C:\\Quenor\\pics\\a.jpg");
    // FindByName() takes the string over and nulls the pointer, so it is not freed here.
    seen_.stored = files->FindByName(&stored, 0);
    BSTR unknown = SysAllocString(u"\\\\C:\\Quenor\\pics\\z.jpg");
    seen_.unknown = files->FindByName(&unknown, 0);
    return 0;
  }
  uint32_t Restore(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override { return 0; }
  uint32_t Cancel() override { return 0; }

 private:
  Seen& seen_;
};

TEST_F(UserFileHandler, TheSessionHandsTheUserFilesToTheHandlersAfterThem) {
  constexpr uint32_t kType = 0x2000010;
  AddGalleryPhone("UF-ASK", kType, {{"C:\\Quenor\\pics\\a.jpg", "a"}}, false, false);
  void* handle = Open("UF-ASK");
  // The handler table is shared by the whole process, so the maker in place is kept and put back
  // at the end. The checks in between are EXPECTs, because a failed ASSERT would return early and
  // leave a maker that refers to the dead local `seen`.
  const backup::HandlerMaker saved = backup::HandlerTable::Maker(backup::HandlerStep::ItemLevel, kType);
  AskingHandler::Seen seen;
  backup::HandlerTable::SetMaker(backup::HandlerStep::ItemLevel, kType,
                                 [&seen] { return std::make_unique<AskingHandler>(seen); });
  DE_ITEMS withFiles = Items(0, 0, BackupUserFilesBit | BackupContactsBit, MemoryPhoneBit);
  EXPECT_EQ(DEBackup(handle, DEOptionContentBackup, &withFiles, File().c_str()), ResultOk);
  EXPECT_TRUE(seen.manager);
  EXPECT_EQ(seen.stored, ResultOk);
  EXPECT_EQ(seen.unknown, ErrorNotFound);
  // Cleared so that the second call cannot pass or fail on what the first one left behind.
  seen = {};
  DE_ITEMS withoutFiles = Items(0, 0, BackupContactsBit, 0);
  EXPECT_EQ(DEBackup(handle, DEOptionContentBackup, &withoutFiles, File().c_str()), ResultOk);
  EXPECT_FALSE(seen.manager);
  backup::HandlerTable::SetMaker(backup::HandlerStep::ItemLevel, kType, saved);
}

}  // namespace
