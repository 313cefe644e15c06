// The old content file read and parsed into sections, over files written from
// tables of items: header and strings, items and their classes, the
// phone-memory files' numbers and index, the language, and progress.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/XrbSections.h"
#include "backup/qvb/QvbConverter.h"
#include "backup/qvb/QvbParser.h"
#include "backup/qvb/QvbReader.h"
#include "core/MemoryHelpers.h"
#include "tests/backup/QvbFixture.h"

namespace {

using namespace qvbtest;
using backuptest::Bytes;

// A null BSTR and an empty one both come back as an empty string, so a test that must tell them
// apart compares the pointer itself. The length comes from SysStringLen, not from a terminator, so
// a zero character inside the text would show.
std::u16string TextOf(BSTR text) { return text == nullptr ? u"" : std::u16string(text, SysStringLen(text)); }

// A section with any other GUID still gets a name, so an unexpected one shows up as "other" in a
// failed comparison instead of going unnoticed.
const char* SectionName(const GUID& guid) {
  if (guid == backup::XrbSectionVCard) return "card";
  if (guid == backup::XrbSectionVCalendar) return "calendar";
  if (guid == backup::XrbSectionVMsg) return "message";
  if (guid == backup::XrbSectionPhoneFiles) return "files";
  return "other";
}

// Each section as "name:" and its elements as "key folder|name length".
std::vector<std::string> Summary(CSectionVector& sections) {
  // Sections and elements are listed in stored order, so comparing the lines checks the order too,
  // not just the contents.
  std::vector<std::string> lines;
  for (uint32_t i = 0; i < sections.GetCount(); ++i) {
    std::string line = std::string(SectionName(sections.GetKeyAt(i))) + ":";
    CSubItemVector& elements = *sections.GetValueAt(i);
    for (uint32_t j = 0; j < elements.GetCount(); ++j) {
      const QVBElement& element = *elements.GetValueAt(j);
      // The key is the leading number for a data file. For versit items it is a running number
      // shared by the card, calendar and message sections. The length counts content bytes, not
      // characters.
      line += " " + std::to_string(elements.GetKeyAt(j)) + " " + platform::Utf16ToUtf8(TextOf(element.folder)) + "|" +
              platform::Utf16ToUtf8(TextOf(element.name)) + " " + std::to_string(element.length);
    }
    lines.push_back(line);
  }
  return lines;
}

class QvbParserTest : public backuptest::ContainerTest {
 protected:
  // The bytes go to the host path, but the caller gets the container path, which is the form the
  // reader and parser are given.
  std::u16string Write(const Bytes& bytes, const std::string& name = "old.qvb") {
    backuptest::WriteBytesTo(HostFile(name), bytes);
    return Container(name);
  }
  // Releases the strings of an earlier parse before info_ is filled again, but leaves sections_ as
  // it is: a test that parses twice and compares sections has to call RemoveAll itself. The parser
  // is gone on return, so whatever the tests inspect must not depend on its lifetime.
  uint32_t Parse(const Bytes& bytes) {
    const std::u16string path = Write(bytes);
    CQvbParser parser;
    EXPECT_EQ(parser.Init(), ResultOk);
    FreeConvertInfo(info_);
    return parser.ParseQvbFile(path.c_str(), &info_, &sections_);
  }
  ~QvbParserTest() override { FreeConvertInfo(info_); }

