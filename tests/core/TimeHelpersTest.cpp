/*
 * Checks the time helpers against dates worked out beforehand: month tables, the day a daylight
 * rule falls on, the zone state of a moment, local time, and timestamps written and read back.
 * Small builders make the SYSTEMTIME values, and tables of cases feed loops that name the failing
 * row with SCOPED_TRACE. Tests that need a certain system zone hold a ZoneScope, which changes the
 * TZ variable of the whole process. They therefore must not share the process with threads that
 * read the environment or the zone at the same time.
 */
#include "core/TimeHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "RuvResultCodes.h"
#include "platform/Text.h"

namespace {

// Runs a test under a fixed zone and puts the old one back.
class ZoneScope {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // no longer be valid once the variable changes. Without tzset the C library could go on using
  // the zone it read earlier.
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    // A variable that was not set is removed again rather than set to empty text, since the C
    // library tells the two apart.
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all.
  std::optional<std::string> previous_;
};

// POSIX zone text counts offsets westwards, so CET-1 is one hour ahead of UTC. Daylight time runs
// from the last Sunday of March at 02:00, the default hour, to the last Sunday of October at
// 03:00.
constexpr char kCentralEurope[] = "CET-1CEST,M3.5.0,M10.5.0/3";
// Ten hours ahead of UTC, with daylight time from the first Sunday of October to the first Sunday
// of April, so that it spans the turn of the year.
constexpr char kSouthEastAustralia[] = "AEST-10AEDT,M10.1.0,M4.1.0/3";

// The third member of SYSTEMTIME is the weekday, which stays 0 here whatever the date is.
SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0) {
  return SYSTEMTIME{year, month, 0, day, hour, minute, second, 0};
}

// Year 0 marks a rule that recurs. The day member then holds the occurrence of the weekday in the
// month, where 5 means the last one and weekday 0 is Sunday.
SYSTEMTIME Rule(WORD month, WORD weekday, WORD occurrence, WORD hour = 2) {
  return SYSTEMTIME{0, month, weekday, occurrence, hour, 0, 0, 0};
}

std::u16string Stamp(const SYSTEMTIME& time, uint32_t withSuffix) {
  WCHAR buffer[kTimestampLength] = {};
  EXPECT_EQ(FormatTimestamp(&time, withSuffix, buffer), ResultOk);
  return buffer;
}

// Covers the century rule: 2100 is no leap year but 2000 is, so 31 + 29 = 60 days come before
// March 2000. Month 13 yields 0 days instead of failing. Weekdays count from Sunday as 0, so
// Friday 1 March 2024 gives 5.
TEST(Calendar, MonthTablesAndWeekdays) {
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(2024, 3), 31);
  EXPECT_EQ(DaysInMonth(2100, 2), 28);
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_EQ(DaysBeforeMonth(2000, 3), 60);
  EXPECT_EQ(DaysBeforeMonth(2023, 3), 59);
  EXPECT_EQ(DaysInMonth(2024, 13), 0);
  EXPECT_EQ(WeekdayOfFirstOfMonth(1901, 1), 2);
  EXPECT_EQ(WeekdayOfFirstOfMonth(2000, 1), 6);
  EXPECT_EQ(WeekdayOfFirstOfMonth(2024, 3), 5);
}

struct TransitionCase {
  SYSTEMTIME rule;
  WORD year;
  WORD day;
};
// Occurrence 5 must fall back when the month has only four such days. March 2024 starts on a
// Friday, so its Sundays run 3, 10, 17, 24, 31 and the fifth exists. March 2012 starts on a
// Thursday, its Sundays start on the 4th, and a fifth would be day 32, so 25 is expected.
const TransitionCase kTransitionCases[] = {
    {Rule(3, 0, 5), 2024, 31}, {Rule(3, 0, 5), 2012, 25}, {Rule(3, 0, 5), 2028, 26},
    {Rule(3, 0, 5), 2029, 25}, {Rule(4, 0, 1), 2007, 1},  {Rule(10, 0, 5), 2024, 27},
    {Rule(2, 4, 5), 2024, 29}, {Rule(11, 0, 1), 2099, 1},
};

TEST(TransitionDate, DayInMonthRules) {
  for (const TransitionCase& c : kTransitionCases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.rule.wMonth << " occurrence " << c.rule.wDay);
    SYSTEMTIME out{};
    ASSERT_EQ(GetTransitionDate(&out, &c.rule, c.year), ResultOk);
    EXPECT_EQ(out.wYear, c.year);
    EXPECT_EQ(out.wMonth, c.rule.wMonth);
    EXPECT_EQ(out.wDay, c.day);
    EXPECT_EQ(out.wDayOfWeek, c.rule.wDayOfWeek);
    EXPECT_EQ(out.wHour, c.rule.wHour);
  }
}

