// The blocks and strings that the handler and content classes hand out to
// their callers or take back from them.
#pragma once

#include <cstdint>

#include "platform/Types.h"

// A zero-filled process-heap block of exactly `size` bytes (0 gives a valid
// empty block), holding a copy of the first `size` bytes of `source` when it
// is given; null when the heap cannot supply it. Free it with SafeHeapFree.
void* HeapAllocCopy(uint32_t size, const void* source);

// The byte size of `count` elements of `elementSize` bytes and `extraBytes`
// more, as HeapAllocCopy takes it. A size that does not fit in 32 bits is
// refused with ErrorBadArgument (thrown) rather than wrapped to a smaller block.
uint32_t BlockSize(uint64_t count, uint64_t elementSize, uint64_t extraBytes = 0);

// Overwrites a process-heap block with zeros over its whole size, as the heap
// sizes it; null and a pointer that is no live block of the process heap are
// left as they are.
void WipeHeapBlock(void* block);

// Returns a process-heap block; null, and a pointer that is no live block of
// the process heap, are ignored. With `wipe` the block is wiped first
// (WipeHeapBlock), for blocks that held the caller's data. Never fails:
// always 0.
uint32_t SafeHeapFree(void* block, bool wipe);

// Frees a BSTR; null is ignored. Always 0.
uint32_t SafeSysFreeString(BSTR text);
