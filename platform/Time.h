// Universal and local time, and the description of the system's time zone.
//
// The zone is the one the C library uses (the TZ setting included). It is
// described the way the platform describes zones: a bias and this year's two
// transitions in the day-in-month form. Every local-time conversion here goes
// through that description, so the conversions and GetTimeZoneInformation
// always agree with each other.
#pragma once

#include <cstddef>

#include "platform/Types.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

using LPSYSTEMTIME = SYSTEMTIME*;

// A transition date with wYear 0 is a rule: the wDay-th (1 to 4, 5 = last)
// wDayOfWeek of wMonth, at wHour:wMinute of the local time still in force
// before the change.
struct TIME_ZONE_INFORMATION {
  LONG Bias;  // minutes; universal time = local standard time + Bias
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
};
static_assert(sizeof(TIME_ZONE_INFORMATION) == 172);
static_assert(offsetof(TIME_ZONE_INFORMATION, StandardDate) == 68);
static_assert(offsetof(TIME_ZONE_INFORMATION, StandardBias) == 84);
static_assert(offsetof(TIME_ZONE_INFORMATION, DaylightDate) == 152);
static_assert(offsetof(TIME_ZONE_INFORMATION, DaylightBias) == 168);

using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;

// GetTimeZoneInformation: the zone has no daylight saving (UNKNOWN), or the
// current moment falls in standard or daylight time.
inline constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
inline constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
inline constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
inline constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

// Fields out of range (wDayOfWeek is ignored) fail with ERROR_INVALID_PARAMETER.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
// Fills every field, the day of the week included; fails above 0x7FFFFFFFFFFFFFFF.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);

// Both follow the zone's rules at the moment converted, so that a round trip
// gives the moment back whatever the date of the conversion.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime);

void GetSystemTime(SYSTEMTIME* systemTime);
void GetLocalTime(SYSTEMTIME* systemTime);
void GetSystemTimeAsFileTime(FILETIME* fileTime);

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* zone);

// A null zone means the system's zone. A zone without a daylight date has no
// daylight saving and only Bias applies. Rules outside the day-in-month form,
// and a daylight date without a standard date, fail with ERROR_INVALID_PARAMETER.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone,
                                     const SYSTEMTIME* universalTime, SYSTEMTIME* localTime);
