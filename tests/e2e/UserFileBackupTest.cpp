// The user-file backup through the exports against simulated phones: round
// trips of galleries on every device type and memory, file sizes on both
// sides of the temporary-file way, sections left out, restores into another
// memory or from another phone, the names a second-family phone does not
// take, files already in place, faults of the phone and a run's
// notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "e2e/UserFileWorld.h"
#include "platform/Files.h"
#include "sim/phone/Faults.h"

namespace {

namespace fs = std::filesystem;
using e2e::GalleryFile;
using e2e::Snapshot;

// Drives user-file backup and restore through the exported calls against simulated phones whose
// drives are plain host folders. The usual path is to build a phone, open it, back up to a file,
// wipe the gallery, restore, and compare snapshots of relative path, bytes and time. Where
// notifications are checked, the fixture's shared log is read after waiting for the operation's
// end, and it is cleared between runs whose entries must not mix. Fault switches on the phone are
// set before the call they should hit, and often cleared before the phone is used again.
constexpr uint32_t kUserFiles = BackupUserFilesBit;
// Detail value of notifications about a single file in phone memory. The plain MemoryPhoneBit
// marks the memory as a whole, so filtering on one or the other separates file events from memory
// events.
constexpr uint32_t kPhoneFile = MemoryPhoneBit | 4;

// Adds only static helpers. The log, the backup path and the phone builder come from the base
// classes, so the tests here share no state beyond what those hold.
class UserFileBackup : public e2e::UserFileWorld {
 protected:
  // The host folder of a memory's gallery root.
  static fs::path Gallery(const sim::Device& phone, uint32_t type, uint32_t memory) {
    // Card and disk have no gallery subfolder: their whole drive is the root. Only phone memory
    // depends on the device type.
    if (memory == MemoryCardBit) return phone.DriveFolder('E');
    if (memory == MemoryDiskBit) return phone.DriveFolder('F');
    fs::path folder = phone.DriveFolder('C');
    std::string gallery = e2e::PhoneGallery(type);
    // PhoneGallery ends in a backslash, which is cut before joining: "Data\\" becomes C/Data.
    // Types with an empty gallery name skip this step, since size() - 1 would wrap around, and use
    // the root of C.
    if (!gallery.empty()) folder /= gallery.substr(0, gallery.size() - 1);
    return folder;
  }

  // A small set of awkward shapes: a file directly in the root, a zero-byte file, a nested folder,
  // and sizes 1024 and 1025 on either side of the limit that decides whether an existing file may
  // be skipped on restore.
  static std::vector<GalleryFile> PhoneFiles(uint32_t type) {
    const std::string root = "C:\\" + e2e::PhoneGallery(type);
    return {{root + "top.jpg", "abc"},
            {root + "album\\a.jpg", e2e::Pattern(1024, 1)},
            {root + "album\\zero.txt", ""},
            {root + "album\\deep\\b.png", e2e::Pattern(1025, 2)}};
  }
  static std::vector<GalleryFile> CardAndDiskFiles() {
    return {
        {"E:\\pics\\c.jpg", e2e::Pattern(100, 3)}, {"E:\\root.txt", "r"}, {"F:\\music\\d.mp3", e2e::Pattern(2000, 4)}};
  }

  // Takes the first list by value and appends to that copy, so the caller's list stays as it was.
  static std::vector<GalleryFile> Joined(std::vector<GalleryFile> first, const std::vector<GalleryFile>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  }

