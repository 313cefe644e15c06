// The section, sub-item and value operations of CFileAccess and their codes.
#include <gtest/gtest.h>

#include <filesystem>

#include "ContainerTestSupport.h"
#include "backup/XrbSections.h"
#include "outside/Ostrum.h"
#include "platform/Memory.h"

namespace {

using backuptest::Bytes;

// Exercises CFileAccess by writing real container files, reopening them and comparing codes,
// positions, file sizes and raw bytes. A pass runs from Open through BeginSection or OpenSection,
// values and sub-items, CloseSection and at last Close, which writes the header with the table of
// sections. The tests also step out of that order to pin down what a refused call leaves behind.
// Expected offsets follow from the layout: sections start at byte 116, a section's own header
// takes 44 bytes, and its length counts 28 of those plus the data.
class FileAccessTest : public backuptest::ContainerTest {
 protected:
  // A closed file with one contacts section: sub-items 1 and 2, 4 bytes each.
  void WriteTwoSubItems() {
    CFileAccess access;
    ASSERT_EQ(access.Open(Container().c_str(), FileAccessCreate), 0u);
    ASSERT_EQ(access.BeginSection(backup::XrbSectionContacts), 0u);
    // A sub-item is stored as its id and then its value: id 1 at byte 160, 0x101 at 164, id 2 at
    // 168, 0x102 at 172. The file's header follows at 176, and later tests count on these offsets.
    for (uint32_t id : {1u, 2u}) {
      ASSERT_EQ(access.BeginSubItem(id), 0u);
      ASSERT_EQ(access.WriteDWord(0x100 + id), 0u);
      ASSERT_EQ(access.EndSubItem(), 0u);
    }
    ASSERT_EQ(access.CloseSection(), 0u);
    ASSERT_EQ(access.Close(), 0u);
  }