  CSectionVector sections_;
  QVBConvertInfo info_{};
};

// --- The header --------------------------------------------------------------

struct HeaderCase {
  // The two strings are compared only when the result is ResultOk; failing cases leave them empty.
  const char* what;
  Bytes bytes;
  uint32_t result;
  std::u16string first;
  std::u16string second;
};

// Takes the strings already encoded, so a case can leave one out or give it a false count, which
// EncodeQvb cannot do.
Bytes Header(uint32_t version, const Bytes& strings, uint32_t count) {
  ByteBuilder out;
  out.U32(version).Append(strings).U32(count);
  return out.Get();
}

// The count is written as given and never checked against the units. It means UTF-16 units in
// version 3 and bytes in the other versions.
Bytes Counted(uint32_t count, const Bytes& units) {
  ByteBuilder out;
  out.U32(count).Append(units);
  return out.Get();
}

TEST_F(QvbParserTest, ReaderOpensTheHeaderOfEveryVersion) {
  // The umlaut takes two bytes in UTF-8, so these 6 characters are 7 bytes and the case below
  // counts 7. The second hex escape ends only because the letter after it is not a hex digit.
  const Bytes mueller = BytesOf("M\xC3\xBCller");
  // The wide count 0x80000000 is chosen because doubling it to bytes gives 0x100000000, which is 0
  // in 32 bits; a length check done on that product would let it through. In the case cut short,
  // version and strings take 14 bytes, which leaves one byte for the four-byte item count.
  const HeaderCase cases[] = {
      {"an empty file has no version", {}, ErrorShortRead, u"", u""},
      {"version 1 refuses a string of count 0", Header(1, Concat(Counted(0, {}), Counted(1, BytesOf("x"))), 0),
       ErrorBadArgument, u"", u""},
      {"version 3 reads count 0 as empty", Header(3, Concat(Counted(0, {}), Counted(1, Utf16Bytes(u"x"))), 0),
       ResultOk, u"", u"x"},
      {"Müller counts its bytes", Header(2, Concat(Counted(7, mueller), Counted(1, BytesOf("y"))), 0), ResultOk,
       u"Müller", u"y"},
      {"version 3 is UTF-16", Header(3, Concat(Counted(2, Utf16Bytes(u"ab")), Counted(1, Utf16Bytes(u"c"))), 0),
       ResultOk, u"ab", u"c"},
      {"a count past the end is refused before anything is allocated",
       Header(1, Counted(0xFFFFFFF0, BytesOf("abc")), 0), ErrorBadSection, u"", u""},
      {"a wide count past the end", Header(3, Counted(0x80000000, Utf16Bytes(u"ab")), 0), ErrorBadSection, u"",
       u""},
      {"the item count cut short", Bytes{1, 0, 0, 0, 1, 0, 0, 0, 'a', 1, 0, 0, 0, 'b', 7}, ErrorShortRead, u"", u""},
      {"another version reads its strings as UTF-8", Header(9, Concat(Counted(1, BytesOf("a")), Counted(1, BytesOf("b"))), 0),
       ResultOk, u"a", u"b"},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string path = Write(c.bytes);
    CQvbReader reader;
    ASSERT_EQ(reader.Open(path.c_str()), c.result);
    // A failed open leaves no header to ask for, so the checks below apply to opened files only.
    if (c.result != ResultOk) continue;
    QVBHeaderInfo header{};
    ASSERT_EQ(reader.GetHeaderInfo(&header), ResultOk);
    EXPECT_EQ(TextOf(header.firstDeviceString), c.first);
    EXPECT_EQ(TextOf(header.secondDeviceString), c.second);
    // The header has no language of its own; it comes from a Language item, which the reader has
    // not reached at this point.
    EXPECT_EQ(header.language, nullptr);
    // The strings handed out by GetHeaderInfo belong to the caller.
    SysFreeString(header.firstDeviceString);
    SysFreeString(header.secondDeviceString);
    // The path is still valid here, so the refusal comes from the reader's state and not from the
    // file.
    EXPECT_EQ(reader.Open(path.c_str()), ErrorBadPointer) << "a reader serves one file";
  }
}

// A missing file and a missing folder must give different results. Each call gets a fresh reader,
// so that no result depends on an earlier Open.
TEST_F(QvbParserTest, ReaderMapsOpenFailures) {
  CQvbReader missing;
  EXPECT_EQ(missing.Open(Container("absent.qvb").c_str()), ErrorFileNotFound);
  CQvbReader noFolder;
  EXPECT_EQ(noFolder.Open(Container("absent/old.qvb").c_str()), ErrorFolderNotFound);
  CQvbReader none;
  EXPECT_EQ(none.Open(nullptr), ErrorBadPointer);
}

// --- Items and their sections ------------------------------------------------

struct ParseCase {
  // The expected sections are compared for failing cases as well, where an empty list means that
  // nothing was stored before the error.
  const char* what;
  QvbFileContents oldFile;
  uint32_t result;
  std::vector<std::string> sections;
};

// Without a count the file states its true number of items. A smaller count leaves items at the
// end unread, and a larger one makes the parser run into the end of the file.
QvbFileContents OldFile(uint32_t version, std::vector<QvbItem> items, std::optional<uint32_t> count = std::nullopt) {
  QvbFileContents oldFile;
  oldFile.version = version;
  oldFile.items = std::move(items);
  oldFile.itemCount = count;
  return oldFile;
}

// A version other than 1 to 3 is refused only when an item is read: version 4 without items
// parses, with one folder it gives ErrorNotAvailable. A file item needs a folder before it, and a
// content length of 0 is an error.
TEST_F(QvbParserTest, ClassesItemsIntoSections) {
  const std::string card = kCard;
  const std::string cardLength = std::to_string(card.size());
  // In the mixed case the event, card, message and second event get keys 0, 1, 2 and 3 across
  // three sections, while 7photo.jpg gets 7 from its name. Names lose their path and the part
  // after the last dot, so q.r.s becomes q.r, and a file without a number gets key 0. Classing
  // looks for a single-byte prefix: the UTF-16 card of 24 characters does not match and is stored
  // as a file of 48 bytes.
  const ParseCase cases[] = {
      {"no items in version 1", OldFile(1, {}), ResultOk, {}},
      {"no items in version 2", OldFile(2, {}), ResultOk, {}},
      {"no items in version 3", OldFile(3, {}), ResultOk, {}},
      {"no items in version 4", OldFile(4, {}), ResultOk, {}},
      {"version 4 fails at its item", OldFile(4, {Folder(u"C:\\")}), ErrorNotAvailable, {}},
      {"a file before any folder", OldFile(1, {TextFile(u"a.txt", "data")}), ErrorOutOfMemory, {}},
      {"a file of length 0", OldFile(1, {Folder(u"F"), TextFile(u"a.txt", "")}), ErrorBadSection, {}},
      {"an item of kind 3", OldFile(1, {Folder(u"F"), {3, u"", {}}}), ErrorUnexpected, {}},
      {"items past the count are not read",
       OldFile(1, {Folder(u"F"), TextFile(u"1.txt", "one"), TextFile(u"2.txt", "two")}, 2), ResultOk, {"files: 1 F|1 3"}},
      {"versit items by content, files by number, in order of first items",
       OldFile(3, {Folder(u"Phone\\"), TextFile(u"x.vcs", kEvent), TextFile(u"C:\\a\\7photo.jpg", "JPEGDATA", 5),
                TextFile(u"card.vcf", kCard), TextFile(u"sms.vms", kMessage), TextFile(u"e2.vcs", kEvent)}),
       ResultOk,
       {"calendar: 0 Phone\\|x " + std::to_string(sizeof(kEvent) - 1) + " 3 Phone\\|e2 " +
            std::to_string(sizeof(kEvent) - 1),
        "files: 7 Phone\\|7photo 8", "card: 1 Phone\\|card " + cardLength,
        "message: 2 Phone\\|sms " + std::to_string(sizeof(kMessage) - 1)}},
      {"the folder path is kept as it stands", OldFile(1, {Folder(u"C:/x/"), TextFile(u"d:\\p\\q.r.s", "zz")}), ResultOk,
       {"files: 0 C:/x/|q.r 2"}},
      {"a content shorter than a prefix is a file", OldFile(1, {Folder(u"F"), TextFile(u"1.vcf", "BEGIN:VCAR")}), ResultOk,
       {"files: 1 F|1 10"}},
      {"a vCard in UTF-16 is a file",
       OldFile(1, {Folder(u"F"), File(u"2.vcf", Utf16Bytes(u"BEGIN:VCARD\r\nEND:VCARD\r\n"))}), ResultOk,
       {"files: 2 F|2 48"}},
      {"phonebook in lower case is classed by its content", OldFile(1, {Folder(u"F"), TextFile(u"phonebook", kCard)}),
       ResultOk, {"card: 0 F|phonebook " + cardLength}},
      {"CALENDAR items are dropped, FolderIndex drops later files",
       OldFile(1, {Folder(u"F"), TextFile(u"CALENDAR.dat", kEvent), TextFile(u"FolderIndex", "x"),
                TextFile(u"3.jpg", "abc"), TextFile(u"c.vcf", kCard)}),
       ResultOk, {"card: 0 F|c " + cardLength}},
      {"Language drops later data files and keeps later versit items",
       OldFile(1, {Folder(u"F"), TextFile(u"1.jpg", "abc"), File(u"Language", Utf16Bytes(u"de")),
                TextFile(u"2.jpg", "def"), TextFile(u"Zintra", "z"), TextFile(u"c.vcf", kCard)}),
       ResultOk, {"files: 1 F|1 3", "card: 0 F|c " + cardLength}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Parse adds to sections_ without clearing it, so the elements of the previous case would
    // otherwise appear in this summary.
    sections_.RemoveAll();
    EXPECT_EQ(Parse(EncodeQvb(c.oldFile)), c.result);
    EXPECT_EQ(Summary(sections_), c.sections);
  }
}

TEST_F(QvbParserTest, TakesACutContentAsFarAsTheFileHoldsIt) {
  // With no time field the content is the last thing in the file. Dropping 4 bytes therefore cuts
  // the content from 10 to 6 bytes, where otherwise it would only remove the time.
  Bytes bytes = EncodeQvb(OldFile(1, {Folder(u"F"), {1, u"9.bin", BytesOf("0123456789"), std::nullopt}}));
  bytes.resize(bytes.size() - 4);
  ASSERT_EQ(Parse(bytes), ResultOk);
  EXPECT_EQ(Summary(sections_), std::vector<std::string>{"files: 9 F|9 6"});
  const QVBElement& element = *sections_.GetValueAt(0)->GetValueAt(0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(element.data), element.length), "012345");
  EXPECT_EQ(element.time, 0u) << "a time the file no longer holds is 0";

  // A content of which no byte is left.
  Bytes empty = EncodeQvb(OldFile(1, {Folder(u"F"), {1, u"9.bin", BytesOf("x"), std::nullopt}}));
  // The item still states a length of 1 but no byte follows. That is an error, unlike a content of
  // which at least a part remains. The sections of the first parse are still in sections_, so only
  // the result is checked here.
  empty.pop_back();
  EXPECT_EQ(Parse(empty), ErrorBadSection);
}

// The item of kind 3 comes last, after two data files and a card. The parse fails there, yet the
// files section and the card section stay filled, so a caller has to expect content after an error
// too.
TEST_F(QvbParserTest, KeepsTheElementsBeforeAFailure) {
  Bytes bytes = EncodeQvb(
      OldFile(1, {Folder(u"F"), TextFile(u"1.a", "a"), TextFile(u"2.a", "b"), TextFile(u"c.vcf", kCard), {3, u"", {}}}));
  EXPECT_EQ(Parse(bytes), ErrorUnexpected);
  EXPECT_EQ(Summary(sections_).size(), 2u);
}

TEST_F(QvbParserTest, FillsTheConvertInfo) {
  // Language stands before the versit items on purpose: it stops later data files only, so the
  // card, the message and the event must still be counted in the content bits.
  QvbFileContents oldFile = OldFile(3, {Folder(u"F"), TextFile(u"1.jpg", "abc"), File(u"Language", Utf16Bytes(u"deu")),
                              TextFile(u"c.vcf", kCard), TextFile(u"m", kMessage), TextFile(u"e", kEvent)});
  // A language of 7 bytes is 3 characters.
  oldFile.items[2].content.push_back('!');
  ASSERT_EQ(Parse(EncodeQvb(oldFile)), ResultOk);
  EXPECT_EQ(TextOf(info_.firstDeviceString), oldFile.firstDeviceString);
  EXPECT_EQ(TextOf(info_.secondDeviceString), oldFile.secondDeviceString);
  // Compared as a pointer, because TextOf would also accept an empty string here.
  EXPECT_EQ(info_.thirdString, nullptr);
  EXPECT_EQ(TextOf(info_.language), u"deu");
  // The fourth word gathers flags for the whole file, so adding or removing a kind of item above
  // can change it.
  const uint32_t expected[6] = {24, 0, 0, 1 | 2 | 8 | BackupUserFilesBit, MemoryPhoneBit, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(info_.contents.words[i], expected[i]) << i;
}

// --- Numbers and the index of the phone-memory files -------------------------

TEST(QvbNames, ReadsTheNumberAtTheStartOfAName) {
  // The number follows C rules for the base: 010 is octal and gives 8, 0x1A gives 26. A leading
  // space or sign is accepted and reading stops at the first character that does not fit. -1 wraps
  // to 0xFFFFFFFF, and a number too large for 32 bits ends at that same value.
  struct NumberCase {
    std::u16string name;
    bool present;
    uint32_t value;
  } const cases[] = {
      {u"010", true, 8},   {u"0x1A", true, 26},         {u"photo", false, 0}, {u" 12a", true, 12},
      {u"-1", true, 0xFFFFFFFF}, {u"99999999999", true, 0xFFFFFFFF}, {u"0X1f", true, 31}, {u"", false, 0},
      {u"+7 x", true, 7},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.name));
    const backup::LeadingNumber number = backup::LeadingNumberOf(c.name);
    EXPECT_EQ(number.present, c.present);
    // Without a number the value has no meaning and is left unchecked. Callers must look at
    // present, since 0 is also a valid number.
    if (c.present) {
      EXPECT_EQ(number.value, c.value);
    }
  }
}

