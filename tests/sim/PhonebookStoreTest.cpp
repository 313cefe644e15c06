// The simulated phonebook: its walk in the four read modes (coming round
// after the last entry), whole and field writes and their statuses, the SIM,
// the fault, the user's counted changes and the file that keeps every
// character.
#include "sim/phone/PhonebookStore.h"

#include <fstream>

#include "SimFixture.h"
#include "sim/phone/Faults.h"

namespace {

using sim::PhonebookEntry;
using sim::PhonebookStore;
using sim::PhonebookValue;

// Leaves the index at its default, which WriteField takes as a new field; a test that wants to
// replace a field sets the index itself.
PhonebookValue Text(uint8_t type, std::u16string text, uint8_t numberType = 0) {
  PhonebookValue value;
  value.type = type;
  value.text = std::move(text);
  value.numberType = numberType;
  return value;
}

class PhonebookStoreTest : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    device_.emplace(sim::DeviceBuilder("QEL-PB", 0x1000001).Build());
  }
  // A new store object for every call, so nothing can be carried over in the object: what one call
  // changes, the next must find through the device.
  PhonebookStore Store() const { return PhonebookStore(*device_); }
  uint32_t Write(uint8_t memory, uint16_t location, const std::vector<PhonebookValue>& fields, uint16_t* written = nullptr,
                 uint8_t* change = nullptr) {
    // The location and the kind of change are handed on even when the write fails, so callers
    // should look at the status first.
    uint16_t at = 0;
    uint8_t kind = 0;
    const uint32_t status = Store().Write(memory, location, fields, at, kind);
    if (written != nullptr) *written = at;
    if (change != nullptr) *change = kind;
    return status;
  }
  std::optional<sim::Device> device_;
};

TEST_F(PhonebookStoreTest, ReadModesWalkAMemoryInLocationOrder) {
  PhonebookEntry entry;
  // With no entry in the memory the walk answers Empty even for the first entry.
  EXPECT_EQ(Store().Read(PhonebookMemoryPhone, PhonebookReadFirst, PhonebookNoLocation, entry), PhonebookStatusEmpty);
  // Written out of order, so that the walk has to follow the locations and not the order of
  // writing.
  for (uint16_t location : {7, 2, 5}) ASSERT_EQ(Write(PhonebookMemoryPhone, location, {Text(0x07, u"x")}), 0u);
  // An entry in the other memory, which the walk through the phone memory below must not meet.
  ASSERT_EQ(Write(PhonebookMemorySim, PhonebookNoLocation, {Text(0x07, u"sim")}), 0u);
  struct Case {
    uint8_t mode;
    uint16_t location;
    uint32_t status;
    uint16_t found;
  };
  // The entries are at 2, 5 and 7. Next after 7 comes round to 2, so a reader that walks with Next
  // has to notice the repeat itself, as no status marks the end. Reading at the unused location 3
  // answers Empty, and the unknown mode 9 answers BadRecord.
  const Case cases[] = {
      {PhonebookReadFirst, PhonebookNoLocation, 0, 2}, {PhonebookReadLast, PhonebookNoLocation, 0, 7},
      {PhonebookReadNext, 2, 0, 5},                    {PhonebookReadNext, 5, 0, 7},
      {PhonebookReadNext, 7, 0, 2},                    {PhonebookReadAt, 5, 0, 5},
      {PhonebookReadAt, 3, PhonebookStatusEmpty, 0},   {9, 1, PhonebookStatusBadRecord, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " at " << c.location);
    PhonebookEntry found;
    EXPECT_EQ(Store().Read(PhonebookMemoryPhone, c.mode, c.location, found), c.status);
    // The entry is looked at only after a successful read.
    if (c.status == 0) {
      EXPECT_EQ(found.location, c.found);
    }
  }
}

