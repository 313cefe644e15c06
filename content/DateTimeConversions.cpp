/*
 * Converts item times from UTC to local time and into arrays of six numbers, seconds first. Both
 * DateTimeUtcToLocal and SetDateTimeOffsets go through CaDateTimeConvert, but the first rewrites
 * the whole record and the second only its two offsets.
 */
#include "content/DateTimeConversions.h"

#include <cstring>

#include "RuvResultCodes.h"
#include "core/TimeHelpers.h"

namespace {

// Month and year are copied as they stand, unlike in DateTimeToTm.
void CopyFields(const ITEM_DATE_TIME& dateTime, uint32_t fields[6]) {
  fields[0] = dateTime.second;
  fields[1] = dateTime.minute;
  fields[2] = dateTime.hour;
  fields[3] = dateTime.day;
  fields[4] = dateTime.month;
  fields[5] = dateTime.year;
}

// The local form of the record's time and its zone numbers.
uint32_t Convert(const ITEM_DATE_TIME& dateTime, SYSTEMTIME& local, uint32_t zone[3]) {
  SYSTEMTIME universal{};
  universal.wYear = dateTime.year;
  universal.wMonth = dateTime.month;
  universal.wDay = dateTime.day;
  universal.wHour = dateTime.hour;
  universal.wMinute = dateTime.minute;
  universal.wSecond = dateTime.second;
  return CaDateTimeConvert(&universal, &local, zone);
}

}  // namespace

ITEM_DATE_TIME EmptyItemDateTime() {
  ITEM_DATE_TIME empty{};
  empty.size = sizeof(ITEM_DATE_TIME);
  return empty;
}

bool IsItemDateTimePresent(const ITEM_DATE_TIME& dateTime) {
  const ITEM_DATE_TIME empty = EmptyItemDateTime();
  // The size field takes part in the comparison, so only a record with the right size and zeros
  // elsewhere counts as absent.
  return std::memcmp(&dateTime, &empty, sizeof empty) != 0;
}

uint32_t CaDateTimeConvert(const SYSTEMTIME* universal, SYSTEMTIME* local, uint32_t zone[3]) {
  // Cleared before the input is read, so universal and local must not be the same object.
  if (local != nullptr) *local = SYSTEMTIME{};
  if (zone != nullptr) {
    zone[0] = ZoneStateUnknown;
    zone[1] = 0;
    zone[2] = 0;
  }
  // A conversion that fails before it writes leaves the numbers as set above.
  SYSTEMTIME converted{};
  TIME_ZONE_STATE state{ZoneStateUnknown, 0, 0};
  const uint32_t result = UtcToLocalTime(universal, &converted, &state);
  if (local != nullptr) *local = converted;
  if (zone != nullptr) {
    zone[0] = state.state;
    // Offsets are signed but travel as unsigned: -60 becomes 4294967236, and the callers' cast to
    // int32_t restores -60.
    zone[1] = static_cast<uint32_t>(state.offset);
    zone[2] = static_cast<uint32_t>(state.extraOffset);
  }
  return result;
}

uint32_t DateTimeUtcToLocal(ITEM_DATE_TIME* dateTime, uint32_t fields[6]) {
  // An absent time is no error, but fields is left unwritten, so the caller must set it
  // beforehand.
  if (!IsItemDateTimePresent(*dateTime)) return ResultOk;
  // Filled with the UTC values first, so that a failed conversion still leaves a usable time here
  // and the record unchanged.
  CopyFields(*dateTime, fields);
  SYSTEMTIME local{};
  uint32_t zone[3];
  const uint32_t result = Convert(*dateTime, local, zone);
  if (result != ResultOk) return result;
  dateTime->year = local.wYear;
  dateTime->month = static_cast<uint8_t>(local.wMonth);
  dateTime->day = static_cast<uint8_t>(local.wDay);
  dateTime->hour = static_cast<uint8_t>(local.wHour);
  dateTime->minute = static_cast<uint8_t>(local.wMinute);
  dateTime->second = static_cast<uint8_t>(local.wSecond);
  dateTime->utcOffset = static_cast<int32_t>(zone[1]);
  dateTime->periodOffset = static_cast<int32_t>(zone[2]);
  CopyFields(*dateTime, fields);
  return ResultOk;
}

void SetDateTimeOffsets(ITEM_DATE_TIME* dateTime) {
  SYSTEMTIME local{};
  uint32_t zone[3];
  if (Convert(*dateTime, local, zone) != ResultOk) return;
  dateTime->utcOffset = static_cast<int32_t>(zone[1]);
  dateTime->periodOffset = static_cast<int32_t>(zone[2]);
}

uint32_t DateTimeToTm(const ITEM_DATE_TIME* dateTime, uint32_t fields[6]) {
  fields[0] = dateTime->second;
  fields[1] = dateTime->minute;
  fields[2] = dateTime->hour;
  fields[3] = dateTime->day;
  // Months count from 0 and years from 1900, as in struct tm: March 2024 gives 2 and 124. The
  // arithmetic is unsigned, so month 0 wraps to 4294967295.
  fields[4] = dateTime->month - 1u;
  fields[5] = dateTime->year - 1900u;
  return ResultOk;
}
