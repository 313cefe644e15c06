/*
 * Turns calendar entries into stored bytes and back into field arrays. When storing,
 * AppendCalendarEntry appends to the caller's buffer, and CalendarFormOf decides how each value is
 * laid out. When restoring, RestoreCalendarKind reads the kind byte and entry count first, then
 * has RestoreEntry fill one field array per entry and pass it to the CalendarEntryWriter.
 * AppendField and ReadValue must agree byte for byte, because a stored value carries no tag
 * besides its id. Errors thrown while reading surface as a code in the outcome, beside the results
 * of entries already written.
 */
#include "backup/families/CalendarSection.h"

#include <cstring>

#include "RuvResultCodes.h"
#include "backup/ContentTransferRecords.h"
#include "backup/DEHandlerBase.h"
#include "backup/XrbFile.h"
#include "core/Guarded.h"
#include "platform/Memory.h"

namespace backup::qel {

namespace {

constexpr uint16_t kLocationField = 0x101;
// The bytes every stored field begins with: its id.
constexpr uint32_t kFieldIdSize = 2;
constexpr uint32_t kEntryHeadSize = 4 + 1;
// Year, five one-byte parts and two offsets come to 15 bytes, so a stored date field takes 17 with
// its id.
constexpr uint32_t kDateTimeSize = 2 + 5 + 4 + 4;

// Copies the value's bytes as they lie in memory, so T must be a plain type without padding;
// AppendField therefore stores a date member by member.
template <class T>
void Append(std::vector<uint8_t>& bytes, T value) {
  const auto* first = reinterpret_cast<const uint8_t*>(&value);
  bytes.insert(bytes.end(), first, first + sizeof(value));
}

// False for a field whose value the container cannot hold.
bool AppendField(std::vector<uint8_t>& bytes, const CALENDAR_FIELD& field) {
  const CalendarValueForm form = CalendarFormOf(field.id);
  if (form == CalendarValueForm::Text) {
    const uint32_t units = field.value.text == nullptr ? 0 : SysStringLen(field.value.text);
    // Checked before anything is appended, so a refused field leaves no stray id behind. A null
    // text passes as length 0.
    if (units > kXrbStringMaxUnits) return false;
    Append(bytes, field.id);
    Append(bytes, static_cast<uint16_t>(units));
    const auto* first = reinterpret_cast<const uint8_t*>(field.value.text);
    // Three units give 6 bytes here, after 2 of id and 2 of length; no terminator is stored.
    if (units != 0) bytes.insert(bytes.end(), first, first + units * sizeof(char16_t));
    return true;
  }
  Append(bytes, field.id);
  if (form == CalendarValueForm::Number) {
    Append(bytes, field.value.number);
    return true;
  }
  const CALENDAR_DATE_TIME& when = field.value.dateTime;
  Append(bytes, when.year);
  for (uint8_t part : {when.month, when.day, when.hour, when.minute, when.second}) Append(bytes, part);
  Append(bytes, when.utcOffset);
  Append(bytes, when.periodOffset);
  return true;
}

void ReadValue(ContentRecordReader& reader, CALENDAR_FIELD& field) {
  switch (CalendarFormOf(field.id)) {
    case CalendarValueForm::Number:
      field.value.number = reader.ReadDWord();
      break;
    case CalendarValueForm::Text:
      // Ownership moves to the field array, whose CalendarFields frees the text after the write or
      // when a later read throws.
      field.value.text = reader.ReadString().release();
      break;
    case CalendarValueForm::DateTime: {
      reader.Need(kDateTimeSize);
      CALENDAR_DATE_TIME& when = field.value.dateTime;
      when.year = reader.ReadWord();
      for (uint8_t* part : {&when.month, &when.day, &when.hour, &when.minute, &when.second}) *part = reader.ReadByte();
      when.utcOffset = static_cast<int32_t>(reader.ReadDWord());
      when.periodOffset = static_cast<int32_t>(reader.ReadDWord());
      break;
    }
    case CalendarValueForm::NotStored:
      break;
  }
  // The stored number is still read first, so that the reader stands at the next field's id.
  if (field.id == kLocationField) field.value.number = 0;
}

// Keeps a stopping code in its mapped form and any other as it came, so a failure never turns into
// 0.
uint32_t Classified(uint32_t result) {
  const uint32_t stop = CDEHandlerBase::MapError(result);
  return stop != 0 ? stop : result;
}

// One entry; false when it is passed over, else *result is its write's.
bool RestoreEntry(ContentRecordReader& reader, CalendarEntryWriter& phone, uint32_t* result) {
  const uint32_t location = reader.ReadDWord();
  const uint8_t count = reader.ReadByte();
  if (count == 0) return false;
  // Every field holds at least its id: the array is never larger than what follows.
  reader.Need(uint64_t{count} * kFieldIdSize);
  CalendarFields fields;
  if (!fields.Allocate(count)) {
    *result = ErrorOutOfMemory;
    return true;
  }
  uint8_t filled = 0;
  // The count goes up only after a field is read whole, so a cancel never hands over a half-read
  // one.
  while (filled < count && !phone.Cancelled()) {
    CALENDAR_FIELD& field = fields.Get()[filled];
    field.size = CalendarFieldRestoreSize;
    field.id = reader.ReadWord();
    ReadValue(reader, field);
    ++filled;
  }
  if (filled == 0) return false;
  *result = phone.WriteEntry(location, fields.Get(), filled);
  return true;
}

}  // namespace

uint32_t CalendarDetailOf(uint8_t kind) { return kind == 2 || kind == 3 ? 2 : 1; }

// Used for both storing and restoring: moving a range would change how existing sections are read.
// Ids in the gaps, such as 0x205 or 0x309, have no form.
CalendarValueForm CalendarFormOf(uint16_t id) {
  if (id >= 0x101 && id <= 0x115) return CalendarValueForm::Number;
  if (id >= 0x201 && id <= 0x204) return CalendarValueForm::Text;
  if ((id >= 0x301 && id <= 0x308) || (id >= 0x401 && id <= 0x404)) return CalendarValueForm::DateTime;
  return CalendarValueForm::NotStored;
}

void FreeCalendarFieldArray(CALENDAR_FIELD* fields, uint32_t count) {
  if (fields == nullptr) return;
  for (uint32_t at = 0; at < count; ++at) {
    if (IsCalendarTextId(fields[at].id)) SysFreeString(fields[at].value.text);
  }
  CoTaskMemFree(fields);
}

CalendarFields::~CalendarFields() { FreeCalendarFieldArray(fields_, count_); }

bool CalendarFields::Allocate(uint32_t count) {
  FreeCalendarFieldArray(fields_, count_);
  count_ = 0;
  fields_ = static_cast<CALENDAR_FIELD*>(CoTaskMemAlloc(count * sizeof(CALENDAR_FIELD)));
  if (fields_ == nullptr) return false;
  // Zeroing leaves null text pointers in elements not yet filled, which SysFreeString accepts if
  // the array is freed early.
  std::memset(fields_, 0, count * sizeof(CALENDAR_FIELD));
  count_ = count;
  return true;
}

uint32_t AppendCalendarEntry(std::vector<uint8_t>& bytes, uint32_t location, const CALENDAR_FIELD* fields,
                             uint32_t count, const std::function<bool()>& cancelled) {
  const size_t start = bytes.size();
  Append(bytes, location);
  // Kept as an index because later appends may move the vector's storage.
  const size_t countAt = bytes.size();
  Append(bytes, uint8_t{0});
  uint32_t stored = 0;
  // The count is a single byte, so of 300 storable fields only the first 255 are kept.
  for (uint32_t at = 0; at < count && stored < 0xFF && !cancelled(); ++at) {
    if (CalendarFormOf(fields[at].id) == CalendarValueForm::NotStored) continue;
    if (AppendField(bytes, fields[at])) ++stored;
  }
  if (stored == 0) {
    // Takes back the 5 bytes of location and count, leaving the buffer as the caller passed it.
    bytes.resize(start);
    return 0;
  }
  bytes[countAt] = static_cast<uint8_t>(stored);
  return stored;
}

CalendarKindOutcome RestoreCalendarKind(CFileAccess& file, uint64_t end, CalendarEntryWriter& phone) {
  CalendarKindOutcome outcome;
  const uint32_t failed = core::Guarded([&] {
    ContentRecordReader reader(file, end);
    const uint8_t kind = reader.ReadByte();
    const uint32_t count = reader.ReadDWord();
    phone.BeginKind(kind, count);
    for (uint32_t at = 0; at < count && !phone.Cancelled(); ++at) {
      reader.Need(kEntryHeadSize);
      uint32_t result = ResultOk;
      // An entry passed over leaves the last result as it was.
      if (!RestoreEntry(reader, phone, &result)) continue;
      outcome.last = result;
      if (result == ResultOk) continue;
      // The first failure stays even when later entries succeed, while outcome.last follows the
      // latest entry written.
      if (outcome.firstFailure == ResultOk) outcome.firstFailure = Classified(result);
      if (CDEHandlerBase::MapError(result) != ResultOk) break;
    }
  });
  if (failed != ResultOk) {
    outcome.last = failed;
    if (outcome.firstFailure == ResultOk) outcome.firstFailure = Classified(failed);
  }
  return outcome;
}

}  // namespace backup::qel
