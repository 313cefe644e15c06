// A handle closed from inside a delivery on its own notification thread, as a
// desktop program's listener or callback does: the close answers at once, the
// handle is refused from then on, and nothing waits for the delivering thread
// to end while it is still delivering.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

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