TEST_F(PhonebookStoreTest, WritesNumberFieldsAndKeepTheEntrysValue) {
  uint16_t location = 0;
  uint8_t change = 0;
  // Without a location the store picks one, here 1 because the memory is empty, and reports the
  // change as a new entry.
  ASSERT_EQ(Write(PhonebookMemoryPhone, PhonebookNoLocation, {Text(0x07, u"Ann"), Text(0x0B, u"+1", 1)}, &location,
                  &change), 0u);
  EXPECT_EQ(location, 1u);
  EXPECT_EQ(change, PhonebookChangeNew);
  const PhonebookEntry made = Store().Entries().front();
  EXPECT_EQ(made.fields[0].index, 1);
  EXPECT_EQ(made.fields[1].index, 2);
  // A whole write replaces all fields, so the number written before is gone and only the name is
  // left.
  ASSERT_EQ(Write(PhonebookMemoryPhone, location, {Text(0x07, u"Anne")}, nullptr, &change), 0u);
  EXPECT_EQ(change, PhonebookChangeChanged);
  // The value belongs to the entry and not to its contents, so rewriting the fields leaves it as
  // it was.
  EXPECT_EQ(Store().Entries().front().value, made.value);

  // With no index set the field is added and gets the next one, 2.
  ASSERT_EQ(Store().WriteField(PhonebookMemoryPhone, location, Text(0x08, u"a@b")), 0u);
  PhonebookValue replaced = Text(0x07, u"Annie");
  // An index that is in use replaces that field in place, so the count stays at two.
  replaced.index = 1;
  ASSERT_EQ(Store().WriteField(PhonebookMemoryPhone, location, replaced), 0u);
  std::vector<PhonebookValue> fields = Store().Entries().front().fields;
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].text, u"Annie");
  EXPECT_EQ(fields[1].index, 2);
  // Index and type must both match: field 2 has type 0x08, so asking for 0x0B there is refused and
  // nothing is deleted.
  EXPECT_EQ(Store().DeleteField(PhonebookMemoryPhone, location, 2, 0x0B), PhonebookStatusBadField);
  EXPECT_EQ(Store().DeleteField(PhonebookMemoryPhone, location, 2, 0x08), 0u);
  EXPECT_EQ(Store().Delete(PhonebookMemoryPhone, location), 0u);
  EXPECT_EQ(Store().Delete(PhonebookMemoryPhone, location), PhonebookStatusEmpty);
  // A new entry at the freed location is another entry: another value.
  ASSERT_EQ(Write(PhonebookMemoryPhone, PhonebookNoLocation, {Text(0x07, u"Bob")}, &location), 0u);
  EXPECT_EQ(location, 1u);
  // Location 1 is used again but the value is not, so a value can tell two entries apart that held
  // the same location at different times.
  EXPECT_NE(Store().Entries().front().value, made.value);
}

TEST_F(PhonebookStoreTest, RefusalsOfTheMemories) {
  std::vector<PhonebookValue> sixNumbers;
  for (int i = 0; i < 6; ++i) sixNumbers.push_back(Text(0x0B, u"+1", 1));
  struct Case {
    const char* what;
    uint8_t memory;
    std::vector<PhonebookValue> fields;
    uint32_t status;
  };
  // The same e-mail field that the SIM refuses is accepted by the phone memory in the test before.
  // A field the memory does not know gives BadField, and too many known ones give EntryFull.
  const std::vector<Case> cases = {
      {"no field", PhonebookMemoryPhone, {}, PhonebookStatusBadRecord},
      {"a type not listed", PhonebookMemorySim, {Text(0x08, u"a@b")}, PhonebookStatusBadField},
      {"a number type not listed", PhonebookMemorySim, {Text(0x0B, u"+1", 2)}, PhonebookStatusBadField},
      {"six numbers", PhonebookMemoryPhone, sixNumbers, PhonebookStatusEntryFull},
      {"two numbers on the SIM", PhonebookMemorySim, {Text(0x0B, u"+1", 1), Text(0x0B, u"+2", 1)},
       PhonebookStatusEntryFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Write(c.memory, PhonebookNoLocation, c.fields), c.status);
  }
  // Shrinks the phone memory to two entries that accept only type 0x07, so the third write meets
  // the limit.
  Store().SetMemory({PhonebookMemoryPhone, 2, {{0x07, {}}}});
  ASSERT_EQ(Write(PhonebookMemoryPhone, PhonebookNoLocation, {Text(0x07, u"a")}), 0u);
  ASSERT_EQ(Write(PhonebookMemoryPhone, PhonebookNoLocation, {Text(0x07, u"b")}), 0u);
  EXPECT_EQ(Write(PhonebookMemoryPhone, PhonebookNoLocation, {Text(0x07, u"c")}), PhonebookStatusMemoryFull);
  // Location 3 lies outside a memory of two, which is a bad record and not a full memory.
  EXPECT_EQ(Write(PhonebookMemoryPhone, 3, {Text(0x07, u"c")}), PhonebookStatusBadRecord);
  // Taking the SIM out affects its own memory only; the phone memory still answers.
  Store().SetSim(false);
  sim::PhonebookMemory info;
  EXPECT_EQ(Store().Info(PhonebookMemorySim, info), PhonebookStatusNoSim);
  EXPECT_EQ(Store().Info(PhonebookMemoryPhone, info), 0u);
  EXPECT_EQ(Write(PhonebookMemorySim, PhonebookNoLocation, {Text(0x07, u"a")}), PhonebookStatusNoSim);
}