  // Restore options 2 or 8 go with backup options 1 or 4.
  static uint32_t BackupOptionOf(uint32_t restoreOptions) {
    return restoreOptions == DEOptionRestore ? DEOptionBackup : DEOptionContentBackup;
  }
};

// The memories mask goes to both the backup and the restore. The phones built for these cases hold
// all three memories whatever the mask says.
struct RoundTrip {
  const char* what;
  uint32_t type;
  uint32_t memories;
  uint32_t restoreOptions;
};

TEST_F(UserFileBackup, GalleriesComeBackByteForByteWithTheirNamesFoldersAndTimes) {
  // The cases cover every gallery root PhoneGallery knows, including the two types that use the
  // root of C, with single and combined memories under both restore options.
  const RoundTrip cases[] = {
      {"feature phone, phone memory", 0x1000001, MemoryPhoneBit, DEOptionRestore},
      {"smartphone A, phone memory", 0x2000010, MemoryPhoneBit, DEOptionRestore},
      {"task-protocol phone, phone memory", 0x2000020, MemoryPhoneBit, DEOptionContentRestore},
      {"smartphone C, phone memory", 0x2000100, MemoryPhoneBit, DEOptionRestore},
      {"smartphone D, phone memory", 0x2001000, MemoryPhoneBit, DEOptionContentRestore},
      {"feature phone, all three", 0x1000001, MemoryPhoneBit | MemoryCardBit | MemoryDiskBit, DEOptionRestore},
      {"smartphone C, card alone", 0x2000100, MemoryCardBit, DEOptionRestore},
      {"smartphone D, disk alone", 0x2001000, MemoryDiskBit, DEOptionRestore},
      {"smartphone A, card and disk", 0x2000010, MemoryCardBit | MemoryDiskBit, DEOptionContentRestore},
  };
  // Gives every case its own serial and backup name, UF-0, UF-1 and so on, so that one case cannot
  // restore another's file.
  int number = 0;
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string serial = "UF-" + std::to_string(number++);
    const std::string root = "C:\\" + e2e::PhoneGallery(c.type);
    const sim::Device phone = AddGalleryPhone(serial, c.type, Joined(PhoneFiles(c.type), CardAndDiskFiles()), true,
                                              true, {root + "empty", "E:\\nothing"});
    void* handle = OpenWithCallback(serial);
    const std::u16string path = File(serial + ".xrb");
    std::vector<std::pair<fs::path, std::map<std::string, e2e::StoredFile>>> before;
    for (uint32_t memory : {MemoryPhoneBit, MemoryCardBit, MemoryDiskBit}) {
      // Only the memories asked for are recorded and later wiped; the others stay filled and are
      // not compared.
      if ((c.memories & memory) == 0) continue;
      const fs::path gallery = Gallery(phone, c.type, memory);
      before.emplace_back(gallery, Snapshot(gallery));
      // Snapshot returns an empty map for a missing folder. Without this check a wrong gallery
      // path would compare empty with empty and pass.
      ASSERT_FALSE(before.back().second.empty());
    }
    ASSERT_EQ(BackUp(handle, path, c.memories, BackupOptionOf(c.restoreOptions)), ResultOk);
    // Wipe empties the gallery but keeps the folder itself, so whatever the snapshot finds
    // afterwards came from the restore.
    for (const auto& [gallery, files] : before) e2e::Wipe(gallery);
    ASSERT_EQ(RestoreFrom(handle, path, c.memories, c.restoreOptions), ResultOk);
    for (const auto& [gallery, files] : before) {
      EXPECT_EQ(Snapshot(gallery), files) << gallery;
      // Empty folders leave no trace in the backup.
      for (const std::string& folder : e2e::Folders(gallery)) {
        // Snapshot lists regular files only, so the empty folders need this separate walk. Both
        // were made directly below a root, which is why the relative names are the bare "empty"
        // and "nothing".
        EXPECT_NE(folder, "empty");
        EXPECT_NE(folder, "nothing");
      }
    }
  }
}

TEST_F(UserFileBackup, FilesOfEverySizeComeBackAndFromFiveMillionBytesOnGoThroughATemporaryFile) {
  const uint32_t type = 0x2000010;
  // The pairs 1024/1025 and 4,999,999/5,000,000 sit on either side of a limit. 20,000,000 is large
  // enough to need several restore chunks.
  const size_t sizes[] = {0, 3, 1024, 1025, 4'999'999, 5'000'000, 20'000'000};
  std::vector<GalleryFile> files;
  for (size_t size : sizes) {
    // The size is part of the name, so a notification's text tells which size it is about. The low
    // byte of the size seeds the content: 1025 gives seed 1, 5,000,000 gives 64.
    files.push_back({"C:\\Quenor\\sizes\\f" + std::to_string(size) + ".bin", e2e::Pattern(size, size & 0xFF)});
  }
  const sim::Device phone = AddGalleryPhone("UF-SIZES", type, files, false, false);
  void* handle = OpenWithCallback("UF-SIZES");
  const fs::path gallery = Gallery(phone, type, MemoryPhoneBit);
  const auto before = Snapshot(gallery);
  const std::u16string path = File();
  ASSERT_EQ(BackUp(handle, path, MemoryPhoneBit), ResultOk);
  // Notifications may arrive after the call has returned, so the log is complete only once the end
  // notification is in.
  AwaitEnd(DEOptionBackup);
  // A chunk of the temporary-file way reports 99.
  auto chunked = [&](uint32_t status, uint32_t value, const std::string& name) {
    // The log is read anew at each call, so the same helper serves the backup before the log is
    // cleared and the restore after it. The text is the path below the gallery root, with a
    // backslash.
    for (const e2e::DeTold& told : Told(status, kPhoneFile)) {
      if (told.value == value && told.text == "sizes\\" + name) return true;
    }
    return false;
  };
  EXPECT_TRUE(chunked(DEOptionBackup | DEPhaseProgress, 99, "f5000000.bin"));
  EXPECT_TRUE(chunked(DEOptionBackup | DEPhaseProgress, 99, "f20000000.bin"));
  // One byte below the limit the file goes straight from the phone, and no 99 is told for it.
  EXPECT_FALSE(chunked(DEOptionBackup | DEPhaseProgress, 99, "f4999999.bin"));
  e2e::Wipe(gallery);
  log_.Clear();
  ASSERT_EQ(RestoreFrom(handle, path, MemoryPhoneBit), ResultOk);
  AwaitEnd(DEOptionRestore);
  EXPECT_EQ(Snapshot(gallery), before);
  // A restore chunk reports 1, before the copy to the phone tells its own
  // percent; three chunks of 8,000,000 bytes make the largest.
  size_t restoreChunks = 0;
  // Counts the leading run of ones for the largest file, which splits into 8,000,000 + 8,000,000 +
  // 4,000,000 bytes. The break at the first other value keeps anything the later copy tells out of
  // the count.
  for (const e2e::DeTold& told : Told(DEOptionRestore | DEPhaseProgress, kPhoneFile)) {
    if (told.text != "sizes\\f20000000.bin") continue;
    if (told.value != 1) break;
    ++restoreChunks;
  }
  EXPECT_EQ(restoreChunks, 3u);
  EXPECT_FALSE(chunked(DEOptionRestore | DEPhaseProgress, 1, "f4999999.bin"));
  // Every temporary file is gone.
  EXPECT_TRUE(fs::is_empty(fs::path(Root()) / "Temp"));
}

