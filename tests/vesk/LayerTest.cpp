// The connectivity-layer stand-in, reached through the library's wrappers as
// the library's classes reach it.
#include <string>

#include "VeskTestSupport.h"
#include "platform/Memory.h"
#include "sim/phone/Faults.h"

namespace {

using sim::vesk::probe::ProbeMsgEcho;
using sim::vesk::probe::ProbeMsgRing;
using sim::vesk::probe::ProbeNtfEmpty;
using sim::vesk::probe::ProbeNtfValue;
using vesktest::RecordingListener;

// Exercises the wrappers for opening connections, sending records and registering for
// notifications, against phones built in the simulated world. Each test builds a phone under its
// own serial, opens it by serial or connection id, and then sends probe messages or injects
// faults. Successful echoes hand out an array and a text which the test frees. Notifications come
// from another thread, so tests wait on a listener or an event before they look at what was
// recorded.
class VeskLayer : public vesktest::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    StartProbeLayer();
  }
};

std::u16string W(const std::string& text) { return platform::Utf8ToUtf16(text); }

// One row of the open test: the medium is a single variable passed in and out, so the row gives
// its value before and after the call.
struct OpenCase {
  const char* name;
  std::string serial;
  uint32_t mediaIn;
  uint32_t result;
  uint32_t mediaOut;
};

