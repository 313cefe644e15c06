// The stored form of the feature phone's contacts section read back on its
// own: both sub-items over payloads a damaged or hostile file could hold,
// with a recorder in the phone's place, so that no count, length or file
// form reaches past its sub-item or sends what the file did not hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/DECTHandler.h"
#include "backup/XrbSections.h"
#include "backup/families/BookmarkSection.h"
#include "backup/families/ContactsSection.h"
#include "backup/families/DEHandlerQel.h"
#include "backup/families/DevicePaths.h"
#include "platform/Text.h"
#include "tests/backup/ContainerTestSupport.h"

namespace {

using backuptest::ByteBuilder;
using backuptest::Bytes;

// One field as the phone was sent it: its type and its value as text.
struct SentField {
  uint8_t type;
  std::string value;
  bool operator==(const SentField&) const = default;
};

struct Sent {
  uint16_t id;  // 0 for an entry
  std::vector<SentField> fields;
  bool operator==(const Sent&) const = default;
};

// Lets gtest print a readable value when a comparison fails. The type is cast to int because a
// uint8_t would be printed as a character: record 7 of the first case reads "{7: 7=Home 28=9}".
std::ostream& operator<<(std::ostream& out, const Sent& sent) {
  out << "{" << sent.id << ":";
  for (const SentField& field : sent.fields) out << " " << int(field.type) << "=" << field.value;
  return out << "}";
}

// Null gets a text of its own, so an address part that was never set differs from an empty one.
std::string Text(BSTR text) { return text == nullptr ? "<null>" : platform::Utf16ToUtf8(text); }

// Keeps what it is sent and answers from its script (0 once it ends); files
// are read past as the phone's writer reads them and get the ids 1, 2, ...
class Recorder : public backup::qel::ContactsPhone {
 public:
  // file must be the same object the restore reads from, and must outlive the recorder:
  // RestoreFile takes its bytes from the restore's current position.
  Recorder(CFileAccess& file, std::vector<uint32_t> answers = {}, uint32_t cancelAtCheck = 0)
      : file_(file), answers_(std::move(answers)), cancelAtCheck_(cancelAtCheck) {}

  bool Cancelled() const override { return cancelAtCheck_ != 0 && ++checks_ >= cancelAtCheck_; }
  void BeginRecords(uint16_t count) override { begun.push_back(count); }
  // The tests set entriesAnswer to a failure to play a phone that does not open the entries
  // session.
  uint32_t BeginEntries(uint32_t count) override {
    begun.push_back(count);
    return entriesAnswer;
  }
  // Reads the item record off the shared stream, so the restore goes on at the byte after it. A
  // refused record is listed in files as well and uses up a number: when the first file is refused
  // with id 0, the second gets id 2, not 1.
  uint32_t RestoreFile(uint8_t type, bool clear, uint32_t* id) override {
    backup::qel::StoredRecord record;
    const uint32_t read = backup::qel::ReadConfinedRecord(file_, backup::qel::kAnyDriveRoot, record);
    files.push_back(std::to_string(type) + (clear ? " clear " : " ") + Text(record.folder) + "|" +
                    Text(record.info.name));
    *id = read == ResultOk ? static_cast<uint32_t>(files.size()) : 0;
    return read;
  }
  // Ids start at 101, apart from those of RestoreFile, so an expected value shows which of the two
  // calls supplied it.
  uint32_t RegisterPath(const WCHAR* path, uint32_t* id) override {
    paths.push_back(platform::Utf16ToUtf8(path));
    *id = 100 + static_cast<uint32_t>(paths.size());
    return ResultOk;
  }
  // Records and entries share one list and one answer script; the id passed to Keep tells them
  // apart.
  uint32_t SendRecord(uint16_t id, PHONEBOOK_FIELD* fields, uint8_t count) override { return Keep(id, fields, count); }
  uint32_t SendEntry(PHONEBOOK_FIELD* fields, uint8_t count) override { return Keep(0, fields, count); }

  std::vector<Sent> sent;
  std::vector<uint32_t> begun;
  std::vector<std::string> files;
  std::vector<std::string> paths;
  uint32_t entriesAnswer = ResultOk;

