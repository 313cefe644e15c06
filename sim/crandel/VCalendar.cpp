/*
 * Converts between CA_CALENDAR_DATA records and vCalendar text in both directions. WriteVCalendar
 * emits the date-times, the alarm and then the fields through a VersitWriter. ReadVCalendar splits
 * the text into properties, isolates the single entry, settles its entry type and only then reads
 * the properties, because that type decides whether a field's value union holds a number or a
 * BSTR. While reading, a FieldBuilder owns the texts, so a malformed property releases what was
 * built before it. A filled record owns its field array and texts until FreeCalendarRecord, which
 * relies on the same entry type to know what to free.
 */
#include "sim/crandel/VCalendar.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>
#include <new>
#include <optional>
#include <vector>

#include "outside/Crandel.h"
#include "platform/Memory.h"
#include "platform/Text.h"
#include "platform/Time.h"
#include "sim/crandel/VersitLines.h"
#include "sim/crandel/VersitValues.h"

namespace sim::crandel {

namespace {

constexpr std::string_view kEntryTypeProperty = "X-CRANDEL-ENTRYTYPE";
constexpr std::string_view kNumberProperty = "X-CRANDEL-NUMBER";
constexpr std::string_view kFieldPropertyPrefix = "X-CRANDEL-FIELD-";
constexpr std::string_view kCodeParameter = "X-CRANDEL-CODE";
constexpr std::string_view kUtcOffsetParameter = "X-CRANDEL-UTC-OFFSET";
constexpr std::string_view kPeriodOffsetParameter = "X-CRANDEL-PERIOD-OFFSET";
// Omitted from the text when a record has it and assumed when AALARM names no code, so writer and
// reader must share this one value.
constexpr uint32_t kDefaultAlarmCode = 1;
constexpr uint32_t kStatusNeedsAction = 1;
constexpr uint32_t kStatusCompleted = 2;
constexpr size_t kMostFields = 255;  // the record counts its fields in a u8

struct TextProperty {
  uint32_t fieldType;
  std::string_view name;
};
// Used in both directions: WriteField looks up the name by type, ReadProperty the type by name. A
// row added here takes effect in both.
constexpr TextProperty kTextProperties[] = {
    {CalendarFieldText, "SUMMARY"},
    {CalendarFieldSecondText, "DESCRIPTION"},
    {CalendarFieldThird, "LOCATION"},
};

// Not all zero: the size word is set, and IsPresent compares against exactly this form.
ITEM_DATE_TIME EmptyDateTime() {
  ITEM_DATE_TIME empty{};
  empty.size = ItemDateTimeSize;
  return empty;
}

// Compares the whole structure bytewise, so a date-time counts as absent only if it equals
// EmptyDateTime in every byte. One that is zero throughout, size word included, counts as present.
bool IsPresent(const ITEM_DATE_TIME& dateTime) {
  const ITEM_DATE_TIME empty = EmptyDateTime();
  return std::memcmp(&dateTime, &empty, sizeof empty) != 0;
}

bool IsSecondList(uint32_t entryType) { return entryType == CalendarEntrySecondList; }

// ---- writing

std::string OffsetParameters(const ITEM_DATE_TIME& dateTime) {
  // Zero offsets are left out because ParseDateTime starts from an empty date-time, where both are
  // already 0. An offset of 60 with a period offset of 0 gives just ";X-CRANDEL-UTC-OFFSET=60".
  std::string parameters;
  if (dateTime.utcOffset != 0) {
    parameters.append(";").append(kUtcOffsetParameter).append("=").append(Decimal(dateTime.utcOffset));
  }
  if (dateTime.periodOffset != 0) {
    parameters.append(";").append(kPeriodOffsetParameter).append("=").append(Decimal(dateTime.periodOffset));
  }
  return parameters;
}

// An absent date-time is a success that writes nothing. False means that DateTimeValue found no
// text for it, which WriteVCalendar reports as a bad argument.
bool WriteDateTime(VersitWriter& writer, std::string_view name, const ITEM_DATE_TIME& dateTime) {
  if (!IsPresent(dateTime)) return true;
  const std::optional<std::string> value = DateTimeValue(dateTime);
  if (!value) return false;
  writer.Plain(std::string(name) + OffsetParameters(dateTime), *value);
  return true;
}

bool WriteAlarm(VersitWriter& writer, const CA_CALENDAR_DATA& record) {
  const bool timed = IsPresent(record.dateTime4);
  // Code 0 without a time is the state ClearRecord leaves, so writing no AALARM at all reads back
  // the same.
  if (record.code == 0 && !timed) return true;
  std::string header = "AALARM";
  if (record.code != kDefaultAlarmCode) {
    header.append(";").append(kCodeParameter).append("=").append(Decimal(record.code));
  }
  // An alarm with a code but no time still needs its line, or the code would be lost. Code 5
  // becomes AALARM;X-CRANDEL-CODE=5 with an empty value, which ReadAlarm accepts as untimed.
  if (!timed) {
    writer.Plain(header, "");
    return true;
  }
  const std::optional<std::string> value = DateTimeValue(record.dateTime4);
  if (!value) return false;
  writer.Plain(header + OffsetParameters(record.dateTime4), *value);
  return true;
}

// The length comes from the BSTR itself and not from a terminator, so characters after an embedded
// zero are kept. A null text is written as an empty one.
std::u16string_view TextOf(const CA_CALENDAR_FIELD& field) {
  if (field.value.text == nullptr) return {};
  return {field.value.text, SysStringLen(field.value.text)};
}

// Statuses other than the two named ones travel as decimal numbers, which ParseStatus turns back
// into the same number.
std::string StatusValue(uint32_t status) {
  if (status == kStatusNeedsAction) return "NEEDS ACTION";
  if (status == kStatusCompleted) return "COMPLETED";
  return Decimal(status);
}

std::string FieldPropertyName(uint32_t fieldType) {
  // Room for the eight hex digits of a 32-bit type and the terminator. Type 0x305 gives
  // X-CRANDEL-FIELD-305, which FieldTypeOfName parses in base 16.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%X", fieldType);
  return std::string(kFieldPropertyPrefix) + hex;
}

// The number types must be sorted out before the text branch, since that branch reads the value
// union as a BSTR pointer. The entry type matters for type 0x302, which is a number in entries of
// type 3 and LOCATION otherwise.
void WriteField(VersitWriter& writer, uint32_t entryType, const CA_CALENDAR_FIELD& field) {
  if (field.type == CalendarFieldKind2First) {
    writer.Plain("PRIORITY", Decimal(field.value.number));
  } else if (field.type == CalendarFieldKind2Second) {
    writer.Plain("STATUS", StatusValue(field.value.number));
  } else if (IsCalendarNumberField(entryType, field.type)) {
    writer.Plain(kNumberProperty, Decimal(field.value.number));
  } else {
    // The generic name is the fallback; it stays when the type is not in kTextProperties.
    std::string name = FieldPropertyName(field.type);
    for (const auto& known : kTextProperties) {
      if (known.fieldType == field.type) name = known.name;
    }
    writer.Text(name, TextOf(field));
  }
}

// ---- reading

// A UTC time from another writer, as the local time of the system's zone.
bool MoveToLocalTime(ITEM_DATE_TIME& dateTime) {
  SYSTEMTIME universal{};
  universal.wYear = dateTime.year;
  universal.wMonth = dateTime.month;
  universal.wDay = dateTime.day;
  universal.wHour = dateTime.hour;
  universal.wMinute = dateTime.minute;
  universal.wSecond = dateTime.second;
  SYSTEMTIME local{};
  FILETIME universalFile{};
  FILETIME localFile{};
  TIME_ZONE_INFORMATION zone{};
  // The null zone means the zone currently set in the system. These calls also reject impossible
  // dates such as month 13, which makes the whole text malformed.
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local) ||
      !SystemTimeToFileTime(&universal, &universalFile) || !SystemTimeToFileTime(&local, &localFile) ||
      GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) {
    return false;
  }
  // Joins the two halves of a FILETIME into a count of 100-nanosecond ticks. It is signed because
  // the difference below is negative for zones west of Greenwich.
  const auto ticks = [](const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  };
  constexpr int64_t kTicksPerMinute = 600000000;
  // How far local time is ahead of UTC on that very date, daylight saving included.
  const auto eastMinutes = static_cast<int32_t>((ticks(localFile) - ticks(universalFile)) / kTicksPerMinute);
  dateTime.year = local.wYear;
  dateTime.month = static_cast<uint8_t>(local.wMonth);
  dateTime.day = static_cast<uint8_t>(local.wDay);
  dateTime.hour = static_cast<uint8_t>(local.wHour);
  dateTime.minute = static_cast<uint8_t>(local.wMinute);
  dateTime.second = static_cast<uint8_t>(local.wSecond);
  // Splits the total into the zone's base offset and the rest. With a Bias of -60 and local time
  // 120 minutes ahead, utcOffset is 60 and periodOffset is 120 - 60 = 60; outside daylight saving
  // the total is 60 and periodOffset 0.
  dateTime.utcOffset = -zone.Bias;
  dateTime.periodOffset = eastMinutes + zone.Bias;
  return true;
}

