// The target path a PIM handle keeps from RuvSetTargetPath: one body for
// every handler.
#pragma once

#include <cstdint>

#include "RuvPIM.h"
#include "platform/Owners.h"

// The one target path of a content in COM task memory, its name a BSTR.
// Always 0; throws ErrorOutOfMemory, leaving nothing.
uint32_t HandOutOneTargetPath(uint32_t id, const char16_t* name, uint16_t* count, TARGET_PATH** paths);

class KeptTargetPath {
 public:
  // Forgets the kept path, then keeps the id, the length and, when both the
  // length and the name are set, a copy of the name up to its terminator and
  // never more than `length` characters. Always 0.
  uint32_t Set(const TARGET_PATH* path);
  void Forget();

  uint32_t Id() const { return id_; }
  uint32_t Length() const { return length_; }
  BSTR Name() const { return name_.get(); }

 private:
  uint32_t id_ = 0;
  uint32_t length_ = 0;
  platform::BstrOwner name_;
};
