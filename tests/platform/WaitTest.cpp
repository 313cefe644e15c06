/*
 * Checks that waits on events and threads pick the right handle, consume automatic-reset events
 * correctly, time out, and refuse bad arguments. The list tests share a fixture of four
 * manual-reset events, while the others make their own handles and start helper threads that
 * report through their exit codes. Waits on another thread are mostly bounded by kPatienceMs, so
 * that a missed wake-up shows as a failed check. The last group covers the event functions
 * themselves.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <vector>

#include "SyncTestSupport.h"
#include "platform/Event.h"
#include "platform/LastError.h"
#include "platform/Sync.h"

namespace {

using synctest::Handle;
using synctest::kPatienceMs;
using synctest::NewEvent;

// The worker loop's four events: stop, work, second, synchronisation request.
class FourEvents : public testing::Test {
 protected:
  // owners_ holds the events for the length of the test, and handles_ repeats their raw handles in
  // the same order as the plain array the wait functions take.
  FourEvents() {
    for (auto& event : owners_) event = NewEvent(true);
    for (size_t i = 0; i < owners_.size(); ++i) handles_[i] = owners_[i].get();
  }

  // Resets all four before setting the chosen ones, because manual-reset events keep their state
  // from the previous case.
  void SetOnly(std::initializer_list<size_t> which) {
    for (auto& event : owners_) ResetEvent(event.get());
    for (size_t i : which) SetEvent(handles_[i]);
  }

  std::array<Handle, 4> owners_;
  std::array<HANDLE, 4> handles_{};
};

// set lists the events in the order they are signalled, and winner is the list position the wait
// must report.
struct OrderCase {
  std::vector<size_t> set;
  DWORD winner;
};

// In {3, 1} the higher position is signalled first and 1 still wins: position in the list decides,
// not the time of signalling.
const OrderCase kOrderCases[] = {
    {{0, 1}, 0}, {{1}, 1}, {{3, 1}, 1}, {{2, 3}, 2}, {{3}, 3}, {{0, 1, 2, 3}, 0},
};

TEST_F(FourEvents, FirstSignalledInListOrderWins) {
  for (const auto& c : kOrderCases) {
    SCOPED_TRACE(testing::Message() << "winner " << c.winner);
    SetOnly({});
    // A loop is needed because the positions are in a vector, which SetOnly's initializer_list
    // parameter does not accept.
    for (size_t i : c.set) SetEvent(handles_[i]);
    EXPECT_EQ(WaitForMultipleObjects(4, handles_.data(), FALSE, 0), WAIT_OBJECT_0 + c.winner);
    // 99 is no valid position, so an index that was not written is noticed. The infinite wait
    // below returns at once, as the manual-reset events are still set after the first wait.
    DWORD index = 99;
    EXPECT_EQ(CoWaitForMultipleHandles(0, INFINITE, 4, handles_.data(), &index), S_OK);
    EXPECT_EQ(index, c.winner);
  }
}

// A time-out must leave the caller's index alone, hence the recognisable 77, both when polling
// with 0 and after really waiting 20 ms.
TEST_F(FourEvents, TimeOutAnswersCallPending) {
  DWORD index = 77;
  EXPECT_EQ(CoWaitForMultipleHandles(0, 0, 4, handles_.data(), &index), RPC_S_CALLPENDING);
  EXPECT_EQ(CoWaitForMultipleHandles(0, 20, 4, handles_.data(), &index), RPC_S_CALLPENDING);
  EXPECT_EQ(index, 77u);
}

// While the manual event is set it wins at position 0, and the automatic one must keep its signal
// although it was signalled too. After the reset it wins once, and that win clears it.
TEST(Wait, AutoResetEventIsConsumedOnlyWhenItWins) {
  Handle manual = NewEvent(true, true);
  Handle automatic = NewEvent(false, true);
  HANDLE both[] = {manual.get(), automatic.get()};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);  // manual stays set
  ResetEvent(manual.get());
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);  // consumed by the win
}

// An event is a state and not a counter, so two sets before a wait release a single wait.
TEST(Wait, AutoResetEventReleasesOneWaitPerSet) {
  Handle automatic = NewEvent(false);
  SetEvent(automatic.get());
  SetEvent(automatic.get());  // a second set of a set event adds nothing
  EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_TIMEOUT);
}

TEST(Wait, FiniteAndZeroTimeOutsAnswerTimeout) {
  Handle event = NewEvent(true);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(event.get(), 15), WAIT_TIMEOUT);
  SetEvent(event.get());
  EXPECT_EQ(WaitForSingleObject(event.get(), 15), WAIT_OBJECT_0);
}

// The set may come before or after the other thread starts waiting; both orders must end the wait,
// because the event keeps its signal until a wait takes it.
TEST(Wait, SetOnAnotherThreadWakesAnInfiniteWait) {
  Handle event = NewEvent(false);
  Handle waiter = synctest::StartThread([&] { return WaitForSingleObject(event.get(), INFINITE); });
  SetEvent(event.get());
  ASSERT_EQ(WaitForSingleObject(waiter.get(), kPatienceMs), WAIT_OBJECT_0);
  // Starts at 1 because WAIT_OBJECT_0 is 0, so an exit code that was not written would otherwise
  // look like success.
  DWORD result = 1;
  ASSERT_TRUE(GetExitCodeThread(waiter.get(), &result));
  EXPECT_EQ(result, WAIT_OBJECT_0);
}

// Two threads hand a token back and forth through two automatic-reset events;
// a single lost wake-up stops the exchange.
TEST(Wait, NoSetIsLostInRapidHandOffs) {
  constexpr int kRounds = 2000;
  Handle ping = NewEvent(false);
  Handle pong = NewEvent(false);
  Handle partner = synctest::StartThread([&] {
    for (int round = 0; round < kRounds; ++round) {
      // The exit code 1 tells the main thread that the partner gave up waiting.
      if (WaitForSingleObject(ping.get(), kPatienceMs) != WAIT_OBJECT_0) return DWORD{1};
      SetEvent(pong.get());
    }
    return DWORD{0};
  });
  int completed = 0;
  // The counter lives outside the loop so that the number of finished rounds survives the break.
  // Each ping waits for its pong before the next one is set, so two sets of one event cannot merge
  // into one.
  for (; completed < kRounds; ++completed) {
    SetEvent(ping.get());
    if (WaitForSingleObject(pong.get(), kPatienceMs) != WAIT_OBJECT_0) break;
  }
  EXPECT_EQ(completed, kRounds);
  // The partner uses ping and pong by reference, so it has to finish before they go out of scope.
  ASSERT_EQ(WaitForSingleObject(partner.get(), kPatienceMs), WAIT_OBJECT_0);
  DWORD exitCode = 1;
  GetExitCodeThread(partner.get(), &exitCode);
  EXPECT_EQ(exitCode, 0u);
}

// An event that reports when a wait registers with it: by then the wait holds
// its references on every handle of its list.
class RegistrationProbe final : public platform::Event {
 public:
  // Keeps the raw handle without owning it, so the registered event must stay open for as long as
  // waits can register here.
  explicit RegistrationProbe(HANDLE registered) : registered_(registered) {}
  // The flag is stored before the waiters are notified, so that a woken wait which tries to
  // acquire finds it set.
  bool Set() override {
    signalled_.store(true);
    waiters_.NotifyAll();
    return true;
  }
  bool Reset() override {
    signalled_.store(false);
    return true;
  }
  // Leaves the flag set, which makes the probe behave as a manual-reset event.
  bool TryAcquire() override { return signalled_.load(); }
  // The waiter joins the list before the report goes out. In the other order the test could call
  // Set while NotifyAll had nobody to wake.
  void AddWaiter(platform::Waiter* waiter) override {
    waiters_.Add(waiter);
    SetEvent(registered_);
  }
  void RemoveWaiter(platform::Waiter* waiter) override { waiters_.Remove(waiter); }

 private:
  HANDLE registered_;
  std::atomic<bool> signalled_{false};
  platform::WaiterList waiters_;
};

TEST(Wait, HandleClosedDuringAWaitStaysSound) {
  Handle registered = NewEvent(true);
  // A raw handle, because the test closes it itself in the middle of the wait and an owner would
  // close it a second time.
  HANDLE closedMidWait = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Handle probe(platform::ToHandle(new RegistrationProbe(registered.get())));
  HANDLE both[] = {closedMidWait, probe.get()};
  Handle waiter = synctest::StartThread([&] { return WaitForMultipleObjects(2, both, FALSE, kPatienceMs); });
  // Once this returns, the other thread has registered with the probe and the first handle can be
  // closed under it.
  ASSERT_EQ(WaitForSingleObject(registered.get(), kPatienceMs), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(closedMidWait));
  SetEvent(probe.get());
  ASSERT_EQ(WaitForSingleObject(waiter.get(), kPatienceMs), WAIT_OBJECT_0);
  DWORD result = 0;
  GetExitCodeThread(waiter.get(), &result);
  // Position 1 is the probe. The closed event was not signalled and must not be reported.
  EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
}

TEST(Wait, RefusesWhatItCannotWaitOn) {
  Handle event = NewEvent(true, true);
  // The first event is set, yet the null behind it must fail the call: the whole list is checked
  // before a signalled handle counts.
  HANDLE handles[] = {event.get(), nullptr};
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForMultipleObjects(0, handles, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The array holds two handles, so the count has to be refused before the list is read.
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, handles, FALSE, 0), WAIT_FAILED);
  // TRUE asks to wait for all handles together, which is refused even for a single one.
  EXPECT_EQ(WaitForMultipleObjects(1, handles, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);

  // The Co form reports the same kinds of refusal as HRESULT values instead of through the last
  // error.
  DWORD index = 0;
  EXPECT_EQ(CoWaitForMultipleHandles(0, 0, 0, handles, &index), E_INVALIDARG);
  EXPECT_EQ(CoWaitForMultipleHandles(0, 0, 1, nullptr, &index), E_INVALIDARG);
  EXPECT_EQ(CoWaitForMultipleHandles(0, 0, 1, handles, nullptr), E_INVALIDARG);
  EXPECT_EQ(CoWaitForMultipleHandles(0, 0, 2, handles, &index), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
}

TEST(Event, ChangesOnlyEventHandles) {
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ResetEvent(INVALID_HANDLE_VALUE));
  // A thread handle is valid and can be waited on, but it is not an event, so setting it must
  // fail.
  Handle thread = synctest::StartThread([] { return DWORD{0}; });
  EXPECT_FALSE(SetEvent(thread.get()));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(WaitForSingleObject(thread.get(), kPatienceMs), WAIT_OBJECT_0);
}

TEST(Event, InitialStateAndResetAreKept) {
  Handle event = NewEvent(true, true);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(event.get()));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

}  // namespace
