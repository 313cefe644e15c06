// A phone's identity with the capability service of the device-information
// server, which decides how each content of the phone is reached. The server
// is held only while GetAccessMethods runs.
#pragma once

#include <cstdint>

#include "core/device/DeviceAccessInfo.h"
#include "core/device/TalliskDeviceInfo.h"
#include "outside/DeviceInfoServer.h"
#include "platform/Owners.h"

class CDeviceHandler : public CTalliskDeviceInfo {
 public:
  CDeviceHandler() = default;
  virtual ~CDeviceHandler();

  // 0x80100012 for a null pointer.
  uint32_t GetConnectionId(uint32_t* id);
  // Call after ReadDeviceInfo. Every field of `out` is zeroed first; then the
  // device type and the access method of each content. Answers the last
  // capability query's own result when it succeeded (normally 0), 0 when it
  // failed, 0x80100023 for a device type outside the five or a feature phone
  // whose cellular system cannot be read, 0x80100000 when the server cannot
  // be created or opened for the phone.
  uint32_t GetAccessMethods(DEVICE_ACCESS_INFO* out);
  // Creates the server and opens it for the phone (device string 4); 0x80100000 on any failure.
  uint32_t OpenCapabilityService();
  uint32_t CloseCapabilityService();

 private:
  platform::ComRef<IDeviceInfoSettings> settings_;
  platform::ComRef<IDeviceInfoServer> server_;
};
