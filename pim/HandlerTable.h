// Which PIM handler serves a content of a phone, by the content type and the
// phone's access method for that content.
#pragma once

#include <cstdint>
#include <memory>

#include "core/device/DeviceAccessInfo.h"
#include "pim/BaseHandler.h"

namespace pim {

// A new handler for the content type (1 to 7) and the phone's access methods;
// ErrorNotSupported (thrown) when no handler serves them. `bySerial` tells whether it opens by
// the phone's serial (the PIM server) or by connection id.
std::unique_ptr<CBaseHandler> NewPimHandler(uint32_t contentType, const DEVICE_ACCESS_INFO& access, bool& bySerial);

}  // namespace pim