  // Asks the file system, so it also sees what an access that is still open has already written.
  uint64_t FileSize() const { return std::filesystem::file_size(HostFile()); }
};

TEST_F(FileAccessTest, ValuePrimitivesOutsideASectionTouchNothing) {
  CFileAccess access;
  ASSERT_EQ(access.Open(Container().c_str(), FileAccessCreate), 0u);
  // Taken after Open has created the file, so the comparison at the end covers just the calls made
  // without a section.
  const uint64_t size = FileSize();
  uint8_t buffer[4] = {};
  OSTRUM_FILE_INFO info{};
  void* content = nullptr;
  BSTR folder = nullptr;
  EXPECT_EQ(access.WriteByte(1), ErrorBadSection);
  EXPECT_EQ(access.WriteWord(1), ErrorBadSection);
  EXPECT_EQ(access.WriteDWord(1), ErrorBadSection);
  EXPECT_EQ(access.WriteBytes(4, buffer), ErrorBadSection);
  EXPECT_EQ(access.WriteString(u"x"), ErrorBadSection);
  EXPECT_EQ(access.WriteAt(0, 4, buffer), ErrorBadSection);
  EXPECT_EQ(access.WriteItemRecord(u"f", &info, buffer), ErrorBadSection);
  // Same call as above but with a null folder: the argument is checked before the section, so the
  // code changes from ErrorBadSection to ErrorBadArgument.
  EXPECT_EQ(access.WriteItemRecord(nullptr, &info, buffer), ErrorBadArgument);
  // These readers return the value itself and have no room for a code, so without a section they
  // give 0 or null.
  EXPECT_EQ(access.ReadByte(), 0);
  EXPECT_EQ(access.ReadWord(), 0);
  EXPECT_EQ(access.ReadDWord(), 0u);
  EXPECT_EQ(access.ReadString(), nullptr);
  EXPECT_EQ(access.ReadBytes(4, buffer), ErrorBadSection);
  EXPECT_EQ(access.ReadAt(0, 4, buffer), ErrorBadSection);
  EXPECT_EQ(access.ReadItemRecord(&folder, &info, &content), ErrorBadSection);
  EXPECT_EQ(access.ReadItemRecord(&folder, &info, nullptr), ErrorBadArgument);
  EXPECT_EQ(access.GetSectionLength(), uint64_t{ErrorUnexpected});
  // Calls that manage sections and sub-items answer ErrorUnexpected here, where the value calls
  // above answer ErrorBadSection.
  EXPECT_EQ(access.SetSectionItemCount(3), ErrorUnexpected);
  EXPECT_EQ(access.BeginSubItem(1), ErrorUnexpected);
  EXPECT_EQ(access.FindSubItem(1), ErrorUnexpected);
  EXPECT_EQ(access.EndSubItem(), ErrorUnexpected);
  EXPECT_EQ(access.CloseSubItem(), ErrorUnexpected);
  EXPECT_EQ(access.AbortSection(), ErrorUnexpected);
  // Unlike AbortSection, closing with no section open counts as success.
  EXPECT_EQ(access.CloseSection(), 0u);
  EXPECT_EQ(FileSize(), size);
}

TEST_F(FileAccessTest, ArgumentChecksInsideASection) {
  CFileAccess access;
  ASSERT_EQ(access.Open(Container().c_str(), FileAccessCreate), 0u);
  ASSERT_EQ(access.BeginSection(backup::XrbSectionVCard), 0u);
  uint8_t buffer[4] = {};
  OSTRUM_FILE_INFO info{};
  EXPECT_EQ(access.ReadBytes(0, buffer), ErrorBadArgument);
  EXPECT_EQ(access.ReadBytes(4, nullptr), ErrorBadArgument);
  EXPECT_EQ(access.ReadAt(0, 0, buffer), ErrorBadArgument);
  EXPECT_EQ(access.ReadAt(0, 4, nullptr), ErrorBadArgument);
  EXPECT_EQ(access.WriteAt(0, 4, nullptr), ErrorBadArgument);
  EXPECT_EQ(access.WriteItemRecord(u"f", nullptr, buffer), ErrorBadArgument);
  EXPECT_EQ(access.WriteItemRecord(u"f", &info, nullptr), ErrorBadArgument);
  const uint64_t position = access.GetPosition();
  // The file's start takes 116 bytes and the section's header 44, so data begin at 160, which is
  // also the end of the file so far.
  EXPECT_EQ(position, 116u + 44u);
  // Fewer bytes than asked at an absolute offset: the position comes back.
  EXPECT_EQ(access.ReadAt(position - 2, 4, buffer), static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)));
  EXPECT_EQ(access.GetPosition(), position);
  // A sequential read at the end of the file has its own code, different from the end-of-file
  // HRESULT that ReadAt gives for a short read.
  EXPECT_EQ(access.ReadBytes(4, buffer), ErrorUnexpected);
}

TEST_F(FileAccessTest, PatchesAndRandomReadsKeepThePosition) {
  CFileAccess access;
  ASSERT_EQ(access.Open(Container().c_str(), FileAccessCreate), 0u);
  ASSERT_EQ(access.BeginSection(backup::XrbSectionVMsg), 0u);
  // The usual way to store a count that is known only later: remember the place, write a zero, and
  // patch it with WriteAt once the items are written.
  const uint64_t countAt = access.GetPosition();
  ASSERT_EQ(access.WriteDWord(0), 0u);
  ASSERT_EQ(access.WriteWord(0xBEEF), 0u);
  const uint32_t count = 42;
  ASSERT_EQ(access.WriteAt(countAt, 4, &count), 0u);
  // 4 bytes for the count and 2 for the word, so writing goes on at the end and not behind the
  // patched field.
  EXPECT_EQ(access.GetPosition(), countAt + 6);
  uint32_t readBack = 0;
  ASSERT_EQ(access.ReadAt(countAt, 4, &readBack), 0u);
  EXPECT_EQ(readBack, 42u);
  EXPECT_EQ(access.GetPosition(), countAt + 6);
  // The length stays 0 while the section is being written; the reader below sees it after
  // CloseSection, as 28 + 4 + 2 = 34.
  EXPECT_EQ(access.GetSectionLength(), 0u);
  ASSERT_EQ(access.CloseSection(), 0u);
  ASSERT_EQ(access.Close(), 0u);

  CFileAccess reader;
  ASSERT_EQ(reader.Open(Container().c_str(), FileAccessRead), 0u);
  ASSERT_EQ(reader.OpenSection(backup::XrbSectionVMsg), 0u);
  EXPECT_EQ(reader.GetSectionLength(), 34u);
  EXPECT_EQ(reader.ReadDWord(), 42u);
  EXPECT_EQ(reader.ReadWord(), 0xBEEF);
}

