/*
 * Exercises the behaviour that content connections inherit from their base: default answers, kept
 * serial and media, event delivery, the list of open operations and removal from the cache. A
 * minimal derived class supplies the required methods, and recorders on the callback and listener
 * side note each code with the thread it came on. Queued codes arrive on a notification thread, so
 * tests wait for an event before they look, while direct codes have arrived when the call returns.
 * The fixture starts notifications before each test and stops them before it deletes the
 * connection, unless the test has already closed it.
 */
#include "content/ContentConnectionBase.h"

#include <atomic>
#include <thread>
#include <vector>

#include "RuvResultCodes.h"
#include "core/TestEvent.h"
#include "platform/PlatformTestSupport.h"

namespace {

// A content class with nothing behind it but what the tests look at.
class TestContent : public CContentConnectionBase {
 public:
  // Stores both values through the base's setters, which is what gives CopyDeviceId and GetMedia
  // something to return.
  uint32_t Open(const WCHAR* serial, uint32_t* media) override {
    SetDeviceSerial(serial);
    SetMedia(*media);
    return ResultOk;
  }
  uint32_t Close() override { return ResultOk; }
  uint32_t GetFolderInfo(CA_FOLDER_INFO*) override { return ResultOk; }
  uint32_t GetIDList(uint32_t, CA_ID_LIST*) override { return ResultOk; }
  uint32_t FreeItemData(uint32_t, void*) override { return ResultOk; }
  uint32_t ReadItem(uint32_t, uint32_t, CA_ITEM_ID*, void*) override { return ResultOk; }
  uint32_t WriteItem(uint32_t, CA_ITEM_ID*, void*) override { return ResultOk; }
  uint32_t DeleteItem(CA_ITEM_ID*) override { return ResultOk; }
  // The base uses this type to choose the cached item in RemoveCachedItem; the cache test depends
  // on it being SMS.
  uint32_t GetContentType() override { return ContentSms; }
  uint32_t GetPlatformId() override { return 0x1000001; }
  uint32_t ValidateItem(uint32_t, CA_ITEM_ID*, void*, uint32_t) override { return ResultOk; }
  uint32_t ValidateItemId(CA_ITEM_ID*) override { return ResultOk; }

