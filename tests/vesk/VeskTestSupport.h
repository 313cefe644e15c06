// A fresh root folder and world per test, the registry value that names the
// layer, the probe layer, and a listener that records what the layer tells it.
#pragma once

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/vesk/VeskApi.h"
#include "platform/Registry.h"
#include "platform/Sync.h"
#include "platform/PlatformTestSupport.h"
#include "platform/SyncTestSupport.h"
#include "platform/Text.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/vesk/probe/ProbeMessages.h"

namespace vesktest {

using synctest::Handle;
using synctest::kPatienceMs;

inline Handle NewEvent() { return synctest::NewEvent(true); }

inline std::filesystem::path BinFolder() {
  const char* folder = std::getenv("RUV_BIN_DIR");
  return folder != nullptr ? std::filesystem::path(folder) : std::filesystem::canonical("/proc/self/exe").parent_path();
}

inline std::string ModulePath(HMODULE module) {
  WCHAR path[1024] = {};
  const DWORD length = GetModuleFileNameW(module, path, 1024);
  return platform::Utf16ToUtf8(std::u16string(path, length));
}

// Writes the registry value "VeskAPI64" as `byteCount` bytes of the UTF-16
// text (all of it and its terminator when not given).
inline void SetLayerPath(const std::string& path, DWORD byteCount = 0) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tallisk\\API", 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string text = platform::Utf8ToUtf16(path);
  const DWORD size = byteCount != 0 ? byteCount : static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
  EXPECT_EQ(RegSetValueExW(key, u"VeskAPI64", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), size),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

inline std::string BinModule(const std::string& fileName) { return (BinFolder() / fileName).string(); }

// Each test gets its own root folder and world, and leaves the loader as it
// found it: every start it made is balanced.
class LayerTest : public platform_test::FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    ::setenv("RUVSIM_WORLD", Path("world").c_str(), 1);
  }

  void TearDown() override {
    while (VeskAPI_Terminate(0) == ResultOk) {
    }
    ::unsetenv("RUVSIM_WORLD");
    FreshRoot::TearDown();
  }

  // Starts the probe build of the layer.
  void StartProbeLayer() {
    SetLayerPath(BinModule("VeskAPI64Probe.dll"));
    ASSERT_EQ(VeskAPI_Initialize(VeskCallerVersion, 0), ResultOk);
  }

  static sim::Device BuildPhone(const std::string& serial) {
    return sim::DeviceBuilder(serial, sim::vesk::probe::ProbeDeviceType).Build();
  }

  static VeskConnection Open(const std::string& serial) {
    const std::u16string wide = platform::Utf8ToUtf16(serial);
    uint32_t media = 1;
    VeskConnection connection = nullptr;
    EXPECT_EQ(VeskOpenConnectionUsingSN(wide.c_str(), &media, &connection), ResultOk);
    return connection;
  }

  static sim::vesk::probe::ProbeRecord ProbeRecord(uint32_t value) {
    sim::vesk::probe::ProbeRecord record{};
    record.size = sizeof record;
    record.value = value;
    return record;
  }

  std::filesystem::path RootFolder() const { return Root(); }
};

// Records every call the layer makes on it, with the thread it came on, and
// signals `heard` at each.
class RecordingListener : public IVeskNotify {
 public:
  struct Heard {
    bool lost;
    uint32_t notificationId;
    std::vector<uint8_t> payload;
    bool hadPayload;
    DWORD threadId;
  };

  void OnConnectionEvent(VeskConnection, uint32_t) override { Record({true, 0, {}, false, GetCurrentThreadId()}); }

  void OnNotification(uint32_t notificationId, const void* payload) override {
    const auto* bytes = static_cast<const uint8_t*>(payload);
    Record({false, notificationId, bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + 4) : std::vector<uint8_t>{},
            bytes != nullptr, GetCurrentThreadId()});
  }

  bool WaitForCalls(size_t count) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (heard_.size() >= count) return true;
        ResetEvent(heardEvent_.get());
      }
      if (WaitForSingleObject(heardEvent_.get(), kPatienceMs) != WAIT_OBJECT_0) return false;
    }
  }

  std::vector<Heard> Calls() {
    std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  void Record(Heard heard) {
    std::lock_guard lock(mutex_);
    heard_.push_back(std::move(heard));
    SetEvent(heardEvent_.get());
  }

  std::mutex mutex_;
  std::vector<Heard> heard_;
  Handle heardEvent_ = NewEvent();
};

}  // namespace vesktest
