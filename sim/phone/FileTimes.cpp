#include "sim/phone/FileTimes.h"

#include <algorithm>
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
  // A time the host's file clock cannot hold (with room for its own epoch)
  // is stored as the nearest one it can.
  using HostTicks = std::filesystem::file_time_type::duration;
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::chrono::duration_cast<Ticks>(HostTicks::max()).count() / 4);
  constexpr uint64_t kEpoch = kEpochDifferenceSeconds * 10000000;
  const int64_t ticks = fileTime >= kEpoch ? static_cast<int64_t>(std::min(fileTime - kEpoch, kLimit))
                                           : -static_cast<int64_t>(std::min(kEpoch - fileTime, kLimit));
  const std::chrono::sys_time<Ticks> system{Ticks(ticks)};
  return std::chrono::file_clock::from_sys(system);
}

uint64_t WholeSeconds(uint64_t fileTime) { return fileTime - fileTime % 10000000; }

}  // namespace sim