TEST_F(FileAccessTest, ReadDWordWithTwoBytesLeftGivesThemAsItsLowHalf) {
  // A header placed before its one section, whose data are the file's last two bytes.
  backuptest::ByteBuilder file;
  // 16 + 4 + 8 + 88 = 116 bytes, so the header that comes next sits exactly where the 64-bit
  // offset says.
  file.Guid(backup::XrbFileGuid).U32(1).U64(116).Zeros(88);
  file.Guid(backup::XrbHeaderGuid).U32(120).U32(0).U32(0).U16(0).U16(0).U16(0).U16(0).U16(0);
  file.U32(0).U32(0).U32(0).U32(0).U32(0).U32(1);
  // Counted before the table entry is appended, hence the 40 bytes added: the file has 178 bytes
  // here and the section begins at 218.
  const uint64_t sectionAt = file.Size() + 40;
  file.Guid(backup::XrbSectionNotes).U64(sectionAt).U64(30).U32(0).U32(0);
  // The length 30 is 28 plus the two data bytes. With the section last, nothing follows these
  // bytes; in the usual order the header would come next and there would be more to read.
  file.Guid(backup::XrbSectionNotes).U64(30).U32(0).Zeros(16).U8(0xAB).U8(0xCD);
  backuptest::WriteBytesTo(HostFile(), file.Get());
  CFileAccess reader;
  ASSERT_EQ(reader.Open(Container().c_str(), FileAccessRead), 0u);
  ASSERT_EQ(reader.OpenSection(backup::XrbSectionNotes), 0u);
  // The bytes 0xAB and 0xCD fill the low half in little-endian order and the missing upper half is
  // zero. Later reads find nothing and give 0.
  EXPECT_EQ(reader.ReadDWord(), 0xCDABu);
  EXPECT_EQ(reader.ReadDWord(), 0u);
  EXPECT_EQ(reader.ReadByte(), 0);
}

TEST_F(FileAccessTest, DuplicateSectionIsRefusedAndTheFileIsUnchanged) {
  WriteTwoSubItems();
  CFileAccess access;
  // Append loads the existing table, so a section from an earlier pass counts as a duplicate too.
  ASSERT_EQ(access.Open(Container().c_str(), FileAccessAppend), 0u);
  const Bytes before = backuptest::ReadBytesOf(HostFile());
  const uint64_t position = access.GetPosition();
  EXPECT_EQ(access.BeginSection(backup::XrbSectionContacts), ErrorAlreadyExists);
  EXPECT_EQ(backuptest::ReadBytesOf(HostFile()), before);
  EXPECT_EQ(access.GetPosition(), position);
  // The refused BeginSection left no section open, so values cannot land in the file by accident.
  EXPECT_EQ(access.WriteDWord(1), ErrorBadSection);
  ASSERT_EQ(access.Close(), 0u);
  backuptest::FileInfoOwner info;
  ASSERT_EQ(backuptest::ReadFileInfo(Container(), info), 0u);
  EXPECT_EQ(info.sectionCount, 1u);
}

