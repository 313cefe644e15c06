/*
 * Decides whether a path can name a backup file, and extracts its folder. IsUsableContainerPath
 * tests the text first, then asks the file system what stands at the path and at its folder, and
 * tests the bare name last. The file itself may be missing, but its folder must exist.
 */
#include "backup/ContainerPath.h"

#include <string>

#include "platform/FileStatus.h"
#include "platform/HostPath.h"
#include "platform/RuntimeFiles.h"

namespace backup {

namespace {

enum class PathKind { Missing, Folder, File, Other };

PathKind KindOf(const std::u16string& path) {
  struct _stat64 status {};
  // Any failure of the status call counts as Missing, not just an absent name.
  if (_wstat64(path.c_str(), &status) != 0) return PathKind::Missing;
  switch (status.st_mode & _S_IFMT) {
    case _S_IFDIR:
      return PathKind::Folder;
    case _S_IFREG:
      return PathKind::File;
    default:
      return PathKind::Other;
  }
}

// The kind of `path`, or, when nothing is there, of `path` with a separator
// appended.
PathKind KindWithSeparatorRetry(const std::u16string& path) {
  const PathKind kind = KindOf(path);
  return kind == PathKind::Missing ? KindOf(path + u'\\') : kind;
}

bool StartsWithLongPathPrefix(std::u16string_view path) {
  // The length test comes first, so indexes 0 to 3 exist. With the prefix dropped, "\\?\C:\a.bak"
  // is treated as "C:\a.bak".
  return path.size() > 3 && platform::IsPathSeparator(path[0]) && platform::IsPathSeparator(path[1]) &&
         path[2] == u'?' && platform::IsPathSeparator(path[3]);
}

constexpr std::u16string_view kForbiddenNameCharacters = u"\\/:*?\"<>|\r\a\t\n\v\b\f";

}  // namespace

bool IsUsableFileName(std::u16string_view name) {
  return !name.empty() && name.front() != u'.' && name.back() != u' ' &&
         name.find_first_of(kForbiddenNameCharacters) == std::u16string_view::npos;
}

namespace {

// The path without a long-path prefix; empty when nothing is left.
std::u16string WithoutPrefix(const WCHAR* path) {
  std::u16string copy(path);
  if (StartsWithLongPathPrefix(copy)) copy.erase(0, 4);
  return copy;
}

// The drive and folder (without a trailing separator, unless that is all of
// it) and the name with its extension; false when the path does not split.
bool SplitFolderAndName(const std::u16string& path, std::u16string& folderPart, std::u16string& namePart) {
  WCHAR drive[_MAX_DRIVE] = {};
  WCHAR folder[_MAX_DIR] = {};
  WCHAR fileName[_MAX_FNAME] = {};
  WCHAR extension[_MAX_EXT] = {};
  if (_wsplitpath_s(path.c_str(), drive, _MAX_DRIVE, folder, _MAX_DIR, fileName, _MAX_FNAME, extension, _MAX_EXT) !=
      0) {
    return false;
  }
  folderPart = std::u16string(drive) + folder;
  // "C:\a.bak" gives the folder "C:", which KindWithSeparatorRetry can still find as "C:\". A lone
  // "\" is kept.
  if (folderPart.size() > 1 && platform::IsPathSeparator(folderPart.back())) folderPart.pop_back();
  // A last part that is an extension alone gives an empty name, which IsUsableContainerPath
  // refuses.
  namePart = fileName[0] == u'\0' ? std::u16string() : std::u16string(fileName) + extension;
  return true;
}

}  // namespace

bool IsUsableContainerPath(const WCHAR* path) {
  const std::u16string copy = WithoutPrefix(path);
  if (copy.empty() || platform::IsPathSeparator(copy.back())) return false;
  if (copy.size() == 2 && copy[1] == u':') return false;

  const PathKind kind = KindWithSeparatorRetry(copy);
  // Missing passes as well as File, so a new backup can be created and an existing one opened.
  if (kind == PathKind::Folder || kind == PathKind::Other) return false;

  std::u16string folderPart;
  std::u16string namePart;
  if (!SplitFolderAndName(copy, folderPart, namePart)) return false;
  if (folderPart.empty() || KindWithSeparatorRetry(folderPart) != PathKind::Folder) return false;
  // A folder of one character, as in "\a.bak", is refused even though it exists.
  if (folderPart.size() < 2 || namePart.empty()) return false;
  return IsUsableFileName(namePart);
}

// Makes none of the checks above; a path that does not split gives an empty string.
std::u16string ContainerFolderOf(const WCHAR* path) {
  std::u16string folderPart;
  std::u16string namePart;
  return SplitFolderAndName(WithoutPrefix(path), folderPart, namePart) ? folderPart : std::u16string();
}

}  // namespace backup
