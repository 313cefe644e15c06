/*
 * Converts SMS time stamps, written as swapped decimal digits, and counts of seconds to calendar
 * fields and back. Calendar arithmetic goes through Windows file times: fields become
 * 100-nanosecond ticks, then seconds since 1970, and come back the same way once an offset is
 * applied. Time values include the machine's standard-time bias and leave out daylight saving, so
 * they depend on the zone set on the machine. ReadTimeStamp and WriteTimeStamp apply that bias and
 * the stamp's zone with opposite signs, so a change to one needs the matching change to the other.
 */
#include "content/sms/SmsTime.h"

#include <cstdlib>
#include <optional>

#include "core/TimeHelpers.h"
#include "platform/Time.h"

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
// Ticks from the file-time epoch, 1601-01-01, to 1970-01-01.
constexpr int64_t kUnixEpochTicks = 116'444'736'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;
constexpr int kQuarterHourSeconds = 900;
// The tens digit has three bits, so 7 tens and 9 units are the most a stamp's zone can carry.
constexpr int kMaxZoneQuarterHours = 79;
constexpr uint8_t kZoneWestBit = 0x08;
constexpr uint8_t kCallerZoneWestBit = 0x80;

// The low half holds the tens: 0x32 gives 2 * 10 + 3 = 23. Digits above 9 are not rejected here;
// HasDecimalDigits does that.
uint8_t SwappedToNumber(uint8_t octet) { return static_cast<uint8_t>((octet & 0x0F) * 10 + (octet >> 4)); }
// Needs a value of 0 to 99: 23 gives 0x32, but 100 would put a 10 into the tens half.
uint8_t NumberToSwapped(int32_t value) { return static_cast<uint8_t>(((value % 10) << 4) | (value / 10)); }

// Tens in bits 0-2, units in bits 4-7, the sign in bit 3.
uint8_t ZoneMagnitude(uint8_t octet) { return static_cast<uint8_t>((octet & 0x07) * 10 + (octet >> 4)); }
// 32 quarter hours west give 3 | 0x20 | 0x08 = 0x2B. A magnitude above 79 would spill its tens
// into the sign bit.
uint8_t ZoneOctet(uint8_t magnitude, bool west) {
  return static_cast<uint8_t>((magnitude / 10) | ((magnitude % 10) << 4) | (west ? kZoneWestBit : 0));
}

FILETIME FileTimeOf(int64_t ticks) {
  return {static_cast<DWORD>(static_cast<uint64_t>(ticks)), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
}
int64_t TicksOf(const FILETIME& time) { return static_cast<int64_t>(FileTimeToU64(&time)); }

// Seconds since 1970 of a calendar time read as universal time; none when the
// fields name no real date.
std::optional<int64_t> UniversalSeconds(const SYSTEMTIME& time) {
  FILETIME file{};
  if (!SystemTimeToFileTime(&time, &file)) return std::nullopt;
  return (TicksOf(file) - kUnixEpochTicks) / kTicksPerSecond;
}

std::optional<SYSTEMTIME> CalendarOfUniversal(int64_t seconds) {
  const int64_t ticks = kUnixEpochTicks + seconds * kTicksPerSecond;
  // File times are unsigned, so a moment before 1601 would turn into one far in the future.
  if (ticks < 0) return std::nullopt;
  const FILETIME file = FileTimeOf(ticks);
  SYSTEMTIME time{};
  if (!FileTimeToSystemTime(&file, &time)) return std::nullopt;
  return time;
}

// The day of the week stays 0, which SystemTimeToFileTime ignores.
SYSTEMTIME CalendarTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  time.wHour = static_cast<WORD>(hour);
  time.wMinute = static_cast<WORD>(minute);
  time.wSecond = static_cast<WORD>(second);
  return time;
}

// Universal time minus local standard time, in seconds: the zone's bias
// without any daylight saving.
int64_t StandardBiasSeconds() {
  TIME_ZONE_INFORMATION zone{};
  GetTimeZoneInformation(&zone);
  const bool hasDaylight = zone.DaylightDate.wMonth != 0;
  // The biases are in minutes. A zone one hour east of Greenwich with a StandardBias of 0 has a
  // Bias of -60 and gives -3600.
  return (static_cast<int64_t>(zone.Bias) + (hasDaylight ? zone.StandardBias : 0)) * 60;
}

