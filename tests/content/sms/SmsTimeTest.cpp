/*
 * Checks the conversions between seven-octet SMS time stamps and three other forms: 32-bit time
 * values, calendar fields, and seconds counted from 1980. The table-driven tests name the current
 * row in a trace, so a failure points at its case. Where the process's time zone affects the
 * result, a ScopedTimeZone is built before the first conversion and must live until the last one.
 * Several outputs start with marker values, which reveal both octets left unwritten and writes
 * made by a refused call.
 */
#include "content/sms/SmsTime.h"

#include <gtest/gtest.h>

#include <ctime>

#include "testsupport/SmsTestSupport.h"

using namespace sms_test;
using content::sms::ReadTimeStamp;
using content::sms::StampTime;
using content::sms::WriteTimeStamp;

namespace {

// The zone counts quarter hours, positive east of Greenwich and negative west of it.
struct StampCase {
  const char* what;
  Bytes stamp;
  int64_t wallClock;  // the stamp's own time read as universal time
  int8_t zone;
};

// Each octet holds two decimal digits with the low half first, so 0x62 is 26 and 0x21 is 12. In
// the zone octet the top bit of the low half is the west sign: 0x0A has units 0, tens 2 and the
// sign, which gives -20, and 0x9F gives -79.
const StampCase kStamps[] = {
    {"east of Greenwich", {0x99, 0x30, 0x92, 0x51, 0x61, 0x95, 0x80}, Universal(2099, 3, 29, 15, 16, 59), 8},
    {"west of Greenwich", {0x62, 0x21, 0x62, 0x31, 0x54, 0x70, 0x0A}, Universal(2026, 12, 26, 13, 45, 7), -20},
    {"Greenwich", {0x00, 0x10, 0x10, 0x00, 0x00, 0x00, 0x00}, Universal(2000, 1, 1, 0, 0, 0), 0},
    {"largest zone", {0x52, 0x60, 0x03, 0x32, 0x95, 0x95, 0x9F}, Universal(2025, 6, 30, 23, 59, 59), -79},
};

// Each zone of the PC: the stamp is read as local standard time there.
struct PcZone {
  const char* tz;
  int64_t standardBiasSeconds;  // universal minus local standard time
};
// The bias is positive west of Greenwich: New York adds 18000 seconds and Kolkata takes away
// 19800. Kolkata's half hour would expose a conversion that counts in whole hours.
const PcZone kPcZones[] = {{"UTC", 0}, {"America/New_York", 5 * 3600}, {"Asia/Kolkata", -(5 * 3600 + 1800)}};

TEST(SmsTimeStamp, ReadsAndWritesTimeValuesInEveryZone) {
  for (const PcZone& pc : kPcZones) {
    const ScopedTimeZone zone(pc.tz);
    for (const StampCase& c : kStamps) {
      SCOPED_TRACE(testing::Message() << pc.tz << ": " << c.what);
      const StampTime read = ReadTimeStamp(c.stamp.data());
      EXPECT_EQ(read.zone, c.zone);
      // The wall clock is shifted by the stamp's own zone, 900 seconds a quarter hour, and by the
      // PC's standard bias. For the first stamp in New York that is 18000 - 7200, so 10800 seconds
      // above the wall clock. The value must stay unsigned, because 2099 lies beyond what a signed
      // 32-bit time can hold.
      EXPECT_EQ(read.value, static_cast<uint32_t>(c.wallClock + pc.standardBiasSeconds - 900 * c.zone));
      Bytes written(kSmsTimeStampOctets, 0xEE);
      // Writing has to undo the same bias that reading applied, so both calls run inside one
      // scoped zone.
      ASSERT_TRUE(WriteTimeStamp(read, written.data()));
      EXPECT_EQ(written, c.stamp);
    }
  }
}

// The value 0 is kept for "no time" in both directions, and writing it drops the zone of 12 as
// well. No time zone is set, since none of these results depends on one.
TEST(SmsTimeStamp, ZeroIsNoTime) {
  const Bytes zeros(kSmsTimeStampOctets, 0);
  EXPECT_EQ(ReadTimeStamp(zeros.data()).value, 0u);
  Bytes written(kSmsTimeStampOctets, 0xEE);
  ASSERT_TRUE(WriteTimeStamp({0, 12}, written.data()));
  EXPECT_EQ(written, zeros);
  // A stamp that names no real date has no time either.
  const Bytes month13 = {0x52, 0x31, 0x10, 0x00, 0x00, 0x00, 0x00};
  // The first three octets read as year 25, month 13, day 1.
  EXPECT_EQ(ReadTimeStamp(month13.data()).value, 0u);
}

// Digits above 9 name no date, also where the number they make would look
// like one (0xA0 reads as 10 minutes).
TEST(SmsTimeStamp, DigitsThatAreNotDecimalAreNoDate) {
  const ScopedTimeZone zone("UTC");
  struct Case {
    const char* what;
    Bytes stamp;
  };
  // In the last three rows one octet alone is bad, so it must be the cause of the refusal. Taken
  // as numbers, 0x0B would be 11 tens, year 110, and the zone 0xA0 would be 10 quarter hours.
  const Case cases[] = {
      {"every octet 0xFF", Bytes(kSmsTimeStampOctets, 0xFF)},
      {"a minute of 0xA0", {0x62, 0x21, 0x62, 0x31, 0xA0, 0x70, 0x00}},
      {"a year of 0x0B", {0x0B, 0x21, 0x62, 0x31, 0x54, 0x70, 0x00}},
      {"a zone whose units are 0xA", {0x62, 0x21, 0x62, 0x31, 0x54, 0x70, 0xA0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadTimeStamp(c.stamp.data()).value, 0u);
    // The members run from second to year, so the 6 is the year that has to survive both refused
    // calls.
    SMS_TIME_FIELDS fields{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(DecodeServiceCentreTimeStamp(kSmsTimeStampOctets, c.stamp.data(), &fields), 2);
    uint16_t quarterHours = 0xEEEE;
    EXPECT_EQ(DecodeServiceCentreTimeStampLocal(kSmsTimeStampOctets, c.stamp.data(), &fields, &quarterHours), 2);
    EXPECT_EQ(fields.year, 6) << "nothing written";
    EXPECT_EQ(quarterHours, 0xEEEE);
  }
}

TEST(SmsTimeStamp, RefusesTimesTheFieldsCannotHold) {
  const ScopedTimeZone zone("UTC");
  struct Case {
    const char* what;
    StampTime time;
  };
  // Two year digits reach from 2000 to 2099, and the zone's tens have three bits beside the sign,
  // so 79 is the largest count. The times themselves fit in 32 bits (2100 begins at 4102444800),
  // so it is the stamp's range that rules them out.
  const Case cases[] = {
      {"year 2100", {static_cast<uint32_t>(Universal(2100, 1, 1, 0, 0, 0)), 0}},
      {"year 1999", {static_cast<uint32_t>(Universal(1999, 12, 31, 23, 59, 59)), 0}},
      {"zone of 80 quarter hours east", {static_cast<uint32_t>(Universal(2030, 1, 1, 0, 0, 0)), 80}},
      {"zone of 80 quarter hours west", {static_cast<uint32_t>(Universal(2030, 1, 1, 0, 0, 0)), -80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t stamp[kSmsTimeStampOctets];
    EXPECT_FALSE(WriteTimeStamp(c.time, stamp));
  }
}

TEST(ServiceCentreTimeStamp, EncodesFieldsWithTheCallersZone) {
  struct Case {
    const char* what;
    uint8_t zone;
    uint8_t zoneOctet;
  };
  // The caller's zone has the west sign in its top bit and a binary count below it: 0x94 is 20
  // west and becomes 0x0A, and 0x4F is 79 east and becomes 0x97.
  const Case cases[] = {
      {"no zone", 0x00, 0x00},
      {"eight quarter hours west", 0x88, 0x88},
      {"twenty quarter hours east", 0x14, 0x02},
      {"twenty quarter hours west", 0x94, 0x0A},
      {"seventy-nine east", 0x4F, 0x97},
  };
  const SMS_TIME_FIELDS fields{7, 45, 13, 26, 12, 2026};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stamp(kSmsTimeStampOctets, 0);
    EXPECT_EQ(EncodeServiceCentreTimeStamp(&fields, c.zone, kSmsTimeStampOctets, stamp.data()), 1);
    // The first six octets are the same for each zone: the fields are written as given and not
    // moved to universal time.
    EXPECT_EQ(stamp, (Bytes{0x62, 0x21, 0x62, 0x31, 0x54, 0x70, c.zoneOctet}));
  }
  EXPECT_EQ(fields.year, 2026) << "the caller's fields stay as they are";
}

TEST(ServiceCentreTimeStamp, EncodingRefusesWhatItCannotWrite) {
  struct Case {
    const char* what;
    SMS_TIME_FIELDS fields;
    uint8_t zone;
    uint32_t size;
  };
  // The zone 0xD0 is the west sign plus 80, one more than the stamp can hold.
  const Case cases[] = {
      {"short buffer", {0, 0, 0, 1, 1, 2020}, 0, 6},
      {"year 1999", {0, 0, 0, 1, 1, 1999}, 0, 7},
      {"year 2100", {0, 0, 0, 1, 1, 2100}, 0, 7},
      {"three-digit field", {0, 0, 100, 1, 1, 2020}, 0, 7},
      {"negative field", {-1, 0, 0, 1, 1, 2020}, 0, 7},
      {"zone of 80 quarter hours", {0, 0, 0, 1, 1, 2020}, 0xD0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The buffer has seven octets even where the size passed is 6, so a write beyond the stated
    // size would show as a changed octet.
    Bytes stamp(kSmsTimeStampOctets, 0x5A);
    EXPECT_EQ(EncodeServiceCentreTimeStamp(&c.fields, c.zone, c.size, stamp.data()), 2);
    EXPECT_EQ(stamp, Bytes(kSmsTimeStampOctets, 0x5A)) << "nothing written";
  }
  uint8_t stamp[kSmsTimeStampOctets] = {};
  EXPECT_EQ(EncodeServiceCentreTimeStamp(nullptr, 0, 7, stamp), 2);
}

TEST(ServiceCentreTimeStamp, DecodesFieldsAsWrittenAndInUniversalTime) {
  struct Case {
    const char* what;
    Bytes stamp;
    SMS_TIME_FIELDS written;
    SMS_TIME_FIELDS universal;
    uint16_t zone;
  };
  // Universal time is the written time less an eastern zone or plus a western one: 23:30 on 31
  // December with 20 quarter hours west is 04:30 on 1 January. The expected zone is the bare
  // count, so west also gives 20, without a sign.
  const Case cases[] = {
      {"east", {0x99, 0x30, 0x92, 0x51, 0x61, 0x95, 0x80}, {59, 16, 15, 29, 3, 2099}, {59, 16, 13, 29, 3, 2099}, 8},
      {"west", {0x62, 0x21, 0x62, 0x31, 0x54, 0x70, 0x0A}, {7, 45, 13, 26, 12, 2026}, {7, 45, 18, 26, 12, 2026}, 20},
      {"west across the year", {0x62, 0x21, 0x13, 0x32, 0x03, 0x00, 0x0A}, {0, 30, 23, 31, 12, 2026},
       {0, 30, 4, 1, 1, 2027}, 20},
      {"east across the month", {0x52, 0x30, 0x10, 0x00, 0x03, 0x00, 0x40}, {0, 30, 0, 1, 3, 2025},
       {0, 30, 23, 28, 2, 2025}, 4},
  };
  const auto same = [](const SMS_TIME_FIELDS& a, const SMS_TIME_FIELDS& b) {
    return a.second == b.second && a.minute == b.minute && a.hour == b.hour && a.day == b.day &&
           a.month == b.month && a.year == b.year;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SMS_TIME_FIELDS fields{};
    EXPECT_EQ(DecodeServiceCentreTimeStamp(kSmsTimeStampOctets, c.stamp.data(), &fields), 1);
    EXPECT_TRUE(same(fields, c.written));
    uint16_t zone = 0xFFFF;
    EXPECT_EQ(DecodeServiceCentreTimeStampLocal(kSmsTimeStampOctets, c.stamp.data(), &fields, &zone), 1);
    EXPECT_TRUE(same(fields, c.universal));
    EXPECT_EQ(zone, c.zone);
  }
  SMS_TIME_FIELDS fields{};
  // The stamp is valid here, so the size of 6 alone causes the refusal.
  EXPECT_EQ(DecodeServiceCentreTimeStamp(6, kStamps[0].stamp.data(), &fields), 2);
  EXPECT_EQ(DecodeServiceCentreTimeStampLocal(7, nullptr, &fields, nullptr), 2);
}

TEST(SecondsSince1980, CountsFromLocalStandardMidnight) {
  struct Case {
    const char* tz;
    tm local;
    int64_t seconds;
    int isDaylight;
  };
  // The count follows the local clock in standard time. Noon in Berlin on 1 July 2024 is 10:00
  // universal; adding the standard hour gives 11:00, one hour behind the summer wall clock.
  const int64_t base = Universal(1980, 1, 1, 0, 0, 0);
  const Case cases[] = {
      {"UTC", CalendarFields(1980, 1, 1, 0, 0, 10), 10, 0},
      {"UTC", CalendarFields(2026, 12, 26, 13, 45, 7), Universal(2026, 12, 26, 13, 45, 7) - base, 0},
      {"Europe/Berlin", CalendarFields(1980, 1, 1, 1, 0, 0), 3600, 0},
      {"Europe/Berlin", CalendarFields(2024, 7, 1, 12, 0, 0), Universal(2024, 7, 1, 10, 0, 0) - base + 3600, 1},
      {"America/New_York", CalendarFields(2024, 1, 15, 8, 30, 0), Universal(2024, 1, 15, 13, 30, 0) - base - 18000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    const ScopedTimeZone zone(c.tz);
    // The call writes to its argument, so it gets a copy and the table row stays intact for the
    // comparisons below.
    tm local = c.local;
    const uint32_t seconds = SecondsSince1980(&local);
    EXPECT_EQ(seconds, static_cast<uint32_t>(c.seconds));
    EXPECT_EQ(local.tm_isdst, c.isDaylight);
    tm back{};
    // Mode 1 reverses the count, and it has to restore the summer hour together with the daylight
    // flag.
    TimeFromSecondsSince1980(seconds, &back, 1);
    EXPECT_EQ(back.tm_year, c.local.tm_year);
    EXPECT_EQ(back.tm_mon, c.local.tm_mon);
    EXPECT_EQ(back.tm_mday, c.local.tm_mday);
    EXPECT_EQ(back.tm_hour, c.local.tm_hour);
    EXPECT_EQ(back.tm_min, c.local.tm_min);
    EXPECT_EQ(back.tm_sec, c.local.tm_sec);
    EXPECT_EQ(back.tm_isdst, c.isDaylight);
  }
}

TEST(SecondsSince1980, NormalisesTheCallersFields) {
  const ScopedTimeZone zone("UTC");
  // Month 13 of 2023 is January 2024, its day 32 is 1 February, and hour 24 moves on to 2
  // February, a Friday. The day of the year counts from 0, hence 32.
  tm local = CalendarFields(2023, 13, 32, 24, 0, 0);  // month 13, day 32, hour 24
  SecondsSince1980(&local);
  EXPECT_EQ(local.tm_year, 2024 - 1900);
  EXPECT_EQ(local.tm_mon, 1);
  EXPECT_EQ(local.tm_mday, 2);
  EXPECT_EQ(local.tm_hour, 0);
  EXPECT_EQ(local.tm_wday, 5);
  EXPECT_EQ(local.tm_yday, 32);
}

TEST(SecondsSince1980, OtherModesTakeTheSecondsAsTimeValues) {
  const ScopedTimeZone zone("UTC");
  tm out{};
  // This moment is 1000000000 seconds after the start of 1970. With mode 0 the number is taken
  // from there and not from 1980.
  TimeFromSecondsSince1980(static_cast<uint32_t>(Universal(2001, 9, 9, 1, 46, 40)), &out, 0);
  EXPECT_EQ(out.tm_year, 101);
  EXPECT_EQ(out.tm_mon, 8);
  EXPECT_EQ(out.tm_mday, 9);
  EXPECT_EQ(out.tm_hour, 1);
  EXPECT_EQ(out.tm_min, 46);
  EXPECT_EQ(out.tm_sec, 40);
  EXPECT_EQ(out.tm_wday, 0);
  // Nothing is asserted: the test passes if the call returns with a null result pointer.
  TimeFromSecondsSince1980(0, nullptr, 1);
}

}  // namespace