 private:
  // Turns each field into text by its type, since the type decides which member holds the value.
  // The size is checked here, so each field sent in these tests is covered without a place in the
  // expected values.
  uint32_t Keep(uint16_t id, PHONEBOOK_FIELD* fields, uint8_t count) {
    Sent one{id, {}};
    for (uint8_t at = 0; at < count; ++at) {
      const PHONEBOOK_FIELD& field = fields[at];
      EXPECT_EQ(field.size, PhonebookFieldSize);
      std::string value;
      if (field.type == PhonebookTypeAddress) {
        // Each part is followed by a bar, null parts included, so the position of a part in the
        // text shows its slot.
        for (BSTR part : field.addressTexts) value += Text(part) + "|";
      } else if (backup::qel::HoldsPhonebookText(field.type)) {
        // A number carries a type beside its text; type 3 with "+1" becomes "3:+1".
        const std::string numberType = field.type == PhonebookTypeNumber ? std::to_string(field.numberType) + ":" : "";
        value = numberType + Text(field.value.text);
      } else if (field.type == PhonebookTypeDate) {
        // The year and the first of the parts are kept; 17 May 1980 in the test data shows as
        // "1980-5".
        value = std::to_string(field.value.date.year) + "-" + std::to_string(field.value.date.parts[0]);
      } else {
        value = std::to_string(field.value.number);
      }
      one.fields.push_back({field.type, value});
    }
    sent.push_back(one);
    // As the entry is kept before it is answered, a refused one can be seen in sent too.
    const size_t answer = sent.size() - 1;
    return answer < answers_.size() ? answers_[answer] : ResultOk;
  }

