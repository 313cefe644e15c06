// Calendar arithmetic, daylight-saving transitions, zone state and the text
// form of time stamps ("20240131T235959", with "Z" for universal time).
#pragma once

#include <cstdint>

#include "platform/Time.h"
#include "platform/Types.h"

inline constexpr uint32_t ZoneStateUnknown = 0xFFFFFFFF;
inline constexpr uint32_t ZoneStateNone = 0;
inline constexpr uint32_t ZoneStateStandard = 1;
inline constexpr uint32_t ZoneStateDaylight = 2;

struct TIME_ZONE_STATE {
  uint32_t state;
  int32_t offset;       // minutes: local standard time minus universal time
  int32_t extraOffset;  // minutes added in the current period
};
static_assert(sizeof(TIME_ZONE_STATE) == 12);

// Time-stamp buffers hold this many UTF-16 units, terminator included.
inline constexpr size_t kTimestampLength = 25;

bool IsLeapYear(uint16_t year);
// Months outside 1 to 12 give 0.
uint16_t DaysBeforeMonth(uint16_t year, uint16_t month);
uint16_t DaysInMonth(uint16_t year, uint16_t month);
// 0 = Sunday; holds for the years 1901 to 2099.
uint16_t WeekdayOfFirstOfMonth(uint16_t year, uint16_t month);

// The date a day-in-month rule gives in `year` (1901 to 2099).
uint32_t GetTransitionDate(SYSTEMTIME* out, const SYSTEMTIME* rule, uint16_t year);
uint64_t FileTimeToU64(const FILETIME* time);
// 0 when the time cannot be converted.
uint64_t SystemTimeToU64(const SYSTEMTIME* time);
// -1, 0 or 1; 0x80100012 for a null pointer.
int32_t CompareSystemTimes(const SYSTEMTIME* a, const SYSTEMTIME* b);
// ZoneStateNone, ZoneStateStandard or ZoneStateDaylight for a local time; a
// moment equal to a transition counts as standard time.
uint32_t GetZoneState(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* localTime);
uint32_t SystemTimeToZoneLocal(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* universal, SYSTEMTIME* local);
// The system zone's local time and state for a universal time.
uint32_t UtcToLocalTime(const SYSTEMTIME* universal, SYSTEMTIME* local, TIME_ZONE_STATE* state);

// With `withSuffix` the time is written unchanged with "Z"; without, it is
// converted from universal to local time first.
uint32_t FormatTimestamp(const SYSTEMTIME* universal, uint32_t withSuffix, WCHAR buffer[kTimestampLength]);
// Always universal time with "Z"; the flag is not consulted.
uint32_t FileTimeToTimestamp(const FILETIME* universal, uint32_t flag, WCHAR buffer[kTimestampLength]);
// The current moment as local time without suffix.
uint32_t CurrentTimestamp(WCHAR buffer[kTimestampLength]);
// *universal is 1 when the text ends in "Z" or "z". 0x80100010 for fewer than
// six numbers; `out` then holds what was read.
uint32_t ParseTimestamp(const WCHAR* text, SYSTEMTIME* out, uint32_t* universal);
// The stamp as universal time: a stamp without "Z" is converted from local time.
uint32_t TimestampToFileTime(const WCHAR* text, SYSTEMTIME* out);
