// The worker thread that delivers an owner's notifications, and the task
// interface it drives.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/AutoLock.h"

// What the worker thread calls; every operation gets the worker's thread id.
class CVeskThreadTask {
 public:
  virtual uint32_t OnThreadStart(uint32_t threadId) = 0;
  virtual uint32_t OnThreadExit(uint32_t threadId) = 0;
  virtual uint32_t Run(uint32_t threadId) = 0;
  virtual uint32_t OnEvent1(uint32_t threadId) = 0;
  virtual uint32_t OnEvent2(uint32_t threadId) = 0;
  virtual uint32_t OnTimeout(uint32_t threadId) = 0;

 protected:
  ~CVeskThreadTask() = default;
};

// One worker thread with an event loop that answers, in this order of
// priority, the stop event, the work event (OnEvent1), the second event
// (OnEvent2) and the synchronisation request; the wait time-out calls
// OnTimeout.
//
// A thread that does not end within Stop's time-out cannot be killed safely
// here: Stop detaches it instead, and it ends once its current call returns,
// since the stop event it sees next comes first. Its handles stay open until
// then. An owner whose operations the thread calls must therefore call
// StopAndAwaitEnd first thing in its own destructor, before its members go.
class CVeskThread : public CVeskThreadTask {
 public:
  CVeskThread() = default;
  // StopAndAwaitEnd.
  virtual ~CVeskThread();
  CVeskThread(const CVeskThread&) = delete;
  CVeskThread& operator=(const CVeskThread&) = delete;

  // Creates the events and the thread; 0, or ErrorUnexpected when they cannot
  // be created or the thread is already running.
  uint32_t Start();
  // Sets the stop event and waits up to `timeoutMs` for the thread to end
  // (0: not at all); a thread still running then is detached. Every handle is
  // released from the object, so a second Stop does nothing. 0, or
  // ErrorUnexpected when a platform call failed.
  uint32_t Stop(uint32_t timeoutMs);
  // Stops the thread and waits without limit until every thread this object
  // started has ended; then closes what Stop had to leave open for them.
  // Never on the worker thread itself, which would wait for its own end.
  void StopAndAwaitEnd();

  // The time-out of each wait of the loop; INFINITE unless an owner changes it,
  // also while the thread runs.
  void SetWaitTimeout(uint32_t timeoutMs) { waitTimeout_.store(timeoutMs); }
  uint32_t GetWaitTimeout() const { return waitTimeout_.load(); }
  uint32_t GetThreadId() const { return threadId_.load(); }
  // True when called on the thread this object started last: there, waiting
  // for the thread to end would wait for the caller itself.
  bool IsWorkerThread() const;

  // Asks the loop to answer and waits up to `timeoutMs` for it: true when the
  // loop is running and has answered.
  bool Synchronize(uint32_t timeoutMs);
  // The same with a time-out that the time setting leaves whole: for a bound
  // that guards against a loop stuck in a call rather than pacing anything.
  bool SynchronizeUnshortened(uint32_t timeoutMs);

  uint32_t OnThreadStart(uint32_t threadId) override;
  uint32_t OnThreadExit(uint32_t threadId) override;
  uint32_t Run(uint32_t threadId) override;
  uint32_t OnEvent1(uint32_t threadId) override;
  uint32_t OnEvent2(uint32_t threadId) override;
  uint32_t OnTimeout(uint32_t threadId) override;

 protected:
  // Wakes the loop for OnEvent1; nothing once the thread is stopped.
  void SignalWork();
  // Called by Stop once the thread has ended or been detached; it takes no
  // further work from the loop after that.
  virtual void OnStopped() {}

 private:
  // The kernel objects of one run of the thread; all null when not running.
  struct RunHandles {
    HANDLE stopEvent = nullptr;
    HANDLE workEvent = nullptr;
    HANDLE secondEvent = nullptr;
    HANDLE syncRequestEvent = nullptr;
    HANDLE syncAckEvent = nullptr;
    HANDLE thread = nullptr;
  };

  static DWORD ThreadProcedure(LPVOID task);
  bool Synchronize(uint32_t timeoutMs, DWORD (*wait)(HANDLE, DWORD));
  static void Close(RunHandles& handles);
  RunHandles CurrentHandles();
  void EndWait(RunHandles& handles, uint32_t timeoutMs);

  RunHandles handles_;
  std::atomic<uint32_t> waitTimeout_{INFINITE};
  std::atomic<uint32_t> threadId_{0};
  CVeskThreadTask* task_ = nullptr;
  // Runs whose thread outlived Stop's time-out; closed by StopAndAwaitEnd.
  std::vector<RunHandles> detached_;
  // Guards handles_ and detached_: the owner's threads start, stop and post
  // while the worker signals itself.
  core::CriticalSection handlesLock_;
};