struct IndexCase {
  const char* what;
  Bytes content;
  std::vector<std::string> records;  // "number folder|name"
};

// The element gets its own heap copy, so the case's bytes stay untouched. ResultOk is expected for
// each content, which makes one too short for any record an empty index and not an error.
std::vector<std::string> RecordsOf(const Bytes& content) {
  QvbElementOwner element(NewQvbElement());
  element->data = static_cast<uint8_t*>(HeapAllocCopy(static_cast<uint32_t>(content.size()), content.data()));
  element->length = static_cast<uint32_t>(content.size());
  CInfoIndexVector records;
  EXPECT_EQ(CQvbParser::ParseInfoIndex(*element, &records), ResultOk);
  std::vector<std::string> lines;
  for (uint32_t i = 0; i < records.GetCount(); ++i) {
    const QVBInfoIndexItem& item = *records.GetValueAt(i);
    lines.push_back(std::to_string(records.GetKeyAt(i)) + " " + platform::Utf16ToUtf8(TextOf(item.folder)) + "|" +
                    platform::Utf16ToUtf8(TextOf(item.name)));
  }
  return lines;
}

std::u16string Lines(int count, std::u16string_view first) {
  std::u16string text;
  for (int i = 0; i < count; ++i) {
    text += i % 10 == 0 ? std::u16string(first) + static_cast<char16_t>(u'0' + i / 10) : u"line";
    text += u"\n";
  }
  return text;
}

