#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "VeskTestSupport.h"
#include "platform/Library.h"
#include "sim/phone/Faults.h"

namespace {

using core::vesk::CurrentLoaderState;
using vesktest::BinModule;
using vesktest::LayerTest;
using vesktest::ModulePath;

using VeskLoader = LayerTest;

TEST_F(VeskLoader, LayerStaysLoadedUntilTheLastUserTerminates) {
  ASSERT_EQ(VeskAPI_Initialize(VeskCallerVersion, 0), ResultOk);
  ASSERT_EQ(VeskAPI_Initialize(VeskCallerVersion, 0), ResultOk);
  const auto loaded = CurrentLoaderState();
  ASSERT_NE(loaded.module, nullptr);
  EXPECT_EQ(loaded.references, 2u);
  EXPECT_TRUE(loaded.monitorRunning);
  const FARPROC export_ = GetProcAddress(loaded.module, "VeskSendMessage");
  ASSERT_NE(export_, nullptr);

  EXPECT_EQ(VeskAPI_Terminate(0), ResultOk);
  const auto oneLeft = CurrentLoaderState();
  EXPECT_EQ(oneLeft.module, loaded.module);
  EXPECT_EQ(oneLeft.references, 1u);
  EXPECT_TRUE(oneLeft.monitorRunning);
  uint32_t version = 0;
  EXPECT_EQ(VeskGetAPIVersion(&version), ResultOk);
  EXPECT_EQ(version, VeskLayerVersion);

  EXPECT_EQ(VeskAPI_Terminate(0), ResultOk);
  const auto unloaded = CurrentLoaderState();
  EXPECT_EQ(unloaded.module, nullptr);
  EXPECT_EQ(unloaded.references, 0u);
  EXPECT_FALSE(unloaded.monitorRunning);
  // The file is out of the process, not only forgotten by the loader.
  EXPECT_EQ(platform::ModuleOfAddress(reinterpret_cast<const void*>(export_)), nullptr);
  EXPECT_EQ(VeskGetAPIVersion(&version), ErrorNotInitialized);
}

TEST_F(VeskLoader, TerminateWithoutUsersAnswersNotInitialized) {
  EXPECT_EQ(VeskAPI_Terminate(0), ErrorNotInitialized);
  ASSERT_EQ(VeskAPI_Initialize(VeskCallerVersion, 0), ResultOk);
  ASSERT_EQ(VeskAPI_Terminate(0), ResultOk);
  EXPECT_EQ(VeskAPI_Terminate(0), ErrorNotInitialized);
  EXPECT_EQ(CurrentLoaderState().references, 0u);
  // The count did not go below 0: one start is balanced by one stop again.
  ASSERT_EQ(VeskAPI_Initialize(VeskCallerVersion, 0), ResultOk);
  EXPECT_EQ(CurrentLoaderState().references, 1u);
}

TEST_F(VeskLoader, WrappersAnswerNotInitializedWithoutLayer) {
  uint32_t version = 0;
  VeskConnection connection = nullptr;
  uint32_t media = 1;
  uint32_t reply = 0;
  EXPECT_EQ(VeskGetAPIVersion(&version), ErrorNotInitialized);
  EXPECT_EQ(VeskOpenConnection(1, &connection), ErrorNotInitialized);
  EXPECT_EQ(VeskOpenConnectionUsingSN(u"QEL", &media, &connection), ErrorNotInitialized);
  EXPECT_EQ(VeskCloseConnection(connection), ErrorNotInitialized);
  EXPECT_EQ(VeskRegisterNotification(connection, VeskRegisterOn, VeskNtfSmsReceived), ErrorNotInitialized);
  EXPECT_EQ(VeskSendMessage(connection, VeskMsgCalendarRead, nullptr), ErrorNotInitialized);
  EXPECT_EQ(VeskMsgSupportQuery(connection, VeskServiceGroupCalendar, &reply), ErrorNotInitialized);
  EXPECT_EQ(VeskRegisterCallback(connection, VeskRegisterOn, nullptr), ErrorNotInitialized);
  EXPECT_EQ(VeskRegisterNotificationIF(connection, VeskRegisterOn, nullptr), ErrorNotInitialized);
}

struct PathCase {
  const char* name;
  std::string registryPath;  // empty: no value
  DWORD byteCount;           // 0: the whole text with its terminator
  const char* loadedFile;
};

TEST_F(VeskLoader, RegistryPathIsTriedBeforeTheFixedName) {
  const PathCase cases[] = {
      {"no value", "", 0, "VeskAPI64.dll"},
      {"a file that is not there", BinModule("Missing.dll"), 0, "VeskAPI64.dll"},
      {"a file that is not a module", Path("not-a-module.dll"), 0, "VeskAPI64.dll"},
      {"a path too long to read", std::string(300, 'x'), 0, "VeskAPI64.dll"},
      {"the probe layer", BinModule("VeskAPI64Probe.dll"), 0, "VeskAPI64Probe.dll"},
      {"the probe layer without terminator", BinModule("VeskAPI64Probe.dll"),
       static_cast<DWORD>(BinModule("VeskAPI64Probe.dll").size() * 2), "VeskAPI64Probe.dll"},
  };
  platform_test::WriteText(Path("not-a-module.dll"), "text");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.registryPath.empty()) vesktest::SetLayerPath(c.registryPath, c.byteCount);
    ASSERT_EQ(VeskAPI_Initialize(VeskCallerVersion, 0), ResultOk);
    EXPECT_EQ(ModulePath(CurrentLoaderState().module), BinModule(c.loadedFile));
    ASSERT_EQ(VeskAPI_Terminate(0), ResultOk);
  }
}

