// Service-centre time stamps (seven octets of swapped semi-octets) and the
// seconds-since-1980 form of the first family's message file names.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/Types.h"

struct SMS_TIME_FIELDS {
  int32_t second;
  int32_t minute;
  int32_t hour;
  int32_t day;
  int32_t month;  // 1-12
  int32_t year;   // four digits
};
static_assert(sizeof(SMS_TIME_FIELDS) == 24);

inline constexpr uint32_t kSmsTimeStampOctets = 7;

// Octets 0-5 from the fields; octet 6 gets `zone` ORed in: bit 7 the sign
// (west of Greenwich), bits 0-6 the quarter hours. 2 for a short buffer, a
// null pointer, a year outside 2000 to 2099, another field beyond two digits
// or a zone above 79 quarter hours; 1 otherwise.
uint8_t EncodeServiceCentreTimeStamp(const SMS_TIME_FIELDS* fields, uint8_t zone, uint32_t size, uint8_t* out);
// The six fields as written in the stamp. 1, or 2 for a short or null stamp
// and for one whose digits are not all decimal (nothing is written then).
uint8_t DecodeServiceCentreTimeStamp(uint32_t size, const uint8_t* stamp, SMS_TIME_FIELDS* out);
// The six fields moved to universal time by the stamp's zone; *zone, when
// given, the zone's quarter hours without the sign. 2 as above.
uint8_t DecodeServiceCentreTimeStampLocal(uint32_t size, const uint8_t* stamp, SMS_TIME_FIELDS* out,
                                          uint16_t* zone);

// Seconds from 1980-01-01 00:00:00 local standard time to the given local
// time, which is normalised in place; truncated to 32 bits. Callers may pass
// a flag, which is not used.
uint32_t SecondsSince1980(struct tm* local, uint8_t unused = 0);
// The local broken-down time of `seconds` counted from 1980-01-01 00:00:00
// local standard time (mode 1, added in 32-bit arithmetic) or from 1970-01-01
// 00:00:00 UTC (any other mode). *out is left alone when the time cannot be
// converted.
void TimeFromSecondsSince1980(uint32_t seconds, struct tm* out, uint8_t mode);

namespace content::sms {

// The time value of a stamp: its wall-clock time read as local standard time,
// minus 900 seconds per quarter hour of its zone. A stamp that names no real
// date (the seven zero octets among them, and any stamp with a digit that is
// not decimal) has the time value 0.
struct StampTime {
  uint32_t value;
  int8_t zone;  // quarter hours, negative west of Greenwich
};
StampTime ReadTimeStamp(const uint8_t stamp[kSmsTimeStampOctets]);
// The inverse of ReadTimeStamp: value 0 gives seven zero octets. False for a
// time outside 2000 to 2099 or a zone above 79 quarter hours.
bool WriteTimeStamp(StampTime time, uint8_t stamp[kSmsTimeStampOctets]);

// The time value of hour, minute and second of 1980-01-01 in local standard
// time (the enhanced validity period's relative form), and back.
uint32_t ReadEnhancedValidityTime(const uint8_t octets[3]);
void WriteEnhancedValidityTime(uint32_t value, uint8_t octets[3]);

}  // namespace content::sms
