#include "sim/vesk/MessageHandlers.h"

namespace sim::vesk {

namespace {

struct Registered {
  uint32_t deviceType;
  uint32_t first;
  uint32_t last;
  MessageHandler handler;
};

// Filled while the module's static objects are made, so it is complete
// before any export runs and is only read afterwards.
std::vector<Registered>& Table() {
  static std::vector<Registered> table;
  return table;
}

}  // namespace

MessageHandlerRegistration::MessageHandlerRegistration(uint32_t deviceType, uint32_t first, uint32_t last,
                                                       MessageHandler handler) {
  Table().push_back({deviceType, first, last, std::move(handler)});
}

const MessageHandler* FindMessageHandler(uint32_t deviceType, uint32_t messageId) {
  const auto& table = Table();
  for (auto entry = table.rbegin(); entry != table.rend(); ++entry) {
    if (entry->deviceType == deviceType && entry->first <= messageId && messageId <= entry->last)
      return &entry->handler;
  }
  return nullptr;
}

}  // namespace sim::vesk
