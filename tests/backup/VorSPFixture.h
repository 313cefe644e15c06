// The task-protocol smartphone handler on the simulated phone VORB-0001, for
// tests that drive its members one by one: a handler of the tests' own
// (the backup and restore sequences are not exercised here), opened on a
// container, connected through the phone's file-system connection with the
// codec server stand-in, inside a run so that a cancel reaches it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RuvResultCodes.h"
#include "backup/families/DEHandlerVorSP.h"
#include "core/device/DeviceHandler.h"
#include "outside/Ostrum.h"
#include "platform/Owners.h"
#include "sim/phone/DataOwnerStore.h"
#include "sim/phone/World.h"
#include "tests/backup/ContainerTestSupport.h"
#include "tests/backup/SyncSink.h"

namespace backuptest {

inline constexpr char16_t kVorSPSerial[] = u"VORB-0001";

// A string's text; empty for none.
inline std::u16string Plain(BSTR text) { return text == nullptr ? u"" : std::u16string(text, SysStringLen(text)); }
inline std::vector<std::u16string> Texts(const std::vector<platform::BstrOwner>& texts) {
  std::vector<std::u16string> plain;
  for (const platform::BstrOwner& text : texts) plain.push_back(Plain(text.get()));
  return plain;
}
inline platform::BstrOwner Text(const std::u16string& text) {
  return platform::BstrOwner(SysAllocString(text.c_str()));
}

class VorSPTestHandler : public CDEHandlerVorSP {
 public:
  uint32_t Backup(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override {
    return ErrorNotSupported;
  }
  uint32_t Restore(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override {
    return ErrorNotSupported;
  }
  // The connection and codec a backup opens first.
  uint32_t Connect() {
    const uint32_t connected = ConnectDevice(1);
    return connected != ResultOk ? connected : CreateCodec();
  }
  // Before the connectivity API and COM are left.
  void Disconnect() {
    codec_.Reset();
    fileSystem_.reset();
  }
  void SetMaxObjectSize(uint32_t size) { maxObjectSize_ = size; }
  void SetDeviceDrives(const std::vector<std::u16string>& drives) {
    deviceDrives_.clear();
    for (const std::u16string& drive : drives) deviceDrives_.emplace_back(SysAllocString(drive.c_str()));
  }
  IConMLCodec* Codec() { return codec_.Get(); }
  // What Backup and Restore keep of their arguments and of the section, and
  // what the owner-data steps read and change.
  void SetOperation(uint32_t contentBits, uint32_t extraFlags) {
    contentBits_ = contentBits;
    extraFlags_ = extraFlags;
  }
  void SetFormatVersion(uint16_t version) { backupFormatVersion_ = version; }
  void SetSectionLength(uint64_t length) { sectionLength_ = length; }
  void SetPrivateHeap(HANDLE heap) { privateHeap_.reset(heap); }
  double Progress() const { return progress_; }
  OwnerMap& StoredOwners() { return storedOwners_; }
  OwnerMap& Owners() { return deviceOwners_; }
  HANDLE Session() const { return fileSystem_.get(); }
  using CDEHandlerBase::EnterRun;
  using CDEHandlerBase::LeaveRun;
  using CDEHandlerVorSP::BuildDeviceDrives;
  using CDEHandlerVorSP::ConnectDevice;
};

// The phone's store emptied, then built with these owners and faults.
inline void BuildPhoneStore(const sim::Device& device, std::vector<sim::PhoneDataOwner> owners,
                            std::vector<sim::ConMLTaskFault> faults = {}) {
  sim::DataOwnerStoreBuilder builder(device);
  for (auto& owner : owners) builder.Owner(std::move(owner));
  for (auto& fault : faults) builder.Fault(std::move(fault));
  builder.Build();
}

class VorSPFixture : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(OstrumInitialize(OstrumGetAPIVersion(), 0, 0), 0u);
    const auto found = sim::FindDevice(std::u16string_view(kVorSPSerial));
    ASSERT_TRUE(found);
    device_ = *found;
    uint32_t media = 2;
    ASSERT_EQ(deviceHandler_.ReadDeviceInfo(kVorSPSerial, &media), 0u);
    ASSERT_EQ(handler_.Open(Container().c_str(), FileAccessCreate, &deviceHandler_, &sink_), 0u);
    ASSERT_EQ(handler_.Connect(), 0u);
    handler_.EnterRun();
  }
  void TearDown() override {
    handler_.LeaveRun();
    handler_.Close();
    handler_.Disconnect();
    OstrumUninitialize(0);
    CoUninitialize();
    ContainerTest::TearDown();
  }

  void Phone(std::vector<sim::PhoneDataOwner> owners, std::vector<sim::ConMLTaskFault> faults = {}) {
    BuildPhoneStore(*device_, std::move(owners), std::move(faults));
  }

  // The requests the phone took: kind and name.
  std::vector<std::string> Received() const {
    std::vector<std::string> kinds;
    for (const auto& received : sim::DataOwnerStore(*device_).Contents().received) {
      const std::string kind = received.kind + (received.name.empty() ? "" : " " + received.name);
      kinds.insert(kinds.end(), 1 + received.repeats, kind);
    }
    return kinds;
  }
  // The task elements the phone took, as it read them.
  std::vector<std::string> Requests() const {
    std::vector<std::string> requests;
    for (const auto& received : sim::DataOwnerStore(*device_).Contents().received) {
      if (received.kind != "task") continue;
      requests.insert(requests.end(), 1 + received.repeats, received.request);
    }
    return requests;
  }

  std::optional<sim::Device> device_;
  CDeviceHandler deviceHandler_;
  SyncSink sink_;
  VorSPTestHandler handler_;
};

}  // namespace backuptest
