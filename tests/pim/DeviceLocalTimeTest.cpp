// The phone's local times as universal calendar fields, in zones with and
// without daylight saving time.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "pim/BaseHandler.h"

namespace {

// Sets TZ for one scope and puts the process's zone back after it.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* current = std::getenv("TZ")) previous_ = current;
    ::setenv("TZ", zone, 1);
  }
  ~ScopedZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

struct LocalTimeCase {
  const char* what;
  const char* zone;
  PIM_DATE_TIME block;
  std::array<uint32_t, 6> fields;  // second, minute, hour, day, month - 1, year - 1900
};
const LocalTimeCase kLocalTimeCases[] = {
    {"UTC+2 without daylight saving", "XXX-2", {12, 2008, 3, 15, 12, 30, 45, 0}, {45, 30, 10, 15, 2, 108}},
    {"universal time", "UTC", {12, 2008, 3, 15, 12, 30, 45, 0}, {45, 30, 12, 15, 2, 108}},
    {"across midnight into the year before", "XXX-2", {12, 2009, 1, 1, 1, 0, 0, 0}, {0, 0, 23, 31, 11, 108}},
    {"summer time", "Europe/Berlin", {12, 2008, 7, 1, 12, 0, 0, 0}, {0, 0, 10, 1, 6, 108}},
    {"a time that cannot be converted keeps its fields", "XXX-2", {12, 2008, 13, 40, 25, 61, 61, 0},
     {61, 61, 25, 40, 12, 108}},
};

TEST(DeviceLocalTimeToTm, GivesUniversalCalendarFields) {
  for (const LocalTimeCase& c : kLocalTimeCases) {
    SCOPED_TRACE(c.what);
    const ScopedZone zone(c.zone);
    std::array<uint32_t, 6> fields{};
    EXPECT_EQ(DeviceLocalTimeToTm(&c.block, fields.data()), 0u);
    EXPECT_EQ(fields, c.fields);
  }
}

}  // namespace
