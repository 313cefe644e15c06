/*
 * Checks conversions between calendar fields, 100-nanosecond tick counts and local time against
 * tables of fixed answers and against the running clock. Helpers build, compare and print the
 * values, and the table tests feed them through the platform functions in both directions. Tests
 * of the process's own zone derive from ZoneTest, which changes the TZ environment variable and
 * restores it, so they share process-wide state and must not run side by side in threads. Tests
 * that pass a filled TIME_ZONE_INFORMATION do not depend on TZ.
 */
#include "platform/Time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/LastError.h"

namespace {

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// For 1970-01-01 the halves 0x019DB1DE and 0xD53E8000 join to 116444736000000000.
uint64_t Ticks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The inverse of Ticks. The initialiser relies on the low half being the first member:
// 0x8000000000000000 gives low 0 and high 0x80000000.
FILETIME FileTime(uint64_t ticks) {
  return {static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
}

// Stores the fields unchecked, so that impossible dates can be built for the refusal tests.
// wDayOfWeek stays 0 whatever the date is.
SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0,
                WORD milliseconds = 0) {
  SYSTEMTIME time{};
  time.wYear = year;
  time.wMonth = month;
  time.wDay = day;
  time.wHour = hour;
  time.wMinute = minute;
  time.wSecond = second;
  time.wMilliseconds = milliseconds;
  return time;
}

// Leaves wDayOfWeek out: Time() leaves it 0 while a conversion fills in the real weekday, so
// comparing it would fail for equal moments.
bool SameMoment(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
         a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

// Even with five digits in each of the seven WORD fields the text takes 41 characters and its
// terminator, so 64 bytes suffice for the out-of-range values too.
std::string Text(const SYSTEMTIME& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

// Sets TZ for one test and gives the previous setting back afterwards.
class ZoneTest : public testing::Test {
 protected:
  void SetUp() override {
    // The text is copied because a later setenv may invalidate the pointer getenv returned. An
    // unset variable leaves previous_ without a value.
    if (const char* previous = std::getenv("TZ")) previous_ = previous;
  }
  void TearDown() override {
    // A variable that was not set before is removed instead of being set to an empty text, which
    // the C library treats differently. tzset comes last because it reads the variable as it then
    // stands.
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // Changes the environment only and makes no tzset call, so the functions under test have to
  // notice the new zone themselves, even when one test switches zones repeatedly.
  static void UseZone(const char* zone) { ::setenv("TZ", zone, 1); }

 private:
  std::optional<std::string> previous_;
};

// ticks counts 100-nanosecond steps since 1 January 1601, and dayOfWeek counts from Sunday as 0,
// so that first day, a Monday, has 1.
struct CalendarCase {
  SYSTEMTIME time;
  uint64_t ticks;
  WORD dayOfWeek;
};

// 1970 lies 134774 days after 1601, and 134774 * 864000000000 gives its 116444736000000000 ticks.
// A millisecond is 10000 ticks, which is why the .999 rows end 10000 short of a full second. The
// year 2000 row covers a century year that does have a 29 February.
const CalendarCase kCalendarCases[] = {
    {Time(1601, 1, 1), 0, 1},
    {Time(1970, 1, 1), 116444736000000000ULL, 4},
    {Time(2000, 2, 29, 23, 59, 59, 999), 125963423999990000ULL, 2},
    {Time(2024, 12, 31, 12, 0, 0), 133801200000000000ULL, 2},
    {Time(9999, 12, 31, 23, 59, 59, 999), 2650467743999990000ULL, 5},
};

TEST(Time, SystemTimeAndFileTimeConvertBothWays) {
  for (const auto& c : kCalendarCases) {
    SCOPED_TRACE(Text(c.time));
    FILETIME fileTime{};
    // An assertion, since the checks below would be meaningless without a converted value; a
    // failure here ends the whole loop.
    ASSERT_TRUE(SystemTimeToFileTime(&c.time, &fileTime));
    EXPECT_EQ(Ticks(fileTime), c.ticks);
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&fileTime, &back));
    EXPECT_TRUE(SameMoment(back, c.time)) << Text(back);
    // The weekday must come from the conversion: the input row carried 0 in that field.
    EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek);
  }
}

TEST(Time, SystemTimeOutOfRangeIsRefused) {
  // Each entry breaks one rule: a year before 1601, 29 February outside a leap year, month 13, 31
  // April, day 0, hour 24, minute 60, second 60 and millisecond 1000.
  const SYSTEMTIME refused[] = {
      Time(1600, 12, 31), Time(2023, 2, 29), Time(2024, 13, 1), Time(2024, 4, 31),
      Time(2024, 1, 0),   Time(2024, 1, 1, 24), Time(2024, 1, 1, 0, 60),
      Time(2024, 1, 1, 0, 0, 60), Time(2024, 1, 1, 0, 0, 0, 1000),
  };
  for (const auto& time : refused) {
    SCOPED_TRACE(Text(time));
    FILETIME fileTime{};
    EXPECT_FALSE(SystemTimeToFileTime(&time, &fileTime));
  }
  // The smallest count with the top bit set, which would be negative if read as a signed 64-bit
  // number.
  FILETIME tooLarge = FileTime(0x8000000000000000ULL);
  SYSTEMTIME out{};
  EXPECT_FALSE(FileTimeToSystemTime(&tooLarge, &out));
}

// Brackets the GetSystemTime reading between two tick readings, so the order of the three calls
// matters. The clock must not be set back while the test runs.
TEST(Time, SystemClockFormsAgree) {
  FILETIME before{};
  GetSystemTimeAsFileTime(&before);
  SYSTEMTIME now{};
  GetSystemTime(&now);
  FILETIME after{};
  GetSystemTimeAsFileTime(&after);
  FILETIME nowAsFileTime{};
  ASSERT_TRUE(SystemTimeToFileTime(&now, &nowAsFileTime));
  // GetSystemTime drops the sub-millisecond part.
  EXPECT_GE(Ticks(nowAsFileTime) + 10000, Ticks(before));
  // No allowance is needed on this side, since dropping the fraction can only move the reading
  // earlier.
  EXPECT_LE(Ticks(nowAsFileTime), Ticks(after));
}

// Biases are minutes to add to local time to reach universal time, so zones east of Greenwich have
// negative ones. daylightBias is added to bias in the daylight period: Berlin in summer is -60 +
// -60 = -120, two hours ahead.
struct ZoneCase {
  const char* zone;
  DWORD answerKind;  // TIME_ZONE_ID_UNKNOWN, or any other value for a daylight rule
  LONG bias;
  LONG daylightBias;
  SYSTEMTIME daylightDate;
  SYSTEMTIME standardDate;
};

// Builds the recurring form of a change date: year 0, a weekday (Sunday here) and its occurrence
// in the month, with 5 meaning the last one. Rule(3, 5, 2) is the last Sunday in March at 02:00.
SYSTEMTIME Rule(WORD month, WORD week, WORD hour) {
  SYSTEMTIME rule{};
  rule.wMonth = month;
  rule.wDayOfWeek = 0;
  rule.wDay = week;
  rule.wHour = hour;
  return rule;
}

// The hour of a rule is the wall-clock time in force just before the change, hence 2 and 3 for
// Berlin although both changes happen at 01:00 universal time. Sydney's daylight period starts in
// October and ends in April, so it spans the new year. The row with a bare rule string names no
// hour and gets the POSIX default of 02:00. TIME_ZONE_ID_STANDARD here merely marks a zone with
// rules.
const ZoneCase kZoneCases[] = {
    {"Europe/Berlin", TIME_ZONE_ID_STANDARD, -60, -60, Rule(3, 5, 2), Rule(10, 5, 3)},
    {"Australia/Sydney", TIME_ZONE_ID_STANDARD, -600, -60, Rule(10, 1, 2), Rule(4, 1, 3)},
    {"America/New_York", TIME_ZONE_ID_STANDARD, 300, -60, Rule(3, 2, 2), Rule(11, 1, 2)},
    // The zone data counts Irish summer time as standard time; the platform's
    // form calls the period with the larger offset daylight time.
    {"Europe/Dublin", TIME_ZONE_ID_STANDARD, 0, -60, Rule(3, 5, 1), Rule(10, 5, 2)},
    {"EST5EDT,M3.2.0,M11.1.0", TIME_ZONE_ID_STANDARD, 300, -60, Rule(3, 2, 2), Rule(11, 1, 2)},
    {"Asia/Tokyo", TIME_ZONE_ID_UNKNOWN, -540, 0, {}, {}},
    {"UTC0", TIME_ZONE_ID_UNKNOWN, 0, 0, {}, {}},
};

// For a zone without changes the expected value is all zeros, so this also checks that month 0,
// the mark of an absent rule, is reported.
void ExpectRule(const SYSTEMTIME& actual, const SYSTEMTIME& expected) {
  EXPECT_EQ(actual.wYear, 0);
  EXPECT_EQ(actual.wMonth, expected.wMonth);
  EXPECT_EQ(actual.wDayOfWeek, expected.wDayOfWeek);
  EXPECT_EQ(actual.wDay, expected.wDay);
  EXPECT_EQ(actual.wHour, expected.wHour);
  EXPECT_EQ(actual.wMinute, 0);
  EXPECT_EQ(actual.wSecond, 0);
}

TEST_F(ZoneTest, DescribesTheZoneAsBiasAndDayInMonthRules) {
  for (const auto& c : kZoneCases) {
    SCOPED_TRACE(c.zone);
    UseZone(c.zone);
    TIME_ZONE_INFORMATION zone{};
    const DWORD answer = GetTimeZoneInformation(&zone);
    EXPECT_EQ(zone.Bias, c.bias);
    EXPECT_EQ(zone.StandardBias, 0);
    EXPECT_EQ(zone.DaylightBias, c.daylightBias);
    ExpectRule(zone.DaylightDate, c.daylightDate);
    ExpectRule(zone.StandardDate, c.standardDate);
    // Without a daylight rule there is one possible answer, and no current period to work out.
    if (c.answerKind == TIME_ZONE_ID_UNKNOWN) {
      EXPECT_EQ(answer, TIME_ZONE_ID_UNKNOWN);
      continue;
    }
    // Which of the two periods is in force depends on today's date: compare
    // with the C library's own view of this moment.
    const time_t now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff is in seconds east and Bias in minutes west, so -60 * Bias is the standard offset.
    // Berlin gives 3600, and a summer offset of 7200 differs from it. Offsets are compared instead
    // of tm_isdst because the flag would be the wrong way round for Dublin.
    const bool daylightNow = local.tm_gmtoff != -60L * zone.Bias;
    EXPECT_EQ(answer, daylightNow ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD);
  }
}

// Both names are expected whatever the season, and they are the zone's abbreviations, not long
// descriptions.
TEST_F(ZoneTest, NamesComeFromTheZone) {
  UseZone("Europe/Berlin");
  TIME_ZONE_INFORMATION zone{};
  GetTimeZoneInformation(&zone);
  EXPECT_EQ(std::u16string(zone.StandardName), u"CET");
  EXPECT_EQ(std::u16string(zone.DaylightName), u"CEST");
}

TEST_F(ZoneTest, ZoneOffByFractionsOfAMinuteIsInvalid) {
  // POSIX zone strings count westwards as positive, so this zone is 30 seconds ahead of universal
  // time. Bias holds whole minutes, and the call must refuse instead of rounding.
  UseZone("ODD-0:00:30");
  TIME_ZONE_INFORMATION zone{};
  EXPECT_EQ(GetTimeZoneInformation(&zone), TIME_ZONE_ID_INVALID);
}

// inRepeatedHour belongs on the later of the two moments that share a local time. The earlier one
// needs no flag, because reading its local time as daylight time leads back to it.
struct LocalCase {
  const char* zone;
  SYSTEMTIME universal;
  SYSTEMTIME local;
  bool inRepeatedHour = false;  // the local time names two moments
};

// Rows sit on both sides of a change. Berlin jumps from 01:59:59 to 03:00:00 at 01:00 universal
// time in March, and falls from 02:59:59 back to 02:00:00 in October. New rows need the universal
// time first and the expected local time second.
const LocalCase kLocalCases[] = {
    // Around the changes of 31 March and 27 October 2024 in Berlin.
    {"Europe/Berlin", Time(2024, 3, 31, 0, 59, 59), Time(2024, 3, 31, 1, 59, 59)},
    {"Europe/Berlin", Time(2024, 3, 31, 1, 0, 0), Time(2024, 3, 31, 3, 0, 0)},
    {"Europe/Berlin", Time(2024, 10, 27, 0, 59, 59), Time(2024, 10, 27, 2, 59, 59)},
    {"Europe/Berlin", Time(2024, 10, 27, 1, 0, 0), Time(2024, 10, 27, 2, 0, 0), true},
    {"Europe/Berlin", Time(2024, 12, 31, 23, 30, 0), Time(2025, 1, 1, 0, 30, 0)},
    // Sydney keeps daylight time across the turn of the year.
    {"Australia/Sydney", Time(2024, 1, 15, 12, 0, 0), Time(2024, 1, 15, 23, 0, 0)},
    {"Australia/Sydney", Time(2024, 4, 6, 15, 59, 59), Time(2024, 4, 7, 2, 59, 59)},
    {"Australia/Sydney", Time(2024, 4, 6, 16, 0, 0), Time(2024, 4, 7, 2, 0, 0), true},
    {"Australia/Sydney", Time(2024, 6, 15, 12, 0, 0), Time(2024, 6, 15, 22, 0, 0)},
    {"Australia/Sydney", Time(2024, 10, 5, 16, 0, 0), Time(2024, 10, 6, 3, 0, 0)},
    {"Asia/Tokyo", Time(2024, 6, 15, 20, 0, 0), Time(2024, 6, 16, 5, 0, 0)},
    {"UTC0", Time(2024, 6, 15, 20, 0, 0), Time(2024, 6, 15, 20, 0, 0)},
};

// Sends each row along two routes, one on calendar fields and one on tick counts, and expects the
// same local time from both. The offset has to be the one in force on the date converted, not
// today's.
TEST_F(ZoneTest, UniversalToLocalFollowsTheZoneRules) {
  for (const auto& c : kLocalCases) {
    SCOPED_TRACE(std::string(c.zone) + " " + Text(c.universal));
    UseZone(c.zone);
    SYSTEMTIME local{};
    // A null zone stands for the process's current one, here the one just put into TZ.
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &c.universal, &local));
    EXPECT_TRUE(SameMoment(local, c.local)) << Text(local);