TEST_F(VeskLoader, FixedNameIsNeverTakenFromTheCurrentFolder) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::copy_file(BinModule("VeskAPI64NoInit.dll"), RootFolder() / "VeskAPI64.dll");
  std::filesystem::current_path(RootFolder());
  const uint32_t started = VeskAPI_Initialize(VeskCallerVersion, 0);
  const HMODULE module = CurrentLoaderState().module;
  std::filesystem::current_path(previous);
  EXPECT_EQ(started, ResultOk);
  EXPECT_EQ(ModulePath(module), BinModule("VeskAPI64.dll"));
}

TEST_F(VeskLoader, LayerWithoutInitializeStaysLoadedUnstarted) {
  vesktest::SetLayerPath(BinModule("VeskAPI64NoInit.dll"));
  EXPECT_EQ(VeskAPI_Initialize(VeskCallerVersion, 0), ErrorVeskFunctionMissing);
  auto state = CurrentLoaderState();
  EXPECT_EQ(ModulePath(state.module), BinModule("VeskAPI64NoInit.dll"));
  EXPECT_EQ(state.references, 1u);
  EXPECT_FALSE(state.monitorRunning);
  // A loaded layer is not started again; each wrapper looks its own function up.
  EXPECT_EQ(VeskAPI_Initialize(VeskCallerVersion, 0), ResultOk);
  EXPECT_EQ(CurrentLoaderState().references, 2u);
  uint32_t version = 0;
  EXPECT_EQ(VeskGetAPIVersion(&version), ResultOk);
  EXPECT_EQ(version, 1u);
  EXPECT_EQ(VeskSendMessage(nullptr, VeskMsgCalendarRead, nullptr), ErrorVeskFunctionMissing);
  EXPECT_EQ(VeskAPI_Terminate(0), ResultOk);
  EXPECT_EQ(VeskAPI_Terminate(0), ResultOk);
  EXPECT_EQ(CurrentLoaderState().module, nullptr);
}

TEST_F(VeskLoader, LayerWhoseStartFailsIsFreed) {
  vesktest::SetLayerPath(BinModule("VeskAPI64InitFails.dll"));
  EXPECT_EQ(VeskAPI_Initialize(VeskCallerVersion, 0), ErrorUnexpected);
  const auto state = CurrentLoaderState();
  EXPECT_EQ(state.module, nullptr);
  EXPECT_EQ(state.references, 1u);
  EXPECT_FALSE(state.monitorRunning);
  uint32_t version = 0;
  EXPECT_EQ(VeskGetAPIVersion(&version), ErrorNotInitialized);
}

// A layer loaded after another is asked for its own exports: neither what
// was found in the layer before it (which would call into a freed module, or
// into whatever was loaded at its address) nor what was found missing there.
TEST_F(VeskLoader, EachLoadedLayerHasItsExportsLookedUpAgain) {
  struct LayerCase {
    const char* layer;
    uint32_t started;
    uint32_t version;
    bool hasSendMessage;
  };
  const LayerCase layers[] = {
      {"VeskAPI64.dll", ResultOk, VeskLayerVersion, true},
      {"VeskAPI64NoInit.dll", ErrorVeskFunctionMissing, 1, false},
      {"VeskAPI64.dll", ResultOk, VeskLayerVersion, true},
  };
  for (const auto& c : layers) {
    SCOPED_TRACE(c.layer);
    vesktest::SetLayerPath(BinModule(c.layer));
    ASSERT_EQ(VeskAPI_Initialize(VeskCallerVersion, 0), c.started);
    ASSERT_EQ(ModulePath(CurrentLoaderState().module), BinModule(c.layer));
    // Twice: the second call is answered by what the first one found.
    for (int call = 0; call < 2; ++call) {
      uint32_t version = 0;
      EXPECT_EQ(VeskGetAPIVersion(&version), ResultOk);
      EXPECT_EQ(version, c.version);
      EXPECT_EQ(VeskSendMessage(nullptr, VeskMsgCalendarRead, nullptr) != ErrorVeskFunctionMissing, c.hasSendMessage);
    }
    ASSERT_EQ(VeskAPI_Terminate(0), ResultOk);
    ASSERT_EQ(CurrentLoaderState().module, nullptr);
    uint32_t version = 0;
    EXPECT_EQ(VeskGetAPIVersion(&version), ErrorNotInitialized);
  }
}

