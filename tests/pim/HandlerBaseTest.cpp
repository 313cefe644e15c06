// What every PIM handler has from its base, seen through the exports on a
// handler of the test's own: the event walk over the callbacks and
// listeners, the kept target path, and a close that waits for a call still
// running on another thread before it answers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "RuvAPI64.h"
#include "core/HandleSets.h"
#include "core/TestEvent.h"
#include "pim/BaseHandler.h"
#include "pim/TargetPath.h"
#include "platform/PlatformTestSupport.h"
#include "platform/Text.h"

namespace {

// A handler whose listing can be held inside the call; it records the kept
// target path and its own end.
class HeldHandler : public CBaseHandler {
 public:
  // The flag belongs to the fixture and is held by reference, so a test can still read it once the
  // handler is gone.
  explicit HeldHandler(std::atomic<bool>& destroyed) : destroyed_(destroyed) {}
  ~HeldHandler() override { destroyed_ = true; }

  using CBaseHandler::ReportEvent;

  uint32_t Open(uint32_t, uint32_t, uint32_t) override { return ResultOk; }
  uint32_t OpenBySerial(const WCHAR*, uint32_t*, uint32_t) override { return ResultOk; }
  uint32_t Close() override { return closeAnswer; }
  uint32_t GetUIDList(uint32_t*, PIM_UID**) override {
    // Tells the test that the call is now inside the handler, then blocks until the test sets
    // release. This order lets a test start a close at a moment when a call is certainly running.
    entered.Set();
    release.Wait();
    return ResultOk;
  }
  uint32_t GetTargetPaths(uint16_t*, TARGET_PATH**) override { return ResultOk; }
  uint32_t SetTargetPath(const TARGET_PATH* path) override { return kept.Set(path); }
  uint32_t ReadItem(const PIM_UID*, uint32_t, void*) override { return ResultOk; }
  uint32_t DeleteItem(const PIM_UID*) override { return ResultOk; }
  uint32_t WriteItem(PIM_UID*, uint32_t, void*) override { return ResultOk; }
  uint32_t FreeItemData(uint32_t, void*) override { return ResultOk; }

  test::Event entered;
  test::Event release;
  KeptTargetPath kept;
  uint32_t closeAnswer = ResultOk;

 private:
  std::atomic<bool>& destroyed_;
};

struct Told {
  uint32_t contentType;
  uint32_t event;
  uint8_t* uid;
  // Compares uid as a pointer, so two events are equal only if the same address was passed on,
  // whatever the bytes there are.
  bool operator==(const Told&) const = default;
};
// Global because the callback is a plain function with no parameter for a context. SetUp empties
// it, so that no test sees the events of another.
std::vector<Told> callbackTold;
void RecordEvent(uint32_t contentType, uint32_t event, uint8_t* uid) { callbackTold.push_back({contentType, event, uid}); }

struct RecordingListener : CPIMNotify {
  void PIMNotify(uint32_t contentType, uint32_t event, uint8_t* const uid) override {
    told.push_back({contentType, event, uid});
  }
  std::vector<Told> told;
};

class HandlerBase : public platform_test::FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    ::setenv("RUVSIM_WORLD", (std::filesystem::path(Root()) / "world").c_str(), 1);
    ASSERT_EQ(RuvInitialize(10, 0), ResultOk);
    // Not deleted by the fixture: RuvClosePIM frees the handler, so handler_ dangles after a
    // close.
    handler_ = new HeldHandler(destroyed_);
    callbackTold.clear();
  }
  void TearDown() override {
    // A test that closed the handler has set destroyed_, and then handler_ must not be touched,
    // not even to get its handle.
    if (!destroyed_) RuvClosePIM(handler_->Handle());
    EXPECT_EQ(RuvUnInitialize(0), ResultOk);
    ::unsetenv("RUVSIM_WORLD");
    FreshRoot::TearDown();
  }

  // Atomic because the handler may be destroyed on another thread than the one reading the flag.
  std::atomic<bool> destroyed_{false};
  HeldHandler* handler_ = nullptr;
};

