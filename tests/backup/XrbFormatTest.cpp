// The container's bytes as the writer puts them, each read back again.
#include <gtest/gtest.h>

#include "backup/XrbSections.h"
#include "ContainerTestSupport.h"
#include "outside/Ostrum.h"
#include "platform/Memory.h"
#include "platform/Time.h"

namespace {

using backuptest::ByteBuilder;
using backuptest::Bytes;
using backuptest::U32At;
using backuptest::U64At;

// Pins the container's layout by writing files with CFileAccess, comparing them with bytes
// assembled by ByteBuilder or with values at computed offsets, and reading many of them back. A
// file opens with a 116-byte signature block that holds the offset of the header in force;
// sections follow, and the header comes after the last one. An append pass puts its section behind
// the old header, writes a new header after it and repoints the signature block. The time stamp
// cannot be predicted, so whole-file comparisons blank it and some tests check it separately
// against the clock.
constexpr size_t kTimeOffsetInHeader = 20;

uint64_t Now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
}

// The header's time stamp, high half first.
uint64_t StoredTime(const Bytes& file, size_t headerOffset) {
  // The stamp sits behind the header's 16-byte GUID and a four-byte field, hence offset 20.
  // FILETIME keeps its low half first in memory, so the halves are read one by one.
  return (uint64_t{U32At(file, headerOffset + kTimeOffsetInHeader)} << 32) |
         U32At(file, headerOffset + kTimeOffsetInHeader + 4);
}

// The file with the eight time bytes of the header at `headerOffset` zeroed.
Bytes WithoutTime(Bytes file, size_t headerOffset) {
  // The file is taken by value, so the caller's copy keeps its stamp for StoredTime.
  std::fill_n(file.begin() + static_cast<long>(headerOffset + kTimeOffsetInHeader), 8, 0);
  return file;
}

// 16 bytes of GUID, 4, 8 for the header offset and 88 zeros make 116. The header offset therefore
// lies at byte 20 of the file, and the first section or header starts at 116.
Bytes SignatureBlock(uint64_t headerOffset) {
  return ByteBuilder().Guid(backup::XrbFileGuid).U32(1).U64(headerOffset).Zeros(88).Get();
}

// The first 28 bytes of a header, with the time left zero to match what WithoutTime produces. The
// five strings come next.
ByteBuilder HeaderStart() {
  ByteBuilder header;
  header.Guid(backup::XrbHeaderGuid).U32(120).U32(0).U32(0);
  return header;
}

class XrbFormat : public backuptest::ContainerTest {};

TEST_F(XrbFormat, CreatePassWithoutSectionsIsSignatureBlockAndEmptyHeader) {
  const uint64_t before = Now();
  CFileAccess access;
  ASSERT_EQ(access.Open(Container().c_str(), FileAccessCreate), 0u);
  ASSERT_EQ(access.Close(), 0u);
  const uint64_t after = Now();

  const Bytes file = backuptest::ReadBytesOf(HostFile());
  ByteBuilder expected;
  expected.Append(SignatureBlock(116));
  // Five empty strings of two bytes each, the device type, four masks and a section count of 0.
  // With the 28 bytes of HeaderStart that makes 62, the size of a header that has neither strings
  // nor sections.
  expected.Append(HeaderStart().U16(0).U16(0).U16(0).U16(0).U16(0).U32(0).Zeros(16).U32(0).Get());
  EXPECT_EQ(WithoutTime(file, 116), expected.Get());
  // The stamp is taken during the pass, so the clock readings around the pass bound it.
  EXPECT_GE(StoredTime(file, 116), before);
  EXPECT_LE(StoredTime(file, 116), after);

  backuptest::FileInfoOwner info;
  ASSERT_EQ(backuptest::ReadFileInfo(Container(), info), 0u);
  EXPECT_EQ(info.sectionCount, 0u);
  EXPECT_EQ((uint64_t{info.timeStamp.dwHighDateTime} << 32) | info.timeStamp.dwLowDateTime, StoredTime(file, 116));
}

