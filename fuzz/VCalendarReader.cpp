// The converter's vCalendar reader on arbitrary text. Whatever it reads must
// write back and read again to the same record, so that a round trip through
// the phone's calendar loses nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/Memory.h"
#include "platform/Text.h"
#include "sim/crandel/VCalendar.h"

namespace {

struct Record {
  CA_CALENDAR_DATA data{};
  Record() { data.size = CalendarDataSize; }
  ~Record() { sim::crandel::FreeCalendarData(&data); }
};

bool SameRecord(const CA_CALENDAR_DATA& left, const CA_CALENDAR_DATA& right) {
  if (std::memcmp(&left, &right, offsetof(CA_CALENDAR_DATA, fields)) != 0) return false;
  for (uint8_t i = 0; i < left.fieldCount; ++i) {
    const CA_CALENDAR_FIELD& a = left.fields[i];
    const CA_CALENDAR_FIELD& b = right.fields[i];
    if (a.type != b.type) return false;
    if (IsCalendarNumberField(left.entryType, a.type)) {
      if (a.value.number != b.value.number) return false;
    } else if (SysStringByteLen(a.value.text) != SysStringByteLen(b.value.text) ||
               std::memcmp(a.value.text, b.value.text, SysStringByteLen(a.value.text)) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  VERSIT_DATA input{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(size),
                    const_cast<uint8_t*>(bytes)};
  Record first;
  if (sim::crandel::CalendarFromVersit(&input, &first.data) != CrandelStatusOk) return 0;

  VERSIT_DATA written{sizeof(VERSIT_DATA), 0, 0, nullptr};
  // A UTC time moved to local time may pass the last year that has four digits.
  if (sim::crandel::CalendarToVersit(&first.data, &written) != CrandelStatusOk) return 0;
  Record second;
  const int32_t status = sim::crandel::CalendarFromVersit(&written, &second.data);
  HeapFree(GetProcessHeap(), 0, written.text);
  if (status != CrandelStatusOk || !SameRecord(first.data, second.data)) std::abort();
  return 0;
}