TEST_F(HandlerBase, EventReachesEachCallbackAndListenerOnce) {
  void* handle = handler_->Handle();
  RecordingListener listener;
  RecordingListener other;
  // Registers the same callback and listener twice. Both rounds succeed, but the second must not
  // make an event arrive twice.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(RuvRegisterPIMNotifyCallback(handle, 0, &RecordEvent), ResultOk);
    ASSERT_EQ(listener.StartListeningPIM(handle), ResultOk);
  }
  ASSERT_EQ(other.StartListeningPIM(handle), ResultOk);
  PIM_UID uid{};
  handler_->ReportEvent(ContentSms, PimEventItemReceived, nullptr);
  handler_->ReportEvent(ContentSms, PimEventItemChanged, uid.bytes);
  const std::vector<Told> expected = {{ContentSms, PimEventItemReceived, nullptr},
                                      {ContentSms, PimEventItemChanged, uid.bytes}};
  EXPECT_EQ(callbackTold, expected);
  EXPECT_EQ(listener.told, expected);
  EXPECT_EQ(other.told, expected);

  // Registered twice, unregistered once: gone.
  ASSERT_EQ(RuvRegisterPIMNotifyCallback(handle, 1, &RecordEvent), ResultOk);
  ASSERT_EQ(listener.StopListeningPIM(handle), ResultOk);
  // This third event reaches only the listener still registered, so the counts end at 2, 2 and 3.
  handler_->ReportEvent(ContentSms, PimEventItemChanged, nullptr);
  EXPECT_EQ(callbackTold.size(), 2u);
  EXPECT_EQ(listener.told.size(), 2u);
  EXPECT_EQ(other.told.size(), 3u);
}

TEST_F(HandlerBase, TargetPathIsCopiedToItsTerminatorAtMostItsLength) {
  void* handle = handler_->Handle();
  // The array holds four units, three letters and the terminator, while the path below claims
  // 4000. Copying by the claimed length would read far past its end. The length itself is kept as
  // it was given.
  const char16_t shortName[4] = u"Cal";
  ASSERT_EQ(RuvSetTargetPath(handle, TARGET_PATH{1, 4000, const_cast<BSTR>(shortName)}), ResultOk);
  EXPECT_EQ(platform::ToUtf8(handler_->kept.Name()), "Cal");
  EXPECT_EQ(handler_->kept.Length(), 4000u);
  // Here the length is the shorter limit: five units of PhoneBook leave Phone.
  ASSERT_EQ(RuvSetTargetPath(handle, TARGET_PATH{5, 5, const_cast<BSTR>(u"PhoneBook")}), ResultOk);
  EXPECT_EQ(platform::ToUtf8(handler_->kept.Name()), "Phone");
  EXPECT_EQ(handler_->kept.Id(), 5u);
}

TEST_F(HandlerBase, CloseDuringACallWaitsForItThenAnswersTheHandlersClose) {
  void* handle = handler_->Handle();
  // Starts with a value the held call does not return, so ResultOk at the end shows that the call
  // came back with its own answer.
  uint32_t listed = ErrorUnexpected;
  std::thread caller([&] {
    uint32_t count = 0;
    PIM_UID* list = nullptr;
    listed = RuvGetUIDList(handle, &count, &list);
  });
  ASSERT_TRUE(handler_->entered.Wait());
  // Set before the closer thread starts, so the handler's Close finds it in place.
  handler_->closeAnswer = ErrorDevice;
  std::atomic<uint32_t> closed{ErrorUnexpected};
  test::Event closeReturned;
  std::thread closer([&] {
    closed = RuvClosePIM(handle);
    closeReturned.Set();
  });
  // Closed for every new call at once, while the close still waits.
  while (IsValidPimDeHandle(handle)) std::this_thread::yield();
  uint32_t count = 0;
  PIM_UID* list = nullptr;
  // A new call gets ErrorBadHandle although the handler still exists, because the handle stops
  // being valid before the running call has ended.
  EXPECT_EQ(RuvGetUIDList(handle, &count, &list), ErrorBadHandle);
  EXPECT_FALSE(closeReturned.IsSet());
  EXPECT_FALSE(destroyed_);
  // The last use of handler_ in this test: once the held call returns, the waiting close goes on
  // and frees the object on the closer thread.
  handler_->release.Set();
  caller.join();
  closer.join();
  EXPECT_EQ(listed, ResultOk);
  EXPECT_EQ(closed, ErrorDevice);
  EXPECT_TRUE(destroyed_);
}

TEST_F(HandlerBase, CloseAnswersTheHandlersCloseAndFreesItAnyway) {
  void* handle = handler_->Handle();
  handler_->closeAnswer = ErrorDevice;
  // The error from Close is passed on but does not keep the handler alive, so a failed close
  // cannot be tried again: the next one gets ErrorBadHandle.
  EXPECT_EQ(RuvClosePIM(handle), ErrorDevice);
  EXPECT_TRUE(destroyed_);
  EXPECT_EQ(RuvClosePIM(handle), ErrorBadHandle);
}

}  // namespace
