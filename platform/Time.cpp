/*
 * Converts between calendar fields, 64-bit counts of 100-nanosecond ticks since 1601, and local
 * time. Public functions check their pointers and ranges, turn the input into signed ticks, do the
 * arithmetic there and convert back at the end. The system's zone is found by probing the C
 * library for the offset changes of the current year and writing them as two day-in-month rules,
 * which are then applied to moments of other years as well. That description is cached behind a
 * mutex. When the year's changes do not fit such rules, the file time conversions and GetLocalTime
 * use the C library's offset directly, while the functions that need a zone description fail.
 */
#include "platform/Time.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/LastError.h"
#include "platform/Text.h"

namespace {

// One tick is 100 nanoseconds.
constexpr int64_t kTicksPerMillisecond = 10'000;
constexpr int64_t kTicksPerSecond = 1000 * kTicksPerMillisecond;
constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr int64_t kSecondsPerDay = 86'400;
constexpr int64_t kTicksPerDay = kSecondsPerDay * kTicksPerSecond;
// FILETIME counts from 1601-01-01; the C library from 1970-01-01.
constexpr int64_t kUnixEpochTicks = 116'444'736'000'000'000;
// A FILETIME holds 64 unsigned bits, but the arithmetic here is signed, so values with the top bit
// set are refused.
constexpr int64_t kMaxFileTimeTicks = INT64_MAX;
constexpr WORD kLastYear = 30827;

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table; callers check it first.
int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, so that a leap day falls at the end of its year and shifts no
  // later month. January and February therefore belong to the year before.
  year -= month <= 2 ? 1 : 0;
  // An era is 400 years, or 146097 days, after which the calendar repeats. The adjustment for
  // negative years makes the division round down.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 itself, year 1969
  // gives era 4, year of era 369, day of year 306 and day of era 135080; 4 * 146097 + 135080 -
  // 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
  int64_t year;
  int month;
  int day;
};

// The inverse of DaysFromCivil, again with years that start in March. Day 0 becomes 719468: era 4,
// day of era 135080, year of era 369, day of year 306, shifted month 10. That is January 1, and
// the final step adds one to the year for January and February, giving 1970.
CivilDate CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days before dividing by 365: one for every four years, put back for each
  // century, and taken out again for the last day of the era, which would otherwise count as year
  // 400.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// 0 = Sunday; 1970-01-01 was a Thursday.
int WeekdayOfDays(int64_t days) { return static_cast<int>(((days % 7) + 7 + 4) % 7); }

// This is -134774; subtracting it turns days since 1970 into days since 1601.
const int64_t kFileTimeEpochDays = DaysFromCivil(1601, 1, 1);

std::optional<int64_t> TicksFromSystemTime(const SYSTEMTIME& time) {
  // The month is tested before DaysInMonth uses it as an index. The weekday is not looked at, so a
  // wrong one does no harm. The limit on the year keeps the tick count within 64 signed bits.
  if (time.wYear < 1601 || time.wYear > kLastYear || time.wMonth < 1 || time.wMonth > 12 ||
      time.wDay < 1 || time.wDay > DaysInMonth(time.wYear, time.wMonth) || time.wHour > 23 ||
      time.wMinute > 59 || time.wSecond > 59 || time.wMilliseconds > 999) {
    return std::nullopt;
  }
  const int64_t days = DaysFromCivil(time.wYear, time.wMonth, time.wDay) - kFileTimeEpochDays;
  return days * kTicksPerDay + time.wHour * 60 * kTicksPerMinute + time.wMinute * kTicksPerMinute +
         time.wSecond * kTicksPerSecond + time.wMilliseconds * kTicksPerMillisecond;
}

// Needs ticks of 0 or more, because the division and remainder round towards zero and a negative
// rest would give negative clock fields. Anything finer than a millisecond is dropped.
SYSTEMTIME SystemTimeFromTicks(int64_t ticks) {
  const int64_t days = ticks / kTicksPerDay;
  int64_t rest = ticks % kTicksPerDay;
  const CivilDate date = CivilFromDays(days + kFileTimeEpochDays);
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(date.year);
  time.wMonth = static_cast<WORD>(date.month);
  time.wDay = static_cast<WORD>(date.day);
  time.wDayOfWeek = static_cast<WORD>(WeekdayOfDays(days + kFileTimeEpochDays));
  time.wHour = static_cast<WORD>(rest / (60 * kTicksPerMinute));
  rest %= 60 * kTicksPerMinute;
  time.wMinute = static_cast<WORD>(rest / kTicksPerMinute);
  rest %= kTicksPerMinute;
  time.wSecond = static_cast<WORD>(rest / kTicksPerSecond);
  time.wMilliseconds = static_cast<WORD>((rest % kTicksPerSecond) / kTicksPerMillisecond);
  return time;
}

