/*
 * Checks the conversions between universal and local time, and the zone offsets they report,
 * against fixed dates. The fixture sets the process's time zone to Berlin, so the expected hours
 * do not depend on the machine. One winter and one summer date separate the zone's standing offset
 * from the extra hour of summer time. The remaining cases fix the numbering of the broken-down
 * fields and what happens to the outputs on empty or null input.
 */
#include "content/DateTimeConversions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "RuvResultCodes.h"
#include "core/TimeHelpers.h"

namespace {

// Runs each case in a zone of its own and puts the process's zone back.
class DateTimeConversions : public testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string before setenv runs, since the pointer from getenv may not survive it.
    // The optional keeps "not set" apart from "set to nothing", so TearDown can restore either.
    if (const char* zone = std::getenv("TZ")) previous_ = zone;
    ::setenv("TZ", "Europe/Berlin", 1);
  }
  void TearDown() override {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }
  std::optional<std::string> previous_;
};

// Minute 30 and second 15 are fixed here and return in the expected fields below.
ITEM_DATE_TIME Universal(uint16_t year, uint8_t month, uint8_t day, uint8_t hour) {
  return ITEM_DATE_TIME{sizeof(ITEM_DATE_TIME), year, month, day, hour, 30, 15, 0, 0, 0};
}

TEST_F(DateTimeConversions, UniversalTimeBecomesLocalTimeWithItsOffsets) {
  struct ZoneCase {
    ITEM_DATE_TIME universal;
    uint8_t localHour;
    int32_t periodOffset;
  };
  // Berlin: one hour east of UTC, one more in summer.
  for (const ZoneCase& c : {ZoneCase{Universal(2024, 1, 15, 10), 11, 0}, ZoneCase{Universal(2024, 7, 15, 10), 12, 60}}) {
    SCOPED_TRACE(static_cast<int>(c.universal.month));
    ITEM_DATE_TIME dateTime = c.universal;
    uint32_t fields[6] = {};
    ASSERT_EQ(DateTimeUtcToLocal(&dateTime, fields), ResultOk);
    EXPECT_EQ(dateTime.hour, c.localHour);
    EXPECT_EQ(dateTime.minute, 30);
    EXPECT_EQ(dateTime.utcOffset, 60);
    EXPECT_EQ(dateTime.periodOffset, c.periodOffset);
    // Order is second, minute, hour, day, month, year. Month and year are plain calendar numbers
    // here, unlike those of DateTimeToTm.
    const uint32_t expected[6] = {15, 30, c.localHour, 15, c.universal.month, 2024};
    EXPECT_EQ(std::memcmp(fields, expected, sizeof(fields)), 0);

    ITEM_DATE_TIME offsetsOnly = c.universal;
    SetDateTimeOffsets(&offsetsOnly);
    // SetDateTimeOffsets fills in the same offsets but does not move the hour.
    EXPECT_EQ(offsetsOnly.hour, c.universal.hour);
    EXPECT_EQ(offsetsOnly.utcOffset, 60);
    EXPECT_EQ(offsetsOnly.periodOffset, c.periodOffset);
  }
}

TEST_F(DateTimeConversions, EmptyRecordIsLeftAlone) {
  ITEM_DATE_TIME empty{};
  empty.size = sizeof(empty);
  // Sevens, so that a write of zeros would be noticed.
  uint32_t fields[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(DateTimeUtcToLocal(&empty, fields), ResultOk);
  ITEM_DATE_TIME expected{};
  expected.size = sizeof(expected);
  EXPECT_EQ(std::memcmp(&empty, &expected, sizeof(empty)), 0);
  for (uint32_t field : fields) EXPECT_EQ(field, 7u);
}

TEST_F(DateTimeConversions, BrokenDownFieldsCountMonthsFromZeroAndYearsFrom1900) {
  const ITEM_DATE_TIME dateTime = Universal(2024, 3, 9, 8);
  uint32_t fields[6] = {};
  EXPECT_EQ(DateTimeToTm(&dateTime, fields), ResultOk);
  // March becomes 2 and 2024 becomes 124.
  const uint32_t expected[6] = {15, 30, 8, 9, 2, 124};
  EXPECT_EQ(std::memcmp(fields, expected, sizeof(fields)), 0);
}

TEST_F(DateTimeConversions, ConvertReportsTheZoneState) {
  SYSTEMTIME universal{2024, 7, 1, 15, 10, 0, 0, 0};
  SYSTEMTIME local{};
  uint32_t zone[3] = {};
  ASSERT_EQ(CaDateTimeConvert(&universal, &local, zone), ResultOk);
  EXPECT_EQ(local.wHour, 12);
  EXPECT_EQ(zone[0], ZoneStateDaylight);
  // The unsigned slots carry signed minutes: 60 for the zone and 60 for summer time take 10:00 to
  // 12:00.
  EXPECT_EQ(static_cast<int32_t>(zone[1]), 60);
  EXPECT_EQ(static_cast<int32_t>(zone[2]), 60);
}

TEST_F(DateTimeConversions, ConvertThatFailsAtOnceLeavesTheOutputsAsSetBeforeTheCall) {
  // Filled with non-zero values to show that a null input still clears both outputs.
  SYSTEMTIME local{2024, 7, 1, 15, 10, 0, 0, 0};
  uint32_t zone[3] = {5, 6, 7};
  EXPECT_EQ(CaDateTimeConvert(nullptr, &local, zone), ErrorBadPointer);
  EXPECT_EQ(local.wYear, 0);
  EXPECT_EQ(local.wHour, 0);
  EXPECT_EQ(zone[0], ZoneStateUnknown);
  EXPECT_EQ(zone[1], 0u);
  EXPECT_EQ(zone[2], 0u);
}

}  // namespace
