#include "core/HandleCalls.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "platform/Thread.h"

namespace core {

namespace {

constexpr uint32_t kTerminateWaits = 30;
constexpr DWORD kTerminateWaitMs = 1000;

// The answer of a close, on whichever thread it runs, for the close call
// that waits for it.
class CloseOutcome {
 public:
  // The first answer counts.
  void Finish(uint32_t result) {
    std::lock_guard hold(lock_);
    if (finished_) return;
    result_ = result;
    finished_ = true;
    changed_.notify_all();
  }
  uint32_t Await() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [this] { return finished_; });
    return result_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool finished_ = false;
  uint32_t result_ = ResultOk;
};

// The close a retired member holds. Should it be dropped without having run
// (no thread could be started for it), the waiting call is not left hanging.
class PendingClose {
 public:
  PendingClose(std::shared_ptr<CloseOutcome> outcome, std::function<uint32_t()> close)
      : outcome_(std::move(outcome)), close_(std::move(close)) {}
  ~PendingClose() { End(ErrorUnexpected); }
  PendingClose(const PendingClose&) = delete;
  PendingClose& operator=(const PendingClose&) = delete;

  void Run() { End(Guarded(close_)); }
  // Nobody waits for it: the closing call was made from a delivery.
  void Defer() {
    DeferClose();
    deferred_ = true;
  }

 private:
  void End(uint32_t result) {
    outcome_->Finish(result);
    if (deferred_.exchange(false)) DeferredCloseEnded();
  }

  std::shared_ptr<CloseOutcome> outcome_;
  std::function<uint32_t()> close_;
  std::atomic<bool> deferred_{false};
};

}  // namespace

uint32_t HandleCall::Close(std::function<uint32_t()> close, const std::function<void()>& beforeWait) {
  auto outcome = std::make_shared<CloseOutcome>();
  auto pending = std::make_shared<PendingClose>(outcome, std::move(close));
  if (!set_.Retire(handle_, [pending] { pending->Run(); })) throw uint32_t{ErrorBadHandle};
  if (beforeWait) beforeWait();
  left_ = true;
  set_.Leave(handle_, false);
  if (set_.CallsOnThisThreadInside(handle_) == 0) return outcome->Await();
  // The close runs when this thread's delivery has left, which cannot happen
  // before this call returns.
  pending->Defer();
  return ResultOk;
}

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
