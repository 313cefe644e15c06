/*
 * Lists declared phone paths as XML entries, or deletes the files they name. Both operations
 * resolve a path through the same helper, so they agree on what counts as a file: a declaration
 * that is malformed, absent, a folder or a bare drive is passed over without an error.
 */
#include "sim/phone/PublicFiles.h"

#include <cstdio>
#include <optional>

#include "platform/Text.h"
#include "platform/Time.h"

namespace sim {

namespace {

constexpr uint32_t kReadOnlyAttribute = 0x1;

// The file a declared path names on the phone, if it names one.
std::optional<PhonePath> DeclaredFile(const PhoneFileSystem& fileSystem, const std::string& declared) {
  // Declared paths carry no leading backslashes, so two are put in front before resolving:
  // "C:\Data\a.jpg" is resolved as "\\C:\Data\a.jpg".
  const std::optional<PhonePath> path = ResolvePhonePath({}, u"\\\\" + platform::Utf8ToUtf16(declared));
  if (!path || path->IsRoot() || path->IsDriveRoot()) return std::nullopt;
  if (!fileSystem.EntryExists(*path) || fileSystem.FolderExists(*path)) return std::nullopt;
  return path;
}

// "20261227T091500Z": the time in UTC, to the second.
std::string ModifiedText(uint64_t fileTime) {
  // FILETIME takes the 64-bit time as two 32-bit halves, the low one first.
  const FILETIME time{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
  SYSTEMTIME parts{};
  // A time that cannot be converted gives empty text, so its file is still listed, with an empty
  // "Modified".
  if (!FileTimeToSystemTime(&time, &parts)) return {};
  char text[64] = {};
  std::snprintf(text, sizeof text, "%04u%02u%02uT%02u%02u%02uZ", parts.wYear, parts.wMonth, parts.wDay, parts.wHour,
                parts.wMinute, parts.wSecond);
  return text;
}

}  // namespace

void AppendPublicFiles(const PhoneFileSystem& fileSystem, const std::vector<std::string>& declared,
                       std::string_view drive, pugi::xml_node files) {
  // An empty drive, or one written with its colon as "C:", adds nothing.
  if (drive.size() != 1) return;
  for (const std::string& text : declared) {
    const std::optional<PhonePath> path = DeclaredFile(fileSystem, text);
    if (!path || !SameNameNoCase(std::u16string(1, path->drive), platform::Utf8ToUtf16(drive))) continue;
    const PhoneFileEntry entry = fileSystem.FileInfo(*path);
    pugi::xml_node file = files.append_child("File");
    file.append_child("Name").text() = text.c_str();
    file.append_child("Modified").text() = ModifiedText(entry.modified).c_str();
    file.append_child("UserPerm").text() = (entry.attributes & kReadOnlyAttribute) != 0 ? "R" : "RW";
    file.append_child("Size").text() = std::to_string(entry.size).c_str();
  }
}

void DeletePublicFiles(PhoneFileSystem& fileSystem, const std::vector<std::string>& declared) {
  for (const std::string& text : declared) {
    if (const std::optional<PhonePath> path = DeclaredFile(fileSystem, text)) fileSystem.DeleteFile(*path);
  }
}

}  // namespace sim
