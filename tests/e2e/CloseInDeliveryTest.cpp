// A handle closed from inside a delivery on its own notification thread, as a
// desktop program's listener or callback does: the close answers at once, the
// handle is refused from then on, and nothing waits for the delivering thread
// to end while it is still delivering. A close on any other thread waits for
// the deliveries in progress.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "e2e/CalendarPhone.h"
#include "sim/phone/CalendarStore.h"

namespace e2e {
namespace {

// Closes the handle it is given from inside its first matching delivery, then
// calls on the handle once more. `mayClose` holds the close back until the
// test says so.
struct Closer {
  void Deliver(void* handle, uint32_t (*close)(void*), uint32_t (*callAgain)(void*)) {
    if (delivered.exchange(true)) return;
    if (!mayClose.Wait()) return;
    closeAnswer = close(handle);
    laterAnswer = callAgain(handle);
    closed.Set();
  }

  std::atomic<bool> delivered{false};
  test::Event mayClose;
  test::Event closed;
  uint32_t closeAnswer = 0;
  uint32_t laterAnswer = 0;
};

uint32_t ListAgain(void* connection) {
  CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
  return CAGetIDList(connection, 0, 0, &list);
}

// A listing of the folder, its list given back.
uint32_t ListFolder(void* connection, uint32_t folder) {
  CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
  const uint32_t listed = CAGetIDList(connection, folder, 0, &list);
  if (listed == ResultOk) CAFreeIdListStructure(&list);
  return listed;
}

// Listings of the folder, one after another for a while, so that a close
// made at the same time on another thread shows in the answer: the first
// failure, or 0.
uint32_t ListRepeatedly(void* connection, uint32_t folder) {
  constexpr int kListings = 20;
  for (int i = 0; i < kListings; ++i) {
    const uint32_t listed = ListFolder(connection, folder);
    if (listed != ResultOk) return listed;
  }
  return ResultOk;
}

uint32_t DeleteAgain(void* operation) {
  CA_ITEM_ID id{sizeof(CA_ITEM_ID), 0, 1, 0, nullptr, 0};
  return CADeleteItem(operation, &id);
}

// A close that waits for the thread it runs on never returns, and holds what
// every later close needs: the test reports the failure and ends its process,
// which could not end cleanly any more.
void AwaitClose(Closer& closer) {
  if (closer.closed.Wait()) return;
  ADD_FAILURE() << "the close from the delivery did not return";
  std::fflush(stdout);
  std::_Exit(EXIT_FAILURE);
}

Closer* callbackCloser = nullptr;

struct ClosingListener : ICANotify {
  uint32_t OnEvent(uint32_t code, uint32_t, uint32_t) override {
    if (code == CaEventListProgress) closer->Deliver(connection, &RuvCloseCA, &ListAgain);
    return ResultOk;
  }
  Closer* closer = nullptr;
  void* connection = nullptr;
};

uint32_t ClosingCallback(void* connection, uint32_t code, uint32_t, uint32_t) {
  if (code == CaEventListProgress) callbackCloser->Deliver(connection, &RuvCloseCA, &ListAgain);
  return ResultOk;
}

struct EndingListener : ICAOperationNotify {
  uint32_t OnProgress(uint32_t, uint32_t, uint32_t, uint32_t, void*) override {
    closer->Deliver(operation, &CAEndOperation, &DeleteAgain);
    return ResultOk;
  }
  Closer* closer = nullptr;
  void* operation = nullptr;
};

uint32_t EndingCallback(void* operation, uint32_t, uint32_t, uint32_t, uint32_t, void*) {
  callbackCloser->Deliver(operation, &CAEndOperation, &DeleteAgain);
  return ResultOk;
}

enum class Registration { Listener, Callback };

class CloseInDelivery : public FeaturePhone, public testing::WithParamInterface<Registration> {
 protected:
  void SetUp() override {
    FeaturePhone::SetUp();
    connection_ = OpenCalendar();
    ASSERT_NE(connection_, nullptr);
    folder_ = RootFolder(connection_);
    AddEntries(connection_, folder_, 3);
    callbackCloser = &closer_;
  }

