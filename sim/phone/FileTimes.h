// Host file times as FILETIME values (100-nanosecond steps since 1601, UTC).
#pragma once

#include <cstdint>
#include <filesystem>

namespace sim {

uint64_t ToFileTime(std::filesystem::file_time_type time);
std::filesystem::file_time_type FromFileTime(uint64_t fileTime);
// Phones keep file and folder times in whole seconds: the time cut down to one.
uint64_t WholeSeconds(uint64_t fileTime);

}  // namespace sim
