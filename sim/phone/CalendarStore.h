// The calendar of a feature phone: entries of list kinds 1 and 2 (calendar
// entries and to-dos) and 3 (notes) at the phone's locations, each a list of
// fields by field id. Kept as "calendar.xml" in the device's folder, held in
// memory while the file and its change log stay as they were written
// (sim/phone/CachedStore.h) and written under the world's lock at every
// change, so that every process sees one calendar and a test can look at
// what the phone holds.
//
// Every operation answers a status of the calendar message group: 0, or one
// of the CalendarStatus values of outside/VeskCalendar.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "outside/VeskCalendar.h"
#include "sim/phone/World.h"

namespace sim {

// One field as the phone keeps it; the member its id names holds the value.
struct CalendarValue {
  uint16_t id = 0;
  uint32_t number = 0;
  std::u16string text;
  CALENDAR_DATE_TIME dateTime{};

  bool operator==(const CalendarValue& other) const;
};

struct CalendarEntry {
  uint32_t location = 0;
  uint8_t kind = CalendarListFirst;
  std::vector<CalendarValue> fields;  // without the location and the list kind
};

struct CalendarLimits {
  uint32_t entriesPerKind = 500;
  uint32_t textLength = 512;  // characters of one text field
};

class CalendarStore {
 public:
  explicit CalendarStore(Device device) : device_(std::move(device)), file_(&device_.StoreFile("calendar.xml")) {}

  const std::filesystem::path& File() const { return *file_; }

  // The locations of one kind in the order the entries were made; a kind
  // without entries answers CalendarStatusNoEntry.
  uint32_t List(uint8_t kind, std::vector<uint32_t>& locations) const;
  uint32_t Read(uint32_t location, CalendarEntry& entry) const;
  // Runs `reply` on the entry as the phone holds it, without copying it first.
  uint32_t Read(uint32_t location, const std::function<void(const CalendarEntry&)>& reply) const;
  // `fields` as they came in a write: the list kind in a 0x102 field (kind 1
  // without one). The first location field (0x101) names the entry that the
  // write replaces, which must be there; without one, or with 0, the write
  // makes a new entry: at `location` when that is free (as a restore writes
  // them back), else at the lowest free location. `written` is the entry's
  // location. Ids the phone does not keep are dropped and answer
  // CalendarStatusFieldsDropped. An entry must keep a field, and an entry of
  // kind 1 its start (0x301); a to-do keeps date-time 3 as 0x304.
  uint32_t Write(uint32_t location, const std::vector<CalendarValue>& fields, uint32_t& written);
  uint32_t Delete(uint32_t location);
  uint32_t Clear(uint8_t kind);

  // What the phone holds, for those who look at it; throws
  // CalendarStatusStoreFailed when the file cannot be read.
  std::vector<CalendarEntry> Entries() const;
  CalendarLimits Limits() const;
  // These change the file under the world's lock. Add puts entries as they
  // stand (also ones the phone's writes would refuse) at their locations,
  // replacing those there; location 0 takes the lowest free one.
  void SetLimits(const CalendarLimits& limits);
  void Add(const CalendarEntry& entry);
  void Add(std::span<const CalendarEntry> entries);
  // A fault: once `after` more calendar messages have been answered, the
  // next `count` answer `status`.
  void AnswerNext(uint32_t status, uint32_t count, uint32_t after = 0);

 // The calendar as the file holds it; only this class's code uses its members.
  struct Contents;

 private:
  template <class Change>
  void Edit(Change&& change) const;

  // Answers a message with `answer`, run on the calendar as it is, for a
  // message that changes it under the world's lock; its changes are written
  // when the message succeeds. A status of an injected fault comes first.
  template <bool kChanges, class Answer>
  uint32_t Use(Answer&& answer) const;

  Device device_;
  const std::filesystem::path* file_;  // the device's, kept as long as device_
};

}  // namespace sim