TEST_F(PhonebookStoreTest, TheFaultAnswersAfterItsTurn) {
  // One message passes, the next two fail, and then the store works again. Reads and writes count
  // alike: the first read gives its normal answer, the second read and the first write fail, and
  // the last write succeeds.
  Store().AnswerNext(PhonebookStatusStoreFailed, 2, 1);
  PhonebookEntry entry;
  EXPECT_EQ(Store().Read(PhonebookMemoryPhone, PhonebookReadFirst, 0, entry), PhonebookStatusEmpty);
  EXPECT_EQ(Store().Read(PhonebookMemoryPhone, PhonebookReadFirst, 0, entry), PhonebookStatusStoreFailed);
  EXPECT_EQ(Write(PhonebookMemoryPhone, PhonebookNoLocation, {Text(0x07, u"a")}), PhonebookStatusStoreFailed);
  EXPECT_EQ(Write(PhonebookMemoryPhone, PhonebookNoLocation, {Text(0x07, u"a")}), 0u);
}

TEST_F(PhonebookStoreTest, UserChangesAreCountedWithTheirKinds) {
  EXPECT_EQ(Store().UserChanges(), 0u);
  // The entry comes with location 0; the store chooses one and returns it, one per entry added.
  const uint16_t location = Store().Add({PhonebookEntry{PhonebookMemoryPhone, 0, 0, {Text(0x07, u"a")}}}).front();
  Store().Change(PhonebookMemoryPhone, location, {Text(0x07, u"b")});
  Store().Remove(PhonebookMemoryPhone, location);
  // Clearing counts as a change even though the SIM holds no entry here, which makes the total
  // four.
  Store().Clear(PhonebookMemorySim);
  EXPECT_EQ(Store().UserChanges(), 4u);
  // Since 1 skips the first change, the Add, and gives the kinds of the remaining three in the
  // order they were made.
  EXPECT_EQ(Store().UserChangesSince(1), (std::vector<uint8_t>{PhonebookChangeChanged, PhonebookChangeDeleted,
                                                               PhonebookChangeCleared}));
  // A message's change is told by the message, not counted.
  ASSERT_EQ(Write(PhonebookMemoryPhone, PhonebookNoLocation, {Text(0x07, u"c")}), 0u);
  EXPECT_EQ(Store().UserChanges(), 4u);
}

