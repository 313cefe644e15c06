// The file index of the user-file sections and what the handler answers
// over it: the names a restore takes, the check word, the index reader over
// damaged sub-items, the listing of all sections and the file manager.
#include <gtest/gtest.h>

#include <filesystem>

#include "backup/DEHandlerUF.h"
#include "backup/UserFilePaths.h"
#include "tests/backup/UserFileTestSupport.h"

namespace {

using backuptest::Bytes;
using backuptest::StoredEntry;
using backuptest::StoredSection;

// Dots are taken off the last part only, and a closing backslash is kept: "album..\" gives
// "album\". If nothing is left of the whole text it becomes "Unknown", but an empty folder, which
// means the gallery root, stays empty.
TEST(UserFileNames, TrailingDotsAreCleanedOffAsASecondFamilyPhoneNeeds) {
  const struct {
    std::u16string stored, cleaned;
  } cases[] = {
      {u"", u""},
      {u"album\\", u"album\\"},
      {u"album..", u"album"},
      {u"album..\\", u"album\\"},
      {u"a\\b.\\", u"a\\b\\"},
      {u".", u"Unknown"},
      {u".\\", u"Unknown\\"},
      {u"..\\", u"Unknown\\"},
      {u"a.b\\", u"a.b\\"},
      // A dot part inside is not a trailing dot: it is left for the name check.
      {u"x\\.\\", u"x\\\\"},
      {u"..\\x\\", u"..\\x\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backup::CleanStoredFolder(c.stored), c.cleaned) << platform::ToUtf8(c.stored.c_str());
  }
}

// The two checks differ on purpose. A name must be one non-empty part, while a folder may be
// empty, have several parts and end in one backslash. Both refuse dot parts, slashes, colons and a
// leading backslash.
TEST(UserFileNames, OnlyPlainNamesBelowTheGalleryRootAreTaken) {
  const struct {
    std::u16string text;
    bool plainName, safeFolder;
  } cases[] = {
      {u"", false, true},         {u"a.jpg", true, true},   {u"a\\", false, true},       {u"a\\b\\", false, true},
      {u"a\\b", false, true},     {u".", false, false},     {u"..", false, false},       {u"..\\", false, false},
      {u"a\\..\\", false, false}, {u"\\a\\", false, false}, {u"\\\\C:\\", false, false}, {u"C:\\", false, false},
      {u"a/b", false, false},     {u"a:b", false, false},   {u"x\\\\", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.text.c_str()));
    EXPECT_EQ(backup::IsPlainName(c.text), c.plainName);
    EXPECT_EQ(backup::IsSafeStoredFolder(c.text), c.safeFolder);
  }
}

TEST(UserFileNames, AListedFolderIsTakenOnlyBelowTheGalleryRoot) {
  std::u16string relative;
  // The root is matched without regard to case, but the part below it keeps the case it was listed
  // with.
  EXPECT_TRUE(backup::FolderBelowRoot(u"\\\\C:\\Quenor\\", u"\\\\C:\\quenor\\Album\\", relative));
  EXPECT_EQ(relative, u"Album\\");
  // The root itself is accepted with an empty relative folder, so callers must go by the return
  // value and not by whether `relative` is empty.
  EXPECT_TRUE(backup::FolderBelowRoot(u"\\\\C:\\Quenor\\", u"\\\\C:\\Quenor\\", relative));
  EXPECT_EQ(relative, u"");
  EXPECT_FALSE(backup::FolderBelowRoot(u"\\\\C:\\Quenor\\", u"\\\\C:\\Other\\", relative));
  EXPECT_FALSE(backup::FolderBelowRoot(u"\\\\C:\\Quenor\\", u"\\\\C:\\", relative));
}

TEST(UserFileCheckWord, AShortFileIsZeroPaddedAndComparedOnItsOwnBytes) {
  const uint8_t bytes[] = {0x61, 0x62, 0x63, 0x64, 0x65};
  // The first four bytes are read as a little-endian word: 61 62 63 64 gives 0x64636261. The fifth
  // byte does not count.
  EXPECT_EQ(backup::CheckWordOf(bytes, 5), 0x64636261u);
  EXPECT_EQ(backup::CheckWordOf(bytes, 3), 0x00636261u);
  // A null pointer is allowed when the size is 0.
  EXPECT_EQ(backup::CheckWordOf(nullptr, 0), 0u);
  EXPECT_TRUE(backup::MatchesCheckWord(0x00636261u, bytes, 3));
  // Bytes past the file's end are not compared.
  EXPECT_TRUE(backup::MatchesCheckWord(0xFF636261u, bytes, 3));
  EXPECT_FALSE(backup::MatchesCheckWord(0x00636262u, bytes, 3));
  // An empty file has no bytes to compare, so any stored word matches it.
  EXPECT_TRUE(backup::MatchesCheckWord(0x12345678u, bytes, 0));
}

// Feeds hand-made containers to a handler that is opened as a plain container file, with neither
// phone nor sink.
class UserFileIndex : public backuptest::ContainerTest {
 protected:
  // Opens the container at `bytes` in the handler for reading.
  void Load(const Bytes& bytes) {
    backuptest::WriteBytesTo(HostFile(), bytes);
    // The cast picks the container's own two-argument Open() instead of the handler's, which also
    // wants a device and a sink.
    ASSERT_EQ(static_cast<CFileAccess&>(handler_).Open(Container().c_str(), FileAccessRead), ResultOk);
  }
  // A container whose phone section holds the index payload `index`
  // (followed by the sub-items `after`).
  Bytes WithIndex(const Bytes& index, std::vector<std::pair<uint32_t, Bytes>> after = {}) {
    // The three data bytes come before the index, as in a container written by a backup, so the
    // reader has to step over one sub-item to find the one it wants.
    std::vector<std::pair<uint32_t, Bytes>> items = {{backup::XrbSubItemFileData, Bytes{'a', 'b', 'c'}},
                                                     {backup::XrbSubItemFileIndex, index}};
    items.insert(items.end(), after.begin(), after.end());
    backuptest::HandMadeContainer container({{backup::XrbSectionPhoneFiles, {}, items, 1}});
    return container.WithHeader();
  }
  static std::vector<std::u16string> Names(const backup::FileIndex& index) {
    std::vector<std::u16string> names;
    for (const auto& entry : index) names.push_back(backup::EntryPath(*entry));
    return names;
  }

