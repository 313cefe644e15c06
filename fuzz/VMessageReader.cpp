// The converter's vMessage reader on arbitrary text. Whatever it reads must
// write back and read again to the same record, so that a message copied
// through versit text loses nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/Memory.h"
#include "platform/Text.h"
#include "VersitRoundTrip.h"
#include "sim/crandel/VMessage.h"

namespace {

bool SameRecord(const CA_SMS_DATA& left, const CA_SMS_DATA& right) {
  if (left.flags != right.flags || left.textLength != right.textLength || left.addressCount != right.addressCount ||
      std::memcmp(&left.date, &right.date, sizeof left.date) != 0) {
    return false;
  }
  if (left.textLength != 0 && std::memcmp(left.text, right.text, left.textLength) != 0) return false;
  for (uint8_t i = 0; i < left.addressCount; ++i) {
    const ITEM_ADDRESS& a = left.addresses[i];
    const ITEM_ADDRESS& b = right.addresses[i];
    if (a.kind != b.kind || SysStringByteLen(a.address) != SysStringByteLen(b.address) ||
        std::memcmp(a.address, b.address, SysStringByteLen(a.address)) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static const fuzz::VersitKind kSms{sim::crandel::SmsFromVersit, sim::crandel::SmsToVersit, sim::crandel::FreeSmsData,
                                     false};
  return fuzz::ReadWriteReadAgain<CA_SMS_DATA>(kSms, bytes, size, SameRecord);
}
