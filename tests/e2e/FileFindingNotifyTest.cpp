// What a session's receivers are told: the notifications of a find in their
// order, delivered to the callback set, then the first and the second
// listener set; a receiver's cancel, which skips the rest of its set only;
// and a cancel that arrives after its find has ended.
#include <algorithm>
#include <atomic>
#include <thread>

#include "core/TestEvent.h"
#include "e2e/FileFindingWorld.h"

namespace e2e {
namespace {

// One log of every receiver, so that the order across the sets shows.
struct Delivery {
  std::string receiver;
  Told told;
};

class SharedLog {
 public:
  void Add(std::string receiver, uint32_t code, uint32_t percent, const char16_t* name) {
    std::lock_guard hold(mutex_);
    deliveries_.push_back({std::move(receiver), {code, percent, platform::ToUtf8(name)}});
    changed_.notify_all();
  }
  bool WaitForCount(size_t count) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(20), [&] { return deliveries_.size() >= count; });
  }
  std::vector<Delivery> Entries() {
    std::lock_guard hold(mutex_);
    return deliveries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivery> deliveries_;
};

SharedLog* shared = nullptr;
std::atomic<void*> lastFind{nullptr};

uint32_t LoggingCallback(void* find, uint32_t code, uint32_t percent, const char16_t* name) {
  lastFind = find;
  shared->Add("callback", code, percent, name);
  return 0;
}

class LoggingListener : public CIENotify {
 public:
  explicit LoggingListener(std::string name) : name_(std::move(name)) {}
  uint32_t OperationState(uint32_t code, uint32_t percent, const char16_t* name) override {
    shared->Add(name_, code, percent, name);
    return 0;
  }

 private:
  std::string name_;
};

class FileFindingNotify : public FileFinding {
 protected:
  void SetUp() override {
    FileFinding::SetUp();
    shared = &log_;
    sim::DeviceBuilder("QEL-NOTE", kFeaturePhone)
        .File("C:\\Four\\1.jpg", "1")
        .File("C:\\Four\\2.jpg", "2")
        .File("C:\\Four\\3.jpg", "3")
        .File("C:\\Four\\4.jpg", "4")
        .File("C:\\Four\\Sync\\foldersync.xml", "<state/>")
        .File("C:\\Four\\Sync\\5.jpg", "5")
        .Build();
    session_ = OpenSession("QEL-NOTE");
  }
  void TearDown() override {
    FileFinding::TearDown();
    shared = nullptr;
  }

  SharedLog log_;
  void* session_ = nullptr;
};

TEST_F(FileFindingNotify, ABeginIsToldToEachSetInTurn) {
  LoggingListener first("first");
  LoggingListener second("second");
  LoggingListener onFind("on find");
  const Receivers receivers({session_}, {&first, &second}, {&LoggingCallback});
  ASSERT_EQ(IERegisterNotificationCallback(session_, &LoggingCallback, 16), ResultOk);
  ASSERT_EQ(IERegisterNotificationCallback(session_, &LoggingCallback, 0), ResultOk);
  ASSERT_EQ(first.StartListeningIE(session_), ResultOk);
  ASSERT_EQ(first.StartListeningIE(session_), ResultOk);
  ASSERT_EQ(IERegisterNotificationIF(session_, 16, &second), ResultOk);
  void* find = Begin(session_, u"\\\\C:\\Four\\", FindOptions());
  const Receivers onTheFind({find}, {&onFind}, {&LoggingCallback});
  // Registrations on a find handle are kept and never called.
  ASSERT_EQ(onFind.StartListeningIE(find), ResultOk);
  ASSERT_EQ(IERegisterNotificationIF(find, 16, &onFind), ResultOk);
  ASSERT_EQ(IERegisterNotificationCallback(find, &LoggingCallback, 16), ResultOk);
  const std::vector<Told> expected = {
      {kFindStarted, 0, ""},  {kFindDone, 100, ""},    {kFindStarted, 0, ""},  {kFindProgress, 0, ""},
      {kFindProgress, 25, ""}, {kFindProgress, 50, ""}, {kFindProgress, 75, ""}, {kFindDone, 100, ""},
  };
  ASSERT_TRUE(log_.WaitForCount(expected.size() * 3));
  // A later find's first notification, so that nothing of the first is still on its way.
  Begin(session_, u"\\\\C:\\Four\\Sync\\", FindOptions());
  ASSERT_TRUE(log_.WaitForCount(expected.size() * 3 + 1));
  const std::vector<Delivery> deliveries = log_.Entries();
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    for (size_t set = 0; set < 3; ++set) {
      const Delivery& delivery = deliveries[i * 3 + set];
      EXPECT_EQ(delivery.receiver, (std::vector<std::string>{"callback", "first", "second"}[set]));
      EXPECT_EQ(delivery.told, expected[i]);
    }
  }
  EXPECT_EQ(deliveries[expected.size() * 3].receiver, "callback");
  EXPECT_NE(lastFind.load(), find);
}