TEST_F(PhonebookStoreTest, TheFileKeepsEveryCharacterAndABadFileFailsEveryMessage) {
  PhonebookValue address;
  address.type = PhonebookTypeAddress;
  // Texts that an XML file easily loses: an empty one, a leading space, a CR LF pair that a parser
  // would turn into one LF, markup characters, a tab and a letter outside ASCII.
  address.address = {u"", u" lead", u"line\r\nbreak", u"<&>\"", u"\t", u"Zürich"};
  PhonebookValue date;
  date.type = PhonebookTypeDate;
  date.date = {1980, {5, 17, 0, 0}};
  PhonebookValue picture;
  picture.type = PhonebookTypePicture;
  picture.pictureId = 9;
  const std::vector<PhonebookValue> fields = {Text(0x07, u"  two spaces "), Text(0x0B, u"+1\n", 1), address, date,
                                              picture};
  ASSERT_EQ(Write(PhonebookMemoryPhone, PhonebookNoLocation, fields), 0u);
  Store().SetPicture(9, u"\\\\C:\\a b.jpg");
  // Read again from the file as another process would.
  std::ifstream in(Store().File(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  // The extra newline makes the file differ from what the store wrote without changing its
  // content. The temporary stream is closed at the end of the statement, so the next read finds
  // the file complete.
  std::ofstream(Store().File(), std::ios::binary | std::ios::trunc) << bytes << "\n";
  std::vector<PhonebookValue> kept = Store().Entries().front().fields;
  std::vector<PhonebookValue> expected = fields;
  // The store numbers fields from 1 as it writes them, so the expected fields need the same
  // indexes before they can be compared.
  for (size_t i = 0; i < expected.size(); ++i) expected[i].index = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(kept, expected);
  std::u16string path;
  EXPECT_EQ(Store().PicturePath(9, path), 0u);
  EXPECT_EQ(path, u"\\\\C:\\a b.jpg");
  EXPECT_EQ(Store().PicturePath(8, path), PhonebookStatusNoPicture);

  // The XML is well formed, but its entry has location 0 and neither value nor fields. The read
  // must answer StoreFailed; Empty would pass a damaged phonebook off as one without entries.
  std::ofstream(Store().File(), std::ios::binary | std::ios::trunc) << "<phonebook><entry memory='5' location='0'/></phonebook>";
  PhonebookEntry entry;
  EXPECT_EQ(Store().Read(PhonebookMemoryPhone, PhonebookReadFirst, 0, entry), PhonebookStatusStoreFailed);
}

// A phonebook past the size below which a store is written whole keeps its
// changes in a log beside its file; read again from the files, as another
// process would, it holds every change and every character.
TEST_F(PhonebookStoreTest, ABigPhonebooksChangesAreReadBackFromItsLog) {
  std::vector<PhonebookEntry> filled;
  // A name of 52 characters in 300 entries makes at least 15600 characters, which takes the file
  // past the size below which it is written whole.
  PhonebookValue name = Text(0x07, u"Filled name " + std::u16string(40, u'x'));
  name.index = 1;
  for (uint16_t location = 1; location <= 300; ++location) filled.push_back({PhonebookMemoryPhone, location, 0, {name}});
  Store().Add(filled);
  // Taken after the bulk fill and before the single changes, as the reference for showing that
  // those leave the main file alone.
  const auto base = std::filesystem::file_size(Store().File());
  // Appends to the file name without a separator, so the log lies in the same folder. The auto
  // copies the path; a reference would point at a temporary that is gone.
  const auto log = std::filesystem::path(Store().File()) += ".log";

  PhonebookValue address;
  address.type = PhonebookTypeAddress;
  address.address = {u"", u" lead", u"line\r\nbreak", u"<&>\"", u"\t", u"Z\u00fcrich"};
  const std::vector<PhonebookValue> fields = {Text(0x07, u"  two spaces "), Text(0x0B, u"+1\n", 1), address};
  uint16_t written = 0;
  // Locations 1 to 300 are taken, so this entry comes after them and is the last one in the
  // comparison below.
  ASSERT_EQ(Write(PhonebookMemoryPhone, PhonebookNoLocation, fields, &written), 0u);
  ASSERT_EQ(Store().WriteField(PhonebookMemoryPhone, 1, Text(0x0B, u"+44 1", 1)), 0u);
  // Deletes the only field of entry 3. The entry itself stays, with no fields.
  ASSERT_EQ(Store().DeleteField(PhonebookMemoryPhone, 3, 1, 0x07), 0u);
  Store().Remove(PhonebookMemoryPhone, 2);
  ASSERT_EQ(Write(PhonebookMemorySim, PhonebookNoLocation, {Text(0x07, u"sim")}), 0u);
  Store().Clear(PhonebookMemorySim);
  EXPECT_EQ(std::filesystem::file_size(Store().File()), base) << "the changes went to the log";
  EXPECT_GT(std::filesystem::file_size(log), 0u);

  const std::vector<PhonebookEntry> before = Store().Entries();
  std::ifstream in(Store().File(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  // Only the main file is rewritten. The log stays as it is, so reading again has to apply its
  // changes on top of the file.
  std::ofstream(Store().File(), std::ios::binary | std::ios::trunc) << bytes << "\n";
  const std::vector<PhonebookEntry> after = Store().Entries();
  // The 300 filled entries, plus the one written, minus the removed entry 2. The SIM entry was
  // cleared again and adds nothing.
  ASSERT_EQ(after.size(), 300u);
  EXPECT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size() && i < before.size(); ++i) {
    EXPECT_EQ(after[i].location, before[i].location);
    EXPECT_EQ(after[i].value, before[i].value);
    EXPECT_EQ(after[i].fields, before[i].fields) << "location " << after[i].location;
  }
  EXPECT_EQ(after.back().location, written);
  EXPECT_EQ(after.back().fields.size(), fields.size());
  EXPECT_EQ(after[0].fields.size(), 2u) << "the field written into entry 1";
  EXPECT_TRUE(after[1].fields.empty()) << "the field deleted from entry 3";
  // With entry 2 gone, index 1 holds location 3, the entry whose only field was deleted.
  EXPECT_EQ(after[1].location, 3u) << "entry 2 removed";
  EXPECT_TRUE(Store().Entries(PhonebookMemorySim).empty());

  // A change that fails half-way leaves nothing of itself, in memory or on disk.
  EXPECT_THROW(Store().Add({{PhonebookMemoryPhone, 0, 0, {name}}, {7, 1, 0, {name}}}), uint32_t);
  EXPECT_EQ(Store().Entries().size(), 300u);
}

TEST_F(PhonebookStoreTest, RecordsAndTypedValuesAreReadFromTheFileAsWritten) {
  // Written by hand, so the reader is tested on input that the store's own writer did not produce:
  // single quotes, hexadecimal types and fields whose value is a number or a picture id.
  std::ofstream(Store().File(), std::ios::binary | std::ios::trunc)
      << "<phonebook next-picture='9'><picture id='3'>\\\\C:\\a.jpg</picture>"
         "<record id='4'><field index='1' type='0x1C' value='12'/><field index='2' type='0x37' picture='3'/></record>"
         "<entry memory='5' location='2' value='1'><field index='1' type='0x43' value='7'/></entry></phonebook>";
  const std::vector<sim::PhonebookRecord> records = Store().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, 4u);
  ASSERT_EQ(records[0].fields.size(), 2u);
  EXPECT_EQ(records[0].fields[0].number, 12u);
  EXPECT_EQ(records[0].fields[1].pictureId, 3u);
  ASSERT_EQ(Store().Entries().size(), 1u);
  EXPECT_EQ(Store().Entries()[0].fields[0].number, 7u);
  // A change writes the records back with the rest.
  Store().AddRecords({{5, {}}});
  std::ifstream in(Store().File(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Double quotes where the input had single ones show that this text comes from the store and is
  // not left over from the hand-written file.
  EXPECT_NE(text.find("<field index=\"1\" type=\"0x1C\" value=\"12\""), std::string::npos) << text;
  EXPECT_NE(text.find("<record id=\"5\""), std::string::npos) << text;
  // The counter for the next picture has to survive the rewrite even though no picture was added.
  EXPECT_NE(text.find("next-picture=\"9\""), std::string::npos) << text;
}

}  // namespace
