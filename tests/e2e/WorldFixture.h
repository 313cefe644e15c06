// A fresh root folder with an empty world of simulated phones and the test's
// thread in the multithreaded COM apartment, as a desktop program that uses
// the library would have it: the stand-ins install the root on first use.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "outside/Ostrum.h"
#include "platform/Com.h"
#include "platform/PlatformTestSupport.h"
#include "sim/phone/DeviceBuilder.h"

namespace e2e {

// Whether the connectivity API holds an initialisation: its device manager
// opens only then.
inline bool ConnectivityApiInitialized() {
  HANDLE manager = nullptr;
  if (OstrumOpenDeviceManager(&manager) != 0) return false;
  OstrumCloseDeviceManager(manager);
  return true;
}

class World : public platform_test::FreshRoot {
 protected:
  void SetUp() override {
    platform_test::FreshRoot::SetUp();
    ::setenv("RUVSIM_WORLD", (std::filesystem::path(Root()) / "world").c_str(), 1);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    ::unsetenv("RUVSIM_WORLD");
    platform_test::FreshRoot::TearDown();
  }
};

}  // namespace e2e