TEST_F(XrbFormat, SectionOfTenDataBytesWithTwoSubItems) {
  const uint64_t before = Now();
  CFileAccess access;
  ASSERT_EQ(access.Open(Container().c_str(), FileAccessCreate), 0u);
  // The second and third arguments change places in the file: the third is stored second and comes
  // back as deviceIdentity.
  ASSERT_EQ(access.SetHeaderStrings(u"SN-1", u"third", u"second", u"fourth", u"fifth", 0x1000001), 0u);
  ASSERT_EQ(access.BeginSection(backup::XrbSectionContacts), 0u);
  ASSERT_EQ(access.BeginSubItem(7), 0u);
  ASSERT_EQ(access.WriteByte(0xA1), 0u);
  ASSERT_EQ(access.EndSubItem(), 0u);
  ASSERT_EQ(access.BeginSubItem(9), 0u);
  ASSERT_EQ(access.WriteByte(0xB2), 0u);
  ASSERT_EQ(access.EndSubItem(), 0u);
  ASSERT_EQ(access.SetSectionItemCount(2), 0u);
  ASSERT_EQ(access.CloseSection(), 0u);
  ASSERT_EQ(access.Close(), 0u);
  const uint64_t after = Now();

  const Bytes file = backuptest::ReadBytesOf(HostFile());
  ByteBuilder expected;
  // 116 for the signature block, 44 for the start of the section and 10 data bytes put the header
  // at 170.
  expected.Append(SignatureBlock(170));
  // A section starts with 44 bytes: GUID, length, item count and 16 zeros. The stored length
  // leaves out only the GUID, so ten data bytes give 28 + 10 = 38.
  expected.Guid(backup::XrbSectionContacts).U64(38).U32(2).Zeros(16);
  expected.U32(7).U8(0xA1).U32(9).U8(0xB2);
  ByteBuilder header = HeaderStart();
  header.String(u"SN-1").String(u"second").String(u"third").String(u"fourth").String(u"fifth");
  header.U32(0x1000001).U32(BackupContactsBit).U32(0).U32(0).U32(0).U32(1);
  // A table entry is 40 bytes: GUID, section offset, length, item count and number of sub-items.
  // The sub-items follow it, 12 bytes each.
  header.Guid(backup::XrbSectionContacts).U64(116).U64(38).U32(2).U32(2);
  // Offsets count from the start of the file and point at the sub-item's id, not its data: 116 +
  // 44 = 160, then five bytes on, 165.
  header.U32(7).U64(160).U32(9).U64(165);
  expected.Append(header.Get());
  EXPECT_EQ(WithoutTime(file, 170), expected.Get());
  EXPECT_GE(StoredTime(file, 170), before);
  EXPECT_LE(StoredTime(file, 170), after);

  CFileAccess reader;
  ASSERT_EQ(reader.Open(Container().c_str(), FileAccessRead), 0u);
  ASSERT_EQ(reader.OpenSection(backup::XrbSectionContacts), 0u);
  EXPECT_EQ(reader.GetSectionLength(), 38u);
  std::vector<uint32_t> ids;
  reader.GetSubItemIds(backup::XrbSectionContacts, ids);
  EXPECT_EQ(ids, (std::vector<uint32_t>{7, 9}));
  // Looking up 9 before 7 shows that the search goes by id and can move backwards. It leaves the
  // reader behind the id, at the data.
  ASSERT_EQ(reader.FindSubItem(9), 0u);
  EXPECT_EQ(reader.ReadByte(), 0xB2);
  ASSERT_EQ(reader.FindSubItem(7), 0u);
  EXPECT_EQ(reader.ReadByte(), 0xA1);
  backuptest::FileInfoOwner info;
  ASSERT_EQ(reader.GetFileInfo(&info), 0u);
  EXPECT_EQ(std::u16string(info.deviceIdentity), u"second");
  EXPECT_EQ(std::u16string(info.string3), u"third");
  EXPECT_EQ(std::u16string(info.string4), u"fourth");
  EXPECT_EQ(std::u16string(info.string5), u"fifth");
  EXPECT_EQ(info.deviceType, 0x1000001u);
  EXPECT_EQ(info.deviceContentMask, BackupContactsBit);
  ASSERT_EQ(info.sectionCount, 1u);
  const DE_SECTION_INFO& section = info.sections[0];
  EXPECT_EQ(section.cbSize, 40u);
  EXPECT_EQ(section.category, SectionCategoryDeviceContent);
  EXPECT_EQ(section.contentBits, BackupContactsBit);
  EXPECT_EQ(section.itemCount, 2u);
  EXPECT_EQ(section.length, 38u);
  EXPECT_EQ(section.lengthAgain, 38u);
}

