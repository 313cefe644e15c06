// The converter's vMessage reader on arbitrary text. Whatever it reads must
// write back and read again to the same record, so that a message copied
// through versit text loses nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/Memory.h"
#include "platform/Text.h"
#include "sim/crandel/VMessage.h"

namespace {

struct Record {
  CA_SMS_DATA data{};
  Record() { data.size = sizeof(CA_SMS_DATA); }
  ~Record() { sim::crandel::FreeSmsData(&data); }
};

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
  VERSIT_DATA input{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(size), const_cast<uint8_t*>(bytes)};
  Record first;
  if (sim::crandel::SmsFromVersit(&input, &first.data) != CrandelStatusOk) return 0;
  VERSIT_DATA written{sizeof(VERSIT_DATA), 0, 0, nullptr};
  if (sim::crandel::SmsToVersit(&first.data, &written) != CrandelStatusOk) return 0;
  Record second;
  const int32_t status = sim::crandel::SmsFromVersit(&written, &second.data);
  HeapFree(GetProcessHeap(), 0, written.text);
  if (status != CrandelStatusOk || !SameRecord(first.data, second.data)) std::abort();
  return 0;
}
