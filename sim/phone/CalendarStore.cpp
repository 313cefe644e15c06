/*
 * Keeps a phone's calendar entries and answers calendar messages about them, checking written
 * fields as the phone would. Messages go through Use, where a pending fault may answer first; the
 * other setters go through Edit and are not counted as messages. Each change to an entry passes
 * through Put, Append or Erase of Contents, which note its location, and TakeChanges turns those
 * notes into log records that ApplyChange replays on the next load. Only Write checks fields and
 * limits; Add stores entries as they are given.
 */
#include "sim/phone/CalendarStore.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/Text.h"
#include "sim/phone/CachedStore.h"
#include "sim/phone/Faults.h"
#include "sim/phone/StoreFile.h"
#include "sim/phone/StoreValues.h"

namespace sim {

namespace {

// The ranges are inclusive and have gaps between them: 0x308 and 0x401 are kept, while 0x309 falls
// between and is dropped from a write.
constexpr uint16_t kFirstKeptNumber = 0x102;
constexpr uint16_t kLastKeptNumber = 0x115;
constexpr uint16_t kLastKeptText = 0x204;
constexpr uint16_t kLastKeptFirstDateTime = 0x308;
constexpr uint16_t kFirstSecondDateTime = 0x401;
constexpr uint16_t kLastKeptSecondDateTime = 0x404;
// A read's reply counts its fields in a u8 and carries the location and the
// kind besides the fields kept.
constexpr size_t kMostKeptFields = 253;
// The phone's clock and calendar run from 1900 to 2100.
constexpr uint16_t kFirstYear = 1900;
constexpr uint16_t kLastYear = 2100;

bool IsKept(uint16_t id) {
  return (id >= kFirstKeptNumber && id <= kLastKeptNumber) || (id >= CalendarIdText1 && id <= kLastKeptText) ||
         (id >= CalendarIdDateTime1 && id <= kLastKeptFirstDateTime) ||
         (id >= kFirstSecondDateTime && id <= kLastKeptSecondDateTime);
}

// Takes 32 bits so that a field's number is judged whole, before TakeFields narrows it to a byte.
bool IsValidKind(uint32_t kind) { return kind >= CalendarListFirst && kind <= NotesEntryKind; }

// Both ends of the calendar's range are century years without a leap day: 1900 and 2100 fail the
// test, 2000 passes by the 400 rule.
bool IsLeapYear(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool IsValidDateTime(const CALENDAR_DATE_TIME& dateTime) {
  static constexpr uint8_t kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be checked before it indexes the table below.
  if (dateTime.year < kFirstYear || dateTime.year > kLastYear || dateTime.month < 1 || dateTime.month > 12) {
    return false;
  }
  // February 2000 gets 28 + 1 = 29 days and February 1900 only 28, so 29 February 1900 is refused.
  const uint32_t days = kDaysInMonth[dateTime.month - 1] + (dateTime.month == 2 && IsLeapYear(dateTime.year) ? 1 : 0);
  return dateTime.day >= 1 && dateTime.day <= days && dateTime.hour < 24 && dateTime.minute < 60 &&
         dateTime.second < 60;
}

// Texts are kept readable in the file; '%' and control characters, which XML
// attributes would not keep as they are, are written as %XX.
std::string EscapeText(const std::u16string& text) {
  std::string escaped;
  for (char c : platform::Utf16ToUtf8(text)) {
    // Bytes of a UTF-8 sequence are 0x80 and above; as a signed char they would be negative and
    // pass for control characters below.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == '%' || byte == 0x7F) {
      char code[4];
      // '%' itself is escaped so that reading is unambiguous: "50%" followed by a line feed
      // becomes "50%25%0A".
      std::snprintf(code, sizeof code, "%%%02X", byte);
      escaped.append(code);
    } else {
      escaped.push_back(c);
    }
  }
  return escaped;
}

std::u16string UnescapeText(std::string_view escaped) {
  std::string bytes;
  // Collects bytes and converts them only at the end, since one character may be spread over
  // several escapes, as in "%C3%A9". A '%' with fewer than two characters after it stays as it is.
  for (size_t i = 0; i < escaped.size(); ++i) {
    unsigned int code = 0;
    if (escaped[i] == '%' && i + 2 < escaped.size() &&
        std::sscanf(std::string(escaped.substr(i + 1, 2)).c_str(), "%2x", &code) == 1) {
      bytes.push_back(static_cast<char>(code));
      i += 2;
    } else {
      bytes.push_back(escaped[i]);
    }
  }
  return platform::Utf8ToUtf16(bytes);
}

uint32_t FileNumber(const pugi::xml_attribute& attribute) { return StoreNumber(attribute, CalendarStatusStoreFailed); }

}  // namespace

// `order` maps a location to its key in `entries`, and the two must hold the same entries, with
// `ofKind` counting them by kind. Entries are therefore to be changed only through the methods
// here, which keep all three in step and note the location for the log. The limits and the fault
// may be assigned directly, as TakeChanges looks at the head each time.
struct CalendarStore::Contents {
  CalendarLimits limits;
  AnswerFault fault;
  // The entries in the order they were made, by a running number, and the
  // number of each location.
  std::map<uint64_t, CalendarEntry> entries;
  std::unordered_map<uint32_t, uint64_t> order;
  // Only goes up, so an entry made later sorts after all others even when it takes a freed
  // location. It is not written to the file; loading numbers the entries afresh in file order.
  uint64_t nextOrder = 0;
  // The locations changed since the file was last written, in the order of
  // the changes; true for a removal. And the head as the file holds it.
  std::vector<std::pair<uint32_t, bool>> changes;
  std::string writtenHead;

