// Conversions of the date-time records inside the content-access records
// between universal and local time.
#pragma once

#include <cstdint>

#include "RuvContentAccess.h"
#include "platform/Time.h"

// The record's time taken as universal time becomes local time, with the two
// zone numbers as its offsets; fields[0..5] get second, minute, hour, day,
// month and year (first of the record as given, then of the local time). The
// empty record is left as it is and answers 0; a failed conversion leaves the
// record unchanged and answers its result.
// The empty record: size 20, every other byte 0; it carries no time.
ITEM_DATE_TIME EmptyItemDateTime();
// Whether any of the 20 bytes differs from the empty record's.
bool IsItemDateTimePresent(const ITEM_DATE_TIME& dateTime);

uint32_t DateTimeUtcToLocal(ITEM_DATE_TIME* dateTime, uint32_t fields[6]);
// Only the two offsets of the conversion; nothing changes on failure.
void SetDateTimeOffsets(ITEM_DATE_TIME* dateTime);
// Second, minute, hour, day, month - 1, year - 1900.
uint32_t DateTimeToTm(const ITEM_DATE_TIME* dateTime, uint32_t fields[6]);
// The local time and the zone state, UTC offset and period offset of a
// universal time; the outputs that are given are written.
uint32_t CaDateTimeConvert(const SYSTEMTIME* universal, SYSTEMTIME* local, uint32_t zone[3]);
