/*
 * Tests threads, critical sections and the interlocked counters through the platform's own calls.
 * Most threads come from StartThread, which turns a lambda's result into the thread's exit code;
 * the test then waits on the handle before it reads what the thread wrote. Events hold threads
 * back where a test needs them running, and waits are limited by kPatienceMs so that a lost
 * wake-up shows as a failure and not as a hang.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "SyncTestSupport.h"
#include "platform/LastError.h"
#include "platform/Sync.h"

namespace {

using synctest::Handle;
using synctest::kPatienceMs;
using synctest::NewEvent;

TEST(Thread, EndsWithItsResultAndIsWaited) {
  // The thread writes this variable and the test reads it only after the wait has succeeded, so no
  // lock is needed.
  DWORD idSeenInside = 0;
  DWORD reportedId = 0;
  Handle thread = synctest::StartThread(
      [&] {
        idSeenInside = GetCurrentThreadId();
        return DWORD{42};
      },
      &reportedId);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread.get(), kPatienceMs), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  ASSERT_TRUE(GetExitCodeThread(thread.get(), &exitCode));
  EXPECT_EQ(exitCode, 42u);
  EXPECT_EQ(idSeenInside, reportedId);
  EXPECT_NE(reportedId, 0u);
  EXPECT_NE(reportedId, GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0);  // stays signalled
}

TEST(Thread, RunningThreadIsStillActiveAndItsWaitTimesOut) {
  Handle release = NewEvent(true);
  // The result of the inner wait becomes the exit code. WAIT_OBJECT_0 at the end shows that the
  // event released the thread, not that its patience ran out.
  Handle thread = synctest::StartThread([&] { return WaitForSingleObject(release.get(), kPatienceMs); });
  DWORD exitCode = 0;
  ASSERT_TRUE(GetExitCodeThread(thread.get(), &exitCode));
  EXPECT_EQ(exitCode, STILL_ACTIVE);
  // A time-out of 0 only looks, while the 10 ms below is a real wait; both must report a running
  // thread.
  EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(thread.get(), 10), WAIT_TIMEOUT);
  SetEvent(release.get());
  ASSERT_EQ(WaitForSingleObject(thread.get(), kPatienceMs), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(thread.get(), &exitCode));
  EXPECT_EQ(exitCode, WAIT_OBJECT_0);
}

// The stop with a time-out: the thread did not end, its handle is closed, and
// the thread goes on, still able to use what it was given, and ends by itself.
TEST(Thread, DetachedThreadOutlivesItsHandle) {
  Handle release = NewEvent(true);
  Handle finished = NewEvent(true);
  struct Work {
    HANDLE release;
    HANDLE finished;
    std::vector<int> results;
  };
  // Lives on the heap because the thread uses it after its handle is closed. The test deletes it,
  // but only once finished has been signalled.
  auto* work = new Work{release.get(), finished.get(), {}};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID parameter) -> DWORD {
        auto* work = static_cast<Work*>(parameter);
        WaitForSingleObject(work->release, INFINITE);
        work->results.push_back(static_cast<int>(GetCurrentThreadId() != 0));
        // This must stay the thread's last use of work: the test may delete it as soon as the
        // event is set.
        SetEvent(work->finished);
        return 0;
      },
      work, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(thread));
  SetEvent(release.get());
  ASSERT_EQ(WaitForSingleObject(finished.get(), kPatienceMs), WAIT_OBJECT_0);
  EXPECT_EQ(work->results, std::vector<int>{1});
  delete work;
}

TEST(Thread, RunningThreadsHaveDistinctIds) {
  constexpr int kThreads = 8;
  // Keeps all the threads alive until their ids are collected, so the ids are compared among
  // threads running at the same time.
  Handle release = NewEvent(true);
  std::vector<Handle> threads;
  std::set<DWORD> ids{GetCurrentThreadId()};
  for (int i = 0; i < kThreads; ++i) {
    DWORD id = 0;
    threads.push_back(synctest::StartThread([&] { return WaitForSingleObject(release.get(), kPatienceMs); }, &id));
    EXPECT_NE(id, 0u);
    ids.insert(id);
  }
  // Eight threads and the test's own thread make 9; a repeated id would leave the set smaller.
  EXPECT_EQ(ids.size(), kThreads + 1u);
  SetEvent(release.get());
  for (auto& thread : threads) EXPECT_EQ(WaitForSingleObject(thread.get(), kPatienceMs), WAIT_OBJECT_0);
}

TEST(Thread, IdsOfEndedThreadsAreNotGivenAgainAndOtherThreadsHaveOneToo) {
  std::set<DWORD> ids{GetCurrentThreadId()};
  for (int i = 0; i < 4; ++i) {
    DWORD id = 0;
    Handle thread = synctest::StartThread([] { return DWORD{0}; }, &id);
    ASSERT_EQ(WaitForSingleObject(thread.get(), kPatienceMs), WAIT_OBJECT_0);
    // insert answers false for an id seen before. Each earlier handle is closed by then, so even a
    // thread that is ended and closed must not pass its id on.
    EXPECT_TRUE(ids.insert(id).second);
  }
  // A thread the platform did not start answers one id of its own, asked twice.
  DWORD first = 0;
  DWORD second = 0;
  std::thread([&] {
    first = GetCurrentThreadId();
    second = GetCurrentThreadId();
  }).join();
  EXPECT_NE(first, 0u);
  EXPECT_EQ(first, second);
  // The id must also differ from those of the test's thread and the four ended threads.
  EXPECT_TRUE(ids.insert(first).second);
}

TEST(Thread, RefusesWhatItCannotStart) {
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Creation flags are not ignored: a request for a suspended start is refused, since a thread
  // that ran at once would break what the caller asked for.
  constexpr DWORD kCreateSuspended = 4;
  EXPECT_EQ(CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, kCreateSuspended, nullptr),
            nullptr);
  DWORD exitCode = 0;
  EXPECT_FALSE(GetExitCodeThread(nullptr, &exitCode));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  Handle event = NewEvent(true);
  // An event is a valid handle but not a thread, so it has no exit code to give.
  EXPECT_FALSE(GetExitCodeThread(event.get(), &exitCode));
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION section;
  std::memset(static_cast<void*>(&section), 0, sizeof section);
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  // The owner may enter again, and each entry needs its own leave: after two entries, one leave
  // still keeps other threads out.
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  // The attempt needs another thread because the owner would always get in. A successful attempt
  // is undone at once, so the helper leaves the section as it found it.
  auto tryFromOtherThread = [&] {
    Handle thread = synctest::StartThread([&] {
      const BOOL entered = TryEnterCriticalSection(&section);
      if (entered) LeaveCriticalSection(&section);
      return static_cast<DWORD>(entered);
    });
    WaitForSingleObject(thread.get(), kPatienceMs);
    // Starts as neither TRUE nor FALSE, so a failed exit code call cannot pass for an answer.
    DWORD entered = 2;
    GetExitCodeThread(thread.get(), &entered);
    return entered;
  };
  LeaveCriticalSection(&section);
  EXPECT_EQ(tryFromOtherThread(), 0u);  // still held once
  LeaveCriticalSection(&section);
  EXPECT_EQ(tryFromOtherThread(), 1u);
  DeleteCriticalSection(&section);
}

TEST(CriticalSection, SerialisesUpdatesAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  // A plain variable, neither atomic nor volatile: the sum reaches 4 * 20000 = 80000 reliably only
  // if the section keeps the threads apart.
  long total = 0;
  std::vector<Handle> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(synctest::StartThread([&] {
      for (int round = 0; round < kRounds; ++round) {
        EnterCriticalSection(&section);
        ++total;
        LeaveCriticalSection(&section);
      }
      return DWORD{0};
    }));
  }
  for (auto& thread : threads) ASSERT_EQ(WaitForSingleObject(thread.get(), kPatienceMs), WAIT_OBJECT_0);
  EXPECT_EQ(total, long{kThreads} * kRounds);
  DeleteCriticalSection(&section);
}

TEST(Interlocked, CountsExactlyAcrossThreadsAndAnswersTheNewValue) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  LONG volatile counter = 0;
  std::vector<Handle> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(synctest::StartThread([&] {
      for (int round = 0; round < kRounds; ++round) {
        // Two steps up and one down leave 1 per round, so both calls are mixed under contention
        // and the total is still 4 * 20000 = 80000.
        InterlockedIncrement(&counter);
        InterlockedIncrement(&counter);
        InterlockedDecrement(&counter);
      }
      return DWORD{0};
    }));
  }
  for (auto& thread : threads) ASSERT_EQ(WaitForSingleObject(thread.get(), kPatienceMs), WAIT_OBJECT_0);
  // Exchange answers the old value, here the total, and stores 5. The other two answer the new
  // value, so 5 becomes 6 and then 5 again.
  EXPECT_EQ(InterlockedExchange(&counter, 5), kThreads * kRounds);
  EXPECT_EQ(InterlockedIncrement(&counter), 6);
  EXPECT_EQ(InterlockedDecrement(&counter), 5);
}

}  // namespace
