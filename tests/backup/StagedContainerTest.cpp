// The new file a backup call writes beside its target: it takes the
// target's place only when committed, an appending handler starts from a
// copy of the target, and whatever is not committed leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "ContainerTestSupport.h"
#include "backup/StagedContainer.h"
#include "backup/XrbSections.h"

namespace {

using backuptest::Bytes;

class StagedContainerTest : public backuptest::ContainerTest {
 protected:
  std::set<std::string> FolderFiles() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Root())) {
      if (entry.is_regular_file()) names.insert(entry.path().filename().string());
    }
    return names;
  }

  // One pass of a handler over `path` in `mode` that writes one section.
  static void WriteSection(const WCHAR* path, uint32_t mode, const GUID& section) {
    CFileAccess file;
    ASSERT_EQ(file.Open(path, mode), ResultOk);
    ASSERT_EQ(file.BeginSection(section), ResultOk);
    ASSERT_EQ(file.WriteDWord(0x5EC7), ResultOk);
    ASSERT_EQ(file.CloseSection(), ResultOk);
    ASSERT_EQ(file.Close(), ResultOk);
  }

  bool Holds(const GUID& section) {
    CFileAccess file;
    return file.Open(Container().c_str(), FileAccessRead) == ResultOk && file.HasSection(section);
  }

  // A good container at the target.
  Bytes Earlier() {
    WriteSection(Container().c_str(), FileAccessCreate, backup::XrbSectionVCard);
    return backuptest::ReadBytesOf(HostFile());
  }
};

TEST_F(StagedContainerTest, WhatIsNotCommittedLeavesThePathAsItWas) {
  const Bytes earlier = Earlier();
  const std::set<std::string> files = FolderFiles();
  for (uint32_t mode : {FileAccessCreate, FileAccessAppend}) {
    SCOPED_TRACE(mode);
    {
      backup::StagedContainer staged(Container().c_str());
      ASSERT_EQ(staged.Create(), ResultOk);
      const WCHAR* path = nullptr;
      ASSERT_EQ(staged.PathFor(mode, &path), ResultOk);
      EXPECT_NE(std::u16string(path), Container());
      WriteSection(path, mode, backup::XrbSectionNotes);
      EXPECT_EQ(backuptest::ReadBytesOf(HostFile()), earlier);
    }
    EXPECT_EQ(backuptest::ReadBytesOf(HostFile()), earlier);
    EXPECT_EQ(FolderFiles(), files);
  }
}

TEST_F(StagedContainerTest, ACommitPutsTheNewFileInPlace) {
  struct Case {
    const char* what;
    uint32_t firstMode;
    bool earlierStays;  // the target's sections are part of the new file
  } cases[] = {{"created", FileAccessCreate, false}, {"appended to the target", FileAccessAppend, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Earlier();
    const std::set<std::string> files = FolderFiles();
    backup::StagedContainer staged(Container().c_str());
    ASSERT_EQ(staged.Create(), ResultOk);
    const WCHAR* path = nullptr;
    ASSERT_EQ(staged.PathFor(c.firstMode, &path), ResultOk);
    WriteSection(path, c.firstMode, backup::XrbSectionNotes);
    // A later handler appends to what the first one wrote, not to the target.
    ASSERT_EQ(staged.PathFor(FileAccessAppend, &path), ResultOk);
    WriteSection(path, FileAccessAppend, backup::XrbSectionVMsg);
    ASSERT_EQ(staged.Commit(), ResultOk);
    EXPECT_EQ(Holds(backup::XrbSectionVCard), c.earlierStays);
    EXPECT_TRUE(Holds(backup::XrbSectionNotes));
    EXPECT_TRUE(Holds(backup::XrbSectionVMsg));
    EXPECT_EQ(FolderFiles(), files);
  }
}

TEST_F(StagedContainerTest, NothingOpenedCommitsNothing) {
  const Bytes earlier = Earlier();
  const std::set<std::string> files = FolderFiles();
  {
    backup::StagedContainer staged(Container().c_str());
    ASSERT_EQ(staged.Create(), ResultOk);
    EXPECT_EQ(staged.Commit(), ResultOk);
  }
  EXPECT_EQ(backuptest::ReadBytesOf(HostFile()), earlier);
  EXPECT_EQ(FolderFiles(), files);
}

TEST_F(StagedContainerTest, AnUnusablePathIsHandedOnForTheOpenToRefuse) {
  const std::u16string missingFolder = platform_test::Wide(Path("missing/backup.xrb"));
  backup::StagedContainer staged(missingFolder.c_str());
  ASSERT_EQ(staged.Create(), ResultOk);
  const WCHAR* path = nullptr;
  ASSERT_EQ(staged.PathFor(FileAccessCreate, &path), ResultOk);
  EXPECT_EQ(std::u16string(path), missingFolder);
  CFileAccess file;
  EXPECT_EQ(file.Open(path, FileAccessCreate), ErrorBadFileName);
  EXPECT_EQ(staged.Commit(), ResultOk);
  EXPECT_FALSE(std::filesystem::exists(Path("missing")));
}

}  // namespace