uint64_t TicksOf(const FILETIME& time) {
  // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME FileTimeOf(int64_t ticks) {
  const auto value = static_cast<uint64_t>(ticks);
  return {static_cast<DWORD>(value & 0xFFFFFFFF), static_cast<DWORD>(value >> 32)};
}

std::optional<int64_t> ValidTicks(const FILETIME& time) {
  const uint64_t ticks = TicksOf(time);
  if (ticks > static_cast<uint64_t>(kMaxFileTimeTicks)) return std::nullopt;
  return static_cast<int64_t>(ticks);
}

int64_t CurrentTicks() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return kUnixEpochTicks + now.tv_sec * kTicksPerSecond + now.tv_nsec / 100;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// ---- The zone's rules in the day-in-month form ----

// A zone has daylight saving when it names the day it starts; it then needs
// the day it ends as well.
bool HasDaylightRule(const TIME_ZONE_INFORMATION& zone) { return zone.DaylightDate.wMonth != 0; }

// In this form the year is 0 and wDay is not a date but an occurrence of the weekday in the month:
// 1 is the first, and 5 the last, even in a month that has only four.
bool IsValidRule(const SYSTEMTIME& rule) {
  return rule.wYear == 0 && rule.wMonth >= 1 && rule.wMonth <= 12 && rule.wDayOfWeek <= 6 &&
         rule.wDay >= 1 && rule.wDay <= 5 && rule.wHour <= 23 && rule.wMinute <= 59 &&
         rule.wSecond <= 59 && rule.wMilliseconds <= 999;
}

bool IsDescribable(const TIME_ZONE_INFORMATION& zone) {
  // With no daylight start date neither rule is used, so their contents are not checked.
  return !HasDaylightRule(zone) || (IsValidRule(zone.StandardDate) && IsValidRule(zone.DaylightDate));
}

// The local wall-clock moment, in ticks, at which a rule fires in one year.
int64_t RuleMomentInYear(const SYSTEMTIME& rule, int64_t year) {
  const int64_t firstOfMonth = DaysFromCivil(year, rule.wMonth, 1);
  // Finds the first such weekday of the month, then moves on whole weeks. For the second Sunday of
  // March 2024, the 1st is a Friday (5), so the day is 1 + 2 + 7 = 10. For the last Sunday of
  // October 2024 the formula gives 34, and the loop below brings it back to 27.
  int day = 1 + (rule.wDayOfWeek - WeekdayOfDays(firstOfMonth) + 7) % 7 + 7 * (rule.wDay - 1);
  while (day > DaysInMonth(year, rule.wMonth)) day -= 7;
  const int64_t days = firstOfMonth + day - 1 - kFileTimeEpochDays;
  return days * kTicksPerDay + rule.wHour * 60 * kTicksPerMinute + rule.wMinute * kTicksPerMinute +
         rule.wSecond * kTicksPerSecond + rule.wMilliseconds * kTicksPerMillisecond;
}

int64_t YearOfTicks(int64_t ticks) {
  // Rounds down for negative ticks, which a zone's bias can produce close to 1601: tick -1 belongs
  // to the last day of 1600, not to the first of 1601.
  const int64_t days = ticks >= 0 ? ticks / kTicksPerDay : (ticks - kTicksPerDay + 1) / kTicksPerDay;
  return CivilFromDays(days + kFileTimeEpochDays).year;
}

// Compares in universal time, where each moment occurs once. With a bias of 300, a daylight bias
// of -60 and both rules at 02:00, daylight time starts at 07:00 universal and ends at 06:00
// universal on their days.
bool IsDaylightAt(const TIME_ZONE_INFORMATION& zone, int64_t universalTicks) {
  if (!HasDaylightRule(zone)) return false;
  // Bias is universal minus local time in minutes, so it is subtracted to get the local year,
  // whose rules apply.
  const int64_t year = YearOfTicks(universalTicks - zone.Bias * kTicksPerMinute);
  // Each rule is written in the local time still in force before its change.
  const int64_t daylightStarts = RuleMomentInYear(zone.DaylightDate, year) +
                                 (zone.Bias + zone.StandardBias) * kTicksPerMinute;
  const int64_t daylightEnds = RuleMomentInYear(zone.StandardDate, year) +
                               (zone.Bias + zone.DaylightBias) * kTicksPerMinute;
  if (daylightStarts < daylightEnds) {
    return universalTicks >= daylightStarts && universalTicks < daylightEnds;
  }
  // When the start comes later in the year than the end, as in the southern hemisphere, daylight
  // time covers both ends of the year.
  return universalTicks < daylightEnds || universalTicks >= daylightStarts;
}