TEST_F(FileFindingNotify, AnExcludedFolderIsStartedAndDoneOnly) {
  const Receivers receivers({session_}, {}, {&LoggingCallback});
  ASSERT_EQ(IERegisterNotificationCallback(session_, &LoggingCallback, 16), ResultOk);
  void* find = Begin(session_, u"\\\\C:\\Four\\Sync\\", FindOptions(IEOptionSubfolders));
  EXPECT_EQ(IEFindFileNext(find, nullptr), ErrorNoMoreItems);
  ASSERT_TRUE(log_.WaitForCount(4));
  std::vector<Told> told;
  for (const Delivery& delivery : log_.Entries()) told.push_back(delivery.told);
  EXPECT_EQ(told, (std::vector<Told>{{kFindStarted, 0, ""}, {kFindDone, 100, ""}, {kFindStarted, 0, ""},
                                     {kFindDone, 100, ""}}));
}

TEST_F(FileFindingNotify, UnregisteredReceiversAreToldNothing) {
  LoggingListener first("first");
  LoggingListener second("second");
  const Receivers receivers({session_}, {&first, &second}, {&LoggingCallback});
  ASSERT_EQ(IERegisterNotificationCallback(session_, &LoggingCallback, 16), ResultOk);
  ASSERT_EQ(first.StartListeningIE(session_), ResultOk);
  ASSERT_EQ(IERegisterNotificationCallback(session_, &LoggingCallback, 1), ResultOk);
  ASSERT_EQ(first.StopListeningIE(session_), ResultOk);
  ASSERT_EQ(IERegisterNotificationIF(session_, 16, &second), ResultOk);
  Begin(session_, u"\\\\C:\\Four\\", FindOptions());
  ASSERT_TRUE(log_.WaitForCount(8));
  for (const Delivery& delivery : log_.Entries()) EXPECT_EQ(delivery.receiver, "second");
}

// Two callbacks; the one the set asks first cancels the fetch at its first
// progress report. The other callback never sees that report; the listener
// sets do.
uint32_t CallbackA(void* find, uint32_t code, uint32_t percent, const char16_t* name);
uint32_t CallbackB(void* find, uint32_t code, uint32_t percent, const char16_t* name);
std::atomic<bool> cancelled{false};

uint32_t Cancelling(const char* receiver, bool isFirst, uint32_t code, uint32_t percent, const char16_t* name) {
  shared->Add(receiver, code, percent, name);
  if (isFirst && code == kFetchProgress && !cancelled.exchange(true)) return ErrorCancelled;
  return 0;
}

bool AIsFirst() { return reinterpret_cast<uintptr_t>(&CallbackA) < reinterpret_cast<uintptr_t>(&CallbackB); }
uint32_t CallbackA(void*, uint32_t code, uint32_t percent, const char16_t* name) {
  return Cancelling("A", AIsFirst(), code, percent, name);
}
uint32_t CallbackB(void*, uint32_t code, uint32_t percent, const char16_t* name) {
  return Cancelling("B", !AIsFirst(), code, percent, name);
}

size_t CountOf(const std::vector<Delivery>& deliveries, const std::string& receiver, uint32_t code) {
  return static_cast<size_t>(std::count_if(deliveries.begin(), deliveries.end(), [&](const Delivery& d) {
    return d.receiver == receiver && d.told.code == code;
  }));
}

TEST_F(FileFindingNotify, AReceiversCancelEndsTheFetchAndTheLaterSetsAreStillTold) {
  cancelled = false;
  sim::DeviceFaults slow;
  slow.transferDelayMs = 50;
  sim::DeviceBuilder("QEL-SLOW", kFeaturePhone).File("C:\\Big\\big.bin", std::string(40 * 64 * 1024, 'x')).Faults(slow).Build();
  void* session = OpenSession("QEL-SLOW");
  LoggingListener first("first");
  RecordingListener second;
  const Receivers receivers({session}, {&first, &second}, {&CallbackA, &CallbackB});
  ASSERT_EQ(IERegisterNotificationCallback(session, &CallbackA, 16), ResultOk);
  ASSERT_EQ(IERegisterNotificationCallback(session, &CallbackB, 16), ResultOk);
  ASSERT_EQ(first.StartListeningIE(session), ResultOk);
  ASSERT_EQ(IERegisterNotificationIF(session, 16, &second), ResultOk);
  void* find = Begin(session, u"\\\\C:\\Big\\", FindOptions());
  FileRecord record;
  record.owner = find;
  ASSERT_EQ(IEFindFileNext(find, &record.info), ResultOk);
  const auto target = PcFolder("target");
  record.SetTarget(target.string());
  EXPECT_EQ(IEFetchFile(find, &record.info, 0), ErrorCancelled);
  EXPECT_TRUE(FolderEntries(target).empty());
  ASSERT_TRUE(second.log.WaitFor(kFetchCancelled));
  ASSERT_TRUE(second.log.WaitFor(kFetchDone));
  const std::vector<Delivery> deliveries = log_.Entries();
  const std::string canceller = AIsFirst() ? "A" : "B";
  const std::string other = AIsFirst() ? "B" : "A";
  const size_t progress = CountOf(deliveries, canceller, kFetchProgress);
  EXPECT_GE(progress, 1u);
  EXPECT_EQ(CountOf(deliveries, other, kFetchProgress), progress - 1);
  EXPECT_EQ(CountOf(deliveries, "first", kFetchProgress), progress);
  EXPECT_EQ(CountOf(deliveries, other, kFetchCancelled), 1u);
  // The fetch's notifications name the target the copy was going to.
  for (const Told& told : second.log.Entries()) {
    if (told.code == kFetchCancelled || told.code == kFetchDone || told.code == kFetchStarted) {
      EXPECT_TRUE(told.name.ends_with("big.bin")) << told.name;
    }
  }
}