// The time value of 1980-01-01 00:00:00 local standard time.
int64_t Base1980Seconds() {
  // 315532800 on a machine set to UTC, 315529200 one hour east of it. The fixed date is valid, so
  // the optional holds a value.
  return *UniversalSeconds(CalendarTime(1980, 1, 1, 0, 0, 0)) + StandardBiasSeconds();
}

// Whether every digit of the six fields and of the zone is decimal. A stamp
// of other digits (seven 0xFF octets from a phone that keeps no time) names
// no date; read as numbers they would give fields such as 165.
bool HasDecimalDigits(const uint8_t* stamp) {
  for (uint32_t index = 0; index < kSmsTimeStampOctets - 1; ++index) {
    if ((stamp[index] & 0x0F) > 9 || (stamp[index] >> 4) > 9) return false;
  }
  // The low half of the zone octet mixes the sign with the tens, so a valid 0x2B has 11 there;
  // only the units can be checked.
  return (stamp[kSmsTimeStampOctets - 1] >> 4) <= 9;
}

// The stamp runs from year to second and the record from second to year, hence the falling
// indexes.
SMS_TIME_FIELDS FieldsOfStamp(const uint8_t* stamp) {
  return {SwappedToNumber(stamp[5]), SwappedToNumber(stamp[4]), SwappedToNumber(stamp[3]),
          SwappedToNumber(stamp[2]), SwappedToNumber(stamp[1]), 2000 + SwappedToNumber(stamp[0])};
}

SYSTEMTIME CalendarOfFields(const SMS_TIME_FIELDS& fields) {
  return CalendarTime(fields.year, fields.month, fields.day, fields.hour, fields.minute, fields.second);
}

bool IsTwoDigits(int32_t value) { return value >= 0 && value <= 99; }

void WriteTm(const SYSTEMTIME& local, bool daylight, struct tm* out) {
  out->tm_sec = local.wSecond;
  out->tm_min = local.wMinute;
  out->tm_hour = local.wHour;
  out->tm_mday = local.wDay;
  out->tm_mon = local.wMonth - 1;
  out->tm_year = local.wYear - 1900;
  out->tm_wday = local.wDayOfWeek;
  out->tm_yday = DaysBeforeMonth(local.wYear, local.wMonth) + local.wDay - 1;
  out->tm_isdst = daylight ? 1 : 0;
}

// The local calendar time of a universal moment, and whether daylight saving
// applies to it.
bool LocalCalendar(int64_t universalTicks, SYSTEMTIME& local, bool& daylight) {
  if (universalTicks < 0) return false;
  const FILETIME universal = FileTimeOf(universalTicks);
  FILETIME localFile{};
  if (!FileTimeToLocalFileTime(&universal, &localFile) || !FileTimeToSystemTime(&localFile, &local)) return false;
  // Daylight saving is inferred from the offset the system applied: one hour east of Greenwich,
  // -7200 against a standard bias of -3600 sets the flag.
  const int64_t biasSeconds = (universalTicks - TicksOf(localFile)) / kTicksPerSecond;
  daylight = biasSeconds != StandardBiasSeconds();
  return true;
}

}  // namespace

uint8_t EncodeServiceCentreTimeStamp(const SMS_TIME_FIELDS* fields, uint8_t zone, uint32_t size, uint8_t* out) {
  if (fields == nullptr || out == nullptr || size < kSmsTimeStampOctets) return 2;
  const int32_t values[6] = {fields->year - 2000, fields->month, fields->day,
                             fields->hour,        fields->minute, fields->second};
  // Everything is checked before the first write, so a refused call leaves the buffer as it was.
  // Only the digit count is tested: a month of 13 passes.
  for (int32_t value : values) {
    if (!IsTwoDigits(value)) return 2;
  }
  const uint8_t magnitude = zone & 0x7F;
  if (magnitude > kMaxZoneQuarterHours) return 2;
  for (int index = 0; index < 6; ++index) out[index] = NumberToSwapped(values[index]);
  // Bits already set in octet 6 survive, so the caller has to clear it beforehand to get the bare
  // zone.
  out[6] |= ZoneOctet(magnitude, (zone & kCallerZoneWestBit) != 0);
  return 1;
}

