// PC files through handles: create and open with sharing and dispositions,
// read, write, seek, size, truncate, flush, file times, delete and copy.
//
// Paths are host paths; "\" and "/" both separate. A file handle is a
// platform::KernelObject and CloseHandle closes it. Failures answer the
// documented failure value and set the last error to the Win32 code
// (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_FILE_EXISTS, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL, ...).
//
// Sharing is honoured between all handles on the machine, in every process
// and module: an open that the share modes of the file's existing handles do
// not allow, or whose own share mode does not allow their access, fails with
// ERROR_SHARING_VIOLATION before the file is touched. FILE_SHARE_DELETE is
// accepted but deleting or renaming an open file is not prevented.
#pragma once

#include "platform/KernelObject.h"
#include "platform/LastError.h"
#include "platform/Types.h"

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

// Accepted in CreateFileW's flags; they change nothing here.
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr DWORD FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;

inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
static_assert(sizeof(LARGE_INTEGER) == 8);
using PLARGE_INTEGER = LARGE_INTEGER*;

// Asynchronous input and output is not offered: a non-null OVERLAPPED fails
// with ERROR_INVALID_PARAMETER.
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

// INVALID_HANDLE_VALUE on failure. CREATE_ALWAYS and OPEN_ALWAYS set the last
// error to ERROR_ALREADY_EXISTS when the file existed, else to 0. A folder
// cannot be opened (ERROR_ACCESS_DENIED). The template handle is ignored.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Reads until `toRead` bytes or the end of the file; at the end it succeeds
// with fewer (or no) bytes.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written, LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
// Cuts or extends the file at the current position.
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
// Null times stay unchanged. The host keeps no creation time, so that one is
// accepted and not stored.
BOOL SetFileTime(HANDLE file, const FILETIME* creationTime, const FILETIME* lastAccessTime,
                 const FILETIME* lastWriteTime);
BOOL DeleteFileW(LPCWSTR fileName);
// Copies content, permissions and modification time. With failIfExists an
// existing target gives ERROR_FILE_EXISTS. Copying a file onto itself fails
// with ERROR_SHARING_VIOLATION and leaves it intact.
BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists);

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
// Renames a file or folder within one volume (ERROR_NOT_SAME_DEVICE across
// volumes). With MOVEFILE_REPLACE_EXISTING an existing file of the new name is
// replaced in one step, so a reader sees either the old or the new content;
// without it an existing new name gives ERROR_ALREADY_EXISTS. A folder is never
// replaced (ERROR_ACCESS_DENIED). Other flags give ERROR_INVALID_PARAMETER.
BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);
