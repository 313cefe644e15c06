/*
 * Routes each PIM conversion to the functions for its kind through one constant table, and answers
 * for kinds the table lacks. The chosen function checks its own arguments. The contact, calendar
 * and message writers come back here to hand out their finished text.
 */
#include "sim/crandel/PimConversions.h"

#include <array>
#include <cstring>
#include <new>

#include "sim/crandel/PimCalendar.h"
#include "sim/crandel/PimContact.h"
#include "sim/crandel/PimSms.h"

namespace sim::crandel {

namespace {

struct PimKindConversions {
  uint32_t kind;
  int32_t (*toVersit)(const void* record, VERSIT_DATA* out);
  int32_t (*fromVersit)(const VERSIT_DATA* text, void* record);
  int32_t (*freeRecordData)(void* record);
};

// A new kind needs only a row here, with all three functions set, because they are called without
// a null test.
constexpr std::array kPimConversions{
    PimKindConversions{CrandelKindContact, PimContactToVersit, PimContactFromVersit, FreePimContactData},
    PimKindConversions{CrandelKindCalendar, PimCalendarToVersit, PimCalendarFromVersit, FreePimCalendarData},
    PimKindConversions{CrandelKindSms, PimSmsToVersit, PimSmsFromVersit, FreePimSmsData},
};

const PimKindConversions* Find(uint32_t kind) {
  for (const auto& entry : kPimConversions) {
    if (entry.kind == kind) return &entry;
  }
  return nullptr;
}

}  // namespace

int32_t HandOutPimVersitText(const std::string& text, VERSIT_DATA* out) {
  // The nothrow form turns a failed allocation into a status and leaves the output untouched. The
  // extra byte holds a closing zero that length does not count: a text of 2 bytes gets a block of
  // 3 and a length of 2.
  auto* block = static_cast<uint8_t*>(::operator new(text.size() + 1, std::nothrow));
  if (block == nullptr) return CrandelStatusOutOfMemory;
  std::memcpy(block, text.data(), text.size());
  block[text.size()] = 0;
  out->reserved = 0;
  out->length = static_cast<uint32_t>(text.size());
  out->text = block;
  return CrandelStatusOk;
}

int32_t PimToVersit(uint32_t kind, const void* record, VERSIT_DATA* out) {
  const PimKindConversions* conversions = Find(kind);
  return conversions == nullptr ? CrandelStatusNotSupported : conversions->toVersit(record, out);
}

int32_t PimFromVersit(uint32_t kind, const VERSIT_DATA* text, void* record) {
  const PimKindConversions* conversions = Find(kind);
  return conversions == nullptr ? CrandelStatusNotSupported : conversions->fromVersit(text, record);
}

int32_t PimFreeRecordData(uint32_t kind, void* record) {
  const PimKindConversions* conversions = Find(kind);
  return conversions == nullptr ? CrandelStatusNotSupported : conversions->freeRecordData(record);
}

}  // namespace sim::crandel
