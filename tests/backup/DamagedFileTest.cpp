// Damaged, foreign and hostile files: what the reader answers, and that no
// count the file cannot hold makes it allocate or loop.
#include <gtest/gtest.h>

#include <functional>

#include "ContainerTestSupport.h"
#include "backup/XrbSections.h"
#include "platform/Memory.h"

namespace {

using backuptest::ByteBuilder;
using backuptest::Bytes;
using backuptest::HandMadeContainer;

// Builds small container files in memory, damages them at chosen offsets, writes them to disk and
// checks which code CFileAccess answers. Damage to the start of the file or to the header's layout
// is met by Open; a bad section or sub-item entry passes Open and is met by OpenSection or
// FindSubItem. Tables of named cases feed the parameterized tests, and the fixture's reader
// carries the open file from step to step. Two tests run the reader in a child process to measure
// how far its peak memory grew. Offsets are worked out by hand: the first section starts at byte
// 116, and byte 20 holds the header's offset.
const GUID kOtherGuid = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {1, 2, 3, 4, 5, 6, 7, 8}};

// One listed contacts section with sub-items 1 and 2.
HandMadeContainer Sample() {
  // The first data bytes differ, 0x11 and 0x22, so one ReadByte after FindSubItem tells which
  // sub-item was reached.
  return HandMadeContainer({{backup::XrbSectionContacts, {}, {{1, {0x11, 0, 0, 0}}, {2, {0x22, 0, 0, 0}}}, 2}});
}

class DamagedFile : public backuptest::ContainerTest {
 protected:
  // Hands back Open's code unasserted, because many cases expect a refusal. HostFile and Container
  // name the same file, one for raw bytes and one for CFileAccess.
  uint32_t OpenForReading(const Bytes& bytes) {
    backuptest::WriteBytesTo(HostFile(), bytes);
    return reader_.Open(Container().c_str(), FileAccessRead);
  }
  CFileAccess reader_;
};

// The content is a function, so a case's file is built when its test runs and not while the static
// table is being initialized.
struct DamagedOpenCase {
  const char* name;
  std::function<Bytes()> bytes;
  uint32_t expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const DamagedOpenCase& c, std::ostream* out) { *out << c.name; }

// The header with empty strings: its section count sits at header + 62 - 4.
constexpr size_t kEmptyStringsCountOffset = 16 + 4 + 8 + 10 + 4 + 16;

// Five empty strings take 5 x 2 = 10 bytes of counts, which makes the section count land at 16 + 4
// + 8 + 10 + 4 + 16 = 58 bytes into the header. Text in one of them would shift it, so patches
// that use kEmptyStringsCountOffset must start from this file.
Bytes SampleWithEmptyStrings() { return Sample().WithHeader({u"", u"", u"", u"", u""}); }

// Overwrites in place and never grows the file: offset plus the patch's size must stay within
// bytes, as std::copy checks nothing. The by-value parameter leaves the caller's copy whole.
Bytes Patched(Bytes bytes, size_t offset, const Bytes& with) {
  std::copy(with.begin(), with.end(), bytes.begin() + static_cast<long>(offset));
  return bytes;
}

// Without its last `dropped` bytes.
Bytes Cut(Bytes bytes, size_t dropped) {
  // The comparison keeps the unsigned subtraction from wrapping to a huge size when more is
  // dropped than there is.
  bytes.resize(bytes.size() > dropped ? bytes.size() - dropped : 0);
  return bytes;
}

// Reads the 64-bit header offset stored at byte 20, so the file needs at least 28 bytes and that
// field must still be unpatched.
size_t HeaderOf(const Bytes& bytes) { return static_cast<size_t>(backuptest::U64At(bytes, 20)); }

// Writes as many 40-byte entries as the count says. With 256 sections the 256 x 40 = 10240 bytes
// are present, so the refusal comes from the count itself; 255 still opens, although the entries'
// offsets are zero, since Open does not follow them.
Bytes WithSectionCount(uint32_t count) {
  HandMadeContainer file({});
  Bytes bytes = file.WithHeader({u"", u"", u"", u"", u""});
  // A container without sections ends with its 32-bit section count, here zero; it is cut off so
  // that the new count can take its place.
  bytes = Cut(bytes, 4);
  ByteBuilder tail;
  tail.U32(count);
  for (uint32_t i = 0; i < count; ++i) {
    GUID guid = kOtherGuid;
    // A different Data1 for each entry keeps the guids distinct, so duplicates cannot influence
    // the answer.
    guid.Data1 = i;
    tail.Guid(guid).U64(0).U64(0).U32(0).U32(0);
  }
  bytes.insert(bytes.end(), tail.Get().begin(), tail.Get().end());
  return bytes;
}