  using CContentConnectionBase::ContentCache;
  using CContentConnectionBase::IsCancelled;
  using CContentConnectionBase::OpenDeviceCache;
  using CContentConnectionBase::PostEvent;
  using CContentConnectionBase::ReportConnectionLost;
};

// An operation of a connection, as far as the connection's list sees it.
class TestOperation : public CHandleBaseCA {
 public:
  TestOperation() : CHandleBaseCA(core::HandleKind::ContentOperation) {}
  uint32_t StopNotifications() override {
    ++stops;
    return ResultOk;
  }
  // Static because the operations are deleted by the code under test, so a counter in the object
  // would be gone when the test reads it.
  static inline std::atomic<int> stops{0};
};

struct Delivery {
  uint32_t code;
  // Compared with the test's own thread to tell a queued delivery from a direct one.
  std::thread::id thread;
};

// Records what reaches a connection's callback and listener.
struct Recorder : ICANotify {
  // Returns the answer the test has chosen; ErrorCancelled is how a receiver asks for a cancel.
  uint32_t OnEvent(uint32_t code, uint32_t value, uint32_t reserved) override {
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(reserved, 0u);
    Record(code);
    return answer;
  }
  void Record(uint32_t code) {
    // The entry is added before the event is set, and both happen under the lock. A test woken by
    // the event therefore finds the awaited code in Deliveries.
    std::lock_guard hold(mutex);
    deliveries.push_back({code, std::this_thread::get_id()});
    if (code == awaited) arrived.Set();
  }
  // Returns a copy, so a test can go through it without holding the lock while the notification
  // thread goes on recording.
  std::vector<Delivery> Deliveries() {
    std::lock_guard hold(mutex);
    return deliveries;
  }
  std::mutex mutex;
  std::vector<Delivery> deliveries;
  uint32_t answer = ResultOk;
  // Has to be set before the code is posted. A code that arrives earlier is recorded but does not
  // set the event.
  uint32_t awaited = 0;
  test::Event arrived;
};

// The callback is a plain function whose arguments leave no room for a recorder, so it finds the
// current test's one here.
Recorder* callbackRecorder = nullptr;
void* callbackHandle = nullptr;

uint32_t RecordingCallback(void* connection, uint32_t code, uint32_t value, uint32_t reserved) {
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(reserved, 0u);
  // Stored before the delivery is recorded. Listeners are called after callbacks, so a test that
  // has waited for the listener can read it.
  callbackHandle = connection;
  // The added bit marks codes that came through the callback, so they cannot be taken for what a
  // listener received. A test that awaits a code on this side would have to include the bit.
  callbackRecorder->Record(code | 0x100);
  return callbackRecorder->answer;
}

class ConnectionBaseTest : public testing::Test {
 protected:
  void SetUp() override {
    // Set before the callback is registered, since the callback uses the pointer without a check.
    callbackRecorder = &callbackSide_;
    connection_ = new TestContent();
    ASSERT_EQ(connection_->StartNotifications(), ResultOk);
    connection_->Register(CNotificationBase::Registry::Callbacks, reinterpret_cast<void*>(&RecordingCallback));
    // The cast fixes which address is registered. Unregistering has to use the same cast, or the
    // pointers might not match.
    connection_->Register(CNotificationBase::Registry::Listeners, static_cast<ICANotify*>(&listenerSide_));
  }
  void TearDown() override {
    // CloseAllCAHandles may already have deleted the connection. The check tells this from the
    // pointer's value, and without it the test would end in a second delete.
    if (IsValidCAHandle(connection_)) {
      // Notifications stop while the object is still whole; the recorders are fixture members and
      // outlive both steps.
      connection_->StopNotifications();
      delete connection_;
    }
  }

  TestContent* connection_ = nullptr;
  Recorder callbackSide_;
  Recorder listenerSide_;
};

TEST_F(ConnectionBaseTest, BaseSlotsAnswerTheirDefaults) {
  CA_ITEM_ID id{sizeof(CA_ITEM_ID), 1, 1, 0, nullptr, 0};
  BSTR path = nullptr;
  struct SlotCase {
    const char* slot;
    uint32_t answer;
  };
  // The slots are called while the array is initialised, from top to bottom, all on one connection
  // that has been neither opened nor given a cache.
  const SlotCase cases[] = {
      {"OpenContentCache", connection_->OpenContentCache(u"1")},
      {"RemoveCachedItem", connection_->RemoveCachedItem(&id)},
      {"WriteField", connection_->WriteField(&id, 0, nullptr)},
      {"DeleteField", connection_->DeleteField(&id, 0, nullptr)},
      {"BeforeReplaceItem", connection_->BeforeReplaceItem(&id)},
      {"BeginCommit", connection_->BeginCommit()},
      {"EndCommit", connection_->EndCommit()},
      {"FlushCommit", connection_->FlushCommit(nullptr)},
      {"PrepareIDList", connection_->PrepareIDList(nullptr)},
      {"PrepareFolderInfo", connection_->PrepareFolderInfo()},
      {"SetDeviceInfo", connection_->SetDeviceInfo(0x1000001, u"identity")},
      {"ValidateField", connection_->ValidateField(&id, nullptr)},
      {"MarkItemRead", connection_->MarkItemRead(&id)},
      {"CancelCommit", connection_->CancelCommit()},
      {"CheckFieldSupport", connection_->CheckFieldSupport()},
      {"GetFolderPath", connection_->GetFolderPath(1, &path)},
      {"CreateFolder", connection_->CreateFolder(u"\\New", &id)},
      {"DeleteFolder", connection_->DeleteFolder(1)},
      {"RegisterFolder", connection_->RegisterFolder(0xFFFF0001, u"\\New")},
  };
  // Matched to the calls by position, so a slot added above needs its answer at the same place
  // here.
  const uint32_t expected[] = {0, 0, ErrorNotAvailable, ErrorNotAvailable, 0, 0, 0, 0, 0, 0,
                               0, ErrorNotAvailable, 0, 0, ErrorNotAvailable, ErrorNotAvailable,
                               ErrorNotAvailable, ErrorNotAvailable, ErrorNotAvailable};
  // Catches a slot without an answer when compiling; it cannot notice two answers that have
  // changed places.
  static_assert(std::size(expected) == std::size(cases));
  for (size_t at = 0; at < std::size(cases); ++at) {
    SCOPED_TRACE(cases[at].slot);
    EXPECT_EQ(cases[at].answer, expected[at]);
  }
  // GetFolderPath refused the call and must have left the caller's string alone.
  EXPECT_EQ(path, nullptr);
  // Only a null id is an error: the call in the table, with an id but no open cache, answered 0.
  EXPECT_EQ(connection_->RemoveCachedItem(nullptr), ErrorBadPointer);
  EXPECT_EQ(connection_->IsConnectionLost(), 0u);
  // No serial has been set yet, so there is nothing to copy.
  EXPECT_EQ(connection_->CopyDeviceId(), nullptr);
}

TEST_F(ConnectionBaseTest, SerialAndMediaKeptByOpenAreHandedOutAsCopies) {
  uint32_t media = 4;
  ASSERT_EQ(connection_->Open(u"0123456789", &media), ResultOk);
  BSTR copy = connection_->CopyDeviceId();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::u16string(copy), u"0123456789");
  // The length is in bytes: ten characters of two bytes each.
  EXPECT_EQ(SysStringByteLen(copy), 20u);
  // The copy belongs to the caller, who frees it without touching the connection's own serial.
  SysFreeString(copy);
  EXPECT_EQ(connection_->GetMedia(), 4u);
}

