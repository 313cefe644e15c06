// CDEConvertFileNotify: where the progress of an old-format conversion
// leaves the converter, on the converter's notification thread.
#pragma once

#include <cstdint>

#include "platform/Types.h"

class CDEConvertFileNotify {
 public:
  virtual ~CDEConvertFileNotify() = default;
  // The answer is not looked at.
  virtual uint32_t OnConvertProgress(uint32_t /*operation*/, uint32_t /*phase*/, uint32_t /*content*/,
                                     uint32_t /*detail*/, uint32_t /*value*/, const WCHAR* /*text*/) {
    return 0;
  }
};
