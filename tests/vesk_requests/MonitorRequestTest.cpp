// Requests from other software on the machine to unload and reload the
// connectivity layer, made from a second process as they would be.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/ChildProcess.h"
#include "platform/Memory.h"
#include "sim/phone/Faults.h"
#include "sim/phone/World.h"
#include "vesk/VeskTestSupport.h"

namespace {

using core::vesk::CurrentLoaderState;
using core::vesk::MonitorRequest;
using sim::vesk::probe::ProbeMsgEcho;

// Sets one of the machine-wide request events, as another process does.
int SignalRequest(const WCHAR* name) {
  HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
  if (event == nullptr) return 2;
  const BOOL set = SetEvent(event);
  CloseHandle(event);
  return set ? 0 : 3;
}

const synctest::ChildAction requestUnload("request-unload",
                                          [] { return SignalRequest(core::vesk::UnloadRequestEventName); });
const synctest::ChildAction requestReload("request-reload",
                                          [] { return SignalRequest(core::vesk::ReloadRequestEventName); });

HANDLE servedUnload = nullptr;
HANDLE servedReload = nullptr;
std::atomic<int> unloadsServed{0};

void RecordServed(MonitorRequest request) {
  if (request == MonitorRequest::Unload) ++unloadsServed;
  SetEvent(request == MonitorRequest::Unload ? servedUnload : servedReload);
}

class MonitorRequests : public vesktest::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    servedUnload = unloadServed_.get();
    servedReload = reloadServed_.get();
    unloadsServed = 0;
    core::vesk::SetMonitorHook(&RecordServed);
    // Held here, so that the child's signal never lands on an event that
    // nobody holds yet and that vanishes with the child's handle.
    unloadRequest_.reset(CreateEventW(nullptr, TRUE, FALSE, core::vesk::UnloadRequestEventName));
    reloadRequest_.reset(CreateEventW(nullptr, TRUE, FALSE, core::vesk::ReloadRequestEventName));
    ASSERT_TRUE(unloadRequest_ && reloadRequest_);
    StartProbeLayer();
    BuildPhone("QEL-MONITOR");
  }

  void TearDown() override {
    core::vesk::SetMonitorHook(nullptr);
    LayerTest::TearDown();
  }

  // Another process asks, and this process's monitor has served the request.
  void Request(const char* action, vesktest::Handle& served) {
    ResetEvent(served.get());
    synctest::ChildProcess child(action, {});
    ASSERT_EQ(child.Finish(), 0);
    ASSERT_EQ(WaitForSingleObject(served.get(), vesktest::kPatienceMs), WAIT_OBJECT_0);
  }

  void RequestUnload() { Request("request-unload", unloadServed_); }
  void RequestReload() { Request("request-reload", reloadServed_); }

  static uint32_t Echo(VeskConnection connection) {
    auto record = ProbeRecord(2);
    const uint32_t answer = VeskSendMessage(connection, ProbeMsgEcho, &record);
    CoTaskMemFree(record.items);
    SysFreeString(record.text);
    return answer;
  }

  // The monitor resets each request once it has served it.
  void ExpectRequestsReset() {
    EXPECT_EQ(WaitForSingleObject(unloadRequest_.get(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(reloadRequest_.get(), 0), WAIT_TIMEOUT);
  }

  vesktest::Handle unloadServed_ = vesktest::NewEvent();
  vesktest::Handle reloadServed_ = vesktest::NewEvent();
  vesktest::Handle unloadRequest_;
  vesktest::Handle reloadRequest_;
};

TEST_F(MonitorRequests, UnloadRequestRefusesCallsUntilReloadRequest) {
  const VeskConnection connection = Open("QEL-MONITOR");
  ASSERT_EQ(Echo(connection), ResultOk);

  RequestUnload();
  EXPECT_EQ(Echo(connection), ErrorNotInitialized);
  const auto unloaded = CurrentLoaderState();
  EXPECT_EQ(unloaded.module, nullptr);
  EXPECT_EQ(unloaded.references, 1u);
  EXPECT_TRUE(unloaded.monitorRunning);

  RequestReload();
  ExpectRequestsReset();
  EXPECT_NE(CurrentLoaderState().module, nullptr);
  EXPECT_EQ(CurrentLoaderState().references, 1u);
  // The layer loaded again was started again: it opens and answers. What the
  // old handle means is its own business.
  EXPECT_EQ(Echo(Open("QEL-MONITOR")), ResultOk);
}

// The layer that a reload request loads is asked for its own exports, not
// answered with those found in the layer that the unload request freed.
TEST_F(MonitorRequests, LayerReloadedByRequestHasItsExportsLookedUpAgain) {
  const VeskConnection connection = Open("QEL-MONITOR");
  ASSERT_EQ(Echo(connection), ResultOk);
  RequestUnload();
  vesktest::SetLayerPath(vesktest::BinModule("VeskAPI64NoInit.dll"));
  RequestReload();
  EXPECT_EQ(vesktest::ModulePath(CurrentLoaderState().module), vesktest::BinModule("VeskAPI64NoInit.dll"));
  uint32_t version = 0;
  EXPECT_EQ(VeskGetAPIVersion(&version), ResultOk);
  EXPECT_EQ(version, 1u);
  EXPECT_EQ(Echo(connection), ErrorVeskFunctionMissing);
}

TEST_F(MonitorRequests, NewUserAfterUnloadRequestLoadsTheLayerAgain) {
  RequestUnload();
  EXPECT_EQ(Echo(nullptr), ErrorNotInitialized);
  ASSERT_EQ(VeskAPI_Initialize(VeskCallerVersion, 0), ResultOk);
  const auto reloaded = CurrentLoaderState();
  EXPECT_NE(reloaded.module, nullptr);
  EXPECT_EQ(reloaded.references, 2u);
  EXPECT_TRUE(reloaded.monitorRunning);
  EXPECT_EQ(Echo(Open("QEL-MONITOR")), ResultOk);
  // The restarted monitor serves requests as the first did.
  RequestUnload();
  EXPECT_EQ(CurrentLoaderState().module, nullptr);
}

TEST_F(MonitorRequests, RequestsThatFindNothingToDoOnlyReset) {
  const VeskConnection connection = Open("QEL-MONITOR");
  const HMODULE module = CurrentLoaderState().module;
  // Loaded already: the same layer keeps running, connections and all.
  RequestReload();
  EXPECT_EQ(CurrentLoaderState().module, module);
  EXPECT_EQ(Echo(connection), ResultOk);

  RequestUnload();
  // Unloaded already: nothing is loaded by an unload request.
  RequestUnload();
  ExpectRequestsReset();
  EXPECT_EQ(CurrentLoaderState().module, nullptr);
  EXPECT_EQ(CurrentLoaderState().references, 1u);
}

// Told that its phone is gone, the listener waits until an unload request
// has taken the layer out of reach, then starts and stops the layer once
// more, on the layer's own thread, while the unload is stopping the layer,
// which waits for that very thread.
class RestartingListener : public IVeskNotify {
 public:
  void OnConnectionEvent(VeskConnection, uint32_t) override {
    SetEvent(entered_.get());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(vesktest::kPatienceMs);
    uint32_t version = 0;
    while (VeskGetAPIVersion(&version) != ErrorNotInitialized) {
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::yield();
    }
    initialized_ = VeskAPI_Initialize(VeskCallerVersion, 0);
    terminated_ = VeskAPI_Terminate(0);
    SetEvent(done_.get());
  }
  void OnNotification(uint32_t, const void*) override {}

  HANDLE Entered() const { return entered_.get(); }
  HANDLE Done() const { return done_.get(); }
  uint32_t Initialized() const { return initialized_; }
  uint32_t Terminated() const { return terminated_; }

 private:
  uint32_t initialized_ = ErrorUnexpected;
  uint32_t terminated_ = ErrorUnexpected;
  vesktest::Handle entered_ = vesktest::NewEvent();
  vesktest::Handle done_ = vesktest::NewEvent();
};

// An unload request is served while the listener starts the layer again on
// the layer's own thread, which restarts the monitor thread.
class MonitorRequestsWithRestartingListener : public MonitorRequests {
 protected:
  void UnloadWhileTheListenerRestartsTheLayer() {
    const VeskConnection connection = Open("QEL-MONITOR");
    ASSERT_EQ(VeskRegisterNotificationIF(connection, VeskRegisterOn, &listener_), ResultOk);
    sim::FaultControl(*sim::FindDevice(std::string_view("QEL-MONITOR"))).Unplug();
    ASSERT_EQ(WaitForSingleObject(listener_.Entered(), vesktest::kPatienceMs), WAIT_OBJECT_0);

    ResetEvent(unloadServed_.get());
    synctest::ChildProcess child("request-unload", {});
    ASSERT_EQ(child.Finish(), 0);
    if (WaitForSingleObject(unloadServed_.get(), vesktest::kPatienceMs) != WAIT_OBJECT_0) {
      // The loader is stuck for good: nothing after this could end.
      ADD_FAILURE() << "the unload request was never served";
      std::fflush(stdout);
      std::_Exit(EXIT_FAILURE);
    }
    ASSERT_EQ(WaitForSingleObject(listener_.Done(), vesktest::kPatienceMs), WAIT_OBJECT_0);
    EXPECT_EQ(listener_.Initialized(), ResultOk);
    EXPECT_EQ(listener_.Terminated(), ResultOk);
  }

  RestartingListener listener_;
};

TEST_F(MonitorRequestsWithRestartingListener, ListenerStartingTheLayerWhileAnUnloadStopsItDoesNotWaitForTheUnload) {
  UnloadWhileTheListenerRestartsTheLayer();
  // The test's own start is the one reference left, and the layer starts
  // again for a new user.
  EXPECT_EQ(CurrentLoaderState().references, 1u);
  ASSERT_EQ(VeskAPI_Initialize(VeskCallerVersion, 0), ResultOk);
  BuildPhone("QEL-MONITOR-2");
  EXPECT_EQ(Echo(Open("QEL-MONITOR-2")), ResultOk);
}

// The restarted monitor finds the request still set while the first one is
// serving it; a reload request served after it shows whether it served the
// unload a second time.
TEST_F(MonitorRequestsWithRestartingListener, UnloadRequestServedWhileTheMonitorRestartsIsServedOnce) {
  UnloadWhileTheListenerRestartsTheLayer();
  EXPECT_NE(CurrentLoaderState().module, nullptr);
  RequestReload();
  EXPECT_EQ(unloadsServed, 1);
  ExpectRequestsReset();
}

}  // namespace