TEST_F(VeskLayer, OpensBySerialWithTheMediumAskedFor) {
  // Medium 8 is listed before 4, so an automatic choice of 4 cannot come from the order of the
  // list.
  sim::DeviceBuilder("QEL-TWO", 0x1000001).Connection({0, 8, "BT", "", 0}).Connection({0, 4, "USB", "", 0}).Build();
  const OpenCase cases[] = {
      {"automatic choice takes 4 before 8", "QEL-TWO", 1, ResultOk, 4},
      {"a medium the device has", "QEL-TWO", 8, ResultOk, 8},
      {"a medium the device lacks", "QEL-TWO", 2, ErrorConnectionFailed, 2},
      {"no such medium", "QEL-TWO", 3, ErrorBadArgument, 3},
      {"no such device", "QEL-NONE", 1, ErrorConnectionFailed, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row, because the call writes its choice here. When the open fails, the
    // value stays as asked.
    uint32_t media = c.mediaIn;
    VeskConnection connection = nullptr;
    const std::u16string serial = W(c.serial);
    EXPECT_EQ(VeskOpenConnectionUsingSN(serial.c_str(), &media, &connection), c.result);
    EXPECT_EQ(media, c.mediaOut);
    // A connection is handed out exactly when the result is success; a failed open leaves the
    // pointer null.
    EXPECT_EQ(connection != nullptr, c.result == ResultOk);
    if (connection != nullptr) {
      EXPECT_EQ(VeskCloseConnection(connection), ResultOk);
    }
  }
}

TEST_F(VeskLayer, OpensByConnectionId) {
  sim::DeviceBuilder("QEL-ID", 0x1000001).Connection({4711, 4, "USB", "", 0}).Build();
  VeskConnection connection = nullptr;
  ASSERT_EQ(VeskOpenConnection(4711, &connection), ResultOk);
  auto record = ProbeRecord(2);
  EXPECT_EQ(VeskSendMessage(connection, ProbeMsgEcho, &record), ResultOk);
  EXPECT_EQ(record.doubled, 4u);
  CoTaskMemFree(record.items);
  SysFreeString(record.text);
  EXPECT_EQ(VeskCloseConnection(connection), ResultOk);
  // The handle was closed just above, so the call is refused as a bad handle and not as a lost
  // connection.
  EXPECT_EQ(VeskSendMessage(connection, ProbeMsgEcho, &record), ErrorBadHandle);
  // 4712 is one past the only id the phone was given.
  EXPECT_EQ(VeskOpenConnection(4712, &connection), ErrorConnectionFailed);
}

TEST_F(VeskLayer, DeviceThatIsNotPluggedInCannotBeConnected) {
  // The phone is built and unplugged in one step and stays known by its serial, so the open fails
  // although the description exists.
  sim::FaultControl(BuildPhone("QEL-GONE")).Unplug();
  uint32_t media = 1;
  VeskConnection connection = nullptr;
  EXPECT_EQ(VeskOpenConnectionUsingSN(u"QEL-GONE", &media, &connection), ErrorConnectionFailed);
  EXPECT_EQ(connection, nullptr);
}

TEST_F(VeskLayer, MessageRecordIsAnsweredInPlace) {
  // The returned object is dropped; the phone stays in the world and is found again by serial.
  BuildPhone("QEL-ECHO");
  const VeskConnection connection = Open("QEL-ECHO");
  auto record = ProbeRecord(3);
  ASSERT_EQ(VeskSendMessage(connection, ProbeMsgEcho, &record), ResultOk);
  EXPECT_EQ(record.size, sizeof record);
  EXPECT_EQ(record.value, 3u);
  // For a value of 3 the echo gives 6 as the double, three items counting up from 1, and the text
  // "probe 3".
  EXPECT_EQ(record.doubled, 6u);
  ASSERT_EQ(record.count, 3u);
  ASSERT_NE(record.items, nullptr);
  EXPECT_EQ(record.items[0], 1u);
  EXPECT_EQ(record.items[2], 3u);
  EXPECT_EQ(platform::ToUtf8(record.text), "probe 3");
  // "probe 3" has 7 characters, so the BSTR's own length agrees with the text.
  EXPECT_EQ(SysStringLen(record.text), 7u);
  // The receiver frees what the layer handed out, with its own allocator.
  CoTaskMemFree(record.items);
  SysFreeString(record.text);
}

TEST_F(VeskLayer, MessageNobodyServesAnswersTheGroupsStatus) {
  BuildPhone("QEL-UNSERVED");
  const VeskConnection connection = Open("QEL-UNSERVED");
  auto record = ProbeRecord(1);
  // A group no phone of the world serves.
  constexpr uint32_t kUnservedMessage = 0x7E01;
  // The status is the message's high byte followed by FF: 0x7E01 gives 0x7EFF, and 0xAA03 below
  // gives 0xAAFF.
  EXPECT_EQ(VeskSendMessage(connection, kUnservedMessage, &record), 0x7EFFu);
  // A message of a served group that no handler takes.
  constexpr uint32_t kUnservedFileMessage = 0xAA03;
  EXPECT_EQ(VeskSendMessage(connection, kUnservedFileMessage, nullptr), 0xAAFFu);
  // No handler ran, so the record is untouched.
  EXPECT_EQ(record.doubled, 0u);
  // A handler that does not like the record says so with a status.
  record.size = 8;
  EXPECT_EQ(VeskSendMessage(connection, ProbeMsgEcho, &record), sim::vesk::probe::ProbeStatusBadRecord);
  EXPECT_EQ(VeskSendMessage(connection, ProbeMsgEcho, nullptr), sim::vesk::probe::ProbeStatusBadRecord);
}

TEST_F(VeskLayer, SupportQueryAnswersFromTheDescription) {
  sim::DeviceBuilder("QEL-GROUPS", 0x1000001).MessageGroups({VeskServiceGroupCalendar, VeskServiceGroupSms}).Build();
  const VeskConnection connection = Open("QEL-GROUPS");
  for (uint32_t group : VeskServiceGroups) {
    SCOPED_TRACE(group);
    // The reply starts at a value the test never expects, so the 0 of an unserved group shows that
    // the call wrote it.
    uint32_t reply = 0xFFFF;
    const bool served = group == VeskServiceGroupCalendar || group == VeskServiceGroupSms;
    // An unserved group answers with its low byte set to FF, the same form as a message nobody
    // serves.
    EXPECT_EQ(VeskMsgSupportQuery(connection, group, &reply), served ? ResultOk : (group | 0xFF));
    EXPECT_EQ(reply, served ? group : 0u);
  }
}

TEST_F(VeskLayer, BusyDeviceAnswersBusyForTheCallsAsked) {
  BuildPhone("QEL-BUSY");
  const VeskConnection connection = Open("QEL-BUSY");
  // The phone object was not kept, so it is looked up by serial to plant the fault on the same
  // phone.
  sim::FaultControl(*sim::FindDevice(std::string("QEL-BUSY"))).AnswerBusy(2);
  auto record = ProbeRecord(1);
  EXPECT_EQ(VeskSendMessage(connection, ProbeMsgEcho, &record), ErrorDeviceBusy);
  EXPECT_EQ(VeskSendMessage(connection, ProbeMsgEcho, &record), ErrorDeviceBusy);
  // The fault covered two calls, and the third goes through. Only this one filled the record, so
  // it is freed once.
  EXPECT_EQ(VeskSendMessage(connection, ProbeMsgEcho, &record), ResultOk);
  CoTaskMemFree(record.items);
  SysFreeString(record.text);
}

TEST_F(VeskLayer, LostConnectionIsReportedOnceAndStaysLost) {
  const sim::Device phone = BuildPhone("QEL-LOSE");
  const VeskConnection connection = Open("QEL-LOSE");
  RecordingListener listener;
  // The listener goes on before the fault is planted, so the loss cannot happen unheard.
  ASSERT_EQ(VeskRegisterNotificationIF(connection, VeskRegisterOn, &listener), ResultOk);
  // One more call succeeds, and the one after it finds the connection gone.
  sim::FaultControl(phone).LoseConnectionAfter(1);
  auto record = ProbeRecord(0);
  EXPECT_EQ(VeskSendMessage(connection, ProbeMsgEcho, &record), ResultOk);
  CoTaskMemFree(record.items);
  SysFreeString(record.text);
  EXPECT_EQ(VeskSendMessage(connection, ProbeMsgEcho, &record), ErrorConnectionLost);
  ASSERT_TRUE(listener.WaitForCalls(1));
  EXPECT_EQ(VeskSendMessage(connection, ProbeMsgEcho, &record), ErrorConnectionLost);
  uint32_t reply = 0;
  EXPECT_EQ(VeskMsgSupportQuery(connection, VeskServiceGroupCalendar, &reply), ErrorConnectionLost);
  // A lost connection still lets its listener be removed and its handle be closed.
  EXPECT_EQ(VeskRegisterNotificationIF(connection, VeskRegisterOff, &listener), ResultOk);
  EXPECT_EQ(VeskCloseConnection(connection), ResultOk);
  // The calls are counted only now, after two more calls failed on the lost connection, to show
  // that these did not report the loss again.
  const auto calls = listener.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].lost);
}

