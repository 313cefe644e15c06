// A backup and a restore run with the phone's connection lost after 0, 1,
// 2... calls until each passes: a backup that fails leaves the file it would
// have replaced, a restore that fails is followed by one that passes, and
// after each the phone holds what it held before.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "sim/phone/Faults.h"
#include "tests/backup/ContainerTestSupport.h"

namespace e2e {

template <class Held>
void ExpectNothingLostAtEachCall(const sim::Device& phone, const std::string& file, const std::function<Held()>& held,
                                 const std::function<uint32_t()>& backup, const std::function<uint32_t()>& restore,
                                 uint32_t mostCalls) {
  const Held before = held();
  ASSERT_EQ(backup(), ResultOk);
  backuptest::Bytes good = backuptest::ReadBytesOf(file);
  bool backupPassed = false;
  bool restorePassed = false;
  for (uint32_t calls = 0; calls < mostCalls && !(backupPassed && restorePassed); ++calls) {
    SCOPED_TRACE(calls);
    if (!backupPassed) {
      sim::FaultControl(phone).LoseConnectionAfter(calls);
      backupPassed = backup() == ResultOk;
      sim::FaultControl(phone).Clear();
      if (backupPassed) {
        good = backuptest::ReadBytesOf(file);
      } else {
        EXPECT_EQ(backuptest::ReadBytesOf(file), good) << "the file stays";
      }
      EXPECT_EQ(held(), before);
    }
    if (!restorePassed) {
      sim::FaultControl(phone).LoseConnectionAfter(calls);
      restorePassed = restore() == ResultOk;
      sim::FaultControl(phone).Clear();
      if (!restorePassed) {
        // What the clear took comes back with the next restore.
        EXPECT_EQ(backuptest::ReadBytesOf(file), good);
        EXPECT_EQ(restore(), ResultOk);
      }
      EXPECT_EQ(held(), before);
    }
  }
  EXPECT_TRUE(backupPassed && restorePassed);
}

}  // namespace e2e
