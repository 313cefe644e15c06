// The kernel object behind an event handle. Unnamed events live in this
// process (platform/Event.cpp); named ones in memory shared between processes
// (platform/NamedEvent.h). Both answer the same virtual calls, so SetEvent and
// the waits treat them alike.
#pragma once

#include "platform/Waitable.h"

namespace platform {

class Event : public Waitable {
 public:
  static constexpr KernelObjectKind kKind = KernelObjectKind::Event;
  KernelObjectKind Kind() const override { return kKind; }

  virtual bool Set() = 0;
  virtual bool Reset() = 0;
};

}  // namespace platform