TEST(QvbInfoIndex, ReadsOneRecordPerTenLines) {
  const std::u16string longName(300, u'n');
  const IndexCase cases[] = {
      {"4 bytes give no records", Bytes(4, 0x41), {}},
      {"5 bytes give no records", Bytes(5, 0x41), {}},
      {"one line without an LF gives none", InfoIndexText(u"\\vImages\\vHoliday.jpg"), {}},
      {"25 lines give three records", InfoIndexText(Lines(25, u"\\vA\\vf")),
       {"0 A\\|f0", "1 A\\|f1", "2 A\\|f2"}},
      {"the example path", InfoIndexOf({u"a", u"b", u"c", u"d", u"e", u"\\vImages\\vHoliday.jpg"}),
       {"0 |a", "1 |b", "2 |c", "3 |d", "4 |e", "5 Images\\|Holiday.jpg"}},
      {"empty lines are not counted", InfoIndexText(u"\n\nC:\\vMusic\\vsong.mp3\n\n"), {"0 Music\\|song.mp3"}},
      {"a folder without a leading backslash stays", InfoIndexText(u"D:vx/vy/vfile\n"), {"0 vx/vy/|file"}},
      {"a folder without a closing backslash gets one", InfoIndexText(u"\\vA\\vB/c\n"), {"0 A\\B/\\|c"}},
      {"a CR before the LF belongs to the line", InfoIndexText(u"\\vA\\va.b\r\n"), {"0 A\\|a.b\r"}},
      {"names are cut to 255 characters", InfoIndexText(longName + u"\n"), {"0 |" + std::string(255, 'n')}},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RecordsOf(c.content), c.records);
  }
}

