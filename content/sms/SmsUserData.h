// Septet packing and the text of a received message's user data.
#pragma once

#include <cstdint>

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
