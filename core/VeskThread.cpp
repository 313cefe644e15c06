/*
 * Runs one worker thread that turns kernel events into calls on a task. Start makes the events and
 * the thread, ThreadProcedure calls OnThreadStart, Run and OnThreadExit on it, and Run waits on
 * four events until the stop event or a failure ends it. Other threads reach the loop through
 * events taken from handles_, which handlesLock_ guards. Stop empties handles_ first, so later
 * signals find nulls, and a run that outlives the time-out moves to detached_, where
 * StopAndAwaitEnd collects it.
 */
#include "core/VeskThread.h"

#include <utility>

#include "RuvResultCodes.h"
#include "core/ComApartment.h"
#include "core/Guarded.h"

namespace {

// The order of the loop's wait: when several are set, the first listed wins.
enum WaitSlot : DWORD { StopSlot, WorkSlot, SecondSlot, SyncRequestSlot, WaitSlotCount };

HANDLE NewManualResetEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

}  // namespace

// By now the derived part is gone, so virtual calls made from here, OnStopped among them, reach
// this class's own versions.
CVeskThread::~CVeskThread() { StopAndAwaitEnd(); }

uint32_t CVeskThread::Start() {
  return core::Guarded([&] {
    CAutoLock hold(handlesLock_.Native());
    if (handles_.thread != nullptr) throw uint32_t{ErrorUnexpected};
    // The pointer is converted to CVeskThreadTask* before it becomes a void*, because
    // ThreadProcedure casts it back to exactly that type.
    task_ = this;
    handles_.stopEvent = NewManualResetEvent();
    handles_.workEvent = NewManualResetEvent();
    handles_.secondEvent = NewManualResetEvent();
    handles_.syncRequestEvent = NewManualResetEvent();
    handles_.syncAckEvent = NewManualResetEvent();
    // What was made stays until Stop closes it.
    if (handles_.stopEvent == nullptr || handles_.workEvent == nullptr || handles_.secondEvent == nullptr ||
        handles_.syncRequestEvent == nullptr || handles_.syncAckEvent == nullptr) {
      throw uint32_t{ErrorUnexpected};
    }
    // The new thread reads the handles under handlesLock_, so it sees them
    // only once this call is done.
    DWORD threadId = 0;
    handles_.thread = CreateThread(nullptr, 0, &CVeskThread::ThreadProcedure, task_, 0, &threadId);
    if (handles_.thread == nullptr) throw uint32_t{ErrorUnexpected};
    // Stored while handlesLock_ is still held. Run takes that lock before its first wait, so
    // IsWorkerThread is right by the time the loop delivers an event.
    threadId_.store(threadId);
  });
}

uint32_t CVeskThread::Stop(uint32_t timeoutMs) {
  return core::Guarded([&] {
    RunHandles run;
    {
      CAutoLock hold(handlesLock_.Native());
      // Taking the handles out under the lock lets only one Stop own a run. The wait comes after
      // the lock is released, because the worker needs it for Run's copy and for SignalWork.
      run = std::exchange(handles_, RunHandles{});
    }
    EndWait(run, timeoutMs);
    // Reached on every Stop, even when no thread was running, so an override has to bear repeated
    // calls.
    OnStopped();
  });
}

void CVeskThread::EndWait(RunHandles& run, uint32_t timeoutMs) {
  if (run.stopEvent != nullptr) SetEvent(run.stopEvent);
  // With no thread, as after a Start that failed halfway, only the events are left to close. A
  // time-out of 0 skips the wait, so Stop(0) detaches any thread it finds.
  const bool ended =
      run.thread == nullptr || (timeoutMs != 0 && WaitForSingleObject(run.thread, timeoutMs) == WAIT_OBJECT_0);
  if (ended) {
    Close(run);
    return;
  }
  // Still in a call of its task: it keeps its events until it has ended.
  CAutoLock hold(handlesLock_.Native());
  detached_.push_back(run);
}

void CVeskThread::StopAndAwaitEnd() {
  // Moves a current run to detached_ without waiting, so the loop below treats it like the runs
  // that earlier calls left there.
  Stop(0);
  std::vector<RunHandles> runs;
  {
    CAutoLock hold(handlesLock_.Native());
    // The list is emptied under the lock, but the unlimited waits run outside it, since a worker
    // may need the lock to finish.
    runs.swap(detached_);
  }
  for (RunHandles& run : runs) {
    WaitForSingleObject(run.thread, INFINITE);
    Close(run);
  }
}

