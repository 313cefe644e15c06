/*
 * Carries out the Win32 file calls with POSIX calls on the descriptor inside a FileObject. A call
 * on a handle first gets a held reference from FileOf, then makes its checks, and only then uses
 * the descriptor. The file position is the descriptor's own offset in the kernel, so reads,
 * writes, seeks and SetEndOfFile on one handle all act on the same position. Calls that take names
 * convert them with HostPath first, and creating and copying both open through OpenFileObject,
 * which applies the sharing rules.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/Descriptor.h"
#include "platform/FileObject.h"
#include "platform/HostPath.h"

namespace {

using platform::FileObject;

// The span is 134774 days, or 11644473600 seconds, times 10000000 ticks a second.
constexpr LONGLONG kFileTimeUnixEpoch = 116444736000000000LL;  // 1970-01-01 in 100 ns since 1601
// A time with both halves 0xFFFFFFFF is treated like a null one: the file keeps what it has.
constexpr ULONGLONG kFileTimeKeep = 0xFFFFFFFFFFFFFFFFULL;

// The file behind a handle, held for the length of one call so that a close
// on another thread meanwhile only drops the handle.
platform::HandleReference<FileObject> FileOf(HANDLE handle) {
  platform::HandleReference<FileObject> file(platform::HandleAs<FileObject>(handle));
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Must directly follow the failed system call, since another call in between could change errno.
BOOL FailFromErrno() { return Fail(platform::Win32ErrorFromErrno(errno)); }

// Works out the target from a base and moves there with SEEK_SET, so that a negative result can be
// told apart and refused before the move. On failure the last error is set and the caller just
// returns its own failure value.
bool Seek(FileObject& file, LONGLONG distance, DWORD moveMethod, LONGLONG& position) {
  const int whence = moveMethod == FILE_BEGIN ? SEEK_SET : moveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  // The choice above maps an unknown method to SEEK_END, so it has to be refused before the
  // descriptor is moved.
  if (moveMethod > FILE_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const off_t current = ::lseek(file.Descriptor(), 0, SEEK_CUR);
  const off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? current : ::lseek(file.Descriptor(), 0, SEEK_END);
  // Finding the end has already moved the offset there, so a refused seek puts it back. In a file
  // of 10 bytes, -20 from FILE_END gives -10: the call fails and the old position stands.
  if (base + distance < 0) {
    ::lseek(file.Descriptor(), current, SEEK_SET);
    SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  position = ::lseek(file.Descriptor(), base + distance, SEEK_SET);
  if (position < 0) {
    SetLastError(platform::Win32ErrorFromErrno(errno));
    return false;
  }
  return true;
}

bool SizeOf(FileObject& file, LONGLONG& size) {
  struct stat status {};
  if (::fstat(file.Descriptor(), &status) != 0) {
    SetLastError(platform::Win32ErrorFromErrno(errno));
    return false;
  }
  size = status.st_size;
  return true;
}

// Converts ticks since 1601 to seconds and nanoseconds since 1970. UTIME_OMIT makes futimens leave
// that one time alone, so either time can be set without the other.
struct timespec ToTimespec(const FILETIME* time) {
  struct timespec converted {};
  const ULONGLONG ticks = time == nullptr ? kFileTimeKeep
                                          : (static_cast<ULONGLONG>(time->dwHighDateTime) << 32) | time->dwLowDateTime;
  if (ticks == kFileTimeKeep) {
    converted.tv_nsec = UTIME_OMIT;
    return converted;
  }
  const LONGLONG sinceUnixEpoch = static_cast<LONGLONG>(ticks) - kFileTimeUnixEpoch;
  LONGLONG seconds = sinceUnixEpoch / 10000000;
  LONGLONG remainder = sinceUnixEpoch % 10000000;
  // Division rounds towards zero, but tv_nsec may not be negative, so times before 1970 borrow a
  // second. One tick before 1970 gives seconds 0 and remainder -1, which become -1 and 9999999,
  // that is 999999900 ns.
  if (remainder < 0) {
    remainder += 10000000;
    seconds -= 1;
  }
  converted.tv_sec = static_cast<time_t>(seconds);
  converted.tv_nsec = static_cast<long>(remainder * 100);
  return converted;
}

// Adds the last error to WriteAllBytes, which reports through errno alone.
bool WriteAll(int descriptor, const void* bytes, size_t count) {
  if (platform::WriteAllBytes(descriptor, bytes, count)) return true;
  SetLastError(platform::Win32ErrorFromErrno(errno));
  return false;
}

// Copies from the current offset of both descriptors to the end of the source, up to 1 MiB at a
// time. A false answer leaves the last error set.
bool CopyContent(int source, int target) {
  std::vector<char> buffer(1 << 20);
  while (true) {
    const ssize_t count = ::read(source, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      SetLastError(platform::Win32ErrorFromErrno(errno));
      return false;
    }
    if (count == 0) return true;
    if (!WriteAll(target, buffer.data(), static_cast<size_t>(count))) return false;
  }
}

// Has to run after the content is copied, because each write would renew the modification time.
// Failure is left in errno, not in the last error, so the caller converts it.
bool CopyMetadata(int source, int target) {
  struct stat status {};
  if (::fstat(source, &status) != 0) return false;
  const struct timespec times[2] = {status.st_atim, status.st_mtim};
  return ::fchmod(target, status.st_mode & 07777) == 0 && ::futimens(target, times) == 0;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD, HANDLE) {
  bool existed = false;
  platform::FileObjectOwner file =
      platform::OpenFileObject(platform::HostPath(fileName), desiredAccess, shareMode, creationDisposition, existed);
  if (!file) return INVALID_HANDLE_VALUE;
  // OpenFileObject also answers existed for OPEN_EXISTING and TRUNCATE_EXISTING, where an existing
  // file is no news, so the disposition decides whether it is reported.
  const bool reportsExisting = creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
  SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  // release() ends the local ownership without dropping the reference, which now belongs to the
  // handle.
  return platform::ToHandle(file.release());
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, DWORD* read, LPOVERLAPPED overlapped) {
  // Cleared before any check, so that a call that fails early reports 0 bytes.
  if (read != nullptr) *read = 0;
  const auto file = FileOf(handle);
  if (!file) return FALSE;
  if (overlapped != nullptr || (buffer == nullptr && toRead != 0)) return Fail(ERROR_INVALID_PARAMETER);
  if (!file->CanRead()) return Fail(ERROR_ACCESS_DENIED);
  DWORD done = 0;
  while (done < toRead) {
    const ssize_t count = ::read(file->Descriptor(), static_cast<char*>(buffer) + done, toRead - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return FailFromErrno();
    if (count == 0) break;
    done += static_cast<DWORD>(count);
    // Updated after each piece, so that an error later in the loop still tells how much reached
    // the buffer.
    if (read != nullptr) *read = done;
  }
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, DWORD* written, LPOVERLAPPED overlapped) {
  if (written != nullptr) *written = 0;
  const auto file = FileOf(handle);
  if (!file) return FALSE;
  if (overlapped != nullptr || (buffer == nullptr && toWrite != 0)) return Fail(ERROR_INVALID_PARAMETER);
  if (!file->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
  if (!WriteAll(file->Descriptor(), buffer, toWrite)) return FALSE;
  if (written != nullptr) *written = toWrite;
  return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
  const auto file = FileOf(handle);
  if (!file) return INVALID_SET_FILE_POINTER;
  // Without a high half the distance is a signed 32-bit value. With one, the low half must be
  // taken as unsigned, or its sign would overwrite the high half: high 0 and low -1 mean
  // 4294967295, while high -1 and low -16 mean -16.
  const LONGLONG fullDistance =
      distanceHigh == nullptr ? distance
                              : static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                                      static_cast<DWORD>(distance));
  LONGLONG position = 0;
  if (!Seek(*file.get(), fullDistance, moveMethod, position)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(position >> 32);
  // Position 0x1FFFFFFFF has the low half 0xFFFFFFFF, the same as the failure value; a last error
  // of 0 tells the caller that the seek succeeded.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(position);
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod) {
  const auto file = FileOf(handle);
  if (!file) return FALSE;
  LONGLONG position = 0;
  if (!Seek(*file.get(), distance.QuadPart, moveMethod, position)) return FALSE;
  if (newPosition != nullptr) newPosition->QuadPart = position;
  return TRUE;
}

DWORD GetFileSize(HANDLE handle, DWORD* sizeHigh) {
  const auto file = FileOf(handle);
  LONGLONG size = 0;
  if (!file || !SizeOf(*file.get(), size)) return INVALID_FILE_SIZE;
  if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(size) >> 32);
  // As in SetFilePointer, a size whose low half equals INVALID_FILE_SIZE is told from a failure by
  // this 0.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size) {
  const auto file = FileOf(handle);
  if (!file) return FALSE;
  if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  LONGLONG bytes = 0;
  if (!SizeOf(*file.get(), bytes)) return FALSE;
  size->QuadPart = bytes;
  return TRUE;
}

BOOL SetEndOfFile(HANDLE handle) {
  const auto file = FileOf(handle);
  if (!file) return FALSE;
  if (!file->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
  // ftruncate does not move the offset, so the position stays at the new end. When the file grows,
  // the added bytes read as zeros.
  const off_t position = ::lseek(file->Descriptor(), 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(file->Descriptor(), position) != 0) return FailFromErrno();
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  const auto file = FileOf(handle);
  if (!file) return FALSE;
  if (!file->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
  if (::fsync(file->Descriptor()) != 0) return FailFromErrno();
  return TRUE;
}

BOOL SetFileTime(HANDLE handle, const FILETIME*, const FILETIME* lastAccessTime, const FILETIME* lastWriteTime) {
  const auto file = FileOf(handle);
  if (!file) return FALSE;
  // futimens expects the access time first and the modification time second.
  const struct timespec times[2] = {ToTimespec(lastAccessTime), ToTimespec(lastWriteTime)};
  if (::futimens(file->Descriptor(), times) != 0) return FailFromErrno();
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR fileName) {
  const std::string path = platform::HostPath(fileName);
  if (path.empty()) return Fail(ERROR_INVALID_PARAMETER);
  // This removes the name only; a handle already open on the file goes on working until it is
  // closed.
  if (::unlink(path.c_str()) != 0) {
    platform::SetLastErrorFromErrno(errno, path);
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
  const std::string sourcePath = platform::HostPath(existingFileName);
  const std::string targetPath = platform::HostPath(newFileName);
  if (sourcePath.empty() || targetPath.empty() || (flags & ~MOVEFILE_REPLACE_EXISTING) != 0)
    return Fail(ERROR_INVALID_PARAMETER);
  if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) {
    // The kernel checks for the new name and renames in one step, so a file created meanwhile by
    // another process is not overwritten.
    if (::renameat2(AT_FDCWD, sourcePath.c_str(), AT_FDCWD, targetPath.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    return FailFromErrno();
  }
  // rename would let a folder replace an empty folder, so a target that is a folder is refused
  // beforehand.
  struct stat target {};
  if (::stat(targetPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (::rename(sourcePath.c_str(), targetPath.c_str()) == 0) return TRUE;
  return FailFromErrno();
}

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) {
  const std::string sourcePath = platform::HostPath(existingFileName);
  const std::string targetPath = platform::HostPath(newFileName);
  bool existed = false;
  platform::FileObjectOwner source =
      platform::OpenFileObject(sourcePath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, existed);
  if (!source) return FALSE;
  // Share mode 0 conflicts with the read marker that the source handle holds, so copying a file
  // onto itself stops here, before CREATE_ALWAYS empties it.
  platform::FileObjectOwner target =
      platform::OpenFileObject(targetPath, GENERIC_WRITE, 0, failIfExists ? CREATE_NEW : CREATE_ALWAYS, existed);
  if (!target) return FALSE;
  if (!CopyContent(source->Descriptor(), target->Descriptor())) {
    // Taken before the clean-up, so that the caller gets the reason the copy failed.
    const DWORD error = GetLastError();
    // A half-copied file is worth nothing to the caller.
    ::unlink(targetPath.c_str());
    return Fail(error);
  }
  if (!CopyMetadata(source->Descriptor(), target->Descriptor())) return FailFromErrno();
  return TRUE;
}
