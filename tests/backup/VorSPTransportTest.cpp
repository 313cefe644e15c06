// The task-protocol smartphone handler's ConML transport against the
// simulated phone, through the codec server stand-in: tasks answered at once
// or after polls, empty poll replies, a cancel while polling, a lost
// connection, replies that do not decode or do not fit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Text.h"
#include "tests/backup/VorSPFixture.h"

namespace {

// Checks the result and status of ExecuteTask against the requests the simulated phone logged and
// the handler's byte counters. Phone scripts how a named task is answered, Run executes a task and
// gathers its outputs, and Received gives the log: an entry for the task, then a "status" entry
// for each poll. The log outlives a task, so the loops that compare the whole of it first reset
// the phone's store, while the cancel test looks at its tail.
constexpr char16_t kDeviceInfoTask[] =
    u"<UpdateDeviceInfo><DeviceInfo><Version>2.0</Version><MaxObjectSize>1000000</MaxObjectSize>"
    u"</DeviceInfo></UpdateDeviceInfo>";

// The return value and the ConML status are kept apart because they are independent: a 500 from
// the phone still comes with result 0.
struct TaskOutcome {
  uint32_t result = 0;
  uint32_t status = 0;
  uint32_t taskId = 0;
  std::u16string resultXml;
  // A null BSTR and an empty one would both leave resultXml empty, so the difference is recorded
  // here.
  bool hasResult = false;
};

class VorSPTransport : public backuptest::VorSPFixture {
 protected:
  TaskOutcome Run(const char16_t* task) {
    TaskOutcome outcome;
    platform::BstrOwner text(SysAllocString(task));
    BSTR resultXml = nullptr;
    platform::VariantOwner data;
    outcome.result = handler_.ExecuteTask(text.get(), &resultXml, &outcome.taskId, &outcome.status, data.Put());
    outcome.hasResult = resultXml != nullptr;
    if (resultXml != nullptr) outcome.resultXml.assign(resultXml, SysStringLen(resultXml));
    SysFreeString(resultXml);
    return outcome;
  }

  size_t WireSize(const char16_t* task) {
    platform::VariantOwner bytes;
    platform::BstrOwner text(SysAllocString(task));
    // The handler's own codec gives the size of the task request alone, without any polls.
    EXPECT_EQ(handler_.Codec()->EncodeTask(text.get(), bytes.Put()), S_OK);
    return bytes.Get().parray->rgsabound[0].cElements;
  }
};

TEST_F(VorSPTransport, TaskAnsweredAtOnceGivesTheResultAndCountsTheBytes) {
  const TaskOutcome outcome = Run(kDeviceInfoTask);
  EXPECT_EQ(outcome.result, 0u);
  EXPECT_EQ(outcome.status, CDEHandlerVorSP::ConMLStatusOk);
  EXPECT_NE(outcome.taskId, 0u);
  EXPECT_NE(outcome.resultXml.find(u"<UpdateDeviceInfo><Results><DeviceInfo><Version>2.0</Version>"
                                   u"<MaxObjectSize>1000000</MaxObjectSize>"),
            std::u16string::npos);
  EXPECT_EQ(Received(), (std::vector<std::string>{"task UpdateDeviceInfo"}));
  EXPECT_EQ(handler_.BytesSent(), WireSize(kDeviceInfoTask));
  EXPECT_GT(handler_.BytesReceived(), 0u);
  EXPECT_FALSE(handler_.CancelSent());
}

TEST_F(VorSPTransport, PendingTaskIsPolledToItsEnd) {
  struct Case {
    const char* what;
    uint32_t pending;
    uint32_t empty;
  };
  // Two pending answers of which one is empty still make two polls, so an empty reply does not end
  // the polling.
  for (const Case& one : {Case{"201 twice", 2, 0}, Case{"an empty poll reply", 2, 1}, Case{"200 at once", 0, 0}}) {
    SCOPED_TRACE(one.what);
    sim::DataOwnerStore(*device_).Update([](sim::DataOwnerContents& contents) { contents = {}; });
    // The last case scripts nothing and relies on the reset above to drop the previous script.
    if (one.pending != 0) Phone({}, {{"UpdateDeviceInfo", one.pending, one.empty, 0, 0, 0}});
    const uint64_t sentBefore = handler_.BytesSent();
    const TaskOutcome outcome = Run(kDeviceInfoTask);
    EXPECT_EQ(outcome.result, 0u);
    EXPECT_EQ(outcome.status, CDEHandlerVorSP::ConMLStatusOk);
    EXPECT_NE(outcome.resultXml.find(u"<Version>2.0</Version>"), std::u16string::npos);
    std::vector<std::string> expected = {"task UpdateDeviceInfo"};
    expected.insert(expected.end(), one.pending, "status");
    EXPECT_EQ(Received(), expected);
    // Polls count as sent bytes too, so the counter passes the task's own size only when there
    // were polls. One handler serves all the cases, hence the difference from sentBefore.
    EXPECT_EQ(handler_.BytesSent() > sentBefore + WireSize(kDeviceInfoTask), one.pending != 0);
  }
}

TEST_F(VorSPTransport, PartialAndFailedStatusesAreFinal) {
  for (const uint32_t status : {206u, 300u, 500u}) {
    SCOPED_TRACE(status);
    sim::DataOwnerStore(*device_).Update([](sim::DataOwnerContents& contents) { contents = {}; });
    Phone({}, {{"UpdateDeviceInfo", 0, 0, status, 1, 0}});
    const TaskOutcome outcome = Run(kDeviceInfoTask);
    EXPECT_EQ(outcome.result, 0u);
    EXPECT_EQ(outcome.status, status);
    EXPECT_EQ(Received(), (std::vector<std::string>{"task UpdateDeviceInfo"}));
  }
}

TEST_F(VorSPTransport, CancelWhilePollingSendsOneCancelDocument) {
  // A million pending answers keep the first task polling until it is cancelled; the second script
  // serves the later task.
  Phone({}, {{"ListDataOwners", 1000000, 0, 0, 0, 0}, {"UpdateDeviceInfo", 2, 0, 0, 0, 0}});
  TaskOutcome cancelled;
  std::thread running([&] { cancelled = Run(u"<ListDataOwners/>"); });
  // Two log entries mean the task and a poll have reached the phone, so Cancel falls into the
  // polling. The deadline bounds the wait if no poll comes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Received().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(handler_.Cancel(), 0u);
  // The other thread writes the outcome, so it may be read only after the join.
  running.join();
  EXPECT_EQ(cancelled.result, 0u);
  EXPECT_EQ(cancelled.status, CDEHandlerVorSP::ConMLStatusCancelled);
  EXPECT_TRUE(handler_.CancelSent());
  std::vector<std::string> received = Received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), "cancel");
  EXPECT_EQ(std::count(received.begin(), received.end(), "cancel"), 1);

  // With the cancel still signalled a later task is polled to its end.
  const TaskOutcome later = Run(kDeviceInfoTask);
  EXPECT_EQ(later.result, 0u);
  EXPECT_EQ(later.status, CDEHandlerVorSP::ConMLStatusOk);
  received = Received();
  EXPECT_EQ(std::count(received.begin(), received.end(), "cancel"), 1);
  EXPECT_EQ(std::vector<std::string>(received.end() - 3, received.end()),
            (std::vector<std::string>{"task UpdateDeviceInfo", "status", "status"}));
}

