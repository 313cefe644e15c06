/*
 * Plugs, unplugs and breaks simulated phones while listeners are registered, and checks which
 * serials the callbacks report. A callback stores what it heard and then sets a signal; the test
 * waits for that signal before it reads the stored values. One test starts a second process that
 * works on the same phone, so that an unplug there has to reach a listener here.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "SimFixture.h"
#include "platform/ChildProcess.h"
#include "include/RuvResultCodes.h"
#include "sim/phone/Faults.h"

extern char** environ;

namespace {

using simtest::U;
using simtest::W;

class DeviceListener : public COstrumDeviceNotify {
 public:
  // Both callbacks share Record, so arrivals and removals differ only in the list they fill and
  // the signal they set.
  void OnDeviceArrived(const WCHAR* serial) override { Record(arrived, serial, arrival); }
  void OnDeviceRemoved(const WCHAR* serial) override { Record(removed, serial, removal); }

  std::mutex mutex;
  std::vector<std::string> arrived;
  std::vector<std::string> removed;
  std::thread::id thread;
  simtest::Signal arrival;
  simtest::Signal removal;

 private:
  void Record(std::vector<std::string>& list, const WCHAR* serial, simtest::Signal& signal) {
    {
      // The callback runs on another thread than the test, so the lists are filled under the lock.
      // The signal is set after the lock is released, so a woken test finds the entry in place and
      // the mutex free.
      std::lock_guard lock(mutex);
      list.push_back(U(serial));
      thread = std::this_thread::get_id();
    }
    signal.Set();
  }
};

class SessionListener : public IFSAPINotify {
 public:
  uint32_t OnProgress(uint32_t, uint32_t) override { return 0; }
  uint32_t OnDeviceRemoved(const WCHAR* serial) override {
    // There is no lock here: the serial must be stored before the signal is set, because the test
    // reads it as soon as the wait returns.
    serial_ = U(serial);
    removal.Set();
    return 0;
  }
  uint32_t OnError(uint32_t) override { return 0; }

  std::string serial_;
  simtest::Signal removal;
};

class DeviceNotify : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    device_ = sim::DeviceBuilder("WATCHED", 0x2000020).Build();
    // A second phone stays plugged in, so a listener that reported every phone would fail the
    // exact comparison with "WATCHED".
    sim::DeviceBuilder("OTHER", 0x2000010).Build();
  }
  sim::Device device_{""};
};

TEST_F(DeviceNotify, UnpluggedDeviceIsReportedRemovedOnAThreadOfTheApi) {
  DeviceListener listener;
  ASSERT_EQ(listener.StartListening(), 0u);
  sim::FaultControl(device_).Unplug();
  ASSERT_TRUE(listener.removal.WaitFor());
  // Listening is stopped before the lists are read, and the reads take no lock.
  ASSERT_EQ(listener.StopListening(), 0u);
  EXPECT_EQ(listener.removed, std::vector<std::string>{"WATCHED"});
  EXPECT_NE(listener.thread, std::this_thread::get_id());
}

TEST_F(DeviceNotify, LostConnectionIsReportedAsRemoval) {
  DeviceListener listener;
  ASSERT_EQ(listener.StartListening(), 0u);
  // With 0 the very next contact fails, so the open call itself finds the connection lost and the
  // removal follows without an unplug.
  sim::FaultControl(device_).LoseConnectionAfter(0);
  HANDLE session = nullptr;
  uint32_t media = 1, deviceId = 0;
  EXPECT_EQ(OstrumOpenFS(u"WATCHED", &media, &session, &deviceId), ErrorConnectionLost);
  ASSERT_TRUE(listener.removal.WaitFor());
  listener.StopListening();
  EXPECT_EQ(listener.removed, std::vector<std::string>{"WATCHED"});
}

TEST_F(DeviceNotify, SessionInterfaceHearsItsDeviceGoAway) {
  HANDLE session = Open("WATCHED");
  SessionListener listener;
  ASSERT_EQ(OstrumRegisterFSNotifyIF(session, OstrumNotifyOn, &listener), 0u);
  EXPECT_EQ(OstrumRegisterFSNotifyIF(session, 17, &listener), ErrorBadArgument);
  sim::FaultControl(device_).Unplug();
  ASSERT_TRUE(listener.removal.WaitFor());
  EXPECT_EQ(listener.serial_, "WATCHED");
  // Unregistering still succeeds after the phone has gone, while a call that needs the phone
  // reports the lost connection.
  EXPECT_EQ(OstrumRegisterFSNotifyIF(session, OstrumNotifyOff, &listener), 0u);
  EXPECT_EQ(OstrumRefreshMemoryInfo(session), ErrorConnectionLost);
  OstrumCloseFS(session);
}

TEST_F(DeviceNotify, NewDeviceIsReportedArrived) {
  DeviceListener listener;
  ASSERT_EQ(listener.StartListening(), 0u);
  // Built only after listening has started. The exact comparison below also shows that the two
  // phones from SetUp are not reported as arrivals.
  sim::DeviceBuilder("NEWCOMER", 0x1000001).Build();
  ASSERT_TRUE(listener.arrival.WaitFor());
  listener.StopListening();
  EXPECT_EQ(listener.arrived, std::vector<std::string>{"NEWCOMER"});
  EXPECT_TRUE(listener.removed.empty());
}

// The other half of the two-process test, run by the test binary started
// again: it writes a file to the phone through its own session and then
// unplugs the phone. Its exit code says which step failed.
int WriteToThePhoneAndUnplugIt() {
  if (OstrumInitialize(OstrumGetAPIVersion(), 0, 0) != 0) return 1;
  uint32_t media = 1, deviceId = 0;
  HANDLE session = nullptr;
  if (OstrumOpenFS(u"WATCHED", &media, &session, &deviceId) != 0) return 2;
  const std::string text = "from the second process";
  OSTRUM_FILE_INFO file{};
  file.name = OstrumAllocString(u"shared.txt");
  file.attributes = 0x700;
  file.size = static_cast<uint32_t>(text.size());
  const uint32_t written = OstrumWriteFile(session, &file, reinterpret_cast<const uint8_t*>(text.data()), u"\\\\C:\\");
  OstrumFreeFileInfo(&file);
  OstrumCloseFS(session);
  // Checked only after the file info is freed and the session closed, so a failed write releases
  // both as well.
  if (written != 0) return 3;
  sim::FaultControl(*sim::FindDevice(std::string_view("WATCHED"))).Unplug();
  OstrumUninitialize(0);
  return 0;
}
// Registered during static initialisation, under the name that TwoProcessesShareOneWorld passes to
// ChildProcess; the two strings must stay equal.
const synctest::ChildAction writeAndUnplug("write-and-unplug", WriteToThePhoneAndUnplugIt);

TEST_F(DeviceNotify, TwoProcessesShareOneWorld) {
  DeviceListener listener;
  ASSERT_EQ(listener.StartListening(), 0u);
  // Opened before the child runs, so that the last check can show this session losing its phone
  // through the other process.
  HANDLE session = Open("WATCHED");
  synctest::ChildProcess child("write-and-unplug", {});
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(child.Finish(), 0);
  ASSERT_TRUE(listener.removal.WaitFor());
  listener.StopListening();
  EXPECT_EQ(listener.removed, std::vector<std::string>{"WATCHED"});
  // Read straight from the folder that backs drive C, because the phone is unplugged by now and
  // the API could no longer fetch the file.
  std::ifstream stream(device_.DriveFolder('C') / "shared.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), "from the second process");
  EXPECT_EQ(OstrumSetCurrentFolder(session, u"\\\\C:\\"), ErrorConnectionLost);
  OstrumCloseFS(session);
}

}  // namespace