// The last user leaves while another thread is inside the layer: the layer
// is freed only once that call has come back out of it.
TEST_F(VeskLoader, LastTerminateWaitsForCallsInProgress) {
  StartProbeLayer();
  BuildPhone("QEL-HOLD");
  const VeskConnection connection = Open("QEL-HOLD");
  const auto entered = vesktest::NewEvent();
  const auto release = vesktest::NewEvent();
  sim::vesk::probe::ProbeHoldRecord record{sizeof record, entered.get(), release.get()};
  uint32_t held = ErrorUnexpected;
  std::thread caller([&] { held = VeskSendMessage(connection, sim::vesk::probe::ProbeMsgHold, &record); });
  ASSERT_EQ(WaitForSingleObject(entered.get(), vesktest::kPatienceMs), WAIT_OBJECT_0);

  const auto terminated = vesktest::NewEvent();
  std::thread leaver([&] {
    VeskAPI_Terminate(0);
    SetEvent(terminated.get());
  });
  EXPECT_EQ(WaitForSingleObject(terminated.get(), 200), WAIT_TIMEOUT);
  SetEvent(release.get());
  caller.join();
  leaver.join();
  EXPECT_EQ(held, ResultOk);
  EXPECT_EQ(CurrentLoaderState().module, nullptr);
}

// A loaded layer stays the one loaded: a second load must not take its place
// and leave it with no handle that could free it.
TEST_F(VeskLoader, LoadingAgainKeepsTheLoadedLayerFreeable) {
  StartProbeLayer();
  const HMODULE module = CurrentLoaderState().module;
  const FARPROC export_ = GetProcAddress(module, "VeskSendMessage");
  ASSERT_NE(export_, nullptr);
  EXPECT_EQ(LoadVeskLibrary(), ResultOk);
  EXPECT_EQ(CurrentLoaderState().module, module);
  ASSERT_EQ(VeskAPI_Terminate(0), ResultOk);
  EXPECT_EQ(platform::ModuleOfAddress(reinterpret_cast<const void*>(export_)), nullptr);
}

// Told that its phone is gone, the listener closes its connection and leaves
// as the layer's last user, all on the layer's own thread.
class LeavingListener : public IVeskNotify {
 public:
  explicit LeavingListener(VeskConnection connection) : connection_(connection) {}

  void OnConnectionEvent(VeskConnection, uint32_t) override {
    VeskRegisterNotificationIF(connection_, VeskRegisterOff, this);
    VeskCloseConnection(connection_);
    terminated_ = VeskAPI_Terminate(0);
    SetEvent(left_.get());
  }
  void OnNotification(uint32_t, const void*) override {}

  HANDLE Left() const { return left_.get(); }
  uint32_t Terminated() const { return terminated_; }

 private:
  VeskConnection connection_;
  uint32_t terminated_ = ErrorUnexpected;
  vesktest::Handle left_ = vesktest::NewEvent();
};

TEST_F(VeskLoader, LastTerminateOnTheLayersThreadFreesTheLayerOnceThatThreadLeft) {
  StartProbeLayer();
  const sim::Device phone = BuildPhone("QEL-LEAVE");
  const VeskConnection connection = Open("QEL-LEAVE");
  const FARPROC export_ = GetProcAddress(CurrentLoaderState().module, "VeskSendMessage");
  ASSERT_NE(export_, nullptr);
  LeavingListener listener(connection);
  ASSERT_EQ(VeskRegisterNotificationIF(connection, VeskRegisterOn, &listener), ResultOk);
  sim::FaultControl(phone).Unplug();
  ASSERT_EQ(WaitForSingleObject(listener.Left(), vesktest::kPatienceMs), WAIT_OBJECT_0);
  EXPECT_EQ(listener.Terminated(), ResultOk);
  uint32_t version = 0;
  EXPECT_EQ(VeskGetAPIVersion(&version), ErrorNotInitialized);
  // The next transition waits until the layer has been stopped and freed.
  EXPECT_EQ(VeskAPI_Terminate(0), ErrorNotInitialized);
  const auto state = CurrentLoaderState();
  EXPECT_EQ(state.module, nullptr);
  EXPECT_FALSE(state.monitorRunning);
  EXPECT_EQ(platform::ModuleOfAddress(reinterpret_cast<const void*>(export_)), nullptr);
  // And the layer starts again for a new user.
  ASSERT_EQ(VeskAPI_Initialize(VeskCallerVersion, 0), ResultOk);
  EXPECT_EQ(VeskGetAPIVersion(&version), ResultOk);
}

}  // namespace
