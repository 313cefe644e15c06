// Phone paths as the feature-phone handler compares them: exactly, as the
// phone spells them, once both end in one backslash. Paths read from a
// backup file are confined to the folder the section keeps, so that no file
// can send a restore anywhere else on the phone.
#pragma once

#include <string>
#include <string_view>

namespace backup::qel {

// The text of a string that may be null.
inline std::u16string_view TextOf(const char16_t* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

// The path with exactly one trailing backslash.
std::u16string WithOneSeparator(std::u16string_view path);

// A single part of a path: not empty, neither "." nor "..", holding no '\',
// '/' or ':'.
bool IsPlainName(std::u16string_view name);

// Whether `path` is `root` or lies below it, every part after the root a
// plain name.
bool LiesWithin(std::u16string_view root, std::u16string_view path);

// The root that stands for the drive root a path names itself ("\\X:\"):
// files kept anywhere on the phone, such as the phonebook's, are confined
// to their own drive.
inline constexpr char16_t kAnyDriveRoot[] = u"\\\\*:\\";

// "\\X:\" for a path that begins with a drive root ("\\X:" alone too);
// empty for any other path.
std::u16string DriveRootOf(std::u16string_view path);

// Whether `folder` lies within its drive root and is not that root itself:
// only such a folder may be emptied before a restore writes into it.
bool LiesBelowDriveRoot(std::u16string_view folder);

}  // namespace backup::qel
