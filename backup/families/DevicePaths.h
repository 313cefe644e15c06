// Phone paths as the feature-phone handler compares them: exactly, as the
// phone spells them, once both end in one backslash. Paths read from a
// backup file are confined to the folder the section keeps, so that no file
// can send a restore anywhere else on the phone.
#pragma once

#include <string>
#include <string_view>

namespace backup::qel {

// The path with exactly one trailing backslash.
std::u16string WithOneSeparator(std::u16string_view path);

// A single part of a path: not empty, neither "." nor "..", holding no '\',
// '/' or ':'.
bool IsPlainName(std::u16string_view name);

// Whether `path` is `root` or lies below it, every part after the root a
// plain name.
bool LiesWithin(std::u16string_view root, std::u16string_view path);

}  // namespace backup::qel