TEST_F(ConnectionBaseTest, QueuedCodeReachesCallbacksThenListenersOnTheNotificationThread) {
  listenerSide_.awaited = CaEventListProgress;
  ASSERT_EQ(connection_->PostEvent(CaEventListProgress), ResultOk);
  // Waiting for the listener is enough for both sides, because the callbacks have had their turn
  // by then.
  ASSERT_TRUE(listenerSide_.arrived.Wait());
  const auto callbacks = callbackSide_.Deliveries();
  const auto listeners = listenerSide_.Deliveries();
  ASSERT_EQ(callbacks.size(), 1u);
  ASSERT_EQ(listeners.size(), 1u);
  EXPECT_EQ(callbacks[0].code, 0x100u | CaEventListProgress);
  EXPECT_EQ(callbacks[0].thread, listeners[0].thread);
  EXPECT_NE(listeners[0].thread, std::this_thread::get_id());
  // The callback gets the address of the handle base, the same value the exports use as a handle.
  // The inner cast matters because a base subobject need not lie at the start of the object.
  EXPECT_EQ(callbackHandle, static_cast<void*>(static_cast<CHandleBaseCA*>(connection_)));
  EXPECT_EQ(connection_->IsCancelled(), 0u);
}

TEST_F(ConnectionBaseTest, CancelAnsweredToAQueuedCodeSetsTheCancelFlag) {
  // Only the callback asks to cancel while the listener answers ResultOk, so a later good answer
  // must not erase the request.
  callbackSide_.answer = ErrorCancelled;
  listenerSide_.awaited = CaEventListProgress;
  ASSERT_EQ(connection_->PostEvent(CaEventListProgress), ResultOk);
  ASSERT_TRUE(listenerSide_.arrived.Wait());
  // The listener was still called after the callback asked to cancel; the
  // flag is set once the delivery has returned.
  ASSERT_TRUE(connection_->Synchronize(20000));
  EXPECT_EQ(connection_->IsCancelled(), 1u);
}