  size_t EntriesOnPhone() { return sim::CalendarStore(*device_).Entries().size(); }

  // Members outlive the terminate of TearDown, which waits for a close still
  // running, so that no late delivery reaches a listener that is gone.
  Closer closer_;
  ClosingListener connectionListener_;
  EndingListener operationListener_;
  void* connection_ = nullptr;
  uint32_t folder_ = 0;
};

TEST_P(CloseInDelivery, ConnectionClosedFromItsListingEventAnswersAndIsRefusedAfterwards) {
  if (GetParam() == Registration::Listener) {
    connectionListener_.closer = &closer_;
    connectionListener_.connection = connection_;
    ASSERT_EQ(CARegisterNotifyIF(connection_, CaRegister, static_cast<ICANotify*>(&connectionListener_)), ResultOk);
  } else {
    ASSERT_EQ(CARegisterNotifyCallback(connection_, CaRegister, reinterpret_cast<void*>(&ClosingCallback)),
              ResultOk);
  }
  CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
  ASSERT_EQ(CAGetIDList(connection_, folder_, 0, &list), ResultOk);
  EXPECT_EQ(list.count, 3u);
  EXPECT_EQ(CAFreeIdListStructure(&list), ResultOk);
  // The listing has left the handle: only the delivery is inside it now.
  closer_.mayClose.Set();

  AwaitClose(closer_);
  EXPECT_EQ(closer_.closeAnswer, ResultOk);
  EXPECT_EQ(closer_.laterAnswer, ErrorBadHandle);
  EXPECT_EQ(RuvCloseCA(connection_), ErrorBadHandle);
  EXPECT_EQ(ListAgain(connection_), ErrorBadHandle);

  // The phone is free for a new connection, with its entries.
  void* again = OpenCalendar();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(List(again, RootFolder(again)).size(), 3u);
  EXPECT_EQ(RuvCloseCA(again), ResultOk);
}

TEST_P(CloseInDelivery, OperationEndedFromCommitProgressEndsOnceTheCommitReturns) {
  void* operation = nullptr;
  ASSERT_EQ(CABeginOperation(connection_, 0, &operation), ResultOk);
  if (GetParam() == Registration::Listener) {
    operationListener_.closer = &closer_;
    operationListener_.operation = operation;
    ASSERT_EQ(CARegisterOperationNotifyIF(operation, CaRegister, static_cast<ICAOperationNotify*>(&operationListener_)),
              ResultOk);
  } else {
    ASSERT_EQ(CARegisterOperationCallback(operation, CaRegister, reinterpret_cast<void*>(&EndingCallback)), ResultOk);
  }
  for (uint32_t i = 0; i < 3; ++i) {
    CalendarEntry entry("queued " + std::to_string(i));
    CA_ITEM_ID id{sizeof(CA_ITEM_ID), folder_, 0, 0, nullptr, 0};
    ASSERT_EQ(CAWriteItem(operation, &id, 0, ItemDataNative, entry.Record()), ResultOk);
  }
  closer_.mayClose.Set();

  // The commit is inside the operation: it runs to its end, then the end runs.
  EXPECT_EQ(CACommitOperations(operation, nullptr), ResultOk);
  AwaitClose(closer_);
  EXPECT_EQ(closer_.closeAnswer, ResultOk);
  EXPECT_EQ(closer_.laterAnswer, ErrorBadHandle);
  EXPECT_EQ(CAEndOperation(operation), ErrorBadHandle);
  EXPECT_EQ(CACommitOperations(operation, nullptr), ErrorBadHandle);
  EXPECT_EQ(EntriesOnPhone(), 6u);
  // The connection is still open and sees every entry.
  EXPECT_EQ(List(connection_, folder_).size(), 6u);
  EXPECT_EQ(RuvCloseCA(connection_), ResultOk);
}

INSTANTIATE_TEST_SUITE_P(Registrations, CloseInDelivery,
                         testing::Values(Registration::Listener, Registration::Callback),
                         [](const testing::TestParamInfo<Registration>& info) {
                           return info.param == Registration::Listener ? "Listener" : "Callback";
                         });

}  // namespace
}  // namespace e2e

