// The codes of device identity (connection media, device types, access
// methods) and the record that says how each content of a phone is reached.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/RuvMedia.h"

inline constexpr uint32_t DeviceTypeQel = 0x1000001;
inline constexpr uint32_t DeviceTypeVorA = 0x2000010;
inline constexpr uint32_t DeviceTypeVorB = 0x2000020;
inline constexpr uint32_t DeviceTypeVorC = 0x2000100;
inline constexpr uint32_t DeviceTypeVorD = 0x2001000;

// Zero has to stay the code for "not reached", because a zeroed record is returned as it is when
// no decision can be made.
inline constexpr uint16_t AccessMethodNone = 0;
inline constexpr uint16_t AccessMethodVesk = 1;
inline constexpr uint16_t AccessMethodFiles = 2;
inline constexpr uint16_t AccessMethodPIMSync = 3;

struct DEVICE_ACCESS_INFO {
  uint32_t deviceType;
  uint16_t textMessages;
  uint16_t multimediaMessages;
  uint16_t contacts;
  uint16_t bookmarks;
  uint16_t calendar;
  uint16_t notes;
  uint16_t reserved;  // always 0
};
// The fields take 4 + 7 * 2 = 18 bytes, and the 4-byte alignment of deviceType rounds this up to
// 20. Together with the offsets below, this stops the build if a field is moved, resized or added.
static_assert(sizeof(DEVICE_ACCESS_INFO) == 20);
static_assert(offsetof(DEVICE_ACCESS_INFO, textMessages) == 4);
static_assert(offsetof(DEVICE_ACCESS_INFO, multimediaMessages) == 6);
static_assert(offsetof(DEVICE_ACCESS_INFO, contacts) == 8);
static_assert(offsetof(DEVICE_ACCESS_INFO, bookmarks) == 10);
static_assert(offsetof(DEVICE_ACCESS_INFO, calendar) == 12);
static_assert(offsetof(DEVICE_ACCESS_INFO, notes) == 14);
static_assert(offsetof(DEVICE_ACCESS_INFO, reserved) == 16);

namespace core {

// Both the check after a phone is read and the choice of branch in DecideAccessMethods rest on
// this list, so a type added here takes the smartphone branch.
inline bool IsSmartphoneType(uint32_t deviceType) {
  return deviceType == DeviceTypeVorA || deviceType == DeviceTypeVorB || deviceType == DeviceTypeVorC ||
         deviceType == DeviceTypeVorD;
}

inline bool IsKnownDeviceType(uint32_t deviceType) {
  return deviceType == DeviceTypeQel || IsSmartphoneType(deviceType);
}

}  // namespace core
