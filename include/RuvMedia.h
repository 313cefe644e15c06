// Connection media, as the open functions of the families take them.
#pragma once

#include <cstdint>

// The meaning of 2, 4, 8 and 0x10 belongs to the connectivity API; the library
// only matches them against a phone's connections. 1 asks the library to try
// 0x10, 2, 4 and 8 in this order.
inline constexpr uint32_t MediaAutoProbe = 1;
inline constexpr uint32_t MediaKind2 = 2;
inline constexpr uint32_t MediaKind4 = 4;
inline constexpr uint32_t MediaKind8 = 8;
inline constexpr uint32_t MediaKind16 = 0x10;
