/*
 * Tests the Win32 file calls (open, share, read, write, seek, copy, move, delete) by comparing
 * their results and last-error codes with what is really on disk. Each test works in its own fresh
 * root. Most opens go through the fixture's Open, which saves the last error at once and returns
 * an owning handle, so leaving a scope also ends that handle's share restrictions. Tests that need
 * a second process or reduced rights fork a child and report back through a pipe or an exit code.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "PlatformTestSupport.h"

namespace {

using platform_test::Wide;

// Closes a file handle the way CloseHandle does.
struct HandleCloser {
  // A unique_ptr never calls its deleter on null, which is why Open turns a failed handle into
  // null.
  void operator()(void* handle) const { platform::CloseKernelHandle(handle); }
};
using FileHandle = std::unique_ptr<void, HandleCloser>;

class Files : public platform_test::FreshRoot {
 protected:
  FileHandle Open(const std::string& name, DWORD access, DWORD share, DWORD disposition) {
    // Failure is INVALID_HANDLE_VALUE, not null, so it is translated below to let tests compare
    // with nullptr.
    HANDLE handle = CreateFileW(Wide(Path(name)).c_str(), access, share, nullptr, disposition, 0, nullptr);
    // Read straight after the open, on success too, because later calls may overwrite the thread's
    // last error.
    lastError_ = GetLastError();
    return FileHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
  }
  DWORD lastError_ = 0;
};

struct DispositionCase {
  DWORD disposition;
  bool fileExists;
  bool opens;
  DWORD lastError;
  const char* contentAfter;  // null: no file
};

// A successful open can still set an error: CREATE_ALWAYS and OPEN_ALWAYS report
// ERROR_ALREADY_EXISTS when the file was there. The other successes expect ERROR_SUCCESS, so the
// open must also clear an old value.
const DispositionCase kDispositionCases[] = {
    {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
    {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
    {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
    {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
    {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
    {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
    {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
    {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
    {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
    {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
};

TEST_F(Files, CreationDispositions) {
  for (const auto& c : kDispositionCases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.fileExists);
    const std::string path = Path("file.bin");
    ::unlink(path.c_str());
    // The previous case's file has just been removed, so existence depends only on this row.
    if (c.fileExists) platform_test::WriteText(path, "old");
    FileHandle file = Open("file.bin", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(file != nullptr, c.opens);
    EXPECT_EQ(lastError_, c.lastError);
    // Closed before the disk is inspected, so the check sees what the finished open left behind.
    file.reset();
    if (c.contentAfter == nullptr) {
      EXPECT_NE(::access(path.c_str(), F_OK), 0);
    } else {
      EXPECT_EQ(platform_test::ReadText(path), c.contentAfter);
    }
  }
}

struct SharingCase {
  DWORD firstAccess, firstShare, secondAccess, secondShare;
  bool secondOpens;
};

// Two opens are compatible only if each one's share mode admits the other's access. In the second
// row the first handle shares reading only, so a writer is refused. In the last row the second
// open asks for no access, so even its share mode of 0 does not conflict.
const SharingCase kSharingCases[] = {
    {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
    {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
    {GENERIC_READ | GENERIC_WRITE, 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
    // The second open must itself allow the first one's access.
    {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, 0, false},
    {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_WRITE, true},
    {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ, false},
    {GENERIC_READ, FILE_SHARE_READ, 0, 0, true},
};

TEST_F(Files, ShareModesOfOpenHandles) {
  platform_test::WriteText(Path("shared.bin"), "data");
  for (const auto& c : kSharingCases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - kSharingCases));
    FileHandle first = Open("shared.bin", c.firstAccess, c.firstShare, OPEN_EXISTING);
    ASSERT_NE(first, nullptr);
    // Both handles close at the end of each round, so no case affects the next.
    FileHandle second = Open("shared.bin", c.secondAccess, c.secondShare, OPEN_EXISTING);
    EXPECT_EQ(second != nullptr, c.secondOpens);
    if (!c.secondOpens) {
      EXPECT_EQ(lastError_, ERROR_SHARING_VIOLATION);
    }
  }
  // Once closed, a handle no longer stands in the way.
  EXPECT_NE(Open("shared.bin", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING), nullptr);
}

TEST_F(Files, ExclusiveHandleInAnotherProcessRefusesOpensAndKeepsContent) {
  platform_test::WriteText(Path("backup.xrb"), "content");
  // One pipe tells the parent that the child has tried its open, the other tells the child when to
  // let go.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Share mode 0 admits no other open while the child waits. The child ends with _exit, so it
    // never runs the rest of the test program.
    HANDLE held = CreateFileW(Wide(Path("backup.xrb")).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    char signal = held == INVALID_HANDLE_VALUE ? 'f' : 'h';
    ssize_t ignored = ::write(ready[1], &signal, 1);
    ignored = ::read(release[0], &signal, 1);
    (void)ignored;
    ::_exit(0);
  }
  char signal = 0;
  // Blocks until the child has attempted its open; 'h' means it holds the file and 'f' that the
  // open failed.
  ASSERT_EQ(::read(ready[0], &signal, 1), 1);
  ASSERT_EQ(signal, 'h');
  EXPECT_EQ(Open("backup.xrb", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING), nullptr);
  EXPECT_EQ(lastError_, ERROR_SHARING_VIOLATION);
  // CREATE_ALWAYS would empty the file, so the sharing check has to come before any truncation.
  // The unchanged content below proves it.
  EXPECT_EQ(Open("backup.xrb", GENERIC_WRITE, 0, CREATE_ALWAYS), nullptr);
  EXPECT_EQ(platform_test::ReadText(Path("backup.xrb")), "content");
  // Lets the child exit. Waiting for it guarantees that its handle is gone before the last open is
  // tried.
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_NE(Open("backup.xrb", GENERIC_READ, 0, OPEN_EXISTING), nullptr);
}

TEST_F(Files, ErrorCodesForMissingFilesFoldersAndDeniedAccess) {
  ::mkdir(Path("folder").c_str(), 0755);
  EXPECT_EQ(Open("absent.bin", GENERIC_READ, 0, OPEN_EXISTING), nullptr);
  EXPECT_EQ(lastError_, ERROR_FILE_NOT_FOUND);
  // A missing folder on the way gives ERROR_PATH_NOT_FOUND, while a missing last name in an
  // existing folder gives ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(Open("no-folder/absent.bin", GENERIC_READ, 0, OPEN_EXISTING), nullptr);
  EXPECT_EQ(lastError_, ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Open("no-folder/new.bin", GENERIC_WRITE, 0, CREATE_ALWAYS), nullptr);
  EXPECT_EQ(lastError_, ERROR_PATH_NOT_FOUND);
  // The folder exists, but a plain open without special flags is refused as access denied, not as
  // missing.
  EXPECT_EQ(Open("folder", GENERIC_READ, 0, OPEN_EXISTING), nullptr);
  EXPECT_EQ(lastError_, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileW(Wide(Path("absent.bin")).c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  platform_test::WriteText(Path("locked.bin"), "x");
  ::chmod(Path("locked.bin").c_str(), 0444);
  const std::string path = Path("locked.bin");
  // Permission bits do not stop a process with root's file capabilities, so they are dropped
  // first. Doing that in a child leaves the test process with its rights.
  EXPECT_EQ(platform_test::RunInChild([&] {
              platform_test::DropFileCapabilities();
              HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
              return file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1;
            }),
            0);
}

// A file its owner may write but not read opens for writing alone; asking
// to read it as well is refused at the open, not at the first read.
TEST_F(Files, WriteOnlyFileOpensOnlyForWriting) {
  platform_test::WriteText(Path("drop.bin"), "x");
  ::chmod(Path("drop.bin").c_str(), 0200);
  const std::string path = Path("drop.bin");
  // The exit code names the step that failed: 1 for the combined open, 2 for the write-only open,
  // 3 for the write.
  EXPECT_EQ(platform_test::RunInChild([&] {
              platform_test::DropFileCapabilities();
              HANDLE both = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        0, nullptr);
              if (both != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) return 1;
              HANDLE writer = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
              if (writer == INVALID_HANDLE_VALUE) return 2;
              DWORD count = 0;
              const bool wrote = WriteFile(writer, "y", 1, &count, nullptr) != FALSE && count == 1;
              platform::CloseKernelHandle(writer);
              return wrote ? 0 : 3;
            }),
            0);
}

TEST_F(Files, ReadWriteSeekSizeAndCut) {
  FileHandle file = Open("data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(file, nullptr);
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(file.get(), "0123456789", 10, &count, nullptr));
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(SetFilePointer(file.get(), 4, nullptr, FILE_BEGIN), 4u);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(file.get(), buffer, 3, &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "456");
  // Two back from the end of a 10-byte file is 8, so the next read asks for 16 bytes and gets the
  // last 2.
  EXPECT_EQ(SetFilePointer(file.get(), -2, nullptr, FILE_END), 8u);
  ASSERT_TRUE(ReadFile(file.get(), buffer, 16, &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "89");
  // At the end a read succeeds with no bytes.
  ASSERT_TRUE(ReadFile(file.get(), buffer, 16, &count, nullptr));
  EXPECT_EQ(count, 0u);

  // From position 10 this would land at -10. The query below still finds 10, so a refused seek
  // leaves the position alone.
  EXPECT_EQ(SetFilePointer(file.get(), -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  LARGE_INTEGER position{};
  ASSERT_TRUE(SetFilePointerEx(file.get(), LARGE_INTEGER{.QuadPart = 0}, &position, FILE_CURRENT));
  EXPECT_EQ(position.QuadPart, 10);

  // SetEndOfFile cuts at the current position, so this seek decides the new size of 4.
  SetFilePointer(file.get(), 4, nullptr, FILE_BEGIN);
  ASSERT_TRUE(SetEndOfFile(file.get()));
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(file.get(), &size));
  EXPECT_EQ(size.QuadPart, 4);
  ASSERT_TRUE(FlushFileBuffers(file.get()));

  // Positions past 4 GiB travel in the high half.
  LONG high = 1;
  // High half 1 and low half 5 make 4294967301. The return value is only the low half, and the
  // high half comes back through the pointer. SetEndOfFile then extends the file to that size,
  // which GetFileSize splits the same way.
  EXPECT_EQ(SetFilePointer(file.get(), 5, &high, FILE_BEGIN), 5u);
  EXPECT_EQ(high, 1);
  ASSERT_TRUE(SetEndOfFile(file.get()));
  DWORD sizeHigh = 0;
  EXPECT_EQ(GetFileSize(file.get(), &sizeHigh), 5u);
  EXPECT_EQ(sizeHigh, 1u);
}

TEST_F(Files, HandleAccessIsEnforced) {
  platform_test::WriteText(Path("data.bin"), "abc");
  // Both handles share reading and writing, so they can be open together and the refusals below
  // come from each handle's own access, not from sharing.
  FileHandle reader = Open("data.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  DWORD count = 0;
  EXPECT_FALSE(WriteFile(reader.get(), "x", 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetEndOfFile(reader.get()));
  FileHandle writer = Open("data.bin", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  char buffer[4];
  EXPECT_FALSE(ReadFile(writer.get(), buffer, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // No handle at all is a different error from a handle without the needed access.
  EXPECT_FALSE(ReadFile(nullptr, buffer, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// A read in progress keeps its file open: closing the handle on another
// thread only drops the handle. A pipe makes the read wait for each byte.
TEST_F(Files, HandleClosedDuringAReadLeavesTheReadWhole) {
  const std::string path = Path("pipe");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Opened for both directions, so that neither end waits for the other.
  const int feeder = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(feeder, 0);
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[3] = {};
  DWORD count = 0;
  BOOL readOk = FALSE;
  // Lets the feeding loop stop if the read ends early. The plain variables the reader writes are
  // looked at only after join.
  std::atomic<bool> readEnded{false};
  std::thread reader([&] {
    readOk = ReadFile(file, buffer, sizeof buffer, &count, nullptr);
    readEnded = true;
  });
  // Each byte is fed once the reader has taken the one before (or given up),
  // so that the read goes on, one byte at a time, after the handle is closed.
  const auto feedWhenTaken = [&](const char* byte) {
    // FIONREAD gives the number of bytes still unread in the pipe, and the loop yields until that
    // is 0.
    for (int waiting = 1; waiting > 0 && !readEnded; std::this_thread::yield()) ::ioctl(feeder, FIONREAD, &waiting);
    return ::write(feeder, byte, 1) == 1;
  };
  ASSERT_EQ(::write(feeder, "a", 1), 1);
  // Returns only after "a" has been taken, so the read is known to be under way when the handle is
  // closed next.
  ASSERT_TRUE(feedWhenTaken("b"));
  EXPECT_TRUE(platform::CloseKernelHandle(file));
  // The third byte fills the 3-byte buffer, which lets the read finish and the join return.
  ASSERT_TRUE(feedWhenTaken("c"));
  reader.join();
  ::close(feeder);
  EXPECT_TRUE(readOk);
  EXPECT_EQ(std::string(buffer, count), "abc");
}

TEST_F(Files, SetFileTimeSetsAccessAndWriteTimes) {
  FileHandle file = Open("dated.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  // 2009-03-04 10:15:00 UTC, 1236161700 seconds after 1970.
  const ULONGLONG ticks = 1236161700ULL * 10000000ULL + 116444736000000000ULL;
  const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  ASSERT_TRUE(SetFileTime(file.get(), &time, &time, &time));
  struct stat status {};
  // Read back through stat, independently of the calls under test and while the handle is still
  // open.
  ASSERT_EQ(::stat(Path("dated.bin").c_str(), &status), 0);
  EXPECT_EQ(status.st_mtime, 1236161700);
  EXPECT_EQ(status.st_atime, 1236161700);
}

TEST_F(Files, CopyKeepsOrRefusesTheTarget) {
  platform_test::WriteText(Path("source.txt"), "source");
  platform_test::WriteText(Path("target.txt"), "target");
  // TRUE means fail if the target exists; FALSE below allows it to be overwritten.
  EXPECT_FALSE(CopyFileW(Wide(Path("source.txt")).c_str(), Wide(Path("target.txt")).c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(platform_test::ReadText(Path("target.txt")), "target");
  EXPECT_TRUE(CopyFileW(Wide(Path("source.txt")).c_str(), Wide(Path("target.txt")).c_str(), FALSE));
  EXPECT_EQ(platform_test::ReadText(Path("target.txt")), "source");
  // Copying a file onto itself must fail before the target is emptied, or the source would be
  // lost.
  EXPECT_FALSE(CopyFileW(Wide(Path("source.txt")).c_str(), Wide(Path("source.txt")).c_str(), FALSE));
  EXPECT_EQ(platform_test::ReadText(Path("source.txt")), "source");
  EXPECT_FALSE(CopyFileW(Wide(Path("absent.txt")).c_str(), Wide(Path("new.txt")).c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A missing source must not leave an empty target behind.
  EXPECT_NE(::access(Path("new.txt").c_str(), F_OK), 0);
}

TEST_F(Files, BackslashesSeparateLikeSlashes) {
  ::mkdir(Path("folder").c_str(), 0755);
  std::u16string path = Wide(Path("folder")) + u"\\file.txt";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  platform::CloseKernelHandle(file);
  // Looking with a forward slash proves that the backslash separated folder and name and did not
  // become part of a file name.
  EXPECT_EQ(::access(Path("folder/file.txt").c_str(), F_OK), 0);
  EXPECT_TRUE(DeleteFileW(path.c_str()));
}

TEST_F(Files, MoveReplacesOnlyWhenAsked) {
  platform_test::WriteText(Path("new.txt"), "new");
  platform_test::WriteText(Path("old.txt"), "old");
  ::mkdir(Path("folder").c_str(), 0755);
  EXPECT_FALSE(MoveFileExW(Wide(Path("new.txt")).c_str(), Wide(Path("old.txt")).c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(platform_test::ReadText(Path("old.txt")), "old");
  // Permission to replace covers files only; an existing folder as target is still refused.
  EXPECT_FALSE(MoveFileExW(Wide(Path("new.txt")).c_str(), Wide(Path("folder")).c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The flag value 0x2 is refused without moving anything: the next call still finds both files.
  EXPECT_FALSE(MoveFileExW(Wide(Path("new.txt")).c_str(), Wide(Path("old.txt")).c_str(), 0x2));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(MoveFileExW(Wide(Path("new.txt")).c_str(), Wide(Path("old.txt")).c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(platform_test::ReadText(Path("old.txt")), "new");
  EXPECT_NE(::access(Path("new.txt").c_str(), F_OK), 0);
  EXPECT_TRUE(MoveFileExW(Wide(Path("old.txt")).c_str(), Wide(Path("moved.txt")).c_str(), 0));
  EXPECT_EQ(platform_test::ReadText(Path("moved.txt")), "new");
  // The source is missing, so the existing target must survive even though replacing was allowed.
  EXPECT_FALSE(MoveFileExW(Wide(Path("absent.txt")).c_str(), Wide(Path("moved.txt")).c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(platform_test::ReadText(Path("moved.txt")), "new");
}

}  // namespace
