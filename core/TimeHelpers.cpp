/*
 * Computes weekdays and daylight-saving transitions with integer arithmetic, decides which period
 * a local time falls in, and converts stamps between text and SYSTEMTIME. UtcToLocalTime converts
 * through the system's zone, after which GetZoneState works out both transition dates of that year
 * and compares them with the result. Stamps without a suffix go through FILETIME to change between
 * universal and local time. Inside the guarded functions errors are thrown as uint32_t codes and
 * come back as the return value.
 */
#include "core/TimeHelpers.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <tuple>

#include "core/Guarded.h"
#include "platform/Text.h"

namespace {

constexpr uint16_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr uint16_t kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr uint16_t kFirstYear = 1901;
constexpr uint16_t kLastYear = 2099;

bool IsMonth(uint16_t month) { return month >= 1 && month <= 12; }

auto Fields(const SYSTEMTIME& time) {
  // Runs from year down to millisecond, so comparing tuples compares moments. wDayOfWeek is left
  // out: ParseTimestamp sets it to 0, which would make equal moments differ.
  return std::tie(time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
}

void ThrowIfConversionFailed(BOOL converted) {
  if (!converted) throw uint32_t{ErrorUnexpected};
}

// The form every stamp is written in, "YYYYMMDDThhmmss" and a suffix: where
// a text has it, each field is all its digits, which is what the scanner
// would read, so they are read without it. The scanner reads every other
// text as it always did.
constexpr size_t kWrittenStampLength = 15;
constexpr size_t kWrittenStampSeparator = 8;
struct StampField {
  size_t at;
  size_t digits;
};
constexpr StampField kWrittenStampFields[6] = {{0, 4}, {4, 2}, {6, 2}, {9, 2}, {11, 2}, {13, 2}};

bool ReadWrittenStamp(const WCHAR* text, const std::array<int*, 6>& fields) {
  for (size_t i = 0; i < kWrittenStampLength; ++i) {
    const WCHAR c = text[i];
    // The terminator is neither a digit nor T, so a short text fails here before anything past its
    // end is read.
    if (i == kWrittenStampSeparator ? c != u'T' : (c < u'0' || c > u'9')) return false;
  }
  for (size_t field = 0; field < fields.size(); ++field) {
    int value = 0;
    const StampField& place = kWrittenStampFields[field];
    for (size_t i = place.at; i < place.at + place.digits; ++i) value = value * 10 + (text[i] - u'0');
    *fields[field] = value;
  }
  return true;
}

// A formatted stamp never runs past the buffer, whatever the fields hold.
void WriteStamp(WCHAR* buffer, const SYSTEMTIME& time, bool withSuffix) {
  char text[64];
  if (withSuffix) {
    std::snprintf(text, sizeof text, "%.4d%.2d%.2dT%.2d%.2d%.2d%c", time.wYear, time.wMonth, time.wDay, time.wHour,
                  time.wMinute, time.wSecond, 'Z');
  } else {
    std::snprintf(text, sizeof text, "%.4d%.2d%.2dT%.2d%.2d%.2d", time.wYear, time.wMonth, time.wDay, time.wHour,
                  time.wMinute, time.wSecond);
  }
  size_t length = 0;
  // Stops after 24 units to leave room for the terminator; a regular stamp needs 15, or 16 with
  // its suffix.
  for (; text[length] && length < kTimestampLength - 1; ++length) buffer[length] = static_cast<WCHAR>(text[length]);
  buffer[length] = 0;
}

}  // namespace

bool IsLeapYear(uint16_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

uint16_t DaysBeforeMonth(uint16_t year, uint16_t month) {
  if (!IsMonth(month)) return 0;
  // The leap day counts only from March on: March 2024 gives 59 + 1 = 60, while February stays at
  // 31.
  return kDaysBeforeMonth[month - 1] + (month >= 3 && IsLeapYear(year) ? 1 : 0);
}

uint16_t DaysInMonth(uint16_t year, uint16_t month) {
  if (!IsMonth(month)) return 0;
  return kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

uint16_t WeekdayOfFirstOfMonth(uint16_t year, uint16_t month) {
  // From 1901 to 2099 every fourth year is a leap year, 2000 included, so weekdays repeat after 28
  // years. Each year moves 1 January on by one weekday, and each leap year passed by one more. For
  // March 2024 cycleYear is 11, January starts on (11 + 2 + 2) % 7 = 1, and 60 more days give 61 %
  // 7 = 5, a Friday.
  const int cycleYear = (year - kFirstYear) % 28;
  const int firstOfJanuary = (cycleYear + cycleYear / 4 + 2) % 7;  // 1 January 1901 was a Tuesday
  return static_cast<uint16_t>((firstOfJanuary + DaysBeforeMonth(year, month)) % 7);
}

uint32_t GetTransitionDate(SYSTEMTIME* out, const SYSTEMTIME* rule, uint16_t year) {
  return core::Guarded([&] {
    core::CheckPointer(out);
    core::CheckPointer(rule);
    if (year < kFirstYear || year > kLastYear) throw uint32_t{ErrorBadArgument};
    *out = {};
    // A rule that carries a year names one fixed date instead of a yearly pattern; it is refused
    // with *out already cleared.
    if (rule->wYear != 0) throw uint32_t{ErrorBadArgument};
    const int first = WeekdayOfFirstOfMonth(year, rule->wMonth);
    const int offset = ((rule->wDayOfWeek - first) % 7 + 7) % 7;
    // wDay counts occurrences of the weekday, 5 meaning the last. Second Sunday of March 2024:
    // first is 5, offset 2, day 14 + 2 - 6 = 10. Last Sunday of October 2024: first is 2, offset
    // 5, day 35 + 5 - 6 = 34, which the loop brings back to 27.
    int day = 7 * rule->wDay + offset - 6;
    while (day > DaysInMonth(year, rule->wMonth)) day -= 7;
    *out = {year,
            rule->wMonth,
            rule->wDayOfWeek,
            static_cast<WORD>(day),
            rule->wHour,
            rule->wMinute,
            rule->wSecond,
            rule->wMilliseconds};
  });
}

uint64_t FileTimeToU64(const FILETIME* time) {
  if (!time) return 0;
  return (static_cast<uint64_t>(time->dwHighDateTime) << 32) | time->dwLowDateTime;
}

uint64_t SystemTimeToU64(const SYSTEMTIME* time) {
  FILETIME converted{};
  if (!time || !SystemTimeToFileTime(time, &converted)) return 0;
  return FileTimeToU64(&converted);
}

int32_t CompareSystemTimes(const SYSTEMTIME* a, const SYSTEMTIME* b) {
  if (!a || !b) return static_cast<int32_t>(ErrorBadPointer);
  if (Fields(*a) < Fields(*b)) return -1;
  return Fields(*a) == Fields(*b) ? 0 : 1;
}

uint32_t GetZoneState(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* localTime) {
  if (!zone || !localTime) return ZoneStateNone;
  if (zone->StandardDate.wMonth == 0 || zone->DaylightDate.wMonth == 0) return ZoneStateNone;
  SYSTEMTIME standardStart{};
  SYSTEMTIME daylightStart{};
  GetTransitionDate(&standardStart, &zone->StandardDate, localTime->wYear);
  GetTransitionDate(&daylightStart, &zone->DaylightDate, localTime->wYear);
  const bool afterDaylightStart = CompareSystemTimes(localTime, &daylightStart) > 0;
  const bool beforeStandardStart = CompareSystemTimes(localTime, &standardStart) < 0;
  if (CompareSystemTimes(&standardStart, &daylightStart) >= 0) {
    return afterDaylightStart && beforeStandardStart ? ZoneStateDaylight : ZoneStateStandard;
  }
  // Daylight saving across the turn of the year.
  return beforeStandardStart || afterDaylightStart ? ZoneStateDaylight : ZoneStateStandard;
}

uint32_t SystemTimeToZoneLocal(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* universal, SYSTEMTIME* local) {
  return core::Guarded([&] {
    core::CheckPointer(universal);
    core::CheckPointer(local);
    *local = {};
    // *local is cleared before *universal is read, so the two must be different objects.
    ThrowIfConversionFailed(SystemTimeToTzSpecificLocalTime(zone, universal, local));
  });
}

uint32_t UtcToLocalTime(const SYSTEMTIME* universal, SYSTEMTIME* local, TIME_ZONE_STATE* state) {
  return core::Guarded([&] {
    core::CheckPointer(universal);
    core::CheckPointer(local);
    core::CheckPointer(state);
    *state = {ZoneStateUnknown, 0, 0};
    TIME_ZONE_INFORMATION zone{};
    if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) throw uint32_t{ErrorNotAvailable};
    core::ThrowIfFailed(SystemTimeToZoneLocal(&zone, universal, local));
    switch (GetZoneState(&zone, local)) {
      case ZoneStateNone:
        *local = *universal;
        *state = {ZoneStateNone, -zone.Bias, 0};
        break;
      case ZoneStateStandard: *state = {ZoneStateStandard, -zone.Bias, -zone.StandardBias}; break;
      // Windows defines universal time as local time plus the bias, hence the negation: Bias -60
      // with DaylightBias -60 gives offset 60 and extraOffset 60, two hours ahead in all.
      case ZoneStateDaylight: *state = {ZoneStateDaylight, -zone.Bias, -zone.DaylightBias}; break;
      default: throw uint32_t{ErrorNotAvailable};
    }
  });
}

uint32_t FormatTimestamp(const SYSTEMTIME* universal, uint32_t withSuffix, WCHAR buffer[kTimestampLength]) {
  return core::Guarded([&] {
    core::CheckPointer(universal);
    core::CheckPointer(buffer);
    if (withSuffix) {
      WriteStamp(buffer, *universal, true);
      return;
    }
    FILETIME universalFileTime{};
    FILETIME localFileTime{};
    SYSTEMTIME local{};
    ThrowIfConversionFailed(SystemTimeToFileTime(universal, &universalFileTime));
    // Applies the offset in force now, not the one that held on the given date.
    // TimestampToFileTime uses the matching inverse call, so a stamp written here reads back to
    // the same second while that offset stays unchanged.
    ThrowIfConversionFailed(FileTimeToLocalFileTime(&universalFileTime, &localFileTime));
    ThrowIfConversionFailed(FileTimeToSystemTime(&localFileTime, &local));
    WriteStamp(buffer, local, false);
  });
}

uint32_t FileTimeToTimestamp(const FILETIME* universal, uint32_t /*flag*/, WCHAR buffer[kTimestampLength]) {
  return core::Guarded([&] {
    core::CheckPointer(universal);
    SYSTEMTIME time{};
    ThrowIfConversionFailed(FileTimeToSystemTime(universal, &time));
    return FormatTimestamp(&time, 1, buffer);
  });
}

uint32_t CurrentTimestamp(WCHAR buffer[kTimestampLength]) {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  return FormatTimestamp(&now, 0, buffer);
}

uint32_t ParseTimestamp(const WCHAR* text, SYSTEMTIME* out, uint32_t* universal) {
  return core::Guarded([&] {
    core::CheckPointer(text);
    core::CheckPointer(out);
    core::CheckPointer(universal);
    *universal = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int fields = 0;
    bool zulu = false;
    if (ReadWrittenStamp(text, {&year, &month, &day, &hour, &minute, &second})) {
      const WCHAR suffix = text[kWrittenStampLength];
      // Matches the scanner's count: any character after the seconds, Z or not, is the seventh
      // field.
      fields = suffix == 0 ? 6 : 7;
      zulu = suffix == u'Z' || suffix == u'z';
    } else {
      const std::string narrow = platform::ToUtf8(text);
      char suffix = 0;
      fields = std::sscanf(narrow.c_str(), "%4d%2d%2dT%2d%2d%2d%c", &year, &month, &day, &hour, &minute, &second,
                           &suffix);
      zulu = suffix == 'Z' || suffix == 'z';
    }
    *out = {static_cast<WORD>(year),   static_cast<WORD>(month),  0, static_cast<WORD>(day),
            static_cast<WORD>(hour), static_cast<WORD>(minute), static_cast<WORD>(second), 0};
    if (fields == 7) *universal = zulu ? 1 : 0;
    // Comes after *out is filled: "20240131T2359" yields five numbers, so the seconds stay 0 and
    // the call fails.
    if (fields < 6) throw uint32_t{ErrorUnexpected};
  });
}

uint32_t TimestampToFileTime(const WCHAR* text, SYSTEMTIME* out) {
  return core::Guarded([&] {
    uint32_t universal = 0;
    core::ThrowIfFailed(ParseTimestamp(text, out, &universal));
    // The parsed fields stand as they are, with wDayOfWeek 0; the conversions below fill in the
    // weekday and fail on an impossible date.
    if (universal) return;
    FILETIME localFileTime{};
    FILETIME universalFileTime{};
    ThrowIfConversionFailed(SystemTimeToFileTime(out, &localFileTime));
    ThrowIfConversionFailed(LocalFileTimeToFileTime(&localFileTime, &universalFileTime));
    ThrowIfConversionFailed(FileTimeToSystemTime(&universalFileTime, out));
  });
}
