#include "platform/Memory.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "platform/FlatIndex.h"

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

// A set of block addresses kept in one flat table, so that adding a block
// allocates nothing but the table's own growth: a node per block would double
// the allocations of every heap block.
class AddressSet {
 public:
  // Throws std::bad_alloc when the table cannot grow; the set is unchanged then.
  void Insert(uintptr_t address) { addresses_.Insert(HashOf(address), address, Is{address}); }
  void Erase(uintptr_t address) { addresses_.Erase(HashOf(address), Is{address}); }
  bool Contains(uintptr_t address) const { return addresses_.Find(HashOf(address), Is{address}) != nullptr; }

 private:
  struct Is {
    uintptr_t address;
    bool operator()(uintptr_t held) const { return held == address; }
  };
  // Blocks are 16-byte aligned. The bits are mixed by other means than the
  // product that picks a block's shard, so that the addresses of one shard
  // still spread over its whole table.
  static size_t HashOf(uintptr_t address) {
    uint64_t mixed = address >> 4;
    mixed ^= mixed >> 33;
    mixed *= 0xFF51AFD7ED558CCDull;
    return static_cast<size_t>(mixed ^ (mixed >> 33));
  }

  platform::FlatIndex<uintptr_t> addresses_;
};

// Every live block of every heap, so that a pointer that is no such block
// (task memory, a block of the C runtime, an address inside a block) is told
// apart without reading the memory in front of it. The set is split by
// address into shards with a lock each, so that threads allocating and
// freeing at once seldom wait for one another.
class LiveBlocks {
 public:
  // Throws std::bad_alloc.
  void Insert(LPCVOID block) {
    Shard& shard = ShardOf(block);
    std::lock_guard guard(shard.lock);
    shard.blocks.Insert(AddressOf(block));
  }
  void Erase(LPCVOID block) {
    Shard& shard = ShardOf(block);
    std::lock_guard guard(shard.lock);
    shard.blocks.Erase(AddressOf(block));
  }
  // Throws std::bad_alloc; `from` stays when it does.
  void Move(LPCVOID from, LPCVOID to) {
    Insert(to);
    if (from != to) Erase(from);
  }
  bool Contains(LPCVOID block) const {
    const Shard& shard = ShardOf(block);
    std::lock_guard guard(shard.lock);
    return shard.blocks.Contains(AddressOf(block));
  }

 private:
  static constexpr unsigned kShardBits = 6;

  struct alignas(64) Shard {
    mutable std::mutex lock;
    AddressSet blocks;
  };

  static uintptr_t AddressOf(LPCVOID block) { return reinterpret_cast<uintptr_t>(block); }

  // Blocks are 16-byte aligned: the bits above those pick the shard, mixed so
  // that neighbouring blocks spread over all shards.
  static size_t ShardIndex(LPCVOID block) {
    const auto address = AddressOf(block) >> 4;
    return static_cast<size_t>((address * 0x9E3779B97F4A7C15ull) >> (64 - kShardBits));
  }
  Shard& ShardOf(LPCVOID block) { return shards_[ShardIndex(block)]; }
  const Shard& ShardOf(LPCVOID block) const { return shards_[ShardIndex(block)]; }

  Shard shards_[size_t{1} << kShardBits];
};

// Never destroyed: blocks are freed during static destruction too.
LiveBlocks& Live() {
  static auto* live = new LiveBlocks;
  return *live;
}

PrivateHeap* PrivateHeapOf(HANDLE heap) { return heap == kProcessHeap ? nullptr : static_cast<PrivateHeap*>(heap); }

BlockHeader* HeaderOf(LPCVOID block) {
  return const_cast<BlockHeader*>(static_cast<const BlockHeader*>(block)) - 1;
}

LPVOID DataOf(BlockHeader* header) { return header + 1; }

bool FitsInBlock(SIZE_T size) { return size <= kFailedSize - sizeof(BlockHeader); }

// Reads the header only of a live block.
bool BelongsTo(HANDLE heap, LPCVOID block) {
  return heap != nullptr && block != nullptr && Live().Contains(block) && HeaderOf(block)->heap == PrivateHeapOf(heap);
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
  try {
    Live().Insert(DataOf(header));
  } catch (const std::bad_alloc&) {
    std::free(header);
    return Failed(heap, flags);
  }
  if ((flags & HEAP_ZERO_MEMORY) != 0) std::memset(DataOf(header), 0, size);
  if (privateHeap != nullptr) {
    Link(*privateHeap, header);
    privateHeap->bytesInUse += size;
  }
  return DataOf(header);
}

LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T size) {
  if (!BelongsTo(heap, block) || !FitsInBlock(size)) return Failed(heap, flags);
  PrivateHeap* privateHeap = PrivateHeapOf(heap);
  std::unique_lock<std::mutex> guard;
  const SIZE_T oldSize = HeaderOf(block)->size;
  if (privateHeap != nullptr) {
    guard = std::unique_lock(privateHeap->lock);
    if (size > oldSize && !WithinMaximum(*privateHeap, size - oldSize)) return Failed(heap, flags);
  }
  // Registered before the move, so that a failure leaves the old block as it was.
  auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
  if (header == nullptr) return Failed(heap, flags);
  try {
    Live().Move(block, DataOf(header));
  } catch (const std::bad_alloc&) {
    std::free(header);
    return Failed(heap, flags);
  }
  std::memcpy(header, HeaderOf(block), sizeof(BlockHeader) + std::min(oldSize, size));
  std::free(HeaderOf(block));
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
  if (!BelongsTo(heap, block)) return kFailedSize;
  return HeaderOf(block)->size;
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID block) {
  if (block == nullptr) return TRUE;
  if (!BelongsTo(heap, block)) return FALSE;
  BlockHeader* header = HeaderOf(block);
  Live().Erase(block);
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
    Live().Erase(DataOf(header));
    std::free(header);
    header = next;
  }
  delete privateHeap;
  return TRUE;
}

namespace platform {

void ReturnFreedHeapPages() { ::malloc_trim(0); }

}  // namespace platform
