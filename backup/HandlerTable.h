// The table through which a backup session makes its handlers: one maker per
// step and device type. A handler family joins the table when it is built;
// a step without a maker for the phone's type answers ErrorNotSupported.
// The user-file handler serves every known device type from the start.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "backup/DEHandlerBase.h"

namespace backup {

enum class HandlerStep : uint8_t {
  UserFiles,     // the phone's gallery files
  ItemLevel,     // every item of each content, read through the content classes
  DeviceFamily,  // the phone family's own full backup protocol
};

using HandlerMaker = std::function<std::unique_ptr<CDEHandlerBase>()>;

class HandlerTable {
 public:
  // A maker already present for the pair is replaced; an empty one removes it.
  static void SetMaker(HandlerStep step, uint32_t deviceType, HandlerMaker maker);
  // The pair's maker; empty when it has none.
  static HandlerMaker Maker(HandlerStep step, uint32_t deviceType);
  // Whether the pair has a maker.
  static bool Has(HandlerStep step, uint32_t deviceType);
  // A new handler, or null when the pair has no maker or it made none (out
  // of memory).
  static std::unique_ptr<CDEHandlerBase> Make(HandlerStep step, uint32_t deviceType);
};

}  // namespace backup
