// The worker-thread base of the apartment-neutral server pointer: a
// CVeskThread whose owner runs one kind of operation on it and says how long
// a stop may wait. The operation queue a poster could hand work through is
// left out: nothing posts to it, the pointer runs its operations directly on
// the worker.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/VeskThread.h"

template <class Data>
class CVeskAsyncOperation : public CVeskThread {
 public:
  ~CVeskAsyncOperation() override = default;

  uint32_t OnThreadStart(uint32_t) override { return 0; }
  uint32_t OnThreadExit(uint32_t) override { return 0; }
  // Runs one operation on the thread that owns what it works on.
  virtual uint32_t Execute(Data* data) = 0;

  void SetStopTimeout(uint32_t timeoutMs) { stopTimeoutMs_.store(timeoutMs); }
  uint32_t StopTimeout() const { return stopTimeoutMs_.load(); }

 private:
  std::atomic<uint32_t> stopTimeoutMs_{30000};
};
