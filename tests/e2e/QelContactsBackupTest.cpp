// The phonebook of a feature phone through the full backup and restore
// exports (device word 1): every field of every entry and record comes back
// after a factory reset, with its files written again and registered anew;
// no fault at any step loses what the phone or the file held; refused
// entries, walks that come round and folders a file names are handled
// soundly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/LostConnection.h"
#include "e2e/QelContactsWorld.h"

namespace {

using backuptest::Bytes;
using e2e::DeTold;
using e2e::PbAddress;
using e2e::PbDate;
using e2e::PbFile;
using e2e::PbNumber;
using e2e::PbText;
using e2e::PhoneEntry;

// Every type an entry of the phone memory stores, over three entries (the
// name rule keeps a full name only where no first or last name is).
std::vector<sim::PhonebookEntry> EveryTypeEntries() {
  std::vector<sim::PhonebookValue> first = {PbText(0x46, u"Ann"), PbText(0x47, u"Lee"),
                                            PbText(PhonebookTypeNumber, u"+44 1", 1),
                                            PbText(PhonebookTypeNumber, u"+44 2", 12)};
  for (uint8_t type : {0x08, 0x09, 0x0A, 0x12, 0x2C, 0x34, 0x35, 0x36, 0x38, 0x39, 0x3E, 0x3F, 0x48, 0x49, 0x52,
                       0x53, 0x54, 0x55, 0x56}) {
    first.push_back(PbText(type, u"text of " + platform::Utf8ToUtf16(std::to_string(type)) + u"\r\n%"));
  }
  std::vector<sim::PhonebookValue> second = {PbText(PhonebookTypeName, u"Bob Full"), PbDate(1980, 5, 17),
                                             PbAddress({u"PO 1", u"ext", u"Main St 2", u"Town", u"Region", u"UK"}),
                                             PbFile(0x33, 1), PbFile(0x37, 3), PbFile(0x45, 2)};
  uint32_t number = 0x10203040;
  for (uint8_t type : {0x0C, 0x19, 0x1C, 0x1E, 0x28, 0x2F, 0x40}) second.push_back(PbNumber(type, number++));
  second.push_back(PbNumber(PhonebookTypeRecordReference, 2));
  std::vector<sim::PhonebookValue> third = {PbText(PhonebookTypeName, u"Only Name"), PbFile(0x33, 1)};
  return {PhoneEntry(first), PhoneEntry(second), PhoneEntry(third)};
}

std::vector<sim::PhonebookRecord> PictureRecords() {
  return {{3, {PbText(0x07, u"Family"), PbFile(0x33, 2), PbNumber(0x1C, 7)}},
          {10, {PbText(0x34, u"Work"), PbFile(0x37, 3), PbNumber(0x40, 0xFFFFFFFF)}},
          {11, {PbText(0x48, u"Gym"), PbNumber(0x43, 1), PbFile(0x45, 1), PbText(0x49, u"x")}}};
}

// The contacts as the content-access family reads them, each card's lines
// in an order of their own and without the field numbers: a restore writes
// the names last, so the phone numbers the fields anew.
e2e::ItemTexts WithoutFieldNumbers(const e2e::ItemTexts& items) {
  e2e::ItemTexts cards;
  for (const std::string& item : items) {
    std::string bare = item;
    const std::string numbered = ";X-CRANDEL-ID=";
    for (size_t at = bare.find(numbered); at != std::string::npos; at = bare.find(numbered, at)) {
      const size_t end = bare.find_first_not_of("0123456789,", at + numbered.size());
      bare.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
    std::vector<std::string> lines;
    std::istringstream in(bare);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string card;
    for (const std::string& line : lines) card += line + "\n";
    cards.push_back(card);
  }
  return cards;
}

class QelContactsBackup : public e2e::QelContactsWorld {
 protected:
  void Fill() {
    RegisterFiles();
    Store().Add(EveryTypeEntries());
    Store().Add({{PhonebookMemorySim, 0, 0, {PbText(PhonebookTypeName, u"On the SIM")}}});
    Store().AddRecords(PictureRecords());
  }
  void ResetWithoutFiles() {
    sim::ResetPhone(*phone_);
    for (const char16_t* path :
         {u"\\\\C:\\Pictures\\ann.jpg", u"\\\\C:\\Pictures\\bob.png", u"\\\\C:\\Tones\\ring.mid"}) {
      RemovePhoneFile(path);
    }
  }
};

TEST_F(QelContactsBackup, EveryFieldAndFileComesBackAfterAResetUnderNewIds) {
  Fill();
  const e2e::PhonebookSnapshot before = Snapshot();
  const e2e::ItemTexts contactsBefore = WithoutFieldNumbers(ContentItems(u"QEL-PB", ContentContacts));
  ASSERT_EQ(before.entries.size(), 3u);
  void* handle = OpenWithCallback(kSerial);
  ASSERT_EQ(Backup(handle), ResultOk);
  WaitForEnd(0x1601);

  ResetWithoutFiles();
  ASSERT_TRUE(Store().Entries().empty());
  ASSERT_TRUE(Store().Records().empty());
  ASSERT_EQ(PhoneFile(u"\\\\C:\\Pictures\\ann.jpg"), "<none>");
  log_.Clear();
  ASSERT_EQ(Restore(handle), ResultOk);
  WaitForEnd(0x1702);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_TRUE(Store().Entries(PhonebookMemorySim).empty()) << "the SIM is no part of the section";
  for (const auto& [id, path] : Store().Pictures()) EXPECT_GT(id, 3u) << "registered anew";
  EXPECT_EQ(Store().Pictures().size(), 3u) << "one registration per file";
  EXPECT_EQ(PhoneFile(u"\\\\C:\\Pictures\\bob.png"), std::string("bob\0png", 7));
  EXPECT_EQ(WithoutFieldNumbers(ContentItems(u"QEL-PB", ContentContacts)), contactsBefore);
  EXPECT_TRUE(ToldWith(0x602, 1).empty() && ToldWith(0x602, 8).empty()) << "nothing was refused";
}

class QelContactsFaults : public QelContactsBackup {
 protected:
  // A small phone: a record with a picture, three entries, one with a
  // picture; `beforeBackup` changes the phone once it is described.
  void* BackedUp(const std::function<void()>& beforeBackup = {}) {
    RegisterFiles();
    Store().AddRecords({{4, {PbText(0x07, u"Family"), PbFile(0x33, 2)}}});
    Store().Add({PhoneEntry({PbText(0x07, u"Ann"), PbFile(0x33, 1), PbText(PhonebookTypeNumber, u"+1", 1)}),
                 PhoneEntry({PbText(0x07, u"Bob")}), PhoneEntry({PbText(0x07, u"Cy"), PbNumber(0x1C, 9)})});
    before_ = Snapshot();
    if (beforeBackup) beforeBackup();
    void* handle = OpenWithCallback(kSerial);
    EXPECT_EQ(Backup(handle), ResultOk);
    EXPECT_TRUE(log_.WaitForStatus(0x1601));
    good_ = FileBytes();
    return handle;
  }
  // A restore that failed: answered, the file as it was, and the next
  // restore brings everything back.
  void ExpectRecovered(void* handle, uint32_t result) {
    EXPECT_TRUE(static_cast<int32_t>(result) < 0) << std::hex << result;
    WaitForEnd(0x1702);
    EXPECT_EQ(FileBytes(), good_);
    ASSERT_EQ(Restore(handle), ResultOk);
    EXPECT_EQ(Snapshot(), before_);
  }

  e2e::PhonebookSnapshot before_;
  Bytes good_;
};

TEST_F(QelContactsFaults, ALostConnectionAtAnyMessageOfABackupLeavesTheEarlierFile) {
  void* handle = BackedUp();
  const uint32_t calls = e2e::LoseConnectionAtEachMessage(
      *phone_, log_, 60, [&] { return Backup(handle); },
      [&](uint32_t) {
        WaitForEnd(0x1601);
        EXPECT_EQ(FileBytes(), good_);
      });
  EXPECT_GE(calls, 10u) << "every message of the backup was reached";
}

TEST_F(QelContactsFaults, ALostConnectionAtAnyMessageOfARestoreLosesNothing) {
  void* handle = BackedUp();
  const uint32_t calls = e2e::LoseConnectionAtEachMessage(
      *phone_, log_, 60, [&] { return Restore(handle); }, [&](uint32_t result) { ExpectRecovered(handle, result); });
  EXPECT_EQ(Snapshot(), before_);
  EXPECT_GE(calls, 10u) << "every message of the restore was reached";
}

TEST_F(QelContactsFaults, PhoneRefusalsOnRestoreAreAnsweredAndLoseNothing) {
  struct Case {
    const char* what;
    std::function<void()> fault;
    uint32_t result;
  };
  // A restore's phonebook messages: the clear (0x301, 0x308, 0x302), the
  // record's file registration (0x6D02) and 0x30D, then 0x301, the first
  // entry's registration and the three 0x304.
  const Case cases[] = {
      {"a registration refused",
       [&] { Store().AnswerNext(PhonebookStatusStoreFailed, 1, 3); },
       ErrorDeviceRequest},
      {"storage full for the files",
       [&] { sim::FaultControl(*phone_).FillStorage(true); }, ErrorOutOfMemory},
      {"the memory full at the second entry, which stops",
       [&] { Store().AnswerNext(PhonebookStatusMemoryFull, 1, 8); }, ErrorOutOfMemory},
      {"one entry refused, the others written",
       [&] { Store().AnswerNext(PhonebookStatusBadField, 1, 8); }, ErrorUnexpected},
  };
  void* handle = BackedUp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.Clear();
    c.fault();
    const uint32_t result = Restore(handle);
    sim::FaultControl(*phone_).Clear();
    Store().AnswerNext(0, 0);
    EXPECT_EQ(result, c.result) << std::hex << result;
    EXPECT_FALSE(ToldWith(0x602, 1).empty() && ToldWith(0x602, 8).empty()) << "the failure is told";
    ExpectRecovered(handle, result);
  }
}

TEST_F(QelContactsFaults, ARefusedEntryIsToldAndTheNextOnesAreStillWritten) {
  void* handle = BackedUp();
  log_.Clear();
  // The clear, the record, the session, the first entry's registration and write: the second write is refused.
  Store().AnswerNext(PhonebookStatusBadField, 1, 8);
  EXPECT_EQ(Restore(handle), ErrorUnexpected);
  WaitForEnd(0x1702);
  EXPECT_EQ(ToldWith(0x602, 1), (std::vector<DeTold>{{0x602, 1, 1, ErrorDeviceStorage, "<null>"},
                                                     {0x602, 1, 1, ErrorUnexpected, "<null>"}}));
  const e2e::PhonebookSnapshot after = Snapshot();
  ASSERT_EQ(after.entries.size(), 2u) << "the entry after the refused one is written";
  EXPECT_EQ(after.entries[0], before_.entries[0]);
  EXPECT_EQ(after.entries[1], before_.entries[2]);
}

TEST_F(QelContactsFaults, AnUnreadablePictureKeepsItsPathInAnEntryAndIsLeftOutOfARecord) {
  void* handle = BackedUp([&] {
    sim::FaultControl(*phone_).FailReading("ann.jpg", ErrorAccessDenied);
    sim::FaultControl(*phone_).FailReading("bob.png", ErrorAccessDenied);
  });
  sim::FaultControl(*phone_).Clear();
  sim::ResetPhone(*phone_);
  ASSERT_EQ(Restore(handle), ResultOk);
  const e2e::PhonebookSnapshot after = Snapshot();
  EXPECT_EQ(after.entries, before_.entries) << "the entry's picture is registered again by its path";
  ASSERT_EQ(after.records.size(), 1u);
  EXPECT_EQ(after.records[0], (std::vector<std::string>{"id 4", "7:0:Family"}));
}

TEST_F(QelContactsFaults, APictureThePhoneCannotResolveIsLeftOutOfItsEntry) {
  void* handle = BackedUp([&] { Store().Add({PhoneEntry({PbText(0x07, u"Dee"), PbFile(0x33, 42)})}); });
  sim::ResetPhone(*phone_);
  ASSERT_EQ(Restore(handle), ResultOk);
  const e2e::PhonebookSnapshot after = Snapshot();
  ASSERT_EQ(after.entries.size(), 4u);
  EXPECT_EQ(after.entries[3], (std::vector<std::string>{"7:0:Dee"}));
}

// Removes the phone memory's first entry once the backup has stored it.
std::atomic<sim::Device*> gRemoveFirstFrom{nullptr};
uint32_t RemoveFirstEntry(void* handle, uint32_t status, uint32_t content, uint32_t detail, uint32_t value,
                          const char16_t* text) {
  e2e::LogCallback(handle, status, content, detail, value, text);
  if (status != 0x201 || detail != 1) return 0;
  if (sim::Device* phone = gRemoveFirstFrom.exchange(nullptr)) {
    sim::PhonebookStore(*phone).Remove(PhonebookMemoryPhone, 1);
  }
  return 0;
}

TEST_F(QelContactsBackup, AWalkWhoseFirstEntryGoesMeanwhileEndsWhereItCameRound) {
  // Enough entries that the walk is still going when the first one is removed.
  AddContacts(*phone_, 300);
  void* handle = Open(kSerial);
  ASSERT_EQ(DERegisterNotifyCallback(handle, DERegister, &RemoveFirstEntry), ResultOk);
  gRemoveFirstFrom = &*phone_;
  EXPECT_EQ(Backup(handle), ResultOk);
  WaitForEnd(0x1601);
  gRemoveFirstFrom = nullptr;
  EXPECT_EQ(Store().Entries(PhonebookMemoryPhone).size(), 299u);
  // Without records, sub-item 0x301 follows the format byte: its id, then its entry count.
  const Bytes section = SectionBytes();
  ASSERT_GE(section.size(), 53u);
  uint32_t subItem = 0;
  uint32_t count = 0;
  std::memcpy(&subItem, section.data() + 45, sizeof subItem);
  std::memcpy(&count, section.data() + 49, sizeof count);
  EXPECT_EQ(subItem, 0x301u);
  EXPECT_EQ(count, 300u) << "each entry once";
}

TEST_F(QelContactsBackup, APictureInADriveRootIsWrittenWithoutEmptyingTheDrive) {
  sim::PhoneFileSystem(*phone_, phone_->Description())
      .WriteFile(*sim::ResolvePhonePath({}, u"\\\\C:\\root.jpg"), std::vector<uint8_t>{'r'}, 0x700, kModified);
  Store().SetPicture(1, u"\\\\C:\\root.jpg");
  Store().AddRecords({{1, {PbFile(0x33, 1)}}});
  Store().Add({PhoneEntry({PbText(0x07, u"E")})});
  const e2e::PhonebookSnapshot before = Snapshot();
  void* handle = OpenWithCallback(kSerial);
  ASSERT_EQ(Backup(handle), ResultOk);
  sim::ResetPhone(*phone_);
  RemovePhoneFile(u"\\\\C:\\root.jpg");
  ASSERT_EQ(Restore(handle), ResultOk);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(PhoneFile(u"\\\\C:\\Pictures\\ann.jpg"), "ann's jpeg") << "the drive was not emptied";
  EXPECT_EQ(PhoneFile(u"\\\\C:\\Tones\\ring.mid"), "MThd ring");
}

}  // namespace