TEST_F(VeskLayer, UnpluggedDeviceReachesOnConnectionEvent) {
  const sim::Device phone = BuildPhone("QEL-PLUG");
  const VeskConnection connection = Open("QEL-PLUG");
  RecordingListener listener;
  ASSERT_EQ(VeskRegisterNotificationIF(connection, VeskRegisterOn, &listener), ResultOk);
  // No message is sent before the wait, so the report comes from the unplugging itself and not
  // from a failed call.
  sim::FaultControl(phone).Unplug();
  ASSERT_TRUE(listener.WaitForCalls(1));
  const auto calls = listener.Calls();
  EXPECT_TRUE(calls[0].lost);
  EXPECT_NE(calls[0].threadId, GetCurrentThreadId());
  auto record = ProbeRecord(1);
  EXPECT_EQ(VeskSendMessage(connection, ProbeMsgEcho, &record), ErrorConnectionLost);
  // The listener is a local object, so it is taken off before the test ends and destroys it.
  EXPECT_EQ(VeskRegisterNotificationIF(connection, VeskRegisterOff, &listener), ResultOk);
}

// The callback is a plain function without a context argument, so it can reach the test only
// through these globals.
DWORD callbackThread = 0;
uint32_t callbackValue = 0;
HANDLE callbackHeard = nullptr;

// Other notifications are ignored, so the event means that the value arrived. Both results are
// stored before the event is set, which lets the waiting thread read them once its wait returns.
void RecordCallback(VeskConnection, uint32_t notificationId, const void* payload) {
  if (notificationId != ProbeNtfValue || payload == nullptr) return;
  callbackThread = GetCurrentThreadId();
  callbackValue = *static_cast<const uint32_t*>(payload);
  SetEvent(callbackHeard);
}

TEST_F(VeskLayer, NotificationsArriveOnTheLayersThread) {
  BuildPhone("QEL-RING");
  const VeskConnection connection = Open("QEL-RING");
  RecordingListener listener;
  const auto heard = vesktest::NewEvent();
  // The callback signals this handle, so it has to be in place before the callback is registered.
  callbackHeard = heard.get();
  ASSERT_EQ(VeskRegisterNotificationIF(connection, VeskRegisterOn, &listener), ResultOk);
  ASSERT_EQ(VeskRegisterCallback(connection, VeskRegisterOn, &RecordCallback), ResultOk);
  // Registering a listener does not choose what it hears; each notification id is subscribed
  // separately on the connection.
  ASSERT_EQ(VeskRegisterNotification(connection, VeskRegisterOn, ProbeNtfValue), ResultOk);
  ASSERT_EQ(VeskRegisterNotification(connection, VeskRegisterOn, ProbeNtfEmpty), ResultOk);
  auto record = ProbeRecord(7);
  ASSERT_EQ(VeskSendMessage(connection, ProbeMsgRing, &record), ResultOk);
  ASSERT_TRUE(listener.WaitForCalls(2));
  // The listener's two calls say nothing about the callback, which therefore has an event and a
  // wait of its own.
  ASSERT_EQ(WaitForSingleObject(heard.get(), vesktest::kPatienceMs), WAIT_OBJECT_0);

  const auto calls = listener.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].notificationId, ProbeNtfValue);
  // The payload is the 32-bit value 7 in little-endian order, so the low byte comes first.
  EXPECT_EQ(calls[0].payload, (std::vector<uint8_t>{7, 0, 0, 0}));
  EXPECT_EQ(calls[1].notificationId, ProbeNtfEmpty);
  EXPECT_FALSE(calls[1].hadPayload);
  for (const auto& call : calls) EXPECT_NE(call.threadId, GetCurrentThreadId());
  EXPECT_EQ(callbackValue, 7u);
  // Listener and callback are served by one and the same thread, which is not the one that sent
  // the message.
  EXPECT_EQ(callbackThread, calls[0].threadId);
}