TEST_F(ConnectionBaseTest, DirectCodesAreDeliveredOnTheNotifyingThread) {
  EXPECT_EQ(connection_->DispatchNotification(CaEventNewContent), ResultOk);
  // Can be changed between the two calls without a lock, because direct delivery runs on this very
  // thread.
  listenerSide_.answer = ErrorCancelled;
  EXPECT_EQ(connection_->DispatchNotification(CaEventItemChanged), ErrorCancelled);
  const auto listeners = listenerSide_.Deliveries();
  ASSERT_EQ(listeners.size(), 2u);
  for (const Delivery& delivery : listeners) EXPECT_EQ(delivery.thread, std::this_thread::get_id());
  EXPECT_EQ(callbackSide_.Deliveries().size(), 2u);
  // A direct cancel answer does not touch the listing's flag.
  EXPECT_EQ(connection_->IsCancelled(), 0u);
}

TEST_F(ConnectionBaseTest, NoCallbacksAndNoListenersAnswerZero) {
  connection_->Unregister(CNotificationBase::Registry::Callbacks, reinterpret_cast<void*>(&RecordingCallback));
  connection_->Unregister(CNotificationBase::Registry::Listeners, static_cast<ICANotify*>(&listenerSide_));
  // With both registries empty there is no answer to pass on, and the call still succeeds.
  EXPECT_EQ(connection_->DispatchNotification(CaEventNewContent), ResultOk);
  EXPECT_TRUE(listenerSide_.Deliveries().empty());
}

TEST_F(ConnectionBaseTest, LostFlagIsSetAfterTheLostCodeWasDelivered) {
  struct Watcher : ICANotify {
    explicit Watcher(TestContent* connection) : connection(connection) {}
    uint32_t OnEvent(uint32_t code, uint32_t, uint32_t) override {
      // Reads the flag from inside the delivery, the one moment at which the order of delivering
      // and setting can be seen.
      if (code == CaEventConnectionLost) lostSeenDuringDelivery = connection->IsConnectionLost();
      return ResultOk;
    }
    TestContent* connection;
    // Starts at a value the flag does not take, so a watcher that was never called is not mistaken
    // for one that saw 0.
    uint32_t lostSeenDuringDelivery = 99;
  } watcher(connection_);
  connection_->Register(CNotificationBase::Registry::Listeners, static_cast<ICANotify*>(&watcher));
  EXPECT_EQ(connection_->ReportConnectionLost(), ResultOk);
  EXPECT_EQ(watcher.lostSeenDuringDelivery, 0u);
  EXPECT_EQ(connection_->IsConnectionLost(), 1u);
  // The watcher lives on this test's stack while the connection lasts until TearDown, so it has to
  // be taken out first.
  connection_->Unregister(CNotificationBase::Registry::Listeners, static_cast<ICANotify*>(&watcher));
}

TEST_F(ConnectionBaseTest, StopNotificationsDeletesEveryOpenOperation) {
  std::vector<TestOperation*> operations;
  for (int at = 0; at < 3; ++at) {
    // On the heap because the connection deletes whatever is still in its list when notifications
    // stop.
    operations.push_back(new TestOperation());
    connection_->AddOperation(operations.back());
  }
  // Removing null must leave the three listed operations as they are.
  connection_->RemoveOperation(nullptr);
  ASSERT_EQ(connection_->StopNotifications(), ResultOk);
  // The objects are gone, so the pointers serve only as values to look up and must not be
  // dereferenced.
  for (TestOperation* operation : operations) EXPECT_FALSE(IsValidCAHandle(operation));
  EXPECT_TRUE(IsValidCAHandle(connection_, core::HandleKind::ContentConnection));
  EXPECT_FALSE(IsValidCAHandle(connection_, core::HandleKind::ContentOperation));
}

TEST_F(ConnectionBaseTest, RemovedOperationIsNotDeletedWithTheConnection) {
  // On the stack on purpose: had the connection kept it in its list, stopping would delete an
  // object that was not made with new.
  TestOperation kept;
  connection_->AddOperation(&kept);
  connection_->RemoveOperation(&kept);
  ASSERT_EQ(connection_->StopNotifications(), ResultOk);
  EXPECT_TRUE(IsValidCAHandle(&kept));
}

