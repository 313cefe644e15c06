#include "platform/TimeScale.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace platform {
namespace {

uint32_t DivisorFromSetting() {
  const char* setting = std::getenv("RUVAPI_TIME_DIVISOR");
  if (setting == nullptr) return 1;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(setting, &end, 10);
  if (end == setting || *end != '\0' || value == 0 || value > UINT32_MAX) return 1;
  return static_cast<uint32_t>(value);
}

// Read on first use rather than at load, so that it does not depend on the
// order in which the module's globals are set up.
std::atomic<uint32_t>& Divisor() {
  static std::atomic<uint32_t> divisor{DivisorFromSetting()};
  return divisor;
}

}  // namespace

void SetTimeDivisor(uint32_t divisor) { Divisor().store(std::max<uint32_t>(divisor, 1)); }

uint32_t TimeDivisor() { return Divisor().load(); }

std::chrono::microseconds ScaledPause(DWORD milliseconds) {
  return std::chrono::microseconds(uint64_t{milliseconds} * 1000 / TimeDivisor());
}

std::chrono::microseconds ScaledTimeout(DWORD milliseconds) {
  if (milliseconds == 0) return std::chrono::microseconds(0);
  return std::max<std::chrono::microseconds>(ScaledPause(milliseconds), std::chrono::milliseconds(1));
}

}  // namespace platform
