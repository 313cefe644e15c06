// The item-level restore of feature phones over damaged or foreign records,
// a cancel in the middle of a commit, a lost connection, and the bookmark
// rules: the access method, and stored paths that try to leave their root.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <set>

#include "e2e/ItemLevelWorld.h"
#include "platform/Files.h"
#include "sim/phone/BookmarkFiles.h"
#include "sim/phone/Faults.h"
#include "sim/phone/Wipe.h"
#include "tests/backup/ContainerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using backuptest::Bytes;
using e2e::DeTold;

std::atomic<void*> CancelledHandle{nullptr};

// Cancels the call at the first progress of a bookmark restore, which only
// its commit reports.
uint32_t CancelAtCommit(void* handle, uint32_t status, uint32_t content, uint32_t, uint32_t, const char16_t*) {
  if (status == (DEOptionContentRestore | DEPhaseProgress) && content == BackupBookmarksBit &&
      CancelledHandle.exchange(nullptr) == handle) {
    DECancel(handle);
  }
  return 0;
}

class ItemLevelFaults : public e2e::ItemLevelWorld {
 protected:
  // Overwrites the u32 `before` bytes ahead of the first occurrence of
  // `needle` (after `from`) in the file.
  void Patch(const std::u16string& file, const std::string& needle, size_t before, uint32_t value,
             const std::string& from = {}) {
    const std::string host = platform::ToUtf8(file.c_str());
    Bytes bytes = backuptest::ReadBytesOf(host);
    const std::string text(bytes.begin(), bytes.end());
    const size_t start = from.empty() ? 0 : text.find(from);
    ASSERT_NE(start, std::string::npos);
    const size_t at = text.find(needle, start);
    ASSERT_NE(at, std::string::npos) << needle;
    ASSERT_GE(at, before);
    std::memcpy(bytes.data() + at - before, &value, sizeof(value));
    backuptest::WriteBytesTo(host, bytes);
  }
  static std::string Utf16(const std::string& ascii) {
    std::string wide;
    for (char c : ascii) wide += std::string{c, '\0'};
    return wide;
  }
  // Contacts and notes, the contents most tests here back up.
  static DE_ITEMS ContactsAndNotes() {
    return Items(0, 0, BackupContactsBit | BackupCalendarBit, BackupSubNotes);
  }
  // A feature phone with `contacts` contacts and `notes` notes, backed up
  // into File(), with its handle (null when the backup failed).
  struct BackedUpPhone {
    sim::Device phone;
    void* handle;
  };
  BackedUpPhone WithContactsAndNotesBackedUp(const std::string& serial, uint32_t contacts, uint32_t notes) {
    const sim::Device phone = AddFeaturePhone(serial);
    AddContacts(phone, contacts);
    AddCalendar(phone, 0, 0, notes);
    return {phone, BackedUp(serial, ContactsAndNotes())};
  }
  // A handle with the log's callback on the phone, after a backup of
  // `items` into File(); null when the backup failed.
  void* BackedUp(const std::string& serial, DE_ITEMS items) {
    void* handle = OpenWithCallback(serial);
    return DEBackup(handle, DEOptionContentBackup, &items, File().c_str()) == ResultOk ? handle : nullptr;
  }
  bool Told(const DeTold& expected) {
    const std::vector<DeTold> entries = log_.Entries();
    return std::find(entries.begin(), entries.end(), expected) != entries.end();
  }
  static size_t CountOf(const e2e::ItemTexts& texts, const std::string& needle) {
    return std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(needle) != t.npos; });
  }
  // Every file and folder of the phone's drive C outside the bookmark root.
  static std::set<std::string> OutsideBookmarks(const sim::Device& phone) {
    std::set<std::string> found;
    const fs::path root = sim::BookmarkHostFolder(phone);
    for (const auto& entry : fs::recursive_directory_iterator(phone.DriveFolder('C'))) {
      const std::string path = entry.path().string();
      if (path.rfind(root.string(), 0) != 0) found.insert(path);
    }
    return found;
  }
};

