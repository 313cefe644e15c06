/*
 * Checks the folder, path and environment calls against a root folder made anew for each test, so
 * that answers can be compared with exact paths. The fixture sets RUVAPI_ROOT before a test body
 * runs, and Path and Wide build the expected UTF-16 text from that root. Some cases also ask the
 * file system through stat or access, since a right string alone does not show that a folder or
 * file was made.
 */
#include "platform/Folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "PlatformTestSupport.h"
#include "platform/LastError.h"

namespace {

using platform_test::Wide;

class Folders : public platform_test::FreshRoot {};

TEST_F(Folders, TemporaryAndApplicationDataFoldersLiveInTheRoot) {
  WCHAR buffer[MAX_PATH] = {};
  const std::u16string temp = Wide(Path("Temp/"));
  EXPECT_EQ(GetTempPathW(MAX_PATH, buffer), temp.size());
  EXPECT_EQ(std::u16string(buffer), temp);
  // A buffer of 3 is too small, and the answer changes its meaning: the size needed with the
  // ending null, one more than the length answered on success.
  EXPECT_EQ(GetTempPathW(3, buffer), temp.size() + 1);

  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer), S_OK);
  EXPECT_EQ(std::u16string(buffer), Wide(Path("AppData")));
  struct stat status {};
  EXPECT_EQ(::stat(Path("AppData").c_str(), &status), 0);
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x0005, nullptr, SHGFP_TYPE_CURRENT, buffer), E_INVALIDARG);
}

TEST_F(Folders, TemporaryFileNamesAreUniqueAcrossThreads) {
  WCHAR folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  constexpr int kThreads = 4, kEach = 100;
  std::vector<std::vector<std::u16string>> names(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it. Each thread appends only to
    // its own inner list, and the outer vector has its full size before the first thread starts,
    // so no lock is needed.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        WCHAR name[MAX_PATH] = {};
        if (GetTempFileNameW(folder, u"TFRX", 0, name) != 0) names[t].push_back(name);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::u16string> distinct;
  for (const auto& list : names) distinct.insert(list.begin(), list.end());
  // A failed call adds no name and a duplicate falls together in the set, so either one leaves
  // fewer than 4 * 100 = 400 names.
  EXPECT_EQ(distinct.size(), size_t{kThreads * kEach});
  const std::u16string& sample = *distinct.begin();
  // Only the first three characters of the prefix count: TFRX becomes TFR.
  EXPECT_EQ(sample.substr(0, std::u16string(folder).size() + 3), std::u16string(folder) + u"TFR");
  EXPECT_EQ(sample.substr(sample.size() - 4), u".tmp");
  // With the number 0 the call creates the file it names, which keeps the name taken.
  EXPECT_EQ(::access(platform::Utf16ToUtf8(sample).c_str(), F_OK), 0);
}

TEST_F(Folders, TemporaryFileNameWithANumberCreatesNothing) {
  WCHAR name[MAX_PATH] = {};
  // A number other than 0 is used as given, in upper-case hexadecimal, and is also the answer.
  EXPECT_EQ(GetTempFileNameW(Wide(Root()).c_str(), u"DE", 0x1a2b, name), 0x1a2bu);
  EXPECT_EQ(std::u16string(name), Wide(Path("DE1A2B.tmp")));
  EXPECT_NE(::access(Path("DE1A2B.tmp").c_str(), F_OK), 0);
  // The number 0 needs a file to be created, which an absent folder makes impossible.
  EXPECT_EQ(GetTempFileNameW(Wide(Path("absent")).c_str(), u"DE", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

struct AppendCase {
  const char16_t* path;
  const char16_t* more;
  const char16_t* joined;
};

// The separator follows the style of the path: "/" after /home/user, a backslash after one that
// begins with two backslashes. A separator already present on either side is not doubled, an empty
// side adds none, and backslashes further inside `more` stay as they are.
const AppendCase kAppendCases[] = {
    {u"/home/user", u"file.txt", u"/home/user/file.txt"},
    {u"/home/user/", u"\\file.txt", u"/home/user/file.txt"},
    {u"/home/user", u"sub\\file.txt", u"/home/user/sub\\file.txt"},
    {u"\\\\C:\\predefgallery", u"pic.jpg", u"\\\\C:\\predefgallery\\pic.jpg"},
    {u"\\\\C:\\predefgallery\\", u"pic.jpg", u"\\\\C:\\predefgallery\\pic.jpg"},
    {u"", u"file.txt", u"file.txt"},
    {u"/home", u"", u"/home"},
};

TEST_F(Folders, PathAppendJoinsWithOneSeparator) {
  for (const auto& c : kAppendCases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.path));
    WCHAR buffer[MAX_PATH] = {};
    // The copy leaves out the ending null; the zero-filled buffer supplies it.
    std::copy_n(c.path, std::u16string(c.path).size(), buffer);
    ASSERT_TRUE(PathAppendW(buffer, c.more));
    EXPECT_EQ(std::u16string(buffer), c.joined);
  }
  WCHAR buffer[MAX_PATH] = {};
  // 250 characters, a separator and 9 more make 260, which leaves no room for the null in
  // MAX_PATH. The refused call must leave the buffer as it was.
  const std::u16string longFolder(250, u'a');
  std::copy(longFolder.begin(), longFolder.end(), buffer);
  EXPECT_FALSE(PathAppendW(buffer, u"ninechars"));
  EXPECT_EQ(std::u16string(buffer), longFolder);
}

TEST_F(Folders, ComputerNameIsOnlyWhatTheEnvironmentHolds) {
  ::unsetenv("COMPUTERNAME");
  WCHAR buffer[256] = {u'x'};
  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableW(u"COMPUTERNAME", buffer, 256), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);

  ::setenv("COMPUTERNAME", "OFFICE7", 1);
  EXPECT_EQ(GetEnvironmentVariableW(u"COMPUTERNAME", buffer, 256), 7u);
  EXPECT_EQ(std::u16string(buffer), u"OFFICE7");
  // Seven characters and the null do not fit into 4, so the answer is the size needed, 8.
  EXPECT_EQ(GetEnvironmentVariableW(u"COMPUTERNAME", buffer, 4), 8u);
  ::setenv("COMPUTERNAME", "", 1);
  // An empty value has length 0, so the answer alone does not tell it from an unset variable.
  EXPECT_EQ(GetEnvironmentVariableW(u"COMPUTERNAME", buffer, 256), 0u);
  ::unsetenv("COMPUTERNAME");

  EXPECT_EQ(GetEnvironmentVariableW(u"RUV_SURELY_UNSET", buffer, 256), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

}  // namespace
