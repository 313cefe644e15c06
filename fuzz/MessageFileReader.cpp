// Feeds arbitrary bytes to the readers of a phone's message file: the first
// byte gives the length of the file's name in UTF-16 units (little-endian),
// the name follows, the rest is the file. The payload taken must lie inside
// the file after its header, and a text message's payload is decoded.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "content/qel/MessageFileHeader.h"
#include "content/qel/MessageFileName.h"
#include "content/sms/SmsPdu.h"
#include "outside/VeskMessageFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t units = std::min<size_t>(data[0], (size - 1) / 2);
  std::u16string name;
  for (size_t i = 0; i < units; ++i) {
    const auto unit = static_cast<char16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
    if (unit == 0) break;
    name += unit;
  }
  const uint8_t* file = data + 1 + 2 * units;
  const auto fileSize = static_cast<uint32_t>(size - 1 - 2 * units);

  const ParsedMessageFileName parsed = ParseMessageFileName(name.c_str());
  ITEM_DATE_TIME date{};
  MessageTimeFromName(name.c_str(), date);
  if (parsed.status != 2 && parsed.status != 4 && parsed.status != 5) std::abort();

  std::vector<uint8_t> payload;
  ReadMessageFilePayload(fileSize, file, payload);
  if (!payload.empty()) {
    if (fileSize < MessageFileHeaderSize || payload.size() > fileSize - MessageFileHeaderSize) std::abort();
    if (!std::equal(payload.begin(), payload.end(), file + MessageFileHeaderSize)) std::abort();
    SMS_PDU* pdu = nullptr;
    SmsPduDecode(0, payload.data(), static_cast<uint32_t>(payload.size()), &pdu);
    SmsPduFree(pdu);
  }
  platform::BstrOwner address;
  ReadMessageFileAddress(fileSize, file, address);
  if (address != nullptr && (fileSize < MessageFileHeaderSize || SysStringLen(address.get()) > 40)) std::abort();
  return 0;
}