// InfoIndex2 supplies record 0 here, not InfoIndex. Both 0.jpg and photo.jpg have key 0, but only
// the first has a number in its name, so photo keeps its folder and name. 05.gif has number 5,
// beyond records 0 to 2, and stays as well. 3.jpg comes after the index and is dropped.
TEST_F(QvbParserTest, TheIndexRenamesNumberedFilesOnly) {
  const QvbFileContents oldFile =
      OldFile(1, {Folder(u"Gallery\\"), TextFile(u"0.jpg", "zero"), TextFile(u"photo.jpg", "none"),
               TextFile(u"2.jpg", "two"), TextFile(u"05.gif", "five"),
               File(u"InfoIndex", InfoIndexOf({u"\\vold\\vfirst.jpg"})),
               File(u"InfoIndex2", InfoIndexOf({u"\\vImages\\vZero.jpg", u"\\vx\\vone.jpg", u"\\vImages\\vTwo.jpg"})),
               TextFile(u"3.jpg", "late")});
  ASSERT_EQ(Parse(EncodeQvb(oldFile)), ResultOk);
  EXPECT_EQ(Summary(sections_),
            std::vector<std::string>{"files: 0 Images\\|Zero.jpg 4 0 Gallery\\|photo 4 2 Images\\|Two.jpg 3 5 "
                                     "Gallery\\|05 4"});
}

