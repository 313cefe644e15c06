/*
 * Connects a phone's identity to the device-information server and runs the access-method decision
 * against it. GetAccessMethods opens the server, hands the decision a callback that queries it,
 * and closes it on every way out. The device strings and the type come from the base class, so
 * ReadDeviceInfo has to come first.
 */
#include "core/device/DeviceHandler.h"

#include <cstring>
#include <new>

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "core/device/AccessMethods.h"
#include "core/device/OnScopeExit.h"

CDeviceHandler::~CDeviceHandler() { CloseCapabilityService(); }

uint32_t CDeviceHandler::GetConnectionId(uint32_t* id) {
  return core::Guarded([&] {
    core::CheckPointer(id);
    *id = ConnectionId();
  });
}

uint32_t CDeviceHandler::OpenCapabilityService() {
  return core::Guarded([&] {
    const HRESULT created = CoCreateInstance(CLSID_DeviceInfoServer, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IDeviceInfoServer, reinterpret_cast<void**>(server_.Put()));
    if (FAILED(created) || !server_) {
      CloseCapabilityService();
      throw uint32_t{ErrorInitFailed};
    }
    const HRESULT queried =
        server_->QueryInterface(IID_IDeviceInfoSettings, reinterpret_cast<void**>(settings_.Put()));
    // The tests run left to right, so settings_ is used only once the query has filled it.
    if (FAILED(queried) || !settings_ || FAILED(settings_->SelectDevice(DeviceString(4)))) {
      CloseCapabilityService();
      throw uint32_t{ErrorInitFailed};
    }
  });
}

uint32_t CDeviceHandler::CloseCapabilityService() {
  server_.Reset();
  settings_.Reset();
  return ResultOk;
}

uint32_t CDeviceHandler::GetAccessMethods(DEVICE_ACCESS_INFO* out) {
  return core::Guarded([&] {
    core::CheckPointer(out);
    // Cleared before the server is opened, so a failed opening leaves the caller a zeroed record.
    std::memset(out, 0, sizeof(*out));
    core::ThrowIfFailed(OpenCapabilityService());
    // Set up only after a successful opening, since OpenCapabilityService releases what it holds
    // when it fails.
    const core::OnScopeExit serviceUse([this] { CloseCapabilityService(); });
    const core::CapabilityQuery ask = [this](const char16_t* capabilityName) {
      const platform::BstrOwner name(SysAllocString(capabilityName));
      if (!name) throw std::bad_alloc();
      core::CapabilityAnswer answer;
      BSTR value = nullptr;
      answer.result = server_->GetCapability(DeviceString(3), name.get(), &value);
      // Taken over before the result is looked at, so a string that came with a failure code is
      // freed too.
      answer.value.reset(value);
      return answer;
    };
    return core::DecideAccessMethods(DeviceType(), ask, *out);
  });
}
