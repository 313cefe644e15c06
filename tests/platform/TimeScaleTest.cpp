#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "SyncTestSupport.h"
#include "platform/Sync.h"

namespace {

using synctest::Handle;

class ShortenedTime : public testing::Test {
 protected:
  void TearDown() override { platform::SetTimeDivisor(1); }
};

struct ScaleCase {
  uint32_t divisor;
  DWORD milliseconds;
  int64_t pauseMicroseconds;
  int64_t timeoutMicroseconds;
};

const ScaleCase kScaleCases[] = {
    {1, 30000, 30000000, 30000000},
    {10000, 30000, 3000, 3000},
    {1000, 1999, 1999, 1999},    // in proportion, not rounded to milliseconds
    {1000, 20, 20, 1000},        // a pause goes below a millisecond, a time-out does not
    {3, 1, 333, 1000},
    {10000, 5, 0, 1000},         // a pause shorter than a microsecond is a yield
    {1000000, 20, 0, 1000},
    {7, 0, 0, 0},                // 0 stays 0
    {7, 70, 10000, 10000},
    {UINT32_MAX, 0xFFFFFFFE, 999, 1000},  // no overflow at either end
    {0, 30000, 30000000, 30000000},       // 0 means off
};

TEST_F(ShortenedTime, DividesPausesAndTimeOutsInProportion) {
  for (const auto& c : kScaleCases) {
    SCOPED_TRACE(testing::Message() << c.divisor << " " << c.milliseconds);
    platform::SetTimeDivisor(c.divisor);
    EXPECT_EQ(platform::ScaledPause(c.milliseconds).count(), c.pauseMicroseconds);
    EXPECT_EQ(platform::ScaledTimeout(c.milliseconds).count(), c.timeoutMicroseconds);
  }
}

TEST_F(ShortenedTime, LongWaitTimesOutAtOnce) {
  platform::SetTimeDivisor(10000);
  Handle event = synctest::NewEvent(true);
  EXPECT_EQ(WaitForSingleObject(event.get(), 30000), WAIT_TIMEOUT);
  HANDLE handles[] = {event.get()};
  DWORD index = 0;
  EXPECT_EQ(CoWaitForMultipleHandles(0, 30000, 1, handles, &index), RPC_S_CALLPENDING);
}

// A guard's wait keeps its whole time under the same divisor: it sees an
// event that another thread sets only after a shortened wait ten times as
// long as the shortened guard would have been.
TEST_F(ShortenedTime, AnUnshortenedWaitKeepsItsWholeTime) {
  platform::SetTimeDivisor(10000);
  Handle event = synctest::NewEvent(true);
  Handle never = synctest::NewEvent(true);
  Handle setter = synctest::StartThread([&] {
    WaitForSingleObject(never.get(), 300000);
    SetEvent(event.get());
    return DWORD{0};
  });
  EXPECT_EQ(WaitForSingleObjectUnshortened(event.get(), 30000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(setter.get(), INFINITE), WAIT_OBJECT_0);
}

const synctest::ChildAction reportDivisor("report-time-divisor",
                                          [] { return static_cast<int>(platform::TimeDivisor()); });

struct SettingCase {
  const char* value;
  int divisor;
};

const SettingCase kSettingCases[] = {{"25", 25}, {"0", 1}, {"-3", 1}, {"12ms", 1}, {"", 1}};

TEST(ShortenedTimeSetting, IsReadFromTheEnvironment) {
  for (const auto& c : kSettingCases) {
    SCOPED_TRACE(c.value);
    synctest::ChildProcess child("report-time-divisor", {{"RUVAPI_TIME_DIVISOR", c.value}});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Finish(), c.divisor);
  }
}

}  // namespace