// Writes one section of `size` bytes of `fill` in its own pass.
void WritePass(const std::u16string& path, uint32_t mode, const GUID& guid, size_t size, uint8_t fill) {
  // Closing the file after its one section makes each call a whole pass with a header of its own.
  // The ASSERT macros need a function that returns void.
  CFileAccess access;
  ASSERT_EQ(access.Open(path.c_str(), mode), 0u);
  ASSERT_EQ(access.BeginSection(guid), 0u);
  const Bytes data(size, fill);
  ASSERT_EQ(access.WriteBytes(static_cast<uint32_t>(data.size()), data.data()), 0u);
  ASSERT_EQ(access.CloseSection(), 0u);
  ASSERT_EQ(access.Close(), 0u);
}

TEST_F(XrbFormat, AppendPassesLeaveStaleHeadersAndTheLastListsEverySection) {
  WritePass(Container(), FileAccessCreate, backup::XrbSectionPhoneFiles, 5, 0x11);
  WritePass(Container(), FileAccessAppend, backup::XrbSectionVCard, 6, 0x22);
  WritePass(Container(), FileAccessAppend, backup::XrbSectionContacts, 7, 0x33);

  const Bytes file = backuptest::ReadBytesOf(HostFile());
  // Each pass's header follows its section; the next pass's section follows that header.
  const uint64_t firstHeader = 116 + 44 + 5;
  // 62 bytes for a header without strings and 40 for each section listed. The first header is thus
  // at 165 and the second section at 267, the second header at 317 and the third section at 459,
  // the last header at 510, and the file ends at 692.
  const size_t firstHeaderSize = 62 + 40;
  const uint64_t second = firstHeader + firstHeaderSize;
  const uint64_t secondHeader = second + 44 + 6;
  const size_t secondHeaderSize = 62 + 80;
  const uint64_t third = secondHeader + secondHeaderSize;
  const uint64_t lastHeader = third + 44 + 7;
  ASSERT_EQ(file.size(), lastHeader + 62 + 120);
  // Only this offset tells the header in force from the stale ones, which stay in the file intact
  // enough to keep their GUID.
  EXPECT_EQ(U64At(file, 20), lastHeader);
  for (uint64_t header : {firstHeader, secondHeader, lastHeader}) {
    EXPECT_TRUE(std::equal(file.begin() + static_cast<long>(header), file.begin() + static_cast<long>(header) + 16,
                           reinterpret_cast<const uint8_t*>(&backup::XrbHeaderGuid)))
        << header;
  }
  // The last header's table, in the order the sections were closed.
  const size_t table = lastHeader + 62;
  // The section count is the last field before the table; in each entry the section's offset
  // follows the 16-byte GUID.
  EXPECT_EQ(U32At(file, table - 4), 3u);
  EXPECT_EQ(U64At(file, table + 16), 116u);
  EXPECT_EQ(U64At(file, table + 40 + 16), second);
  EXPECT_EQ(U64At(file, table + 80 + 16), third);

  CFileAccess reader;
  ASSERT_EQ(reader.Open(Container().c_str(), FileAccessRead), 0u);
  const std::pair<GUID, uint8_t> sections[] = {
      {backup::XrbSectionPhoneFiles, 0x11}, {backup::XrbSectionVCard, 0x22}, {backup::XrbSectionContacts, 0x33}};
  for (const auto& [guid, fill] : sections) {
    ASSERT_EQ(reader.OpenSection(guid), 0u);
    EXPECT_EQ(reader.ReadByte(), fill);
    ASSERT_EQ(reader.CloseSection(), 0u);
  }
  backuptest::FileInfoOwner info;
  ASSERT_EQ(reader.GetFileInfo(&info), 0u);
  // Both masks hold the contacts bit, but from different sections: Contacts sets it in the device
  // mask, VCard in the transfer mask. PhoneFiles sets the user files bit in both.
  EXPECT_EQ(info.deviceContentMask, BackupUserFilesBit | BackupContactsBit);
  EXPECT_EQ(info.contentTransferMask, BackupUserFilesBit | BackupContactsBit);
}

