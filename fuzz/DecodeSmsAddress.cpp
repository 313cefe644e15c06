// Feeds arbitrary address fields to the address decoder in every mode (the
// first byte chooses it); a decoded text is encoded again in the same mode.
#include <cstddef>
#include <cstdint>

#include "content/sms/SmsAddress.h"
#include "platform/Memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 3;
  SMS_ADDRESS address{};
  DecodeSmsAddress(mode, static_cast<uint32_t>(size - 1), data + 1, &address);
  if (address.text != nullptr) {
    uint32_t fieldSize = 0;
    uint8_t* field = nullptr;
    EncodeSmsAddress(mode, &address, &fieldSize, &field);
    CoTaskMemFree(field);
    CoTaskMemFree(address.text);
  }
  return 0;
}