  const CalendarEntry* Find(uint32_t location) const {
    const auto found = order.find(location);
    // The pointer stays good until that entry is erased; Put on the same location changes what it
    // points to.
    return found == order.end() ? nullptr : &entries.at(found->second);
  }
  // Replaces the entry at the entry's location, or makes it the newest.
  void Put(CalendarEntry entry) {
    // A replaced entry keeps its running number and so its place in the list, even when its kind
    // changes and the two counts shift.
    const auto found = order.find(entry.location);
    if (found == order.end()) return Append(std::move(entry));
    changes.emplace_back(entry.location, false);
    CalendarEntry& kept = entries.at(found->second);
    --ofKind[kept.kind];
    ++ofKind[entry.kind];
    kept = std::move(entry);
  }
  // The location must be free: otherwise `order` would point at the new entry and the old one
  // would stay in `entries` where Find cannot reach it. Put and Parse look first.
  void Append(CalendarEntry entry) {
    changes.emplace_back(entry.location, false);
    ++ofKind[entry.kind];
    // The location is read before the entry is moved from on the next line.
    order[entry.location] = nextOrder;
    entries.emplace(nextOrder++, std::move(entry));
  }
  void Erase(uint32_t location) {
    // An unknown location is passed over. Replay needs this: an entry made and removed within one
    // change leaves only a "removed" record, for a location the base never held.
    const auto found = order.find(location);
    if (found != order.end()) Erase(entries.find(found->second));
  }
  template <class Predicate>
  void EraseIf(Predicate&& erased) {
    for (auto entry = entries.begin(); entry != entries.end();) {
      // Erase answers the iterator after the removed entry, so the loop does not step from one
      // that is gone.
      entry = erased(entry->second) ? Erase(entry) : std::next(entry);
    }
  }
  size_t CountOfKind(uint8_t kind) const { return ofKind[kind]; }
  // The lowest free location, counted from 1 because 0 names none: with 1, 2 and 4 held it gives
  // 3. Locations of removed entries are thus used again.
  uint32_t FreeLocation() const {
    uint32_t location = 1;
    while (order.contains(location)) ++location;
    return location;
  }

 private:
  std::map<uint64_t, CalendarEntry>::iterator Erase(std::map<uint64_t, CalendarEntry>::iterator entry) {
    // The location is needed three times here, so the entry itself goes last.
    changes.emplace_back(entry->second.location, true);
    --ofKind[entry->second.kind];
    order.erase(entry->second.location);
    return entries.erase(entry);
  }