// A cancel a receiver answers after its find has ended does nothing.
test::Event* mayAnswer = nullptr;
test::Event* answering = nullptr;

uint32_t LateCanceller(void*, uint32_t code, uint32_t percent, const char16_t* name) {
  shared->Add("late", code, percent, name);
  if (code != kFindStarted || answering->IsSet()) return 0;
  answering->Set();
  mayAnswer->Wait();
  return ErrorCancelled;
}

TEST_F(FileFindingNotify, ACancelAfterTheFindEndedDoesNothing) {
  test::Event may;
  test::Event started;
  mayAnswer = &may;
  answering = &started;
  RecordingListener listener;
  const Receivers receivers({session_}, {&listener}, {&LateCanceller});
  ASSERT_EQ(IERegisterNotificationCallback(session_, &LateCanceller, 16), ResultOk);
  ASSERT_EQ(listener.StartListeningIE(session_), ResultOk);
  void* find = Begin(session_, u"\\\\C:\\Four\\", FindOptions());
  ASSERT_TRUE(started.Wait());
  ASSERT_EQ(IEFindFileEnd(&find), ResultOk);
  may.Set();
  // Once the listener has the notification the callback answered, the cancel
  // would have been posted; a later find's notifications come after it.
  ASSERT_TRUE(listener.log.WaitFor(kFindStarted));
  Begin(session_, u"\\\\C:\\Four\\Sync\\", FindOptions());
  ASSERT_TRUE(listener.log.WaitFor(kFindDone, 4));
  for (const Told& told : listener.log.Entries()) EXPECT_NE(told.code, kFetchCancelled);
}

// A receiver that closes from inside its delivery, on the session's own
// notification thread: the close answers, and the handle is refused at once.
struct InsideDelivery {
  void* handle = nullptr;
  // Its notifications were queued before the state was armed: let by.
  void* earlierFind = nullptr;
  bool closeSession = false;
  std::atomic<bool> armed{false};
  std::atomic<bool> done{false};
  uint32_t closed = 0xFFFFFFFF;
  uint32_t later = 0xFFFFFFFF;
  test::Event finished;
};
InsideDelivery* inside = nullptr;

uint32_t ClosingCallback(void* find, uint32_t code, uint32_t, const char16_t*) {
  if (inside == nullptr || !inside->armed || find == inside->earlierFind || code != kFindStarted ||
      inside->done.exchange(true))
    return 0;
  if (inside->closeSession) {
    inside->closed = RuvCloseIE(inside->handle);
    inside->later = IERegisterNotificationCallback(inside->handle, &ClosingCallback, 16);
  } else {
    void* handle = inside->handle;
    inside->closed = IEFindFileEnd(&handle);
    inside->later = IEFindFileNext(inside->handle, nullptr);
  }
  inside->finished.Set();
  return 0;
}

TEST_F(FileFindingNotify, AReceiverClosesItsSessionOrFindFromInsideADelivery) {
  for (const bool closeSession : {false, true}) {
    SCOPED_TRACE(closeSession ? "session" : "find");
    InsideDelivery state;
    inside = &state;
    void* session = OpenSession("QEL-NOTE");
    Receivers receivers({session}, {}, {&ClosingCallback});
    ASSERT_EQ(IERegisterNotificationCallback(session, &ClosingCallback, 16), ResultOk);
    void* find = Begin(session, u"\\\\C:\\Four\\", FindOptions());
    state.closeSession = closeSession;
    state.handle = closeSession ? session : find;
    state.earlierFind = find;
    state.armed = true;
    // The next find's first notification is delivered with the state in place.
    Begin(session, u"\\\\C:\\Four\\Sync\\", FindOptions());
    ASSERT_TRUE(state.finished.Wait());
    EXPECT_EQ(state.closed, ResultOk);
    EXPECT_EQ(state.later, ErrorBadHandle);
    EXPECT_EQ(IEFindFileNext(find, nullptr), ErrorBadHandle);
    // A session still open has its deliveries ended before the state goes;
    // one closed from inside a delivery enters none after it.
    receivers.End();
    inside = nullptr;
    if (!closeSession) {
      EXPECT_EQ(RuvCloseIE(session), ResultOk);
    }
  }
}

}  // namespace
}  // namespace e2e
