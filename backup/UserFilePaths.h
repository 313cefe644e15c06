// The names a user-file restore takes from a backup file, and what it does
// to them before they reach the phone.
//
// Names from the container never leave the gallery root: a stored folder is
// a chain of plain names, each followed by a backslash, and a stored name is
// one plain name.
#pragma once

#include <string>
#include <string_view>

namespace backup {

// The trailing dots a second-family phone does not take, cleaned off the
// stored folder: "a.." becomes "a", "a..\" becomes "a\", "." and ".\" become
// "Unknown" and "Unknown\".
std::u16string CleanStoredFolder(std::u16string_view folder);
// Not empty, not "." or "..", and holding none of "\", "/" and ":".
bool IsPlainName(std::u16string_view name);
// Empty, or plain names each followed by "\" (the last one may go without),
// so no "." or ".." part, no leading "\" and no drive.
bool IsSafeStoredFolder(std::u16string_view folder);
// A listed folder below the gallery root: the part after the root, compared
// without regard to ASCII case as phones match names; false for a folder
// outside the root.
bool FolderBelowRoot(std::u16string_view root, std::u16string_view folder, std::u16string& relative);

}  // namespace backup