TEST_F(ItemLevelFaults, RecordsTheContentClassesRefuseAreLeftOutAndTheRestCommitted) {
  DE_ITEMS items = ContactsAndNotes();
  const std::u16string file = File();
  const auto [phone, handle] = WithContactsAndNotesBackedUp("QEL-REF", 3, 2);
  ASSERT_NE(handle, nullptr);
  // Another writer's versit size, and a note record of another size.
  Patch(file, "BEGIN:VCARD", 12, 16, "Person 0");
  Patch(file, Utf16("note 1"), 6, 20);
  sim::WipeContents(phone);
  log_.Clear();
  EXPECT_EQ(DERestore(handle, DEOptionContentRestore, &items, file.c_str()), ResultOk);
  const e2e::ItemTexts contacts = ContentItems(U("QEL-REF"), ContentContacts);
  EXPECT_EQ(contacts.size(), 2u);
  EXPECT_EQ(CountOf(contacts, "Person 0"), 1u);
  EXPECT_EQ(CountOf(contacts, "Person 2"), 1u);
  const e2e::ItemTexts notes = ContentItems(U("QEL-REF"), ContentNotes);
  EXPECT_EQ(notes, (e2e::ItemTexts{"\\|note 0"}));
  // A restore tells no error of single records.
  for (const DeTold& told : log_.Entries()) EXPECT_NE(told.status & DEPhaseMask, DEPhaseError) << told;
}

TEST_F(ItemLevelFaults, ARecordRunningPastItsSectionCommitsNothingOfItsContent) {
  DE_ITEMS items = ContactsAndNotes();
  const std::u16string file = File();
  const auto [phone, handle] = WithContactsAndNotesBackedUp("QEL-LONG", 3, 1);
  ASSERT_NE(handle, nullptr);
  // The third contact's length reaches far past the section.
  Patch(file, "BEGIN:VCARD", 4, 0x7FFFFFF0, "Person 1");
  sim::WipeContents(phone);
  log_.Clear();
  EXPECT_EQ(DERestore(handle, DEOptionContentRestore, &items, file.c_str()), ErrorBadSection);
  EXPECT_TRUE(ContentItems(U("QEL-LONG"), ContentContacts).empty());
  EXPECT_TRUE(Told({DEOptionContentRestore | DEPhaseError, BackupContactsBit, 0, ErrorBadSection, "<null>"}));
  // The next content still runs.
  EXPECT_EQ(ContentItems(U("QEL-LONG"), ContentNotes).size(), 1u);
}

// A section the file lists but that does not open is a failure of the
// restore, and the contents after it still come back.
TEST_F(ItemLevelFaults, ASectionThatDoesNotOpenFailsTheRestore) {
  DE_ITEMS items = ContactsAndNotes();
  const std::u16string file = File();
  const auto [phone, handle] = WithContactsAndNotesBackedUp("QEL-SHUT", 2, 1);
  ASSERT_NE(handle, nullptr);
  // The contacts section is the first; its GUID no longer matches the table.
  const std::string host = platform::ToUtf8(file.c_str());
  Bytes bytes = backuptest::ReadBytesOf(host);
  bytes.at(backup::kXrbSignatureBlockSize) ^= 0xFF;
  backuptest::WriteBytesTo(host, bytes);
  sim::WipeContents(phone);
  log_.Clear();
  EXPECT_EQ(DERestore(handle, DEOptionContentRestore, &items, file.c_str()), ErrorBadSection);
  EXPECT_TRUE(ContentItems(U("QEL-SHUT"), ContentContacts).empty());
  EXPECT_EQ(ContentItems(U("QEL-SHUT"), ContentNotes).size(), 1u);
}

