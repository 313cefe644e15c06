// The stored form of a feature phone's calendar section, apart from the
// messages that fill it: one sub-item per calendar kind (kind byte, entry
// count, then per entry its location, its field count and its fields), each
// field its id and a value whose form the id says. The writer turns a read
// reply into that form; the reader gives each entry back as the field array
// of a write request and hands it to whoever stands for the phone.
//
// Nothing read is trusted: every count and length is bounded by the sub-item
// that holds it, so an entry or field that would cross the sub-item's end
// ends the kind with ErrorBadSection before anything is allocated or sent.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "backup/FileAccess.h"
#include "outside/VeskCalendar.h"

namespace backup::qel {

struct CalendarKind {
  uint8_t kind;
  uint32_t subItem;
  uint32_t detail;  // of its notifications
};

inline constexpr CalendarKind kCalendarKinds[] = {{1, 0x312, 1}, {2, 0x313, 2}, {3, 0x314, 2}};

// The detail of a kind byte read back: 2 for kinds 2 and 3, else 1.
uint32_t CalendarDetailOf(uint8_t kind);

enum class CalendarValueForm : uint8_t { NotStored, Number, Text, DateTime };

// The stored form of a field id; ids outside the section's table are not stored.
CalendarValueForm CalendarFormOf(uint16_t id);

// A field array in task memory with the texts it holds, as a read reply
// hands it out and as a restore sends it.
class CalendarFields {
 public:
  CalendarFields() = default;
  CalendarFields(CALENDAR_FIELD* fields, uint32_t count) : fields_(fields), count_(count) {}
  ~CalendarFields();
  CalendarFields(const CalendarFields&) = delete;
  CalendarFields& operator=(const CalendarFields&) = delete;

  // `count` zeroed elements; false when they cannot be allocated.
  bool Allocate(uint32_t count);
  CALENDAR_FIELD* Get() const { return fields_; }

 private:
  CALENDAR_FIELD* fields_ = nullptr;
  uint32_t count_ = 0;
};

// Releases the texts of a field array (ids of the text range), then the array.
void FreeCalendarFieldArray(CALENDAR_FIELD* fields, uint32_t count);

// Appends to `bytes` the stored form of an entry: its location, the number of
// fields stored and those of `fields` that the table stores, in their order.
// `cancelled` is asked before each field; the fields before a cancel are
// kept. A text too long for the container is left out. Answers the number of
// fields stored; with none, nothing is appended.
uint32_t AppendCalendarEntry(std::vector<uint8_t>& bytes, uint32_t location, const CALENDAR_FIELD* fields,
                             uint32_t count, const std::function<bool()>& cancelled);

// Stands for the phone while a kind is restored.
class CalendarEntryWriter {
 public:
  virtual bool Cancelled() const = 0;
  // The kind's sub-item names its kind and entry count.
  virtual void BeginKind(uint8_t kind, uint32_t count) = 0;
  // Writes one entry; 0 or the mapped result, which the writer has reported.
  virtual uint32_t WriteEntry(uint32_t location, CALENDAR_FIELD* fields, uint8_t count) = 0;

 protected:
  ~CalendarEntryWriter() = default;
};

struct CalendarKindOutcome {
  uint32_t last = 0;          // the last entry's result, or what ended the kind
  uint32_t firstFailure = 0;  // the first failure of the kind, a stopping one mapped
};

// Restores the entries of one kind's sub-item, read from the current position
// of `file` up to `end`: while no cancel is asked and no result stops the
// loop (CDEHandlerBase::MapError), each entry of one or more fields is written
// with its location as stored and location field 0x101 set to 0. An entry of
// no fields is passed over; a field array that cannot be allocated ends the
// kind with ErrorOutOfMemory; a cancel between fields sends those read.
CalendarKindOutcome RestoreCalendarKind(CFileAccess& file, uint64_t end, CalendarEntryWriter& phone);

}  // namespace backup::qel
