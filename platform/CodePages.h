// Code-page conversion and case-insensitive comparison of wide strings.
//
// UTF-8 (65001) and the ANSI code page, which is Windows-1252 (0, 3 and 1252
// all name it), convert both ways. ISO-8859-1 to ISO-8859-9 (28591 to 28599),
// Shift_JIS (932) and Big5 (10002) convert to wide text only, as received
// message texts need them. Any other code page fails.
#pragma once

#include "platform/Types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_WINDOWS_1252 = 1252;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr UINT CP_ISO_8859_1 = 28591;
inline constexpr UINT CP_ISO_8859_9 = 28599;
inline constexpr UINT CP_SHIFT_JIS = 932;
inline constexpr UINT CP_BIG5 = 10002;

// MultiByteToWideChar: ill-formed UTF-8 fails instead of becoming U+FFFD.
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
// WideCharToMultiByte, UTF-8 only: an unpaired surrogate fails instead of becoming U+FFFD.
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

// Both conversions: an input length of -1 means the input is zero-terminated,
// and the terminator is converted and counted. An output size of 0 asks for the
// size needed (the output pointer is not used). They answer the number of units
// written, or 0 with the last error saying why: ERROR_INVALID_PARAMETER for bad
// arguments or an unknown code page, ERROR_INVALID_FLAGS for an unknown flag,
// ERROR_NO_UNICODE_TRANSLATION for refused input, ERROR_INSUFFICIENT_BUFFER
// when the output is too small (nothing is written then).
//
// Every byte converts under the ANSI code page: its five unassigned bytes (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) stand for the control characters of the same value.
// Under the wide-only code pages a byte sequence they do not define becomes
// U+FFFD, or refuses the input with MB_ERR_INVALID_CHARS.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR bytes, int byteCount, LPWSTR wide, int wideCount);

// Under the ANSI code page a character it lacks (a surrogate pair counts as one)
// becomes `defaultChar`'s first byte, or '?' when that is null, and
// `*usedDefaultChar` says whether that happened. There is no best-fit mapping.
// Under UTF-8 both must be null.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR bytes, int byteCount,
                        LPCSTR defaultChar, BOOL* usedDefaultChar);

// The answer of the comparisons below for a null argument.
inline constexpr int _NLSCMPERROR = 0x7FFFFFFF;

// Ordinal comparisons after folding A-Z and the Latin-1 capitals U+00C0 to
// U+00DE (except U+00D7) to lower case; no other character is folded and no
// locale is consulted. The sign of the answer is that of the first differing
// folded code unit (a shorter string is less). _wcsnicmp looks at no more than
// `count` units.
int _wcsicmp(const WCHAR* left, const WCHAR* right);
int _wcsnicmp(const WCHAR* left, const WCHAR* right, size_t count);
