#include "sim/phone/FileTimes.h"

#include <chrono>

namespace sim {

namespace {

using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifferenceSeconds = 11644473600;

}  // namespace

uint64_t ToFileTime(std::filesystem::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  const auto ticks = std::chrono::duration_cast<Ticks>(system.time_since_epoch()).count();
  return static_cast<uint64_t>(ticks + kEpochDifferenceSeconds * 10000000);
}

std::filesystem::file_time_type FromFileTime(uint64_t fileTime) {
  const Ticks sinceUnixEpoch(static_cast<int64_t>(fileTime) - kEpochDifferenceSeconds * 10000000);
  const std::chrono::sys_time<Ticks> system(sinceUnixEpoch);
  return std::chrono::file_clock::from_sys(system);
}

uint64_t WholeSeconds(uint64_t fileTime) { return fileTime - fileTime % 10000000; }

}  // namespace sim
