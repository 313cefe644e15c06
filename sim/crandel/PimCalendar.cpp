/*
 * Turns a PIM calendar record into vCalendar text and back by way of a temporary content-access
 * record, since WriteVCalendar and ReadVCalendar work on that form. Writing lends the caller's
 * texts to the temporary record and hands the result out through HandOutPimVersitText. Reading
 * copies the times, lets TakeFields move the texts into a task-memory array, and then frees
 * whatever was not moved. Writing, reading and freeing all ask IsNumber whether a field holds a
 * number or a text, so the three must keep agreeing on it.
 */
#include "sim/crandel/PimCalendar.h"

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "include/RuvCalendarRecords.h"
#include "include/RuvPIM.h"
#include "platform/Memory.h"
#include "sim/crandel/PimConversions.h"
#include "sim/crandel/VCalendar.h"

namespace sim::crandel {

namespace {

struct FieldTypes {
  uint32_t pim;
  uint32_t contentAccess;
};
// Both lookups search this table, one by each column, so a value may stand only once in a column
// or a round trip would change the field's type.
constexpr FieldTypes kFieldTypes[] = {
    {PimCalendarFieldText, CalendarFieldText},
    {PimCalendarFieldSecondText, CalendarFieldSecondText},
    {PimCalendarFieldThird, CalendarFieldThird},
};

// Other field types travel as themselves, but not as the content-access
// record's own types, which would read back as something else.
bool IsContentAccessType(uint32_t type) { return type >= CalendarFieldText && type <= CalendarFieldKind2Second; }
bool IsPimType(uint32_t type) { return type >= PimCalendarFieldText && type <= PimCalendarFieldThird; }

std::optional<uint32_t> ContentAccessType(uint32_t pimType) {
  for (const auto& types : kFieldTypes) {
    if (types.pim == pimType) return types.contentAccess;
  }
  if (IsContentAccessType(pimType)) return std::nullopt;
  return pimType;
}

std::optional<uint32_t> PimType(uint32_t contentAccessType) {
  for (const auto& types : kFieldTypes) {
    if (types.contentAccess == contentAccessType) return types.pim;
  }
  // These tests must follow the table search, because CalendarFieldText lies in the first range
  // and would otherwise be refused. An unlisted type equal to PimCalendarFieldSecondText is
  // refused as well, since the PIM record would show it as a second text.
  if (IsContentAccessType(contentAccessType) || IsPimType(contentAccessType)) return std::nullopt;
  return contentAccessType;
}

// The third field holds a text in other entry types, so both arguments count. The type is the PIM
// one: a content-access type has to go through PimType before it is tested here.
bool IsNumber(uint32_t entryType, uint32_t pimType) {
  return entryType == CalendarEntryType3 && pimType == PimCalendarFieldThird;
}

ITEM_DATE_TIME ToItemDateTime(const PIM_DATE_TIME& dateTime) {
  // Starting from zero matters, because members without a counterpart in PIM_DATE_TIME are not set
  // below. The last word of the PIM time is not carried over.
  ITEM_DATE_TIME result{};
  result.size = ItemDateTimeSize;
  const PIM_DATE_TIME empty{PimDateTimeSize, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(&dateTime, &empty, sizeof empty) == 0) return result;
  result.year = dateTime.year;
  result.month = dateTime.month;
  result.day = dateTime.day;
  result.hour = dateTime.hour;
  result.minute = dateTime.minute;
  result.second = dateTime.second;
  return result;
}

// Only the six local parts are taken and the last word is zero, so 09:30 read with an offset
// becomes plain 09:30.
PIM_DATE_TIME ToPimDateTime(const ITEM_DATE_TIME& dateTime) {
  return {PimDateTimeSize, dateTime.year, dateTime.month, dateTime.day, dateTime.hour, dateTime.minute,
          dateTime.second, 0};
}

// The record as the content-access writer takes it; its texts stay the
// caller's. Nothing when a field's type cannot be written.
bool ToContentAccess(const PIM_CALENDAR_DATA& record, CA_CALENDAR_DATA& converted,
                     std::vector<CA_CALENDAR_FIELD>& fields) {
  converted = CA_CALENDAR_DATA{};
  converted.size = CalendarDataSize;
  converted.entryType = record.entryType;
  converted.code = record.code;
  converted.dateTime1 = ToItemDateTime(record.dateTime1);
  converted.dateTime2 = ToItemDateTime(record.dateTime2);
  converted.dateTime3 = ToItemDateTime(record.dateTime3);
  converted.dateTime4 = ToItemDateTime(record.dateTime4);
  for (uint8_t i = 0; i < record.fieldCount; ++i) {
    const PIM_CALENDAR_FIELD& field = record.fields[i];
    const std::optional<uint32_t> type = ContentAccessType(field.type);
    // One type that cannot be written refuses the whole record instead of dropping the field, so
    // on success fields holds exactly record.fieldCount elements.
    if (!type) return false;
    CA_CALENDAR_FIELD& written = fields.emplace_back();
    written.third = CalendarFieldRecordWord;
    written.type = *type;
    if (IsNumber(record.entryType, field.type)) {
      written.value.number = field.value.number;
    } else {
      written.value.text = field.value.text;
    }
  }
  converted.fieldCount = record.fieldCount;
  // Taken after the loop, because emplace_back may move the elements as the vector grows. The
  // pointer holds only while the caller keeps the vector alive and unchanged.
  converted.fields = fields.data();
  return true;
}

// Takes the content-access record's fields over: its texts move into the
// task-memory array.
int32_t TakeFields(CA_CALENDAR_DATA& read, PIM_CALENDAR_DATA& record) {
  // Room for every field read, the most that can be kept. Without fields one byte is requested, so
  // that the record still gets a block of its own.
  auto* array = static_cast<PIM_CALENDAR_FIELD*>(
      CoTaskMemAlloc(read.fieldCount == 0 ? 1 : read.fieldCount * sizeof(PIM_CALENDAR_FIELD)));
  if (array == nullptr) return CrandelStatusOutOfMemory;
  uint8_t count = 0;
  for (uint8_t i = 0; i < read.fieldCount; ++i) {
    CA_CALENDAR_FIELD& field = read.fields[i];
    const std::optional<uint32_t> type = PimType(field.type);
    // A skipped field leaves its text in the source record, which still owns it. If the second of
    // three fields is skipped, the array has room for three, the count ends at two and the kept
    // fields lie side by side.
    if (!type) continue;
    PIM_CALENDAR_FIELD& taken = array[count++];
    taken = PIM_CALENDAR_FIELD{};
    taken.sixteen = CalendarFieldRecordWord;
    taken.type = *type;
    if (IsNumber(read.entryType, *type)) {
      taken.value.number = field.value.number;
    } else {
      taken.value.text = field.value.text;
      // The PIM record owns the text from here on. A pointer left behind would let
      // FreeCalendarRecord free it under the new owner.
      field.value.text = nullptr;
    }
  }
  record.fieldCount = count;
  record.fields = array;
  return CrandelStatusOk;
}

}  // namespace

int32_t PimCalendarToVersit(const void* record, VERSIT_DATA* out) {
  if (record == nullptr || out == nullptr || out->size != sizeof(VERSIT_DATA)) return CrandelStatusBadArgument;
  const auto& calendar = *static_cast<const PIM_CALENDAR_DATA*>(record);
  // A null array is accepted only together with a count of zero.
  if (calendar.size != PimCalendarDataSize || (calendar.fieldCount != 0 && calendar.fields == nullptr) ||
      calendar.entryType == CalendarEntrySecondList) {
    return CrandelStatusBadArgument;
  }
  try {
    CA_CALENDAR_DATA converted{};
    // Holds the array that converted points to, so it has to outlive the WriteVCalendar call.
    std::vector<CA_CALENDAR_FIELD> fields;
    if (!ToContentAccess(calendar, converted, fields)) return CrandelStatusBadArgument;
    std::string text;
    const int32_t status = WriteVCalendar(converted, text);
    return status != CrandelStatusOk ? status : HandOutPimVersitText(text, out);
  } catch (const std::bad_alloc&) {
    return CrandelStatusOutOfMemory;
  }
}

int32_t PimCalendarFromVersit(const VERSIT_DATA* text, void* record) {
  if (text == nullptr || record == nullptr || text->size != sizeof(VERSIT_DATA) || text->text == nullptr ||
      text->length == 0) {
    return CrandelStatusBadArgument;
  }
  auto& calendar = *static_cast<PIM_CALENDAR_DATA*>(record);
  if (calendar.size != PimCalendarDataSize) return CrandelStatusBadArgument;
  try {
    CA_CALENDAR_DATA read{};
    read.size = CalendarDataSize;
    const int32_t status =
        ReadVCalendar(std::string_view(reinterpret_cast<const char*>(text->text), text->length), read);
    if (status != CrandelStatusOk) return status;
    // Exists only after a successful read and frees the temporary record on each way out below, an
    // exception included. On the last return it runs after TakeFields, when the moved texts are
    // already null in the source.
    struct ReadFields {
      CA_CALENDAR_DATA& record;
      ~ReadFields() { FreeCalendarRecord(record); }
    } owned{read};
    // Tested before the caller's record is touched, so a refused entry leaves that record as it
    // was.
    if (read.entryType == CalendarEntrySecondList) return CrandelStatusMalformedText;
    // Old contents are overwritten and not freed, so the caller must not pass a record that still
    // owns fields. If TakeFields fails afterwards, the type and times stay set but there is no
    // field array.
    calendar = PIM_CALENDAR_DATA{};
    calendar.size = PimCalendarDataSize;
    calendar.entryType = read.entryType;
    calendar.code = read.code;
    calendar.dateTime1 = ToPimDateTime(read.dateTime1);
    calendar.dateTime2 = ToPimDateTime(read.dateTime2);
    calendar.dateTime3 = ToPimDateTime(read.dateTime3);
    calendar.dateTime4 = ToPimDateTime(read.dateTime4);
    return TakeFields(read, calendar);
  } catch (const std::bad_alloc&) {
    return CrandelStatusOutOfMemory;
  }
}

int32_t FreePimCalendarData(void* record) {
  if (record == nullptr) return CrandelStatusBadArgument;
  auto& calendar = *static_cast<PIM_CALENDAR_DATA*>(record);
  if (calendar.size != PimCalendarDataSize) return CrandelStatusBadArgument;
  if (calendar.fields != nullptr) {
    for (uint8_t i = 0; i < calendar.fieldCount; ++i) {
      PIM_CALENDAR_FIELD& field = calendar.fields[i];
      // The entry type and field type must still be what they were when the record was read: a
      // number passed to SysFreeString would be taken for a pointer.
      if (!IsNumber(calendar.entryType, field.type)) SysFreeString(field.value.text);
      field.value.text = nullptr;
    }
    CoTaskMemFree(calendar.fields);
  }
  // With array and count cleared and the size kept, a second call finds nothing to free and
  // succeeds.
  calendar.fields = nullptr;
  calendar.fieldCount = 0;
  return CrandelStatusOk;
}

}  // namespace sim::crandel