TEST_F(FileAccessTest, DuplicateSubItemIsRefusedWithThePositionUnchanged) {
  CFileAccess access;
  ASSERT_EQ(access.Open(Container().c_str(), FileAccessCreate), 0u);
  ASSERT_EQ(access.BeginSection(backup::XrbSectionMms), 0u);
  ASSERT_EQ(access.BeginSubItem(3), 0u);
  // Ended without a value: a sub-item that consists of its id alone is valid and gets listed.
  ASSERT_EQ(access.EndSubItem(), 0u);
  const uint64_t position = access.GetPosition();
  EXPECT_EQ(access.BeginSubItem(3), ErrorAlreadyExists);
  EXPECT_EQ(access.GetPosition(), position);
  // The file ends at the current position, so the refused call did not write the id a second time.
  EXPECT_EQ(FileSize(), position);
  ASSERT_EQ(access.CloseSection(), 0u);
  ASSERT_EQ(access.Close(), 0u);
  std::vector<uint32_t> ids;
  CFileAccess reader;
  ASSERT_EQ(reader.Open(Container().c_str(), FileAccessRead), 0u);
  reader.GetSubItemIds(backup::XrbSectionMms, ids);
  EXPECT_EQ(ids, std::vector<uint32_t>{3});
}

TEST_F(FileAccessTest, SecondBeginSectionDropsTheFirst) {
  CFileAccess access;
  ASSERT_EQ(access.Open(Container().c_str(), FileAccessCreate), 0u);
  ASSERT_EQ(access.BeginSection(backup::XrbSectionVCard), 0u);
  // The second call fails and also drops the section that was open, so the caller has to begin
  // again. Neither section reaches the table, as the reader confirms.
  EXPECT_EQ(access.BeginSection(backup::XrbSectionVCalendar), ErrorUnexpected);
  EXPECT_EQ(access.WriteDWord(1), ErrorBadSection);
  EXPECT_EQ(access.GetSectionLength(), uint64_t{ErrorUnexpected});
  ASSERT_EQ(access.Close(), 0u);
  CFileAccess reader;
  ASSERT_EQ(reader.Open(Container().c_str(), FileAccessRead), 0u);
  EXPECT_EQ(reader.OpenSection(backup::XrbSectionVCard), ErrorBadSection);
  EXPECT_EQ(reader.OpenSection(backup::XrbSectionVCalendar), ErrorBadSection);
}

TEST_F(FileAccessTest, OpenSectionWhileOneIsOpenDropsIt) {
  WriteTwoSubItems();
  CFileAccess reader;
  ASSERT_EQ(reader.Open(Container().c_str(), FileAccessRead), 0u);
  ASSERT_EQ(reader.OpenSection(backup::XrbSectionContacts), 0u);
  // The refusal drops the open section even when the same one is asked for, which is why the third
  // call succeeds.
  EXPECT_EQ(reader.OpenSection(backup::XrbSectionContacts), ErrorAlreadyExists);
  EXPECT_EQ(reader.ReadDWord(), 0u);
  EXPECT_EQ(reader.OpenSection(backup::XrbSectionContacts), 0u);
  // Data start with the first sub-item's id, so reading without FindSubItem gives 1 and not a
  // value.
  EXPECT_EQ(reader.ReadDWord(), 1u);
}