// The years 1901 to 2099 have a leap year every fourth year without exception, so weekdays repeat
// every 28 years there. 1900 and 2100 break that pattern and lie just outside.
TEST(TransitionDate, YearsOutsideTheCycleAndAbsoluteRulesAreRefused) {
  const SYSTEMTIME rule = Rule(3, 0, 5);
  // Odd but recognisable contents, so the checks below can tell an output left alone from one that
  // was cleared.
  SYSTEMTIME out = Time(1, 2, 3);
  EXPECT_EQ(GetTransitionDate(&out, &rule, 2100), ErrorBadArgument);
  EXPECT_EQ(GetTransitionDate(&out, &rule, 1900), ErrorBadArgument);
  EXPECT_EQ(out.wYear, 1);  // untouched
  // A year other than 0 makes this a single fixed date instead of a recurring rule.
  const SYSTEMTIME absolute = {2024, 3, 0, 31, 2, 0, 0, 0};
  EXPECT_EQ(GetTransitionDate(&out, &absolute, 2024), ErrorBadArgument);
  EXPECT_EQ(out.wYear, 0);  // cleared
  EXPECT_EQ(GetTransitionDate(nullptr, &rule, 2024), ErrorBadPointer);
  EXPECT_EQ(GetTransitionDate(&out, nullptr, 2024), ErrorBadPointer);
}

TEST(ZoneState, DaylightInsideAndAcrossTheYear) {
  TIME_ZONE_INFORMATION north{};
  north.StandardDate = Rule(10, 0, 5, 3);
  north.DaylightDate = Rule(3, 0, 5, 2);
  // In the south daylight time starts in October and ends in March, so the start lies after the
  // end within one calendar year. January and December must both count as daylight, which a plain
  // check for start < time < end would miss.
  TIME_ZONE_INFORMATION south{};
  south.StandardDate = Rule(3, 0, 5, 3);
  south.DaylightDate = Rule(10, 0, 5, 2);
  const SYSTEMTIME january = Time(2024, 1, 15, 12);
  const SYSTEMTIME june = Time(2024, 6, 15, 12);
  const SYSTEMTIME december = Time(2024, 12, 15, 12);
  EXPECT_EQ(GetZoneState(&north, &june), ZoneStateDaylight);
  EXPECT_EQ(GetZoneState(&north, &december), ZoneStateStandard);
  EXPECT_EQ(GetZoneState(&north, &january), ZoneStateStandard);
  EXPECT_EQ(GetZoneState(&south, &january), ZoneStateDaylight);
  EXPECT_EQ(GetZoneState(&south, &december), ZoneStateDaylight);
  EXPECT_EQ(GetZoneState(&south, &june), ZoneStateStandard);
  // A moment equal to a transition is standard time.
  EXPECT_EQ(GetZoneState(&north, &(const SYSTEMTIME&)Time(2024, 3, 31, 2)), ZoneStateStandard);
  // One second past the transition is enough to change the state. The cast to a const reference
  // allows the address of the temporary to be taken, and the temporary lives until the end of the
  // statement.
  EXPECT_EQ(GetZoneState(&north, &(const SYSTEMTIME&)Time(2024, 3, 31, 2, 0, 1)), ZoneStateDaylight);
  // Rules that are all zero describe a zone without daylight time.
  TIME_ZONE_INFORMATION none{};
  EXPECT_EQ(GetZoneState(&none, &june), ZoneStateNone);
}

// The month decides before the day: 31 January sorts before 1 February although 31 is greater than
// 1. A null argument returns the error code through the same int32_t as the order.
TEST(ZoneState, CompareSystemTimesOrdersFieldByField) {
  const SYSTEMTIME a = Time(2024, 1, 31, 23, 59, 59);
  const SYSTEMTIME b = Time(2024, 2, 1);
  EXPECT_EQ(CompareSystemTimes(&a, &b), -1);
  EXPECT_EQ(CompareSystemTimes(&b, &a), 1);
  EXPECT_EQ(CompareSystemTimes(&a, &a), 0);
  EXPECT_EQ(CompareSystemTimes(nullptr, &a), static_cast<int32_t>(ErrorBadPointer));
}

