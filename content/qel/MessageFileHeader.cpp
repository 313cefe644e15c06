/*
 * Cuts the payload and the other party's address out of a message file held in memory, trusting no
 * length in the header until it fits the bytes at hand. Both readers empty their output first,
 * then refuse a version other than 2. Lengths that do not fit give ResultOk with the output still
 * empty, so a caller has to look at the output as well as the result.
 */
#include "content/qel/MessageFileHeader.h"

#include "RuvResultCodes.h"
#include "outside/VeskMessageFiles.h"

namespace {

constexpr uint32_t kPayloadLengthOffset = 4;
constexpr uint32_t kTotalLengthOffset = 8;

uint32_t ReadBigEndian(const uint8_t* bytes, uint32_t count) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

bool HasVersion2(uint32_t fileSize, const uint8_t* file) {
  return fileSize >= 2 && ReadBigEndian(file, 2) == MessageFileHeaderVersion;
}

// The total length of the header; 0 when the file is too short to hold it.
uint32_t TotalLength(uint32_t fileSize, const uint8_t* file) {
  return fileSize >= kTotalLengthOffset + 4 ? ReadBigEndian(file + kTotalLengthOffset, 4) : 0;
}

}  // namespace

uint32_t ReadMessageFilePayload(uint32_t fileSize, const uint8_t* file, std::vector<uint8_t>& payload) {
  payload.clear();
  if (fileSize == 0 || file == nullptr) return ResultOk;
  if (!HasVersion2(fileSize, file)) return ErrorNotAvailable;
  if (fileSize < kTotalLengthOffset + 4) return ResultOk;
  // Kept in 64 bits so that adding the header size cannot wrap: a length of 0xFFFFFFFF plus 176
  // would be 175 in 32 bits and pass both checks below.
  const uint64_t length = ReadBigEndian(file + kPayloadLengthOffset, 4);
  const uint64_t end = length + MessageFileHeaderSize;
  if (end > TotalLength(fileSize, file) || end > fileSize) return ResultOk;
  payload.assign(file + MessageFileHeaderSize, file + end);
  return ResultOk;
}

uint32_t ReadMessageFileAddress(uint32_t fileSize, const uint8_t* file, platform::BstrOwner& address) {
  address.reset();
  if (fileSize == 0 || file == nullptr) return ResultOk;
  if (!HasVersion2(fileSize, file)) return ErrorNotAvailable;
  if (fileSize < MessageFileHeaderSize || TotalLength(fileSize, file) < MessageFileHeaderSize) return ResultOk;
  std::u16string text;
  for (uint32_t i = 0; i < MessageFileAddressBytes; i += 2) {
    const auto unit = static_cast<char16_t>(ReadBigEndian(file + MessageFileAddressOffset + i, 2));
    // A shorter address ends at its first zero unit; one that fills all 40 units has no
    // terminator.
    if (unit == 0) break;
    text += unit;
  }
  if (text.empty()) return ResultOk;
  address.reset(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
  if (address == nullptr) throw uint32_t{ErrorOutOfMemory};
  return ResultOk;
}