// YYYYMMDD, optionally followed by THHMMSS and Z.
std::optional<ITEM_DATE_TIME> ParseDateTime(std::string_view value, const VersitProperty& property) {
  const std::string text = UpperTrimmed(value);
  ITEM_DATE_TIME dateTime = EmptyDateTime();
  const auto year = Digits(text, 0, 4);
  const auto month = Digits(text, 4, 2);
  const auto day = Digits(text, 6, 2);
  if (!year || !month || !day) return std::nullopt;
  // Four digits fit the 16-bit year and two digits fit a byte, so these casts lose nothing.
  dateTime.year = static_cast<uint16_t>(*year);
  dateTime.month = static_cast<uint8_t>(*month);
  dateTime.day = static_cast<uint8_t>(*day);
  bool universal = false;
  // Anything longer than the date must be exactly 15 characters, as in 20240115T093000, or 16 with
  // a final Z. A bare date keeps hour, minute and second at 0.
  if (text.size() > 8) {
    const auto hour = Digits(text, 9, 2);
    const auto minute = Digits(text, 11, 2);
    const auto second = Digits(text, 13, 2);
    universal = text.size() == 16 && text[15] == 'Z';
    if (text[8] != 'T' || !hour || !minute || !second || (text.size() != 15 && !universal)) return std::nullopt;
    dateTime.hour = static_cast<uint8_t>(*hour);
    dateTime.minute = static_cast<uint8_t>(*minute);
    dateTime.second = static_cast<uint8_t>(*second);
  }
  // MoveToLocalTime has already worked out both offsets from the system's zone, so the offset
  // parameters are not consulted for a UTC time.
  if (universal) {
    if (!MoveToLocalTime(dateTime)) return std::nullopt;
    return dateTime;
  }
  for (const auto& [name, offset] : {std::pair{kUtcOffsetParameter, &dateTime.utcOffset},
                                     std::pair{kPeriodOffsetParameter, &dateTime.periodOffset}}) {
    const std::optional<std::string> written = property.Parameter(name);
    // An absent parameter leaves the offset at 0, matching what OffsetParameters omits; a present
    // one that is not a number fails the whole date-time.
    if (!written) continue;
    const std::optional<int32_t> minutes = ParseNumber<int32_t>(*written);
    if (!minutes) return std::nullopt;
    *offset = *minutes;
  }
  return dateTime;
}

