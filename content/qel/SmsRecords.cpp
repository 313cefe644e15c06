/*
 * Creates, recognises and releases message records in native or Versit form; a record fresh from
 * NewSmsRecord counts as empty output.
 */
#include "content/qel/SmsRecords.h"

#include "RuvResultCodes.h"
#include "core/MemoryHelpers.h"
#include "platform/Memory.h"

void FreeSmsRecord(CA_SMS_DATA& record) {
  if (record.addresses != nullptr) {
    // The strings are reached through the array, so they go first.
    for (uint8_t i = 0; i < record.addressCount; ++i) SafeSysFreeString(record.addresses[i].address);
    SafeHeapFree(record.addresses, false);
  }
  SafeHeapFree(record.text, false);
  // Clearing pointers and counts together keeps the record from referring to freed memory.
  record.addresses = nullptr;
  record.addressCount = 0;
  record.text = nullptr;
  record.textLength = 0;
}

void FreeSmsItemData(uint32_t format, void* item) {
  if (format == ItemDataNative) {
    auto* record = static_cast<CA_SMS_DATA*>(item);
    // A wrong size throws before any pointer in the record is followed, and nothing is freed.
    if (record->size != SmsRecordSize) throw uint32_t{ErrorBadArgument};
    FreeSmsRecord(*record);
  } else if (format == ItemDataVersit) {
    content::FreeVersitItem(item);
  }
}

bool IsEmptyOutput(uint32_t format, const void* item) {
  if (format == ItemDataNative) {
    const auto* record = static_cast<const CA_SMS_DATA*>(item);
    // The dates are not looked at.
    return record->size == SmsRecordSize && record->flags == 0 && record->textLength == 0 &&
           record->text == nullptr && record->addressCount == 0 && record->addresses == nullptr;
  }
  if (format == ItemDataVersit) return content::IsEmptyVersitOutput(item);
  return false;
}

CA_SMS_DATA NewSmsRecord() {
  CA_SMS_DATA record{};
  record.size = SmsRecordSize;
  return record;
}
