// Typed exchanges: a read or write that names no file but a MIME type hands
// an object to the phone's software instead of its file system. Each device
// kind registers the handlers of the types it understands.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/phone/World.h"

namespace sim {

struct TypedExchange {
  Device device;
  uint32_t deviceType = 0;
  std::u16string mimeType;
  uint32_t attributes = 0;         // the command word of a command object
  std::vector<uint8_t> request;    // the bytes the PC sent
  std::vector<uint8_t> reply;      // filled by the handler (reads only)
  bool isRead = false;
  // The session was opened with the mode flag (0x1000000).
  bool modeSession = false;
  // In: the session holds the phone in a mode it switched to; out: still so.
  bool holdsMode = false;
  // Sends an event to the session's registered callbacks.
  std::function<void(uint32_t event, uint32_t value)> notify;
};

// Answers 0 or a result code.
using TypedExchangeHandler = std::function<uint32_t(TypedExchange&)>;

struct TypedExchangeRegistration {
  uint32_t deviceType;
  std::u16string mimeType;
  TypedExchangeHandler handler;
};

// The handlers of every device kind. Device kinds add theirs to this table.
const std::vector<TypedExchangeRegistration>& TypedExchangeHandlers();

// Runs the handler for the exchange's device type and MIME type (compared
// without regard to case); ErrorNotSupported (0x80100023) when there is none.
uint32_t RunTypedExchange(TypedExchange& exchange);

}  // namespace sim