TEST_F(UserFileBackup, AMemoryWithoutFilesIsReportedAndLeavesNoSection) {
  // The phone gallery exists but holds just an empty folder, while the card has one file. This
  // sets a memory without files beside one that yields a section.
  AddGalleryPhone("UF-EMPTY", 0x2000010, {{"E:\\c.jpg", "card"}}, true, false, {"C:\\Quenor\\empty"});
  void* handle = OpenWithCallback("UF-EMPTY");
  const std::u16string path = File();
  ASSERT_EQ(BackUp(handle, path, MemoryPhoneBit | MemoryCardBit), ResultOk);
  AwaitEnd(DEOptionBackup);
  // The error carries the memory's detail and no file name. It does not fail the call, which
  // returned ResultOk above.
  EXPECT_EQ(
      Told(DEOptionBackup | DEPhaseError, MemoryPhoneBit),
      (std::vector<e2e::DeTold>{{DEOptionBackup | DEPhaseError, kUserFiles, MemoryPhoneBit, ErrorNotFound, "<null>"}}));
  DE_FILE_INFO info{};
  // The structure's size is filled in before the call, as the export takes a caller-sized
  // structure.
  info.cbSize = sizeof(info);
  ASSERT_EQ(DEGetFileInfo(nullptr, path.c_str(), &info), ResultOk);
  // Must stop the test on failure, because the next lines index sections[0].
  ASSERT_EQ(info.sectionCount, 1u);
  // Masking with both memory bits shows that the one section belongs to the card and not also to
  // the phone memory.
  EXPECT_EQ(info.sections[0].subBits & (MemoryPhoneBit | MemoryCardBit), MemoryCardBit);
  EXPECT_EQ(info.sections[0].itemCount, 1u);
  DEFreeFileInfoStructure(&info);
}

TEST_F(UserFileBackup, AProtectedFileIsReportedLeftOutAndStillCountsForTheProgress) {
  // Built by hand because AddGalleryPhone gives every file the attributes 0x700, and locked.jpg
  // needs 0x400 to be the protected one among three.
  const sim::Device phone = sim::DeviceBuilder("UF-LOCK", 0x2000010)
                                .File("C:\\Quenor\\a.jpg", "aaaa", 0x700, {}, e2e::kGalleryTime)
                                .File("C:\\Quenor\\locked.jpg", "locked", 0x400, {}, e2e::kGalleryTime)
                                .File("C:\\Quenor\\z.jpg", "zzzz", 0x700, {}, e2e::kGalleryTime)
                                .Build();
  void* handle = OpenWithCallback("UF-LOCK");
  const std::u16string path = File();
  ASSERT_EQ(BackUp(handle, path, MemoryPhoneBit), ResultOk);
  AwaitEnd(DEOptionBackup);
  // A skipped file still gets its begin and end, with a single error between them. There is no
  // second attempt, unlike a file whose reading fails.
  const std::vector<e2e::DeTold> locked = {
      {DEOptionBackup | DEPhaseSectionBegin, kUserFiles, kPhoneFile, 0, "locked.jpg"},
      {DEOptionBackup | DEPhaseError, kUserFiles, kPhoneFile, ErrorFileSkipped, "locked.jpg"},
      {DEOptionBackup | DEPhaseSectionEnd, kUserFiles, kPhoneFile, 0, "locked.jpg"}};
  std::vector<e2e::DeTold> aboutLocked;
  // Filters by name and not by status, so an unexpected extra notification about the file would
  // also show up in the comparison.
  for (const e2e::DeTold& told : log_.Entries()) {
    if (told.text == "locked.jpg") aboutLocked.push_back(told);
  }
  EXPECT_EQ(aboutLocked, locked);
  // The memory's progress after each of the three files: 4, 6 and 4 of 14 bytes.
  std::vector<uint32_t> progress;
  for (const e2e::DeTold& told : Told(DEOptionBackup | DEPhaseProgress, MemoryPhoneBit)) progress.push_back(told.value);
  e2e::MemoryProgress expected(14);
  // After adds to a running sum, so the calls must happen in file order; a braced list guarantees
  // left-to-right evaluation. The values are 28 (4 of 14), 71 (10 of 14) and a last one at or just
  // below 100, which the same floating-point steps round alike on both sides.
  EXPECT_EQ(progress, (std::vector<uint32_t>{expected.After(4), expected.After(6), expected.After(4)}));
  const fs::path gallery = phone.DriveFolder('C') / "Quenor";
  e2e::Wipe(gallery);
  ASSERT_EQ(RestoreFrom(handle, path, MemoryPhoneBit), ResultOk);
  EXPECT_TRUE(fs::exists(gallery / "a.jpg"));
  EXPECT_TRUE(fs::exists(gallery / "z.jpg"));
  EXPECT_FALSE(fs::exists(gallery / "locked.jpg"));
}

