#include "core/HandleCalls.h"

#include "platform/Thread.h"

namespace core {

namespace {

constexpr uint32_t kTerminateWaits = 30;
constexpr DWORD kTerminateWaitMs = 1000;

}  // namespace

uint32_t TerminateFamily(std::atomic<uint32_t>& useCount, HandleSet& set, void (*closeAll)()) {
  uint32_t count = useCount.load();
  while (count != 0) {
    if (useCount.compare_exchange_weak(count, count - 1)) {
      if (count - 1 != 0) return count - 1;
      break;
    }
  }
  for (uint32_t wait = 0; wait < kTerminateWaits && set.CallsInProgressElsewhere() != 0; ++wait) {
    Sleep(kTerminateWaitMs);
  }
  closeAll();
  return useCount.load();
}

}  // namespace core
