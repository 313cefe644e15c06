#include "sim/phone/Reset.h"

#include "sim/phone/BookmarkListStore.h"
#include "sim/phone/DeviceDescription.h"
#include "sim/phone/PhonebookStore.h"
#include "sim/phone/SettingsFolders.h"
#include "sim/phone/SettingsGroupStore.h"
#include "sim/phone/Wipe.h"

namespace sim {

void ResetPhone(const Device& device) {
  WipeContents(device);
  BookmarkListStore(device).Clear();
  PhonebookStore(device).ClearRecordsAndPictures();
  const auto description = device.SharedDescription();
  if (description == nullptr || description->deviceType != FeaturePhoneDeviceType) return;
  SettingsGroupStore(device).Reset();
  EmptySettingsFolders(device);
}

}  // namespace sim
