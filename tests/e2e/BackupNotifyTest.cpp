// Delivery of a backup handle's notifications: the three sets in their
// order, each set in address order, one call per registered pointer, null
// texts, the register operations, and an unregister on another thread that
// waits for a delivery under way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "e2e/BackupWorld.h"
#include "tests/core/TestEvent.h"

namespace {

using e2e::BackupWorld;

std::mutex gOrderLock;
std::condition_variable gOrderChanged;
std::vector<std::string> gOrder;

void Record(const std::string& who) {
  std::lock_guard hold(gOrderLock);
  gOrder.push_back(who);
  gOrderChanged.notify_all();
}

uint32_t OrderCallback(void*, uint32_t, uint32_t, uint32_t, uint32_t, const char16_t*) {
  Record("callback");
  return 0;
}

class NamedListener : public CDENotify {
 public:
  std::string name;
  uint32_t DENotify(uint32_t, uint32_t, uint32_t, uint32_t, char16_t*) override {
    Record(name);
    return 1;
  }
};

class BackupNotify : public BackupWorld {
 protected:
  void SetUp() override {
    BackupWorld::SetUp();
    AddPhone("SN-1", 0x2000010);
    handle_ = OpenWithCallback("SN-1");
    std::lock_guard hold(gOrderLock);
    gOrder.clear();
  }
  // One start notification, which the callback log hears among the callbacks,
  // before every listener.
  void Notify() {
    DE_ITEMS none = Items(0, 0, 0, 0);
    const std::u16string path = File();
    ASSERT_EQ(DEBackup(handle_, DEOptionContentBackup, &none, path.c_str()), ResultOk);
  }
  std::vector<std::string> Order() {
    std::lock_guard hold(gOrderLock);
    return gOrder;
  }
  // The order once `count` receivers were called, or what it was after the
  // wait: the log's callback may be called before the listeners.
  std::vector<std::string> OrderOnce(size_t count) {
    std::unique_lock hold(gOrderLock);
    gOrderChanged.wait_for(hold, std::chrono::seconds(30), [count] { return gOrder.size() >= count; });
    return gOrder;
  }
  void* handle_ = nullptr;
};

TEST_F(BackupNotify, SetsAreWalkedInTheirOrderEachByAddress) {
  NamedListener listeners[2];
  NamedListener interfaces[2];
  listeners[0].name = "listener low";
  listeners[1].name = "listener high";
  interfaces[0].name = "interface low";
  interfaces[1].name = "interface high";
  // Registered in reverse order of address and of set.
  ASSERT_EQ(DERegisterNotifyIF(handle_, DERegister, &interfaces[1]), ResultOk);
  ASSERT_EQ(DERegisterNotifyIF(handle_, DERegister, &interfaces[0]), ResultOk);
  ASSERT_EQ(listeners[1].StartListeningDE(handle_), ResultOk);
  ASSERT_EQ(listeners[0].StartListeningDE(handle_), ResultOk);
  ASSERT_EQ(DERegisterNotifyCallback(handle_, 0, &OrderCallback), ResultOk);
  ASSERT_EQ(DERegisterNotifyCallback(handle_, DERegister, &OrderCallback), ResultOk);
  Notify();
  ASSERT_TRUE(log_.WaitForCount(1));
  // The callback registered twice is called once, before every listener.
  EXPECT_EQ(OrderOnce(5), (std::vector<std::string>{"callback", "listener low", "listener high",
                                                   "interface low", "interface high"}));
  // The start notification carries no text.
  EXPECT_EQ(log_.Entries(), (std::vector<e2e::DeTold>{{0x804, 0, 0, 0, "<null>"}}));
}

TEST_F(BackupNotify, RegisterOperations) {
  NamedListener listener;
  listener.name = "listener";
  struct Case {
    const char* what;
    uint32_t result;
    uint32_t expected;
  } cases[] = {
      {"callback with operation 5 is ignored", DERegisterNotifyCallback(handle_, 5, &OrderCallback), 0},
      {"interface with operation 5", DERegisterNotifyIF(handle_, 5, &listener), ErrorBadArgument},
      {"interface with operation 0", DERegisterNotifyIF(handle_, 0, &listener), ErrorBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result, c.expected);
  }
  Notify();
  ASSERT_TRUE(log_.WaitForCount(1));
  EXPECT_TRUE(Order().empty());
  // Added and removed again, by each operation that removes.
  for (uint32_t remove : {1u, 32u}) {
    SCOPED_TRACE(remove);
    ASSERT_EQ(DERegisterNotifyCallback(handle_, DERegister, &OrderCallback), ResultOk);
    ASSERT_EQ(DERegisterNotifyCallback(handle_, remove, &OrderCallback), ResultOk);
  }
  ASSERT_EQ(DERegisterNotifyIF(handle_, DERegister, &listener), ResultOk);
  ASSERT_EQ(DERegisterNotifyIF(handle_, DEUnregister, &listener), ResultOk);
  ASSERT_EQ(listener.StartListeningDE(handle_), ResultOk);
  ASSERT_EQ(listener.StopListeningDE(handle_), ResultOk);
  Notify();
  ASSERT_TRUE(log_.WaitForCount(2));
  EXPECT_TRUE(Order().empty());
}

TEST_F(BackupNotify, ListeningOnAClosedHandleDoesNothing) {
  NamedListener listener;
  listener.name = "listener";
  void* handle = handle_;
  ASSERT_EQ(RuvCloseDE(handle), ResultOk);
  Closed(handle);
  EXPECT_EQ(listener.StartListeningDE(handle), ResultOk);
  EXPECT_EQ(listener.StopListeningDE(handle), ResultOk);
  int notAHandle = 0;
  EXPECT_EQ(listener.StartListeningDE(&notAHandle), ResultOk);
}

// A receiver's deliveries, held inside until the test lets them go.
struct DeliveryGate {
  void Enter() {
    ++running;
    ++started;
    began.Set();
    released.Wait();
    --running;
  }
  std::atomic<int> running{0};
  std::atomic<int> started{0};
  test::Event began;
  test::Event unregistering;
  test::Event released;
};

DeliveryGate* gGate = nullptr;

uint32_t HeldCallback(void*, uint32_t, uint32_t, uint32_t, uint32_t, const char16_t*) {
  gGate->Enter();
  return 0;
}

class HeldListener : public CDENotify {
 public:
  uint32_t DENotify(uint32_t, uint32_t, uint32_t, uint32_t, char16_t*) override {
    gGate->Enter();
    return 0;
  }
};

// Once an unregister returns on a thread other than the delivering one, no
// delivery to its receiver is running or starts later.
TEST_F(BackupNotify, AnUnregisterOnAnotherThreadWaitsForTheDeliveryUnderWay) {
  HeldListener listener;
  struct Case {
    const char* what;
    std::function<uint32_t()> registerIt;
    std::function<uint32_t()> unregister;
  } cases[] = {
      {"callback", [&] { return DERegisterNotifyCallback(handle_, DERegister, &HeldCallback); },
       [&] { return DERegisterNotifyCallback(handle_, DEUnregister, &HeldCallback); }},
      {"listener", [&] { return listener.StartListeningDE(handle_); },
       [&] { return listener.StopListeningDE(handle_); }},
      {"interface", [&] { return DERegisterNotifyIF(handle_, DERegister, &listener); },
       [&] { return DERegisterNotifyIF(handle_, DEUnregister, &listener); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeliveryGate gate;
    gGate = &gate;
    log_.Clear();
    ASSERT_EQ(c.registerIt(), ResultOk);
    Notify();
    ASSERT_TRUE(gate.began.Wait());
    int runningAtReturn = -1;
    int startedAtReturn = -1;
    std::thread other([&] {
      gate.unregistering.Set();
      EXPECT_EQ(c.unregister(), ResultOk);
      runningAtReturn = gate.running.load();
      startedAtReturn = gate.started.load();
    });
    EXPECT_TRUE(gate.unregistering.Wait());
    gate.released.Set();
    other.join();
    EXPECT_EQ(runningAtReturn, 0);
    // A later notification reaches the log's callback and no longer the receiver.
    Notify();
    ASSERT_TRUE(log_.WaitForCount(2));
    EXPECT_EQ(gate.started.load(), startedAtReturn);
    gGate = nullptr;
  }
}

}  // namespace
