/*
 * Checks native contact and calendar records without changing them and stops at the first broken
 * rule. Contacts are judged group by group: counts, arrays and field values must agree. Calendar
 * entries are judged by entry type, which decides what the fields must hold, and by the ranges of
 * their dates. Pointers are tested before they are followed, so the order of the tests matters.
 */
#include "content/vor/VorRecordChecks.h"

#include "RuvResultCodes.h"
#include "content/DateTimeConversions.h"

namespace {

// Kind-3 subtypes whose value is a text; every other kind-3 value is a
// 64-byte block that starts with its size.
constexpr uint32_t kKind3TextSubtypes[] = {0x103, 0x110, 0x120, 0x121};
constexpr uint32_t kKind3BlockSize = 64;
// Zero-based index into ContactGroups, so the kind-3 fields are the third group.
constexpr size_t kKind3Group = 2;

constexpr uint32_t kHighestAlarmWord = 4;
constexpr uint32_t kFirstEntryType = 1;
constexpr uint32_t kLastEntryType = 6;
constexpr uint32_t kEntryTypeTextRequired = 2;
constexpr uint32_t kEntryTypeNumberThird = 3;
constexpr uint16_t kEarliestYear = 1900;

bool IsKind3Text(uint32_t subtype) {
  for (const uint32_t text : kKind3TextSubtypes) {
    if (subtype == text) return true;
  }
  return false;
}

bool IsValidDateTime(const ITEM_DATE_TIME& dateTime) {
  // Each part has a range of its own; the day is not compared with the month.
  return dateTime.year >= kEarliestYear && dateTime.month >= 1 && dateTime.month <= 12 && dateTime.day >= 1 &&
         dateTime.day <= 31 && dateTime.hour <= 23 && dateTime.minute <= 59 && dateTime.second <= 59;
}

bool IsNonEmptyText(BSTR text) { return text != nullptr && SysStringLen(text) != 0; }

}  // namespace

uint32_t ValidateVorContactRecord(const CA_CONTACT_DATA* record) {
  if (record == nullptr || record->size != sizeof(CA_CONTACT_DATA)) return ErrorBadArgument;
  const auto groups = ContactGroups(*record);
  bool anyCount = false;
  bool anyArray = false;
  for (const auto& group : groups) {
    anyCount = anyCount || *group.count != 0;
    anyArray = anyArray || *group.fields != nullptr;
  }
  // The count and the array may come from different groups here. With count 2 and no array in
  // group 0, and count 0 with an array in group 1, this test passes and the loop below refuses
  // group 0.
  if (!anyCount || !anyArray) return ErrorBadArgument;
  for (size_t g = 0; g < groups.size(); ++g) {
    const uint8_t count = *groups[g].count;
    const CA_CONTACT_FIELD* fields = *groups[g].fields;
    if (count != 0 && fields == nullptr) return ErrorBadArgument;
    for (uint8_t i = 0; i < count; ++i) {
      const CA_CONTACT_FIELD& field = fields[i];
      if (field.value == nullptr) return ErrorBadArgument;
      if (g != kKind3Group || IsKind3Text(field.subtype)) continue;
      // Subtype 0x110 is a text and was skipped above; a value of subtype 0x100 must begin with
      // the number 64.
      if (*static_cast<const uint32_t*>(field.value) != kKind3BlockSize) return ErrorBadArgument;
    }
  }
  return ResultOk;
}

uint32_t ValidateVorCalendarRecord(const CA_CALENDAR_DATA* record) {
  if (record == nullptr) return ErrorBadArgument;
  if (record->code > kHighestAlarmWord || record->entryType < kFirstEntryType ||
      record->entryType > kLastEntryType) {
    return ErrorBadArgument;
  }
  if (!IsItemDateTimePresent(record->dateTime1) || !IsItemDateTimePresent(record->dateTime2)) return ErrorBadArgument;
  // A record without its field array is refused whatever its count says.
  if (record->fields == nullptr) return ErrorBadArgument;
  bool hasThird = false;
  bool hasThirdText = false;
  for (uint8_t i = 0; i < record->fieldCount; ++i) {
    const CA_CALENDAR_FIELD& field = record->fields[i];
    const bool isThird = field.type == CalendarFieldThird;
    // A null value is accepted in a third field, and in entry type 3 in any field. A null third
    // field is then skipped and does not count as present.
    if (field.value.text == nullptr && !isThird && record->entryType != kEntryTypeNumberThird) return ErrorBadArgument;
    if (!isThird || field.value.text == nullptr) continue;
    hasThird = true;
    hasThirdText = hasThirdText || IsNonEmptyText(field.value.text);
  }
  if (record->entryType == kEntryTypeNumberThird && !hasThird) return ErrorBadArgument;
  // For entry type 2, a single third field with an empty text sets hasThird but not hasThirdText,
  // and the record is refused.
  if (record->entryType == kEntryTypeTextRequired && !hasThirdText) return ErrorBadArgument;
  if (!IsValidDateTime(record->dateTime1) || !IsValidDateTime(record->dateTime2)) return ErrorBadArgument;
  if (IsItemDateTimePresent(record->dateTime3) && !IsValidDateTime(record->dateTime3)) return ErrorBadArgument;
  // The fourth date is checked only when code is not 0.
  if (record->code != 0 && IsItemDateTimePresent(record->dateTime4) && !IsValidDateTime(record->dateTime4)) {
    return ErrorBadArgument;
  }
  return ResultOk;
}
