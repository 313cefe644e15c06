#include "sim/phone/BackupMode.h"

#include <thread>

#include "include/RuvResultCodes.h"

namespace sim {

namespace {

void SetMode(const Device& device, const char* mode) {
  device.Update([mode](DeviceDescription& description) { description.backupMode = mode; });
}

}  // namespace

uint32_t RunBackupModeCommand(TypedExchange& exchange) {
  if (exchange.isRead || !exchange.modeSession) return ErrorBadArgument;
  const std::string current = exchange.device.Description().backupMode;
  switch (exchange.attributes) {
    case ModeCommandBackupOn:
      SetMode(exchange.device, PhoneModeBackup);
      break;
    case ModeCommandRestoreOn:
      SetMode(exchange.device, PhoneModeRestore);
      break;
    case ModeCommandBackupOff:
      if (current != PhoneModeBackup) return ErrorBadArgument;
      SetMode(exchange.device, PhoneModeNormal);
      break;
    case ModeCommandRestoreOff:
      if (current != PhoneModeRestore) return ErrorBadArgument;
      SetMode(exchange.device, PhoneModeNormal);
      break;
    default:
      return ErrorBadArgument;
  }
  exchange.holdsMode = exchange.attributes == ModeCommandBackupOn || exchange.attributes == ModeCommandRestoreOn;
  // The phone's software tells the PC from its own thread; the write answers
  // once it has.
  if (exchange.notify) std::thread([&exchange] { exchange.notify(ModeCommandEvent, exchange.attributes); }).join();
  return ResultOk;
}

void EndBackupMode(const Device& device) {
  try {
    SetMode(device, PhoneModeNormal);
  } catch (uint32_t) {
    // A phone that has left the world keeps no mode.
  }
}

}  // namespace sim
