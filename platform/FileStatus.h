// The run-time library's wide-character status query: what kind of object a
// PC path names. Paths are host paths; "\" and "/" both separate, and a path
// that ends with a separator names a folder only (a file there is not found).
#pragma once

#include <cstdint>

#include "platform/Types.h"

inline constexpr unsigned _S_IFMT = 0xF000;
inline constexpr unsigned _S_IFDIR = 0x4000;
inline constexpr unsigned _S_IFCHR = 0x2000;
inline constexpr unsigned _S_IFIFO = 0x1000;
inline constexpr unsigned _S_IFREG = 0x8000;

// Only the fields the system reads.
struct _stat64 {
  unsigned st_mode;  // the kind (_S_IFMT bits) of the object; a symbolic link counts as its target
  int64_t st_size;
};

// 0 and the status filled, or -1 with errno: ENOENT when nothing is there
// (also when a part of the path is a file), EINVAL for a null argument.
int _wstat64(const WCHAR* path, struct _stat64* status);