  CDEHandlerUF handler_;
};

TEST_F(UserFileIndex, ReadsEveryFieldOfAnEntry) {
  Load(backuptest::UserFileContainer(
      {{backup::XrbSectionPhoneFiles,
        {{u"", u"root.jpg", "abc"},
         StoredEntry(u"a\\b\\", u"deep.png", "defgh").Stamped(0x500, 0x0123456789ABCDEFull)}}}));
  ASSERT_EQ(handler_.ReadFileIndex(&backup::XrbSectionPhoneFiles), ResultOk);
  const backup::FileIndex& index = handler_.CurrentIndex();
  ASSERT_EQ(index.size(), 2u);
  // An empty folder is read back as a null pointer, not as an empty string, so code that uses
  // `folder` must allow for null.
  EXPECT_EQ(index[0]->folder, nullptr);
  // The first file's bytes start after the section's fields and the 4-byte id of the file-data
  // sub-item. The second follows 3 bytes later, the length of "abc".
  EXPECT_EQ(index[0]->offset, backuptest::kFirstSectionOffset + backuptest::kSectionFields + 4);
  EXPECT_EQ(index[0]->checkWord, 0x00636261u);
  EXPECT_EQ(Names(index)[1], u"a\\b\\deep.png");
  EXPECT_EQ(index[1]->offset, index[0]->offset + 3);
  EXPECT_EQ(index[1]->attributes, 0x500u);
  EXPECT_EQ(index[1]->size, 5u);
  // The 64-bit time is split into halves: 0x0123456789ABCDEF gives 0x01234567 as the high part and
  // 0x89ABCDEF as the low one.
  EXPECT_EQ(index[1]->modified.dwHighDateTime, 0x01234567u);
  EXPECT_EQ(index[1]->modified.dwLowDateTime, 0x89ABCDEFu);
  // The word covers "defg", 64 65 66 67 in memory order. The "h" is past its four bytes.
  EXPECT_EQ(index[1]->checkWord, 0x67666564u);
  // The section is closed again.
  EXPECT_FALSE(handler_.IsSectionOpen());
}

// A payload is taken as a whole or not at all: with two entries counted and one present, the good
// entry is dropped as well. Bytes left over after the counted entries do no harm, as the count of
// 0 shows.
TEST_F(UserFileIndex, AnIndexThatDoesNotFitItsSubItemIsRefusedWhole) {
  const Bytes oneEntry = backuptest::IndexPayload({{u"", u"a.jpg", "abc"}}, 164);
  auto withCount = [&](uint32_t count) {
    Bytes bytes = oneEntry;
    // The count is the second 32-bit field, at byte 4, after the format number.
    std::memcpy(bytes.data() + 4, &count, 4);
    return bytes;
  };
  auto cut = [&](size_t drop) { return Bytes(oneEntry.begin(), oneEntry.end() - drop); };
  const struct {
    const char* what;
    Bytes container;
    uint32_t result;
    size_t entries;
  } cases[] = {
      {"one entry", WithIndex(oneEntry), ResultOk, 1},
      {"format 2", WithIndex(backuptest::ByteBuilder().U32(2).U32(0).Get()), ErrorBadBackupFile, 0},
      {"a count no sub-item could hold", WithIndex(withCount(0xFFFFFFFF)), ErrorBadBackupFile, 0},
      {"two entries counted, one there", WithIndex(withCount(2)), ErrorBadBackupFile, 0},
      {"an entry cut short", WithIndex(cut(1)), ErrorBadBackupFile, 0},
      {"a string longer than what is left", WithIndex(cut(20)), ErrorBadBackupFile, 0},
      {"no entry counted", WithIndex(withCount(0)), ResultOk, 0},
      {"an empty sub-item", WithIndex({}), ErrorBadBackupFile, 0},
      // The next sub-item's bytes are not read as the index's.
      {"an entry that runs into the next sub-item", WithIndex(cut(4), {{0x1003, Bytes(64, 0)}}), ErrorBadBackupFile, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new handler for each case, so that entries read in one case cannot be counted in the next.
    CDEHandlerUF handler;
    backuptest::WriteBytesTo(HostFile(), c.container);
    ASSERT_EQ(static_cast<CFileAccess&>(handler).Open(Container().c_str(), FileAccessRead), ResultOk);
    EXPECT_EQ(handler.ReadFileIndex(&backup::XrbSectionPhoneFiles), c.result);
    EXPECT_EQ(handler.CurrentIndex().size(), c.entries);
    EXPECT_FALSE(handler.IsSectionOpen());
    // Closed before the next pass writes another container to the same path.
    static_cast<CFileAccess&>(handler).Close();
  }
}

// Keeps three failures apart: a section that is not there, a section without an index sub-item,
// and a null section id. None of them leaves entries in the current index.
TEST_F(UserFileIndex, MissingSectionsAndSubItemsAnswerTheirCodes) {
  backuptest::HandMadeContainer container(
      {{backup::XrbSectionCardFiles, {}, {{backup::XrbSubItemFileData, Bytes{1, 2, 3}}}, 0}});
  Load(container.WithHeader());
  EXPECT_EQ(handler_.ReadFileIndex(&backup::XrbSectionPhoneFiles), ErrorBadSection);
  EXPECT_EQ(handler_.ReadFileIndex(&backup::XrbSectionCardFiles), ErrorNotFound);
  EXPECT_EQ(handler_.ReadFileIndex(nullptr), ErrorBadPointer);
  EXPECT_TRUE(handler_.CurrentIndex().empty());
}

// The container stores the disk section before the phone section, yet the phone's entries come
// first in the list. The order is therefore set by the listing and not by the file.
TEST_F(UserFileIndex, ListingGathersEverySectionInMemoryOrderAndSkipsWhatIsMissing) {
  Load(backuptest::UserFileContainer({{backup::XrbSectionDiskFiles, {{u"d\\", u"disk.bin", "d"}}},
                                      {backup::XrbSectionPhoneFiles, {{u"", u"p1", "1"}, {u"", u"p2", "2"}}}}));
  // Fills the current index first, so that the check below shows that listing leaves it empty.
  handler_.ReadFileIndex(&backup::XrbSectionPhoneFiles);
  EXPECT_EQ(handler_.ListUserFileSections(), ResultOk);
  EXPECT_TRUE(handler_.CurrentIndex().empty());
  EXPECT_EQ(Names(handler_.AccumulatedIndex()), (std::vector<std::u16string>{u"p1", u"p2", u"d\\disk.bin"}));
  // Listed again, not added twice.
  handler_.ListUserFileSections();
  // Three and not six: each listing starts the accumulated index afresh.
  EXPECT_EQ(handler_.AccumulatedIndex().size(), 3u);
}

TEST_F(UserFileIndex, ACardOnlyContainerListsTheCardEntriesAlone) {
  Load(backuptest::UserFileContainer({{backup::XrbSectionCardFiles, {{u"pics\\", u"c.jpg", "card"}}}}));
  // Absent phone and disk sections are no failure, so the result stays ResultOk.
  EXPECT_EQ(handler_.ListUserFileSections(), ResultOk);
  EXPECT_EQ(Names(handler_.AccumulatedIndex()), (std::vector<std::u16string>{u"pics\\c.jpg"}));
}

// Both entries are called x.jpg and differ in folder, size and time, so a lookup that ignored one
// of these could pick the wrong entry.
class UserFileManager : public UserFileIndex {
 protected:
  void SetUp() override {
    UserFileIndex::SetUp();
    Load(backuptest::UserFileContainer({{backup::XrbSectionPhoneFiles,
                                         {{u"a\\", u"x.jpg", std::string(10, 'a')},
                                          StoredEntry(u"b\\", u"x.jpg", std::string(20, 'b')).Stamped(0x700, 5)}}}));
    // Gathers the entries of the loaded container into the accumulated index, over which the
    // lookups are then made.
    handler_.ListUserFileSections();
  }
  uint32_t FindByName(const char16_t* text, uint32_t size) {
    BSTR owned = SysAllocString(text);
    const uint32_t result = handler_.FindByName(&owned, size);
    // Checked on each call, misses included: FindByName() takes the string over and leaves the
    // caller's pointer null.
    EXPECT_EQ(owned, nullptr);
    return result;
  }
};

TEST_F(UserFileManager, FindByNameLetsTheFirstEntryInThePathDecide) {
  // The stored path, here b\x.jpg, is looked for inside the given text, so a drive and parent
  // folders in front of it do not matter. A size of 0 accepts any size.
  EXPECT_EQ(FindByName(u"\\\\C:\\Data\\b\\x.jpg", 0), ResultOk);
  EXPECT_EQ(FindByName(u"\\\\C:\\Data\\b\\x.jpg", 20), ResultOk);
  EXPECT_EQ(FindByName(u"\\\\C:\\Data\\b\\x.jpg", 10), ErrorNotFound);
  // Both paths occur: the first entry's size decides, though the second would match.
  EXPECT_EQ(FindByName(u"a\\x.jpg and b\\x.jpg", 20), ErrorNotFound);
  EXPECT_EQ(FindByName(u"c\\x.jpg", 0), ErrorNotFound);
  // SysAllocString() gives null for null, so this passes a valid pointer to a null string, which
  // simply is not found. A null pointer to the string is the caller's error and has its own code.
  EXPECT_EQ(FindByName(nullptr, 0), ErrorNotFound);
  EXPECT_EQ(handler_.FindByName(nullptr, 0), ErrorBadPointer);
}

// The name is compared without a folder and with regard to case, so X.jpg does not find x.jpg.
// Size 20 and time 5 fit only the entry in b\.
TEST_F(UserFileManager, FindFileWantsNameSizeAndTime) {
  OSTRUM_FILE_INFO file{};
  file.name = const_cast<WCHAR*>(u"x.jpg");
  file.size = 20;
  // FILETIME has its low half first, so {5, 0} is the time 5 that the entry was stamped with.
  file.modified = {5, 0};
  EXPECT_EQ(handler_.FindFile(&file), ResultOk);
  file.modified = {6, 0};
  EXPECT_EQ(handler_.FindFile(&file), ErrorNotFound);
  file.modified = {5, 0};
  file.name = const_cast<WCHAR*>(u"X.jpg");
  EXPECT_EQ(handler_.FindFile(&file), ErrorNotFound);
  EXPECT_EQ(handler_.FindFile(nullptr), ErrorBadPointer);
}

TEST_F(UserFileManager, OpenFileForNameWritesTheFirstMatchToThePc) {
  BSTR text = SysAllocString(u"\\\\C:\\b\\x.jpg");
  const std::u16string out = Container("out.bin");
  BSTR pcPath = SysAllocString(out.c_str());
  EXPECT_EQ(handler_.OpenFileForName(&text, &pcPath), ResultOk);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(pcPath, nullptr);
  // Twenty b's show that the folder in the text chose the entry: a\x.jpg comes first in the index
  // but does not occur in the text.
  EXPECT_EQ(backuptest::ReadBytesOf(HostFile("out.bin")), Bytes(20, 'b'));
  text = SysAllocString(u"nothing");
  const std::u16string none = Container("none.bin");
  pcPath = SysAllocString(none.c_str());
  // No match is still ResultOk and creates no file, so a caller can tell the two outcomes apart
  // only by whether the output exists.
  EXPECT_EQ(handler_.OpenFileForName(&text, &pcPath), ResultOk);
  EXPECT_FALSE(std::filesystem::exists(HostFile("none.bin")));
}

}  // namespace
