// Feeds arbitrary user data to the text decoder of received messages: the
// first three bytes give the header octets, the coding scheme and TP-UDL.
#include <cstddef>
#include <cstdint>

#include "content/sms/SmsUserData.h"
#include "platform/Memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size - 3 > UINT16_MAX) return 0;
  uint32_t textSize = 0;
  void* text = nullptr;
  DecodeUserData(data[0], data[1], data[2], static_cast<uint16_t>(size - 3), data + 3, &textSize, &text);
  CoTaskMemFree(text);
  return 0;
}
