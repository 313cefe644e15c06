// Threads, under the platform's names.
//
// A thread handle is waitable: it is signalled once the thread's routine has
// returned, and GetExitCodeThread answers STILL_ACTIVE until then.
//
// A thread cannot be killed here: there is no TerminateThread, since cutting a
// thread off in the middle of its work can leave locks held and memory
// half-written. A caller that stops a thread with a time-out waits on its
// handle; WAIT_TIMEOUT tells it that the thread did not end. Closing the handle
// of a thread that still runs detaches it: the thread goes on until its routine
// returns and then frees its own state, so the handle's owner never has to wait
// for it.
#pragma once

#include "platform/Types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

inline constexpr DWORD STILL_ACTIVE = 259;
// Accepted and ignored: the stack size is only a hint here.
inline constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000;

// Starts `routine`(parameter) at once; flags other than
// STACK_SIZE_PARAM_IS_A_RESERVATION are refused (null, ERROR_INVALID_PARAMETER).
// The stack size is not honoured: threads get the default stack. `threadId`
// may be null. Null on failure (GetLastError says why). Close the handle with
// CloseHandle.
HANDLE CreateThread(LPVOID security, SIZE_T stackSize, LPTHREAD_START_ROUTINE routine, LPVOID parameter,
                    DWORD flags, DWORD* threadId);

// The routine's result once it has returned, STILL_ACTIVE before.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// The id of the calling thread: never 0, the same in every module, the
// value CreateThread reported for it, and never that of another thread of
// the process, even one that has ended.
DWORD GetCurrentThreadId();

// Sleeps `milliseconds`, shortened by the time setting; a pause that comes to
// less than a microsecond (0 among them) only yields the processor. INFINITE
// never returns.
void Sleep(DWORD milliseconds);