// The offsets in `state` are minutes ahead of UTC, and `extraOffset` is what daylight time adds to
// `offset`.
struct LocalCase {
  const char* zone;
  SYSTEMTIME universal;
  SYSTEMTIME local;
  TIME_ZONE_STATE state;
};
const LocalCase kLocalCases[] = {
    {"UTC0", Time(2024, 7, 1, 12), Time(2024, 7, 1, 12), {ZoneStateNone, 0, 0}},
    {"JST-9", Time(2024, 7, 1, 20), Time(2024, 7, 1, 20), {ZoneStateNone, 540, 0}},
    {kCentralEurope, Time(2024, 7, 1, 12), Time(2024, 7, 1, 14), {ZoneStateDaylight, 60, 60}},
    {kCentralEurope, Time(2024, 1, 15, 23, 30), Time(2024, 1, 16, 0, 30), {ZoneStateStandard, 60, 0}},
    {kSouthEastAustralia, Time(2024, 1, 15, 0), Time(2024, 1, 15, 11), {ZoneStateDaylight, 600, 60}},
    {kSouthEastAustralia, Time(2024, 7, 15, 0), Time(2024, 7, 15, 10), {ZoneStateStandard, 600, 0}},
};

TEST(UtcToLocalTime, StateAndOffsetsOfTheSystemZone) {
  for (const LocalCase& c : kLocalCases) {
    SCOPED_TRACE(c.zone);
    // Built inside the loop, so the old zone is back before the next case starts, and also when an
    // ASSERT leaves the test early.
    ZoneScope zone(c.zone);
    SYSTEMTIME local{};
    TIME_ZONE_STATE state{};
    ASSERT_EQ(UtcToLocalTime(&c.universal, &local, &state), ResultOk);
    EXPECT_EQ(CompareSystemTimes(&local, &c.local), 0)
        << local.wYear << "-" << local.wMonth << "-" << local.wDay << " " << local.wHour << ":" << local.wMinute;
    EXPECT_EQ(state.state, c.state.state);
    EXPECT_EQ(state.offset, c.state.offset);
    EXPECT_EQ(state.extraOffset, c.state.extraOffset);
  }
  SYSTEMTIME local{};
  TIME_ZONE_STATE state{};
  EXPECT_EQ(UtcToLocalTime(nullptr, &local, &state), ErrorBadPointer);
  EXPECT_EQ(UtcToLocalTime(&kLocalCases[0].universal, &local, nullptr), ErrorBadPointer);
}

// A zone whose offset is not a whole number of minutes has no description
// as the platform gives zones, so the zone cannot be read.
TEST(UtcToLocalTime, ZoneThatCannotBeReadIsNotAvailable) {
  // The offset is 30 seconds.
  ZoneScope zone("ODD-0:00:30");
  const SYSTEMTIME universal = Time(2024, 6, 1, 12);
  SYSTEMTIME local{};
  TIME_ZONE_STATE state{};
  EXPECT_EQ(UtcToLocalTime(&universal, &local, &state), ErrorNotAvailable);
}

TEST(Timestamp, TextForms) {
  ZoneScope zone(kCentralEurope);
  const SYSTEMTIME endOfJanuary = Time(2024, 1, 31, 23, 59, 59);
  EXPECT_EQ(Stamp(endOfJanuary, 1), u"20240131T235959Z");
  // Without the suffix the stamp is in local time: one hour is added in winter, which carries
  // 23:59:59 into the next day and month. The July stamp below gains two hours.
  EXPECT_EQ(Stamp(endOfJanuary, 0), u"20240201T005959");
  EXPECT_EQ(Stamp(Time(2024, 7, 1, 12), 0), u"20240701T140000");
  // Fields beyond their ranges never overrun the buffer.
  const SYSTEMTIME wild = {65535, 65535, 0, 65535, 65535, 65535, 65535, 0};
  // The text fills the buffer up to the terminator and no further.
  EXPECT_EQ(Stamp(wild, 1).size(), kTimestampLength - 1);
  FILETIME fileTime{};
  ASSERT_TRUE(SystemTimeToFileTime(&endOfJanuary, &fileTime));
  WCHAR buffer[kTimestampLength] = {};
  ASSERT_EQ(FileTimeToTimestamp(&fileTime, 0, buffer), ResultOk);
  EXPECT_EQ(std::u16string(buffer), u"20240131T235959Z");
  EXPECT_EQ(FileTimeToTimestamp(nullptr, 1, buffer), ErrorBadPointer);
  EXPECT_EQ(FormatTimestamp(&endOfJanuary, 1, nullptr), ErrorBadPointer);
  ASSERT_EQ(CurrentTimestamp(buffer), ResultOk);
  // Eight date digits, the T and six time digits, with no suffix, so the parse below must report
  // local time.
  EXPECT_EQ(std::u16string(buffer).size(), 15u);
  SYSTEMTIME parsed{};
  uint32_t universal = 7;
  EXPECT_EQ(ParseTimestamp(buffer, &parsed, &universal), ResultOk);
  EXPECT_EQ(universal, 0u);
}