// A leading 32-bit value of 1, 2 or 3 is answered as an old format, while 4 and other foreign
// starts are simply bad files. The last three cases but one of each kind mark the accepted side of
// a limit.
const DamagedOpenCase kDamagedOpens[] = {
    {"Empty", [] { return Bytes(); }, ErrorBadBackupFile},
    {"NinetyNineBytes",
     [] {
       Bytes bytes = SampleWithEmptyStrings();
       bytes.resize(99);
       return bytes;
     },
     ErrorBadBackupFile},
    {"TwoHundredZeros", [] { return Bytes(200, 0); }, ErrorBadBackupFile},
    {"OldFormatOne", [] { return ByteBuilder().U32(1).Zeros(196).Get(); }, ErrorOldFormat},
    {"OldFormatTwo", [] { return ByteBuilder().U32(2).Zeros(196).Get(); }, ErrorOldFormat},
    {"OldFormatThree", [] { return ByteBuilder().U32(3).Zeros(196).Get(); }, ErrorOldFormat},
    {"ForeignFour", [] { return ByteBuilder().U32(4).Zeros(196).Get(); }, ErrorBadBackupFile},
    {"ForeignText", [] { return Bytes(300, 'x'); }, ErrorBadBackupFile},
    {"VersionZero", [] { return Patched(SampleWithEmptyStrings(), 16, {0, 0, 0, 0}); }, ErrorBadBackupFile},
    {"VersionTwo", [] { return Patched(SampleWithEmptyStrings(), 16, {2, 0, 0, 0}); }, ErrorBadBackupFile},
    {"HeaderGuidWrong",
     [] {
       Bytes bytes = SampleWithEmptyStrings();
       return Patched(bytes, HeaderOf(bytes), {0xFF});
     },
     ErrorBadBackupFile},
    {"HeaderOffsetBeyondFile",
     [] { return Patched(SampleWithEmptyStrings(), 20, ByteBuilder().U64(1u << 20).Get()); }, ErrorBadBackupFile},
    {"HeaderOffsetHuge",
     [] { return Patched(SampleWithEmptyStrings(), 20, ByteBuilder().U64(~uint64_t{0}).Get()); }, ErrorBadBackupFile},
    {"UnclosedFreshFile", [] { return ByteBuilder().Guid(backup::XrbFileGuid).Zeros(100).Get(); }, ErrorBadBackupFile},
    {"FiveSectionsListedOneThere",
     [] {
       // The count says five but one entry follows, so reading the table runs off the end of the
       // file.
       Bytes bytes = SampleWithEmptyStrings();
       return Patched(bytes, HeaderOf(bytes) + kEmptyStringsCountOffset, {5, 0, 0, 0});
     },
     ErrorBadBackupFile},
    {"SubItemListCut", [] { return Cut(SampleWithEmptyStrings(), 5); }, ErrorBadBackupFile},
    {"StringCut", [] { return Cut(Sample().WithHeader({u"serial", u"", u"", u"", u""}), 12 + 40 + 24 + 20 + 5); },
     ErrorBadBackupFile},
    {"StringCountPastTheEnd",
     [] {
       // The first string's count is at 16 + 4 + 8 = 28. A count of 0xFFFF asks for 65535 x 2 =
       // 131070 bytes, far more than the file has.
       Bytes bytes = SampleWithEmptyStrings();
       return Patched(bytes, HeaderOf(bytes) + 28, {0xFF, 0xFF});
     },
     ErrorBadBackupFile},
    {"HugeSubItemCount",
     [] {
       // Goes past the section count (4 bytes) and 36 bytes into the 40-byte entry, to its last
       // field, the number of sub-items: 58 + 4 + 36 = 98.
       Bytes bytes = SampleWithEmptyStrings();
       return Patched(bytes, HeaderOf(bytes) + kEmptyStringsCountOffset + 4 + 36, {0xFF, 0xFF, 0xFF, 0xFF});
     },
     ErrorBadBackupFile},
    {"TwoHundredFiftySixSections", [] { return WithSectionCount(256); }, ErrorBadBackupFile},
    {"TwoHundredFiftyFiveSections", [] { return WithSectionCount(255); }, ResultOk},
    {"Intact", [] { return SampleWithEmptyStrings(); }, ResultOk},
    {"StrayBytesAfterTheHeader",
     [] {
       // The header is found through the offset at byte 20 and not from the end of the file, so
       // trailing bytes do no harm.
       Bytes bytes = SampleWithEmptyStrings();
       bytes.insert(bytes.end(), 100, 0xEE);
       return bytes;
     },
     ResultOk},
};

