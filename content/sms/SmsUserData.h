// Septet packing and the text of a received message's user data.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Types.h"

// The most octets of user data a message carries, header included.
inline constexpr uint16_t kSmsMaxUserDataOctets = 140;

// Octets that `septets` packed septets fill.
constexpr uint32_t PackedOctets(uint32_t septets) { return (septets * 7 + 7) / 8; }
// Septets that the header and its fill bits take at the start of 7-bit user data.
constexpr uint32_t HeaderSeptets(uint32_t headerOctets) { return (headerOctets * 8 + 6) / 7; }

// Packs `count` septets (the low seven bits of each byte) from the least
// significant bit of each octet on; answers the octets written.
uint16_t PackSeptets(uint8_t* out, const uint8_t* septets, uint16_t count);
// Unpacks `count` septets into one byte each; `packed` holds PackedOctets(count) octets.
void UnpackSeptets(uint8_t* out, const uint8_t* packed, uint16_t count);

// The text of `octets` user-data octets whose first `headerOctets` are the
// header: UTF-16 for GSM 7-bit and UCS-2, the bytes themselves for 8-bit data,
// zero-terminated in a new task-memory block (*text) of *size bytes. Reads at
// most the octets given (and 140), whatever `udl` claims. No text when
// nothing follows the header. Always 0.
uint16_t DecodeUserData(uint32_t headerOctets, uint8_t dcs, uint16_t udl, uint16_t octets, const uint8_t* ud,
                        uint32_t* size, void** text);

namespace content::sms {

// The user-data forms that the PDU codec and the splitter share.

// `count` codes packed behind `headerOctets` header octets and the fill bits
// that bring them to a septet boundary; `out` holds
// PackedOctets(HeaderSeptets(headerOctets) + count) octets. Answers TP-UDL in septets.
uint32_t PackAfterHeader(uint8_t* out, const uint8_t* header, uint32_t headerOctets, const uint8_t* codes,
                         uint32_t count);
// The codes of `udl` septets (as far as `octets` reach) after the header's septets.
std::vector<uint8_t> SeptetsAfterHeader(const uint8_t* ud, uint32_t octets, uint32_t udl, uint32_t headerOctets);
// `units` big-endian UTF-16 units up to the first zero one, in the machine's
// order, in a new zero-filled, zero-terminated task-memory block.
WCHAR* NewTextOfBigEndianUnits(const uint8_t* bytes, uint32_t units);
// `count` units written big-endian; with `stopAtZero` nothing from the first
// zero unit on (the caller's block stays zero there).
void WriteBigEndianUnits(uint8_t* out, const WCHAR* units, uint32_t count, bool stopAtZero);

}  // namespace content::sms