// Without daylight saving there are no periods, and the standard bias, which
// belongs to the standard one, does not apply.
int64_t BiasTicksAt(const TIME_ZONE_INFORMATION& zone, int64_t universalTicks) {
  if (!HasDaylightRule(zone)) return zone.Bias * kTicksPerMinute;
  const LONG periodBias = IsDaylightAt(zone, universalTicks) ? zone.DaylightBias : zone.StandardBias;
  return (zone.Bias + periodBias) * kTicksPerMinute;
}

int64_t UniversalToLocal(const TIME_ZONE_INFORMATION& zone, int64_t universalTicks) {
  return universalTicks - BiasTicksAt(zone, universalTicks);
}

// A local time repeated when daylight saving ends is read as daylight time; one
// skipped when it starts is read with the standard bias.
int64_t LocalToUniversal(const TIME_ZONE_INFORMATION& zone, int64_t localTicks) {
  if (!HasDaylightRule(zone)) return localTicks + zone.Bias * kTicksPerMinute;
  // Tries the daylight reading first and keeps it only if daylight time is in force at the
  // resulting moment. In a zone with bias 300 and daylight bias -60, a repeated 01:30 becomes
  // 05:30 universal, before the end at 06:00, and stays. A skipped 02:30 becomes 06:30, before the
  // start at 07:00, so the standard reading of 07:30 is returned.
  const int64_t asDaylight = localTicks + (zone.Bias + zone.DaylightBias) * kTicksPerMinute;
  if (IsDaylightAt(zone, asDaylight)) return asDaylight;
  return localTicks + (zone.Bias + zone.StandardBias) * kTicksPerMinute;
}

// ---- Reading the system's zone from the C library ----

struct LocalPeriod {
  long offsetSeconds;  // local time minus universal time
  std::string name;
};

LocalPeriod PeriodAt(time_t moment) {
  tm local{};
  localtime_r(&moment, &local);
  return {local.tm_gmtoff, local.tm_zone != nullptr ? local.tm_zone : ""};
}

struct Transition {
  time_t moment;  // first second of the new offset
  LocalPeriod before;
  LocalPeriod after;
};

// The offset changes between `from` and `to`, where only the last one may
// differ from `from`'s offset.
time_t FirstMomentWithNewOffset(time_t from, time_t to) {
  const long oldOffset = PeriodAt(from).offsetSeconds;
  while (to - from > 1) {
    const time_t middle = from + (to - from) / 2;
    if (PeriodAt(middle).offsetSeconds == oldOffset) {
      from = middle;
    } else {
      to = middle;
    }
  }
  return to;
}

std::vector<Transition> TransitionsInYear(int64_t year, LocalPeriod& first) {
  const time_t begin = DaysFromCivil(year, 1, 1) * kSecondsPerDay;
  const time_t end = DaysFromCivil(year + 1, 1, 1) * kSecondsPerDay;
  std::vector<Transition> found;
  // Handed back separately because a year without changes yields no transition to read the offset
  // and name from.
  first = PeriodAt(begin);
  LocalPeriod previous = first;
  // No zone changes its offset twice within one day.
  for (time_t sample = begin; sample < end;) {
    const time_t next = std::min<time_t>(sample + kSecondsPerDay, end);
    LocalPeriod current = PeriodAt(next);
    if (current.offsetSeconds != previous.offsetSeconds) {
      const time_t moment = FirstMomentWithNewOffset(sample, next);
      // Read again at the exact moment of the change, so that the name and offset are those that
      // begin there.
      current = PeriodAt(moment);
      found.push_back({moment, previous, current});
    }
    // Updated on each sample, so a change of name alone is picked up without being recorded as a
    // transition.
    previous = current;
    sample = next;
  }
  return found;
}

void CopyName(const std::string& name, WCHAR (&target)[32]) {
  const std::u16string wide = platform::Utf8ToUtf16(name);
  // Leaves room for the terminator in the 32-character field; longer names are cut.
  const size_t length = std::min<size_t>(wide.size(), 31);
  std::copy_n(wide.begin(), length, target);
  target[length] = 0;
}

