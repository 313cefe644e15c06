// Initialisation, the API's strings and the device manager with its records.
#include "outside/Ostrum.h"

#include <cstdlib>

#include "platform/Text.h"
#include "sim/ostrum/Api.h"
#include "sim/ostrum/Guard.h"
#include "sim/ostrum/Records.h"
#include "sim/phone/Faults.h"

using namespace sim::ostrum;

namespace {

// Failures leave as a thrown uint32_t code, so the exported functions call this inside Guarded.
// The description is read only after the device has answered ResultOk; any other answer is thrown
// on unchanged.
sim::DeviceDescription AdmittedDescription(HANDLE manager, const WCHAR* serial) {
  Api::Instance().managers.Find(manager);
  CheckPointer(serial);
  const auto device = sim::FindDevice(TextOf(serial));
  if (!device) throw uint32_t{ErrorNoConnection};
  const uint32_t answer = sim::AdmitDeviceCall(*device);
  if (answer != ResultOk) throw answer;
  return device->Description();
}

// Reads connectionCount entries, so the count must not run ahead of the allocated ones. Pointer
// and count are reset so that a second call on the same record finds nothing to free.
void FreeConnections(OSTRUM_DEVICE& device) {
  for (uint32_t i = 0; device.connections != nullptr && i < device.connectionCount; ++i) {
    FreeString(device.connections[i].string1);
    FreeString(device.connections[i].string2);
  }
  std::free(device.connections);
  device.connections = nullptr;
  device.connectionCount = 0;
}

void FreeDeviceStrings(OSTRUM_DEVICE& device) {
  for (WCHAR** text : {&device.string1, &device.string2, &device.string3, &device.string4}) FreeString(*text);
  FreeConnections(device);
}

}  // namespace

OSTRUM_API uint32_t OstrumInitialize(uint32_t version, uintptr_t, uint32_t) {
  if (version == 0 || version > OstrumApiVersion) return ErrorBadVersion;
  if (!sim::ConnectivityServiceRunning()) return ErrorInitFailed;
  // Counted only after both checks have passed, so a refused call must not be paired with
  // OstrumUninitialize.
  ++Api::Instance().initializations;
  return ResultOk;
}

OSTRUM_API uint32_t OstrumUninitialize(uint32_t) {
  auto& count = Api::Instance().initializations;
  int held = count.load();
  // A plain decrement could take the count below zero when two threads give up the last hold
  // together. A failed exchange reloads held: with a count of 1, one caller swaps 1 for 0, the
  // other sees 0 and leaves the loop.
  while (held > 0 && !count.compare_exchange_weak(held, held - 1)) {
  }
  // held is still the value from before the decrement, so 1 means that the last hold was given up
  // here.
  return held > 0 ? ResultOk : ErrorNotInitialized;
}

OSTRUM_API uint32_t OstrumGetAPIVersion() { return OstrumApiVersion; }

OSTRUM_API WCHAR* OstrumAllocString(const WCHAR* text) {
  return text == nullptr ? nullptr : SysAllocString(text);
}

OSTRUM_API void OstrumFreeString(WCHAR* text) { SysFreeString(text); }

OSTRUM_API uint32_t OstrumOpenDeviceManager(HANDLE* manager) {
  return Guarded([&] {
    CheckPointer(manager);
    // The count is tested here and not again in the device calls below, which go by the manager
    // handle.
    Api::Instance().RequireInitialized();
    *manager = Api::Instance().managers.Add(std::make_shared<DeviceManager>());
    return ResultOk;
  });
}

OSTRUM_API uint32_t OstrumCloseDeviceManager(HANDLE manager) {
  return Guarded([&] {
    Api::Instance().managers.Remove(manager);
    return ResultOk;
  });
}