TEST_F(XrbFormat, AppendPassWithoutSectionsRewritesTheHeaderInPlace) {
  WritePass(Container(), FileAccessCreate, backup::XrbSectionVCard, 3, 0x44);
  const Bytes before = backuptest::ReadBytesOf(HostFile());
  CFileAccess access;
  ASSERT_EQ(access.Open(Container().c_str(), FileAccessAppend), 0u);
  ASSERT_EQ(access.Close(), 0u);
  const Bytes after = backuptest::ReadBytesOf(HostFile());
  const size_t header = 116 + 44 + 3;
  // Equal bytes also mean equal length, so the header was written over the old one at 163 and not
  // behind it.
  EXPECT_EQ(WithoutTime(after, header), WithoutTime(before, header));
}

TEST_F(XrbFormat, AppendToAShortFileStartsWithAFreshSignatureBlock) {
  // 60 bytes cannot hold a signature block, so the append pass starts the file over instead of
  // looking for a header.
  backuptest::WriteBytesTo(HostFile(), Bytes(60, 0x5A));
  WritePass(Container(), FileAccessAppend, backup::XrbSectionNotes, 1, 0x01);
  const Bytes file = backuptest::ReadBytesOf(HostFile());
  // One data byte makes the section 45 bytes long, and its stored length 28 + 1 = 29.
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 116), SignatureBlock(116 + 45));
  EXPECT_EQ(U64At(file, 116 + 16), 29u);
}

// The masks are expected in the header and in the file info. Of info, the test compares just the
// category and the two bit fields; the lengths follow from the two data bytes written.
struct FoldCase {
  const char* name;
  GUID guid;
  backup::XrbMasks masks;
  DE_SECTION_INFO info;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const FoldCase& c, std::ostream* out) { *out << c.name; }

class SectionFolding : public backuptest::ContainerTest, public testing::WithParamInterface<FoldCase> {};

TEST_P(SectionFolding, ClosedSectionSetsItsBitsInHeaderAndInfo) {
  const FoldCase& c = GetParam();
  WritePass(Container(), FileAccessCreate, c.guid, 2, 0);
  const Bytes file = backuptest::ReadBytesOf(HostFile());
  // The section takes 44 + 2 bytes, so the header is at 162. The masks lie 42 bytes into it,
  // behind GUID, size field, time, five empty strings and device type.
  const size_t masks = 116 + 46 + 42;
  EXPECT_EQ(U32At(file, masks), c.masks.deviceContent);
  EXPECT_EQ(U32At(file, masks + 4), c.masks.deviceSub);
  EXPECT_EQ(U32At(file, masks + 8), c.masks.contentTransfer);
  EXPECT_EQ(U32At(file, masks + 12), c.masks.contentTransferSub);

  backuptest::FileInfoOwner info;
  ASSERT_EQ(backuptest::ReadFileInfo(Container(), info), 0u);
  EXPECT_EQ(info.deviceContentMask, c.masks.deviceContent);
  EXPECT_EQ(info.deviceSubMask, c.masks.deviceSub);
  EXPECT_EQ(info.contentTransferMask, c.masks.contentTransfer);
  EXPECT_EQ(info.contentTransferSubMask, c.masks.contentTransferSub);
  ASSERT_EQ(info.sectionCount, 1u);
  EXPECT_EQ(info.sections[0].category, c.info.category);
  EXPECT_EQ(info.sections[0].contentBits, c.info.contentBits);
  EXPECT_EQ(info.sections[0].subBits, c.info.subBits);
  EXPECT_EQ(info.sections[0].length, 30u);
  EXPECT_EQ(info.sections[0].lengthAgain, 30u);
}