class DamagedOpen : public DamagedFile, public testing::WithParamInterface<DamagedOpenCase> {};

TEST_P(DamagedOpen, ReadingAnswersItsCode) {
  EXPECT_EQ(OpenForReading(GetParam().bytes()), GetParam().expected);
  // The file stays open until Close, which writes nothing in read mode.
  const Bytes before = backuptest::ReadBytesOf(HostFile());
  // Close answers 0 after a refused Open as well as after a good one.
  EXPECT_EQ(reader_.Close(), 0u);
  EXPECT_EQ(backuptest::ReadBytesOf(HostFile()), before);
}

// The case name becomes the test's suffix, so names must be unique and made of characters
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Table, DamagedOpen, testing::ValuesIn(kDamagedOpens),
                         [](const auto& info) { return std::string(info.param.name); });

// Append mode could write on Close; the byte comparison shows that a refused old file keeps its
// content.
TEST_F(DamagedFile, OldFormatIsReportedInWriteModeToo) {
  backuptest::WriteBytesTo(HostFile(), ByteBuilder().U32(2).Zeros(196).Get());
  CFileAccess access;
  EXPECT_EQ(access.Open(Container().c_str(), FileAccessAppend), ErrorOldFormat);
  EXPECT_EQ(access.Close(), 0u);
  EXPECT_EQ(backuptest::ReadBytesOf(HostFile()), ByteBuilder().U32(2).Zeros(196).Get());
}

// Either hook may be null. One edits the table while it is still a structure, the other edits the
// finished bytes.
struct DamagedSectionCase {
  const char* name;
  std::function<void(HandMadeContainer&)> damage;  // applied to the table before the header is written
  std::function<void(Bytes&)> damageBytes;
};

void PrintTo(const DamagedSectionCase& c, std::ostream* out) { *out << c.name; }

// The byte offsets rely on the contacts section being first: its stored guid is at 116 and its
// 64-bit length at 116 + 16 = 132. Setting byte 134 to 0x10 adds 0x100000 to the length, about a
// megabyte.
const DamagedSectionCase kDamagedSections[] = {
    {"NotListed", [](HandMadeContainer& file) { file.table[0].guid = kOtherGuid; }, nullptr},
    {"OffsetZero", [](HandMadeContainer& file) { file.table[0].offset = 0; }, nullptr},
    {"OffsetBeyondFile", [](HandMadeContainer& file) { file.table[0].offset = 1u << 30; }, nullptr},
    {"OffsetAtAnotherSection", [](HandMadeContainer& file) { file.table[0].offset = file.table[1].offset; }, nullptr},
    {"StoredGuidDiffers", nullptr, [](Bytes& bytes) { bytes[116] ^= 0xFF; }},
    {"LengthPastTheEnd", nullptr, [](Bytes& bytes) { bytes[116 + 16 + 2] = 0x10; }},
    {"LengthWrapsAround", nullptr,
     [](Bytes& bytes) {
       // The value is 2^64 - 101. Added to an offset such as 132 it wraps round to 31, which looks
       // like a place inside the file, so a plain sum compared with the file size would accept it.
       const uint64_t wraps = ~uint64_t{0} - 100;
       std::memcpy(bytes.data() + 116 + 16, &wraps, 8);
     }},
};

class DamagedSection : public DamagedFile, public testing::WithParamInterface<DamagedSectionCase> {};

