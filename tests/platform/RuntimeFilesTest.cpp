/*
 * Runs the wide-character file calls of the run-time library on real files: listing, access
 * checks, making, removing and renaming, and the splitting, joining and inventing of path names.
 * Tests lay out their files through the 8-bit paths of Path(), and W() gives the same paths in the
 * UTF-16 form the calls take. The file calls report failure as -1 with the reason in errno, while
 * the functions ending in _s return the error code itself.
 */
#include "platform/RuntimeFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "PlatformTestSupport.h"

namespace {

using platform_test::Wide;

class RuntimeFiles : public platform_test::FreshRoot {
 protected:
  // Name to attributes of every entry the pattern lists.
  std::map<std::u16string, unsigned> List(const std::u16string& pattern) {
    std::map<std::u16string, unsigned> found;
    _wfinddata64_t data{};
    const intptr_t search = _wfindfirst64(pattern.c_str(), &data);
    // No match and a missing folder both end here with an empty map; no search was opened, so
    // there is none to close.
    if (search == -1) return found;
    // The first call has already filled data with an entry, so it is stored before the next one is
    // asked for.
    do {
      found[data.name] = data.attrib;
    } while (_wfindnext64(search, &data) == 0);
    // The loop ends on any failure. ENOENT is what tells the normal end of the list from a real
    // error, and it is checked before _findclose can change errno.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(_findclose(search), 0);
    return found;
  }
  std::u16string W(const std::string& name) { return Wide(Path(name)); }
};

TEST_F(RuntimeFiles, FindListsMatchingEntriesWithAttributes) {
  platform_test::WriteText(Path("a.txt"), "12345");
  platform_test::WriteText(Path("b.XRB"), "");
  ::mkdir(Path("sub").c_str(), 0755);
  // A backslash separates the pattern from a path written with slashes, and "*.*" also lists names
  // without a dot, such as sub.
  const auto all = List(W("") + u"\\*.*");
  const std::map<std::u16string, unsigned> expected = {
      {u".", _A_SUBDIR}, {u"..", _A_SUBDIR}, {u"a.txt", _A_ARCH}, {u"b.XRB", _A_ARCH}, {u"sub", _A_SUBDIR}};
  EXPECT_EQ(all, expected);
  // Patterns ignore case, so "*.xrb" finds b.XRB.
  EXPECT_EQ(List(W("*.xrb")), (std::map<std::u16string, unsigned>{{u"b.XRB", _A_ARCH}}));
  EXPECT_EQ(List(W("?.t*")).size(), 1u);

  _wfinddata64_t data{};
  const intptr_t search = _wfindfirst64(W("a.txt").c_str(), &data);
  ASSERT_NE(search, -1);
  EXPECT_EQ(data.size, 5);
  _findclose(search);

  errno = 0;
  EXPECT_EQ(_wfindfirst64(W("*.none").c_str(), &data), -1);
  EXPECT_EQ(errno, ENOENT);
  // A missing folder is reported just like a pattern without a match.
  EXPECT_EQ(_wfindfirst64(W("missing/*.*").c_str(), &data), -1);
  EXPECT_EQ(errno, ENOENT);
}

// The listing of names and kinds tells folders and hidden entries as the
// full listing does, links by what they lead to, and reads nothing else.
TEST_F(RuntimeFiles, AListingFollowsLinksAndPassesOverDanglingOnes) {
  platform_test::WriteText(Path("a.txt"), "12345");
  platform_test::WriteText(Path(".hidden"), "h");
  ::mkdir(Path("sub").c_str(), 0755);
  ::mkdir(Path(".secret").c_str(), 0755);
  ASSERT_EQ(::symlink(Path("sub").c_str(), Path("to-sub").c_str()), 0);
  ASSERT_EQ(::symlink(Path("a.txt").c_str(), Path("to-a").c_str()), 0);
  // The target is never created, so this link leads nowhere and must be absent from the listing.
  ASSERT_EQ(::symlink(Path("gone").c_str(), Path("dangling").c_str()), 0);
  const std::map<std::u16string, unsigned> expected = {
      {u".", _A_SUBDIR},           {u"..", _A_SUBDIR},  {u"a.txt", 0}, {u".hidden", _A_HIDDEN},
      {u".secret", _A_SUBDIR | _A_HIDDEN}, {u"sub", _A_SUBDIR}, {u"to-sub", _A_SUBDIR}, {u"to-a", 0}};
  std::map<std::u16string, unsigned> listed = List(W("") + u"\\*.*");
  // Only the folder and hidden bits are compared. Others, such as _A_ARCH, are masked away, so a
  // plain file counts as 0.
  for (auto& [name, attributes] : listed) attributes &= _A_SUBDIR | _A_HIDDEN;
  EXPECT_EQ(listed, expected);
}

TEST_F(RuntimeFiles, FolderAndFileCallsReportErrno) {
  errno = 0;
  EXPECT_EQ(_waccess(W("absent").c_str(), 0), -1);
  EXPECT_EQ(errno, ENOENT);
  // The modes are 0 for existence, 2 for writing, 4 for reading and 6 for both; 3 is none of them.
  EXPECT_EQ(_waccess(W("").c_str(), 3), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(_waccess(W("").c_str(), 6), 0);

  EXPECT_EQ(_wmkdir(W("made").c_str()), 0);
  EXPECT_EQ(_wmkdir(W("made").c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  platform_test::WriteText(Path("made/file"), "x");
  EXPECT_EQ(_wrmdir(W("made").c_str()), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  // Removing as a file refuses a folder with EACCES, whether or not the folder is empty, whereas
  // _wrmdir above complains of its contents.
  EXPECT_EQ(_wremove(W("made").c_str()), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(_wremove(W("made/file").c_str()), 0);
  EXPECT_EQ(_wrmdir(W("made").c_str()), 0);
  EXPECT_EQ(_wrmdir(W("made").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);

  const std::string root = Root();
  ::chmod(root.c_str(), 0555);
  EXPECT_EQ(platform_test::RunInChild([&] {
              // With these capabilities the access check would succeed in spite of mode 0555.
              // errno is also looked at in the child, because the parent has its own.
              platform_test::DropFileCapabilities();
              return _waccess(Wide(root).c_str(), 6) == -1 && errno == EACCES ? 0 : 1;
            }),
            0);
  ::chmod(root.c_str(), 0755);
}

// One call, the path to try it on below the test folder, and the errno it must leave. The lambdas
// capture nothing, so they convert to plain function pointers.
struct ThroughFileCase {
  const char* what;
  int (*call)(const std::u16string& path);
  const char* path;
  int error;
};

// A file where a folder should be is a path that is not found, as the
// platform's run-time library reports it; removing a file as a folder says the
// folder cannot go.
const ThroughFileCase kThroughFileCases[] = {
    {"access", [](const std::u16string& path) { return _waccess(path.c_str(), 0); }, "file/inner", ENOENT},
    {"make folder", [](const std::u16string& path) { return _wmkdir(path.c_str()); }, "file/inner", ENOENT},
    {"remove file", [](const std::u16string& path) { return _wremove(path.c_str()); }, "file/inner", ENOENT},
    {"remove folder", [](const std::u16string& path) { return _wrmdir(path.c_str()); }, "file/inner", ENOENT},
    {"remove folder that is a file", [](const std::u16string& path) { return _wrmdir(path.c_str()); }, "file",
     ENOTEMPTY},
    {"rename", [](const std::u16string& path) { return _wrename(path.c_str(), u"renamed"); }, "file/inner", ENOENT},
};

TEST_F(RuntimeFiles, FileInThePlaceOfAFolderIsReportedAsTheLibraryDoes) {
  platform_test::WriteText(Path("file"), "x");
  for (const auto& c : kThroughFileCases) {
    SCOPED_TRACE(c.what);
    // Cleared so that the code left by the previous case cannot pass for this one's.
    errno = 0;
    EXPECT_EQ(c.call(W(c.path)), -1);
    EXPECT_EQ(errno, c.error);
  }
  EXPECT_EQ(platform_test::ReadText(Path("file")), "x");
}

TEST_F(RuntimeFiles, RenameNeverReplaces) {
  platform_test::WriteText(Path("old.qvb"), "old");
  platform_test::WriteText(Path("old.qvb.old"), "earlier");
  // A POSIX rename would silently replace the target. This call must refuse an existing one and
  // leave both files as they were.
  EXPECT_EQ(_wrename(W("old.qvb").c_str(), W("old.qvb.old").c_str()), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(platform_test::ReadText(Path("old.qvb.old")), "earlier");
  EXPECT_EQ(_wrename(W("old.qvb").c_str(), W("new.xrb").c_str()), 0);
  EXPECT_EQ(platform_test::ReadText(Path("new.xrb")), "old");
}

// A path and the four parts expected from it. The folder keeps its last separator and the
// extension its dot, so the parts joined in order give the path again.
struct SplitCase {
  const char16_t* path;
  const char16_t* drive;
  const char16_t* dir;
  const char16_t* fname;
  const char16_t* ext;
};

// The extension starts at the last dot: "file.tar.gz" gives "file.tar" and ".gz". Parts that are
// absent come back as empty strings.
const SplitCase kSplitCases[] = {
    {u"/home/user/sync/*.*", u"", u"/home/user/sync/", u"*", u".*"},
    {u"C:\\data\\file.tar.gz", u"C:", u"\\data\\", u"file.tar", u".gz"},
    {u"name", u"", u"", u"name", u""},
    {u"/root/sub\\", u"", u"/root/sub\\", u"", u""},
};

TEST_F(RuntimeFiles, SplitAndMakePathRoundTrip) {
  for (const auto& c : kSplitCases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.path));
    WCHAR drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
    ASSERT_EQ(_wsplitpath_s(c.path, drive, _MAX_DRIVE, dir, _MAX_DIR, fname, _MAX_FNAME, ext, _MAX_EXT), 0);
    EXPECT_EQ(std::u16string(drive), c.drive);
    EXPECT_EQ(std::u16string(dir), c.dir);
    EXPECT_EQ(std::u16string(fname), c.fname);
    EXPECT_EQ(std::u16string(ext), c.ext);
    WCHAR joined[_MAX_PATH];
    ASSERT_EQ(_wmakepath_s(joined, _MAX_PATH, drive, dir, fname, ext), 0);
    EXPECT_EQ(std::u16string(joined), c.path);
  }
  // A sub-folder's pattern keeps the parent's file part.
  WCHAR joined[_MAX_PATH];
  ASSERT_EQ(_wmakepath_s(joined, _MAX_PATH, u"", u"/root/sub\\", u"*", u".*"), 0);
  EXPECT_EQ(std::u16string(joined), u"/root/sub\\*.*");
  WCHAR small[4];
  // "/root/x" needs 8 units with its terminator and only 4 are there. The buffer is emptied, so no
  // cut-off path is left behind.
  EXPECT_EQ(_wmakepath_s(small, 4, u"", u"/root/", u"x", u""), ERANGE);
  EXPECT_EQ(small[0], u'\0');
  WCHAR tinyDir[3];
  // Parts passed as null with size 0 are skipped. The folder "/root/" needs 7 units and gets 3.
  EXPECT_EQ(_wsplitpath_s(u"/root/x", nullptr, 0, tinyDir, 3, nullptr, 0, nullptr, 0), ERANGE);
}

TEST_F(RuntimeFiles, MakeTempNamePicksAnUnusedName) {
  std::u16string name = W("backup.qvbXXXXXX");
  // The size counts the terminator. The six X characters at the end are replaced in place, and the
  // text before them stays.
  ASSERT_EQ(_wmktemp_s(name.data(), name.size() + 1), 0);
  EXPECT_EQ(name.substr(0, name.size() - 6), W("backup.qvb"));
  EXPECT_EQ(name.find(u"XXXXXX"), std::u16string::npos);
  // The call only picks a name and creates no file, so access has to fail.
  EXPECT_NE(::access(platform::Utf16ToUtf8(name).c_str(), F_OK), 0);
  std::u16string bad = W("noMarker");
  EXPECT_EQ(_wmktemp_s(bad.data(), bad.size() + 1), EINVAL);
}

}  // namespace