// A GUID the format does not know: the section is still written and listed, but sets no bits and
// has category 0.
const GUID kForeignSection = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};

// Category 1 goes with device bits, 4 with transfer bits, and 5 combines them for the file
// sections, which set both. Kinds that share a transfer bit differ in the sub-mask: VCalendar and
// Notes both have 2, with 0x800 and 0x400.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, SectionFolding,
    testing::Values(
        FoldCase{"Full", backup::XrbSectionFull, {BackupFullBit, 0, 0, 0}, {40, 1, BackupFullBit, 0, 0, 0, 0}},
        FoldCase{"Contacts", backup::XrbSectionContacts, {1, 0, 0, 0}, {40, 1, 1, 0, 0, 0, 0}},
        FoldCase{"Calendar", backup::XrbSectionCalendar, {2, 0, 0, 0}, {40, 1, 2, 0, 0, 0, 0}},
        FoldCase{"Settings", backup::XrbSectionSettings, {4, 0, 0, 0}, {40, 1, 4, 0, 0, 0, 0}},
        FoldCase{"Messages", backup::XrbSectionMessages, {8, 0, 0, 0}, {40, 1, 8, 0, 0, 0, 0}},
        FoldCase{"Bookmarks", backup::XrbSectionBookmarks, {0x10, 0, 0, 0}, {40, 1, 0x10, 0, 0, 0, 0}},
        FoldCase{"VCard", backup::XrbSectionVCard, {0, 0, 1, 0}, {40, 4, 1, 0, 0, 0, 0}},
        FoldCase{"VCalendar", backup::XrbSectionVCalendar, {0, 0, 2, 0x800}, {40, 4, 2, 0x800, 0, 0, 0}},
        FoldCase{"Notes", backup::XrbSectionNotes, {0, 0, 2, 0x400}, {40, 4, 2, 0x400, 0, 0, 0}},
        FoldCase{"VMsg", backup::XrbSectionVMsg, {0, 0, 8, 0x80}, {40, 4, 8, 0x80, 0, 0, 0}},
        FoldCase{"Mms", backup::XrbSectionMms, {0, 0, 8, 0x100}, {40, 4, 8, 0x100, 0, 0, 0}},
        FoldCase{"CtBookmarks", backup::XrbSectionCtBookmarks, {0, 0, 0x10, 0}, {40, 4, 0x10, 0, 0, 0, 0}},
        FoldCase{"PhoneFiles", backup::XrbSectionPhoneFiles, {0x1000, 0x100000, 0x1000, 0x100000},
                 {40, 5, 0x1000, 0x100000, 0, 0, 0}},
        FoldCase{"CardFiles", backup::XrbSectionCardFiles, {0x1000, 0x200000, 0x1000, 0x200000},
                 {40, 5, 0x1000, 0x200000, 0, 0, 0}},
        FoldCase{"DiskFiles", backup::XrbSectionDiskFiles, {0x1000, 0x400000, 0x1000, 0x400000},
                 {40, 5, 0x1000, 0x400000, 0, 0, 0}},
        FoldCase{"Foreign", kForeignSection, {0, 0, 0, 0}, {40, 0, 0, 0, 0, 0, 0}}),
    [](const testing::TestParamInfo<FoldCase>& info) { return std::string(info.param.name); });