    FILETIME universalFile{};
    FILETIME localFile{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.universal, &universalFile));
    ASSERT_TRUE(FileTimeToLocalFileTime(&universalFile, &localFile));
    SYSTEMTIME viaFileTime{};
    ASSERT_TRUE(FileTimeToSystemTime(&localFile, &viaFileTime));
    EXPECT_TRUE(SameMoment(viaFileTime, c.local)) << Text(viaFileTime);
  }
}

TEST_F(ZoneTest, LocalFileTimeRoundTripGivesTheMomentBack) {
  for (const auto& c : kLocalCases) {
    // The later moment of a repeated hour cannot come back: 01:00 universal time on 27 October is
    // 02:00 in Berlin, which is read as daylight time and gives 00:00.
    if (c.inRepeatedHour) continue;
    SCOPED_TRACE(std::string(c.zone) + " " + Text(c.universal));
    UseZone(c.zone);
    FILETIME universal{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.universal, &universal));
    FILETIME local{};
    FILETIME back{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&universal, &local));
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(Ticks(back), Ticks(universal));
  }
}

// 02:30 on this night happens twice, at 00:30 and at 01:30 universal time; the earlier, daylight
// reading is the required one.
TEST_F(ZoneTest, RepeatedLocalHourIsReadAsDaylightTime) {
  UseZone("Europe/Berlin");
  const SYSTEMTIME repeated = Time(2024, 10, 27, 2, 30, 0);
  FILETIME local{};
  FILETIME universal{};
  // This conversion applies no zone, it just packs the fields, so the result is a local tick
  // count.
  ASSERT_TRUE(SystemTimeToFileTime(&repeated, &local));
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &universal));
  SYSTEMTIME result{};
  ASSERT_TRUE(FileTimeToSystemTime(&universal, &result));
  EXPECT_TRUE(SameMoment(result, Time(2024, 10, 27, 0, 30, 0))) << Text(result);
}