// The fields read so far; their texts are freed unless they are handed over.
class FieldBuilder {
 public:
  explicit FieldBuilder(uint32_t entryType) : entryType_(entryType) {}
  // A copy would hold the same BSTRs, and both destructors would free them.
  FieldBuilder(const FieldBuilder&) = delete;
  FieldBuilder& operator=(const FieldBuilder&) = delete;
  ~FieldBuilder() {
    for (auto& field : fields_) {
      // A number shares the union with the text pointer, so freeing it as a BSTR would hand an
      // arbitrary value to SysFreeString. The entry type is stored for this test.
      if (!IsCalendarNumberField(entryType_, field.type)) SysFreeString(field.value.text);
    }
  }

  void AddNumber(uint32_t type, uint32_t number) {
    CA_CALENDAR_FIELD& field = Add(type);
    field.value.number = number;
  }
  void AddText(uint32_t type, const std::u16string& text) {
    // The field goes into the vector first, with a null text. If the allocation then fails, the
    // destructor meets that null, which SysFreeString ignores.
    CA_CALENDAR_FIELD& field = Add(type);
    field.value.text = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (field.value.text == nullptr) throw std::bad_alloc();
  }
  size_t Count() const { return fields_.size(); }

  // Hands the fields to the record as one process-heap array, an empty one
  // for an entry without fields: a record always comes with its array.
  void MoveTo(CA_CALENDAR_DATA& record) {
    // The cast holds only because ReadVCalendar stops as soon as the count passes kMostFields.
    record.fieldCount = static_cast<uint8_t>(fields_.size());
    record.fields = nullptr;
    const size_t bytes = fields_.size() * sizeof(CA_CALENDAR_FIELD);
    auto* array = static_cast<CA_CALENDAR_FIELD*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes));
    if (array == nullptr) throw std::bad_alloc();
    if (bytes != 0) std::memcpy(array, fields_.data(), bytes);
    record.fields = array;
    // The array now owns the texts; without this the destructor would free them under the record.
    // It comes after the allocation, so that a throw leaves them with the builder.
    fields_.clear();
  }

 private:
  // The returned reference lasts only until the next Add, which may move the vector's storage.
  CA_CALENDAR_FIELD& Add(uint32_t type) {
    CA_CALENDAR_FIELD field{};
    field.third = CalendarFieldRecordWord;
    field.type = type;
    return fields_.emplace_back(field);
  }

  uint32_t entryType_;
  std::vector<CA_CALENDAR_FIELD> fields_;
};