bool CVeskThread::IsWorkerThread() const { return threadId_.load() == GetCurrentThreadId(); }

bool CVeskThread::Synchronize(uint32_t timeoutMs) { return Synchronize(timeoutMs, &WaitForSingleObject); }

bool CVeskThread::SynchronizeUnshortened(uint32_t timeoutMs) {
  return Synchronize(timeoutMs, &WaitForSingleObjectUnshortened);
}

bool CVeskThread::Synchronize(uint32_t timeoutMs, DWORD (*wait)(HANDLE, DWORD)) {
  const RunHandles run = CurrentHandles();
  if (run.syncRequestEvent == nullptr || run.syncAckEvent == nullptr) return false;
  // The acknowledgement stays set after an earlier answer and would end this wait at once.
  // Clearing it after the request was set could wipe out the new answer instead.
  ResetEvent(run.syncAckEvent);
  SetEvent(run.syncRequestEvent);
  return wait(run.syncAckEvent, timeoutMs) == WAIT_OBJECT_0;
}

// Signals do not add up: three calls while the worker is busy lead to one OnEvent1, so a handler
// must take all the work waiting.
void CVeskThread::SignalWork() {
  const RunHandles run = CurrentHandles();
  if (run.workEvent != nullptr) SetEvent(run.workEvent);
}

CVeskThread::RunHandles CVeskThread::CurrentHandles() {
  CAutoLock hold(handlesLock_.Native());
  return handles_;
}

void CVeskThread::Close(RunHandles& run) {
  for (HANDLE* handle : {&run.stopEvent, &run.workEvent, &run.secondEvent, &run.syncRequestEvent,
                         &run.syncAckEvent, &run.thread}) {
    // Each field becomes null as its handle is closed, so closing the same record again does
    // nothing.
    if (*handle != nullptr) CloseHandle(std::exchange(*handle, nullptr));
  }
}

DWORD CVeskThread::ThreadProcedure(LPVOID parameter) {
  auto* task = static_cast<CVeskThreadTask*>(parameter);
  if (IsBadCodePtr(task)) return 0;
  core::ComApartment apartment(COINIT_SPEED_OVER_MEMORY);
  const uint32_t threadId = GetCurrentThreadId();
  // An exception from OnThreadStart or Run skips OnThreadExit. Returned codes are ignored here, so
  // a failure code from OnThreadStart does not keep Run from starting.
  core::Guarded([&] {
    task->OnThreadStart(threadId);
    task->Run(threadId);
    task->OnThreadExit(threadId);
  });
  return 0;
}

uint32_t CVeskThread::Run(uint32_t threadId) {
  // Stop never closes these while the thread runs, so this copy stays good.
  const RunHandles run = CurrentHandles();
  HANDLE waits[WaitSlotCount] = {run.stopEvent, run.workEvent, run.secondEvent, run.syncRequestEvent};
  for (;;) {
    DWORD signalled = 0;
    // The time-out is read anew each round, so SetWaitTimeout takes effect from the next wait, not
    // the one under way.
    const HRESULT waited = CoWaitForMultipleHandles(0, waitTimeout_.load(), WaitSlotCount, waits, &signalled);
    if (waited == RPC_S_CALLPENDING) {
      // A code with the top bit set, such as 0x80100000, is negative as int32_t and ends the loop;
      // 0 goes on waiting.
      if (static_cast<int32_t>(OnTimeout(threadId)) < 0) break;
      continue;
    }
    if (waited != S_OK || signalled == StopSlot || signalled >= WaitSlotCount) break;
    // Cleared before the handler runs: a signal raised during OnEvent1 then stays set and brings
    // another round, whereas clearing afterwards would lose it.
    if (!ResetEvent(waits[signalled])) break;
    if (signalled == WorkSlot) {
      OnEvent1(threadId);
    } else if (signalled == SecondSlot) {
      OnEvent2(threadId);
    } else {
      SetEvent(run.syncAckEvent);
    }
  }
  return 0;
}

uint32_t CVeskThread::OnThreadStart(uint32_t) { return 0; }
uint32_t CVeskThread::OnThreadExit(uint32_t) { return 0; }
uint32_t CVeskThread::OnEvent1(uint32_t) { return 0; }
uint32_t CVeskThread::OnEvent2(uint32_t) { return 0; }
uint32_t CVeskThread::OnTimeout(uint32_t) { return 0; }
