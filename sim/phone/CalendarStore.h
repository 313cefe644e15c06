// The calendar of a feature phone: entries of list kinds 1 and 2 (calendar
// entries and to-dos) and 3 (notes) at the phone's locations, each a list of
// fields by field id. Kept as "calendar.xml" in the device's folder, read and
// written under the world's lock at every call, so that every process sees
// one calendar and a test can look at what the phone holds.
//
// Every operation answers a status of the calendar message group: 0, or one
// of the CalendarStatus values of outside/VeskCalendar.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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
  explicit CalendarStore(Device device) : device_(std::move(device)) {}

  std::filesystem::path File() const { return device_.Folder() / "calendar.xml"; }

  // The locations of one kind in the order the entries were made.
  uint32_t List(uint8_t kind, std::vector<uint32_t>& locations) const;
  uint32_t Read(uint32_t location, CalendarEntry& entry) const;
  // `fields` as they came in a write: the list kind in a 0x102 field (kind 1
  // without one); a location field is not kept. Location 0 makes a new entry;
  // a location without an entry gets one there (as a restore writes them).
  // `written` is the entry's location. Ids the phone does not keep are
  // dropped and answer CalendarStatusFieldsDropped.
  uint32_t Write(uint32_t location, const std::vector<CalendarValue>& fields, uint32_t& written);
  uint32_t Delete(uint32_t location);
  uint32_t Clear(uint8_t kind);

  // What the phone holds, for those who look at it.
  std::vector<CalendarEntry> Entries() const;
  CalendarLimits Limits() const;
  // Both change the file under the world's lock.
  void SetLimits(const CalendarLimits& limits);
  void Add(const CalendarEntry& entry);
  // A fault: the next `count` calendar messages answer `status`.
  void AnswerNext(uint32_t status, uint32_t count);

 // The calendar as the file holds it; only this class's code uses its members.
  struct Contents;

 private:
  Contents Snapshot() const;
  template <class Change>
  void Edit(Change&& change);

  // Runs `change` on the calendar under the world's lock and saves it when
  // `save` is set; a status of an injected fault comes first.
  template <class Change>
  uint32_t Use(bool save, Change&& change) const;

  Device device_;
};

}  // namespace sim
