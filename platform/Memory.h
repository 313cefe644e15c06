// COM task memory, the process heap and private heaps.
//
// Every block starts with a header that names its heap and size, so that a
// block can be measured, resized and freed through its heap's handle alone.
#pragma once

#include "platform/Types.h"

// Task memory, the process heap and the heap flags are declared with the
// public functions; private heaps are the layer's own.

// A private heap; `initialSize` is only a hint. A non-zero `maximumSize` caps the
// sum of the sizes of its live blocks. Blocks may be allocated and freed from
// several threads at once.
HANDLE HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize);
// Frees every block still allocated from the heap. The process heap cannot be destroyed.
BOOL HeapDestroy(HANDLE heap);

namespace platform {

// Gives the pages of freed heap blocks back to the system. For a caller that
// has just freed a large passing structure while other threads go on to
// allocate: memory freed on one thread is not always reused by another's
// blocks, so without this both would count against the process.
void ReturnFreedHeapPages();

}  // namespace platform