TEST_F(UserFileBackup, TheCardTakesTheDisksSectionOnlyInAContentRestore) {
  const sim::Device phone = AddGalleryPhone("UF-SWAP", 0x2000100, CardAndDiskFiles());
  void* handle = OpenWithCallback("UF-SWAP");
  const std::u16string path = File();
  // The paths are relative to the drive, so this snapshot of F can later be compared directly with
  // what lands on E.
  const auto disk = Snapshot(phone.DriveFolder('F'));
  // Both restores below read this one content backup, which holds only the disk's section. What
  // differs between them is the restore option.
  ASSERT_EQ(BackUp(handle, path, MemoryDiskBit, DEOptionContentBackup), ResultOk);
  // Removes the card's own files, so that anything found on E later was written by a restore.
  e2e::Wipe(phone.DriveFolder('E'));
  AwaitEnd(DEOptionContentBackup);
  log_.Clear();
  // A plain restore wants a section of the very memory it is asked for. The disk's section does
  // not count, and the card stays empty.
  EXPECT_EQ(RestoreFrom(handle, path, MemoryCardBit, DEOptionRestore), ErrorBadSection);
  AwaitEnd(DEOptionRestore);
  EXPECT_EQ(Told(DEOptionRestore | DEPhaseError, MemoryCardBit),
            (std::vector<e2e::DeTold>{
                {DEOptionRestore | DEPhaseError, kUserFiles, MemoryCardBit, ErrorBadSection, "<null>"}}));
  EXPECT_TRUE(Snapshot(phone.DriveFolder('E')).empty());
  ASSERT_EQ(RestoreFrom(handle, path, MemoryCardBit, DEOptionContentRestore), ResultOk);
  EXPECT_EQ(Snapshot(phone.DriveFolder('E')), disk);
}

struct ForeignCase {
  const char* what;
  std::string deviceString2;  // the backed-up phone's, header string 3
  std::string identity;       // the backed-up phone's, header string 2
  uint32_t result;
  std::string folder;  // below the gallery root; empty when nothing is written
};

// The model string names the folder if it is a plain name. Otherwise "Phone(" + identity + ")"
// does, and if that identity is no plain name either, the restore fails with nothing written.
// Backslashes, ".." and a drive such as "C:" all disqualify a name.
TEST_F(UserFileBackup, AFeaturePhoneTakesAnotherPhonesFilesIntoAFolderNamedByTheBackup) {
  const ForeignCase cases[] = {
      {"by the model string", "Qel Other", "QNR-UF-FROM", ResultOk, "Qel Other"},
      {"a model string that is no plain name gives way to the identity", "..\\..\\escape", "QNR-UF-FROM",
       ResultOk, "Phone(QNR-UF-FROM)"},
      {"a drive in the model string", "C:", "QNR-UF-FROM", ResultOk, "Phone(QNR-UF-FROM)"},
      {"neither is a plain name: the memory cannot be handled", "a\\b", "x\\..\\y", ErrorNotSupported, ""},
  };
  for (const ForeignCase& c : cases) {
    SCOPED_TRACE(c.what);
    const sim::Device from = sim::DeviceBuilder("UF-FROM", 0x1000001)
                                 .Strings("UF-FROM", c.deviceString2, c.identity, "UF-FROM")
                                 .Folder("C:\\predefgallery")
                                 .File("C:\\predefgallery\\pics\\a.jpg", "from", 0x700, {}, e2e::kGalleryTime)
                                 .Build();
    const sim::Device to =
        sim::DeviceBuilder("UF-TO", 0x1000001).Info("Quenor", "Qel", "2.0", 0, 0).Folder("C:\\predefgallery").Build();
    const std::u16string path = File();
    ASSERT_EQ(BackUp(Open("UF-FROM"), path, MemoryPhoneBit, DEOptionContentBackup), ResultOk);
    // Covers all drives of the target and not just the gallery, so a file written outside it, as
    // "..\\..\\escape" might cause, would fail the comparison. It is taken after the phone is
    // built in each round, so only the restore's changes count.
    const auto driveBefore = e2e::DriveSnapshot(to.Folder());
    EXPECT_EQ(RestoreFrom(Open("UF-TO"), path, MemoryPhoneBit, DEOptionContentRestore), c.result);
    auto expected = driveBefore;
    // The restored file keeps its subfolder and its time below the new folder. In the first case
    // the path is C/predefgallery/Qel Other/pics/a.jpg.
    if (!c.folder.empty()) expected["C/predefgallery/" + c.folder + "/pics/a.jpg"] = {"from", e2e::kGalleryTime};
    EXPECT_EQ(e2e::DriveSnapshot(to.Folder()), expected);
  }
}

