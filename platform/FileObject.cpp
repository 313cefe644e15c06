#include "platform/FileObject.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Descriptor.h"
#include "platform/Files.h"
#include "platform/HostPath.h"

namespace platform {

namespace {

// Each open handle holds shared byte-range locks (open-file-description
// locks, so they belong to the handle and vanish when it closes, whatever
// process or module made it) on marker bytes far beyond any data: one for each
// access it has and one for each access it denies to others.
constexpr off_t kShareMarkerBase = 0x7FFFFFFF00000000;
enum ShareMarker : off_t { HasRead = 0, HasWrite = 1, DeniesRead = 2, DeniesWrite = 3 };

struct flock MarkerLock(short type, ShareMarker marker) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kShareMarkerBase + marker;
  lock.l_len = 1;
  return lock;
}

bool MarkerHeldByOthers(int descriptor, ShareMarker marker) {
  struct flock lock = MarkerLock(F_WRLCK, marker);
  if (::fcntl(descriptor, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

void HoldMarker(int descriptor, ShareMarker marker) {
  struct flock lock = MarkerLock(F_RDLCK, marker);
  // A descriptor that cannot be read cannot carry a marker; it then simply
  // takes part in no sharing checks.
  ::fcntl(descriptor, F_OFD_SETLK, &lock);
}

struct ShareRequest {
  bool read;
  bool write;
  bool shareRead;
  bool shareWrite;
};

bool SharingAllows(int descriptor, const ShareRequest& request) {
  return !(request.read && MarkerHeldByOthers(descriptor, DeniesRead)) &&
         !(request.write && MarkerHeldByOthers(descriptor, DeniesWrite)) &&
         !(!request.shareRead && MarkerHeldByOthers(descriptor, HasRead)) &&
         !(!request.shareWrite && MarkerHeldByOthers(descriptor, HasWrite));
}

// Checks and takes the markers as one step: the whole-file flock keeps other
// openers of the same file out in between.
bool TakeShare(int descriptor, const ShareRequest& request) {
  if (!request.read && !request.write) return true;
  while (::flock(descriptor, LOCK_EX) != 0 && errno == EINTR) {
  }
  const bool allowed = SharingAllows(descriptor, request);
  if (allowed) {
    if (request.read) HoldMarker(descriptor, HasRead);
    if (request.write) HoldMarker(descriptor, HasWrite);
    if (!request.shareRead) HoldMarker(descriptor, DeniesRead);
    if (!request.shareWrite) HoldMarker(descriptor, DeniesWrite);
  }
  ::flock(descriptor, LOCK_UN);
  return allowed;
}

// A writer also reads where it may, so that its descriptor can carry the
// sharing markers (read locks need a readable descriptor).
int OpenFlags(bool write) { return (write ? O_RDWR : O_RDONLY) | O_CLOEXEC; }

// `readWanted`: the caller asked to read, so a file it may not read is refused
// rather than opened for writing only.
int OpenDescriptor(const std::string& path, int flags, bool readWanted, mode_t mode = 0) {
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), flags, mode);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0 && errno == EACCES && !readWanted && (flags & O_ACCMODE) == O_RDWR) {
    return OpenDescriptor(path, (flags & ~O_ACCMODE) | O_WRONLY, readWanted, mode);
  }
  return descriptor;
}

// Opens without truncating (that waits for the sharing check); -1 with errno.
int OpenForDisposition(const std::string& path, bool read, bool write, DWORD disposition, bool& existed) {
  const int flags = OpenFlags(write);
  constexpr mode_t kNewFileMode = 0666;
  existed = disposition != CREATE_NEW;
  switch (disposition) {
    case CREATE_NEW:
      return OpenDescriptor(path, flags | O_CREAT | O_EXCL, read, kNewFileMode);
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      return OpenDescriptor(path, flags, read);
    default:
      while (true) {
        int descriptor = OpenDescriptor(path, flags, read);
        if (descriptor >= 0 || errno != ENOENT) {
          existed = true;
          return descriptor;
        }
        descriptor = OpenDescriptor(path, flags | O_CREAT | O_EXCL, read, kNewFileMode);
        if (descriptor >= 0 || errno != EEXIST) {
          existed = false;
          return descriptor;
        }
      }
  }
}

// Cuts an opened file to nothing. A file already empty only takes the times
// an overwrite gives it: truncating it would make the file system flush what
// is written next when it is closed.
bool EmptyAsOverwritten(int descriptor, const struct stat& status) {
  if (status.st_size != 0) return ::ftruncate(descriptor, 0) == 0;
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  return ::futimens(descriptor, times) == 0;
}

bool ValidDisposition(DWORD disposition, bool write) {
  if (disposition == TRUNCATE_EXISTING) return write;
  return disposition >= CREATE_NEW && disposition <= OPEN_ALWAYS;
}

}  // namespace

FileObject::~FileObject() { ::close(descriptor_); }

FileObjectOwner OpenFileObject(const std::string& hostPath, DWORD desiredAccess, DWORD shareMode,
                               DWORD disposition, bool& existed) {
  const ShareRequest request{(desiredAccess & GENERIC_READ) != 0, (desiredAccess & GENERIC_WRITE) != 0,
                             (shareMode & FILE_SHARE_READ) != 0, (shareMode & FILE_SHARE_WRITE) != 0};
  if (hostPath.empty() || !ValidDisposition(disposition, request.write)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const int descriptor = OpenForDisposition(hostPath, request.read, request.write, disposition, existed);
  if (descriptor < 0) {
    SetLastErrorFromErrno(errno, hostPath);
    return nullptr;
  }
  // Owned here until the file object takes it over.
  Descriptor pending(descriptor);
  FileObjectOwner file(new FileObject(descriptor, request.read, request.write));
  pending.release();
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!TakeShare(descriptor, request)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return nullptr;
  }
  const bool truncate = disposition == TRUNCATE_EXISTING || (disposition == CREATE_ALWAYS && existed);
  if (truncate && !EmptyAsOverwritten(descriptor, status)) {
    SetLastErrorFromErrno(errno, hostPath);
    return nullptr;
  }
  return file;
}

}  // namespace platform
