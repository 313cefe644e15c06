// The run-time library's wide-character file functions. They report failures
// through errno (ENOENT, EACCES, EEXIST, ENOTEMPTY, EINVAL, ERANGE) as the
// run-time library does: a path that leads through a file is not found
// (ENOENT). Paths are host paths; "\" and "/" both separate.
#pragma once

#include <cstdint>

#include "platform/Types.h"

using errno_t = int;
using __time64_t = int64_t;

inline constexpr unsigned _A_NORMAL = 0x00;
inline constexpr unsigned _A_RDONLY = 0x01;
inline constexpr unsigned _A_HIDDEN = 0x02;
inline constexpr unsigned _A_SYSTEM = 0x04;
inline constexpr unsigned _A_SUBDIR = 0x10;
inline constexpr unsigned _A_ARCH = 0x20;

inline constexpr size_t _MAX_PATH = 260;
inline constexpr size_t _MAX_DRIVE = 3;
inline constexpr size_t _MAX_DIR = 256;
inline constexpr size_t _MAX_FNAME = 256;
inline constexpr size_t _MAX_EXT = 256;

// Times are seconds since 1970 (UTC). The host keeps no creation time; it is
// given as the last change of the entry.
struct _wfinddata64_t {
  unsigned attrib;
  __time64_t time_create;
  __time64_t time_access;
  __time64_t time_write;
  int64_t size;
  WCHAR name[260];
};

// mode 0 existence, 2 writing, 4 reading, 6 both; others EINVAL.
int _waccess(const WCHAR* path, int mode);
int _wmkdir(const WCHAR* path);
// Only an empty folder is removed (ENOTEMPTY otherwise, a file included).
int _wrmdir(const WCHAR* path);
// Removes a file; a folder gives EACCES.
int _wremove(const WCHAR* path);
// Never replaces: an existing new name gives EACCES.
int _wrename(const WCHAR* oldName, const WCHAR* newName);

// Lists the entries of a folder whose names match the last part of `pattern`
// ("*" and "?", without regard to ASCII case; "*.*" matches every name),
// "." and ".." included, in the order the file system gives them. -1 with
// ENOENT when nothing matches, EACCES when the folder may not be read;
// _wfindnext64 answers -1 with ENOENT at the end.
intptr_t _wfindfirst64(const WCHAR* pattern, _wfinddata64_t* data);
int _wfindnext64(intptr_t search, _wfinddata64_t* data);
int _findclose(intptr_t search);

// Splits into drive ("X:" when the path starts with one), folder (up to and
// including the last separator), name and extension (from the last "."). A
// null part is not wanted; a part that does not fit gives ERANGE and empties
// every part.
errno_t _wsplitpath_s(const WCHAR* path, WCHAR* drive, size_t driveCount, WCHAR* dir, size_t dirCount,
                      WCHAR* fname, size_t fnameCount, WCHAR* ext, size_t extCount);
// Joins the parts, adding "/" after a folder that lacks a separator and "."
// before an extension that lacks one; ERANGE (and an empty path) when the
// result does not fit.
errno_t _wmakepath_s(WCHAR* path, size_t count, const WCHAR* drive, const WCHAR* dir, const WCHAR* fname,
                     const WCHAR* ext);
// Replaces the trailing "XXXXXX" of the template so that no entry of that
// name exists; EINVAL for a template without them or when no name is free.
errno_t _wmktemp_s(WCHAR* nameTemplate, size_t count);
