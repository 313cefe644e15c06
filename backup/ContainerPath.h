// The check a backup file's path passes before the file is touched: it must
// name a file (not a folder or another object) with a plain file name, in a
// folder that exists. "\" and "/" both separate.
#pragma once

#include <string>
#include <string_view>

#include "platform/Types.h"

namespace backup {

bool IsUsableContainerPath(const WCHAR* path);
// The folder a usable container path names its file in.
std::u16string ContainerFolderOf(const WCHAR* path);

// Not empty, not starting with "." or ending with a blank, and none of the
// separators, wildcards, quotes, redirections or control characters that a
// file name cannot hold.
bool IsUsableFileName(std::u16string_view name);

}  // namespace backup