TEST_F(ZoneTest, LocalClockMatchesTheZone) {
  // Tokyo has no daylight rule, so its offset can be written as a constant that holds all year.
  UseZone("Asia/Tokyo");
  FILETIME before{};
  GetSystemTimeAsFileTime(&before);
  SYSTEMTIME local{};
  GetLocalTime(&local);
  FILETIME localFile{};
  ASSERT_TRUE(SystemTimeToFileTime(&local, &localFile));
  // 9 * 3600 seconds at 10000000 ticks each make 324000000000 ticks.
  const uint64_t nineHours = 9ULL * 3600 * 10'000'000;
  EXPECT_GE(Ticks(localFile) + 10000, Ticks(before) + nineHours);
  // There is no second clock reading to bound the local one, so an hour of slack is given for the
  // time between the two calls.
  EXPECT_LE(Ticks(localFile), Ticks(before) + nineHours + 3600ULL * 10'000'000);
}

TEST(Time, GivenZoneWithSouthernRulesConvertsEitherSideOfTheYear) {
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = 180;  // three hours behind universal time
  zone.DaylightBias = -60;
  // Daylight time starts in October and ends in February, so the start month is the larger one and
  // January falls inside the period.
  zone.DaylightDate = Rule(10, 2, 0);
  zone.StandardDate = Rule(2, 3, 0);
  const SYSTEMTIME januaryNoon = Time(2024, 1, 10, 12, 0, 0);
  SYSTEMTIME local{};
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&zone, &januaryNoon, &local));
  // In January the bias is 180 - 60 = 120 minutes, so noon becomes 10:00. In June 180 applies
  // alone and noon becomes 09:00.
  EXPECT_TRUE(SameMoment(local, Time(2024, 1, 10, 10, 0, 0))) << Text(local);
  const SYSTEMTIME juneNoon = Time(2024, 6, 10, 12, 0, 0);
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&zone, &juneNoon, &local));
  EXPECT_TRUE(SameMoment(local, Time(2024, 6, 10, 9, 0, 0))) << Text(local);
}