struct ParseCase {
  const char16_t* text;
  uint32_t result;
  uint32_t universal;
  SYSTEMTIME parsed;
};
// A sign uses up one of the four places of the year, so "+024" is read as 24, while the space
// before "2024" leaves the year whole. Fields read before a failure are kept: "20240131T2359"
// fails but still delivers the hour and minute. An ending other than Z or z is ignored and the
// stamp counts as local.
const ParseCase kParseCases[] = {
    {u"20240131T235959Z", ResultOk, 1, Time(2024, 1, 31, 23, 59, 59)},
    {u"20240131T235959z", ResultOk, 1, Time(2024, 1, 31, 23, 59, 59)},
    {u"20240131T235959", ResultOk, 0, Time(2024, 1, 31, 23, 59, 59)},
    {u"20240131T235959X", ResultOk, 0, Time(2024, 1, 31, 23, 59, 59)},
    {u"20240131T235959\u00C9", ResultOk, 0, Time(2024, 1, 31, 23, 59, 59)},
    {u"20240131T2359", ErrorUnexpected, 0, Time(2024, 1, 31, 23, 59, 0)},
    // Each number may start with white space or a sign, which counts towards
    // its width.
    {u" 20240131T235959Z", ResultOk, 1, Time(2024, 1, 31, 23, 59, 59)},
    {u"+0240131T 235959Z", ResultOk, 1, Time(24, 1, 31, 23, 59, 59)},
    // "-0" is read as the month, "1" as the day, and "-" is not the "T".
    {u"2024-01-31", ErrorUnexpected, 0, Time(2024, 0, 1)},
    {u"", ErrorUnexpected, 0, Time(0, 0, 0)},
};

TEST(Timestamp, ParsesSixNumbersAndTheSuffix) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(platform::ToUtf8(c.text));
    SYSTEMTIME parsed{};
    // 7 is neither valid answer, so a match proves that the parser wrote the flag, on failure too.
    uint32_t universal = 7;
    EXPECT_EQ(ParseTimestamp(c.text, &parsed, &universal), c.result);
    EXPECT_EQ(universal, c.universal);
    EXPECT_EQ(CompareSystemTimes(&parsed, &c.parsed), 0);
  }
  SYSTEMTIME parsed{};
  uint32_t universal = 0;
  EXPECT_EQ(ParseTimestamp(nullptr, &parsed, &universal), ErrorBadPointer);
  EXPECT_EQ(ParseTimestamp(u"20240131T235959", &parsed, nullptr), ErrorBadPointer);
}

TEST(Timestamp, LocalStampsBecomeUniversalTime) {
  ZoneScope zone(kCentralEurope);
  SYSTEMTIME out{};
  // 14:00 in July is two hours ahead of UTC, which gives 12:00. With the Z below, 14:00 is taken
  // as it stands.
  ASSERT_EQ(TimestampToFileTime(u"20240701T140000", &out), ResultOk);
  EXPECT_EQ(CompareSystemTimes(&out, &(const SYSTEMTIME&)Time(2024, 7, 1, 12)), 0);
  ASSERT_EQ(TimestampToFileTime(u"20240701T140000Z", &out), ResultOk);
  EXPECT_EQ(CompareSystemTimes(&out, &(const SYSTEMTIME&)Time(2024, 7, 1, 14)), 0);
  EXPECT_EQ(TimestampToFileTime(u"2024", &out), ErrorUnexpected);
  // A stamp written without suffix reads back as the same moment.
  const SYSTEMTIME moment = Time(2024, 10, 27, 0, 30);
  // 00:30 UTC is 02:30 in daylight time, half an hour before the clocks go back at 01:00 UTC. The
  // local time 02:30 occurs twice that night, and reading it back must choose the first one.
  const std::u16string local = Stamp(moment, 0);
  ASSERT_EQ(TimestampToFileTime(local.c_str(), &out), ResultOk);
  EXPECT_EQ(SystemTimeToU64(&out), SystemTimeToU64(&moment));
}

}  // namespace