TEST_F(FileAccessTest, AbortCutsTheSectionOffAndLeavesItUnlisted) {
  WriteTwoSubItems();
  const uint64_t size = FileSize();
  CFileAccess access;
  ASSERT_EQ(access.Open(Container().c_str(), FileAccessAppend), 0u);
  ASSERT_EQ(access.BeginSection(backup::XrbSectionFull), 0u);
  const Bytes data(1000, 0x77);
  ASSERT_EQ(access.WriteBytes(1000, data.data()), 0u);
  // 44 bytes of section header and 1000 of data were added behind the old end of the file, so the
  // earlier header is still in place while the pass runs.
  EXPECT_EQ(FileSize(), size + 1044);
  ASSERT_EQ(access.AbortSection(), 0u);
  // Aborting shortens the file to where the section began. The next section starts at that same
  // offset, as the reader's position of size + 44 shows.
  EXPECT_EQ(FileSize(), size);
  ASSERT_EQ(access.BeginSection(backup::XrbSectionSettings), 0u);
  ASSERT_EQ(access.CloseSection(), 0u);
  ASSERT_EQ(access.Close(), 0u);
  CFileAccess reader;
  ASSERT_EQ(reader.Open(Container().c_str(), FileAccessRead), 0u);
  EXPECT_EQ(reader.OpenSection(backup::XrbSectionFull), ErrorBadSection);
  ASSERT_EQ(reader.OpenSection(backup::XrbSectionSettings), 0u);
  EXPECT_EQ(reader.GetPosition(), size + 44);
  ASSERT_EQ(reader.CloseSection(), 0u);
  ASSERT_EQ(reader.OpenSection(backup::XrbSectionContacts), 0u);
  ASSERT_EQ(reader.FindSubItem(2), 0u);
  EXPECT_EQ(reader.ReadDWord(), 0x102u);
  // Reading: aborting only forgets the section.
  EXPECT_EQ(reader.AbortSection(), 0u);
  // The first abort already forgot the section, so there is nothing left to abort.
  EXPECT_EQ(reader.AbortSection(), ErrorUnexpected);
}

TEST_F(FileAccessTest, CloseSubItemGoesBackAndTheSubItemIsNotListed) {
  CFileAccess access;
  ASSERT_EQ(access.Open(Container().c_str(), FileAccessCreate), 0u);
  ASSERT_EQ(access.BeginSection(backup::XrbSectionCtBookmarks), 0u);
  // Position 160. Sub-item 10 takes 12 bytes up to 172, and closing it comes back here, so
  // sub-item 11 overwrites its id and first value.
  const uint64_t start = access.GetPosition();
  ASSERT_EQ(access.BeginSubItem(10), 0u);
  ASSERT_EQ(access.WriteDWord(0xAAAAAAAA), 0u);
  ASSERT_EQ(access.WriteDWord(0xBBBBBBBB), 0u);
  ASSERT_EQ(access.CloseSubItem(), 0u);
  EXPECT_EQ(access.GetPosition(), start);
  ASSERT_EQ(access.BeginSubItem(11), 0u);
  ASSERT_EQ(access.WriteDWord(0xCCCCCCCC), 0u);
  ASSERT_EQ(access.EndSubItem(), 0u);
  // Closed without being ended: not listed either.
  ASSERT_EQ(access.BeginSubItem(12), 0u);
  ASSERT_EQ(access.CloseSection(), 0u);
  ASSERT_EQ(access.Close(), 0u);

  const Bytes file = backuptest::ReadBytesOf(HostFile());
  EXPECT_EQ(backuptest::U32At(file, start), 11u);
  EXPECT_EQ(backuptest::U32At(file, start + 4), 0xCCCCCCCCu);
  CFileAccess reader;
  ASSERT_EQ(reader.Open(Container().c_str(), FileAccessRead), 0u);
  std::vector<uint32_t> ids;
  reader.GetSubItemIds(backup::XrbSectionCtBookmarks, ids);
  EXPECT_EQ(ids, std::vector<uint32_t>{11});
  ASSERT_EQ(reader.OpenSection(backup::XrbSectionCtBookmarks), 0u);
  // The 12 data bytes are sub-item 11's id and value (8) and the id of sub-item 12 (4), which
  // stays in the section although the table does not list it.
  EXPECT_EQ(reader.GetSectionLength(), 28u + 12u);
  EXPECT_EQ(reader.FindSubItem(10), ErrorNotFound);
  ASSERT_EQ(reader.FindSubItem(11), 0u);
  EXPECT_EQ(reader.ReadDWord(), 0xCCCCCCCCu);
}