uint8_t DecodeServiceCentreTimeStamp(uint32_t size, const uint8_t* stamp, SMS_TIME_FIELDS* out) {
  if (stamp == nullptr || out == nullptr || size < kSmsTimeStampOctets || !HasDecimalDigits(stamp)) return 2;
  *out = FieldsOfStamp(stamp);
  return 1;
}

uint8_t DecodeServiceCentreTimeStampLocal(uint32_t size, const uint8_t* stamp, SMS_TIME_FIELDS* out,
                                          uint16_t* zone) {
  if (stamp == nullptr || out == nullptr || size < kSmsTimeStampOctets || !HasDecimalDigits(stamp)) return 2;
  const SMS_TIME_FIELDS written = FieldsOfStamp(stamp);
  const uint8_t magnitude = ZoneMagnitude(stamp[6]);
  const bool west = (stamp[6] & kZoneWestBit) != 0;
  *out = written;
  if (zone != nullptr) *zone = magnitude;
  const std::optional<int64_t> seconds = UniversalSeconds(CalendarOfFields(written));
  // The fields as written are already in *out, so a stamp that names no real date still returns 1
  // with those fields unshifted.
  if (!seconds) return 1;
  const int64_t offset = static_cast<int64_t>(magnitude) * kQuarterHourSeconds;
  // Zones east of Greenwich run ahead of universal time: 12:00 with 4 quarter hours east becomes
  // 11:00, and with 4 west 13:00.
  const std::optional<SYSTEMTIME> universal = CalendarOfUniversal(west ? *seconds + offset : *seconds - offset);
  if (!universal) return 1;
  *out = {universal->wSecond, universal->wMinute, universal->wHour,
          universal->wDay,    universal->wMonth,  universal->wYear};
  return 1;
}

uint32_t SecondsSince1980(struct tm* local, uint8_t /*unused*/) {
  if (local == nullptr) return 0;
  // Months and days beyond their ranges carry over, as the runtime's
  // conversion normalises them.
  const int64_t monthIndex = static_cast<int64_t>(local->tm_year) * 12 + local->tm_mon;
  // Rounds down for negative indexes too, which keeps the month within 1 to 12: index -1 gives
  // year count -1 and month 12, December 1899.
  const int64_t yearCount = monthIndex >= 0 ? monthIndex / 12 : (monthIndex - 11) / 12;
  const int64_t month = monthIndex - yearCount * 12 + 1;
  const std::optional<int64_t> firstOfMonth =
      UniversalSeconds(CalendarTime(static_cast<int32_t>(yearCount + 1900), static_cast<int32_t>(month), 1, 0, 0, 0));
  if (!firstOfMonth) return 0;
  // Days, hours, minutes and seconds are simply added, so out-of-range ones carry over: day 0 is
  // the last day of the month before.
  const int64_t localSeconds = *firstOfMonth + (static_cast<int64_t>(local->tm_mday) - 1) * kSecondsPerDay +
                               static_cast<int64_t>(local->tm_hour) * 3600 + local->tm_min * 60LL + local->tm_sec;
  const int64_t localTicks = kUnixEpochTicks + localSeconds * kTicksPerSecond;
  if (localTicks < 0) return 0;
  const FILETIME localFile = FileTimeOf(localTicks);
  FILETIME universal{};
  if (!LocalFileTimeToFileTime(&localFile, &universal)) return 0;
  SYSTEMTIME normalised{};
  bool daylight = false;
  // Refills the caller's structure, weekday, day of the year and daylight flag included. The
  // incoming daylight flag is not read.
  if (LocalCalendar(TicksOf(universal), normalised, daylight)) WriteTm(normalised, daylight, local);
  const int64_t universalSeconds = (TicksOf(universal) - kUnixEpochTicks) / kTicksPerSecond;
  // A time before 1980 wraps around in 32 bits. A failed conversion returns 0, the same result as
  // the base moment itself.
  return static_cast<uint32_t>(universalSeconds - Base1980Seconds());
}