TEST(SectionMasks, FoldingOnlyAddsBits) {
  backup::XrbMasks masks{0x10, 0x200000, 0x8, 0x80};
  backup::FoldSectionIntoMasks(backup::XrbSectionPhoneFiles, masks);
  backup::FoldSectionIntoMasks(backup::XrbSectionMms, masks);
  // Each mask is OR-ed with the section's bits, so 0x10 and 0x1000 give 0x1010. The 0x8 already
  // present in the transfer mask is unchanged by Mms, which brings the same bit.
  EXPECT_EQ(masks.deviceContent, 0x1010u);
  EXPECT_EQ(masks.deviceSub, 0x300000u);
  EXPECT_EQ(masks.contentTransfer, 0x1008u);
  EXPECT_EQ(masks.contentTransferSub, 0x100180u);
}

TEST_F(XrbFormat, AppendPassStartsFromTheStoredMasks) {
  WritePass(Container(), FileAccessCreate, backup::XrbSectionVMsg, 1, 0);
  CFileAccess appender;
  ASSERT_EQ(appender.Open(Container().c_str(), FileAccessAppend), 0u);
  ASSERT_EQ(appender.BeginSection(backup::XrbSectionCardFiles), 0u);
  ASSERT_EQ(appender.CloseSection(), 0u);
  ASSERT_EQ(appender.Close(), 0u);
  backuptest::FileInfoOwner info;
  ASSERT_EQ(backuptest::ReadFileInfo(Container(), info), 0u);
  // This pass closed only CardFiles, which adds 0x1000 and 0x200000. The 0x8 and 0x80 of VMsg can
  // come only from the stored header.
  EXPECT_EQ(info.contentTransferMask, 0x1008u);
  EXPECT_EQ(info.contentTransferSubMask, 0x200080u);
  EXPECT_EQ(info.deviceSubMask, 0x200000u);
}

TEST_F(XrbFormat, EmptyAndAbsentStringsAreBothCountZeroAndReadBackAbsent) {
  CFileAccess access;
  ASSERT_EQ(access.Open(Container().c_str(), FileAccessCreate), 0u);
  ASSERT_EQ(access.BeginSection(backup::XrbSectionNotes), 0u);
  ASSERT_EQ(access.WriteString(u""), 0u);
  ASSERT_EQ(access.WriteString(nullptr), 0u);
  ASSERT_EQ(access.WriteString(u"\u00e9t\u00e9 \U0001F600"), 0u);
  ASSERT_EQ(access.CloseSection(), 0u);
  ASSERT_EQ(access.Close(), 0u);

  const Bytes file = backuptest::ReadBytesOf(HostFile());
  // Data starts at 116 + 44 = 160. The two empty strings take two bytes each; the last has a
  // two-byte count and six UTF-16 units, the emoji being a surrogate pair, with no terminator.
  const Bytes data(file.begin() + 160, file.begin() + 160 + 4 + 2 + 12);
  EXPECT_EQ(data, ByteBuilder().U16(0).U16(0).String(u"\u00e9t\u00e9 \U0001F600").Get());

  CFileAccess reader;
  ASSERT_EQ(reader.Open(Container().c_str(), FileAccessRead), 0u);
  ASSERT_EQ(reader.OpenSection(backup::XrbSectionNotes), 0u);
  EXPECT_EQ(reader.ReadString(), nullptr);
  EXPECT_EQ(reader.ReadString(), nullptr);
  platform::BstrOwner text(reader.ReadString());
  ASSERT_TRUE(text);
  EXPECT_EQ(SysStringLen(text.get()), 6u);
  EXPECT_EQ(std::u16string(text.get()), u"\u00e9t\u00e9 \U0001F600");
}

