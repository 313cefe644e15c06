// One block of a handler's private heap, freed with its owner.
#pragma once

#include <cstdint>

#include "RuvResultCodes.h"
#include "RuvPlatform.h"

namespace backup {

class HeapBlock {
 public:
  // Throws ErrorOutOfMemory when the heap has no block of that size.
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
