#include "platform/Thread.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/LastError.h"
#include "platform/TimeScale.h"
#include "platform/Waitable.h"

namespace platform {
namespace {

// Thread ids are handed out here rather than asked of the system, so that
// CreateThread knows the new thread's id at once instead of waiting for the
// thread to start and report it. They are never given twice in one process.
std::atomic<DWORD> lastThreadId{0};
thread_local DWORD currentThreadId = 0;

DWORD NewThreadId() {
  DWORD id = 0;
  while (id == 0) id = lastThreadId.fetch_add(1, std::memory_order_relaxed) + 1;
  return id;
}

class ThreadObject final : public Waitable {
 public:
  static constexpr KernelObjectKind kKind = KernelObjectKind::Thread;
  KernelObjectKind Kind() const override { return kKind; }

  ThreadObject(LPTHREAD_START_ROUTINE routine, LPVOID parameter)
      : routine_(routine), parameter_(parameter), threadId_(NewThreadId()) {}

  DWORD ThreadId() const { return threadId_; }

  // Runs on the new thread, which holds its own reference until the routine
  // has returned: a handle closed meanwhile only detaches it.
  void Run() {
    currentThreadId = threadId_;
    const DWORD exitCode = routine_(parameter_);
    {
      std::lock_guard hold(stateLock_);
      exitCode_ = exitCode;
      ended_ = true;
    }
    waiters_.NotifyAll();
    Release();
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
  const DWORD threadId_;
  std::mutex stateLock_;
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
  if (threadId != nullptr) *threadId = thread->ThreadId();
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

DWORD GetCurrentThreadId() {
  // A thread that CreateThread did not start takes its id at its first ask.
  if (platform::currentThreadId == 0) platform::currentThreadId = platform::NewThreadId();
  return platform::currentThreadId;
}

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