// Closes from deliveries on other threads than the handle's own: the
// connectivity layer's thread telling of a lost phone, and closes made on
// another thread while a delivery is still in a callback.
namespace e2e {
namespace {

// What a caller does from its callback when it hears that the phone is gone.
enum class OnLoss { Close, Terminate };

struct LossCloser {
  void Deliver(void* connection) {
    if (delivered.exchange(true)) return;
    answer = action == OnLoss::Close ? RuvCloseCA(connection) : CAAPI_Terminate();
    laterAnswer = ListAgain(connection);
    done.Set();
  }

  OnLoss action = OnLoss::Close;
  std::atomic<bool> delivered{false};
  test::Event done;
  uint32_t answer = ErrorUnexpected;
  uint32_t laterAnswer = ErrorUnexpected;
};

LossCloser* lossCloser = nullptr;

uint32_t CloseOnLoss(void* connection, uint32_t code, uint32_t, uint32_t) {
  if (code == CaEventConnectionLost) lossCloser->Deliver(connection);
  return ResultOk;
}

// Registered after the callback, so that it is called after the close.
struct LossListener : ICANotify {
  uint32_t OnEvent(uint32_t code, uint32_t, uint32_t) override {
    if (code == CaEventConnectionLost) heard.Set();
    return ResultOk;
  }
  test::Event heard;
};

class CloseOnLayerThread : public FeaturePhone, public testing::WithParamInterface<OnLoss> {
 protected:
  LossCloser closer_;
  LossListener listener_;
};

TEST_P(CloseOnLayerThread, ClosingFromTheLostEventFreesTheConnectionOnlyAfterTheDelivery) {
  void* connection = OpenCalendar();
  ASSERT_NE(connection, nullptr);
  closer_.action = GetParam();
  lossCloser = &closer_;
  ASSERT_EQ(CARegisterNotifyCallback(connection, CaRegister, reinterpret_cast<void*>(&CloseOnLoss)), ResultOk);
  ASSERT_EQ(CARegisterNotifyIF(connection, CaRegister, static_cast<ICANotify*>(&listener_)), ResultOk);

  sim::FaultControl(*device_).Unplug();
  ASSERT_TRUE(closer_.done.Wait());
  EXPECT_EQ(closer_.answer, ResultOk);
  EXPECT_EQ(closer_.laterAnswer, ErrorBadHandle);
  // The walk that was under way goes on to its end on the object, still alive.
  EXPECT_TRUE(listener_.heard.Wait());
  EXPECT_EQ(RuvCloseCA(connection), ErrorBadHandle);
  if (GetParam() == OnLoss::Terminate) {
    ASSERT_EQ(CAAPI_Initialize(30), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Actions, CloseOnLayerThread, testing::Values(OnLoss::Close, OnLoss::Terminate),
                         [](const testing::TestParamInfo<OnLoss>& info) {
                           return info.param == OnLoss::Close ? "Close" : "Terminate";
                         });

// A callback that stays in its delivery until the test lets it go, then runs
// its action.
struct HeldCallback {
  void Deliver(uint32_t code) {
    if (code != awaited || entered.IsSet()) return;
    entered.Set();
    if (!release.Wait()) return;
    answer = action();
    done.Set();
  }

  uint32_t awaited = CaEventListProgress;
  std::function<uint32_t()> action;
  test::Event entered;
  test::Event release;
  test::Event done;
  uint32_t answer = ErrorUnexpected;
};

HeldCallback* heldCallback = nullptr;

uint32_t HoldInDelivery(void*, uint32_t code, uint32_t, uint32_t) {
  heldCallback->Deliver(code);
  return ResultOk;
}

uint32_t HoldInProgress(void*, uint32_t, uint32_t, uint32_t, uint32_t, void*) {
  heldCallback->Deliver(heldCallback->awaited);
  return ResultOk;
}

// Runs a close or a terminate on a thread of its own; one that never returns
// ends the test's process (see AwaitClose).
class OnAnotherThread {
 public:
  explicit OnAnotherThread(std::function<uint32_t()> call)
      : thread_([this, call = std::move(call)] {
          started_.Set();
          answer_ = call();
          returned_.Set();
        }) {
    started_.Wait();
  }
  ~OnAnotherThread() {
    if (thread_.joinable()) thread_.join();
  }
  OnAnotherThread(const OnAnotherThread&) = delete;
  OnAnotherThread& operator=(const OnAnotherThread&) = delete;

  bool HasReturned() { return returned_.IsSet(); }

  uint32_t AwaitAnswer() {
    if (!returned_.Wait()) {
      ADD_FAILURE() << "the call did not return";
      std::fflush(stdout);
      std::_Exit(EXIT_FAILURE);
    }
    thread_.join();
    return answer_;
  }

 private:
  test::Event started_;
  test::Event returned_;
  uint32_t answer_ = ErrorUnexpected;
  std::thread thread_;
};

class CloseDuringDelivery : public CloseInDelivery {
 protected:
  void SetUp() override {
    CloseInDelivery::SetUp();
    heldCallback = &held_;
  }
  HeldCallback held_;
};

// Whether the connection is still open, asked without touching it (a
// register would wait for the delivery walk): an open one refuses format 0,
// a closed one the handle.
bool IsOpen(void* connection) {
  uint32_t item = 0;
  return CAFreeItemData(connection, 0, &item) != ErrorBadHandle;
}

// The close of a connection whose notification thread is still in a
// callback refuses new calls at once and returns only once that callback has
// returned, even while the callback closes another connection.
TEST_F(CloseDuringDelivery, CloseWaitsForTheConnectionsThreadInACallbackThatClosesAnotherConnection) {
  void* other = OpenCalendar();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(CARegisterNotifyCallback(connection_, CaRegister, reinterpret_cast<void*>(&HoldInDelivery)), ResultOk);
  CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
  ASSERT_EQ(CAGetIDList(connection_, folder_, 0, &list), ResultOk);
  EXPECT_EQ(CAFreeIdListStructure(&list), ResultOk);
  ASSERT_TRUE(held_.entered.Wait());

  OnAnotherThread close([&] { return RuvCloseCA(connection_); });
  while (IsOpen(connection_)) std::this_thread::yield();
  EXPECT_EQ(ListAgain(connection_), ErrorBadHandle);
  bool closeReturnedInTheCallback = true;
  held_.action = [&] {
    closeReturnedInTheCallback = close.HasReturned();
    return RuvCloseCA(other);
  };
  held_.release.Set();
  EXPECT_EQ(close.AwaitAnswer(), ResultOk);
  ASSERT_TRUE(held_.done.Wait());
  EXPECT_FALSE(closeReturnedInTheCallback);
  EXPECT_EQ(held_.answer, ResultOk);
  EXPECT_EQ(ListAgain(other), ErrorBadHandle);

  void* again = OpenCalendar();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(List(again, RootFolder(again)).size(), 3u);
  EXPECT_EQ(RuvCloseCA(again), ResultOk);
}

// A close that unregisters from the connectivity layer waits for the layer's
// delivery in progress; the callback of that delivery closes its own
// connection meanwhile, which must not wait for the first close.
TEST_F(CloseDuringDelivery, CloseWaitingForTheLayersDeliveryLetsThatDeliveryClose) {
  const sim::Device second = sim::DeviceBuilder("QEL-E2E2", kFeaturePhoneType).Build();
  uint32_t media = 1;
  void* lost = nullptr;
  ASSERT_EQ(RuvOpenCA(u"QEL-E2E2", &media, ContentCalendar, &lost), ResultOk);
  held_.awaited = CaEventConnectionLost;
  held_.action = [&] { return RuvCloseCA(lost); };
  ASSERT_EQ(CARegisterNotifyCallback(lost, CaRegister, reinterpret_cast<void*>(&HoldInDelivery)), ResultOk);
  sim::FaultControl(second).Unplug();
  ASSERT_TRUE(held_.entered.Wait());

  OnAnotherThread close([&] { return RuvCloseCA(connection_); });
  held_.release.Set();
  EXPECT_EQ(close.AwaitAnswer(), ResultOk);
  ASSERT_TRUE(held_.done.Wait());
  EXPECT_EQ(held_.answer, ResultOk);
  EXPECT_EQ(ListAgain(lost), ErrorBadHandle);
  EXPECT_EQ(ListAgain(connection_), ErrorBadHandle);
}

// The terminate waits for the delivery in progress before it closes
// anything: the callback still works on another connection meanwhile.
TEST_F(CloseDuringDelivery, TerminateWaitsForADeliveryInProgress) {
  void* other = OpenCalendar();
  ASSERT_NE(other, nullptr);
  const uint32_t otherFolder = RootFolder(other);
  held_.action = [&] { return ListRepeatedly(other, otherFolder); };
  ASSERT_EQ(CARegisterNotifyCallback(connection_, CaRegister, reinterpret_cast<void*>(&HoldInDelivery)), ResultOk);
  EXPECT_EQ(ListFolder(connection_, folder_), ResultOk);
  ASSERT_TRUE(held_.entered.Wait());

  OnAnotherThread terminate(&CAAPI_Terminate);
  held_.release.Set();
  ASSERT_TRUE(held_.done.Wait());
  EXPECT_EQ(held_.answer, ResultOk);
  EXPECT_EQ(terminate.AwaitAnswer(), 0u);
  EXPECT_EQ(ListAgain(other), ErrorBadHandle);
  EXPECT_EQ(ListAgain(connection_), ErrorBadHandle);
  ASSERT_EQ(CAAPI_Initialize(30), 1u);
}

// And for a call in progress: a commit whose progress is still being heard.
TEST_F(CloseDuringDelivery, TerminateWaitsForACallInProgress) {
  void* other = OpenCalendar();
  ASSERT_NE(other, nullptr);
  const uint32_t otherFolder = RootFolder(other);
  held_.action = [&] { return ListRepeatedly(other, otherFolder); };
  void* operation = nullptr;
  ASSERT_EQ(CABeginOperation(connection_, 0, &operation), ResultOk);
  ASSERT_EQ(CARegisterOperationCallback(operation, CaRegister, reinterpret_cast<void*>(&HoldInProgress)), ResultOk);
  CalendarEntry entry("committed during the terminate");
  CA_ITEM_ID id{sizeof(CA_ITEM_ID), folder_, 0, 0, nullptr, 0};
  ASSERT_EQ(CAWriteItem(operation, &id, 0, ItemDataNative, entry.Record()), ResultOk);
  OnAnotherThread commit([&] { return CACommitOperations(operation, nullptr); });
  ASSERT_TRUE(held_.entered.Wait());

  OnAnotherThread terminate(&CAAPI_Terminate);
  held_.release.Set();
  ASSERT_TRUE(held_.done.Wait());
  EXPECT_EQ(held_.answer, ResultOk);
  EXPECT_EQ(commit.AwaitAnswer(), ResultOk);
  EXPECT_EQ(terminate.AwaitAnswer(), 0u);
  EXPECT_EQ(ListAgain(other), ErrorBadHandle);
  EXPECT_EQ(EntriesOnPhone(), 4u);
  ASSERT_EQ(CAAPI_Initialize(30), 1u);
}

// Its wait is bounded: a delivery that stays in its callback is left to end
// by itself, its connection taken from the caller at once and freed when the
// callback has returned.
TEST_F(CloseDuringDelivery, TerminateStopsWaitingForADeliveryThatDoesNotEnd) {
  held_.action = [&] { return ListFolder(connection_, folder_); };
  ASSERT_EQ(CARegisterNotifyCallback(connection_, CaRegister, reinterpret_cast<void*>(&HoldInDelivery)), ResultOk);
  EXPECT_EQ(ListFolder(connection_, folder_), ResultOk);
  ASSERT_TRUE(held_.entered.Wait());

  OnAnotherThread terminate(&CAAPI_Terminate);
  EXPECT_EQ(terminate.AwaitAnswer(), 0u);
  held_.release.Set();
  ASSERT_TRUE(held_.done.Wait());
  EXPECT_EQ(held_.answer, ErrorBadHandle);
  ASSERT_EQ(CAAPI_Initialize(30), 1u);
}

}  // namespace
}  // namespace e2e
