/*
 * Checks, lists, reads and builds the 255-byte item identifiers. Handlers build one with
 * PimUidBuilder, appending the fingerprint first and placing the trailer last, and test it with
 * the check functions when a caller hands it back. Numbers are stored and read most significant
 * byte first, so PlaceNumber and ReadPimUidNumber must stay in step.
 */
#include "pim/PimUid.h"

#include <algorithm>
#include <cstring>

#include "RuvResultCodes.h"
#include "platform/Memory.h"

namespace {

bool AllBytesAre(const PIM_UID& uid, uint8_t value) {
  return std::all_of(std::begin(uid.bytes), std::end(uid.bytes), [value](uint8_t byte) { return byte == value; });
}

}  // namespace

uint32_t CheckPimUid(const PIM_UID* uid) {
  if (uid == nullptr || AllBytesAre(*uid, 0x00) || AllBytesAre(*uid, 0xFF)) return ErrorBadArgument;
  return ResultOk;
}

uint32_t CheckSignedPimUid(const PIM_UID* uid, size_t signatureOffset) {
  if (CheckPimUid(uid) != ResultOk) return ErrorBadArgument;
  // The signature must lie wholly inside the identifier, so 251 is the highest offset that can
  // pass.
  if (signatureOffset + PimUidSignature.size() > PimUidSize ||
      std::memcmp(uid->bytes + signatureOffset, PimUidSignature.data(), PimUidSignature.size()) != 0) {
    return ErrorBadArgument;
  }
  return ResultOk;
}

uint32_t HandOutPimUids(const std::vector<PIM_UID>& uids, uint32_t* count, PIM_UID** list) {
  // With nothing to list, `count` and `list` are not written; the caller must have set them
  // beforehand.
  if (uids.empty()) return ResultOk;
  auto* block = static_cast<PIM_UID*>(CoTaskMemAlloc(uids.size() * sizeof(PIM_UID)));
  if (block == nullptr) throw uint32_t{ErrorOutOfMemory};
  std::memcpy(block, uids.data(), uids.size() * sizeof(PIM_UID));
  *count = static_cast<uint32_t>(uids.size());
  *list = block;
  return ResultOk;
}

// The offset is not checked and must be at most 251. Bytes 00 00 01 02 give 258.
uint32_t ReadPimUidNumber(const PIM_UID& uid, size_t offset) {
  uint32_t number = 0;
  for (size_t i = 0; i < 4; ++i) number = (number << 8) | uid.bytes[offset + i];
  return number;
}

bool PimUidBuilder::Append(const void* bytes, size_t length, size_t reach) {
  // The sum must stay below 255: at length 250 a piece of 4 fits and one of 5 does not. `reach`
  // affects this test alone; the length grows by `length`.
  if (length_ + std::max(length, reach) >= PimUidSize) return false;
  if (length != 0) std::memcpy(uid_.bytes + length_, bytes, length);
  length_ += length;
  return true;
}

void PimUidBuilder::Place(size_t offset, const void* bytes, size_t length) {
  // A piece that would run past the end is dropped without a report. Placing does not change
  // Length().
  if (offset + length > PimUidSize) return;
  std::memcpy(uid_.bytes + offset, bytes, length);
}

void PimUidBuilder::PlaceNumber(size_t offset, uint32_t number) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(number >> 24), static_cast<uint8_t>(number >> 16),
                            static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
  Place(offset, bytes, sizeof bytes);
}
