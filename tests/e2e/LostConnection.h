// A call run again and again with the phone's connection lost after 0, 1,
// 2, ... messages, until it succeeds: every message of a backup or restore
// meets the fault once.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "RuvResultCodes.h"
#include "e2e/BackupWorld.h"
#include "sim/phone/Faults.h"

namespace e2e {

// `failed` looks at each failed call's result, which must be a failure.
// Answers the messages after which the connection was lost in the call that
// succeeded; `most` calls at most.
inline uint32_t LoseConnectionAtEachMessage(const sim::Device& phone, DeLog& log, uint32_t most,
                                            const std::function<uint32_t()>& call,
                                            const std::function<void(uint32_t)>& failed) {
  for (uint32_t calls = 0; calls < most; ++calls) {
    SCOPED_TRACE(calls);
    log.Clear();
    sim::FaultControl(phone).LoseConnectionAfter(calls);
    const uint32_t result = call();
    sim::FaultControl(phone).Clear();
    if (result == ResultOk) return calls;
    EXPECT_TRUE(static_cast<int32_t>(result) < 0) << std::hex << result;
    failed(result);
  }
  ADD_FAILURE() << "the call never succeeded";
  return most;
}

}  // namespace e2e
