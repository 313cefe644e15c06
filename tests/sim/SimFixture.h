// A fresh root folder and world for each test, and the small helpers the
// connectivity API tests share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "outside/Ostrum.h"
#include "platform/Text.h"
#include "sim/phone/DeviceBuilder.h"

namespace simtest {

inline std::u16string W(const std::string& text) { return platform::Utf8ToUtf16(text); }
inline std::string U(const WCHAR* text) { return platform::ToUtf8(text); }

// Signalled once; waited on with a time-out, never slept on.
class Signal {
 public:
  void Set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("ruv-sim-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "pc");
    ::setenv("RUVAPI_ROOT", root_.c_str(), 1);
    ::setenv("RUVSIM_WORLD", (root_ / "world").c_str(), 1);
    ASSERT_EQ(OstrumInitialize(OstrumGetAPIVersion(), 0, 0), 0u);
  }

  void TearDown() override {
    OstrumUninitialize(0);
    ::unsetenv("RUVSIM_WORLD");
    ::unsetenv("RUVAPI_ROOT");
    std::filesystem::remove_all(root_);
  }

  std::filesystem::path PcFolder() const { return root_ / "pc"; }

  // Opens a session on the device with the automatic choice of media.
  HANDLE Open(const std::string& serial) {
    uint32_t media = OstrumMediaAutoProbe;
    uint32_t deviceId = 0;
    HANDLE session = nullptr;
    const std::u16string wide = W(serial);
    EXPECT_EQ(OstrumOpenFS(wide.c_str(), &media, &session, &deviceId), 0u);
    return session;
  }

  std::filesystem::path root_;
};

}  // namespace simtest