  std::array<size_t, 256> ofKind{};  // entries of each kind
};

namespace {

using Contents = CalendarStore::Contents;

// The element's name decides which member is filled, while SaveValue picks that name by the id; an
// unknown element fails the whole file.
CalendarValue LoadValue(const pugi::xml_node& node) {
  CalendarValue value;
  value.id = static_cast<uint16_t>(FileNumber(node.attribute("id")));
  const std::string kind = node.name();
  if (kind == "number") {
    value.number = FileNumber(node.attribute("value"));
  } else if (kind == "text") {
    value.text = UnescapeText(node.attribute("value").as_string());
  } else if (kind == "date") {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(node.attribute("value").as_string(), "%u-%u-%u %u:%u:%u", &year, &month, &day, &hour, &minute,
                    &second) != 6) {
      throw uint32_t{CalendarStatusStoreFailed};
    }
    // Offsets missing from the file read as 0.
    value.dateTime = {static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day),
                      static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), static_cast<uint8_t>(second), 0,
                      node.attribute("utc").as_int(), node.attribute("period").as_int()};
  } else {
    throw uint32_t{CalendarStatusStoreFailed};
  }
  return value;
}

// Touches the limits and the fault but no entries, so ApplyChange can also run it on a store
// already filled.
void LoadHead(const pugi::xml_node& calendar, Contents& contents) {
  const CalendarLimits defaults;
  contents.limits.entriesPerKind = calendar.attribute("entries-per-kind").as_uint(defaults.entriesPerKind);
  contents.limits.textLength = calendar.attribute("text-length").as_uint(defaults.textLength);
  contents.fault = ReadAnswerFault(calendar, CalendarStatusStoreFailed);
}

CalendarEntry LoadEntry(const pugi::xml_node& node) {
  CalendarEntry entry;
  entry.location = FileNumber(node.attribute("location"));
  entry.kind = static_cast<uint8_t>(node.attribute("kind").as_uint());
  // 0 names no location.
  if (entry.location == 0) throw uint32_t{CalendarStatusStoreFailed};
  for (const pugi::xml_node field : node.children()) entry.fields.push_back(LoadValue(field));
  return entry;
}

// An id that is neither a text nor a date is written as a number, so no field is left out.
void SaveValue(pugi::xml_node entry, const CalendarValue& value) {
  if (IsCalendarTextId(value.id)) {
    pugi::xml_node node = entry.append_child("text");
    node.append_attribute("id") = StoreHex(value.id).c_str();
    node.append_attribute("value") = EscapeText(value.text).c_str();
  } else if (IsCalendarDateTimeId(value.id)) {
    const CALENDAR_DATE_TIME& time = value.dateTime;
    char text[32];
    // Zero-padded, as in "2024-03-05 07:05:00"; LoadValue needs all six numbers back from it.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time.year, time.month, time.day, time.hour,
                  time.minute, time.second);
    pugi::xml_node node = entry.append_child("date");
    node.append_attribute("id") = StoreHex(value.id).c_str();
    node.append_attribute("value") = text;
    node.append_attribute("utc") = time.utcOffset;
    node.append_attribute("period") = time.periodOffset;
  } else {
    pugi::xml_node node = entry.append_child("number");
    node.append_attribute("id") = StoreHex(value.id).c_str();
    node.append_attribute("value") = value.number;
  }
}

// Serves the file's root and the log's "calendar" record alike, so LoadHead reads both. The node
// is returned for Serialize to hang the entries on.
pugi::xml_node SaveHead(pugi::xml_node parent, const Contents& contents) {
  pugi::xml_node calendar = parent.append_child("calendar");
  calendar.append_attribute("entries-per-kind") = contents.limits.entriesPerKind;
  calendar.append_attribute("text-length") = contents.limits.textLength;
  WriteAnswerFault(calendar, contents.fault);
  return calendar;
}

pugi::xml_node SaveEntry(pugi::xml_node parent, const CalendarEntry& entry) {
  pugi::xml_node node = parent.append_child("entry");
  node.append_attribute("location") = entry.location;
  node.append_attribute("kind") = entry.kind;
  for (const auto& value : entry.fields) SaveValue(node, value);
  return node;
}

