#include "sim/phone/CalendarStore.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Text.h"

namespace sim {

namespace {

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

bool IsValidKind(uint32_t kind) { return kind >= CalendarListFirst && kind <= NotesEntryKind; }

bool IsLeapYear(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool IsValidDateTime(const CALENDAR_DATE_TIME& dateTime) {
  static constexpr uint8_t kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (dateTime.year < kFirstYear || dateTime.year > kLastYear || dateTime.month < 1 || dateTime.month > 12) {
    return false;
  }
  const uint32_t days = kDaysInMonth[dateTime.month - 1] + (dateTime.month == 2 && IsLeapYear(dateTime.year) ? 1 : 0);
  return dateTime.day >= 1 && dateTime.day <= days && dateTime.hour < 24 && dateTime.minute < 60 &&
         dateTime.second < 60;
}

// Texts are kept readable in the file; '%' and control characters, which XML
// attributes would not keep as they are, are written as %XX.
std::string EscapeText(const std::u16string& text) {
  std::string escaped;
  for (char c : platform::Utf16ToUtf8(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == '%' || byte == 0x7F) {
      char code[4];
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

// A number as the file writes it ("0x1301" or "17"); nothing when it is none.
std::optional<uint32_t> ParseFileNumber(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (end == text || *end != '\0' || errno != 0 || value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

uint32_t FileNumber(const pugi::xml_attribute& attribute) {
  const std::optional<uint32_t> value = ParseFileNumber(attribute.as_string());
  if (!value) throw uint32_t{CalendarStatusStoreFailed};
  return *value;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

}  // namespace

struct CalendarStore::Contents {
  CalendarLimits limits;
  uint32_t faultStatus = 0;
  uint32_t faultCount = 0;
  std::vector<CalendarEntry> entries;

  CalendarEntry* Find(uint32_t location) {
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const CalendarEntry& entry) { return entry.location == location; });
    return found == entries.end() ? nullptr : &*found;
  }
  size_t CountOfKind(uint8_t kind) const {
    return static_cast<size_t>(std::count_if(entries.begin(), entries.end(),
                                             [&](const CalendarEntry& entry) { return entry.kind == kind; }));
  }
  uint32_t FreeLocation() const {
    uint32_t location = 1;
    while (std::any_of(entries.begin(), entries.end(),
                       [&](const CalendarEntry& entry) { return entry.location == location; })) {
      ++location;
    }
    return location;
  }
};

namespace {

using Contents = CalendarStore::Contents;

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
    value.dateTime = {static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day),
                      static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), static_cast<uint8_t>(second), 0,
                      node.attribute("utc").as_int(), node.attribute("period").as_int()};
  } else {
    throw uint32_t{CalendarStatusStoreFailed};
  }
  return value;
}

// A missing file is an empty calendar; one that cannot be read fails the call.
bool Load(const std::filesystem::path& file, Contents& contents) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return !error;
  pugi::xml_document document;
  if (!document.load_file(file.c_str())) return false;
  const pugi::xml_node calendar = document.child("calendar");
  if (!calendar) return false;
  try {
    contents.limits.entriesPerKind = calendar.attribute("entries-per-kind").as_uint(contents.limits.entriesPerKind);
    contents.limits.textLength = calendar.attribute("text-length").as_uint(contents.limits.textLength);
    if (const pugi::xml_node fault = calendar.child("answer")) {
      contents.faultStatus = FileNumber(fault.attribute("status"));
      contents.faultCount = fault.attribute("count").as_uint();
    }
    for (const pugi::xml_node node : calendar.children("entry")) {
      CalendarEntry entry;
      entry.location = node.attribute("location").as_uint();
      entry.kind = static_cast<uint8_t>(node.attribute("kind").as_uint());
      for (const pugi::xml_node field : node.children()) entry.fields.push_back(LoadValue(field));
      contents.entries.push_back(std::move(entry));
    }
  } catch (const uint32_t&) {
    return false;
  }
  return true;
}

void SaveValue(pugi::xml_node entry, const CalendarValue& value) {
  if (IsCalendarTextId(value.id)) {
    pugi::xml_node node = entry.append_child("text");
    node.append_attribute("id") = Hex(value.id).c_str();
    node.append_attribute("value") = EscapeText(value.text).c_str();
  } else if (IsCalendarDateTimeId(value.id)) {
    const CALENDAR_DATE_TIME& time = value.dateTime;
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time.year, time.month, time.day, time.hour,
                  time.minute, time.second);
    pugi::xml_node node = entry.append_child("date");
    node.append_attribute("id") = Hex(value.id).c_str();
    node.append_attribute("value") = text;
    node.append_attribute("utc") = time.utcOffset;
    node.append_attribute("period") = time.periodOffset;
  } else {
    pugi::xml_node node = entry.append_child("number");
    node.append_attribute("id") = Hex(value.id).c_str();
    node.append_attribute("value") = value.number;
  }
}

void Save(const std::filesystem::path& file, const Contents& contents) {
  pugi::xml_document document;
  pugi::xml_node calendar = document.append_child("calendar");
  calendar.append_attribute("entries-per-kind") = contents.limits.entriesPerKind;
  calendar.append_attribute("text-length") = contents.limits.textLength;
  if (contents.faultCount > 0) {
    pugi::xml_node fault = calendar.append_child("answer");
    fault.append_attribute("status") = Hex(contents.faultStatus).c_str();
    fault.append_attribute("count") = contents.faultCount;
  }
  for (const auto& entry : contents.entries) {
    pugi::xml_node node = calendar.append_child("entry");
    node.append_attribute("location") = entry.location;
    node.append_attribute("kind") = entry.kind;
    for (const auto& value : entry.fields) SaveValue(node, value);
  }
  std::filesystem::path temporary = file;
  temporary += ".new";
  if (!document.save_file(temporary.c_str(), "  ")) throw uint32_t{CalendarStatusStoreFailed};
  std::filesystem::rename(temporary, file);
}

// The fields of a write as the phone keeps them, or the status that refuses them.
uint32_t TakeFields(const std::vector<CalendarValue>& fields, const CalendarLimits& limits, CalendarEntry& entry) {
  uint32_t status = 0;
  for (const auto& field : fields) {
    if (field.id == CalendarIdLocation) continue;
    if (field.id == CalendarIdListKind) {
      if (!IsValidKind(field.number)) return CalendarStatusBadKind;
      entry.kind = static_cast<uint8_t>(field.number);
    } else if (!IsKept(field.id)) {
      status = CalendarStatusFieldsDropped;
    } else if (IsCalendarTextId(field.id) && field.text.size() > limits.textLength) {
      return CalendarStatusBadField;
    } else if (IsCalendarDateTimeId(field.id) && !IsValidDateTime(field.dateTime)) {
      return CalendarStatusBadDateTime;
    } else {
      entry.fields.push_back(field);
    }
  }
  if (entry.fields.size() > kMostKeptFields) return CalendarStatusBadField;
  return status;
}

}  // namespace

