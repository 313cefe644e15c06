// Values that the versit kinds write and read alike: numbers, date-times in
// the basic form, and the handing out of a made text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "include/RuvContentAccess.h"
#include "outside/Crandel.h"
#include "platform/Memory.h"

namespace sim::crandel {

inline std::string Decimal(int64_t number) {
  char text[24];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(number));
  return text;
}

inline std::optional<std::string> DateTimeValue(const ITEM_DATE_TIME& dateTime) {
  if (dateTime.year > 9999 || dateTime.month > 99 || dateTime.day > 99 || dateTime.hour > 99 ||
      dateTime.minute > 99 || dateTime.second > 99) {
    return std::nullopt;
  }
  char value[24];
  std::snprintf(value, sizeof value, "%04u%02u%02uT%02u%02u%02u", dateTime.year, dateTime.month, dateTime.day,
                dateTime.hour, dateTime.minute, dateTime.second);
  return std::string(value);
}

// Digits with an optional sign, in base 10 or 16; nothing when the number
// does not fit `Number`. (The standard library's conversions would give this
// module symbols that keep it from ever being unloaded.)
template <class Number>
inline std::optional<Number> ParseNumber(std::string_view text, int base = 10) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || (negative && !std::is_signed_v<Number>)) return std::nullopt;
  const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<Number>::min())
                                 : static_cast<int64_t>(std::numeric_limits<Number>::max());
  int64_t magnitude = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * base + digit;
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<Number>(negative ? -magnitude : magnitude);
}

inline std::optional<uint32_t> Digits(std::string_view text, size_t offset, size_t count) {
  if (offset + count > text.size()) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = offset; i < offset + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  return value;
}

// The text as a new process-heap block of `out`, one byte longer than the
// text so that it also ends in a zero.
inline int32_t HandOutVersitText(const std::string& text, VERSIT_DATA* out) {
  auto* block = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, text.size() + 1));
  if (block == nullptr) return CrandelStatusOutOfMemory;
  std::memcpy(block, text.data(), text.size());
  out->reserved = 0;
  out->length = static_cast<uint32_t>(text.size());
  out->text = block;
  return CrandelStatusOk;
}

}  // namespace sim::crandel

namespace sim::crandel {

// The frame of a kind's conversion to text: the arguments checked, the text
// made by `Write` handed out, running out of memory answered as a status.
template <class Record, int32_t (*Write)(const Record&, std::string&)>
int32_t RecordToVersit(const void* record, VERSIT_DATA* out) {
  if (record == nullptr || out == nullptr || out->size != sizeof(VERSIT_DATA)) return CrandelStatusBadArgument;
  try {
    std::string text;
    const int32_t status = Write(*static_cast<const Record*>(record), text);
    return status != CrandelStatusOk ? status : HandOutVersitText(text, out);
  } catch (const std::bad_alloc&) {
    return CrandelStatusOutOfMemory;
  }
}

// The frame of a kind's conversion from text, as RecordToVersit's.
template <class Record, int32_t (*Read)(std::string_view, Record&)>
int32_t RecordFromVersit(const VERSIT_DATA* text, void* record) {
  if (text == nullptr || record == nullptr || text->size != sizeof(VERSIT_DATA) || text->text == nullptr ||
      text->length == 0) {
    return CrandelStatusBadArgument;
  }
  try {
    return Read(std::string_view(reinterpret_cast<const char*>(text->text), text->length),
                *static_cast<Record*>(record));
  } catch (const std::bad_alloc&) {
    return CrandelStatusOutOfMemory;
  }
}

}  // namespace sim::crandel
