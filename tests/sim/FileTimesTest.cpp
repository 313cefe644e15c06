// Phone file times as the simulated phones keep them on the host's files.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/phone/FileTimes.h"

namespace {

// 2022-06-15 in 100-nanosecond steps since 1601.
constexpr uint64_t kOrdinaryTime = 133000000000000000;

TEST(FileTimes, AnOrdinaryTimeComesBackAsStored) {
  EXPECT_EQ(sim::ToFileTime(sim::FromFileTime(kOrdinaryTime)), kOrdinaryTime);
}

// A record from a damaged backup may carry any time: the phone stores the
// nearest one its clock holds, on the side the time lies.
TEST(FileTimes, TimesBeyondTheHostClockAreStoredAsTheNearestItHolds) {
  const uint64_t ordinary = sim::ToFileTime(sim::FromFileTime(kOrdinaryTime));
  for (uint64_t late : {uint64_t{0x7FFFFFFFFFFFFFFF}, ~uint64_t{0}}) {
    EXPECT_GT(sim::ToFileTime(sim::FromFileTime(late)), ordinary) << late;
  }
  EXPECT_LT(sim::ToFileTime(sim::FromFileTime(0)), ordinary);
}

}  // namespace