// Without a daylight-saving rule only Bias applies: the standard bias belongs
// to the standard period of a zone that has both.
TEST(Time, GivenZoneWithoutRulesUsesOnlyItsBias) {
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = -120;
  zone.StandardBias = 30;
  zone.DaylightBias = -60;
  const SYSTEMTIME noon = Time(2024, 6, 10, 12, 0, 0);
  SYSTEMTIME local{};
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&zone, &noon, &local));
  // Bias -120 puts noon at 14:00. Adding the standard bias would give 13:30, and adding the
  // daylight bias 15:00.
  EXPECT_TRUE(SameMoment(local, Time(2024, 6, 10, 14, 0, 0))) << Text(local);
}

// A daylight date with no standard date to end it describes no zone.
TEST(Time, DaylightDateWithoutStandardDateIsRefused) {
  TIME_ZONE_INFORMATION zone{};
  zone.DaylightBias = -60;
  zone.DaylightDate = Rule(3, 5, 2);
  const SYSTEMTIME noon = Time(2024, 6, 10, 12, 0, 0);
  SYSTEMTIME local{};
  // Clears the error first, so that a value left by an earlier call cannot satisfy the check
  // below.
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(&zone, &noon, &local));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Time, RuleOutsideTheDayInMonthFormIsRefused) {
  TIME_ZONE_INFORMATION zone{};
  // Week 0 is the sole fault: occurrences run from 1 to 5, and the standard date is valid.
  zone.DaylightDate = Rule(3, 0, 2);
  zone.StandardDate = Rule(10, 5, 3);
  const SYSTEMTIME noon = Time(2024, 6, 10, 12, 0, 0);
  SYSTEMTIME local{};
  EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(&zone, &noon, &local));
}

}  // namespace
