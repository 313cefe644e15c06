#include "platform/Memory.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace {

struct PrivateHeap;

// Blocks of a private heap are linked into their heap's ring so that
// HeapDestroy can free them; process-heap blocks have no heap and no links.
struct alignas(16) BlockHeader {
  BlockHeader* previous;
  BlockHeader* next;
  PrivateHeap* heap;
  SIZE_T size;
};

struct PrivateHeap {
  std::mutex lock;
  BlockHeader ring{};  // sentinel: ring.next is the first live block
  DWORD options = 0;
  SIZE_T maximumSize = 0;
  SIZE_T bytesInUse = 0;
};

// Low addresses are never mapped, so this value cannot be a private heap's.
const HANDLE kProcessHeap = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x10));

constexpr SIZE_T kFailedSize = std::numeric_limits<SIZE_T>::max();

PrivateHeap* PrivateHeapOf(HANDLE heap) { return heap == kProcessHeap ? nullptr : static_cast<PrivateHeap*>(heap); }

BlockHeader* HeaderOf(LPCVOID block) {
  return const_cast<BlockHeader*>(static_cast<const BlockHeader*>(block)) - 1;
}

LPVOID DataOf(BlockHeader* header) { return header + 1; }

bool FitsInBlock(SIZE_T size) { return size <= kFailedSize - sizeof(BlockHeader); }

bool BelongsTo(HANDLE heap, const BlockHeader* header) {
  return heap != nullptr && header->heap == PrivateHeapOf(heap);
}

LPVOID Failed(HANDLE heap, DWORD flags) {
  const PrivateHeap* privateHeap = PrivateHeapOf(heap);
  const DWORD options = flags | (privateHeap != nullptr ? privateHeap->options : 0);
  if ((options & HEAP_GENERATE_EXCEPTIONS) != 0) throw std::bad_alloc();
  return nullptr;
}

// Whether a private heap with a maximum can take `growth` more bytes; the
// caller holds the heap's lock.
bool WithinMaximum(const PrivateHeap& heap, SIZE_T growth) {
  return heap.maximumSize == 0 || growth <= heap.maximumSize - heap.bytesInUse;
}

void Link(PrivateHeap& heap, BlockHeader* header) {
  header->previous = &heap.ring;
  header->next = heap.ring.next;
  heap.ring.next->previous = header;
  heap.ring.next = header;
}

void Unlink(BlockHeader* header) {
  header->previous->next = header->next;
  header->next->previous = header->previous;
}

}  // namespace

LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size == 0 ? 1 : size); }

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size) {
  if (block == nullptr) return CoTaskMemAlloc(size);
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size);
}

void CoTaskMemFree(LPVOID block) { std::free(block); }

HANDLE GetProcessHeap() { return kProcessHeap; }

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  if (heap == nullptr || !FitsInBlock(size)) return Failed(heap, flags);
  PrivateHeap* privateHeap = PrivateHeapOf(heap);
  std::unique_lock<std::mutex> guard;
  if (privateHeap != nullptr) {
    guard = std::unique_lock(privateHeap->lock);
    if (!WithinMaximum(*privateHeap, size)) return Failed(heap, flags);
  }
  auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
  if (header == nullptr) return Failed(heap, flags);
  *header = BlockHeader{nullptr, nullptr, privateHeap, size};
  if ((flags & HEAP_ZERO_MEMORY) != 0) std::memset(DataOf(header), 0, size);
  if (privateHeap != nullptr) {
    Link(*privateHeap, header);
    privateHeap->bytesInUse += size;
  }
  return DataOf(header);
}

LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T size) {
  if (block == nullptr || !BelongsTo(heap, HeaderOf(block)) || !FitsInBlock(size)) return Failed(heap, flags);
  PrivateHeap* privateHeap = PrivateHeapOf(heap);
  std::unique_lock<std::mutex> guard;
  const SIZE_T oldSize = HeaderOf(block)->size;
  if (privateHeap != nullptr) {
    guard = std::unique_lock(privateHeap->lock);
    if (size > oldSize && !WithinMaximum(*privateHeap, size - oldSize)) return Failed(heap, flags);
  }
  auto* header = static_cast<BlockHeader*>(std::realloc(HeaderOf(block), sizeof(BlockHeader) + size));
  if (header == nullptr) return Failed(heap, flags);
  header->size = size;
  if ((flags & HEAP_ZERO_MEMORY) != 0 && size > oldSize) {
    std::memset(static_cast<char*>(DataOf(header)) + oldSize, 0, size - oldSize);
  }
  if (privateHeap != nullptr) {
    // The neighbours still point at the block's old address.
    header->previous->next = header;
    header->next->previous = header;
    privateHeap->bytesInUse = privateHeap->bytesInUse - oldSize + size;
  }
  return DataOf(header);
}

SIZE_T HeapSize(HANDLE heap, DWORD, LPCVOID block) {
  if (block == nullptr || !BelongsTo(heap, HeaderOf(block))) return kFailedSize;
  return HeaderOf(block)->size;
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID block) {
  if (block == nullptr) return TRUE;
  BlockHeader* header = HeaderOf(block);
  if (!BelongsTo(heap, header)) return FALSE;
  if (PrivateHeap* privateHeap = header->heap) {
    std::lock_guard guard(privateHeap->lock);
    Unlink(header);
    privateHeap->bytesInUse -= header->size;
  }
  std::free(header);
  return TRUE;
}

HANDLE HeapCreate(DWORD options, SIZE_T, SIZE_T maximumSize) {
  auto* heap = new (std::nothrow) PrivateHeap;
  if (heap == nullptr) {
    if ((options & HEAP_GENERATE_EXCEPTIONS) != 0) throw std::bad_alloc();
    return nullptr;
  }
  heap->ring.previous = heap->ring.next = &heap->ring;
  heap->options = options;
  heap->maximumSize = maximumSize;
  return heap;
}

BOOL HeapDestroy(HANDLE heap) {
  PrivateHeap* privateHeap = PrivateHeapOf(heap);
  if (privateHeap == nullptr) return FALSE;
  for (BlockHeader* header = privateHeap->ring.next; header != &privateHeap->ring;) {
    BlockHeader* next = header->next;
    std::free(header);
    header = next;
  }
  delete privateHeap;
  return TRUE;
}
