/*
 * Drives the file system calls through an open session on a small simulated phone and checks both
 * their answers and the effect on the host folders that stand for its drives. Paths start with two
 * backslashes and a drive, or are taken relative to the session's current folder when no folder is
 * given. Calls fill records with strings they allocate, so a record is freed before it is used
 * again. Fault tests go through Faults() to fill the storage, spoil a read, lose the connection or
 * answer busy. Later tests also change the drive behind the phone's back and read its journal of
 * writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "PhoneFileSystemFixture.h"
#include "sim/phone/WriteJournal.h"

namespace {

using simtest::U;
using simtest::W;

class FileSystem : public simtest::SmallPhone {
 protected:
  // Names of the files and folders an enumeration of `folder` gives, as
  // "name" for files and "name\" for folders; the final answer is checked.
  std::vector<std::string> Enumerate(const char16_t* folder) {
    HANDLE find = nullptr;
    std::vector<std::string> names;
    // The checks here are EXPECTs because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(OstrumFindBegin(session_, 0x80, &find, folder), 0u);
    OSTRUM_FOLDER_INFO folderInfo{};
    while (OstrumFindNextFolder(find, &folderInfo) == 0) {
      names.push_back(U(folderInfo.name) + "\\");
      // Each step puts newly allocated strings into the same record, so the old ones must go first
      // or they would leak.
      OstrumFreeFolderInfo(&folderInfo);
    }
    OSTRUM_FILE_INFO file{};
    // Kept outside the loop so that the code that ended it can be checked: running out of items is
    // the one accepted end, and any other error fails the test.
    uint32_t answer;
    while ((answer = OstrumFindNextFile(find, &file)) == 0) {
      names.push_back(U(file.name));
      OstrumFreeFileInfo(&file);
    }
    EXPECT_EQ(answer, ErrorNoMoreItems);
    EXPECT_EQ(OstrumFindEnd(find), 0u);
    return names;
  }
};

TEST_F(FileSystem, EnumeratesFoldersThenFilesAndEndsWithNoMoreItems) {
  EXPECT_EQ(Enumerate(u"\\\\C:\\Data\\"), (std::vector<std::string>{"Images\\", "a.txt"}));
  // Lower case and a missing final backslash must name the same folder as the exact spelling.
  EXPECT_EQ(Enumerate(u"\\\\c:\\data\\images"), (std::vector<std::string>{"b.jpg", "c.png"}));
  EXPECT_TRUE(Enumerate(u"\\\\C:\\Empty\\").empty());
}

TEST_F(FileSystem, RootEnumerationListsDrivesWithTheirMemories) {
  HANDLE find = nullptr;
  ASSERT_EQ(OstrumFindBegin(session_, 0, &find, u"\\\\"), 0u);
  // Read as raw bytes to pin the layout: the drive name is the pointer at offset 0 and the name of
  // its memory the pointer at 32, which ends the 40 bytes.
  alignas(8) unsigned char record[40] = {};
  std::vector<std::pair<std::string, std::string>> drives;
  while (OstrumFindNextFolder(find, reinterpret_cast<OSTRUM_FOLDER_INFO*>(record)) == 0) {
    drives.emplace_back(U(*reinterpret_cast<WCHAR**>(record)), U(*reinterpret_cast<WCHAR**>(record + 32)));
    OstrumFreeFolderInfo(reinterpret_cast<OSTRUM_FOLDER_INFO*>(record));
  }
  OstrumFindEnd(find);
  EXPECT_EQ(drives, (std::vector<std::pair<std::string, std::string>>{{"C:", "DEV"}, {"E:", "MMC"}}));
}

TEST_F(FileSystem, CurrentFolderNamesRelativePathsAndMissingFoldersAreRefused) {
  WCHAR* current = nullptr;
  EXPECT_EQ(OstrumSetCurrentFolder(session_, u"\\\\C:\\DATA"), 0u);
  ASSERT_EQ(OstrumGetCurrentFolder(session_, &current), 0u);
  // The folder was set as DATA without a final backslash. The answer gives the name as stored on
  // the drive and adds the backslash.
  EXPECT_EQ(U(current), "\\\\C:\\Data\\");
  OstrumFreeString(current);
  // A null folder means the current one, so this lists Data.
  EXPECT_EQ(Enumerate(nullptr), (std::vector<std::string>{"Images\\", "a.txt"}));
  EXPECT_EQ(OstrumSetCurrentFolder(session_, u"IMAGES"), 0u);
  // This call and the next three fail in different ways, and none of them may move the current
  // folder, which is checked at the end.
  EXPECT_EQ(OstrumSetCurrentFolder(session_, u"\\\\C:\\Nothing"), ErrorFolderNotFound);
  EXPECT_EQ(OstrumSetCurrentFolder(session_, u"\\\\D:\\"), ErrorFolderNotFound);
  EXPECT_EQ(OstrumSetCurrentFolder(session_, u"..\\..\\.."), ErrorPathNotFound);
  // A host path behind the two backslashes must not lead out of the phone's drives.
  EXPECT_EQ(OstrumSetCurrentFolder(session_, u"\\\\/tmp"), ErrorPathNotFound);
  ASSERT_EQ(OstrumGetCurrentFolder(session_, &current), 0u);
  EXPECT_EQ(U(current), "\\\\C:\\Data\\Images\\");
  OstrumFreeString(current);
}

TEST_F(FileSystem, FolderCreationAndDeletionAnswerTheirCodes) {
  EXPECT_EQ(OstrumCreateFolder(session_, u"New", u"\\\\C:\\Data\\"), 0u);
  // Looks at the host folder directly, so the check does not rest on the API's own answer.
  EXPECT_TRUE(std::filesystem::is_directory(device_.DriveFolder('C') / "Data" / "New"));
  // Names that differ only in case count as the same folder.
  EXPECT_EQ(OstrumCreateFolder(session_, u"new", u"\\\\C:\\Data\\"), ErrorFolderExists);
  // A missing parent is reported as a bad path, while a missing folder that is itself the target
  // gives ErrorFolderNotFound further down.
  EXPECT_EQ(OstrumCreateFolder(session_, u"Deep", u"\\\\C:\\Missing\\"), ErrorPathNotFound);
  EXPECT_EQ(OstrumCreateFolder(session_, u"..", u"\\\\C:\\Data\\"), ErrorBadFileName);
  ASSERT_EQ(OstrumSetCurrentFolder(session_, u"\\\\C:\\"), 0u);
  EXPECT_EQ(OstrumCreateFolder(session_, u"Top", nullptr), 0u);
  // With 0 as the third argument a folder that still has content is refused. With 1 the next call
  // removes it along with everything inside.
  EXPECT_EQ(OstrumDeleteFolder(session_, u"Data", 0, nullptr, 0), ErrorFolderNotEmpty);
  EXPECT_EQ(OstrumDeleteFolder(session_, u"Data", 1, u"\\\\C:\\", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(device_.DriveFolder('C') / "Data"));
  EXPECT_EQ(OstrumDeleteFolder(session_, u"Data", 1, u"\\\\C:\\", 0), ErrorFolderNotFound);
  // The root of a drive cannot be deleted, even with the argument that removes contents.
  EXPECT_EQ(OstrumDeleteFolder(session_, u"\\\\C:\\", 1, nullptr, 0), ErrorFolderAccessDenied);
}

TEST_F(FileSystem, FileInfoGivesAttributesTimeSizeAndMimeType) {
  // The layout checked is the name pointer at 0, attributes at 8, the time at 12, size at 20 and
  // the MIME type pointer at 24.
  alignas(8) unsigned char record[32] = {};
  ASSERT_EQ(OstrumGetFileInfo(session_, u"B.JPG", reinterpret_cast<OSTRUM_FILE_INFO*>(record), u"\\\\C:\\Data\\Images"), 0u);
  EXPECT_EQ(U(*reinterpret_cast<WCHAR**>(record)), "b.jpg");
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(record + 8), 0x400u);
  // The time starts at offset 12, which is not a multiple of 8, so it is compared as two 32-bit
  // halves, the low one first.
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(record + 12), static_cast<uint32_t>(simtest::kPhotoTime));
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(record + 16), static_cast<uint32_t>(simtest::kPhotoTime >> 32));
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(record + 20), 10u);
  EXPECT_EQ(U(*reinterpret_cast<WCHAR**>(record + 24)), "image/jpeg");
  OstrumFreeFileInfo(reinterpret_cast<OSTRUM_FILE_INFO*>(record));
  OSTRUM_FILE_INFO file{};
  ASSERT_EQ(OstrumGetFileInfo(session_, u"\\\\E:\\Music\\tone.mp3", &file, nullptr), 0u);
  EXPECT_EQ(U(file.mimeType), "audio/x-tone");
  OstrumFreeFileInfo(&file);
  EXPECT_EQ(OstrumGetFileInfo(session_, u"none.txt", &file, u"\\\\C:\\Data"), ErrorFileNotFound);
}

TEST_F(FileSystem, WholeFileReadCompletesTheRecord) {
  OSTRUM_FILE_INFO file{};
  // The name comes from the API's allocator because OstrumFreeFileInfo will release it together
  // with the strings the read adds.
  file.name = OstrumAllocString(u"a.txt");
  uint8_t* buffer = nullptr;
  // With a size of 0 and a null buffer the call supplies the buffer itself, and the caller returns
  // it with OstrumFreeBuffer.
  ASSERT_EQ(OstrumReadFile(session_, &file, &buffer, 0, u"\\\\C:\\Data"), 0u);
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(file.attributes, 0x700u);
  EXPECT_EQ(U(file.mimeType), "text/plain");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), file.size), "hello");
  OstrumFreeBuffer(buffer);
  // The same read with a size of 4 is refused, though the file is there and has 5 bytes.
  EXPECT_EQ(OstrumReadFile(session_, &file, &buffer, 4, u"\\\\C:\\Data"), ErrorBadArgument);
  OstrumFreeFileInfo(&file);
  // The name may hold the full path, and then no folder is passed.
  file.name = OstrumAllocString(u"\\\\C:\\Data\\a.txt");
  EXPECT_EQ(OstrumReadFile(session_, &file, &buffer, 0, nullptr), 0u);
  OstrumFreeBuffer(buffer);
  OstrumFreeFileInfo(&file);
  file.name = OstrumAllocString(u"bm.bmk");
  EXPECT_EQ(OstrumReadFile(session_, &file, &buffer, 0, u"\\\\C:\\Data"), ErrorFileNotFound);
  // The folder climbs above the drive, so the path error is given even though the file is missing
  // too.
  EXPECT_EQ(OstrumReadFile(session_, &file, &buffer, 0, u"\\\\C:\\Data\\..\\..\\.."), ErrorPathNotFound);
  OstrumFreeFileInfo(&file);
}

TEST_F(FileSystem, WrittenFileKeepsItsAttributesAndTimeInWholeSecondsOnDisk) {
  const std::string text = "written by the PC";
  uint8_t* buffer = OstrumAllocBuffer(static_cast<uint32_t>(text.size()));
  std::memcpy(buffer, text.data(), text.size());
  OSTRUM_FILE_INFO file{};
  file.name = OstrumAllocString(u"log.xml");
  file.attributes = 0x700;
  // The low half goes in as 0x89ABCDEF and comes back as 0x8976AB00. The 0x3522EF steps of 100
  // nanoseconds cut off are about 0.35 seconds, so the high half does not change.
  file.modified = {0x89ABCDEF, 0x01D00000};
  file.size = static_cast<uint32_t>(text.size());
  ASSERT_EQ(OstrumWriteFile(session_, &file, buffer, u"\\\\C:\\Data"), 0u);
  OstrumFreeBuffer(buffer);
  // Reading the host file shows that the bytes really reached the drive.
  std::ifstream stream(device_.DriveFolder('C') / "Data" / "log.xml");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), text);
  OSTRUM_FILE_INFO info{};
  ASSERT_EQ(OstrumGetFileInfo(session_, u"log.xml", &info, u"\\\\C:\\Data"), 0u);
  EXPECT_EQ(info.attributes, 0x700u);
  // Phones keep whole seconds: the time given is cut down to one.
  EXPECT_EQ(info.modified.dwLowDateTime, 0x8976AB00u);
  EXPECT_EQ(info.modified.dwHighDateTime, 0x01D00000u);
  OstrumFreeFileInfo(&info);
  // The record still says 17 bytes, so null data is refused before the folder is looked at. With
  // the size set to 0 null data is accepted, and the missing folder becomes the error.
  EXPECT_EQ(OstrumWriteFile(session_, &file, nullptr, u"\\\\C:\\NoFolder"), ErrorBadPointer);
  file.size = 0;
  EXPECT_EQ(OstrumWriteFile(session_, &file, nullptr, u"\\\\C:\\NoFolder"), ErrorFolderNotFound);
  OstrumFreeFileInfo(&file);
}

TEST_F(FileSystem, DeletedFileIsGoneAndASecondDeleteFails) {
  EXPECT_EQ(OstrumDeleteFile(session_, u"b.jpg", u"\\\\C:\\Data\\Images"), 0u);
  EXPECT_FALSE(std::filesystem::exists(device_.DriveFolder('C') / "Data" / "Images" / "b.jpg"));
  // The deletion must also drop the file's entry from the device's description, not just the file
  // on the host.
  const auto files = device_.Description().files;
  EXPECT_TRUE(std::none_of(files.begin(), files.end(), [](const auto& entry) { return entry.path == "C:\\Data\\Images\\b.jpg"; }));
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(OstrumDeleteFile(session_, u"b.jpg", u"\\\\C:\\Data\\Images"), ErrorFileNotFound);
}

// The journal is what the phone was sent, in order; refused writes leave no
// entry, a name with spaces and digits reads back as it was, and no answer shows it.
TEST_F(FileSystem, TheWriteJournalKeepsWhatThePhoneTookInOrder) {
  // Compared with a second listing at the end, so a journal that showed up among the drives would
  // be noticed.
  const auto rootBefore = Enumerate(u"\\\\");
  const auto write = [&](const char16_t* name, const std::string& text, const char16_t* folder) {
    uint8_t* buffer = OstrumAllocBuffer(static_cast<uint32_t>(text.size()));
    std::memcpy(buffer, text.data(), text.size());
    OSTRUM_FILE_INFO file{};
    file.name = OstrumAllocString(name);
    file.attributes = 0x700;
    file.size = static_cast<uint32_t>(text.size());
    // The answer is kept until the buffer and the name are released, so refused writes free them
    // as well.
    const uint32_t answer = OstrumWriteFile(session_, &file, buffer, folder);
    OstrumFreeBuffer(buffer);
    OstrumFreeFileInfo(&file);
    return answer;
  };
  // The files the fixture put on the phone are not in the journal, so the list below starts from
  // nothing.
  EXPECT_TRUE(sim::PhoneWrites(device_).empty());
  // The order of writing is neither alphabetical nor by drive, so a journal that sorted its
  // entries would fail.
  ASSERT_EQ(write(u"second.tfr", "bb", u"\\\\E:\\Music"), 0u);
  ASSERT_EQ(write(u"first.tfr", "a", u"\\\\C:\\Data"), 0u);
  EXPECT_EQ(write(u"lost.tfr", "x", u"\\\\C:\\NoFolder"), ErrorFolderNotFound);
  ASSERT_EQ(write(u"a b 7 c.txt", "ccc", u"\\\\C:\\Data"), 0u);
  ASSERT_EQ(OstrumCreateFolder(session_, u"New", u"\\\\C:\\Data\\"), 0u);
  ASSERT_EQ(OstrumDeleteFile(session_, u"first.tfr", u"\\\\C:\\Data"), 0u);
  ASSERT_EQ(OstrumDeleteFolder(session_, u"New", 0, u"\\\\C:\\Data\\", 0), 0u);
  using Kind = sim::PhoneWriteKind;
  // Written files carry their size in bytes, while folders and deletions carry 0. The refused
  // lost.tfr is absent.
  const std::vector<sim::PhoneWrite> expected = {
      {Kind::FileWritten, "E:\\Music\\second.tfr", 2},   {Kind::FileWritten, "C:\\Data\\first.tfr", 1},
      {Kind::FileWritten, "C:\\Data\\a b 7 c.txt", 3}, {Kind::FolderCreated, "C:\\Data\\New", 0},
      {Kind::FileDeleted, "C:\\Data\\first.tfr", 0},     {Kind::FolderDeleted, "C:\\Data\\New", 0}};
  EXPECT_EQ(sim::PhoneWrites(device_), expected);
  EXPECT_EQ(Enumerate(u"\\\\"), rootBefore);
}

TEST_F(FileSystem, TypedExchangeWithoutAHandlerFailsCleanly) {
  OSTRUM_FILE_INFO command{};
  command.attributes = 0x34;
  // A type this phone's software does not take.
  command.mimeType = OstrumAllocString(u"application/vnd.quenor.unknown");
  EXPECT_EQ(OstrumWriteFile(session_, &command, nullptr, nullptr), ErrorNotSupported);
  uint8_t* buffer = OstrumAllocBuffer(3);
  // For a typed read the caller brings the buffer and states its size, unlike the plain file reads
  // above. The unknown type is refused all the same.
  command.size = 3;
  EXPECT_EQ(OstrumReadFile(session_, &command, &buffer, 0, nullptr), ErrorNotSupported);
  OstrumFreeBuffer(buffer);
  OstrumFreeFileInfo(&command);
  // Freeing also clears the pointer, which is why a record can be filled again afterwards.
  EXPECT_EQ(command.mimeType, nullptr);
}

TEST_F(FileSystem, MemoriesReportNamesAndValues) {
  WCHAR* names = nullptr;
  ASSERT_EQ(OstrumGetMemoryTypes(session_, &names), 0u);
  EXPECT_EQ(U(names), "DEV,MMC");
  OstrumFreeString(names);
  uint64_t total = 0, free = 0, used = 0;
  ASSERT_EQ(OstrumGetMemoryValues(session_, u"DEV", &total, &free, &used), 0u);
  EXPECT_EQ(total, 1u << 20);
  // The files on drive C: a.txt has 5 bytes, b.jpg 10 and c.png the other 3.
  EXPECT_EQ(used, 5u + 10u + 3u);
  EXPECT_EQ(free, total - used);
  EXPECT_EQ(OstrumGetMemoryValues(session_, u"HDD", &total, &free, &used), ErrorBadArgument);
  Faults().FillStorage(true);
  ASSERT_EQ(OstrumGetMemoryValues(session_, u"DEV", &total, &free, &used), 0u);
  EXPECT_EQ(free, 0u);
}

TEST_F(FileSystem, FullStorageRefusesWritesAndFolders) {
  Faults().FillStorage(true);
  uint8_t byte = 'x';
  OSTRUM_FILE_INFO file{};
  file.name = OstrumAllocString(u"x.txt");
  file.size = 1;
  EXPECT_EQ(OstrumWriteFile(session_, &file, &byte, u"\\\\C:\\Data"), ErrorDeviceFull);
  EXPECT_EQ(OstrumCreateFolder(session_, u"More", u"\\\\C:\\"), ErrorDeviceFull);
  // Lifted again, so that the next refusal comes from the size of the file and not from the fault.
  Faults().FillStorage(false);
  // One byte more than the whole DEV memory of 1 << 20, so it cannot fit on C whatever is deleted.
  // Drive E takes the same data.
  std::vector<uint8_t> large((1 << 20) + 1, 'y');
  file.size = static_cast<uint32_t>(large.size());
  EXPECT_EQ(OstrumWriteFile(session_, &file, large.data(), u"\\\\C:\\Data"), ErrorDeviceFull);
  EXPECT_EQ(OstrumWriteFile(session_, &file, large.data(), u"\\\\E:\\"), 0u);
  OstrumFreeFileInfo(&file);
}

// The phone keeps what it knows of its drive between calls: files and folders
// made, grown or removed beside it (by hand, or by another process) count at
// the next call, for its memory, its space and its names alike.
TEST_F(FileSystem, ChangesMadeBesideThePhoneCountAtTheNextCall) {
  const auto usedBytes = [&] {
    uint64_t total = 0, free = 0, used = 0;
    EXPECT_EQ(OstrumGetMemoryValues(session_, u"DEV", &total, &free, &used), 0u);
    return used;
  };
  const auto write = [&](uint32_t size) {
    std::vector<uint8_t> bytes(size, 'w');
    OSTRUM_FILE_INFO file{};
    file.name = OstrumAllocString(u"w.bin");
    file.size = size;
    const uint32_t answer = OstrumWriteFile(session_, &file, bytes.data(), u"\\\\C:\\Data");
    OstrumFreeFileInfo(&file);
    return answer;
  };
  ASSERT_EQ(write(1000), 0u);
  const uint64_t before = usedBytes();
  EXPECT_EQ(before, 18u + 1000u);

  const std::filesystem::path byHand = device_.DriveFolder('C') / "Data" / "ByHand";
  std::filesystem::create_directory(byHand);
  // Leaves exactly 10 bytes free: 1048576 less the 1018 in use and less 10 gives 1047548.
  const uint64_t filling = (1u << 20) - before - 10;
  std::ofstream(byHand / "Big.BIN", std::ios::binary) << std::string(filling, 'h');
  EXPECT_EQ(usedBytes(), before + filling);
  // w.bin is replaced: its 1000 bytes make room for 1010.
  EXPECT_EQ(write(1011), ErrorDeviceFull);
  EXPECT_EQ(write(1010), 0u);
  std::ofstream(device_.DriveFolder('C') / "Data" / "a.txt", std::ios::app) << "!";
  // The write of 1010 had filled the memory to the last byte. The byte appended on the host goes
  // past it, and the phone reports what is there without capping it at the total.
  EXPECT_EQ(usedBytes(), (1u << 20) + 1);

  OSTRUM_FILE_INFO info{};
  // The file was made by hand as Big.BIN in ByHand. It is found in lower case and reported in its
  // stored spelling.
  ASSERT_EQ(OstrumGetFileInfo(session_, u"big.bin", &info, u"\\\\C:\\data\\byhand"), 0u);
  EXPECT_EQ(U(info.name), "Big.BIN");
  EXPECT_EQ(info.size, filling);
  OstrumFreeFileInfo(&info);

  std::filesystem::remove_all(byHand);
  // What remains is the original 18 bytes, w.bin with 1010 and the byte added to a.txt, 1029 in
  // all.
  EXPECT_EQ(usedBytes(), 18u + 1010u + 1u);
  EXPECT_EQ(OstrumGetFileInfo(session_, u"big.bin", &info, u"\\\\C:\\Data\\ByHand"), ErrorFileNotFound);
  // Succeeds only if the room freed on the host is counted, since the memory was full before.
  EXPECT_EQ(write(100000), 0u);
}

TEST_F(FileSystem, NamedFileCannotBeRead) {
  // Given in upper case while the file is c.png, so the fault matches names without regard to
  // case.
  Faults().FailReading("C.PNG");
  OSTRUM_FILE_INFO file{};
  file.name = OstrumAllocString(u"c.png");
  uint8_t* buffer = nullptr;
  EXPECT_EQ(OstrumReadFile(session_, &file, &buffer, 0, u"\\\\C:\\Data\\Images"), ErrorTransferFailed);
  // A failed read must leave no buffer behind, so there is nothing to free.
  EXPECT_EQ(buffer, nullptr);
  OstrumFreeFileInfo(&file);
  file.name = OstrumAllocString(u"b.jpg");
  // Another file in the same folder still reads, so the fault holds for the one name.
  EXPECT_EQ(OstrumReadFile(session_, &file, &buffer, 0, u"\\\\C:\\Data\\Images"), 0u);
  OstrumFreeBuffer(buffer);
  OstrumFreeFileInfo(&file);
}

TEST_F(FileSystem, EveryCallAnswersConnectionLostOnceTheConnectionIsLost) {
  // Two calls are let through and the third fails, although it repeats the first one exactly.
  Faults().LoseConnectionAfter(2);
  WCHAR* current = nullptr;
  EXPECT_EQ(OstrumSetCurrentFolder(session_, u"\\\\C:\\Data"), 0u);
  EXPECT_EQ(OstrumGetCurrentFolder(session_, &current), 0u);
  OstrumFreeString(current);
  EXPECT_EQ(OstrumSetCurrentFolder(session_, u"\\\\C:\\Data"), ErrorConnectionLost);
  HANDLE find = nullptr;
  EXPECT_EQ(OstrumFindBegin(session_, 0, &find, nullptr), ErrorConnectionLost);
  uint32_t media = 1, deviceId = 0;
  HANDLE another = nullptr;
  // Opening a new session does not bring the phone back, so the loss belongs to the device and not
  // just to this session.
  EXPECT_EQ(OstrumOpenFS(u"SMALL-1", &media, &another, &deviceId), ErrorConnectionLost);
}

TEST_F(FileSystem, BusyAnswersOnlyForTheirCalls) {
  Faults().AnswerBusy(2);
  EXPECT_EQ(OstrumRefreshMemoryInfo(session_), ErrorDeviceBusy);
  EXPECT_EQ(OstrumRefreshMemoryInfo(session_), ErrorDeviceBusy);
  // Two busy answers were ordered and both are spent, so the third call works without resetting
  // anything.
  EXPECT_EQ(OstrumRefreshMemoryInfo(session_), 0u);
}

TEST_F(FileSystem, UnknownHandlesAndNullPointersAreRefused) {
  HANDLE find = nullptr;
  EXPECT_EQ(OstrumFindBegin(reinterpret_cast<HANDLE>(1), 0, &find, nullptr), ErrorBadHandle);
  EXPECT_EQ(OstrumFindBegin(session_, 0, nullptr, nullptr), ErrorBadPointer);
  EXPECT_EQ(OstrumFindBegin(session_, 3, &find, nullptr), ErrorBadArgument);
  // The handle is unknown too, but the null record is reported, so pointers are checked before
  // handles.
  EXPECT_EQ(OstrumFindNextFile(reinterpret_cast<HANDLE>(1), nullptr), ErrorBadPointer);
  OSTRUM_FILE_INFO file{};
  EXPECT_EQ(OstrumFindNextFile(reinterpret_cast<HANDLE>(1), &file), ErrorBadHandle);
  EXPECT_EQ(OstrumFindEnd(reinterpret_cast<HANDLE>(1)), ErrorBadHandle);
}

}  // namespace
