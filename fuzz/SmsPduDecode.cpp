// Feeds arbitrary bytes to the TPDU decoder, as a phone's message file or a
// connectivity-layer reply could hold them. A record that decodes and encodes
// again must decode from its own encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "content/sms/SmsPdu.h"
#include "platform/Memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SMS_PDU* pdu = nullptr;
  const uint8_t result = SmsPduDecode(1, data, static_cast<uint32_t>(size), &pdu);
  if (result == SmsCodecOk) {
    uint8_t* tpdu = nullptr;
    uint32_t length = 0;
    if (SmsPduEncode(pdu, &tpdu, &length) == SmsCodecOk) {
      SMS_PDU* again = nullptr;
      if (SmsPduDecode(1, tpdu, length, &again) != SmsCodecOk) std::abort();
      SmsPduFree(again);
      CoTaskMemFree(tpdu);
    }
  }
  SmsPduFree(pdu);
  return 0;
}
