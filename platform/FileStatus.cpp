/*
 * Answers the status query by converting the path to a host path, calling stat on it and
 * translating the host's file kind into the _S_IF values.
 */
#include "platform/FileStatus.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/HostPath.h"

int _wstat64(const WCHAR* path, struct _stat64* status) {
  if (path == nullptr || status == nullptr) {
    errno = EINVAL;
    return -1;
  }
  struct stat host {};
  if (::stat(platform::HostPath(path).c_str(), &host) != 0) {
    if (errno == ENOTDIR) errno = ENOENT;
    return -1;
  }
  // Sockets and block devices match no case and keep kind 0.
  unsigned kind = 0;
  if (S_ISDIR(host.st_mode)) {
    kind = _S_IFDIR;
  } else if (S_ISREG(host.st_mode)) {
    kind = _S_IFREG;
  } else if (S_ISCHR(host.st_mode)) {
    kind = _S_IFCHR;
  } else if (S_ISFIFO(host.st_mode)) {
    kind = _S_IFIFO;
  }
  status->st_mode = kind;
  status->st_size = host.st_size;
  return 0;
}
