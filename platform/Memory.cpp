#include "platform/Memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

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

// A set of block addresses kept in one flat table (open addressing, linear
// probing), so that adding a block allocates nothing but the table's own
// growth: a node per block would double the allocations of every heap block.
class AddressSet {
 public:
  // Throws std::bad_alloc when the table cannot grow; the set is unchanged then.
  void Insert(uintptr_t address) {
    if ((used_ + 1) * 2 > slots_.size()) Rehash(std::max<size_t>(kFirstCapacity, (count_ + 1) * 4));
    // The first vacated slot on the probe path takes it, else the empty one
    // that ends the path.
    std::optional<size_t> vacated;
    size_t slot = HomeOf(address);
    for (; slots_[slot] != kEmpty; slot = Next(slot)) {
      if (slots_[slot] == address) return;
      if (slots_[slot] == kVacated && !vacated) vacated = slot;
    }
    if (vacated) {
      slot = *vacated;
    } else {
      ++used_;
    }
    slots_[slot] = address;
    ++count_;
  }

  void Erase(uintptr_t address) {
    if (!MayBeHeld(address)) return;
    const size_t slot = FindSlot(address);
    if (slots_[slot] != address) return;
    slots_[slot] = kVacated;
    --count_;
  }

  bool Contains(uintptr_t address) const { return MayBeHeld(address) && slots_[FindSlot(address)] == address; }

 private:
  // Blocks are 16-byte aligned and never at the lowest addresses, so neither
  // marker is ever an address.
  static constexpr uintptr_t kEmpty = 0;
  static constexpr uintptr_t kVacated = 1;
  static constexpr unsigned kFirstCapacityBits = 6;
  static constexpr size_t kFirstCapacity = size_t{1} << kFirstCapacityBits;

  // A marker asked for is no address, whatever slot it would find.
  bool MayBeHeld(uintptr_t address) const { return count_ != 0 && address != kEmpty && address != kVacated; }

  // The high bits of the mixed address, as many as the table has slots.
  size_t HomeOf(uintptr_t address) const {
    return static_cast<size_t>(((address >> 4) * 0xD6E8FEB86659FD93ull) >> homeShift_);
  }
  size_t Next(size_t slot) const { return (slot + 1) & (slots_.size() - 1); }

  // The slot holding `address`, else the empty slot that ends its probe path.
  // The table is never full, so every path ends.
  size_t FindSlot(uintptr_t address) const {
    size_t slot = HomeOf(address);
    while (slots_[slot] != address && slots_[slot] != kEmpty) slot = Next(slot);
    return slot;
  }

  // A table of `wanted` slots or more (a power of 2) with every address and
  // no vacated slot.
  void Rehash(size_t wanted) {
    size_t capacity = kFirstCapacity;
    unsigned shift = 64 - kFirstCapacityBits;
    for (; capacity < wanted; capacity *= 2) --shift;
    std::vector<uintptr_t> old(capacity, kEmpty);
    old.swap(slots_);
    homeShift_ = shift;
    for (uintptr_t address : old) {
      if (address == kEmpty || address == kVacated) continue;
      size_t slot = HomeOf(address);
      while (slots_[slot] != kEmpty) slot = Next(slot);
      slots_[slot] = address;
    }
    used_ = count_;
  }

  std::vector<uintptr_t> slots_;
  unsigned homeShift_ = 64 - kFirstCapacityBits;
  size_t count_ = 0;  // addresses held
  size_t used_ = 0;   // slots that are not empty: addresses and vacated ones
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
