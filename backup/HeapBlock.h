// One block of a private heap, given back when its owner goes. A block that
// cannot be had is ErrorOutOfMemory, thrown; a heap made to raise its
// failures raises them instead.
#pragma once

#include <cstdint>

#include "RuvResultCodes.h"
#include "platform/Memory.h"

namespace backup {

class HeapBlock {
 public:
  HeapBlock(HANDLE heap, SIZE_T size) : heap_(heap), block_(static_cast<uint8_t*>(HeapAlloc(heap, 0, size))) {
    if (block_ == nullptr) throw uint32_t{ErrorOutOfMemory};
  }
  ~HeapBlock() { HeapFree(heap_, 0, block_); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  uint8_t* Get() const { return block_; }

 private:
  HANDLE heap_;
  uint8_t* block_;
};

}  // namespace backup
