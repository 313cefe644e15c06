// PC paths as the host sees them. The system's code writes PC paths with "\"
// separators; here they are the host's paths, so both "\" and "/" separate
// and the host form uses "/".
#pragma once

#include <string>
#include <string_view>

#include "platform/Types.h"

namespace platform {

inline bool IsPathSeparator(char16_t character) { return character == u'/' || character == u'\\'; }

// UTF-8 host path of a UTF-16 path; null gives "".
std::string HostPath(const WCHAR* path);
std::string HostPath(std::string_view utf8Path);

// The folder part of a host path ("." when it has none).
std::string ParentFolder(const std::string& hostPath);

// Sets the last error from errno, telling a missing folder (path not found)
// from a missing file in an existing folder (file not found).
void SetLastErrorFromErrno(int error, const std::string& hostPath);

// Copies `text` with its terminator into a caller's buffer of `capacity`
// characters; false (buffer untouched) when it does not fit.
bool CopyToBuffer(std::u16string_view text, WCHAR* buffer, size_t capacity);

}  // namespace platform