  CFileAccess& file_;
  std::vector<uint32_t> answers_;
  uint32_t cancelAtCheck_;
  mutable uint32_t checks_ = 0;
};

// An item record of a phone file: folder, name, attributes, times, size, MIME type, bytes.
void ItemRecord(ByteBuilder& bytes, std::u16string_view folder, std::u16string_view name) {
  // The size 2 must match the two content bytes at the end: what follows in the payload is read as
  // the next type byte, record or entry.
  bytes.String(folder).String(name).U32(0x700).U32(0).U32(0).U32(2).String(u"image/jpeg").U8('j').U8('p');
}

class ContactsSection : public backuptest::ContainerTest {
 protected:
  // A contacts section of the two sub-items (either left out when empty).
  void WriteSection(const Bytes& records, const Bytes& entries) {
    // The records (0x302) are written before the entries (0x301), whatever their ids suggest; the
    // test of a picture record crossing the end relies on this order. A failed ASSERT leaves only
    // this helper, not the test that called it.
    CFileAccess writer;
    ASSERT_EQ(writer.Open(Container().c_str(), FileAccessCreate), ResultOk);
    ASSERT_EQ(writer.BeginSection(backup::XrbSectionContacts), ResultOk);
    writer.WriteByte(SectionFormatMessages);
    for (const auto& [id, payload] : {std::pair{0x302u, records}, std::pair{0x301u, entries}}) {
      if (payload.empty()) continue;
      ASSERT_EQ(writer.BeginSubItem(id), ResultOk);
      writer.WriteBytes(static_cast<uint32_t>(payload.size()), payload.data());
      writer.EndSubItem();
    }
    ASSERT_EQ(writer.CloseSection(), ResultOk);
    ASSERT_EQ(writer.Close(), ResultOk);
  }
  // Leaves the file open at the start of the sub-item's content; the caller closes it after the
  // restore.
  void OpenSubItem(CFileAccess& file, uint32_t id) {
    ASSERT_EQ(file.Open(Container().c_str(), FileAccessRead), ResultOk);
    ASSERT_EQ(file.OpenSection(backup::XrbSectionContacts), ResultOk);
    ASSERT_EQ(file.FindSubItem(id), ResultOk);
  }
};

// restored counts the records the phone accepted, so it can be lower than the length of sent: a
// refused record is in sent but not counted.
struct RecordsCase {
  const char* what;
  Bytes payload;
  std::vector<uint32_t> answers;
  uint32_t cancelAtCheck;
  uint32_t last;
  uint32_t restored;
  std::vector<Sent> sent;
  std::vector<std::string> files;
};

TEST_F(ContactsSection, StoredRecordsComeBackAsRestoresAndNeverReadPastTheirSubItem) {
  ByteBuilder plain, pictures, unreadable, outside, countPastEnd, fieldsPastEnd, textPastEnd, refused, lost, empty,
      cancelled, unknown;
  // The stored form is a 16-bit record count, then for each record a 16-bit id, a field count byte
  // and the fields. A field is a type byte followed by a text or a 32-bit number.
  plain.U16(2).U16(7).U8(2).U8(0x07).String(u"Home").U8(0x1C).U32(9).U16(8).U8(1).U8(0x43).U32(3);
  // The first file empties its folder; once one is written, the others do not.
  pictures.U16(2).U16(1).U8(2).U8(0x33);
  ItemRecord(pictures, u"\\\\C:\\Pictures", u"a.jpg");
  pictures.U8(0x37);
  ItemRecord(pictures, u"\\\\C:\\Tones", u"r.mid");
  // The emptying is remembered across records: this file is in another record and on another
  // drive, and still comes without "clear".
  pictures.U16(2).U8(1).U8(0x45);
  ItemRecord(pictures, u"\\\\E:\\", u"b.jpg");
  // The two zero bytes are all there is of the file. It is dropped without a call of RestoreFile,
  // and reading goes on at the type byte 0x07, so the record is still sent with its text.
  unreadable.U16(1).U16(3).U8(2).U8(0x33).U16(0).U8(0x07).String(u"x");
  // A folder outside its drive is refused and read past; the next file still empties its folder.
  outside.U16(1).U16(4).U8(3).U8(0x33);
  ItemRecord(outside, u"\\\\C:\\..\\x", u"a.jpg");
  outside.U8(0x33);
  ItemRecord(outside, u"\\\\C:\\P", u"a.jpg");
  outside.U8(0x07).String(u"y");
  // 300 records are claimed. Nothing is sent although the first one is complete, so the count has
  // to be checked before the records are read.
  countPastEnd.U16(300).U16(1).U8(1).U8(0x07).String(u"a");
  // 200 fields are claimed and one is there; the record must not be sent with part of its fields.
  fieldsPastEnd.U16(1).U16(1).U8(200).U8(0x07).String(u"a");
  textPastEnd.U16(1).U16(1).U8(1).U8(0x07).U16(400).U16('a');
  // The phone refuses the first record and the second must still be tried, so both are sent and
  // one counts as restored.
  refused.U16(2).U16(1).U8(1).U8(0x1E).U32(1).U16(2).U8(1).U8(0x1E).U32(2);
  // The same bytes as for the refused record; only the scripted answer differs, and a lost
  // connection leaves the second record unsent.
  lost.U16(2).U16(1).U8(1).U8(0x1E).U32(1).U16(2).U8(1).U8(0x1E).U32(2);
  empty.U16(2).U16(5).U8(0).U16(6).U8(1).U8(0x1E).U32(6);
  cancelled.U16(1).U16(9).U8(3).U8(0x1E).U32(1).U8(0x40).U32(2).U8(0x1C).U32(3);
  // Types the writer never stores in a record read no value.
  unknown.U16(1).U16(1).U8(3).U8(0x99).U8(0x0B).U8(0x1E).U32(4);
  const RecordsCase cases[] = {
      {"texts and numbers", plain.Get(), {}, 0, ResultOk, 2,
       {{7, {{0x07, "Home"}, {0x1C, "9"}}}, {8, {{0x43, "3"}}}}, {}},
      {"files of three records", pictures.Get(), {}, 0, ResultOk, 2,
       {{1, {{0x33, "1"}, {0x37, "2"}}}, {2, {{0x45, "3"}}}},
       {"51 clear \\\\C:\\Pictures|a.jpg", "55 \\\\C:\\Tones|r.mid", "69 \\\\E:\\|b.jpg"}},
      {"an unreadable file is dropped", unreadable.Get(), {}, 0, ResultOk, 1, {{3, {{0x07, "x"}}}}, {}},
      {"a file outside its drive is refused", outside.Get(), {}, 0, ResultOk, 1, {{4, {{0x33, "2"}, {0x07, "y"}}}},
       {"51 clear \\\\C:\\..\\x|a.jpg", "51 clear \\\\C:\\P|a.jpg"}},
      {"a record count past the end", countPastEnd.Get(), {}, 0, ErrorBadSection, 0, {}, {}},
      {"a field count past the end", fieldsPastEnd.Get(), {}, 0, ErrorBadSection, 0, {}, {}},
      {"a text past the end", textPastEnd.Get(), {}, 0, ErrorBadSection, 0, {}, {}},
      {"no count", Bytes{0x01}, {}, 0, ErrorBadSection, 0, {}, {}},
      {"a refused record, then one restored", refused.Get(), {ErrorDeviceStorage}, 0, ResultOk, 1,
       {{1, {{0x1E, "1"}}}, {2, {{0x1E, "2"}}}}, {}},
      {"a lost connection ends the records", lost.Get(), {ErrorConnectionLost}, 0, ErrorConnectionLost, 0,
       {{1, {{0x1E, "1"}}}}, {}},
      {"a record of no fields is passed over", empty.Get(), {}, 0, ResultOk, 1, {{6, {{0x1E, "6"}}}}, {}},
      // Asked before the record and before each field: the fields before the cancel are sent.
      {"a cancel between fields", cancelled.Get(), {}, 3, ResultOk, 1, {{9, {{0x1E, "1"}}}}, {}},
      {"types outside the record column", unknown.Get(), {}, 0, ResultOk, 1, {{1, {{0x1E, "4"}}}}, {}},
  };
  for (const RecordsCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSection(c.payload, {});
    // A new file object and recorder for each case keep positions, ids and cancel counts from
    // carrying over.
    CFileAccess file;
    OpenSubItem(file, 0x302);
    Recorder phone(file, c.answers, c.cancelAtCheck);
    const backup::qel::ContactsOutcome outcome =
        backup::qel::RestoreStoredRecords(file, backup::SubItemEnd(file, 0x302), phone);
    file.Close();
    EXPECT_EQ(outcome.last, c.last);
    EXPECT_EQ(outcome.restored, c.restored);
    EXPECT_EQ(phone.sent, c.sent);
    EXPECT_EQ(phone.files, c.files);
  }
}

// recordsRestored is the number of records the phone took before the entries, the upper limit for
// a reference from an entry to a record.
struct EntriesCase {
  const char* what;
  Bytes payload;
  uint32_t recordsRestored;
  std::vector<uint32_t> answers;
  uint32_t result;
  std::vector<Sent> sent;
};

TEST_F(ContactsSection, StoredEntriesComeBackAsWritesAndNeverReadPastTheirSubItem) {
  ByteBuilder every, address, reference, files, countPastEnd, fieldsPastEnd, refused, full, lost, zero;
  // Type 0x0B stores a byte for the kind of number before its text, here 3.
  every.U32(1).U8(5).U8(0x08).String(u"m").U8(0x0B).U8(3).String(u"+1").U8(0x2F).U32(12);
  // The date 0x57 takes six bytes, a 16-bit year and four single ones; a wrong width would show in
  // the text field that follows it.
  every.U8(0x57).U16(1980).U8(5).U8(17).U8(0).U8(0).U8(0x07).String(u"Name");
  // The parts of one address, in any order, become one field 0x4A.
  address.U32(1).U8(3).U8(0x4E).String(u"Town").U8(0x07).String(u"A").U8(0x4B).String(u"PO");
  // With 3 records restored, reference 7 becomes 3 and reference 2 stays. With none restored both
  // references are dropped, and the second entry is sent even though it has no field left.
  reference.U32(2).U8(2).U8(0x43).U32(7).U8(0x07).String(u"R").U8(1).U8(0x43).U32(2);
  // The byte 0xFE marks that the next file type holds a path, not an item record. It is not a
  // field of its own: the count 3 covers the path, the item record and the file that cannot be
  // read.
  files.U32(1).U8(3).U8(0xFE).U8(0x33).String(u"\\\\C:\\a.jpg").U8(0x45);
  ItemRecord(files, u"\\\\C:\\Pictures", u"b.jpg");
  files.U8(0x37).U16(0);
  // 50 entries are claimed; as with the records, not even the complete first one is sent.
  countPastEnd.U32(50).U8(1).U8(0x07).String(u"a");
  fieldsPastEnd.U32(1).U8(90).U8(0x07).String(u"a");
  refused.U32(2).U8(1).U8(0x07).String(u"a").U8(1).U8(0x07).String(u"b");
  // The two copies hold the same entries, so only the phone's answer makes the difference: a
  // storage error lets the second entry follow and ends in ErrorUnexpected, while full memory or a
  // lost connection stops at once and is returned as it is.
  full = refused;
  lost = refused;
  // A count of 0 is answered with ErrorNotFound, not with success.
  zero.U32(0);
  const Sent a{0, {{0x07, "a"}}};
  const Sent b{0, {{0x07, "b"}}};
  const EntriesCase cases[] = {
      {"every form of value", every.Get(), 0, {}, ResultOk,
       {{0, {{0x08, "m"}, {0x0B, "3:+1"}, {0x2F, "12"}, {0x57, "1980-5"}, {0x07, "Name"}}}}},
      {"an address's parts", address.Get(), 0, {}, ResultOk,
       {{0, {{0x4A, "PO|<null>|<null>|Town|<null>|<null>|"}, {0x07, "A"}}}}},
      {"a record reference bounded by the records restored", reference.Get(), 3, {}, ResultOk,
       {{0, {{0x43, "3"}, {0x07, "R"}}}, {0, {{0x43, "2"}}}}},
      {"a record reference with no record restored", reference.Get(), 0, {}, ResultOk,
       {{0, {{0x07, "R"}}}, {0, {}}}},
      {"a path, an item record and an unreadable file", files.Get(), 0, {}, ResultOk,
       {{0, {{0x33, "101"}, {0x45, "1"}}}}},
      {"an entry count past the end", countPastEnd.Get(), 0, {}, ErrorBadSection, {}},
      {"a field count past the end", fieldsPastEnd.Get(), 0, {}, ErrorBadSection, {}},
      {"a refused entry, then the next written", refused.Get(), 0, {ErrorDeviceStorage}, ErrorUnexpected, {a, b}},
      {"a full memory stops", full.Get(), 0, {ErrorOutOfMemory}, ErrorOutOfMemory, {a}},
      {"a lost connection stops", lost.Get(), 0, {ErrorConnectionLost}, ErrorConnectionLost, {a}},
      {"no entries", zero.Get(), 0, {}, ErrorNotFound, {}},
  };
  for (const EntriesCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSection({}, c.payload);
    CFileAccess file;
    OpenSubItem(file, 0x301);
    Recorder phone(file, c.answers);
    EXPECT_EQ(backup::qel::RestoreStoredEntries(file, backup::SubItemEnd(file, 0x301), c.recordsRestored, phone),
              c.result);
    file.Close();
    EXPECT_EQ(phone.sent, c.sent);
  }
}

// The entry itself is well formed, so the refused session alone keeps it from being sent; the
// phone's answer is returned unchanged.
TEST_F(ContactsSection, AnEntriesSessionThatDoesNotOpenSendsNothing) {
  ByteBuilder payload;
  payload.U32(1).U8(1).U8(0x07).String(u"a");
  WriteSection({}, payload.Get());
  CFileAccess file;
  OpenSubItem(file, 0x301);
  Recorder phone(file);
  phone.entriesAnswer = ErrorDeviceRequest;
  EXPECT_EQ(backup::qel::RestoreStoredEntries(file, backup::SubItemEnd(file, 0x301), 0, phone), ErrorDeviceRequest);
  file.Close();
  EXPECT_TRUE(phone.sent.empty());
}

// The entries follow the records in the section: a picture record of the
// records that claims more contents than its sub-item holds would be written
// with the entries' bytes.
TEST_F(ContactsSection, APictureRecordCrossingTheRecordsEndIsNotWritten) {
  ByteBuilder records, entries;
  records.U16(1).U16(1).U8(1).U8(0x33).String(u"\\\\C:\\Pictures").String(u"cut.jpg");
  // The record claims 40 content bytes and holds one, so the other 39 would have to come from
  // beyond the sub-item.
  records.U32(0x700).U32(0).U32(0).U32(40).String(u"image/jpeg").U8('j');
  entries.U32(1).U8(1).U8(0x07).String(u"an entry of the next sub-item");
  WriteSection(records.Get(), entries.Get());
  CFileAccess file;
  OpenSubItem(file, 0x302);
  Recorder phone(file);
  const backup::qel::ContactsOutcome outcome =
      backup::qel::RestoreStoredRecords(file, backup::SubItemEnd(file, 0x302), phone);
  file.Close();
  EXPECT_EQ(outcome.last, ErrorBadSection);
  // The recorder lists a file before it knows whether the read worked, so an empty list proves
  // that RestoreFile was not called at all.
  EXPECT_TRUE(phone.files.empty());
  EXPECT_TRUE(phone.sent.empty());
}

// The check guards the emptying of folders. A trailing backslash and a small drive letter are
// accepted; a bare drive root, a ".." step, a doubled separator, a drive of two letters or a path
// without the leading backslashes is not.
TEST(ContactsPaths, OnlyAFolderBelowADriveRootMayBeEmptied) {
  struct Case {
    const char16_t* folder;
    bool emptied;
  };
  const Case cases[] = {
      {u"\\\\C:\\Pictures", true}, {u"\\\\C:\\Pictures\\", true}, {u"\\\\e:\\a\\b", true},
      {u"\\\\C:\\", false},        {u"\\\\C:", false},            {u"\\\\C:\\..\\x", false},
      {u"C:\\Pictures", false},    {u"\\\\CC:\\x", false},        {u"\\\\C:\\a\\\\b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.folder));
    EXPECT_EQ(backup::qel::LiesBelowDriveRoot(c.folder), c.emptied);
  }
}

}  // namespace
