// The path check of CFileAccess::Open and the codes of failed opens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "ContainerTestSupport.h"
#include "backup/ContainerPath.h"
#include "backup/XrbSections.h"

namespace {

using backuptest::Bytes;

// Fixture for the path checks. It adds one ordinary folder and one FIFO to the fresh root, so a
// refused path can run into real objects of the wrong kind.
class ContainerPath : public backuptest::ContainerTest {
 protected:
  // The base SetUp has to run first, because Path names places below the root it prepares.
  void SetUp() override {
    ContainerTest::SetUp();
    std::filesystem::create_directory(Path("folder"));
    // ASSERT stops the set-up here if the FIFO cannot be made; otherwise the FifoObject row would
    // test a missing name instead.
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  }
};

struct RefusedPath {
  const char* name;
  std::string relative;  // below the test's root; empty for an absolute path of its own
  // Used exactly as written, so a row can also hold a name with no folder, such as "backup.xrb" or
  // "C:".
  std::string absolute;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of a raw byte dump.
void PrintTo(const RefusedPath& path, std::ostream* out) { *out << path.name; }

const RefusedPath kRefusedPaths[] = {
    {"Empty", "", ""},
    {"TrailingBackslash", "backup.xrb\\", ""},
    {"TrailingSlash", "backup.xrb/", ""},
    {"ExistingFolder", "folder", ""},
    {"FifoObject", "pipe", ""},
    {"CharacterDevice", "", "/dev/null"},
    {"BareFileName", "", "backup.xrb"},
    {"BareDrive", "", "C:"},
    {"QuestionMark", "folder/back?up.xrb", ""},
    {"Star", "folder/*.xrb", ""},
    {"LeadingDot", "folder/.xrb", ""},
    {"HiddenName", "folder/.backup", ""},
    {"TrailingBlank", "folder/backup.xrb ", ""},
    {"BlanksOnly", "folder/   ", ""},
    {"Colon", "folder/a:b.xrb", ""},
    {"Quote", "folder/a\"b.xrb", ""},
    {"AngleBracket", "folder/a<b.xrb", ""},
    {"Pipe", "folder/a|b.xrb", ""},
    {"Tab", "folder/a\tb.xrb", ""},
    {"LineFeed", "folder/a\nb.xrb", ""},
    {"Bell", "folder/a\ab.xrb", ""},
    {"Backspace", "folder/a\bb.xrb", ""},
    {"MissingFolder", "absent/backup.xrb", ""},
    {"FolderIsAFile", "plain.txt/backup.xrb", ""},
    {"FileInTheRootFolder", "", "/backup.xrb"},
};

class RefusedContainerPath : public ContainerPath, public testing::WithParamInterface<std::tuple<RefusedPath, uint32_t>> {};

// Each row runs in every mode. FileAccessCreate is the telling one, since a path that slipped
// through could leave a new file or empty an old one.
TEST_P(RefusedContainerPath, IsRefusedBeforeTheFileIsTouched) {
  const auto& [path, mode] = GetParam();
  platform_test::WriteText(Path("plain.txt"), "keep");
  // Only a row with a relative part and no absolute one goes through Path: "folder" lands below
  // the root, while "/dev/null" stays as it is.
  const std::string full = path.absolute.empty() && !path.relative.empty() ? Path(path.relative) : path.absolute;
  const std::u16string wide = platform_test::Wide(full);
  CFileAccess access;
  EXPECT_EQ(access.Open(wide.c_str(), mode), ErrorBadFileName);
  // Closing after a refused open must still succeed, although no file was opened.
  EXPECT_EQ(access.Close(), 0u);
  EXPECT_FALSE(std::filesystem::exists(Path("absent")));
  // Catches a trailing separator being stripped, which would turn "backup.xrb/" into a file that
  // can be created.
  EXPECT_FALSE(std::filesystem::exists(Path("backup.xrb")));
  EXPECT_TRUE(std::filesystem::is_empty(Path("folder")));
  EXPECT_EQ(platform_test::ReadText(Path("plain.txt")), "keep");
  EXPECT_FALSE(std::filesystem::exists("/backup.xrb"));
}

// 25 rows times 3 modes give 75 tests.
INSTANTIATE_TEST_SUITE_P(EveryMode, RefusedContainerPath,
                         testing::Combine(testing::ValuesIn(kRefusedPaths),
                                          testing::Values(FileAccessRead, FileAccessCreate, FileAccessAppend)),
                         [](const auto& info) {
                           // Test names must be unique, so the mode number is appended to the row
                           // name, which holds only letters as GoogleTest requires.
                           return std::string(std::get<0>(info.param).name) + "_Mode" +
                                  std::to_string(std::get<1>(info.param));
                         });

// None of these files exist; the folder alone has to. A name without an extension and one with an
// inner blank are accepted too.
TEST_F(ContainerPath, AcceptsFilesInExistingFoldersWithEitherSeparator) {
  for (const std::string& path : {Path("folder/a.xrb"), Path("folder\\b.xrb"), Path("folder") + "\\c", Path("d e.xrb")}) {
    EXPECT_TRUE(backup::IsUsableContainerPath(platform_test::Wide(path).c_str())) << path;
  }
  // A long-path prefix is looked through.
  EXPECT_TRUE(backup::IsUsableContainerPath(platform_test::Wide("\\\\?\\" + Path("folder/a.xrb")).c_str()));
  // Behind the prefix the usual rules still apply, so a path ending in a separator has no file
  // name and is refused.
  EXPECT_FALSE(backup::IsUsableContainerPath(platform_test::Wide("\\\\?\\" + Path("folder/")).c_str()));
}

TEST(ContainerFileName, RefusesEachForbiddenCharacter) {
  for (char16_t forbidden : std::u16string_view(u"\\/:*?\"<>|\r\a\t\n\v\b\f")) {
    std::u16string name = u"ab";
    // Inserting at index 1 gives "a?b" for '?', so the character is refused in the middle of a
    // name, not merely at an end.
    name.insert(1, 1, forbidden);
    EXPECT_FALSE(backup::IsUsableFileName(name)) << static_cast<int>(forbidden);
  }
  EXPECT_TRUE(backup::IsUsableFileName(u"a.b.xrb"));
  // Blanks count only at the end: this one passes, while "backup.xrb " in the table above is
  // refused.
  EXPECT_TRUE(backup::IsUsableFileName(u" leading blank"));
  EXPECT_FALSE(backup::IsUsableFileName(u""));
}

class OpenFailure : public backuptest::ContainerTest {};

// One object serves all the calls, so each failed open must leave it free for the next; otherwise
// later codes would be those of an object in use.
TEST_F(OpenFailure, CodesOfFailedOpens) {
  CFileAccess access;
  EXPECT_EQ(access.Open(nullptr, FileAccessRead), ErrorBadArgument);
  EXPECT_EQ(access.Open(Container().c_str(), FileAccessRead), ErrorFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(HostFile()));
  // The file is still missing, so ErrorBadArgument instead of ErrorFileNotFound shows that the
  // mode is judged before the file is looked for.
  for (uint32_t mode : {0u, 4u, 0xFFFFFFFFu}) {
    EXPECT_EQ(access.Open(Container().c_str(), mode), ErrorBadArgument) << mode;
  }
  EXPECT_FALSE(std::filesystem::exists(HostFile()));
  // A bad path is refused before the mode is looked at.
  EXPECT_EQ(access.Open(u"bare.xrb", 4), ErrorBadFileName);
}

TEST_F(OpenFailure, AFileBeingWrittenIsNotSharedAndOtherFailuresComeBackUnchanged) {
  CFileAccess writer;
  ASSERT_EQ(writer.Open(Container().c_str(), FileAccessCreate), 0u);
  CFileAccess reader;
  // The system error arrives wrapped as an HRESULT, not mapped to one of the Error codes used
  // elsewhere here.
  const uint32_t sharingViolation = static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(reader.Open(Container().c_str(), FileAccessRead), sharingViolation);
  EXPECT_EQ(reader.Open(Container().c_str(), FileAccessAppend), sharingViolation);
  ASSERT_EQ(writer.Close(), 0u);
  CFileAccess first;
  ASSERT_EQ(first.Open(Container().c_str(), FileAccessRead), 0u);
  // Two readers may hold the file together. This also shows that the two refused opens left the
  // reader usable.
  EXPECT_EQ(reader.Open(Container().c_str(), FileAccessRead), 0u);
}

TEST_F(OpenFailure, AccessDeniedWhenTheFileCannotBeRead) {
  {
    CFileAccess writer;
    ASSERT_EQ(writer.Open(Container().c_str(), FileAccessCreate), 0u);
    ASSERT_EQ(writer.Close(), 0u);
  }
  // The file is created and closed first, because the test needs one that exists but grants no
  // permission bits.
  std::filesystem::permissions(HostFile(), std::filesystem::perms::none);
  const std::u16string path = Container();
  EXPECT_EQ(platform_test::RunInChild([&] {
              // A privileged process could read the file despite its permissions. The capabilities
              // are dropped in a child so that the test process keeps its own.
              platform_test::DropFileCapabilities();
              CFileAccess access;
              return access.Open(path.c_str(), FileAccessRead) == ErrorAccessDenied &&
                             access.Open(path.c_str(), FileAccessAppend) == ErrorAccessDenied
                         ? 0
                         : 1;
            }),
            0);
}

TEST_F(OpenFailure, AnObjectWithAnOpenFileRefusesASecondOpenAndKeepsTheFirst) {
  CFileAccess access;
  ASSERT_EQ(access.Open(Container("first.xrb").c_str(), FileAccessCreate), 0u);
  ASSERT_EQ(access.BeginSection(backup::XrbFileGuid), 0u);
  ASSERT_EQ(access.WriteDWord(0xFEEDFACE), 0u);
  // The path and mode are both valid, so the refusal can only come from the file already open, and
  // it must come before second.xrb is created.
  EXPECT_EQ(access.Open(Container("second.xrb").c_str(), FileAccessCreate), ErrorBadArgument);
  EXPECT_FALSE(std::filesystem::exists(HostFile("second.xrb")));
  // The section begun before the refused open must still close normally, which shows that its
  // state survived.
  ASSERT_EQ(access.CloseSection(), 0u);
  ASSERT_EQ(access.Close(), 0u);

  // A separate object reads the value back from the file, so the check does not rely on anything
  // the writer still holds in memory.
  CFileAccess reader;
  ASSERT_EQ(reader.Open(Container("first.xrb").c_str(), FileAccessRead), 0u);
  ASSERT_EQ(reader.OpenSection(backup::XrbFileGuid), 0u);
  EXPECT_EQ(reader.ReadDWord(), 0xFEEDFACEu);
}

}  // namespace