// The calendar's file as a cached store: a missing file is an empty
// calendar; one that cannot be read fails every message. Its change log
// holds an entry as the file does ("entry"), the location of a removed one
// ("removed") and the calendar element without entries ("calendar").
struct CalendarFormat {
  using Contents = CalendarStore::Contents;
  static constexpr uint32_t kStoreFailure = CalendarStatusStoreFailed;

  static Contents Missing() { return {}; }
  static Contents Parse(std::string_view bytes);
  static std::string Serialize(const Contents& contents);
  static void TakeChanges(Contents& contents, std::string& records);
  static void ApplyChange(Contents& contents, const LogRecord& record);
};

using Calendars = CachedStore<CalendarFormat>;

// Entries are appended in file order, which is the order they were made in. This also fills
// `changes`, which CachedStore empties by calling TakeChanges once after loading.
Contents CalendarFormat::Parse(std::string_view bytes) {
  pugi::xml_document document;
  const pugi::xml_node calendar = LoadStoreElement(document, bytes, "calendar", CalendarStatusStoreFailed);
  Contents contents;
  LoadHead(calendar, contents);
  for (const pugi::xml_node node : calendar.children("entry")) {
    CalendarEntry entry = LoadEntry(node);
    // A location holds one entry.
    if (contents.Find(entry.location) != nullptr) throw uint32_t{CalendarStatusStoreFailed};
    contents.Append(std::move(entry));
  }
  return contents;
}

std::string CalendarFormat::Serialize(const Contents& contents) {
  pugi::xml_document document;
  const pugi::xml_node calendar = SaveHead(document, contents);
  for (const auto& [order, entry] : contents.entries) SaveEntry(calendar, entry);
  return DocumentText(document);
}

// Load calls this and throws the records away. Without that, the first change after a load would
// log every entry the file already holds.
void CalendarFormat::TakeChanges(Contents& contents, std::string& records) {
  // An entry changed and then removed is written as its removal.
  for (const auto& [location, removed] : contents.changes) {
    if (removed) {
      AppendLogRecord(records, "removed", std::to_string(location));
    } else if (const CalendarEntry* entry = contents.Find(location)) {
      pugi::xml_document document;
      AppendLogRecord(records, "entry", NodeText(SaveEntry(document, *entry)));
    }
  }
  contents.changes.clear();
  pugi::xml_document document;
  // Direct assignments to the limits or the fault leave nothing in `changes`, so the head is
  // handed over every time, along with the text it had when last written.
  AppendHeadRecord(records, "calendar", NodeText(SaveHead(document, contents)), contents.writtenHead);
}

void CalendarFormat::ApplyChange(Contents& contents, const LogRecord& record) {
  pugi::xml_document document;
  if (record.tag == "entry") {
    // Unlike in Parse, a location already held is no error here: Put replaces the entry in its
    // place.
    contents.Put(LoadEntry(LoadStoreElement(document, record.payload, "entry", CalendarStatusStoreFailed)));
  } else if (record.tag == "removed") {
    const std::optional<uint32_t> location = ParseStoreNumber(std::string(record.payload).c_str());
    if (!location) throw uint32_t{CalendarStatusStoreFailed};
    contents.Erase(*location);
  } else if (record.tag == "calendar") {
    LoadHead(LoadStoreElement(document, record.payload, "calendar", CalendarStatusStoreFailed), contents);
  } else {
    // A record that is not understood fails the load, since skipping it would leave the calendar
    // in a state it never had.
    throw uint32_t{CalendarStatusStoreFailed};
  }
}

bool HasField(const CalendarEntry& entry, uint16_t id) {
  return std::any_of(entry.fields.begin(), entry.fields.end(), [&](const CalendarValue& field) { return field.id == id; });
}

