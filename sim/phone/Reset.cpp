/*
 * Returns a phone to its state before use by clearing one store after another; a feature phone's
 * settings are reset as well.
 */
#include "sim/phone/Reset.h"

#include <vector>

#include "sim/phone/BookmarkListStore.h"
#include "sim/phone/DeviceDescription.h"
#include "sim/phone/MessageFiles.h"
#include "sim/phone/SmsStore.h"
#include "sim/phone/PhonebookStore.h"
#include "sim/phone/SettingsFolders.h"
#include "sim/phone/SettingsGroupStore.h"
#include "sim/phone/Wipe.h"

namespace sim {

namespace {

// A reset leaves the phone with its fixed message folders only.
void RemoveOwnMessageFolders(const Device& device) {
  SmsStore sms(device);
  std::vector<SmsFolderEntry> folders;
  // The folders are listed in full before the first is deleted; when the listing fails, none is.
  if (sms.Folders(folders) == 0) {
    for (const SmsFolderEntry& folder : folders) sms.DeleteFolder(folder.code);
  }
  if (MessageFiles files(device); files.Present()) files.RemoveOwnFolders();
}

}  // namespace

void ResetPhone(const Device& device) {
  WipeContents(device);
  RemoveOwnMessageFolders(device);
  BookmarkListStore(device).Clear();
  PhonebookStore(device).ClearRecordsAndPictures();
  const auto description = device.SharedDescription();
  // A device without a description is treated like any other that is no feature phone: its
  // settings stay.
  if (description == nullptr || description->deviceType != FeaturePhoneDeviceType) return;
  SettingsGroupStore(device).Reset();
  EmptySettingsFolders(device);
}

}  // namespace sim