struct Entry {
  bool isToDo = false;
  std::vector<VersitProperty> properties;
};

bool IsMarker(const VersitProperty& property, std::string_view marker, std::string_view component) {
  return property.name == marker && UpperTrimmed(property.value) == component;
}

// The one VEVENT or VTODO of one VCALENDAR, nothing before or after it.
std::optional<Entry> FindEntry(std::vector<VersitProperty>& properties) {
  if (properties.empty() || !IsMarker(properties.front(), "BEGIN", "VCALENDAR")) return std::nullopt;
  if (!IsMarker(properties.back(), "END", "VCALENDAR")) return std::nullopt;
  std::optional<Entry> entry;
  bool inside = false;
  for (size_t i = 1; i + 1 < properties.size(); ++i) {
    VersitProperty& property = properties[i];
    const std::string component = UpperTrimmed(property.value);
    if (property.name == "BEGIN") {
      // Testing inside refuses components nested in the entry, and testing entry refuses a second
      // one, since it stays set after the first has ended.
      if (inside || entry || (component != "VEVENT" && component != "VTODO")) return std::nullopt;
      entry.emplace();
      entry->isToDo = component == "VTODO";
      inside = true;
    } else if (property.name == "END") {
      // The inside test comes first because entry may still be empty here, and dereferencing it is
      // valid only after a BEGIN.
      if (!inside || component != (entry->isToDo ? "VTODO" : "VEVENT")) return std::nullopt;
      inside = false;
    } else if (inside) {
      entry->properties.push_back(std::move(property));
    } else if (property.name == "VERSION" && component != "1.0") {
      return std::nullopt;
    }
  }
  // The calendar ended before its entry did. With no entry at all, the empty optional returned
  // below means malformed text as well.
  if (inside) return std::nullopt;
  return entry;
}

// Runs over all properties before any is read, so X-CRANDEL-ENTRYTYPE may stand anywhere in the
// entry. If it is repeated the last one counts, and in a VTODO it is ignored.
std::optional<uint32_t> EntryType(const Entry& entry) {
  if (entry.isToDo) return CalendarEntrySecondList;
  uint32_t entryType = CalendarEntryType1;
  for (const auto& property : entry.properties) {
    if (property.name != kEntryTypeProperty) continue;
    const std::optional<uint32_t> written = ParseNumber<uint32_t>(property.value);
    if (!written) return std::nullopt;
    entryType = *written;
  }
  return entryType;
}

