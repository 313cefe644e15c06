/*
 * Checks, creates and releases PIM_SMS_DATA records for the text message handlers. A read passes
 * the caller's output through TakePimSmsOutput before filling it, and FreePimSmsItem later
 * releases what was filled in.
 */
#include "pim/PimSmsRecord.h"

#include "RuvResultCodes.h"
#include "platform/Memory.h"

// Pointers and counts are emptied after the release, so a second call frees nothing twice. The
// size stays, and the record still passes the size check.
void FreePimSmsFields(PIM_SMS_DATA& record) {
  if (record.addresses != nullptr) {
    for (uint8_t i = 0; i < record.addressCount; ++i) SysFreeString(record.addresses[i].address);
    CoTaskMemFree(record.addresses);
  }
  CoTaskMemFree(record.text);
  record.addresses = nullptr;
  record.addressCount = 0;
  record.text = nullptr;
  record.textLength = 0;
}

uint32_t FreePimSmsItem(uint32_t format, void* item) {
  if (format == ItemDataVersit) return pim::FreeVersitText(*static_cast<VERSIT_DATA*>(item));
  auto* record = static_cast<PIM_SMS_DATA*>(item);
  if (record->size != PimSmsDataSize) return ErrorBadArgument;
  FreePimSmsFields(*record);
  return ResultOk;
}

PIM_SMS_DATA NewPimSmsRecord() {
  PIM_SMS_DATA record{};
  record.size = PimSmsDataSize;
  return record;
}

bool IsEmptyPimSmsOutput(const void* item) {
  const auto* record = static_cast<const PIM_SMS_DATA*>(item);
  return record->size == PimSmsDataSize && record->flags == 0 && record->textLength == 0 && record->text == nullptr &&
         record->addressCount == 0 && record->addresses == nullptr;
}

uint32_t TakePimSmsOutput(uint32_t format, void* item) {
  if (format == ItemDataNative) {
    if (!IsEmptyPimSmsOutput(item)) return ErrorBadArgument;
    // The date is cleared rather than tested, so a leftover value there does not refuse the
    // record.
    static_cast<PIM_SMS_DATA*>(item)->date = PIM_DATE_TIME{};
  }
  if (format == ItemDataVersit) {
    if (!core::ConverterLibrary::Instance().IsLoaded()) return ErrorNotAvailable;
    if (!content::IsEmptyVersitOutput(item)) return ErrorBadArgument;
  }
  return ResultOk;
}
