// A feature phone that keeps its messages as files, opened through the PIM
// exports for one content with the inbox selected, and the identifiers its
// handlers give: a file's name in the identifier's bytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RuvAPI64.h"
#include "e2e/PimPhone.h"
#include "e2e/WorldFixture.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/MessageFiles.h"

namespace e2e {

inline PIM_UID UidOf(const std::u16string& name) {
  PIM_UID uid{};
  std::memcpy(uid.bytes, name.data(), std::min(name.size() * 2, sizeof uid.bytes));
  return uid;
}

inline std::u16string NameOf(const PIM_UID& uid) {
  std::u16string name;
  for (size_t i = 0; i + 1 < sizeof uid.bytes; i += 2) {
    const char16_t unit = static_cast<char16_t>(uid.bytes[i] | uid.bytes[i + 1] << 8);
    if (unit == 0) break;
    name.push_back(unit);
  }
  return name;
}

// The zones the reads run in: universal time, a zone east of it with summer
// time, and one west of it.
inline constexpr const char* kReadZones[] = {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0"};

// Sets TZ for one scope and puts the process's zone back after it.
class ZoneOfTest {
 public:
  explicit ZoneOfTest(const char* zone) {
    if (const char* current = std::getenv("TZ")) previous_ = current;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneOfTest() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ZoneOfTest(const ZoneOfTest&) = delete;
  ZoneOfTest& operator=(const ZoneOfTest&) = delete;

 private:
  std::optional<std::string> previous_;
};

// The local calendar time of a name's seconds (universal time since 1980),
// as the C library of this zone gives it.
inline std::tm LocalTimeOfNameSeconds(uint32_t seconds) {
  std::tm base1980{};
  base1980.tm_year = 80;
  base1980.tm_mday = 1;
  const std::time_t moment = ::timegm(&base1980) + static_cast<std::time_t>(seconds);
  std::tm local{};
  ::localtime_r(&moment, &local);
  return local;
}

class PimMessageFilesWorld : public World {
 protected:
  PimMessageFilesWorld(std::string serial, uint32_t content) : serial_(std::move(serial)), content_(content) {}

  void SetUp() override {
    ::setenv("RUVAPI_TIME_DIVISOR", "50", 1);
    World::SetUp();
    device_.emplace(sim::DeviceBuilder(serial_, 0x1000001).Capability("Zintra_MSGServer", "1").Build());
    ASSERT_EQ(RuvInitialize(10, 0), ResultOk);
    const std::u16string serial(serial_.begin(), serial_.end());
    uint32_t media = 1;
    ASSERT_EQ(RuvOpenPIM(serial.c_str(), &media, content_, &handle_), ResultOk);
    Select(1);
  }
  void TearDown() override {
    if (handle_ != nullptr) {
      EXPECT_EQ(RuvClosePIM(handle_), ResultOk);
    }
    EXPECT_EQ(RuvUnInitialize(0), ResultOk);
    ::unsetenv("RUVAPI_TIME_DIVISOR");
    World::TearDown();
  }

  // Another handle on the same phone and content, without a target path;
  // the caller closes it.
  void* OpenAnotherHandle() {
    const std::u16string serial(serial_.begin(), serial_.end());
    uint32_t media = 1;
    void* handle = nullptr;
    EXPECT_EQ(RuvOpenPIM(serial.c_str(), &media, content_, &handle), ResultOk);
    return handle;
  }

  sim::MessageFiles Phone() const { return sim::MessageFiles(*device_); }
  void Select(uint32_t id) { SelectTargetPath(handle_, id); }
  std::vector<PIM_UID> List(uint32_t expected = ResultOk) { return ListPimUids(handle_, expected); }

  std::optional<sim::Device> device_;
  void* handle_ = nullptr;

 private:
  std::string serial_;
  uint32_t content_;
};

}  // namespace e2e