void TimeFromSecondsSince1980(uint32_t seconds, struct tm* out, uint8_t mode) {
  if (out == nullptr) return;
  const uint32_t value = mode == 1 ? static_cast<uint32_t>(Base1980Seconds()) + seconds : seconds;
  SYSTEMTIME local{};
  bool daylight = false;
  if (LocalCalendar(kUnixEpochTicks + static_cast<int64_t>(value) * kTicksPerSecond, local, daylight)) {
    WriteTm(local, daylight, out);
  }
}

namespace content::sms {

StampTime ReadTimeStamp(const uint8_t stamp[kSmsTimeStampOctets]) {
  const uint8_t magnitude = ZoneMagnitude(stamp[6]);
  const int8_t zone = static_cast<int8_t>((stamp[6] & kZoneWestBit) != 0 ? -magnitude : magnitude);
  // The zone is reported even when the date is unusable, so value 0 can come with a zone other
  // than 0.
  if (!HasDecimalDigits(stamp)) return {0, zone};
  const std::optional<int64_t> seconds = UniversalSeconds(CalendarOfFields(FieldsOfStamp(stamp)));
  if (!seconds) return {0, zone};
  const int64_t value = *seconds + StandardBiasSeconds() - static_cast<int64_t>(zone) * kQuarterHourSeconds;
  // Years 2000 to 2099 stay below 2^32 seconds, so the cast loses nothing.
  return {static_cast<uint32_t>(value), zone};
}

bool WriteTimeStamp(StampTime time, uint8_t stamp[kSmsTimeStampOctets]) {
  // Clearing first means that a failure also leaves seven zero octets.
  for (uint32_t index = 0; index < kSmsTimeStampOctets; ++index) stamp[index] = 0;
  // Zero means no date, so the zone is dropped; reading the result back finds month 0 and gives
  // value 0 again.
  if (time.value == 0) return true;
  const int magnitude = std::abs(static_cast<int>(time.zone));
  if (magnitude > kMaxZoneQuarterHours) return false;
  const int64_t wallClock = static_cast<int64_t>(time.value) +
                            static_cast<int64_t>(time.zone) * kQuarterHourSeconds - StandardBiasSeconds();
  const std::optional<SYSTEMTIME> fields = CalendarOfUniversal(wallClock);
  if (!fields || fields->wYear < 2000 || fields->wYear > 2099) return false;
  const int32_t values[6] = {fields->wYear - 2000, fields->wMonth,  fields->wDay,
                             fields->wHour,        fields->wMinute, fields->wSecond};
  for (int index = 0; index < 6; ++index) stamp[index] = NumberToSwapped(values[index]);
  stamp[6] = ZoneOctet(static_cast<uint8_t>(magnitude), time.zone < 0);
  return true;
}

// Octets 0x21, 0x03, 0x00 mean 12:30:00, or 45000 seconds; with the machine on UTC the result is
// 315577800. Digits and ranges are not checked.
uint32_t ReadEnhancedValidityTime(const uint8_t octets[3]) {
  const int64_t secondsOfDay =
      SwappedToNumber(octets[0]) * 3600LL + SwappedToNumber(octets[1]) * 60LL + SwappedToNumber(octets[2]);
  return static_cast<uint32_t>(Base1980Seconds() + secondsOfDay);
}

void WriteEnhancedValidityTime(uint32_t value, uint8_t octets[3]) {
  const int64_t wallClock = static_cast<int64_t>(value) - StandardBiasSeconds();
  // Only the time of day is kept. The second remainder lifts negative results: value 0 with a bias
  // of 18000 gives -18000, then 68400, or 19:00.
  const int64_t secondsOfDay = ((wallClock % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay;
  octets[0] = NumberToSwapped(static_cast<int32_t>(secondsOfDay / 3600));
  octets[1] = NumberToSwapped(static_cast<int32_t>(secondsOfDay / 60 % 60));
  octets[2] = NumberToSwapped(static_cast<int32_t>(secondsOfDay % 60));
}

}  // namespace content::sms
