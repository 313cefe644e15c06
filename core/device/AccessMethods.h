// The per-content access-method decision: from the device type and the
// capability strings the device-information server reports for the phone.
#pragma once

#include <cstdint>
#include <functional>

#include "core/device/DeviceAccessInfo.h"
#include "platform/Owners.h"

namespace core {

// One answer of the server's capability query: its result and the value
// (null when the server gave none).
struct CapabilityAnswer {
  HRESULT result = E_FAIL;
  platform::BstrOwner value;
};

using CapabilityQuery = std::function<CapabilityAnswer(const char16_t* capabilityName)>;

// Sets the device type and the six access methods of `out`, whose words the
// caller has zeroed. Answers the last query's own result when it succeeded, 0
// when it failed, and ErrorNotSupported for a device type outside the five or
// a feature phone whose cellular system cannot be read.
uint32_t DecideAccessMethods(uint32_t deviceType, const CapabilityQuery& ask, DEVICE_ACCESS_INFO& out);

}  // namespace core