// Statuses of other writers (ACCEPTED, TENTATIVE, ...) are all not done yet.
uint32_t ParseStatus(std::string_view value) {
  const std::string status = UpperTrimmed(value);
  if (status == "COMPLETED") return kStatusCompleted;
  // Never fails: "5" gives 5, while "NEEDS ACTION" is no number and falls back to 1.
  return ParseNumber<uint32_t>(status).value_or(kStatusNeedsAction);
}

std::optional<uint32_t> FieldTypeOfName(std::string_view name) {
  if (name.substr(0, kFieldPropertyPrefix.size()) != kFieldPropertyPrefix) return std::nullopt;
  const std::optional<uint32_t> type = ParseNumber<uint32_t>(name.substr(kFieldPropertyPrefix.size()), 16);
  // The known field types have properties of their own.
  if (!type || (*type >= CalendarFieldText && *type <= CalendarFieldKind2Second)) return std::nullopt;
  return type;
}

bool ReadText(FieldBuilder& fields, uint32_t type, const VersitProperty& property) {
  const std::optional<std::u16string> value = DecodeVersitValue(property);
  if (!value) return false;
  fields.AddText(type, UnescapeVersitText(*value));
  return true;
}

bool ReadAlarm(const VersitProperty& property, CA_CALENDAR_DATA& record) {
  const std::optional<std::u16string> value = DecodeVersitValue(property);
  if (!value) return false;
  // Only the run time, the first of the semicolon-separated components, is used; whatever follows
  // it is dropped.
  const std::string runTime = platform::Utf16ToUtf8(SplitVersitComponents(*value).front());
  record.code = kDefaultAlarmCode;
  if (const std::optional<std::string> code = property.Parameter(kCodeParameter)) {
    const std::optional<uint32_t> number = ParseNumber<uint32_t>(*code);
    if (!number) return false;
    record.code = *number;
  }
  // No run time is valid: the code is kept and dateTime4 stays empty, as WriteAlarm writes an
  // untimed alarm.
  if (UpperTrimmed(runTime).empty()) return true;
  const std::optional<ITEM_DATE_TIME> dateTime = ParseDateTime(runTime, property);
  if (!dateTime) return false;
  record.dateTime4 = *dateTime;
  return true;
}

// One property of the entry into the record; false when its value is malformed.
bool ReadProperty(const VersitProperty& property, CA_CALENDAR_DATA& record, FieldBuilder& fields) {
  const std::string& name = property.name;
  const bool numbered = record.entryType == CalendarEntryType3;
  const bool toDo = IsSecondList(record.entryType);
  // Maps each name to the member it fills. A repeated property overwrites the earlier date-time,
  // whereas a repeated text property adds another field.
  for (const auto& [dateName, dateTime] : {std::pair{"DTSTART", &record.dateTime1},
                                           std::pair{"DTEND", &record.dateTime2},
                                           std::pair{"DUE", &record.dateTime3}}) {
    if (name != dateName) continue;
    const std::optional<ITEM_DATE_TIME> value = ParseDateTime(property.value, property);
    if (!value) return false;
    *dateTime = *value;
    return true;
  }
  if (name == "AALARM") return ReadAlarm(property, record);
  for (const auto& known : kTextProperties) {
    if (name != known.name) continue;
    // A number field cannot hold the text.
    return (known.fieldType == CalendarFieldThird && numbered) || ReadText(fields, known.fieldType, property);
  }
  if (name == kNumberProperty && numbered) {
    const std::optional<uint32_t> number = ParseNumber<uint32_t>(property.value);
    if (!number) return false;
    fields.AddNumber(CalendarFieldThird, *number);
  } else if (name == "PRIORITY" && toDo) {
    const std::optional<uint32_t> number = ParseNumber<uint32_t>(property.value);
    if (!number) return false;
    fields.AddNumber(CalendarFieldKind2First, *number);
  } else if (name == "STATUS" && toDo) {
    fields.AddNumber(CalendarFieldKind2Second, ParseStatus(property.value));
  } else if (const std::optional<uint32_t> type = FieldTypeOfName(name)) {
    return ReadText(fields, *type, property);
  }
  return true;
}

// Keeps the caller's size, which the other functions check, and gives the date-times the form that
// IsPresent takes for absent. Field pointers are dropped without being freed, so a record that
// still owns fields must be released before it is read into.
void ClearRecord(CA_CALENDAR_DATA& record) {
  const uint32_t size = record.size;
  record = CA_CALENDAR_DATA{};
  record.size = size;
  record.dateTime1 = record.dateTime2 = record.dateTime3 = record.dateTime4 = EmptyDateTime();
}

}  // namespace