TEST_F(ConnectionBaseTest, CloseAllDeletesConnectionsAndTheirOperationsInAnyOrder) {
  auto* second = new TestContent();
  ASSERT_EQ(second->StartNotifications(), ResultOk);
  auto* first = new TestOperation();
  auto* another = new TestOperation();
  connection_->AddOperation(first);
  second->AddOperation(another);
  // Close-all walks by address, so an operation may go before its connection.
  auto* loose = new TestOperation();
  // The counter is shared by all tests in the process, so what earlier ones added is cleared
  // first.
  TestOperation::stops = 0;
  CloseAllCAHandles();
  for (const void* handle : {static_cast<const void*>(connection_), static_cast<const void*>(second),
                             static_cast<const void*>(first), static_cast<const void*>(another),
                             static_cast<const void*>(loose)}) {
    EXPECT_FALSE(IsValidCAHandle(handle));
  }
  EXPECT_EQ(CAHandleSet().Count(), 0u);
  // The order of closing follows heap addresses and differs between runs, so only a lower bound is
  // checked.
  EXPECT_GE(TestOperation::stops.load(), 1);
}

class ConnectionCacheTest : public platform_test::FreshRoot {};

TEST_F(ConnectionCacheTest, RemoveCachedItemUsesTheEightByteKeyOnly) {
  TestContent connection;
  ASSERT_EQ(connection.OpenDeviceCache(u"0123456789"), ResultOk);
  ASSERT_EQ(connection.ContentCache().IsOpen(), 1u);
  CA_MMS_DATA mms{};
  mms.size = sizeof(mms);
  ASSERT_EQ(connection.ContentCache().StoreItem(ContentMms, ItemDataNative, 0x0000000100000002, &mms), ResultOk);
  CA_SMS_DATA sms{};
  sms.size = sizeof(sms);
  // Stored under the same key as the MMS item, so only the content type tells the two apart.
  ASSERT_EQ(connection.ContentCache().StoreItem(ContentSms, ItemDataNative, 0x0000000100000002, &sms), ResultOk);

  // These four bytes equal the low half of the stored key. The call still answers ResultOk, but a
  // key of this length must not match anything.
  uint8_t shortKey[4] = {0, 0, 0, 2};
  CA_ITEM_ID shortId{sizeof(CA_ITEM_ID), 1, 1, 4, shortKey, 0};
  EXPECT_EQ(connection.RemoveCachedItem(&shortId), ResultOk);
  CA_SMS_DATA read{};
  read.size = sizeof(read);
  EXPECT_EQ(connection.ContentCache().ReadItem(ContentSms, 0x0000000100000002, ItemDataNative, &read), ResultOk);

  // The key's bytes run from high to low: 00 00 00 01 00 00 00 02 is read as 0x0000000100000002,
  // the key used for both items.
  uint8_t key[8] = {0, 0, 0, 1, 0, 0, 0, 2};
  CA_ITEM_ID id{sizeof(CA_ITEM_ID), 1, 1, 8, key, 0};
  EXPECT_EQ(connection.RemoveCachedItem(&id), ResultOk);
  // Cleared because the earlier read filled it; the size has to be set again before each use.
  read = CA_SMS_DATA{};
  read.size = sizeof(read);
  EXPECT_EQ(connection.ContentCache().ReadItem(ContentSms, 0x0000000100000002, ItemDataNative, &read), ErrorNotFound);
  // The connection's content type decided which item went.
  CA_MMS_DATA readMms{};
  readMms.size = sizeof(readMms);
  EXPECT_EQ(connection.ContentCache().ReadItem(ContentMms, 0x0000000100000002, ItemDataNative, &readMms), ResultOk);

  // Syncing with an empty list must not be taken as an order to empty the cache.
  connection.SyncContentCache({}, 0);
  EXPECT_EQ(connection.ContentCache().ReadItem(ContentMms, 0x0000000100000002, ItemDataNative, &readMms), ResultOk);
}

}  // namespace