OSTRUM_API uint32_t OstrumGetDevice(HANDLE manager, const WCHAR* serial, OSTRUM_DEVICE* device) {
  return Guarded([&] {
    CheckPointer(device);
    const auto description = AdmittedDescription(manager, serial);
    // Filled as a local and copied out only when complete, so a failure part way leaves the
    // caller's record as it was. It starts zeroed, so the cleanup meets no stray pointers.
    OSTRUM_DEVICE record{};
    try {
      record.string1 = NewStringUtf8(description.strings[0]);
      record.string2 = NewStringUtf8(description.strings[1]);
      record.string3 = NewStringUtf8(description.strings[2]);
      record.string4 = NewStringUtf8(description.strings[3]);
      const size_t count = description.connections.size();
      // calloc may answer null for zero entries, which would look like running out of memory, so
      // at least one is asked for.
      record.connections = static_cast<OSTRUM_CONNECTION*>(std::calloc(count ? count : 1, sizeof(OSTRUM_CONNECTION)));
      if (record.connections == nullptr) throw uint32_t{ErrorOutOfMemory};
      for (const auto& connection : description.connections) {
        // Counted before its strings are made: if the second string fails, the cleanup still
        // reaches this entry and frees the first.
        OSTRUM_CONNECTION& entry = record.connections[record.connectionCount++];
        entry.connectionId = connection.id;
        entry.media = connection.media;
        entry.string1 = NewStringUtf8(connection.string1);
        entry.string2 = NewStringUtf8(connection.string2);
        entry.value = connection.value;
      }
    } catch (uint32_t) {
      FreeDeviceStrings(record);
      throw;
    }
    *device = record;
    return ResultOk;
  });
}

OSTRUM_API uint32_t OstrumFreeDevice(uint32_t kind, OSTRUM_DEVICE* device) {
  return Guarded([&] {
    CheckPointer(device);
    if (kind != OstrumDeviceRecordKind) throw uint32_t{ErrorBadArgument};
    // Frees what the record points to but not the record, which is the caller's own storage.
    // OstrumFreeDeviceInfo differs: its record is a heap block and goes too.
    FreeDeviceStrings(*device);
    return ResultOk;
  });
}

OSTRUM_API uint32_t OstrumGetDeviceInfo(HANDLE manager, const WCHAR* serial, uint32_t kind,
                                        OSTRUM_DEVICE_INFO** info) {
  return Guarded([&] {
    CheckPointer(info);
    if (kind != OstrumDeviceInfoKind) throw uint32_t{ErrorBadArgument};
    const auto description = AdmittedDescription(manager, serial);
    auto* record = static_cast<OSTRUM_DEVICE_INFO*>(std::calloc(1, sizeof(OSTRUM_DEVICE_INFO)));
    if (record == nullptr) throw uint32_t{ErrorOutOfMemory};
    record->size = sizeof(OSTRUM_DEVICE_INFO);
    record->deviceType = description.deviceType;
    record->value1 = description.infoValues[0];
    record->value2 = description.infoValues[1];
    try {
      record->string1 = NewStringUtf8(description.infoStrings[0]);
      record->string2 = NewStringUtf8(description.infoStrings[1]);
      record->string3 = NewStringUtf8(description.infoStrings[2]);
    } catch (uint32_t) {
      // Strings not yet made are null from calloc, so this releases what exists and then the
      // block. The caller's pointer has not been set yet.
      OstrumFreeDeviceInfo(OstrumDeviceInfoKind, record);
      throw;
    }
    *info = record;
    return ResultOk;
  });
}

OSTRUM_API uint32_t OstrumFreeDeviceInfo(uint32_t kind, OSTRUM_DEVICE_INFO* info) {
  return Guarded([&] {
    CheckPointer(info);
    if (kind != OstrumDeviceInfoKind) throw uint32_t{ErrorBadArgument};
    // The strings go first, as their pointers live in the block that is freed last.
    FreeString(info->string1);
    FreeString(info->string2);
    FreeString(info->string3);
    std::free(info);
    return ResultOk;
  });
}