bool CalendarValue::operator==(const CalendarValue& other) const {
  if (id != other.id) return false;
  if (IsCalendarTextId(id)) return text == other.text;
  if (IsCalendarDateTimeId(id)) return std::memcmp(&dateTime, &other.dateTime, sizeof dateTime) == 0;
  return number == other.number;
}

template <class Change>
uint32_t CalendarStore::Use(bool save, Change&& change) const {
  WorldLock lock(device_.Folder().parent_path());
  Contents contents;
  if (!Load(File(), contents)) return CalendarStatusStoreFailed;
  if (contents.faultCount > 0) {
    --contents.faultCount;
    Save(File(), contents);
    return contents.faultStatus;
  }
  const uint32_t status = change(contents);
  if (save && (status == 0 || status == CalendarStatusFieldsDropped)) Save(File(), contents);
  return status;
}

uint32_t CalendarStore::List(uint8_t kind, std::vector<uint32_t>& locations) const {
  return Use(false, [&](Contents& contents) -> uint32_t {
    if (!IsValidKind(kind)) return CalendarStatusBadKind;
    locations.clear();
    for (const auto& entry : contents.entries) {
      if (entry.kind == kind) locations.push_back(entry.location);
    }
    return 0;
  });
}

uint32_t CalendarStore::Read(uint32_t location, CalendarEntry& entry) const {
  return Use(false, [&](Contents& contents) -> uint32_t {
    const CalendarEntry* found = contents.Find(location);
    if (found == nullptr) return CalendarStatusNoEntry;
    entry = *found;
    return 0;
  });
}

uint32_t CalendarStore::Write(uint32_t location, const std::vector<CalendarValue>& fields, uint32_t& written) {
  const bool storageFull = device_.Description().faults.storageFull;
  return Use(true, [&](Contents& contents) -> uint32_t {
    CalendarEntry entry;
    const uint32_t status = TakeFields(fields, contents.limits, entry);
    if (status != 0 && status != CalendarStatusFieldsDropped) return status;
    CalendarEntry* existing = location == 0 ? nullptr : contents.Find(location);
    const bool grows = existing == nullptr || existing->kind != entry.kind;
    if (grows && storageFull) return CalendarStatusMemoryFull;
    if (grows && contents.CountOfKind(entry.kind) >= contents.limits.entriesPerKind) return CalendarStatusListFull;
    entry.location = location == 0 ? contents.FreeLocation() : location;
    written = entry.location;
    if (existing != nullptr) {
      *existing = std::move(entry);
    } else {
      contents.entries.push_back(std::move(entry));
    }
    return status;
  });
}

uint32_t CalendarStore::Delete(uint32_t location) {
  return Use(true, [&](Contents& contents) -> uint32_t {
    const CalendarEntry* found = contents.Find(location);
    if (found == nullptr) return CalendarStatusNoEntry;
    contents.entries.erase(contents.entries.begin() + (found - contents.entries.data()));
    return 0;
  });
}

uint32_t CalendarStore::Clear(uint8_t kind) {
  return Use(true, [&](Contents& contents) -> uint32_t {
    if (!IsValidKind(kind)) return CalendarStatusBadKind;
    std::erase_if(contents.entries, [&](const CalendarEntry& entry) { return entry.kind == kind; });
    return 0;
  });
}

Contents CalendarStore::Snapshot() const {
  WorldLock lock(device_.Folder().parent_path());
  Contents contents;
  if (!Load(File(), contents)) throw uint32_t{CalendarStatusStoreFailed};
  return contents;
}

template <class Change>
void CalendarStore::Edit(Change&& change) {
  WorldLock lock(device_.Folder().parent_path());
  Contents contents;
  if (!Load(File(), contents)) throw uint32_t{CalendarStatusStoreFailed};
  change(contents);
  Save(File(), contents);
}

std::vector<CalendarEntry> CalendarStore::Entries() const { return Snapshot().entries; }

CalendarLimits CalendarStore::Limits() const { return Snapshot().limits; }

void CalendarStore::SetLimits(const CalendarLimits& limits) {
  Edit([&](Contents& contents) { contents.limits = limits; });
}

void CalendarStore::Add(const CalendarEntry& entry) {
  Edit([&](Contents& contents) { contents.entries.push_back(entry); });
}

void CalendarStore::AnswerNext(uint32_t status, uint32_t count) {
  Edit([&](Contents& contents) {
    contents.faultStatus = status;
    contents.faultCount = count;
  });
}

}  // namespace sim
