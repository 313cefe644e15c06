/*
 * Routes conversion and release calls to the functions for a record kind. ToVersit, FromVersit and
 * FreeRecordData each look the kind up in one constant table and pass their arguments on
 * unchanged, answering CrandelStatusNotSupported when it has no entry. FreeText needs no kind and
 * releases the text block directly.
 */
#include "sim/crandel/Conversions.h"

#include <array>

#include "platform/Memory.h"
#include "sim/crandel/VBookmark.h"
#include "sim/crandel/VCalendar.h"
#include "sim/crandel/VCard.h"
#include "sim/crandel/VMessage.h"

namespace sim::crandel {

namespace {

// Records travel as void pointers, so the compiler cannot notice a row that names another kind's
// function; the kind must match the record type its functions expect.
struct KindConversions {
  uint32_t kind;
  int32_t (*toVersit)(const void* record, VERSIT_DATA* out);
  int32_t (*fromVersit)(const VERSIT_DATA* text, void* record);
  int32_t (*freeRecordData)(void* record);
};

// One entry per kind the converter can convert; each content adds its own.
constexpr std::array kConversions{
    KindConversions{CrandelKindContact, ContactToVersit, ContactFromVersit, FreeContactData},
    KindConversions{CrandelKindCalendar, CalendarToVersit, CalendarFromVersit, FreeCalendarData},
    KindConversions{CrandelKindSms, SmsToVersit, SmsFromVersit, FreeSmsData},
    KindConversions{CrandelKindBookmark, BookmarkToVersit, BookmarkFromVersit, FreeBookmarkData},
};

// The first match wins, so each kind should have a single row.
const KindConversions* Find(uint32_t kind) {
  for (const auto& entry : kConversions) {
    if (entry.kind == kind) return &entry;
  }
  return nullptr;
}

}  // namespace

int32_t ToVersit(uint32_t kind, const void* record, VERSIT_DATA* out) {
  const KindConversions* conversions = Find(kind);
  return conversions == nullptr ? CrandelStatusNotSupported : conversions->toVersit(record, out);
}

int32_t FromVersit(uint32_t kind, const VERSIT_DATA* text, void* record) {
  const KindConversions* conversions = Find(kind);
  return conversions == nullptr ? CrandelStatusNotSupported : conversions->fromVersit(text, record);
}

int32_t FreeRecordData(uint32_t kind, void* record) {
  const KindConversions* conversions = Find(kind);
  return conversions == nullptr ? CrandelStatusNotSupported : conversions->freeRecordData(record);
}

int32_t FreeText(VERSIT_DATA* text) {
  if (text == nullptr) return CrandelStatusBadArgument;
  // The block must come from the process heap. The structure itself stays with the caller, and
  // clearing its fields keeps it from pointing at freed memory.
  HeapFree(GetProcessHeap(), 0, text->text);
  text->text = nullptr;
  text->length = 0;
  return CrandelStatusOk;
}

}  // namespace sim::crandel
