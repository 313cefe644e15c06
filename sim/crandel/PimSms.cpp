/*
 * Turns a PIM text message into vMessage text and back through a temporary content-access record,
 * which WriteVMessage and ReadVMessage work on. Writing lends the caller's text and addresses to
 * that record for the length of one call. Reading copies the message bytes and the address array
 * into task memory, takes over the address strings and leaves the rest to FreeSmsRecord.
 * FreePimSmsData releases exactly what TakeRecord hands over, so the two have to change together.
 */
#include "sim/crandel/PimSms.h"

#include <cstring>
#include <new>
#include <string>

#include "include/RuvPIM.h"
#include "platform/Memory.h"
#include "sim/crandel/PimConversions.h"
#include "sim/crandel/VMessage.h"

namespace sim::crandel {

namespace {

constexpr uint32_t kContentAccessSmsSize = 64;

// The record as the content-access writer takes it; text and addresses stay
// the caller's.
CA_SMS_DATA ToContentAccess(const PIM_SMS_DATA& record) {
  CA_SMS_DATA converted{};
  converted.size = kContentAccessSmsSize;
  converted.flags = record.flags;
  converted.textLength = record.textLength;
  converted.text = record.text;
  converted.addressCount = record.addressCount;
  converted.addresses = record.addresses;
  // Year zero counts as no date: the converted date then stays all zero, even if the month or hour
  // is set.
  if (record.date.year != 0) {
    converted.date.year = record.date.year;
    converted.date.month = record.date.month;
    converted.date.day = record.date.day;
    converted.date.hour = record.date.hour;
    converted.date.minute = record.date.minute;
    converted.date.second = record.date.second;
  }
  return converted;
}

// Moves what the content-access reader made (process heap) into task memory;
// the address texts change owner, the rest is copied.
int32_t TakeRecord(CA_SMS_DATA& read, PIM_SMS_DATA& record) {
  // Built aside and assigned at the end, so a failed allocation leaves the caller's record
  // unchanged.
  PIM_SMS_DATA taken{};
  taken.size = PimSmsDataSize;
  taken.flags = read.flags;
  taken.date = {PimDateTimeSize, read.date.year, read.date.month, read.date.day,
                read.date.hour,  read.date.minute, read.date.second, 0};
  // An empty message gets no block: its text stays null and its length zero.
  if (read.textLength != 0) {
    taken.text = static_cast<uint8_t*>(CoTaskMemAlloc(read.textLength));
    if (taken.text == nullptr) return CrandelStatusOutOfMemory;
    std::memcpy(taken.text, read.text, read.textLength);
    taken.textLength = read.textLength;
  }
  if (read.addressCount != 0) {
    taken.addresses = static_cast<ITEM_ADDRESS*>(CoTaskMemAlloc(read.addressCount * sizeof(ITEM_ADDRESS)));
    if (taken.addresses == nullptr) {
      // The message bytes are all that is owned at this point. No address string has moved yet, so
      // the source record still frees those.
      CoTaskMemFree(taken.text);
      return CrandelStatusOutOfMemory;
    }
    for (uint8_t i = 0; i < read.addressCount; ++i) {
      taken.addresses[i] = read.addresses[i];
      // The copied element now owns the string, and the null keeps FreeSmsRecord from freeing it
      // as well.
      read.addresses[i].address = nullptr;
    }
    taken.addressCount = read.addressCount;
  }
  // Overwrites the old pointers without freeing them, so the caller must not pass a record that
  // still owns a text or addresses.
  record = taken;
  return CrandelStatusOk;
}

}  // namespace

int32_t PimSmsToVersit(const void* record, VERSIT_DATA* out) {
  if (record == nullptr || out == nullptr || out->size != sizeof(VERSIT_DATA)) return CrandelStatusBadArgument;
  const auto& sms = *static_cast<const PIM_SMS_DATA*>(record);
  if (sms.size != PimSmsDataSize) return CrandelStatusBadArgument;
  try {
    std::string text;
    // The converted record is a temporary that lasts until WriteVMessage returns, which is enough
    // because only text is used afterwards.
    const int32_t status = WriteVMessage(ToContentAccess(sms), text);
    return status != CrandelStatusOk ? status : HandOutPimVersitText(text, out);
  } catch (const std::bad_alloc&) {
    return CrandelStatusOutOfMemory;
  }
}

int32_t PimSmsFromVersit(const VERSIT_DATA* text, void* record) {
  if (text == nullptr || record == nullptr || text->size != sizeof(VERSIT_DATA) || text->text == nullptr ||
      text->length == 0) {
    return CrandelStatusBadArgument;
  }
  auto& sms = *static_cast<PIM_SMS_DATA*>(record);
  if (sms.size != PimSmsDataSize) return CrandelStatusBadArgument;
  try {
    CA_SMS_DATA read{};
    read.size = kContentAccessSmsSize;
    const int32_t status = ReadVMessage(std::string_view(reinterpret_cast<const char*>(text->text), text->length), read);
    if (status != CrandelStatusOk) return status;
    const int32_t taken = TakeRecord(read, sms);
    // Runs whether or not the move succeeded, since the source keeps its own text and array blocks
    // in both cases.
    FreeSmsRecord(read);
    return taken;
  } catch (const std::bad_alloc&) {
    return CrandelStatusOutOfMemory;
  }
}

int32_t FreePimSmsData(void* record) {
  if (record == nullptr) return CrandelStatusBadArgument;
  auto& sms = *static_cast<PIM_SMS_DATA*>(record);
  if (sms.size != PimSmsDataSize) return CrandelStatusBadArgument;
  if (sms.addresses != nullptr) {
    // The strings go before the array that holds their pointers.
    for (uint8_t i = 0; i < sms.addressCount; ++i) SysFreeString(sms.addresses[i].address);
    CoTaskMemFree(sms.addresses);
  }
  CoTaskMemFree(sms.text);
  // Cleared pointers and counts make a second call harmless; the size stays, so the record still
  // passes the check above.
  sms.addresses = nullptr;
  sms.addressCount = 0;
  sms.text = nullptr;
  sms.textLength = 0;
  return CrandelStatusOk;
}

}  // namespace sim::crandel
