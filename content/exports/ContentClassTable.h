// Which content class serves a content of a phone, by the content type and the
// phone's access method for that content.
#pragma once

#include <cstdint>

#include "content/ContentConnectionBase.h"
#include "core/device/DeviceAccessInfo.h"

namespace content {

// The access-method word of the content type; 0 for a type outside 1 to 6.
uint16_t AccessMethodOf(const DEVICE_ACCESS_INFO& access, uint32_t contentType);

// A new object of the class for the content type and access method.
// ErrorBadArgument for a type outside 1 to 6, ErrorNotSupported when no class
// serves the method, ErrorOutOfMemory when the object cannot be made.
CContentConnectionBase* NewContentClass(uint32_t contentType, uint16_t accessMethod);

}  // namespace content