TEST_F(FileAccessTest, GetSubItemIdsNeedsNoOpenSectionAndAppends) {
  WriteTwoSubItems();
  CFileAccess reader;
  ASSERT_EQ(reader.Open(Container().c_str(), FileAccessRead), 0u);
  // The entry 99 shows that ids are added behind what the vector already holds; the caller clears
  // it if that is not wanted.
  std::vector<uint32_t> ids{99};
  const uint64_t position = reader.GetPosition();
  EXPECT_EQ(reader.GetSubItemIds(backup::XrbSectionContacts, ids), 0u);
  // A section that is not in the file is no error here: it adds no ids and the answer is still 0.
  EXPECT_EQ(reader.GetSubItemIds(backup::XrbSectionCalendar, ids), 0u);
  EXPECT_EQ(ids, (std::vector<uint32_t>{99, 1, 2}));
  EXPECT_EQ(reader.GetPosition(), position);
}

TEST_F(FileAccessTest, SetHeaderStringsCrossesAndKeepsWhatNullLeaves) {
  CFileAccess access;
  // The second and third parameters are stored in the opposite order: "two" becomes the second
  // string of the header and "three" the third.
  ASSERT_EQ(access.SetHeaderStrings(u"serial", u"three", u"two", u"four", u"five", 7), 0u);
  // Null keeps the earlier string, while an empty string replaces it with nothing. The number has
  // no such way to be kept, so 9 takes the place of 7.
  ASSERT_EQ(access.SetHeaderStrings(nullptr, nullptr, u"TWO", nullptr, u"", 9), 0u);
  ASSERT_EQ(access.Open(Container().c_str(), FileAccessCreate), 0u);
  ASSERT_EQ(access.Close(), 0u);
  const Bytes file = backuptest::ReadBytesOf(HostFile());
  backuptest::ByteBuilder strings;
  strings.String(u"serial").String(u"TWO").String(u"three").String(u"four").U16(0).U32(9);
  // With no sections the header itself starts at 116, and its strings come 28 bytes later, after
  // the guid, a 32-bit field and the 8-byte time.
  EXPECT_EQ(Bytes(file.begin() + 116 + 28, file.begin() + 116 + 28 + static_cast<long>(strings.Size())),
            strings.Get());
  // The object keeps them for its next pass.
  CFileAccess reader;
  ASSERT_EQ(reader.Open(Container().c_str(), FileAccessRead), 0u);
  backuptest::FileInfoOwner info;
  WCHAR* callers = OstrumAllocString(u"the caller's");
  info.string5 = callers;
  ASSERT_EQ(reader.GetFileInfo(&info), 0u);
  EXPECT_EQ(std::u16string(info.deviceIdentity), u"TWO");
  EXPECT_EQ(std::u16string(info.string3), u"three");
  EXPECT_EQ(std::u16string(info.string4), u"four");
  // An empty header string gives null, not what the caller left there.
  EXPECT_EQ(info.string5, nullptr);
  // Matters only when the check above has failed: it keeps the caller's string out of the info
  // record, so that it is freed just once, below.
  if (info.string5 == callers) info.string5 = nullptr;
  OstrumFreeString(callers);
}

TEST_F(FileAccessTest, GetFileInfoChecksItsRecord) {
  CFileAccess access;
  EXPECT_EQ(access.GetFileInfo(nullptr), ErrorBadArgument);
  // The list holds 87 and 89 as well as larger and smaller sizes, so the check is for an exact
  // size and not for a minimum.
  for (uint32_t size : {0u, 80u, 87u, 89u, 96u}) {
    DE_FILE_INFO info{};
    info.cbSize = size;
    info.deviceType = 0xDEAD;
    EXPECT_EQ(access.GetFileInfo(&info), ErrorBadArgument) << size;
    // A refused record comes back untouched. No file is open here, so the record is checked
    // without needing one.
    EXPECT_EQ(info.deviceType, 0xDEADu);
  }
}