TEST_F(XrbFormat, XrbFileRecordLayoutAndRoundTrip) {
  OSTRUM_FILE_INFO written{};
  written.name = const_cast<WCHAR*>(u"a.txt");
  written.attributes = 0x700;
  written.modified = {0x89ABCDEF, 0x01DA0102};
  written.size = 3;
  written.mimeType = const_cast<WCHAR*>(u"text/plain");
  const uint8_t content[] = {'x', 'y', 'z'};
  CFileAccess access;
  ASSERT_EQ(access.Open(Container().c_str(), FileAccessCreate), 0u);
  ASSERT_EQ(access.BeginSection(backup::XrbSectionSettings), 0u);
  ASSERT_EQ(access.WriteItemRecord(u"\\\\C:\\Data", &written, content), 0u);
  OSTRUM_FILE_INFO empty{};
  empty.name = const_cast<WCHAR*>(u"e");
  // The content pointer is passed although the size is 0; the expected bytes below show that
  // nothing is written from it.
  ASSERT_EQ(access.WriteItemRecord(u"F", &empty, content), 0u);
  // A null string in the place of the next folder is what ends a list of records.
  ASSERT_EQ(access.WriteString(nullptr), 0u);
  ASSERT_EQ(access.CloseSection(), 0u);
  ASSERT_EQ(access.Close(), 0u);

  const Bytes file = backuptest::ReadBytesOf(HostFile());
  ByteBuilder expected;
  // The modification time is stored high half first, as in the header, and the content comes last,
  // behind the MIME type.
  expected.String(u"\\\\C:\\Data").String(u"a.txt").U32(0x700).U32(0x01DA0102).U32(0x89ABCDEF).U32(3);
  expected.String(u"text/plain").U8('x').U8('y').U8('z');
  expected.String(u"F").String(u"e").U32(0).U32(0).U32(0).U32(0).U16(0);
  expected.U16(0);
  EXPECT_EQ(Bytes(file.begin() + 160, file.begin() + 160 + static_cast<long>(expected.Size())), expected.Get());

  CFileAccess reader;
  ASSERT_EQ(reader.Open(Container().c_str(), FileAccessRead), 0u);
  ASSERT_EQ(reader.OpenSection(backup::XrbSectionSettings), 0u);
  BSTR folder = nullptr;
  OSTRUM_FILE_INFO read{};
  void* block = nullptr;
  ASSERT_EQ(reader.ReadItemRecord(&folder, &read, &block), 0u);
  EXPECT_EQ(std::u16string(folder), u"\\\\C:\\Data");
  EXPECT_EQ(std::u16string(read.name), u"a.txt");
  EXPECT_EQ(read.attributes, 0x700u);
  EXPECT_EQ(read.modified.dwHighDateTime, 0x01DA0102u);
  EXPECT_EQ(read.modified.dwLowDateTime, 0x89ABCDEFu);
  EXPECT_EQ(read.size, 3u);
  EXPECT_EQ(std::u16string(read.mimeType), u"text/plain");
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, content, 3), 0);
  // The strings and the block belong to the caller: SysFreeString for the former, CoTaskMemFree
  // for the latter.
  SysFreeString(folder);
  SysFreeString(read.name);
  SysFreeString(read.mimeType);
  CoTaskMemFree(block);

  // A record of size 0 still gets a block, of no bytes.
  OSTRUM_FILE_INFO second{};
  ASSERT_EQ(reader.ReadItemRecord(&folder, &second, &block), 0u);
  EXPECT_EQ(second.size, 0u);
  EXPECT_EQ(second.mimeType, nullptr);
  EXPECT_NE(block, nullptr);
  SysFreeString(folder);
  SysFreeString(second.name);
  CoTaskMemFree(block);

  // The end marker: an empty folder ends the record after its two bytes.
  const uint64_t position = reader.GetPosition();
  OSTRUM_FILE_INFO untouched{};
  block = nullptr;
  // The folder variable still holds the pointer freed above, so finding it null proves that the
  // reader set it. The name and block were null beforehand and must stay so.
  ASSERT_EQ(reader.ReadItemRecord(&folder, &untouched, &block), 0u);
  EXPECT_EQ(folder, nullptr);
  EXPECT_EQ(untouched.name, nullptr);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(reader.GetPosition(), position + 2);
}

}  // namespace