TEST_F(ItemLevelFaults, ACancelDuringARestoreCommitStopsIt) {
  const sim::Device phone = AddFeaturePhone("QEL-CAN");
  DE_ITEMS items = Items(0, 0, BackupBookmarksBit, 0);
  const std::u16string file = File();
  void* handle = BackedUp("QEL-CAN", items);
  ASSERT_NE(handle, nullptr);
  sim::WipeContents(phone);
  sim::FaultControl(phone).SlowTransfers(200);
  ASSERT_EQ(DERegisterNotifyCallback(handle, DERegister, &CancelAtCommit), ResultOk);
  CancelledHandle = handle;
  EXPECT_EQ(DERestore(handle, DEOptionContentRestore, &items, file.c_str()), ErrorCancelled);
  EXPECT_EQ(CancelledHandle.load(), nullptr) << "the commit reported no progress";
  EXPECT_LT(ContentItems(U("QEL-CAN"), ContentBookmarks).size(), 5u);
}

TEST_F(ItemLevelFaults, ALostConnectionEndsTheBackupInsideItsContent) {
  const sim::Device phone = AddFeaturePhone("QEL-LOST");
  AddContacts(phone, 5);
  AddCalendar(phone, 2, 0, 0);
  void* handle = OpenWithCallback("QEL-LOST");
  sim::FaultControl(phone).LoseConnectionAfter(3);
  DE_ITEMS items = Items(0, 0, BackupContactsBit | BackupCalendarBit, BackupSubCalendar);
  EXPECT_EQ(DEBackup(handle, DEOptionContentBackup, &items, File().c_str()), ErrorConnectionLost);
  EXPECT_TRUE(Told({DEOptionContentBackup | DEPhaseError, BackupContactsBit, 0, ErrorConnectionLost, "<null>"}));
  for (const DeTold& told : log_.Entries()) EXPECT_NE(told.content, BackupCalendarBit) << told;
}

// A full PC drive loses the section that does not fit: the backup answers
// the drive's failure, though the filter let the contents go on, and the
// file of the earlier backup at the path stays as it was.
TEST_F(ItemLevelFaults, AFullDriveFailsTheBackupAndKeepsTheEarlierFile) {
  DE_ITEMS items = ContactsAndNotes();
  const auto [phone, handle] = WithContactsAndNotesBackedUp("QEL-FULL", 20, 40);
  ASSERT_NE(handle, nullptr);
  const auto earlier = Contents();
  ASSERT_TRUE(earlier.has_value());
  const std::vector<std::string> files = FolderFiles();
  log_.Clear();
  uint32_t result = 0;
  {
    // The contacts fit, the notes after them do not.
    const e2e::FileSizeLimit full(earlier->size() - 400);
    result = DEBackup(handle, DEOptionContentBackup, &items, File().c_str());
  }
  const uint32_t diskFull = static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  EXPECT_EQ(result, diskFull);
  const DeTold notesLost{DEOptionContentBackup | DEPhaseError, BackupCalendarBit, BackupSubNotes, diskFull, "<null>"};
  EXPECT_TRUE(log_.WaitFor([&](const std::vector<DeTold>& told) {
    return std::find(told.begin(), told.end(), notesLost) != told.end();
  }));
  EXPECT_FALSE(Told({DEOptionContentBackup | DEPhaseError, BackupContactsBit, 0, diskFull, "<null>"}));
  EXPECT_EQ(Contents(), earlier);
  EXPECT_EQ(FolderFiles(), files);
}

// A restore onto a full phone brings nothing back and says so: each content
// reports its failure, and the call answers the first.
TEST_F(ItemLevelFaults, ARestoreOntoAFullPhoneFails) {
  DE_ITEMS items = ContactsAndNotes();
  const auto [phone, handle] = WithContactsAndNotesBackedUp("QEL-FULLPHONE", 3, 2);
  ASSERT_NE(handle, nullptr);
  sim::WipeContents(phone);
  sim::FaultControl(phone).FillStorage(true);
  log_.Clear();
  const uint32_t result = DERestore(handle, DEOptionContentRestore, &items, File().c_str());
  EXPECT_EQ(result & 0x80000000u, 0x80000000u) << std::hex << result;
  const auto failed = [](uint32_t content, uint32_t detail) {
    return [content, detail](const std::vector<DeTold>& told) {
      return std::any_of(told.begin(), told.end(), [&](const DeTold& entry) {
        return entry.status == (DEOptionContentRestore | DEPhaseError) && entry.content == content &&
               entry.detail == detail && (entry.value & 0x80000000u) != 0;
      });
    };
  };
  EXPECT_TRUE(log_.WaitFor(failed(BackupContactsBit, 0)));
  EXPECT_TRUE(log_.WaitFor(failed(BackupCalendarBit, BackupSubNotes)));
  sim::FaultControl(phone).Clear();
  EXPECT_TRUE(ContentItems(U("QEL-FULLPHONE"), ContentContacts).empty());
  EXPECT_TRUE(ContentItems(U("QEL-FULLPHONE"), ContentNotes).empty());
}

