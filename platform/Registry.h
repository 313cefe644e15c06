// The registry: keys and values under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER
// (HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes), kept in one file
// shared by every process that uses the same root folder.
//
// The file is "registry.txt" in platform::RootFolder(). Every change takes an
// exclusive lock ("registry.lock" beside it, flock), reads the latest file,
// writes the whole new content to a temporary file in the same folder and
// renames it over the old one, so a reader sees either the old or the new
// file and a writer that dies half-way leaves the old one intact. Reads take
// no lock and read the file anew each time, so two processes see each other's
// values at once.
//
// File format (UTF-8 text, one record a line, fields separated by one space):
//   ruvapi-registry 1
//   key <path>
//   value <path> <name> <type> <data>
// <path> is the key's full path from its root, as in
// "HKEY_LOCAL_MACHINE\SOFTWARE\Tallisk\API"; <name> is the value's name
// (empty for the default value). Both are written with "%XX" escapes for "%", space and bytes outside "!" to "~".
// <type> is the value type in decimal and <data> the value's bytes in
// hexadecimal (REG_SZ data is the UTF-16LE text as it was stored, terminator
// included when the writer counted it). Every key, and each of its parents,
// has a key line. Key paths and value names compare without regard to ASCII
// case and keep the case of their first writer.
#pragma once

#include "platform/KernelObject.h"
#include "platform/LastError.h"
#include "platform/Types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using LSTATUS = LONG;
using REGSAM = DWORD;

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000));
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002));

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM READ_CONTROL = 0x00020000;
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_WRITE = 0x00020006;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Every call answers a Win32 error code: ERROR_SUCCESS; ERROR_FILE_NOT_FOUND
// for a missing key or value; ERROR_ACCESS_DENIED for a change through a key
// opened without KEY_SET_VALUE, a read without KEY_QUERY_VALUE, or a root
// folder that cannot be written; ERROR_MORE_DATA when the caller's buffer is
// too small; ERROR_CANTREAD when the file exists but cannot be read or parsed
// (then nothing is written over it); ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER.

// Creates the key and any missing parents. Only REG_OPTION_NON_VOLATILE is
// accepted. Opening an existing key writes nothing.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                        REGSAM desired, const SECURITY_ATTRIBUTES* security, PHKEY result,
                        DWORD* disposition);
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size);
// With data null and size set: the size needed. A buffer that is too small:
// ERROR_MORE_DATA with *size the size needed.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* size);
// As RegQueryValueExW; string values (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) come
// as 8-bit text (UTF-8), their size counted in bytes of that text.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* size);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);
LSTATUS RegCloseKey(HKEY key);

namespace platform {

// Test hook: called by a writer after the new file is complete and before it
// replaces the old one (null: none).
void SetRegistryReplaceHook(void (*hook)());

}  // namespace platform
