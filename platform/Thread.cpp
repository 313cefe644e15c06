#include "platform/Thread.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/LastError.h"
#include "platform/TimeScale.h"
#include "platform/Waitable.h"

namespace platform {
namespace {

class ThreadObject final : public Waitable {
 public:
  static constexpr KernelObjectKind kKind = KernelObjectKind::Thread;
  KernelObjectKind Kind() const override { return kKind; }

  ThreadObject(LPTHREAD_START_ROUTINE routine, LPVOID parameter) : routine_(routine), parameter_(parameter) {}

  // Runs on the new thread, which holds its own reference until the routine
  // has returned: a handle closed meanwhile only detaches it.
  void Run() {
    {
      std::lock_guard hold(stateLock_);
      threadId_ = GetCurrentThreadId();
    }
    started_.notify_all();
    const DWORD exitCode = routine_(parameter_);
    {
      std::lock_guard hold(stateLock_);
      exitCode_ = exitCode;
      ended_ = true;
    }
    waiters_.NotifyAll();
    Release();
  }

  DWORD AwaitThreadId() {
    std::unique_lock hold(stateLock_);
    started_.wait(hold, [&] { return threadId_ != 0; });
    return threadId_;
  }

  DWORD ExitCode() {
    std::lock_guard hold(stateLock_);
    return ended_ ? exitCode_ : STILL_ACTIVE;
  }

  bool TryAcquire() override {
    std::lock_guard hold(stateLock_);
    return ended_;
  }
  void AddWaiter(Waiter* waiter) override { waiters_.Add(waiter); }
  void RemoveWaiter(Waiter* waiter) override { waiters_.Remove(waiter); }

 private:
  const LPTHREAD_START_ROUTINE routine_;
  LPVOID const parameter_;
  std::mutex stateLock_;
  std::condition_variable started_;
  DWORD threadId_ = 0;
  bool ended_ = false;
  DWORD exitCode_ = 0;
  WaiterList waiters_;
};

}  // namespace
}  // namespace platform

HANDLE CreateThread(LPVOID, SIZE_T, LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags,
                    DWORD* threadId) {
  if (routine == nullptr || (flags & ~STACK_SIZE_PARAM_IS_A_RESERVATION) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* thread = new (std::nothrow) platform::ThreadObject(routine, parameter);
  if (thread == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  thread->AddRef();  // the running thread's reference
  try {
    std::thread([thread] { thread->Run(); }).detach();
  } catch (const std::system_error&) {
    thread->Release();
    thread->Release();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const DWORD id = thread->AwaitThreadId();
  if (threadId != nullptr) *threadId = id;
  SetLastError(ERROR_SUCCESS);
  return platform::ToHandle(thread);
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
  platform::HandleReference thread(platform::HandleAs<platform::ThreadObject>(handle));
  if (!thread || exitCode == nullptr) {
    SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = thread->ExitCode();
  return TRUE;
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

void Sleep(DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  const std::chrono::microseconds pause = platform::ScaledPause(milliseconds);
  if (pause.count() == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(pause);
}
