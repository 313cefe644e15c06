// Writes that fail for real: a child process writes under a file-size
// limit, and the file it leaves must still read, with its earlier sections.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "ContainerTestSupport.h"
#include "backup/XrbSections.h"
#include "platform/Memory.h"

namespace {

using backuptest::Bytes;

constexpr uint32_t kEarlierSize = 1000;
constexpr uint8_t kEarlierFill = 0x5E;

// Caps the size of every file this process writes; a write beyond it fails
// instead of ending the process.
void LimitFileSize(uint64_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, bytes};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

class WriteFailure : public backuptest::ContainerTest {
 protected:
  // A pass that writes the earlier section, the one that must survive.
  static bool WriteEarlierSection(CFileAccess& access) {
    const Bytes data(kEarlierSize, kEarlierFill);
    return access.BeginSection(backup::XrbSectionPhoneFiles) == 0 && access.SetSectionItemCount(1) == 0 &&
           access.WriteBytes(kEarlierSize, data.data()) == 0 && access.CloseSection() == 0;
  }

  // The file reads, lists the earlier section alone, and holds its bytes.
  void ExpectOnlyTheEarlierSection() {
    CFileAccess reader;
    ASSERT_EQ(reader.Open(Container().c_str(), FileAccessRead), 0u);
    backuptest::FileInfoOwner info;
    ASSERT_EQ(reader.GetFileInfo(&info), 0u);
    EXPECT_EQ(info.sectionCount, 1u);
    EXPECT_EQ(info.contentTransferMask, BackupUserFilesBit);
    EXPECT_EQ(info.contentTransferSubMask, MemoryPhoneBit);
      EXPECT_EQ(reader.OpenSection(backup::XrbSectionVCard), ErrorBadSection);
    ASSERT_EQ(reader.OpenSection(backup::XrbSectionPhoneFiles), 0u);
    EXPECT_EQ(reader.GetSectionLength(), 28u + kEarlierSize);
    Bytes data(kEarlierSize);
    ASSERT_EQ(reader.ReadBytes(kEarlierSize, data.data()), 0u);
    EXPECT_EQ(data, Bytes(kEarlierSize, kEarlierFill));
  }
};

TEST_F(WriteFailure, SectionWhoseWriteFailedIsCutOffAndTheEarlierOneStays) {
  const std::u16string path = Container();
  const std::string hostPath = HostFile();
  constexpr uint64_t kLimit = 16 * 1024;
  const int code = platform_test::RunInChild([&] {
    LimitFileSize(kLimit);
    CFileAccess access;
    if (access.Open(path.c_str(), FileAccessCreate) != 0) return 1;
    if (!WriteEarlierSection(access)) return 2;
    const uint64_t sectionStart = std::filesystem::file_size(hostPath);
    if (access.BeginSection(backup::XrbSectionVCard) != 0) return 3;
    const Bytes big(64 * 1024, 0x42);
    OSTRUM_FILE_INFO file{};
    file.name = const_cast<WCHAR*>(u"big.bin");
    file.size = static_cast<uint32_t>(big.size());
    const uint32_t failed = access.WriteItemRecord(u"\\\\C:\\", &file, big.data());
    if (failed == 0) return 4;
    // The writer goes on as though nothing happened; the section does not.
    access.WriteDWord(1);
    if (access.CloseSection() != failed) return 5;
    if (std::filesystem::file_size(hostPath) != sectionStart) return 6;
    if (access.Close() != 0) return 7;
    return 0;
  });
  ASSERT_EQ(code, 0);
  EXPECT_LE(std::filesystem::file_size(HostFile()), kLimit);
  ExpectOnlyTheEarlierSection();
}

TEST_F(WriteFailure, FailedWriteOfAFixedSizeValueCutsItsSectionOffInAnAppendPass) {
  {
    CFileAccess access;
    ASSERT_EQ(access.Open(Container().c_str(), FileAccessCreate), 0u);
    ASSERT_TRUE(WriteEarlierSection(access));
    ASSERT_EQ(access.Close(), 0u);
  }
  const std::u16string path = Container();
  // The appended section's GUID, fields and one word fit; nothing more does.
  const uint64_t limit = std::filesystem::file_size(HostFile()) + 44 + 2;
  const int code = platform_test::RunInChild([&] {
    LimitFileSize(limit);
    CFileAccess access;
    if (access.Open(path.c_str(), FileAccessAppend) != 0) return 1;
    if (access.BeginSection(backup::XrbSectionVCard) != 0) return 2;
    if (access.WriteWord(7) != 0) return 3;
    if (access.WriteDWord(8) != ErrorUnexpected) return 4;
    if (access.CloseSection() != ErrorUnexpected) return 5;
    // The header is written over the previous one, which the file has room for.
    return access.Close() == 0 ? 0 : 6;
  });
  ASSERT_EQ(code, 0);
  ExpectOnlyTheEarlierSection();
}

TEST_F(WriteFailure, AppendPassWhoseHeaderCannotBeWrittenLeavesThePreviousHeaderInForce) {
  {
    CFileAccess access;
    ASSERT_EQ(access.Open(Container().c_str(), FileAccessCreate), 0u);
    ASSERT_TRUE(WriteEarlierSection(access));
    ASSERT_EQ(access.Close(), 0u);
  }
  const Bytes before = backuptest::ReadBytesOf(HostFile());
  const std::u16string path = Container();
  // Room for the appended section, not for the header listing both.
  const uint64_t limit = before.size() + 44 + 200 + 50;
  const int code = platform_test::RunInChild([&] {
    LimitFileSize(limit);
    CFileAccess access;
    if (access.Open(path.c_str(), FileAccessAppend) != 0) return 1;
    const Bytes data(200, 0x33);
    if (access.BeginSection(backup::XrbSectionVCard) != 0) return 2;
    if (access.WriteBytes(200, data.data()) != 0) return 3;
    if (access.CloseSection() != 0) return 4;
    return access.Close() != 0 ? 0 : 5;
  });
  ASSERT_EQ(code, 0);
  const Bytes after = backuptest::ReadBytesOf(HostFile());
  ASSERT_GE(after.size(), before.size());
  EXPECT_EQ(Bytes(after.begin(), after.begin() + static_cast<long>(before.size())), before);
  ExpectOnlyTheEarlierSection();
}

TEST_F(WriteFailure, CreatePassThatCannotWriteItsSignatureBlockFailsToOpen) {
  const std::u16string path = Container();
  const int code = platform_test::RunInChild([&] {
    LimitFileSize(50);
    CFileAccess access;
    if (access.Open(path.c_str(), FileAccessCreate) == 0) return 1;
    if (access.BeginSection(backup::XrbSectionVCard) == 0) return 2;
    return access.Close() == 0 ? 0 : 3;
  });
  ASSERT_EQ(code, 0);
  CFileAccess reader;
  EXPECT_EQ(reader.Open(Container().c_str(), FileAccessRead), ErrorBadBackupFile);
}

}  // namespace