TEST_F(UserFileBackup, ASecondFamilyPhoneGetsItsFoldersWithoutTrailingDotsAndAFeaturePhoneAsStored) {
  struct Case {
    uint32_t type;
    std::string root;
    std::map<std::string, std::string> restored;  // relative path, bytes
  } cases[] = {
      {0x2000010, "C:\\Quenor\\", {{"album/x.jpg", "x"}, {"trip/y.jpg", "y"}}},
      {0x1000001, "C:\\predefgallery\\", {{"album../x.jpg", "x"}, {"trip./y.jpg", "y"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string serial = "UF-DOTS-" + std::to_string(c.type);
    const sim::Device phone = AddGalleryPhone(
        serial, c.type, {{c.root + "album..\\x.jpg", "x"}, {c.root + "trip.\\y.jpg", "y"}}, false, false);
    void* handle = Open(serial);
    const std::u16string path = File(serial + ".xrb");
    ASSERT_EQ(BackUp(handle, path, MemoryPhoneBit), ResultOk);
    const fs::path gallery = Gallery(phone, c.type, MemoryPhoneBit);
    e2e::Wipe(gallery);
    ASSERT_EQ(RestoreFrom(handle, path, MemoryPhoneBit), ResultOk);
    std::map<std::string, std::string> restored;
    // Keeps only the bytes, since this test is about names; the times are left out of the
    // comparison.
    for (const auto& [name, file] : Snapshot(gallery)) restored[name] = file.bytes;
    EXPECT_EQ(restored, c.restored);
  }
}

TEST_F(UserFileBackup, AFileAboveOneKilobyteThatThePhoneHoldsWithItsSizeAndTimeIsNotWritten) {
  const sim::Device phone = AddGalleryPhone(
      "UF-SAME", 0x2000010,
      {{"C:\\Quenor\\k1024.bin", e2e::Pattern(1024, 5)}, {"C:\\Quenor\\k1025.bin", e2e::Pattern(1025, 6)}}, false,
      false);
  void* handle = Open("UF-SAME");
  const std::u16string path = File();
  ASSERT_EQ(BackUp(handle, path, MemoryPhoneBit), ResultOk);
  const fs::path gallery = phone.DriveFolder('C') / "Quenor";
  const auto before = Snapshot(gallery);
  // Same sizes and times, other bytes: only a rewrite brings the stored ones back.
  for (const auto& [name, file] : before) {
    { std::ofstream(gallery / name, std::ios::binary | std::ios::trunc) << std::string(file.bytes.size(), 'Q'); }
    fs::last_write_time(gallery / name, sim::FromFileTime(file.time));
  }
  ASSERT_EQ(RestoreFrom(handle, path, MemoryPhoneBit), ResultOk);
  const auto after = Snapshot(gallery);
  // At 1024 bytes the file is written again even though size and time match, so the stored bytes
  // are back.
  EXPECT_EQ(after.at("k1024.bin"), before.at("k1024.bin"));
  // At 1025 bytes the match of size and time is enough to skip the file, so the Q bytes survive
  // the restore.
  EXPECT_EQ(after.at("k1025.bin").bytes, std::string(1025, 'Q'));
}

TEST_F(UserFileBackup, AnUnreadableFileIsReportedForBothAttemptsAndLeftOut) {
  const sim::Device phone = AddGalleryPhone(
      "UF-BROKEN", 0x2000010, {{"C:\\Quenor\\a.jpg", "a"}, {"C:\\Quenor\\broken.jpg", "b"}}, false, false);
  sim::FaultControl(phone).FailReading("broken.jpg");
  void* handle = OpenWithCallback("UF-BROKEN");
  const std::u16string path = File();
  ASSERT_EQ(BackUp(handle, path, MemoryPhoneBit), ResultOk);
  AwaitEnd(DEOptionBackup);
  // One identical entry for each of the two attempts. The backup still succeeds, because a file
  // that cannot be read is left out and does not end the memory.
  const e2e::DeTold failure{DEOptionBackup | DEPhaseError, kUserFiles, kPhoneFile, ErrorTransferFailed, "broken.jpg"};
  EXPECT_EQ(Told(DEOptionBackup | DEPhaseError, kPhoneFile), (std::vector<e2e::DeTold>{failure, failure}));
  sim::FaultControl(phone).Clear();
  e2e::Wipe(phone.DriveFolder('C') / "Quenor");
  ASSERT_EQ(RestoreFrom(handle, path, MemoryPhoneBit), ResultOk);
  // Only a.jpg comes back: the unreadable file never entered the section, even though the fault is
  // cleared by now.
  EXPECT_EQ(Snapshot(phone.DriveFolder('C') / "Quenor").size(), 1u);
}

TEST_F(UserFileBackup, ACancelDuringALargeFileEndsTheBackupAndLeavesTheLaterMemories) {
  const sim::Device phone =
      AddGalleryPhone("UF-CANCEL", 0x2000010,
                      {{"C:\\Quenor\\big.bin", e2e::Pattern(5'000'000, 7)}, {"E:\\c.jpg", "card"}}, true, false);
  // Slows the copy so that the cancel can arrive while the large file is still being transferred.
  sim::FaultControl(phone).SlowTransfers(20);
  void* handle = OpenWithCallback("UF-CANCEL");
  const std::u16string path = File();
  uint32_t result = 0;
  // The backup call blocks, so it runs on its own thread while the test thread cancels it. The
  // result is read only after the join, which makes the plain variable enough.
  std::thread backup([&] { result = BackUp(handle, path, MemoryPhoneBit | MemoryCardBit); });
  // The copy's own progress: the transfer is running.
  const bool copying = log_.WaitFor([](const std::vector<e2e::DeTold>& told) {
    for (const e2e::DeTold& entry : told) {
      if (entry.status == (DEOptionBackup | DEPhaseProgress) && entry.text == "big.bin") return true;
    }
    return false;
  });
  EXPECT_EQ(DECancel(handle), ResultOk);
  backup.join();
  // Checked only after the cancel and the join. An ASSERT leaves the test at once, and destroying
  // a thread that is still joinable would terminate the whole process.
  ASSERT_TRUE(copying);
  EXPECT_EQ(result, ErrorCancelled);
  AwaitEnd(DEOptionBackup);
  // A cancel is told once with detail 0, for the operation and not for a memory. The end
  // notification awaited above still follows it.
  EXPECT_EQ(Told(DEOptionBackup | DEPhaseError, 0),
            (std::vector<e2e::DeTold>{{DEOptionBackup | DEPhaseError, kUserFiles, 0, ErrorCancelled, "<null>"}}));
  EXPECT_TRUE(Told(DEOptionBackup | DEPhaseSectionBegin, MemoryCardBit).empty());
  EXPECT_TRUE(fs::is_empty(fs::path(Root()) / "Temp"));
}

// A backup that does not succeed leaves the path as it was: an earlier
// file unchanged byte for byte, no file where there was none, and nothing
// beside either. Cancelled within a large file, the phone gone within the
// phone memory, and the PC's drive full within the files.
TEST_F(UserFileBackup, AFailedBackupLeavesThePathAsItWas) {
  const sim::Device phone = AddGalleryPhone("UF-KEEP", 0x2000010,
                                            {{"C:\\Quenor\\a.jpg", e2e::Pattern(200'000, 1)},
                                             {"C:\\Quenor\\b.jpg", e2e::Pattern(200'000, 2)},
                                             {"C:\\Quenor\\c.jpg", e2e::Pattern(200'000, 3)},
                                             {"C:\\Quenor\\big.bin", e2e::Pattern(5'000'000, 4)}},
                                            false, false);
  void* handle = OpenWithCallback("UF-KEEP");
  ASSERT_EQ(BackUp(handle, File(), MemoryPhoneBit), ResultOk);
  const auto earlier = Contents();
  ASSERT_TRUE(earlier.has_value());
  // The folder's file list is compared after each failure, so a partial or helper file left beside
  // the backup would be noticed.
  const std::vector<std::string> files = FolderFiles();
  struct Case {
    const char* what;
    std::function<uint32_t(const std::u16string& path)> backUp;
    // The cancel and the lost phone give the API's own codes. The full drive comes through as the
    // Windows error wrapped in an HRESULT, cast because HRESULT is signed while the calls return
    // an unsigned value.
    uint32_t result;
  } cases[] = {
      {"cancelled",
       [&](const std::u16string& path) {
         sim::FaultControl(phone).SlowTransfers(20);
         // Earlier runs have already told progress for big.bin. Without clearing, the wait below
         // would be met at once and the cancel could come before this copy has begun.
         log_.Clear();
         uint32_t result = 0;
         std::thread backup([&] { result = BackUp(handle, path, MemoryPhoneBit); });
         // EXPECT and not ASSERT: an ASSERT returns without a value, which a lambda returning
         // uint32_t does not allow, and it would also skip the join.
         EXPECT_TRUE(log_.WaitFor([](const std::vector<e2e::DeTold>& told) {
           return std::any_of(told.begin(), told.end(), [](const e2e::DeTold& entry) {
             return entry.status == (DEOptionBackup | DEPhaseProgress) && entry.text == "big.bin";
           });
         }));
         EXPECT_EQ(DECancel(handle), ResultOk);
         backup.join();
         return result;
       },
       ErrorCancelled},
      {"connection lost",
       [&](const std::u16string& path) {
         sim::FaultControl(phone).LoseConnectionAfter(6);
         return BackUp(handle, path, MemoryPhoneBit);
       },
       ErrorConnectionLost},
      {"drive full",
       [&](const std::u16string& path) {
         // Room for the first file; the second does not fit.
         const e2e::FileSizeLimit full(300'000);
         // The first file's 200,000 bytes fit under 300,000, but with the second the file would
         // need 400,000, so the write fails partway through the files.
         return BackUp(handle, path, MemoryPhoneBit);
       },
       static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_DISK_FULL))},
  };
  for (const Case& c : cases) {
    // Each failure runs against a path that holds the earlier backup and against one where no file
    // exists yet.
    for (const char* name : {"backup.xrb", "new.xrb"}) {
      SCOPED_TRACE(std::string(c.what) + " into " + name);
      EXPECT_EQ(c.backUp(File(name)), c.result);
      // Faults stay set until cleared, so this must happen before the next case sets its own.
      sim::FaultControl(phone).Clear();
      AwaitEnd(DEOptionBackup);
      EXPECT_EQ(Contents(), earlier);
      EXPECT_EQ(FolderFiles(), files);
      EXPECT_TRUE(fs::is_empty(fs::path(Root()) / "Temp"));
    }
  }
}

TEST_F(UserFileBackup, AConnectionLostMidMemoryEndsTheCall) {
  const sim::Device phone = AddGalleryPhone(
      "UF-LOST", 0x2000010,
      {{"C:\\Quenor\\a.jpg", "a"}, {"C:\\Quenor\\b.jpg", "b"}, {"C:\\Quenor\\c.jpg", "c"}, {"E:\\d.jpg", "d"}}, true,
      false);
  void* handle = OpenWithCallback("UF-LOST");
  // The session, the top level, the gallery root and its tree, then a file
  // or two: the phone goes away within the phone memory's files.
  sim::FaultControl(phone).LoseConnectionAfter(5);
  EXPECT_EQ(BackUp(handle, File(), MemoryPhoneBit | MemoryCardBit), ErrorConnectionLost);
  AwaitEnd(DEOptionBackup);
  // Shows that the phone was lost after the first file had begun, and not during the listing.
  EXPECT_FALSE(Told(DEOptionBackup | DEPhaseSectionBegin, kPhoneFile).empty());
  // The lost connection is also told for the memory as a whole. Unlike an unreadable file it ends
  // the call, so the card is never begun.
  EXPECT_EQ(Told(DEOptionBackup | DEPhaseError, MemoryPhoneBit).at(0).value, ErrorConnectionLost);
  EXPECT_TRUE(Told(DEOptionBackup | DEPhaseSectionBegin, MemoryCardBit).empty());
}

// Every file that does not come back is told, twice (two attempts), also
// one whose folder cannot be made, and the call fails with the first code.
TEST_F(UserFileBackup, FullStorageOnRestoreIsReportedForEveryFileAndFailsTheCall) {
  // Covers a small file, one large enough for a temporary file, and files one and two folders
  // deep, whose folders must be made before they can be written.
  const sim::Device phone = AddGalleryPhone("UF-FULL", 0x2000010,
                                            {{"C:\\Quenor\\a.jpg", "a"},
                                             {"C:\\Quenor\\big.bin", e2e::Pattern(5'000'000, 8)},
                                             {"C:\\Quenor\\trip\\b.jpg", "b"},
                                             {"C:\\Quenor\\trip\\day 2\\c.jpg", "c"}},
                                            false, false);
  void* handle = OpenWithCallback("UF-FULL");
  const std::u16string path = File();
  ASSERT_EQ(BackUp(handle, path, MemoryPhoneBit), ResultOk);
  const fs::path gallery = phone.DriveFolder('C') / "Quenor";
  e2e::Wipe(gallery);
  sim::FaultControl(phone).FillStorage(true);
  // Waiting first keeps late notifications of the backup from landing in the log after it has been
  // cleared for the restore.
  AwaitEnd(DEOptionBackup);
  log_.Clear();
  EXPECT_EQ(RestoreFrom(handle, path, MemoryPhoneBit), ErrorDeviceFull);
  AwaitEnd(DEOptionRestore);
  // Counts the errors by file name, so a file reported once, three times or not at all shows up by
  // name.
  std::map<std::string, size_t> reported;
  for (const e2e::DeTold& told : Told(DEOptionRestore | DEPhaseError, kPhoneFile)) {
    EXPECT_EQ(told.value, ErrorDeviceFull) << told;
    ++reported[told.text];
  }
  EXPECT_EQ(reported, (std::map<std::string, size_t>{
                          {"a.jpg", 2}, {"big.bin", 2}, {"trip\\b.jpg", 2}, {"trip\\day 2\\c.jpg", 2}}));
  // The memory itself is reported with the same code as its files, beside their own entries.
  EXPECT_EQ(Told(DEOptionRestore | DEPhaseError, MemoryPhoneBit).at(0).value, ErrorDeviceFull);
  EXPECT_TRUE(Snapshot(gallery).empty());
  EXPECT_TRUE(fs::is_empty(fs::path(Root()) / "Temp"));
}

TEST_F(UserFileBackup, ARunTellsItsStepsAsOptionsAndPhase) {
  AddGalleryPhone("UF-TOLD", 0x2000010,
                  {{"C:\\Quenor\\a.txt", "abc"},
                   {"C:\\Quenor\\big.bin", e2e::Pattern(5'000'000, 9)},
                   {"C:\\Quenor\\broken.bin", e2e::Pattern(5'000'000, 10)}},
                  false, false);
  // Reaches the phone through its folder below the test root, since the device AddGalleryPhone
  // returned was not kept.
  sim::FaultControl(sim::Device(fs::path(Root()) / "world" / "UF-TOLD")).FailReading("broken.bin");
  void* handle = OpenWithCallback("UF-TOLD");
  DE_ITEMS items = Items(kUserFiles, MemoryPhoneBit, 0, 0);
  // Called directly because the options are 5, backup and content backup together, while the
  // BackUp helper would put the memory in the content pair for anything but a plain backup. The
  // low byte of every status then carries the 5, as in 0x105.
  ASSERT_EQ(DEBackup(handle, 5, &items, File().c_str()), ResultOk);
  AwaitEnd(5);
  // The keep-alive may repeat the connecting phase, and the copies tell their
  // percent as often as they go: both are left out of the table.
  std::vector<e2e::DeTold> told;
  std::vector<uint32_t> bigPercents;
  bool copying = false;
  for (const e2e::DeTold& entry : log_.Entries()) {
    // Drops a repeat only if it directly follows another 0x1305. One at any other place stays in
    // the list and fails the comparison.
    if (entry.status == 0x1305 && !told.empty() && told.back().status == 0x1305) continue;
    if (entry.text == "big.bin" && entry.status == 0x105) copying = true;
    // Closes the window that big.bin's 0x105 opened. This entry and the 99 told after it are
    // therefore kept in the table, while the copy's percents before it go to bigPercents.
    if (entry.text == "big.bin" && entry.status == 0x1805) copying = false;
    if (copying && entry.status == 0x205) {
      bigPercents.push_back(entry.value);
      continue;
    }
    told.push_back(entry);
  }
  // The total is 10,000,003 bytes. The running sum gives 0 after a.txt, 50 after big.bin and a
  // value at or next to 100 after broken.bin, whose size counts although it was never read.
  e2e::MemoryProgress progress(3 + 5'000'000 + 5'000'000);
  auto after = [&](uint64_t bytes) { return progress.After(bytes); };
  const uint32_t d = MemoryPhoneBit;
  const uint32_t f = kPhoneFile;
  const uint32_t c = kUserFiles;
  const uint32_t lost = ErrorTransferFailed;
  // Begins and ends nest as run, memory and file. The small a.txt has neither 0x1805 nor 99.
  // broken.bin appears twice, once per attempt, and each attempt of this large file tells two
  // errors; its progress follows only after the second. The after calls add up, so the rows must
  // stay in this order.
  const std::vector<e2e::DeTold> expected = {
      {0x805, 0, 0, 1, "<null>"},
      {0x1305, c, 0, 0, "<null>"},
      {0x1405, c, 0, 0, "<null>"},
      {0x105, c, 0, 1, "<null>"},
      {0x105, c, d, 0, "<null>"},
      {0x105, c, f, 0, "a.txt"},
      {0x305, c, f, 0, "a.txt"},
      {0x205, c, d, after(3), "<null>"},
      {0x105, c, f, 0, "big.bin"},
      {0x1805, c, f, 0, "big.bin"},
      {0x205, c, f, 99, "big.bin"},
      {0x305, c, f, 0, "big.bin"},
      {0x205, c, d, after(5'000'000), "<null>"},
      {0x105, c, f, 0, "broken.bin"},
      {0x505, c, d, 0, "<null>"},
      {0x605, c, f, lost, "broken.bin"},
      {0x605, c, f, lost, "broken.bin"},
      {0x305, c, f, 0, "broken.bin"},
      {0x105, c, f, 0, "broken.bin"},
      {0x505, c, d, 0, "<null>"},
      {0x605, c, f, lost, "broken.bin"},
      {0x605, c, f, lost, "broken.bin"},
      {0x305, c, f, 0, "broken.bin"},
      {0x205, c, d, after(5'000'000), "<null>"},
      {0x305, c, d, 0, "<null>"},
      {0x305, c, 0, 0, "<null>"},
  };
  EXPECT_EQ(told, expected);
  // Guards the call of back() below, which is undefined on an empty vector.
  ASSERT_FALSE(bigPercents.empty());
  // How many percents the copy tells is left open; they only must never fall and must finish at
  // 100.
  EXPECT_TRUE(std::is_sorted(bigPercents.begin(), bigPercents.end()));
  EXPECT_EQ(bigPercents.back(), 100u);
}

}  // namespace
