// The six access methods a case expects, and their check against a record.
#pragma once

#include <gtest/gtest.h>

#include "core/device/DeviceAccessInfo.h"

namespace coretest {

struct Methods {
  uint16_t text, multimedia, contacts, bookmarks, calendar, notes;
};

inline void ExpectAccess(const DEVICE_ACCESS_INFO& out, uint32_t deviceType, const Methods& expected) {
  EXPECT_EQ(out.deviceType, deviceType);
  EXPECT_EQ(out.textMessages, expected.text);
  EXPECT_EQ(out.multimediaMessages, expected.multimedia);
  EXPECT_EQ(out.contacts, expected.contacts);
  EXPECT_EQ(out.bookmarks, expected.bookmarks);
  EXPECT_EQ(out.calendar, expected.calendar);
  EXPECT_EQ(out.notes, expected.notes);
  EXPECT_EQ(out.reserved, 0);
}

}  // namespace coretest
