// A cancel asked for from a handle's own callback at the n-th step of a
// backup or restore, where a step is a notification a test counts.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "e2e/BackupWorld.h"

namespace e2e {

// Whether a notification is one of the steps counted.
using StepTest = bool (*)(uint32_t status, uint32_t content, uint32_t detail);

// What the callback reads: the handle to cancel, at which step, and how far
// the running call has come. A plain function cannot carry state of its own.
struct CancelPlan {
  std::atomic<void*> handle{nullptr};
  std::atomic<StepTest> isStep{nullptr};
  std::atomic<uint32_t> at{0};
  std::atomic<uint32_t> reached{0};
};

inline CancelPlan& Plan() {
  static CancelPlan plan;
  return plan;
}

inline uint32_t CancelAtStep(void* handle, uint32_t status, uint32_t content, uint32_t detail, uint32_t value,
                             const char16_t* text) {
  LogCallback(handle, status, content, detail, value, text);
  CancelPlan& plan = Plan();
  const StepTest isStep = plan.isStep.load();
  if (isStep != nullptr && isStep(status, content, detail) && ++plan.reached == plan.at.load() &&
      plan.handle.load() == handle) {
    DECancel(handle);
  }
  return 0;
}

// Runs `call` once with a cancel asked for at its `step`-th step, and answers
// the call once its last notification (`end`) has come.
inline uint32_t CancelledAtOnce(DeLog& log, void* handle, StepTest isStep, uint32_t step, uint32_t end,
                                const std::function<uint32_t()>& call) {
  CancelPlan& plan = Plan();
  log.Clear();
  plan.reached = 0;
  plan.at = step;
  plan.isStep = isStep;
  plan.handle = handle;
  const uint32_t result = call();
  EXPECT_TRUE(log.WaitForStatus(end));
  plan.handle = nullptr;
  return result;
}

// Runs `call` with a cancel asked for at its `step`-th step, and answers the
// call. A loaded machine may deliver the step only once the call has ended:
// such a call must have succeeded, `whole` checks it, and the call is made
// again, as often as a busy machine needs (a call takes milliseconds).
inline uint32_t CancelledAt(DeLog& log, void* handle, StepTest isStep, uint32_t step, uint32_t end,
                            const std::function<uint32_t()>& call, const std::function<void()>& whole) {
  for (int attempt = 0; attempt < 25; ++attempt) {
    const uint32_t result = CancelledAtOnce(log, handle, isStep, step, end, call);
    if (result != ResultOk) return result;
    whole();
  }
  ADD_FAILURE() << "no cancel reached the call while it ran";
  return ResultOk;
}

// Ends the plan when a test ends, so that no later call is cancelled.
inline void ForgetCancel() { Plan().handle = nullptr; }

}  // namespace e2e