TEST_F(ItemLevelFaults, BookmarksNeedTheirAccessByFiles) {
  const sim::Device phone = AddFeaturePhone("QEL-BKM");
  DE_ITEMS items = Items(0, 0, BackupBookmarksBit, 0);
  const std::u16string file = File();
  void* handle = BackedUp("QEL-BKM", items);
  ASSERT_NE(handle, nullptr);
  sim::WipeContents(phone);
  phone.Update([](sim::DeviceDescription& description) {
    for (auto& capability : description.capabilities) {
      if (capability.name == "Zintra_MSGServer") capability.value = "0";
    }
  });
  log_.Clear();
  void* reopened = OpenWithCallback("QEL-BKM");
  // The code the restore steps give when no content class can be made, which ends the call.
  EXPECT_EQ(DERestore(reopened, DEOptionContentRestore, &items, file.c_str()), ErrorOutOfMemory);
  EXPECT_TRUE(Told({DEOptionContentRestore | DEPhaseError, BackupBookmarksBit, 0, ErrorOutOfMemory, "<null>"}));
  log_.Clear();
  EXPECT_EQ(DEBackup(reopened, DEOptionContentBackup, &items, File("second.xrb").c_str()), ResultOk);
  // Refused before the phone is reached.
  const std::vector<DeTold> told = log_.Entries();
  ASSERT_GE(told.size(), 4u);
  EXPECT_EQ(told[1], (DeTold{DEOptionContentBackup | DEPhaseSectionBegin, BackupBookmarksBit, 0, 0, "<null>"}));
  EXPECT_EQ(told[2], (DeTold{DEOptionContentBackup | DEPhaseError, BackupBookmarksBit, 0, ErrorNotSupported, "<null>"}));
}

TEST_F(ItemLevelFaults, AStoredBookmarkPathCannotLeaveTheBookmarkRoot) {
  const sim::Device phone = AddFeaturePhone("QEL-DOTS");
  DE_ITEMS items = Items(0, 0, BackupBookmarksBit, 0);
  const std::u16string file = File();
  void* handle = BackedUp("QEL-DOTS", items);
  ASSERT_NE(handle, nullptr);
  // "Home" becomes "..\x", and "Work" "..\.."
  Patch(file, Utf16("Home"), 0, 0x002E002E);
  Patch(file, Utf16("me"), 0, 0x0078005C, Utf16(".."));
  Patch(file, Utf16("Work"), 0, 0x002E002E);
  Patch(file, Utf16("rk"), 0, 0x002E005C, Utf16(".."));
  sim::WipeContents(phone);
  const std::set<std::string> outside = OutsideBookmarks(phone);
  EXPECT_EQ(DERestore(handle, DEOptionContentRestore, &items, file.c_str()), ResultOk);
  EXPECT_EQ(OutsideBookmarks(phone), outside);
  // The folders whose paths stay inside come back.
  const e2e::ItemTexts restored = ContentItems(U("QEL-DOTS"), ContentBookmarks);
  EXPECT_EQ(CountOf(restored, "Quenor"), 1u);
  EXPECT_EQ(CountOf(restored, "Old wiki"), 1u);
  EXPECT_EQ(CountOf(restored, "Recipes"), 0u);
  EXPECT_EQ(CountOf(restored, "Timesheet"), 0u);
}

}  // namespace
