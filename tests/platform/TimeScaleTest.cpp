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
  DWORD scaled;
};

const ScaleCase kScaleCases[] = {
    {1, 30000, 30000},       {10000, 30000, 3}, {10000, 5, 1},         {1000, 1999, 1},
    {7, 0, 0},               {7, 70, 10},       {10000, INFINITE, INFINITE},
    {0, 30000, 30000},  // 0 means off
};

TEST_F(ShortenedTime, DividesFiniteTimesAndKeepsZeroAndInfinite) {
  for (const auto& c : kScaleCases) {
    SCOPED_TRACE(testing::Message() << c.divisor << " " << c.milliseconds);
    platform::SetTimeDivisor(c.divisor);
    EXPECT_EQ(platform::ScaledMilliseconds(c.milliseconds), c.scaled);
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