TEST_F(FileAccessTest, EverySectionInfoCarriesTheLengthTwice) {
  CFileAccess access;
  ASSERT_EQ(access.Open(Container().c_str(), FileAccessCreate), 0u);
  const GUID sections[] = {backup::XrbSectionVCard, backup::XrbSectionCardFiles, backup::XrbSectionMessages};
  // Sizes of 1, 10 and 100 give lengths of 29, 38 and 128, so an entry mixed up with its neighbour
  // would show.
  uint32_t size = 1;
  for (const GUID& guid : sections) {
    ASSERT_EQ(access.BeginSection(guid), 0u);
    const Bytes data(size, 0);
    ASSERT_EQ(access.WriteBytes(size, data.data()), 0u);
    ASSERT_EQ(access.SetSectionItemCount(size), 0u);
    ASSERT_EQ(access.CloseSection(), 0u);
    size *= 10;
  }
  ASSERT_EQ(access.Close(), 0u);
  backuptest::FileInfoOwner info;
  ASSERT_EQ(backuptest::ReadFileInfo(Container(), info), 0u);
  ASSERT_EQ(info.sectionCount, 3u);
  uint32_t expected = 1;
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(info.sections[i].cbSize, 40u);
    EXPECT_EQ(info.sections[i].itemCount, expected);
    EXPECT_EQ(info.sections[i].length, 28u + expected);
    EXPECT_EQ(info.sections[i].lengthAgain, info.sections[i].length);
    expected *= 10;
  }
}

TEST_F(FileAccessTest, ReadingASectionInAnAppendPassCommitsNothing) {
  WriteTwoSubItems();
  const Bytes before = backuptest::ReadBytesOf(HostFile());
  // The header follows the section's 44-byte head and its two sub-items of 8 bytes: 116 + 44 + 16
  // = 176.
  const size_t header = 116 + 44 + 16;
  CFileAccess access;
  ASSERT_EQ(access.Open(Container().c_str(), FileAccessAppend), 0u);
  ASSERT_EQ(access.OpenSection(backup::XrbSectionContacts), 0u);
  ASSERT_EQ(access.FindSubItem(1), 0u);
  EXPECT_EQ(access.ReadDWord(), 0x101u);
  // Accepted although the section was opened for reading, but the new count must not reach the
  // table, which the final comparison proves.
  ASSERT_EQ(access.SetSectionItemCount(50), 0u);
  // After sub-item 1's value the position is 168, so the id 3 is written over the stored id of
  // sub-item 2.
  ASSERT_EQ(access.BeginSubItem(3), 0u);
  ASSERT_EQ(access.EndSubItem(), 0u);
  ASSERT_EQ(access.CloseSection(), 0u);
  ASSERT_EQ(access.OpenSection(backup::XrbSectionContacts), 0u);
  ASSERT_EQ(access.AbortSection(), 0u);
  ASSERT_EQ(access.Close(), 0u);

  // The id written while reading lands after sub-item 1's value; nothing else
  // but the header's time differs, and the table is the one the file had.
  Bytes after = backuptest::ReadBytesOf(HostFile());
  // Equal sizes show that Close put the header back in its old place, and they keep the copies
  // below within range.
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(backuptest::U32At(after, 116 + 44 + 8), 3u);
  // The time differs between the two passes, so the old one is copied in; the changed id is put
  // back the same way. What remains must match byte for byte.
  std::copy_n(before.begin() + header + 20, 8, after.begin() + header + 20);
  std::copy_n(before.begin() + 116 + 44 + 8, 4, after.begin() + 116 + 44 + 8);
  EXPECT_EQ(after, before);
}