// The fields of a write as the phone keeps them, or the status that refuses them.
uint32_t TakeFields(const std::vector<CalendarValue>& fields, const CalendarLimits& limits, CalendarEntry& entry) {
  uint32_t status = 0;
  for (const auto& field : fields) {
    // ReplacedLocation deals with this field; it is not stored among the others.
    if (field.id == CalendarIdLocation) continue;
    if (field.id == CalendarIdListKind) {
      if (!IsValidKind(field.number)) return CalendarStatusBadKind;
      entry.kind = static_cast<uint8_t>(field.number);
    } else if (!IsKept(field.id)) {
      // Noted without stopping, so a later field can still refuse the write. Fields 0x102 and
      // 0x309 together keep the first and answer this status.
      status = CalendarStatusFieldsDropped;
    } else if (IsCalendarTextId(field.id) && field.text.size() > limits.textLength) {
      return CalendarStatusBadField;
    } else if (IsCalendarDateTimeId(field.id) && !IsValidDateTime(field.dateTime)) {
      return CalendarStatusBadDateTime;
    } else {
      entry.fields.push_back(field);
    }
  }
  // With the location and the kind, 253 fields make 255, the most a u8 holds; 254 would make 256.
  if (entry.fields.size() > kMostKeptFields) return CalendarStatusBadField;
  // An entry is something, and a calendar entry (not a to-do, not a note) starts.
  if (entry.fields.empty()) return CalendarStatusBadRecord;
  // Checked after the loop because the kind may come after the fields it governs.
  if (entry.kind == CalendarListFirst && !HasField(entry, CalendarIdDateTime1)) return CalendarStatusBadRecord;
  // This kind of entry keeps its third date under another id, so a reader gets
  // CalendarIdDateTime3Second back where CalendarIdDateTime3 was written.
  if (entry.kind == CalendarListSecond) {
    for (auto& field : entry.fields) {
      if (field.id == CalendarIdDateTime3) field.id = CalendarIdDateTime3Second;
    }
  }
  return status;
}

// The entry a write names in its first location field; 0 for a new one.
uint32_t ReplacedLocation(const std::vector<CalendarValue>& fields) {
  for (const auto& field : fields) {
    if (field.id == CalendarIdLocation) return field.number;
  }
  return 0;
}

}  // namespace

bool CalendarValue::operator==(const CalendarValue& other) const {
  if (id != other.id) return false;
  if (IsCalendarTextId(id)) return text == other.text;
  // Compares the struct byte for byte, offsets included, so the same clock time with another
  // offset is not equal.
  if (IsCalendarDateTimeId(id)) return std::memcmp(&dateTime, &other.dateTime, sizeof dateTime) == 0;
  return number == other.number;
}

template <bool kChanges, class Answer>
uint32_t CalendarStore::Use(Answer&& answer) const {
  return Calendars::AnswerMessage<kChanges>(device_.World(), File(), answer,
                                      [](uint32_t status) { return status == 0 || status == CalendarStatusFieldsDropped; });
}

uint32_t CalendarStore::List(uint8_t kind, std::vector<uint32_t>& locations) const {
  return Use<false>([&](const Contents& contents) -> uint32_t {
    // A bad kind leaves `locations` as it was; a valid kind without entries empties it and answers
    // CalendarStatusNoEntry.
    if (!IsValidKind(kind)) return CalendarStatusBadKind;
    locations.clear();
    for (const auto& [order, entry] : contents.entries) {
      if (entry.kind == kind) locations.push_back(entry.location);
    }
    return locations.empty() ? CalendarStatusNoEntry : 0;
  });
}

uint32_t CalendarStore::Read(uint32_t location, CalendarEntry& entry) const {
  return Read(location, [&](const CalendarEntry& found) { entry = found; });
}

// `reply` runs only when an entry is found, and the reference it gets is good only during the
// call. While a fault is pending it runs inside Update with the store's mutex held, so it must not
// call into a calendar store again.
uint32_t CalendarStore::Read(uint32_t location, const std::function<void(const CalendarEntry&)>& reply) const {
  return Use<false>([&](const Contents& contents) -> uint32_t {
    const CalendarEntry* found = contents.Find(location);
    if (found == nullptr) return CalendarStatusNoEntry;
    // Only a file changed by hand holds more than a reply can count.
    if (found->fields.size() > kMostKeptFields) return CalendarStatusStoreFailed;
    reply(*found);
    return 0;
  });
}

