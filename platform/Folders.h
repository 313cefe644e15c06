// The temporary folder, unique temporary files, the per-user application-data
// folder, path joining and environment values.
//
// With RUVAPI_ROOT set, the temporary folder is <root>/Temp and the
// application-data folder <root>/AppData, so that a test or a session keeps
// everything in its own root. Otherwise they are $TMPDIR (else /tmp) and
// $XDG_DATA_HOME (else $HOME/.local/share). Both are created when missing.
#pragma once

#include "platform/Types.h"

using HWND = void*;

inline constexpr DWORD MAX_PATH = 260;
inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
inline constexpr DWORD SHGFP_TYPE_CURRENT = 0;

// The folder with a trailing "/"; answers its length, or the size needed
// (terminator included) when the buffer is too small, or 0 on failure.
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);
// With unique 0: creates a new empty file "<path>/<prefix, at most three
// characters><four hex digits>.tmp" by exclusive creation, so no two callers
// in any process get the same name, and answers its number. With unique set:
// only forms that name. 0 with the last error on failure (ERROR_DIRECTORY
// for a folder that does not exist). The buffer holds MAX_PATH characters.
UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, LPWSTR tempFileName);
// Only CSIDL_APPDATA (with or without CSIDL_FLAG_CREATE); the buffer holds
// MAX_PATH characters. E_INVALIDARG for other folders.
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
// Appends `more` to the MAX_PATH buffer `path` with one separator between
// them. The separator is "\" when `path` already uses only "\" (such text is
// not a host path but is joined the same way) and "/" otherwise. Leading
// separators of `more` are dropped; "." and ".." are kept as written. FALSE,
// with `path` unchanged, when the result would not fit.
BOOL PathAppendW(LPWSTR path, LPCWSTR more);
// Answers the value's length, or the size needed (terminator included) when
// the buffer is too small; 0 with ERROR_ENVVAR_NOT_FOUND when unset. No
// variable is made up when unset ("COMPUTERNAME" included).
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