// --- Progress ------------------------------------------------------------------

struct ProgressCase {
  const char* what;
  std::optional<QvbFileContents> oldFile;  // nullopt: no file
  uint32_t result;
  std::vector<std::string> seen;
};

// Phase 6400 opens every run, 6656 follows each item read with the percentage rounded down (1 of 3
// is 33, 2 of 3 is 66), and 6912 appears only on failure. The count 0x40000000 times 100 is 0 in
// 32 bits, so a percentage worked out from such a product would divide by 0.
TEST_F(QvbParserTest, ReadingReportsItsProgress) {
  const ProgressCase cases[] = {
      {"a missing file", std::nullopt, ErrorFileNotFound, {"8:6400:0", "8:6912:0"}},
      {"no items", OldFile(1, {}), ResultOk, {"8:6400:0"}},
      {"three items", OldFile(1, {Folder(u"F"), TextFile(u"1", "a"), TextFile(u"2", "b")}), ResultOk,
       {"8:6400:0", "8:6656:33", "8:6656:66", "8:6656:100"}},
      {"a hostile count cannot divide by 0", OldFile(1, {Folder(u"F")}, 0x40000000), ErrorShortRead,
       {"8:6400:0", "8:6656:0", "8:6912:0"}},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The missing case uses a name of its own, because old.qvb may still be there from an earlier
    // case.
    const std::u16string path = c.oldFile ? Write(EncodeQvb(*c.oldFile)) : Container("absent.qvb");
    // Declared before the converter, so it is destroyed after it and the converter's client
    // pointer stays valid throughout.
    RecordingClient client;
    CQvbConverter converter;
    ASSERT_EQ(converter.Init(&client), ResultOk);
    QVBConvertInfo info{};
    EXPECT_EQ(converter.ReadQvb(path.c_str(), &info), c.result);
    converter.Uninit();
    // Runs after failed reads too, since the info may already hold the header strings when an item
    // fails.
    FreeConvertInfo(info);
    EXPECT_EQ(client.seen, c.seen);
  }
}

}  // namespace