uint32_t CalendarStore::Write(uint32_t location, const std::vector<CalendarValue>& fields, uint32_t& written) {
  const bool storageFull = device_.SharedDescription()->faults.storageFull;
  return Use<true>([&](Contents& contents) -> uint32_t {
    CalendarEntry entry;
    // Every check comes before Put, so a refused write has changed nothing.
    const uint32_t status = TakeFields(fields, contents.limits, entry);
    if (status != 0 && status != CalendarStatusFieldsDropped) return status;
    const uint32_t replaced = ReplacedLocation(fields);
    // Two locations are in play: one in the fields names an entry to replace and must exist, while
    // the argument is only a wish for where a new entry goes.
    const CalendarEntry* existing = replaced == 0 ? nullptr : contents.Find(replaced);
    if (replaced != 0 && existing == nullptr) return CalendarStatusNoEntry;
    // Only a new entry or one that changes kind takes room. With a limit of 10 and 10 entries of a
    // kind, one of them can still be rewritten, even with the storage full, but an entry of
    // another kind cannot move in.
    const bool grows = existing == nullptr || existing->kind != entry.kind;
    if (grows && storageFull) return CalendarStatusMemoryFull;
    if (grows && contents.CountOfKind(entry.kind) >= contents.limits.entriesPerKind) return CalendarStatusListFull;
    if (existing != nullptr) {
      entry.location = replaced;
    } else {
      // If 7 is asked for but held, and 1 and 2 are held as well, the new entry goes to 3; the
      // caller learns this from `written`.
      entry.location = location != 0 && contents.Find(location) == nullptr ? location : contents.FreeLocation();
    }
    // Set before the file is written, so it counts only when the answer is a success.
    written = entry.location;
    contents.Put(std::move(entry));
    return status;
  });
}

uint32_t CalendarStore::Delete(uint32_t location) {
  return Use<true>([&](Contents& contents) -> uint32_t {
    if (contents.Find(location) == nullptr) return CalendarStatusNoEntry;
    contents.Erase(location);
    return 0;
  });
}

uint32_t CalendarStore::Clear(uint8_t kind) {
  return Use<true>([&](Contents& contents) -> uint32_t {
    if (!IsValidKind(kind)) return CalendarStatusBadKind;
    // Succeeds even when no entry is of this kind, unlike Delete, which answers
    // CalendarStatusNoEntry for an empty location.
    contents.EraseIf([&](const CalendarEntry& entry) { return entry.kind == kind; });
    return 0;
  });
}

template <class Change>
void CalendarStore::Edit(Change&& change) const {
  WorldLock lock(device_.World());
  Calendars::Update(lock, File(), [&](Contents& contents) {
    change(contents);
    return true;
  });
}

std::vector<CalendarEntry> CalendarStore::Entries() const {
  // Holding the snapshot keeps the entries steady during the copy while others change the store.
  // This look does not count towards a fault.
  const auto current = Calendars::Current(File());
  std::vector<CalendarEntry> entries;
  entries.reserve(current->entries.size());
  for (const auto& [order, entry] : current->entries) entries.push_back(entry);
  return entries;
}

CalendarLimits CalendarStore::Limits() const { return Calendars::Current(File())->limits; }

void CalendarStore::SetLimits(const CalendarLimits& limits) {
  // Entries beyond the new limits stay; only later writes are measured against them.
  Edit([&](Contents& contents) { contents.limits = limits; });
}

void CalendarStore::Add(const CalendarEntry& entry) { Add(std::span(&entry, 1)); }

void CalendarStore::Add(std::span<const CalendarEntry> entries) {
  // One Edit for the whole span means one lock and one write to the files, however many entries
  // there are.
  Edit([&](Contents& contents) {
    for (CalendarEntry added : entries) {
      // Looked up inside the loop, after the entries before it are in: with only 1 held, two
      // entries given location 0 get 2 and 3. A location already held is replaced.
      if (added.location == 0) added.location = contents.FreeLocation();
      contents.Put(std::move(added));
    }
  });
}

void CalendarStore::AnswerNext(uint32_t status, uint32_t count, uint32_t after) {
  // Replaces a fault still pending. With `after` 1 and `count` 2, the next message is answered as
  // usual and the two after it answer `status`. The fault is saved with the head, so messages
  // served by another process count too.
  Edit([&](Contents& contents) { contents.fault = AnswerFault{status, count, after}; });
}

}  // namespace sim
