// The sink through which a backup handler reports: the backup session, which
// only queues what it is given, so a handler never waits for the caller.
#pragma once

#include <cstdint>

#include "RuvPlatform.h"

class CHandlerNotify {
 public:
  virtual uint32_t Notify(uint32_t status, uint32_t content, uint32_t detail, uint32_t value, const WCHAR* text) = 0;

 protected:
  ~CHandlerNotify() = default;
};
