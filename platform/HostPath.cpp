/*
 * Turns PC paths into host form, finds parent folders, sets the last error from errno and copies
 * text into callers' buffers.
 */
#include "platform/HostPath.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/LastError.h"
#include "platform/Text.h"

namespace platform {

std::string HostPath(std::string_view utf8Path) {
  std::string host(utf8Path);
  std::replace(host.begin(), host.end(), '\\', '/');
  return host;
}

std::string HostPath(const WCHAR* path) { return HostPath(ToUtf8(path)); }

// Trailing slashes go first: "/a/b//" gives "/a", "/a" gives "/", and "/" stays itself.
std::string ParentFolder(const std::string& hostPath) {
  std::string trimmed = hostPath;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return trimmed.substr(0, slash);
}

void SetLastErrorFromErrno(int error, const std::string& hostPath) {
  if (error == ENOENT) {
    struct stat folder {};
    // ENOENT does not tell which part of the path is missing, so the parent folder is looked up.
    const bool folderExists = ::stat(ParentFolder(hostPath).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
    SetLastError(folderExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return;
  }
  SetLastError(Win32ErrorFromErrno(error));
}

bool CopyToBuffer(std::u16string_view text, WCHAR* buffer, size_t capacity) {
  // The terminator counts: 259 characters are the most that fit a capacity of 260.
  if (buffer == nullptr || text.size() + 1 > capacity) return false;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = u'\0';
  return true;
}

}  // namespace platform
