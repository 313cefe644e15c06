/*
 * Looks up a phone by serial number and copies its identity into the object. ReadDeviceInfo brings
 * up the connectivity API and its device manager, ReadFromManager copies the device strings and
 * has a connection chosen, and ReadInformation adds the type and the remaining strings. Each API
 * record is freed at the end of a small scope, so every text is copied before that. A failure
 * stops the sequence, and fields not yet reached keep their earlier values.
 */
#include "core/device/TalliskDeviceInfo.h"

#include <new>

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "core/device/DeviceAccessInfo.h"
#include "core/device/OnScopeExit.h"

namespace {

// The order is the preference: a phone with connections on media 2 and 8 gets 2.
constexpr uint32_t kProbedMedia[] = {MediaKind16, MediaKind2, MediaKind4, MediaKind8};

// Tests the top bit: 0x80200001 is a failure, while 0 and small positive codes are not.
bool IsFailure(uint32_t result) { return (result & 0x80000000u) != 0; }

bool IsKnownMedia(uint32_t media) {
  return media == MediaAutoProbe || media == MediaKind2 || media == MediaKind4 || media == MediaKind8 ||
         media == MediaKind16;
}

platform::BstrOwner CopyText(const WCHAR* text) {
  platform::BstrOwner copy(SysAllocString(text));
  // SysAllocString also gives null for a null text, so only a null copy of a real text means that
  // memory ran out.
  if (text != nullptr && !copy) throw std::bad_alloc();
  return copy;
}

}  // namespace

uint32_t CTalliskDeviceInfo::ReadDeviceInfo(const WCHAR* serial, uint32_t* media) {
  return core::Guarded([&]() -> uint32_t {
    core::CheckPointer(serial);
    core::CheckPointer(media);
    // Checked before the API is started, so a wrong medium needs no clean-up.
    if (!IsKnownMedia(*media)) return ErrorBadArgument;
    const uint32_t initialized = OstrumInitialize(OstrumGetAPIVersion(), 0, 0);
    if (IsFailure(initialized)) return initialized;
    const core::OnScopeExit apiUse([] { OstrumUninitialize(0); });
    HANDLE manager = nullptr;
    const uint32_t opened = OstrumOpenDeviceManager(&manager);
    if (IsFailure(opened)) return opened;
    // Guards run in reverse order of declaration, so the manager is closed before the API is
    // uninitialised. Each is declared only once its own step has succeeded.
    const core::OnScopeExit managerUse([manager] { OstrumCloseDeviceManager(manager); });
    return ReadFromManager(manager, serial, media);
  });
}

uint32_t CTalliskDeviceInfo::ReadFromManager(HANDLE manager, const WCHAR* serial, uint32_t* media) {
  OSTRUM_DEVICE device{};
  const uint32_t found = OstrumGetDevice(manager, serial, &device);
  if (IsFailure(found)) return found;
  uint32_t selected = ErrorNoConnection;
  {
    const core::OnScopeExit recordUse([&device] { OstrumFreeDevice(OstrumDeviceRecordKind, &device); });
    deviceStrings_[0] = CopyText(device.string1);
    deviceStrings_[1] = CopyText(device.string2);
    deviceStrings_[2] = CopyText(device.string3);
    deviceStrings_[3] = CopyText(device.string4);
    // Must stay inside this scope, because it reads the connection list of the record that
    // recordUse frees.
    selected = SelectMedia(device, media);
  }
  return selected == ResultOk ? ReadInformation(manager, serial) : selected;
}

uint32_t CTalliskDeviceInfo::SelectMedia(const OSTRUM_DEVICE& device, uint32_t* media) {
  if (*media != MediaAutoProbe) return SelectConnection(&device, media);
  for (const uint32_t probed : kProbedMedia) {
    *media = probed;
    // SelectConnection takes the medium from *media, so each probe is written there first. When
    // all fail it holds the last one tried, so its value counts only on ResultOk.
    if (SelectConnection(&device, media) == ResultOk) return ResultOk;
  }
  return ErrorNoConnection;
}

uint32_t CTalliskDeviceInfo::SelectConnection(const OSTRUM_DEVICE* device, uint32_t* media) {
  if (device == nullptr || media == nullptr || device->connections == nullptr) return ErrorNoConnection;
  for (uint32_t i = 0; i < device->connectionCount; ++i) {
    const OSTRUM_CONNECTION& entry = device->connections[i];
    // The first entry with the medium wins and later ones are not looked at. Without a match, or
    // with a count of 0, the connection fields keep what they had.
    if (entry.media != *media) continue;
    connectionMedia_ = entry.media;
    connectionId_ = entry.connectionId;
    connectionValue_ = entry.value;
    connectionStrings_[0] = CopyText(entry.string1);
    connectionStrings_[1] = CopyText(entry.string2);
    *media = entry.media;
    return ResultOk;
  }
  return ErrorNoConnection;
}

uint32_t CTalliskDeviceInfo::ReadInformation(HANDLE manager, const WCHAR* serial) {
  OSTRUM_DEVICE_INFO* info = nullptr;
  const uint32_t read = OstrumGetDeviceInfo(manager, serial, OstrumDeviceInfoKind, &info);
  if (IsFailure(read)) return read;
  // A call that succeeds but gives no record is turned into a failure before the pointer is used.
  if (info == nullptr) return ErrorUnexpected;
  {
    const core::OnScopeExit infoUse([info] { OstrumFreeDeviceInfo(OstrumDeviceInfoKind, info); });
    deviceType_ = info->deviceType;
    infoStrings_[0] = CopyText(info->string1);
    infoStrings_[1] = CopyText(info->string2);
    infoStrings_[2] = CopyText(info->string3);
    infoValues_ = {info->value1, info->value2};
  }
  // Tested only after all fields are filled, so an unsupported phone can still be identified from
  // its strings and type.
  return core::IsKnownDeviceType(deviceType_) ? ResultOk : ErrorNotSupported;
}