TEST_F(VorSPTransport, LostConnectionEndsTheTaskWithTheFailure) {
  struct Case {
    const char* what;
    uint32_t callsAnswered;
  };
  for (const Case& one : {Case{"first exchange", 0}, Case{"a poll", 1}}) {
    SCOPED_TRACE(one.what);
    Phone({}, {{"UpdateDeviceInfo", 2, 0, 0, 0, 0}});
    // Connecting before the fault is set leaves the answered calls to the task: 0 fails the task
    // request itself, 1 lets its pending reply through and fails the first poll.
    ASSERT_EQ(handler_.Connect(), 0u);
    device_->Update([&](sim::DeviceDescription& description) {
      description.faults.loseConnectionAfter = one.callsAnswered;
    });
    const TaskOutcome outcome = Run(kDeviceInfoTask);
    EXPECT_EQ(outcome.result, ErrorConnectionLost);
    EXPECT_EQ(outcome.status, CDEHandlerVorSP::ConMLStatusSendFailed);
    if (one.callsAnswered == 0) {
      EXPECT_FALSE(outcome.hasResult);
    }
    device_->Update([](sim::DeviceDescription& description) { description.faults = {}; });
  }
}

TEST_F(VorSPTransport, RepliesThatDoNotDecodeOrDoNotFitAreFailures) {
  Phone({}, {{"UpdateDeviceInfo", 0, 0, 0, 0, 1}});
  TaskOutcome outcome = Run(kDeviceInfoTask);
  EXPECT_EQ(outcome.result, static_cast<uint32_t>(E_INVALIDARG));
  // A reply that cannot be decoded adds nothing to the received count.
  EXPECT_EQ(handler_.BytesReceived(), 0u);

  handler_.SetMaxObjectSize(10);
  outcome = Run(kDeviceInfoTask);
  EXPECT_EQ(outcome.result, ErrorBadArgument);
  EXPECT_EQ(outcome.status, CDEHandlerVorSP::ConMLStatusSendFailed);

  platform::VariantOwner notBytes;
  platform::VariantOwner reply;
  EXPECT_EQ(handler_.SendReceiveWbxml(&notBytes.Get(), reply.Put()), ErrorBadArgument);
}

}  // namespace
