// Phone paths: "\\C:\Folder\file.ext". The root "\\" holds one folder per
// drive. A path that would leave the phone's file system (".." or "." parts,
// host separators, a first part that is not a drive) is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct PhonePath {
  char16_t drive = 0;  // upper-case letter; 0 for the root
  std::vector<std::u16string> parts;

  bool IsRoot() const { return drive == 0; }
  bool IsDriveRoot() const { return drive != 0 && parts.empty(); }
  // "\\", "\\C:\" or "\\C:\A\B\": the folder form, with a trailing backslash.
  std::u16string FolderText() const;
  // "\\C:\A\b.txt": the file form, without one.
  std::u16string FileText() const;
  // The last part ("C:" for a drive root, "" for the root).
  std::u16string Name() const;
  PhonePath Parent() const;
  PhonePath Child(std::u16string_view name) const;
};

// A full phone path: it starts with two backslashes.
bool IsFullPhonePath(std::u16string_view text);

// Parses a full path, or a relative one against `base`.
std::optional<PhonePath> ResolvePhonePath(const PhonePath& base, std::u16string_view text);

// Case-insensitive comparison of phone names (ASCII letters fold).
bool SameNameNoCase(std::u16string_view left, std::u16string_view right);
// The form that every name the comparison takes as the same shares.
std::u16string FoldedName(std::u16string_view name);

}  // namespace sim
