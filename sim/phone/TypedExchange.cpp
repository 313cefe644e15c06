/*
 * Dispatches an exchange through a fixed table keyed by device type and MIME type. The handler
 * works on the caller's own object, so the reply and mode flag it sets reach the caller.
 */
#include "sim/phone/TypedExchange.h"

#include "include/RuvResultCodes.h"
#include "sim/phone/BackupMode.h"
#include "sim/phone/ConMLExchange.h"
#include "sim/phone/PhonePath.h"

namespace sim {

const std::vector<TypedExchangeRegistration>& TypedExchangeHandlers() {
  // Built once, at the first call.
  static const std::vector<TypedExchangeRegistration> handlers = {
      {0x2000010, BackupModeMimeType, RunBackupModeCommand},
      {0x2000020, kConMLMimeType, &AnswerConMLExchange},
      {0x2000100, BackupModeMimeType, RunBackupModeCommand},
      {0x2001000, BackupModeMimeType, RunBackupModeCommand},
  };
  return handlers;
}

uint32_t RunTypedExchange(TypedExchange& exchange) {
  for (const auto& registration : TypedExchangeHandlers()) {
    // The first match wins, so a second entry with the same key would not be reached.
    if (registration.deviceType == exchange.deviceType && SameNameNoCase(registration.mimeType, exchange.mimeType))
      return registration.handler(exchange);
  }
  return ErrorNotSupported;
}

}  // namespace sim
