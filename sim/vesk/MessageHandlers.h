// The phone's side of VeskSendMessage: each device kind registers a handler
// per message id (or range of ids) it serves. A message group's code adds its
// handlers in a source file of this module (sim/vesk/messages/), at namespace
// scope:
//
//   const sim::vesk::MessageHandlerRegistration calendarHandlers(
//       0x1000001, 0x1301, 0x1305, [](sim::vesk::Message& message) { ... });
//
// A handler reads the request fields of the caller's record and writes the
// response fields into it; arrays it hands out are COM task memory and strings
// BSTRs, which the caller frees.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim/phone/DeviceDescription.h"
#include "sim/phone/World.h"

namespace sim::vesk {

// One message as the phone receives it.
struct Message {
  const Device& device;
  const DeviceDescription& description;
  uint32_t messageId;
  // The caller's record, read and written in place; null for a message sent
  // without payload.
  void* record;
  // A notification the phone sends as a result of the message, with its
  // payload bytes (empty: none). It reaches every connection of this process
  // to the device that subscribed to it, on the layer's thread, after the
  // handler has answered.
  std::function<void(uint32_t notificationId, std::vector<uint8_t> payload)> notify;
  // The connection the message came on, for state the phone keeps per
  // connection (an open list); expired once the connection is closed.
  std::weak_ptr<const void> connection;
};

// Answers 0, a device status in the message group's range, or a 0x8020xxxx
// result of the connection.
using MessageHandler = std::function<uint32_t(Message&)>;

// What the phone answers to a message id that nothing serves: the status 0xFF
// of the message's group.
constexpr uint32_t StatusNotServed(uint32_t messageId) { return (messageId & ~uint32_t{0xFF}) | 0xFF; }

// Adds `handler` for the message ids `first` to `last` of devices of
// `deviceType`. A later registration of the same id takes precedence.
class MessageHandlerRegistration {
 public:
  MessageHandlerRegistration(uint32_t deviceType, uint32_t first, uint32_t last, MessageHandler handler);
};

// The handler of a message id for a device type, or null.
const MessageHandler* FindMessageHandler(uint32_t deviceType, uint32_t messageId);

}  // namespace sim::vesk
