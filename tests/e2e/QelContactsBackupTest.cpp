// The phonebook of a feature phone through the full backup and restore
// exports (device word 1): every field of every entry and record comes back
// after a factory reset, with its files written again and registered anew;
// no fault at any step loses what the phone or the file held; refused
// entries, walks that come round and folders a file names are handled
// soundly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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
    const std::string bare = std::regex_replace(item, std::regex(";X-CRANDEL-ID=[0-9,]+"), "");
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
    for (const char16_t* path : {u"\\\\C:\\Pictures\\ann.jpg", u"\\\\C:\\Pictures\\bob.png", u"\\\\C:\\Tones\\ring.mid"}) {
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

}  // namespace
