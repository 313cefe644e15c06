/*
 * Packs codes into septets and back, and turns received user data into a newly allocated text.
 * DecodeUserData bounds what may be read, picks a form by the alphabet of the data coding octet
 * and passes the octets to one of three helpers, which set the size only when they have made a
 * block. With a header in front, the septets are counted from the first header octet, so packing
 * and unpacking both treat the header as whole septets.
 */
#include "content/sms/SmsUserData.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "content/sms/GsmAlphabet.h"
#include "content/sms/SmsTaskMemory.h"
#include "platform/Memory.h"

uint16_t PackSeptets(uint8_t* out, const uint8_t* septets, uint16_t count) {
  const uint32_t octets = PackedOctets(count);
  std::memset(out, 0, octets);
  uint32_t bit = 0;
  for (uint16_t index = 0; index < count; ++index, bit += 7) {
    // The second septet starts at bit 7: its lowest bit becomes the top bit of octet 0, its other
    // six the low bits of octet 1.
    const uint32_t value = static_cast<uint32_t>(septets[index] & 0x7F) << (bit % 8);
    out[bit / 8] |= static_cast<uint8_t>(value);
    // A septet starting at bit 0 or 1 of an octet fits inside it. The test also keeps the last
    // write in bounds: of 8 septets the last starts at bit 49, in octet 6, the final one of 7.
    if ((bit % 8) > 1) out[bit / 8 + 1] |= static_cast<uint8_t>(value >> 8);
  }
  return static_cast<uint16_t>(octets);
}

void UnpackSeptets(uint8_t* out, const uint8_t* packed, uint16_t count) {
  uint32_t bit = 0;
  for (uint16_t index = 0; index < count; ++index, bit += 7) {
    uint32_t value = packed[bit / 8] >> (bit % 8);
    if ((bit % 8) > 1) value |= static_cast<uint32_t>(packed[bit / 8 + 1]) << (8 - bit % 8);
    out[index] = static_cast<uint8_t>(value & 0x7F);
  }
}

namespace content::sms {

uint32_t PackAfterHeader(uint8_t* out, const uint8_t* header, uint32_t headerOctets, const uint8_t* codes,
                         uint32_t count) {
  // A 6-octet header takes (48 + 6) / 7 = 7 septets, which is 49 bits: 48 of header and one fill
  // bit.
  const uint32_t fill = HeaderSeptets(headerOctets);
  std::vector<uint8_t> septets(fill + count, 0);
  std::copy_n(codes, count, septets.begin() + fill);
  PackSeptets(out, septets.data(), static_cast<uint16_t>(septets.size()));
  // The header goes in last because PackSeptets clears and writes the whole output; the codes
  // start behind these octets, so none is overwritten.
  std::copy_n(header, headerOctets, out);
  return fill + count;
}

std::vector<uint8_t> SeptetsAfterHeader(const uint8_t* ud, uint32_t octets, uint32_t udl, uint32_t headerOctets) {
  // 140 octets hold at most 1120 / 7 = 160 septets.
  const uint32_t septets = std::min<uint32_t>(udl, octets * 8 / 7);
  const uint32_t skipped = HeaderSeptets(headerOctets);
  if (septets <= skipped) return {};
  std::vector<uint8_t> codes(septets);
  // Unpacking starts at the header, since the text's bit positions count from there; the header's
  // septets are dropped afterwards.
  UnpackSeptets(codes.data(), ud, static_cast<uint16_t>(septets));
  codes.erase(codes.begin(), codes.begin() + skipped);
  return codes;
}

WCHAR* NewTextOfBigEndianUnits(const uint8_t* bytes, uint32_t units) {
  auto* text = reinterpret_cast<WCHAR*>(NewZeroedTaskMemory((units + 1) * sizeof(WCHAR)));
  if (text == nullptr) return nullptr;
  for (uint32_t index = 0; index < units; ++index) {
    const WCHAR unit = static_cast<WCHAR>((bytes[2 * index] << 8) | bytes[2 * index + 1]);
    if (unit == 0) break;
    text[index] = unit;
  }
  return text;
}

void WriteBigEndianUnits(uint8_t* out, const WCHAR* units, uint32_t count, bool stopAtZero) {
  for (uint32_t index = 0; index < count; ++index) {
    if (stopAtZero && units[index] == 0) return;
    out[2 * index] = static_cast<uint8_t>(units[index] >> 8);
    out[2 * index + 1] = static_cast<uint8_t>(units[index]);
  }
}

}  // namespace content::sms

using namespace content::sms;

namespace {

void* TextOfSeptets(uint32_t headerOctets, uint16_t udl, uint16_t octets, const uint8_t* ud, uint32_t* size) {
  std::vector<uint8_t> codes = SeptetsAfterHeader(ud, octets, udl, headerOctets);
  if (codes.empty()) return nullptr;
  uint16_t count = static_cast<uint16_t>(codes.size());
  WCHAR* text = GsmToUnicode(codes.data(), &count);
  if (text != nullptr) *size = count * sizeof(WCHAR);
  return text;
}

void* CopyOfBytes(const uint8_t* bytes, uint32_t count, uint32_t* size) {
  uint8_t* text = NewZeroedTaskMemory(count + 1);
  if (text == nullptr) return nullptr;
  std::memcpy(text, bytes, count);
  *size = count;
  return text;
}

void* TextOfUcs2(const uint8_t* bytes, uint32_t count, uint32_t* size) {
  // An odd last octet is dropped: 5 octets give 2 units.
  const uint32_t units = count / 2;
  if (units == 0) return nullptr;
  WCHAR* text = NewTextOfBigEndianUnits(bytes, units);
  if (text != nullptr) *size = units * 2;
  return text;
}

}  // namespace
uint16_t DecodeUserData(uint32_t headerOctets, uint8_t dcs, uint16_t udl, uint16_t octets, const uint8_t* ud,
                        uint32_t* size, void** text) {
  if (ud == nullptr || size == nullptr || text == nullptr) return 0;
  *text = nullptr;
  *size = 0;
  const uint8_t alphabet = GetDcsAlphabet(dcs);
  uint16_t usable = std::min(octets, kSmsMaxUserDataOctets);
  if (alphabet == SmsAlphabetGsm7) usable = static_cast<uint16_t>(std::min<uint32_t>(usable, PackedOctets(udl)));
  // Also keeps the subtractions below from wrapping when the header claims more than is there.
  if (usable <= headerOctets) return 0;
  switch (alphabet) {
    case SmsAlphabetGsm7: *text = TextOfSeptets(headerOctets, udl, usable, ud, size); break;
    case SmsAlphabet8Bit: *text = CopyOfBytes(ud + headerOctets, usable - headerOctets, size); break;
    default: *text = TextOfUcs2(ud + headerOctets, usable - headerOctets, size); break;
  }
  return 0;
}