int32_t WriteVCalendar(const CA_CALENDAR_DATA& record, std::string& text) {
  // With a count of 0 the field pointer is never followed, so null is acceptable then.
  if (record.size != CalendarDataSize || (record.fieldCount != 0 && record.fields == nullptr)) {
    return CrandelStatusBadArgument;
  }
  const bool toDo = IsSecondList(record.entryType);
  VersitWriter writer;
  writer.Plain("BEGIN", "VCALENDAR");
  writer.Plain("VERSION", "1.0");
  writer.Plain("BEGIN", toDo ? "VTODO" : "VEVENT");
  if (!toDo) writer.Plain(kEntryTypeProperty, Decimal(record.entryType));
  if (!WriteDateTime(writer, "DTSTART", record.dateTime1) || !WriteDateTime(writer, "DTEND", record.dateTime2) ||
      !WriteDateTime(writer, "DUE", record.dateTime3) || !WriteAlarm(writer, record)) {
    return CrandelStatusBadArgument;
  }
  for (uint8_t i = 0; i < record.fieldCount; ++i) WriteField(writer, record.entryType, record.fields[i]);
  writer.Plain("END", toDo ? "VTODO" : "VEVENT");
  writer.Plain("END", "VCALENDAR");
  // Assigned only once everything has been written, so on an error the caller's string is
  // unchanged.
  text = writer.Result();
  return CrandelStatusOk;
}

int32_t ReadVCalendar(std::string_view text, CA_CALENDAR_DATA& record) {
  if (record.size != CalendarDataSize) return CrandelStatusBadArgument;
  std::optional<std::vector<VersitProperty>> properties = ReadVersitProperties(text);
  if (!properties) return CrandelStatusMalformedText;
  const std::optional<Entry> entry = FindEntry(*properties);
  if (!entry) return CrandelStatusMalformedText;
  const std::optional<uint32_t> entryType = EntryType(*entry);
  if (!entryType) return CrandelStatusMalformedText;

  // Up to here the record is untouched; a failure from here on leaves it cleared.
  ClearRecord(record);
  record.entryType = *entryType;
  FieldBuilder fields(record.entryType);
  for (const auto& property : entry->properties) {
    // The limit is checked after each property, so the 256th field is refused before MoveTo would
    // cut the count to a byte. On return the builder's destructor frees the texts read so far.
    if (!ReadProperty(property, record, fields) || fields.Count() > kMostFields) {
      ClearRecord(record);
      return CrandelStatusMalformedText;
    }
  }
  fields.MoveTo(record);
  return CrandelStatusOk;
}

// The entry type and field types must still be those the record was filled with, because they tell
// texts from numbers. Pointer and count are reset, so a second call finds nothing to free.
int32_t FreeCalendarRecord(CA_CALENDAR_DATA& record) {
  if (record.size != CalendarDataSize) return CrandelStatusBadArgument;
  if (record.fields != nullptr) {
    for (uint8_t i = 0; i < record.fieldCount; ++i) {
      CA_CALENDAR_FIELD& field = record.fields[i];
      if (!IsCalendarNumberField(record.entryType, field.type)) SysFreeString(field.value.text);
      field.value.text = nullptr;
    }
    HeapFree(GetProcessHeap(), 0, record.fields);
  }
  record.fields = nullptr;
  record.fieldCount = 0;
  return CrandelStatusOk;
}

int32_t CalendarToVersit(const void* record, VERSIT_DATA* out) {
  return RecordToVersit<CA_CALENDAR_DATA, WriteVCalendar>(record, out);
}

int32_t CalendarFromVersit(const VERSIT_DATA* text, void* record) {
  return RecordFromVersit<CA_CALENDAR_DATA, ReadVCalendar>(text, record);
}

int32_t FreeCalendarData(void* record) {
  if (record == nullptr) return CrandelStatusBadArgument;
  return FreeCalendarRecord(*static_cast<CA_CALENDAR_DATA*>(record));
}

}  // namespace sim::crandel