// The rule that fires at `moment`, read on the clock in force before it.
SYSTEMTIME RuleOf(time_t moment, long offsetBeforeSeconds) {
  const int64_t wallTicks = kUnixEpochTicks + (moment + offsetBeforeSeconds) * kTicksPerSecond;
  const SYSTEMTIME wall = SystemTimeFromTicks(wallTicks);
  SYSTEMTIME rule{};
  rule.wMonth = wall.wMonth;
  rule.wDayOfWeek = wall.wDayOfWeek;
  // A day within the last seven of its month is written as 5, the last such weekday. In a month of
  // 31 days the 25th gives 5, while the 24th gives 23 / 7 + 1 = 4.
  rule.wDay = wall.wDay + 7 > DaysInMonth(wall.wYear, wall.wMonth) ? 5 : (wall.wDay - 1) / 7 + 1;
  rule.wHour = wall.wHour;
  rule.wMinute = wall.wMinute;
  rule.wSecond = wall.wSecond;
  return rule;
}

bool IsWholeMinutes(long seconds) { return seconds % 60 == 0; }

// Describes the zone in one year; false when that year's changes do not fit
// one standard and one daylight period.
bool DescribeZoneInYear(int64_t year, TIME_ZONE_INFORMATION& zone) {
  zone = {};
  LocalPeriod first;
  const std::vector<Transition> changes = TransitionsInYear(year, first);
  if (changes.empty()) {
    // The bias fields count whole minutes, so an offset with odd seconds cannot be expressed.
    if (!IsWholeMinutes(first.offsetSeconds)) return false;
    zone.Bias = static_cast<LONG>(-first.offsetSeconds / 60);
    CopyName(first.name, zone.StandardName);
    CopyName(first.name, zone.DaylightName);
    return true;
  }
  // The second change must undo the first; otherwise the year has more than two offsets, or does
  // not end on the one it began with.
  if (changes.size() != 2 || changes[0].after.offsetSeconds != changes[1].before.offsetSeconds ||
      changes[0].before.offsetSeconds != changes[1].after.offsetSeconds) {
    return false;
  }
  // Daylight time is the period with the larger offset, whatever the zone
  // data calls it.
  const bool firstIsDaylightStart = changes[0].after.offsetSeconds > changes[0].before.offsetSeconds;
  const Transition& daylightStart = firstIsDaylightStart ? changes[0] : changes[1];
  const Transition& daylightEnd = firstIsDaylightStart ? changes[1] : changes[0];
  const long standardOffset = daylightStart.before.offsetSeconds;
  const long daylightOffset = daylightStart.after.offsetSeconds;
  if (!IsWholeMinutes(standardOffset) || !IsWholeMinutes(daylightOffset)) return false;
  // The sign turns round, since the C library gives local minus universal time. Offsets of -18000
  // and -14400 seconds become a bias of 300 and a daylight bias of -60. The standard bias stays 0
  // from the reset at the top.
  zone.Bias = static_cast<LONG>(-standardOffset / 60);
  zone.DaylightBias = static_cast<LONG>(-(daylightOffset - standardOffset) / 60);
  CopyName(daylightStart.before.name, zone.StandardName);
  CopyName(daylightStart.after.name, zone.DaylightName);
  // Each rule is read with the offset that holds before its change, the same convention
  // IsDaylightAt uses to turn it back into universal time.
  zone.DaylightDate = RuleOf(daylightStart.moment, standardOffset);
  zone.StandardDate = RuleOf(daylightEnd.moment, daylightOffset);
  return true;
}

// Reading the zone data takes a few hundred probes, so the description is
// kept until the setting or the year changes.
struct ZoneDescription {
  // Empty when TZ is not set, which keeps that case apart from a TZ set to an empty string.
  std::optional<std::string> setting;
  int64_t year = 0;
  // A failed description is kept too, so an unsuitable zone is not probed again on each call.
  bool valid = false;
  TIME_ZONE_INFORMATION zone{};
};

// Fills `zone` with a copy and returns whether it is usable. The lock covers both the check and
// the refill of the shared cache, so threads do not see a half-written description.
bool DescribeSystemZone(TIME_ZONE_INFORMATION& zone) {
  static std::mutex mutex;
  static std::optional<ZoneDescription> cached;
  std::lock_guard lock(mutex);
  // Makes the C library take up a changed TZ before it is asked for local time; localtime_r is not
  // required to do so itself.
  tzset();
  const char* setting = std::getenv("TZ");
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  ZoneDescription current;
  if (setting != nullptr) current.setting = setting;
  current.year = local.tm_year + 1900LL;
  if (!cached || cached->setting != current.setting || cached->year != current.year) {
    current.valid = DescribeZoneInYear(current.year, current.zone);
    cached = current;
  }
  zone = cached->zone;
  return cached->valid;
}

