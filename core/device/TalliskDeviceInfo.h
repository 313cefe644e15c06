// The identity of one phone: found by its serial number through the
// connectivity API's device manager, with the connection medium chosen and
// the device type and identification strings read. The identity owns its
// strings; a new read replaces each field it reaches.
#pragma once

#include <array>
#include <cstdint>

#include "outside/Ostrum.h"
#include "platform/Owners.h"

class CTalliskDeviceInfo {
 public:
  CTalliskDeviceInfo() = default;
  CTalliskDeviceInfo(const CTalliskDeviceInfo&) = delete;
  CTalliskDeviceInfo& operator=(const CTalliskDeviceInfo&) = delete;

  // `media` is the medium asked for (1: try 0x10, 2, 4 and 8 in this order)
  // and becomes the one chosen. 0x80100012 for a null pointer, 0x80100013 for
  // another media value, 0x80200001 when no connection of the phone uses the
  // medium, 0x80100023 for a device type outside the five (the identity is
  // filled all the same), or the connectivity API's own failure.
  uint32_t ReadDeviceInfo(const WCHAR* serial, uint32_t* media);
  // Takes the first connection of `device` whose medium is `*media`; 0x80200001 when none is.
  uint32_t SelectConnection(const OSTRUM_DEVICE* device, uint32_t* media);

  // Strings and values count from 1, as the device records number them.
  // String 3 is the device identity string; string 4 opens the
  // device-information server for the phone.
  BSTR DeviceString(size_t number) const { return deviceStrings_.at(number - 1).get(); }
  uint32_t ConnectionId() const { return connectionId_; }
  uint32_t ConnectionMedia() const { return connectionMedia_; }
  // A file-system session may settle on another medium than the one chosen;
  // the identity keeps the one it answered.
  void SetConnectionMedia(uint32_t media) { connectionMedia_ = media; }
  BSTR ConnectionString(size_t number) const { return connectionStrings_.at(number - 1).get(); }
  uint32_t ConnectionValue() const { return connectionValue_; }
  uint32_t DeviceType() const { return deviceType_; }
  BSTR InfoString(size_t number) const { return infoStrings_.at(number - 1).get(); }
  uint32_t InfoValue(size_t number) const { return infoValues_.at(number - 1); }

 private:
  uint32_t ReadFromManager(HANDLE manager, const WCHAR* serial, uint32_t* media);
  uint32_t SelectMedia(const OSTRUM_DEVICE& device, uint32_t* media);
  uint32_t ReadInformation(HANDLE manager, const WCHAR* serial);

  std::array<platform::BstrOwner, 4> deviceStrings_;
  uint32_t connectionId_ = 0;
  uint32_t connectionMedia_ = 0;
  std::array<platform::BstrOwner, 2> connectionStrings_;
  uint32_t connectionValue_ = 0;
  uint32_t deviceType_ = 0;
  std::array<platform::BstrOwner, 3> infoStrings_;
  std::array<uint32_t, 2> infoValues_{};
};