TEST_P(DamagedSection, OpenSectionAnswersBadSectionAndLeavesNoneOpen) {
  HandMadeContainer file({{backup::XrbSectionContacts, {1, 2, 3, 4}, {}, 0}, {backup::XrbSectionVCard, {5}, {}, 0}});
  // Table damage has to come before WithHeader, which serializes the table, and byte damage after
  // it.
  if (GetParam().damage) GetParam().damage(file);
  Bytes bytes = file.WithHeader();
  if (GetParam().damageBytes) GetParam().damageBytes(bytes);
  // Open succeeds in these cases: the fault shows only when the section is asked for.
  ASSERT_EQ(OpenForReading(bytes), 0u);
  EXPECT_EQ(reader_.OpenSection(backup::XrbSectionContacts), ErrorBadSection);
  // With no section open ReadDWord answers 0 and the length call answers an error code widened to
  // 64 bits, which proves that the failed OpenSection left nothing half open.
  EXPECT_EQ(reader_.ReadDWord(), 0u);
  EXPECT_EQ(reader_.GetSectionLength(), uint64_t{ErrorUnexpected});
  // The other section still reads.
  ASSERT_EQ(reader_.OpenSection(backup::XrbSectionVCard), 0u);
  EXPECT_EQ(reader_.ReadByte(), 5);
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedSection, testing::ValuesIn(kDamagedSections),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DamagedFile, FirstListedEntryOfADuplicatedGuidIsTheOneRead) {
  HandMadeContainer file({{backup::XrbSectionContacts, {1}, {}, 0}, {kOtherGuid, {2}, {}, 0}});
  // Only the table entry is renamed, so the table now lists contacts twice, with data 1 and data
  // 2.
  file.table[1].guid = backup::XrbSectionContacts;
  ASSERT_EQ(OpenForReading(file.WithHeader()), 0u);
  ASSERT_EQ(reader_.OpenSection(backup::XrbSectionContacts), 0u);
  EXPECT_EQ(reader_.ReadByte(), 1);
}

struct SubItemCase {
  const char* name;
  std::function<void(HandMadeContainer&)> damage;
};

void PrintTo(const SubItemCase& c, std::ostream* out) { *out << c.name; }

// Each case spoils sub-item 1's table entry and leaves sub-item 2's alone, so the test can show
// that the second is still found.
const SubItemCase kDamagedSubItems[] = {
    {"IdNotListed", [](HandMadeContainer& file) { file.table[0].subItems[0].first = 9; }},
    {"OffsetAtAnotherId", [](HandMadeContainer& file) { file.table[0].subItems[0].second += 5; }},
    {"OffsetBeyondFile", [](HandMadeContainer& file) { file.table[0].subItems[0].second = 1u << 30; }},
};

class DamagedSubItem : public DamagedFile, public testing::WithParamInterface<SubItemCase> {};

TEST_P(DamagedSubItem, FindSubItemAnswersNotFoundWithThePositionUnchanged) {
  HandMadeContainer file = Sample();
  GetParam().damage(file);
  ASSERT_EQ(OpenForReading(file.WithHeader()), 0u);
  ASSERT_EQ(reader_.OpenSection(backup::XrbSectionContacts), 0u);
  // Taken before the failed search, which has to look elsewhere in the file and then come back.
  const uint64_t position = reader_.GetPosition();
  EXPECT_EQ(reader_.FindSubItem(1), ErrorNotFound);
  EXPECT_EQ(reader_.GetPosition(), position);
  ASSERT_EQ(reader_.FindSubItem(2), 0u);
  EXPECT_EQ(reader_.ReadByte(), 0x22);
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedSubItem, testing::ValuesIn(kDamagedSubItems),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DamagedFile, SubItemIdZeroPastTheEndIsNotFound) {
  HandMadeContainer file({{backup::XrbSectionContacts, {}, {{0, {1}}}, 0}});
  // Reads past the end give 0, which equals this sub-item's id. Comparing ids without noticing the
  // failed read would report a match.
  file.table[0].subItems[0].second = 1u << 30;
  ASSERT_EQ(OpenForReading(file.WithHeader()), 0u);
  ASSERT_EQ(reader_.OpenSection(backup::XrbSectionContacts), 0u);
  EXPECT_EQ(reader_.FindSubItem(0), ErrorNotFound);
}

// Runs `body` in a child process, whose peak resident memory starts from what
// this process holds now; answers the kilobytes it grew by, or -1 when the
// body's check failed.
long GrowthOf(const std::function<bool()>& body) {
  int pipe[2] = {};
  if (::pipe(pipe) != 0) return -1;
  // The child reports its growth through the pipe and the result of the check through its exit
  // code. A long fits in the pipe's buffer, so the write does not wait for a reader.
  const int code = platform_test::RunInChild([&] {
    ::close(pipe[0]);
    // Peak memory is a high-water mark, so a block that was allocated and freed again inside the
    // body still counts.
    const long before = backuptest::PeakResidentKb();
    const bool passed = body();
    const long grown = backuptest::PeakResidentKb() - before;
    ::write(pipe[1], &grown, sizeof(grown));
    return passed ? 0 : 1;
  });
  ::close(pipe[1]);
  // The parent's write end is closed by now, so if the child died before writing, the read meets
  // end of file instead of waiting forever, and the answer stays -1.
  long grown = -1;
  if (::read(pipe[0], &grown, sizeof(grown)) != sizeof(grown)) grown = -1;
  ::close(pipe[0]);
  return code == 0 ? grown : -1;
}