// Conversions still work for a zone that cannot be described: they then take
// the C library's offset at the moment itself.
int64_t CLibraryOffsetTicks(int64_t universalTicks) {
  const time_t moment = static_cast<time_t>((universalTicks - kUnixEpochTicks) / kTicksPerSecond);
  return PeriodAt(moment).offsetSeconds * kTicksPerSecond;
}

int64_t SystemUniversalToLocal(int64_t universalTicks) {
  TIME_ZONE_INFORMATION zone;
  if (DescribeSystemZone(zone)) return UniversalToLocal(zone, universalTicks);
  return universalTicks + CLibraryOffsetTicks(universalTicks);
}

int64_t SystemLocalToUniversal(int64_t localTicks) {
  TIME_ZONE_INFORMATION zone;
  if (DescribeSystemZone(zone)) return LocalToUniversal(zone, localTicks);
  // The offset depends on the universal time being sought. The first lookup treats the local time
  // as if it were universal, which gives a moment close to the right one; the second takes the
  // offset at that moment.
  const int64_t guess = localTicks - CLibraryOffsetTicks(localTicks);
  return localTicks - CLibraryOffsetTicks(guess);
}

bool IsFileTimeRange(int64_t ticks) { return ticks >= 0; }

// A shift by the zone's bias; a day of headroom keeps it from overflowing.
BOOL ShiftFileTime(const FILETIME* from, FILETIME* to, int64_t (*shift)(int64_t)) {
  if (from == nullptr || to == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const std::optional<int64_t> ticks = ValidTicks(*from);
  if (!ticks || *ticks > kMaxFileTimeTicks - kTicksPerDay) return Fail(ERROR_INVALID_PARAMETER);
  const int64_t shifted = shift(*ticks);
  // A shift towards the west can take a time in the first hours of 1601 below zero, which a
  // FILETIME cannot hold.
  if (!IsFileTimeRange(shifted)) return Fail(ERROR_INVALID_PARAMETER);
  *to = FileTimeOf(shifted);
  return TRUE;
}

}  // namespace

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime) {
  if (systemTime == nullptr || fileTime == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const std::optional<int64_t> ticks = TicksFromSystemTime(*systemTime);
  if (!ticks) return Fail(ERROR_INVALID_PARAMETER);
  *fileTime = FileTimeOf(*ticks);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
  if (fileTime == nullptr || systemTime == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const std::optional<int64_t> ticks = ValidTicks(*fileTime);
  if (!ticks) return Fail(ERROR_INVALID_PARAMETER);
  *systemTime = SystemTimeFromTicks(*ticks);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
  return ShiftFileTime(fileTime, localFileTime, SystemUniversalToLocal);
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime) {
  return ShiftFileTime(localFileTime, fileTime, SystemLocalToUniversal);
}

void GetSystemTime(SYSTEMTIME* systemTime) { *systemTime = SystemTimeFromTicks(CurrentTicks()); }

void GetLocalTime(SYSTEMTIME* systemTime) {
  *systemTime = SystemTimeFromTicks(SystemUniversalToLocal(CurrentTicks()));
}

void GetSystemTimeAsFileTime(FILETIME* fileTime) { *fileTime = FileTimeOf(CurrentTicks()); }

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* zone) {
  if (zone == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  if (!DescribeSystemZone(*zone)) {
    *zone = {};
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  // Not an error: the zone has been filled in but has no daylight saving.
  if (!HasDaylightRule(*zone)) return TIME_ZONE_ID_UNKNOWN;
  return IsDaylightAt(*zone, CurrentTicks()) ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone,
                                     const SYSTEMTIME* universalTime, SYSTEMTIME* localTime) {
  if (universalTime == nullptr || localTime == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Declared outside the branch because `zone` may point to it for the rest of the function.
  TIME_ZONE_INFORMATION systemZone;
  if (zone == nullptr) {
    if (!DescribeSystemZone(systemZone)) return Fail(ERROR_INVALID_PARAMETER);
    zone = &systemZone;
  }
  // A zone from the caller may hold any values, and its month is used as a table index later, so
  // the rules are checked before the conversion.
  if (!IsDescribable(*zone)) return Fail(ERROR_INVALID_PARAMETER);
  const std::optional<int64_t> ticks = TicksFromSystemTime(*universalTime);
  if (!ticks) return Fail(ERROR_INVALID_PARAMETER);
  const int64_t local = UniversalToLocal(*zone, *ticks);
  if (!IsFileTimeRange(local)) return Fail(ERROR_INVALID_PARAMETER);
  *localTime = SystemTimeFromTicks(local);
  return TRUE;
}
