// COM task memory, the process heap and private heaps.
//
// Every block starts with a header that names its heap and size, and all of it
// comes from malloc, so a block allocated by one module's copy of the layer can
// be measured, resized and freed by another's.
#pragma once

#include "platform/Types.h"

LPVOID CoTaskMemAlloc(SIZE_T size);
// A null block allocates; a size of 0 frees the block and answers null.
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
void CoTaskMemFree(LPVOID block);

// HeapCreate: failures raise std::bad_alloc instead of answering null (also as a HeapAlloc flag).
inline constexpr DWORD HEAP_GENERATE_EXCEPTIONS = 0x00000004;
inline constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

// The same handle value in every module; it is never dereferenced.
HANDLE GetProcessHeap();

// A size of 0 gives a valid, empty block. Answers null when the block cannot be
// had, unless HEAP_GENERATE_EXCEPTIONS asks for std::bad_alloc instead.
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size);
// With HEAP_ZERO_MEMORY the bytes beyond the old size are zero. On failure the
// old block stays valid and unchanged.
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T size);
// Exactly the size last asked for; (SIZE_T)-1 for a null block or one of another heap.
SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID block);
// FALSE when the block belongs to another heap (it then stays allocated); TRUE for null.
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);

// A private heap; `initialSize` is only a hint. A non-zero `maximumSize` caps the
// sum of the sizes of its live blocks. Blocks may be allocated and freed from
// several threads at once.
HANDLE HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize);
// Frees every block still allocated from the heap. The process heap cannot be destroyed.
BOOL HeapDestroy(HANDLE heap);