TEST_F(VeskLayer, OnlySubscribedNotificationsReachOnlyRegisteredListeners) {
  BuildPhone("QEL-SUBS");
  const VeskConnection connection = Open("QEL-SUBS");
  const VeskConnection other = Open("QEL-SUBS");
  RecordingListener kept;
  RecordingListener removed;
  RecordingListener elsewhere;
  ASSERT_EQ(VeskRegisterNotificationIF(connection, VeskRegisterOn, &kept), ResultOk);
  ASSERT_EQ(VeskRegisterNotificationIF(connection, VeskRegisterOn, &removed), ResultOk);
  ASSERT_EQ(VeskRegisterNotificationIF(other, VeskRegisterOn, &elsewhere), ResultOk);
  ASSERT_EQ(VeskRegisterNotification(connection, VeskRegisterOn, ProbeNtfValue), ResultOk);
  ASSERT_EQ(VeskRegisterNotification(connection, VeskRegisterOn, ProbeNtfEmpty), ResultOk);
  // The value is unsubscribed again, which leaves only the empty notification on this connection.
  ASSERT_EQ(VeskRegisterNotification(connection, VeskRegisterOff, ProbeNtfValue), ResultOk);
  ASSERT_EQ(VeskRegisterNotification(other, VeskRegisterOn, ProbeNtfEmpty), ResultOk);
  ASSERT_EQ(VeskRegisterNotificationIF(connection, VeskRegisterOff, &removed), ResultOk);

  auto record = ProbeRecord(5);
  ASSERT_EQ(VeskSendMessage(connection, ProbeMsgRing, &record), ResultOk);
  // The phone's notification reaches every connection to it that subscribed.
  ASSERT_TRUE(kept.WaitForCalls(1));
  // The ring was sent on the first connection; this listener hears it through the second one's own
  // subscription.
  ASSERT_TRUE(elsewhere.WaitForCalls(1));
  // Deliveries keep their order, so the unsubscribed one would have come first.
  EXPECT_EQ(kept.Calls().size(), 1u);
  EXPECT_EQ(kept.Calls()[0].notificationId, ProbeNtfEmpty);
  EXPECT_EQ(elsewhere.Calls()[0].notificationId, ProbeNtfEmpty);
  EXPECT_TRUE(removed.Calls().empty());
}

TEST_F(VeskLayer, RegistrationsCheckTheirArguments) {
  BuildPhone("QEL-ARGS");
  const VeskConnection connection = Open("QEL-ARGS");
  RecordingListener listener;
  // Neither 1 here nor 0 below is accepted as the on or off argument.
  EXPECT_EQ(VeskRegisterNotificationIF(connection, 1, &listener), ErrorBadArgument);
  EXPECT_EQ(VeskRegisterNotificationIF(connection, VeskRegisterOn, nullptr), ErrorBadPointer);
  EXPECT_EQ(VeskRegisterNotification(connection, 0, ProbeNtfValue), ErrorBadArgument);
  // A null connection is reported as a bad handle, while a null listener or callback is a bad
  // pointer.
  EXPECT_EQ(VeskRegisterNotification(nullptr, VeskRegisterOn, ProbeNtfValue), ErrorBadHandle);
  EXPECT_EQ(VeskRegisterCallback(connection, VeskRegisterOn, nullptr), ErrorBadPointer);
  uint32_t media = 1;
  // Both the serial and the place for the connection are null here; only the medium is usable.
  EXPECT_EQ(VeskOpenConnectionUsingSN(nullptr, &media, nullptr), ErrorBadPointer);
  EXPECT_EQ(VeskMsgSupportQuery(connection, VeskServiceGroupCalendar, nullptr), ErrorBadPointer);
}

}  // namespace