TEST_F(FileAccessTest, CloseAfterAFailedAppendOpenLeavesTheFileAlone) {
  WriteTwoSubItems();
  Bytes file = backuptest::ReadBytesOf(HostFile());
  const size_t header = 116 + 44 + 16;
  // Two kinds of damage that Open refuses: the version at byte 16 becomes 2, and the first four
  // bytes of the header's guid become 0.
  for (const auto& [offset, value] : std::vector<std::pair<size_t, uint32_t>>{{16, 2}, {header, 0}}) {
    Bytes damaged = file;
    std::memcpy(damaged.data() + offset, &value, 4);
    backuptest::WriteBytesTo(HostFile(), damaged);
    CFileAccess access;
    EXPECT_EQ(access.Open(Container().c_str(), FileAccessAppend), ErrorBadBackupFile);
    // The file stays open after the refusal, so a section can still be written; it lands behind
    // the damaged content.
    EXPECT_EQ(access.BeginSection(backup::XrbSectionNotes), 0u);
    EXPECT_EQ(access.CloseSection(), 0u);
    EXPECT_EQ(access.Close(), 0u);
    // Only the 44 bytes of the empty section were added. Close wrote no header, and the offset
    // stored at the start still has its old value.
    EXPECT_EQ(backuptest::ReadBytesOf(HostFile()).size(), damaged.size() + 44);
    Bytes head = backuptest::ReadBytesOf(HostFile());
    head.resize(damaged.size());
    EXPECT_EQ(head, damaged) << offset;
  }
}

TEST_F(FileAccessTest, StringLongerThanTheCountFieldIsRefusedAndItsSectionNotCommitted) {
  WriteTwoSubItems();
  const uint64_t size = FileSize();
  // A string's length is stored in 16 bits, so 65535 characters is the most it can describe; one
  // more would wrap to 0.
  const std::u16string longest(65535, u'a');
  const std::u16string tooLong(65536, u'b');
  CFileAccess access;
  ASSERT_EQ(access.Open(Container().c_str(), FileAccessAppend), 0u);
  ASSERT_EQ(access.BeginSection(backup::XrbSectionVCard), 0u);
  ASSERT_EQ(access.WriteString(longest.c_str()), 0u);
  ASSERT_EQ(access.CloseSection(), 0u);
  ASSERT_EQ(access.BeginSection(backup::XrbSectionNotes), 0u);
  const uint64_t position = access.GetPosition();
  EXPECT_EQ(access.WriteString(tooLong.c_str()), ErrorBadArgument);
  EXPECT_EQ(access.GetPosition(), position);
  // A later good write still answers 0, but the section remembers the first failure: CloseSection
  // reports it and cuts the section off.
  EXPECT_EQ(access.WriteDWord(5), 0u);
  EXPECT_EQ(access.CloseSection(), ErrorBadArgument);
  // The position was just after the 44-byte section header, so position - 44 is where the section
  // began, and the file ends there again.
  EXPECT_EQ(FileSize(), position - 44);
  // One string that is too long refuses the whole call: the reader below finds neither "kept?" nor
  // the number 1.
  EXPECT_EQ(access.SetHeaderStrings(tooLong.c_str(), nullptr, u"kept?", nullptr, nullptr, 1), ErrorBadArgument);
  ASSERT_EQ(access.Close(), 0u);

  CFileAccess reader;
  ASSERT_EQ(reader.Open(Container().c_str(), FileAccessRead), 0u);
  EXPECT_EQ(reader.OpenSection(backup::XrbSectionNotes), ErrorBadSection);
  ASSERT_EQ(reader.OpenSection(backup::XrbSectionVCard), 0u);
  EXPECT_EQ(reader.GetPosition(), size + 44);
  platform::BstrOwner text(reader.ReadString());
  ASSERT_TRUE(text);
  EXPECT_EQ(SysStringLen(text.get()), 65535u);
  backuptest::FileInfoOwner info;
  ASSERT_EQ(reader.GetFileInfo(&info), 0u);
  EXPECT_EQ(info.deviceIdentity, nullptr);
  EXPECT_EQ(info.deviceType, 0u);
}

}  // namespace
