// Critical sections, events, waits and atomic counters, under the platform's
// names. Includes the thread calls and the shortened-time setting, so that
// code that synchronises needs this header only.
//
// Events and threads are kernel objects behind a HANDLE (platform/KernelObject.h):
// a wait holds its own reference on every handle it waits on, so closing a
// handle on another thread during a wait is safe. Every finite time-out is
// shortened by the time setting (platform/TimeScale.h).
#pragma once

#include <pthread.h>

#include "platform/KernelObject.h"
#include "platform/Thread.h"
#include "platform/TimeScale.h"
#include "platform/Types.h"

// --- Critical sections ------------------------------------------------------

// A recursive lock that its owner embeds by value. Its bytes may be zero-filled
// before InitializeCriticalSection, which makes it usable; after
// DeleteCriticalSection it must be initialised again before use.
struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

// Throws std::bad_alloc when the system has no memory for the lock (the
// platform's out-of-memory exception).
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
// TRUE when the section was entered (also when the calling thread holds it).
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// --- Events -----------------------------------------------------------------

inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;

// Without a name (null or empty): a new event of this process. With a name
// (such as "Global\..."): the machine-wide event of that name, shared by every
// process of this user; created when no process holds it (then with
// `manualReset` and `initialState`), otherwise opened as it is, with
// GetLastError() == ERROR_ALREADY_EXISTS. Names longer than MAX_PATH are
// refused (ERROR_FILENAME_EXCED_RANGE). Null on failure. `security` is ignored.
HANDLE CreateEventW(LPVOID security, BOOL manualReset, BOOL initialState, LPCWSTR name);
// The machine-wide event of that name, or null with ERROR_FILE_NOT_FOUND when
// no process holds it. Access rights are not checked: any handle may set,
// reset and wait.
HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Drops a handle of any kernel object (event, thread, file). The
// object lives on while a wait or an operation on another thread still uses it.
BOOL CloseHandle(HANDLE object);

// --- Waits ------------------------------------------------------------------

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// WAIT_OBJECT_0 + i for the object that ended the wait: when several are
// signalled, the first in list order. An automatic-reset event is reset only
// when it is the one answered. WAIT_TIMEOUT when `milliseconds` passed (0 only
// tests), WAIT_FAILED with GetLastError() for a handle that cannot be waited on
// or a bad count. Waiting for all objects at once (`waitAll`) is not supported
// and fails with ERROR_NOT_SUPPORTED.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
// The same wait with a time-out that the time setting leaves whole: for a
// bound that only guards against a peer that never answers, which shortening
// would turn into a loss while the peer still answers.
DWORD WaitForSingleObjectUnshortened(HANDLE object, DWORD milliseconds);

inline constexpr DWORD COWAIT_WAITALL = 0x1;

// The same wait: S_OK with *index set to the object that ended it,
// RPC_S_CALLPENDING when the time-out passed, E_INVALIDARG for a null list or
// index or a count of 0, HRESULT_FROM_WIN32 of the error otherwise. There is no
// message loop to serve here, so the other flags change nothing;
// COWAIT_WAITALL is refused as for WaitForMultipleObjects.
HRESULT CoWaitForMultipleHandles(DWORD flags, DWORD timeout, ULONG count, const HANDLE* handles, DWORD* index);

// --- Atomic counters --------------------------------------------------------

// Each answers the new value, InterlockedExchange the old one.
LONG InterlockedIncrement(LONG volatile* value);
LONG InterlockedDecrement(LONG volatile* value);
LONG InterlockedExchange(LONG volatile* target, LONG value);
