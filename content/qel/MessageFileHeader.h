// The 176-byte header the phone puts before the payload of every file in its
// message folders (numbers big-endian): version at 0, payload length at 4,
// total length at 8, the other party at 94 as 40 UTF-16 big-endian units.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Owners.h"

inline constexpr uint16_t MessageFileHeaderVersion = 2;
inline constexpr uint32_t MessageFileAddressOffset = 94;
inline constexpr uint32_t MessageFileAddressBytes = 80;

// The payload of a file: none for an empty file, and none (answering 0) when
// the header's lengths do not place it wholly within the total length and
// within the file's bytes. ErrorNotAvailable, and no payload, for a header
// whose version is not 2.
uint32_t ReadMessageFilePayload(uint32_t fileSize, const uint8_t* file, std::vector<uint8_t>& payload);
// The address of the header, when the file holds the whole header, the total
// length admits it and it is not all zero; ErrorNotAvailable for a header
// whose version is not 2.
uint32_t ReadMessageFileAddress(uint32_t fileSize, const uint8_t* file, platform::BstrOwner& address);