// 16 MiB leaves room for ordinary noise. Twenty million sub-items at even 4 bytes each would take
// about 80 MB and go well past it.
constexpr long kAllowedGrowthKb = 16 * 1024;

TEST_F(DamagedFile, HostileCountsAreRefusedWithoutMemoryGrowing) {
  struct Hostile {
    const char* name;
    size_t offset;  // from the header
    uint32_t value;
  };
  // Each count could be allocated (tens to hundreds of megabytes), but the
  // file holds a few hundred bytes.
  const Hostile cases[] = {
      {"SubItemCount", kEmptyStringsCountOffset + 4 + 36, 20'000'000},
      {"SectionCount", kEmptyStringsCountOffset, 255},
      {"StringCount", 28, 0xFFFF},
  };
  for (const Hostile& hostile : cases) {
    Bytes bytes = SampleWithEmptyStrings();
    // The patch is always 4 bytes wide. At offset 28 the value 0xFFFF also writes two zero bytes
    // over the second string's count, which was zero already.
    bytes = Patched(bytes, HeaderOf(bytes) + hostile.offset, ByteBuilder().U32(hostile.value).Get());
    if (hostile.offset == 28) bytes.resize(bytes.size() - 20);
    backuptest::WriteBytesTo(HostFile(), bytes);
    const std::u16string path = Container();
    const long grown = GrowthOf([&] {
      CFileAccess access;
      return access.Open(path.c_str(), FileAccessRead) == ErrorBadBackupFile;
    });
    // A growth of -1 means that Open gave another code or the measurement failed, so this line
    // checks the answer as well as the memory.
    EXPECT_GE(grown, 0) << hostile.name;
    EXPECT_LT(grown, kAllowedGrowthKb) << hostile.name;
  }
}

TEST_F(DamagedFile, XrbFileRecordLargerThanItsSectionIsRefusedBeforeItsBlock) {
  ByteBuilder record;
  // The record claims 0xF0000000 bytes, about 3.75 GiB, but only two content bytes follow it.
  record.String(u"\\\\C:\\").String(u"big.bin").U32(0).U32(0).U32(0).U32(0xF0000000).String(u"x").U8(1).U8(2);
  ByteBuilder fits;
  fits.String(u"F").String(u"n").U32(0).U32(0).U32(0).U32(2).U16(0).U8(7).U8(8);
  HandMadeContainer file({{backup::XrbSectionSettings, record.Get(), {}, 0}, {backup::XrbSectionFull, fits.Get(), {}, 0}});
  const Bytes bytes = file.WithHeader();
  backuptest::WriteBytesTo(HostFile(), bytes);
  const std::u16string path = Container();
  const long grown = GrowthOf([&] {
    CFileAccess access;
    if (access.Open(path.c_str(), FileAccessRead) != 0) return false;
    if (access.OpenSection(backup::XrbSectionSettings) != 0) return false;
    BSTR folder = nullptr;
    OSTRUM_FILE_INFO info{};
    // A pointer that is not null to begin with, so finding null afterwards proves that
    // ReadItemRecord cleared it.
    void* content = reinterpret_cast<void*>(0x1);
    const bool refused = access.ReadItemRecord(&folder, &info, &content) == ErrorBadSection && content == nullptr &&
                         info.size == 0xF0000000;
    // The strings read before the refusal belong to the caller, who frees them even though the
    // call failed.
    SysFreeString(folder);
    SysFreeString(info.name);
    SysFreeString(info.mimeType);
    return refused;
  });
  EXPECT_GE(grown, 0);
  EXPECT_LT(grown, kAllowedGrowthKb);

  // A record that ends exactly at its section's end still reads: the header
  // after the section does not count as its room.
  ASSERT_EQ(reader_.Open(Container().c_str(), FileAccessRead), 0u);
  ASSERT_EQ(reader_.OpenSection(backup::XrbSectionFull), 0u);
  BSTR folder = nullptr;
  OSTRUM_FILE_INFO info{};
  void* content = nullptr;
  ASSERT_EQ(reader_.ReadItemRecord(&folder, &info, &content), 0u);
  ASSERT_NE(content, nullptr);
  // The second content byte is the last byte of the section, so its value 8 shows the block was
  // read to the very end.
  EXPECT_EQ(static_cast<uint8_t*>(content)[1], 8);
  SysFreeString(folder);
  SysFreeString(info.name);
  CoTaskMemFree(content);
}

}  // namespace
