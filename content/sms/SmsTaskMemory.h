// The zero-filled task-memory blocks the codec hands out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/Memory.h"

namespace content::sms {

// Null when memory runs out.
inline uint8_t* NewZeroedTaskMemory(size_t size) {
  auto* block = static_cast<uint8_t*>(CoTaskMemAlloc(size));
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

}  // namespace content::sms
