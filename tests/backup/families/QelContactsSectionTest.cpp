// The contacts section a feature phone's full backup writes, byte for byte:
// the edge cases of the phone's records and entries as one table (phone,
// section bytes, notifications), a section holding every form of a file
// field, and what a restore makes of record references and picture folders.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/QelContactsWorld.h"

namespace {

using backuptest::ByteBuilder;
using backuptest::Bytes;
using e2e::DeTold;
using e2e::PbAddress;
using e2e::PbFile;
using e2e::PbNumber;
using e2e::PbText;
using e2e::PhoneEntry;

// The phone-side fields name these files by number, PbFile(…, 1) for the picture and PbFile(…, 3)
// for the tone, while the expected bytes hold the resolved path.
constexpr const char16_t* kAnnPath = u"\\\\C:\\Pictures\\ann.jpg";
constexpr const char16_t* kRingPath = u"\\\\C:\\Tones\\ring.mid";

class QelContactsSection : public e2e::QelContactsWorld {
 protected:
  // All entries go to the phone in one Add call, so the section is expected to list them in the
  // order given here.
  void AddEntries(std::vector<std::vector<sim::PhonebookValue>> entries) {
    std::vector<sim::PhonebookEntry> made;
    for (auto& fields : entries) made.push_back(PhoneEntry(std::move(fields)));
    Store().Add(made);
  }
  // Looks for an exact match anywhere in the log, so neither the position of a notification nor
  // how often it came is checked.
  bool Told(const DeTold& expected) {
    const std::vector<DeTold> entries = log_.Entries();
    return std::find(entries.begin(), entries.end(), expected) != entries.end();
  }
};

// A phone file as the section stores it whole.
void ItemRecord(ByteBuilder& bytes, std::u16string_view folder, std::u16string_view name, std::u16string_view mime,
                const std::string& content) {
  // The two strings come first, then the attributes, the time, the content's length, the MIME type
  // and the content itself. The length stands before the MIME type, not next to the bytes it
  // measures.
  bytes.String(folder).String(name).U32(0x700);
  // The 64-bit time is stored as two 32-bit values with the high half first, so it must not be
  // written as one 64-bit number.
  bytes.U32(static_cast<uint32_t>(e2e::kPhoneFilesModified >> 32));
  bytes.U32(static_cast<uint32_t>(e2e::kPhoneFilesModified));
  bytes.U32(static_cast<uint32_t>(content.size())).String(mime);
  bytes.Append(Bytes(content.begin(), content.end()));
}

// One phone state and what its backup must give. A case lists only the notifications it insists
// on; others in the log do not fail it.
struct EdgeCase {
  const char* what;
  std::function<void()> fill;
  uint32_t result;
  // The payload after the format byte; with no bytes, the section is dropped.
  std::function<void(ByteBuilder&)> payload;
  // Records and entries each take one sub-item, 0x302 and 0x301, and only when there is something
  // to store, so this is 0, 1 or 2.
  uint32_t subItems;
  std::vector<DeTold> told;
};

TEST_F(QelContactsSection, EdgeCasesOfRecordsAndEntries) {
  // Goes together with entryBytes below: a case that is about records adds this one entry, so that
  // the missing entries are not reported, and appends its bytes after those of the records.
  const auto oneEntry = [&]() { AddEntries({{PbText(0x07, u"E")}}); };
  // Entries carry a 32-bit count and no id, then a field count and the fields of each. Records
  // have a 16-bit count and a 16-bit id before their field count.
  const auto entryBytes = [](ByteBuilder& bytes) { bytes.U32(0x301).U32(1).U8(1).U8(0x07).String(u"E"); };
  const DeTold noEntries{0x601, 1, 1, ErrorNotFound, "<null>"};
  const std::vector<EdgeCase> cases = {
      {"no entries, a record",
       [&]() { Store().AddRecords({{5, {PbText(0x07, u"R")}}}); }, ResultOk,
       [](ByteBuilder& bytes) { bytes.U32(0x302).U16(1).U16(5).U8(1).U8(0x07).String(u"R"); }, 1, {noEntries}},
      {"neither records nor entries", [] {}, ErrorUnexpected, nullptr, 0,
       {noEntries, {0x601, 1, 0, ErrorNotFound, "<null>"}}},
      {"a single record: its id coming again ends the walk",
       [&]() {
         Store().AddRecords({{7, {PbText(0x34, u"S")}}});
         oneEntry();
       },
       ResultOk,
       [&](ByteBuilder& bytes) {
         bytes.U32(0x302).U16(1).U16(7).U8(1).U8(0x34).String(u"S");
         entryBytes(bytes);
       },
       2, {}},
      {"records of 3 and 2 stored fields",
       [&]() {
         // Record 2 has three fields on the phone, but type 0x99 is not stored, so its field count
         // is 2 and must be taken after the filtering.
         Store().AddRecords({{1, {PbText(0x07, u"a"), PbNumber(0x1C, 5), PbNumber(0x43, 2)}},
                                  {2, {PbNumber(0x99, 1), PbText(0x35, u"b"), PbNumber(0x1E, 6)}}});
         oneEntry();
       },
       ResultOk,
       [&](ByteBuilder& bytes) {
         bytes.U32(0x302).U16(2);
         bytes.U16(1).U8(3).U8(0x07).String(u"a").U8(0x1C).U32(5).U8(0x43).U32(2);
         bytes.U16(2).U8(2).U8(0x35).String(u"b").U8(0x1E).U32(6);
         entryBytes(bytes);
       },
       2, {}},
      {"records of unknown types only, and of no fields, keep their ids",
       [&]() {
         // Type 0x08 is stored for entries but not for records, so both fields of record 4 fall
         // away and its count is 0. The record itself still counts towards the 2.
         Store().AddRecords({{4, {PbNumber(0x99, 1), PbText(0x08, u"an entry's type")}}, {6, {}}});
         oneEntry();
       },
       ResultOk,
       [&](ByteBuilder& bytes) {
         bytes.U32(0x302).U16(2).U16(4).U8(0).U16(6).U8(0);
         entryBytes(bytes);
       },
       2, {}},
      {"the name rule: a full name alone goes last, beside first and last names it goes",
       [&]() {
         // The second entry gives four fields and stores three, since 0x07 is dropped beside 0x46
         // and 0x47. The stored order is not the phone's either: 0x46 comes before 0x47 although
         // the phone gave it last.
         AddEntries({{PbText(0x07, u"Full"), PbText(0x08, u"m")},
                          {PbText(0x07, u"Full"), PbText(0x47, u"Last"), PbText(0x08, u"m"), PbText(0x46, u"First")}});
       },
       ResultOk,
       [](ByteBuilder& bytes) {
         bytes.U32(0x301).U32(2);
         bytes.U8(2).U8(0x08).String(u"m").U8(0x07).String(u"Full");
         bytes.U8(3).U8(0x08).String(u"m").U8(0x46).String(u"First").U8(0x47).String(u"Last");
       },
       1, {}},
      {"an address of the parts 0x4B and 0x4E counts two fields",
       [&]() {
         // Of the six parts two hold text, and each becomes a field of its own, so one address and
         // one name make a field count of 3.
         AddEntries({{PbAddress({u"PO 1", u"", u"", u"Town", u"", u""}), PbText(0x07, u"A")}});
       },
       ResultOk,
       [](ByteBuilder& bytes) {
         bytes.U32(0x301).U32(1).U8(3).U8(0x4B).String(u"PO 1").U8(0x4E).String(u"Town").U8(0x07).String(u"A");
       },
       1, {}},
      {"an unreadable picture: its path in an entry, an empty record in a record",
       [&]() {
         // The same failing file is used in both places because the forms differ: an entry puts
         // 0xFE before the type and then the path, a record keeps the type and follows it with a
         // 16-bit zero.
         RegisterFiles();
         sim::FaultControl(*phone_).FailReading("ann.jpg", ErrorAccessDenied);
         Store().AddRecords({{2, {PbFile(0x33, 1)}}});
         AddEntries({{PbText(0x07, u"P"), PbFile(0x33, 1)}});
       },
       ResultOk,
       [](ByteBuilder& bytes) {
         bytes.U32(0x302).U16(1).U16(2).U8(1).U8(0x33).U16(0);
         bytes.U32(0x301).U32(1).U8(2).U8(0xFE).U8(0x33).String(kAnnPath).U8(0x07).String(u"P");
       },
       2, {}},
      {"a picture the phone cannot resolve is left out of its entry",
       [&]() { AddEntries({{PbFile(0x33, 99), PbText(0x07, u"Q")}}); }, ResultOk,
       [](ByteBuilder& bytes) { bytes.U32(0x301).U32(1).U8(1).U8(0x07).String(u"Q"); }, 1, {}},
      {"an entry that would store more than 255 fields is refused, the next one stored",
       [&]() {
         // Fifty addresses of six parts would make 300 fields, more than the 8-bit count can hold.
         // The entry count in the block is 1, so the refused entry must not be counted.
         std::vector<sim::PhonebookValue> addresses(50, PbAddress({u"1", u"2", u"3", u"4", u"5", u"6"}));
         AddEntries({addresses, {PbText(0x07, u"E")}});
       },
       ResultOk, entryBytes, 1, {{0x601, 1, 1, ErrorBadArgument, "<null>"}}},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is restarted by hand to give each case a fresh phone and log. The calls stay
    // paired, since the framework made the first SetUp and makes the last TearDown.
    TearDown();
    SetUp();
    c.fill();
    void* handle = OpenWithCallback(kSerial);
    EXPECT_EQ(Backup(handle), c.result);
    WaitForEnd(0x1601);
    if (c.payload) {
      ByteBuilder payload;
      // The format byte is the same in every case, so the table leaves it out.
      payload.U8(1);
      c.payload(payload);
      EXPECT_EQ(SectionBytes(), e2e::ContactsSectionOf(payload, c.subItems));
    } else {
      EXPECT_TRUE(SectionBytes().empty());
    }
    for (const DeTold& told : c.told) EXPECT_TRUE(Told(told)) << told;
  }
}

TEST_F(QelContactsSection, ARecordAndTwoEntriesWithEveryFormOfAFileField) {
  RegisterFiles();
  // With only the tone unreadable, the record and the two entries together show a file stored
  // whole and both substitutes for one that is not.
  sim::FaultControl(*phone_).FailReading("ring.mid", ErrorAccessDenied);
  Store().AddRecords({{9, {PbText(0x07, u"Home"), PbFile(0x33, 1), PbFile(0x37, 3)}}});
  AddEntries({{PbText(0x07, u"Ann"), PbFile(0x33, 1)}, {PbFile(0x45, 3), PbText(0x46, u"Bo")}});
  void* handle = OpenWithCallback(kSerial);
  ASSERT_EQ(Backup(handle), ResultOk);

  ByteBuilder payload;
  payload.U8(1).U32(0x302).U16(1).U16(9).U8(3).U8(0x07).String(u"Home").U8(0x33);
  ItemRecord(payload, u"\\\\C:\\Pictures", u"ann.jpg", u"image/jpeg", "ann's jpeg");
  payload.U8(0x37).U16(0);
  payload.U32(0x301).U32(2);
  payload.U8(2).U8(0x33);
  ItemRecord(payload, u"\\\\C:\\Pictures", u"ann.jpg", u"image/jpeg", "ann's jpeg");
  // The phone gave the name first, but a full name standing alone is stored last, so it follows
  // the picture.
  payload.U8(0x07).String(u"Ann");
  payload.U8(2).U8(0xFE).U8(0x45).String(kRingPath).U8(0x46).String(u"Bo");
  EXPECT_EQ(SectionBytes(), e2e::ContactsSectionOf(payload, 2));
}

TEST_F(QelContactsSection, ARecordReferenceIsBoundedByTheRecordsRestored) {
  struct Case {
    uint16_t records;
    std::vector<std::string> restored;  // the entry's fields after the restore
  };
  // The entry refers to record 7. With three records restored the reference is lowered to 3, and
  // with none there is nothing to refer to and the field is dropped.
  const Case cases[] = {
      {3, {"67:3", "7:0:R"}},
      {0, {"7:0:R"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    TearDown();
    SetUp();
    for (uint16_t id = 1; id <= c.records; ++id) Store().AddRecords({{id, {PbText(0x07, u"r")}}});
    AddEntries({{PbText(0x07, u"R"), PbNumber(PhonebookTypeRecordReference, 7)}});
    void* handle = OpenWithCallback(kSerial);
    ASSERT_EQ(Backup(handle), ResultOk);
    // The phone is emptied first, so that what the snapshot shows can only come from the file.
    sim::ResetPhone(*phone_);
    ASSERT_EQ(Restore(handle), ResultOk);
    ASSERT_EQ(Snapshot().entries.size(), 1u);
    EXPECT_EQ(Snapshot().entries[0], c.restored);
  }
}

TEST_F(QelContactsSection, TheFirstPictureOfTheRecordsEmptiesItsFolderOnly) {
  RegisterFiles();
  Store().AddRecords({{1, {PbFile(0x33, 1)}}, {2, {PbFile(0x37, 3)}}, {3, {PbFile(0x33, 2)}}});
  AddEntries({{PbText(0x07, u"E")}});
  void* handle = OpenWithCallback(kSerial);
  ASSERT_EQ(Backup(handle), ResultOk);
  sim::ResetPhone(*phone_);
  {
    sim::PhoneFileSystem files(*phone_, phone_->Description());
    // Written after the reset and not part of the backup, so it survives only if the restore
    // leaves the tones folder alone.
    files.WriteFile(*sim::ResolvePhonePath({}, u"\\\\C:\\Tones\\keep.mid"), std::vector<uint8_t>{'k'}, 0x700,
                    kModified);
  }
  ASSERT_EQ(Restore(handle), ResultOk);
  EXPECT_EQ(PhoneFile(u"\\\\C:\\Pictures\\other.jpg"), "<none>") << "the first picture's folder was emptied";
  EXPECT_EQ(PhoneFile(kAnnPath), "ann's jpeg");
  // The content has a zero byte in the middle, so the length 7 is given; a plain literal would end
  // after "bob". This picture and ann.jpg share a folder, so both being present shows that it was
  // not emptied again for the later one.
  EXPECT_EQ(PhoneFile(u"\\\\C:\\Pictures\\bob.png"), std::string("bob\0png", 7));
  EXPECT_EQ(PhoneFile(u"\\\\C:\\Tones\\keep.mid"), "k") << "a later file's folder is not emptied";
  EXPECT_EQ(PhoneFile(kRingPath), "MThd ring");
}

}  // namespace
