/*
 * Carries wide-character file calls out through POSIX calls on paths converted by HostPath, and
 * turns the host's errors into those the run-time library would give. Most calls return -1 and
 * leave the reason in errno, while those that return errno_t hand the error code back directly. A
 * folder search reads the matching names at its start, lives on the heap behind an integer handle,
 * and checks each name again as it is handed out. The handle owns an open folder until _findclose
 * frees it.
 */
#include "platform/RuntimeFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/HostPath.h"
#include "platform/Text.h"

namespace {

int FailWith(int error) {
  errno = error;
  return -1;
}

// The host's errno of a failed call on `path` as the platform's run-time
// library reports it: a file where a folder of the path should be is a path
// that is not found there (the host says "not a folder").
int FailFromHost(int error) { return FailWith(error == ENOTDIR ? ENOENT : error); }

char16_t FoldedCharacter(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Walks both strings once and, on a mismatch, goes back to the latest star and lets it swallow one
// more character. With "*ab" against "aab", "b" fails on the second "a", so the star takes the
// first "a" and the rest matches. Remembering only the latest star is enough, because whatever an
// earlier star could still take, the later one can take as well.
bool Matches(std::u16string_view pattern, std::u16string_view name) {
  size_t p = 0, n = 0, starPattern = std::u16string_view::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starPattern = p++;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == u'?' || FoldedCharacter(pattern[p]) == FoldedCharacter(name[n]))) {
      ++p;
      ++n;
    } else if (starPattern != std::u16string_view::npos) {
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

// Taken literally, "*.*" would demand a dot and miss a name such as "README".
std::u16string FilePattern(std::u16string pattern) { return pattern == u"*.*" ? u"*" : pattern; }

// One listing in progress: the matching names, read when the search starts,
// and the folder kept open so that each entry's status is read relative to
// it (the kernel walks the folder's path once, not once per entry).
struct FolderSearch {
  std::unique_ptr<DIR, int (*)(DIR*)> folder{nullptr, ::closedir};
  std::vector<std::string> names;
  size_t next = 0;
  std::u16string wideName;  // the current name, its storage kept from entry to entry
};

// Read-only means that no write bit is set for owner, group or others, not that this process lacks
// the right to write. A leading dot marks an entry hidden, except for "." and "..".
unsigned AttributesOf(const std::string& name, const struct stat& status) {
  unsigned attributes = S_ISDIR(status.st_mode) ? _A_SUBDIR : _A_ARCH;
  if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= _A_RDONLY;
  if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= _A_HIDDEN;
  return attributes;
}

// Fills the record for the next listed entry that still exists.
bool NextEntry(FolderSearch& search, _wfinddata64_t& data) {
  const int folder = ::dirfd(search.folder.get());
  while (search.next < search.names.size()) {
    // The position moves on before the checks, so a skipped entry is not tried again.
    const size_t index = search.next++;
    const std::string& name = search.names[index];
    struct stat status {};
    // Links are followed, so a link reports its target's status; one whose target is gone is
    // passed over like an entry deleted since the search began.
    if (::fstatat(folder, name.c_str(), &status, 0) != 0) continue;
    std::u16string& wideName = search.wideName;
    platform::Utf8ToUtf16(name, wideName);
    // The name needs room for its terminator: up to 259 units fit the 260-unit field, and a longer
    // name is left out rather than cut short.
    if (wideName.size() >= std::size(data.name)) continue;
    const bool isFolder = S_ISDIR(status.st_mode);
    data.attrib = AttributesOf(name, status);
    data.time_create = status.st_ctime;
    data.time_access = status.st_atime;
    data.time_write = status.st_mtime;
    data.size = isFolder ? 0 : status.st_size;
    platform::CopyToBuffer(wideName, data.name, std::size(data.name));
    return true;
  }
  return false;
}

intptr_t StartSearch(const WCHAR* pattern, _wfinddata64_t* data) {
  if (pattern == nullptr || data == nullptr) return FailWith(EINVAL);
  const std::u16string text(pattern);
  const size_t separator = text.find_last_of(u"/\\");
  // "logs\*.txt" splits into folder "logs" and pattern "*.txt". A pattern without a separator
  // searches the current folder, and one whose only separator comes first searches "/", since the
  // text before it would be empty.
  const std::string folder = separator == std::u16string::npos
                                 ? "."
                                 : (separator == 0 ? "/" : platform::HostPath(platform::Utf16ToUtf8(text.substr(0, separator))));
  const std::u16string filePattern =
      FilePattern(separator == std::u16string::npos ? text : text.substr(separator + 1));
  auto search = std::make_unique<FolderSearch>();
  search->folder.reset(::opendir(folder.c_str()));
  if (search->folder == nullptr) return FailWith(errno == EACCES ? EACCES : ENOENT);
  const bool matchesEveryName = filePattern == u"*";
  while (const dirent* entry = ::readdir(search->folder.get())) {
    if (matchesEveryName || Matches(filePattern, platform::Utf8ToUtf16(entry->d_name))) {
      search->names.emplace_back(entry->d_name);
    }
  }
  if (!NextEntry(*search, *data)) return FailWith(ENOENT);
  // From here the handle owns the search; on the earlier returns the unique_ptr still frees it and
  // closes the folder.
  return reinterpret_cast<intptr_t>(search.release());
}

std::string RandomNameCharacters(size_t count) {
  static const char characters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  // The bounds are inclusive and sizeof counts the terminator: 37 - 2 gives 35, the index of the
  // last of 36 characters.
  std::uniform_int_distribution<size_t> pick(0, sizeof characters - 2);
  std::string text;
  for (size_t i = 0; i < count; ++i) text += characters[pick(generator)];
  return text;
}

// A null buffer counts as success, so that an unwanted part does not stop the chain of copies in
// _wsplitpath_s.
bool CopyPart(std::u16string_view text, WCHAR* buffer, size_t count) {
  if (buffer == nullptr) return true;
  return platform::CopyToBuffer(text, buffer, count);
}

void EmptyPart(WCHAR* buffer, size_t count) {
  if (buffer != nullptr && count > 0) buffer[0] = u'\0';
}

std::u16string TextOf(const WCHAR* text) { return text == nullptr ? std::u16string() : std::u16string(text); }

}  // namespace

int _waccess(const WCHAR* path, int mode) {
  // Masking out 2 and 4 must leave nothing: 6 passes, while 1 is refused.
  if (path == nullptr || (mode & ~6) != 0) return FailWith(EINVAL);
  const int hostMode = mode == 0 ? F_OK : ((mode & 2) ? W_OK : 0) | ((mode & 4) ? R_OK : 0);
  return ::access(platform::HostPath(path).c_str(), hostMode) == 0 ? 0 : FailFromHost(errno);
}

int _wmkdir(const WCHAR* path) {
  if (path == nullptr) return FailWith(EINVAL);
  return ::mkdir(platform::HostPath(path).c_str(), 0777) == 0 ? 0 : FailFromHost(errno);
}

int _wrmdir(const WCHAR* path) {
  if (path == nullptr) return FailWith(EINVAL);
  const std::string hostPath = platform::HostPath(path);
  if (::rmdir(hostPath.c_str()) == 0) return 0;
  // Kept aside because the lstat below may overwrite errno.
  const int error = errno;
  if (error == EEXIST) return FailWith(ENOTEMPTY);
  // The library answers "not empty" for an entry that is there but is no folder.
  struct stat status {};
  // ENOTDIR has two causes that lstat tells apart: if "a" is a file, "a" itself can be examined
  // and gives ENOTEMPTY, but "a/b" cannot and ends as ENOENT.
  if (error == ENOTDIR && ::lstat(hostPath.c_str(), &status) == 0) return FailWith(ENOTEMPTY);
  return FailFromHost(error);
}

int _wremove(const WCHAR* path) {
  if (path == nullptr) return FailWith(EINVAL);
  if (::unlink(platform::HostPath(path).c_str()) == 0) return 0;
  // Hosts refuse to unlink a folder with either EISDIR or EPERM.
  return FailFromHost(errno == EISDIR || errno == EPERM ? EACCES : errno);
}

int _wrename(const WCHAR* oldName, const WCHAR* newName) {
  if (oldName == nullptr || newName == nullptr) return FailWith(EINVAL);
  // RENAME_NOREPLACE has the kernel check and rename in one step; a separate check beforehand
  // would let another process create the new name in between.
  if (::renameat2(AT_FDCWD, platform::HostPath(oldName).c_str(), AT_FDCWD, platform::HostPath(newName).c_str(),
                  RENAME_NOREPLACE) == 0) {
    return 0;
  }
  return FailFromHost(errno == EEXIST || errno == ENOTEMPTY ? EACCES : errno);
}

intptr_t _wfindfirst64(const WCHAR* pattern, _wfinddata64_t* data) { return StartSearch(pattern, data); }

int _wfindnext64(intptr_t search, _wfinddata64_t* data) {
  // Any other value is cast back to a FolderSearch unchecked, so it must come from _wfindfirst64
  // and not have been closed yet.
  if (search == -1 || search == 0 || data == nullptr) return FailWith(EINVAL);
  return NextEntry(*reinterpret_cast<FolderSearch*>(search), *data) ? 0 : FailWith(ENOENT);
}

int _findclose(intptr_t search) {
  if (search == -1 || search == 0) return FailWith(EINVAL);
  delete reinterpret_cast<FolderSearch*>(search);
  return 0;
}

errno_t _wsplitpath_s(const WCHAR* path, WCHAR* drive, size_t driveCount, WCHAR* dir, size_t dirCount, WCHAR* fname,
                      size_t fnameCount, WCHAR* ext, size_t extCount) {
  if (path == nullptr) return EINVAL;
  std::u16string_view rest(path);
  std::u16string_view drivePart;
  if (rest.size() >= 2 && rest[1] == u':') {
    drivePart = rest.substr(0, 2);
    rest.remove_prefix(2);
  }
  const size_t lastSeparator = rest.find_last_of(u"/\\");
  const size_t nameStart = lastSeparator == std::u16string_view::npos ? 0 : lastSeparator + 1;
  const std::u16string_view dirPart = rest.substr(0, nameStart);
  std::u16string_view namePart = rest.substr(nameStart);
  // Only the name part is searched, so the dot in "v1.2\readme" starts no extension.
  // "C:\logs\run.tar.gz" splits into "C:", "\logs\", "run.tar" and ".gz", and ".profile" is all
  // extension with an empty name.
  const size_t dot = namePart.rfind(u'.');
  const std::u16string_view extPart = dot == std::u16string_view::npos ? std::u16string_view() : namePart.substr(dot);
  namePart = namePart.substr(0, namePart.size() - extPart.size());
  if (CopyPart(drivePart, drive, driveCount) && CopyPart(dirPart, dir, dirCount) &&
      CopyPart(namePart, fname, fnameCount) && CopyPart(extPart, ext, extCount)) {
    return 0;
  }
  // The chain stops at the first part that does not fit, when earlier buffers may already be
  // filled, so all are emptied.
  EmptyPart(drive, driveCount);
  EmptyPart(dir, dirCount);
  EmptyPart(fname, fnameCount);
  EmptyPart(ext, extCount);
  return ERANGE;
}

errno_t _wmakepath_s(WCHAR* path, size_t count, const WCHAR* drive, const WCHAR* dir, const WCHAR* fname,
                     const WCHAR* ext) {
  if (path == nullptr || count == 0) return EINVAL;
  std::u16string joined = TextOf(drive);
  const std::u16string folder = TextOf(dir);
  joined += folder;
  // "logs", "run" and "txt" become "logs/run.txt". An empty folder adds no separator, and the
  // drive is taken as given, without a colon being added.
  if (!folder.empty() && !platform::IsPathSeparator(folder.back())) joined += u'/';
  joined += TextOf(fname);
  const std::u16string extension = TextOf(ext);
  if (!extension.empty() && extension.front() != u'.') joined += u'.';
  joined += extension;
  if (!platform::CopyToBuffer(joined, path, count)) {
    path[0] = u'\0';
    return ERANGE;
  }
  return 0;
}

errno_t _wmktemp_s(WCHAR* nameTemplate, size_t count) {
  constexpr size_t kMarkerLength = 6;
  const size_t length = nameTemplate == nullptr ? 0 : platform::WideLength(nameTemplate);
  // The template's length must stay below count to leave room for the terminator: ten characters
  // need a count of at least 11.
  if (length < kMarkerLength || length >= count ||
      std::u16string_view(nameTemplate + length - kMarkerLength, kMarkerLength) != u"XXXXXX") {
    return EINVAL;
  }
  const std::string prefix = platform::HostPath(std::u16string(nameTemplate, length - kMarkerLength).c_str());
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string characters = RandomNameCharacters(kMarkerLength);
    struct stat status {};
    // Using lstat makes a link with a missing target count as taken. Only ENOENT means free; any
    // other error uses up one attempt. The template changes only on success, and creating the
    // entry is left to the caller.
    if (::lstat((prefix + characters).c_str(), &status) != 0 && errno == ENOENT) {
      for (size_t i = 0; i < kMarkerLength; ++i) nameTemplate[length - kMarkerLength + i] = characters[i];
      return 0;
    }
  }
  return EINVAL;
}
