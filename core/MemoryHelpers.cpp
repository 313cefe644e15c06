/*
 * Allocates, sizes, wipes and frees blocks on the process heap, so what HeapAllocCopy returns can
 * go back through SafeHeapFree.
 */
#include "core/MemoryHelpers.h"

#include <cstring>
#include <limits>

#include "RuvResultCodes.h"

#include "platform/Memory.h"
#include "platform/Text.h"

void* HeapAllocCopy(uint32_t size, const void* source) {
  void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
  if (block != nullptr && source != nullptr && size != 0) std::memcpy(block, source, size);
  return block;
}

uint32_t BlockSize(uint64_t count, uint64_t elementSize, uint64_t extraBytes) {
  uint64_t bytes = 0;
  // Product and sum are checked for 64-bit wrap before the 32-bit limit: 65536 elements of 65536
  // bytes make 4294967296, one above the limit, and throw.
  if (__builtin_mul_overflow(count, elementSize, &bytes) || __builtin_add_overflow(bytes, extraBytes, &bytes) ||
      bytes > std::numeric_limits<uint32_t>::max()) {
    throw uint32_t{ErrorBadArgument};
  }
  return static_cast<uint32_t>(bytes);
}

void WipeHeapBlock(void* block) {
  if (IsBadCodePtr(block)) return;
  const SIZE_T size = HeapSize(GetProcessHeap(), 0, block);
  // A block of another heap reports no size and is left as it is.
  if (size != static_cast<SIZE_T>(-1)) std::memset(block, 0, size);
}

uint32_t SafeHeapFree(void* block, bool wipe) {
  if (IsBadCodePtr(block)) return 0;
  // The wipe has to come before HeapFree, because afterwards neither the block's size nor its
  // bytes may be touched.
  if (wipe) WipeHeapBlock(block);
  HeapFree(GetProcessHeap(), 0, block);
  return 0;
}

uint32_t SafeSysFreeString(BSTR text) {
  if (!IsBadCodePtr(text)) SysFreeString(text);
  return 0;
}
