// The progress adapter between the content layer and an item-level handler:
// what each report becomes, and how a cancel goes back as the answer.
#include <gtest/gtest.h>

#include <vector>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/DEHandlerBase.h"
#include "backup/DEOperNotify.h"
#include "core/device/DeviceHandler.h"
#include "tests/backup/ContainerTestSupport.h"

namespace {

// Follows reports from the adapter through the handler that owns it to a recording sink, and the
// answer back. The fixture opens the owner with the sink before connecting the adapter, because
// the owner passes reports on to the sink it was opened with. Each test then sets the operation,
// the step or a cancel on the adapter or owner and compares whole entries, for which the defaulted
// equality exists.
struct Received {
  uint32_t status, content, detail, value;
  bool operator==(const Received&) const = default;
};

class RecordingSink : public CHandlerNotify {
 public:
  uint32_t Notify(uint32_t status, uint32_t content, uint32_t detail, uint32_t value, const WCHAR*) override {
    received.push_back({status, content, detail, value});
    return 0;
  }
  std::vector<Received> received;
};

class OwnerHandler : public CDEHandlerBase {
 public:
  uint32_t Backup(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override { return 0; }
  uint32_t Restore(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override { return 0; }
  uint32_t Cancel() override { return 0; }
  // Clearing the accumulator along with setting the step makes the percentages of a test count
  // from 0.
  void SetStep(double step) {
    progressStep_ = step;
    progressAccumulator_ = 0.0;
  }
};

class DEOperNotifyTest : public backuptest::ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    ASSERT_EQ(owner_.Open(Container().c_str(), FileAccessCreate, &device_, &sink_), 0u);
    adapter_.SetOwner(&owner_);
  }
  void TearDown() override {
    // The owner lets go of the container file before the base fixture takes down its own state.
    owner_.Close();
    ContainerTest::TearDown();
  }

  CDeviceHandler device_;
  RecordingSink sink_;
  OwnerHandler owner_;
  CDEOperNotify adapter_;
};

TEST_F(DEOperNotifyTest, ComputedProgressIgnoresTheReportedValueAndStopsAt99) {
  owner_.SetStep(40.0);
  adapter_.SetOperation(BackupCalendarBit, BackupSubNotes, DEOptionContentRestore);
  // The three steps of 40 add up to 40, 80 and 120, and the last is capped at 99. The reported 7,
  // 1000 and 3 leave no trace. Content 2 and detail 0x400 come from SetOperation.
  for (uint32_t value : {7u, 1000u, 3u}) EXPECT_EQ(adapter_.OnProgress(1, 0, 3, value, nullptr), 0u);
  const uint32_t status = DEOptionContentRestore | DEPhaseProgress;
  EXPECT_EQ(sink_.received, (std::vector<Received>{{status, 2, 0x400, 40}, {status, 2, 0x400, 80}, {status, 2, 0x400, 99}}));
}

TEST_F(DEOperNotifyTest, WithoutComputedProgressTheValuePassesOnUnchanged) {
  adapter_.ClearComputedProgress();
  adapter_.SetOperation(BackupMessagesBit, BackupSubSms, DEOptionContentBackup);
  // 250 goes through whole, so the cap of 99 belongs to the computed progress alone.
  EXPECT_EQ(adapter_.OnProgress(1, 0, 1, 250, nullptr), 0u);
  EXPECT_EQ(sink_.received, (std::vector<Received>{{DEOptionContentBackup | DEPhaseProgress, 8, 0x80, 250}}));
}

TEST_F(DEOperNotifyTest, OnlyListingEventsArePassedOnAndOnlyTheyAnswerTheCancel) {
  adapter_.SetOperation(BackupContactsBit, 0, DEOptionContentBackup);
  adapter_.SetCancel();
  struct Case {
    uint32_t code;
    uint32_t answer;
    // A running total over the rows: it stays at 1 because the later events add nothing. They are
    // also answered with 0 although the cancel is still set.
    size_t told;
  } cases[] = {{CaEventListProgress, ErrorCancelled, 1}, {CaEventItemChanged, 0, 1}, {CaEventConnectionLost, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(adapter_.OnEvent(c.code, 5, 0), c.answer);
    EXPECT_EQ(sink_.received.size(), c.told);
  }
  EXPECT_EQ(sink_.received[0], (Received{DEOptionContentBackup | DEPhaseProgress, 1, 0, 5}));
}

TEST_F(DEOperNotifyTest, ACancelIsStillReportedAndAnsweredUntilReset) {
  owner_.SetStep(50.0);
  adapter_.SetCancel();
  uint32_t cancelled = 0;
  EXPECT_EQ(adapter_.IsCancelled(&cancelled), 0u);
  EXPECT_EQ(cancelled, 1u);
  EXPECT_EQ(adapter_.OnProgress(1, 0, 2, 0, nullptr), ErrorCancelled);
  // The sink got the report although the answer was a cancel, so cancelling does not silence the
  // progress.
  EXPECT_EQ(sink_.received.size(), 1u);
  adapter_.Reset();
  EXPECT_EQ(adapter_.OnProgress(1, 1, 2, 0, nullptr), 0u);
  EXPECT_EQ(adapter_.IsCancelled(nullptr), ErrorBadPointer);
}

TEST_F(DEOperNotifyTest, BeforeAnyOperationTheOwnersRememberedContentGoesOut) {
  // Leaves the bookmarks bit as the owner's remembered content. The adapter has no operation yet
  // and sends content 0, which the owner replaces with that bit, and the status carries the phase
  // alone.
  owner_.NotifyProgress(DEOptionContentBackup, DEPhaseSectionBegin, BackupBookmarksBit, 0, 0, nullptr);
  owner_.SetStep(10.0);
  EXPECT_EQ(adapter_.OnProgress(1, 0, 1, 0, nullptr), 0u);
  EXPECT_EQ(sink_.received.back(), (Received{DEPhaseProgress, BackupBookmarksBit, 0, 10}));
}

TEST(DEOperNotifyWithoutOwner, SendsNothingAndAnswersZero) {
  CDEOperNotify adapter;
  // The cancel is set on purpose: without an owner even that does not change the answer of 0.
  adapter.SetCancel();
  EXPECT_EQ(adapter.OnProgress(1, 0, 1, 0, nullptr), 0u);
}

}  // namespace
