/*
 * Checks that _wstat64 reports the kind and size of file system objects and sets errno when it
 * fails. Each test builds its objects under a fresh root and passes wide paths, some with
 * backslashes or a trailing slash. KindOf reduces the status to its kind bits.
 */
#include "platform/FileStatus.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/PlatformTestSupport.h"

namespace {

using platform_test::Wide;

class FileStatus : public platform_test::FreshRoot {
 protected:
  // The kind bits of `path`, or -1 with errno.
  int KindOf(const std::string& path) {
    struct _stat64 status {};
    const std::u16string wide = Wide(path);
    if (_wstat64(wide.c_str(), &status) != 0) return -1;
    return static_cast<int>(status.st_mode & _S_IFMT);
  }
};

TEST_F(FileStatus, TellsFoldersFilesAndOtherObjectsApart) {
  std::filesystem::create_directory(Path("folder"));
  platform_test::WriteText(Path("folder/file.txt"), "12345");
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);

  EXPECT_EQ(KindOf(Path("folder")), static_cast<int>(_S_IFDIR));
  EXPECT_EQ(KindOf(Path("folder/")), static_cast<int>(_S_IFDIR));
  EXPECT_EQ(KindOf(Path("folder\\file.txt")), static_cast<int>(_S_IFREG));
  EXPECT_EQ(KindOf(Path("pipe")), static_cast<int>(_S_IFIFO));
  EXPECT_EQ(KindOf("/dev/null"), static_cast<int>(_S_IFCHR));

  struct _stat64 status {};
  const std::u16string file = Wide(Path("folder/file.txt"));
  ASSERT_EQ(_wstat64(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 5);
}

TEST_F(FileStatus, MissingObjectsAreNotFound) {
  platform_test::WriteText(Path("file.txt"), "x");
  // The last two paths go through a regular file as if it were a folder. They must also give
  // ENOENT, where a plain POSIX stat reports ENOTDIR.
  for (const std::string& missing : {Path("absent"), Path("absent/below"), Path("file.txt/"), Path("file.txt\\x")}) {
    // Cleared each round, so an earlier failure cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(KindOf(missing), -1) << missing;
    EXPECT_EQ(errno, ENOENT) << missing;
  }
  struct _stat64 status {};
  errno = 0;
  EXPECT_EQ(_wstat64(nullptr, &status), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
