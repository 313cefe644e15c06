/*
 * Checks the heap calls and the task memory calls: exact sizes, zero filling, resizing, refusal of
 * pointers that do not belong, size caps and clean-up on destruction. Cases of HeapTest run twice
 * through the shared heap_ handle, once on the process heap and once on a private heap. The plain
 * Heap tests cover what concerns one kind of heap or needs special settings. The process heap
 * outlives each case, so HeapTest cases free what they allocate instead of relying on HeapDestroy.
 */
#include "platform/Memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace {

// An empty range answers true, so a block of size 0 passes.
bool AllZero(const void* block, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  return std::all_of(bytes, bytes + size, [](unsigned char byte) { return byte == 0; });
}

// Runs every case on the process heap and on a private one.
class HeapTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { heap_ = GetParam() ? HeapCreate(0, 0, 0) : GetProcessHeap(); }
  // Only the private heap was created by SetUp; destroying the process heap is refused, as a later
  // test checks.
  void TearDown() override {
    if (GetParam()) {
      EXPECT_TRUE(HeapDestroy(heap_));
    }
  }
  // Leaves freed memory of `size` bytes full of non-zero bytes, so that a block
  // allocated next is likely to reuse it.
  void Dirty(SIZE_T size) {
    void* block = HeapAlloc(heap_, 0, size);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAA, size);
    HeapFree(heap_, 0, block);
  }
  HANDLE heap_ = nullptr;
};

TEST_P(HeapTest, ZeroFillsAndSizesExactly) {
  // Size 0 must still give a block, one that reports size 0. The odd sizes 1 and 4097 would reveal
  // a heap that reports rounded sizes.
  for (const SIZE_T size : {SIZE_T{0}, SIZE_T{1}, SIZE_T{16}, SIZE_T{4097}}) {
    SCOPED_TRACE(size);
    Dirty(size);
    void* block = HeapAlloc(heap_, HEAP_ZERO_MEMORY, size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(HeapSize(heap_, 0, block), size);
    EXPECT_TRUE(AllZero(block, size));
    EXPECT_TRUE(HeapFree(heap_, 0, block));
  }
}

TEST_P(HeapTest, GrowingKeepsContentsAndZeroFillsTheGrowth) {
  // Dirties as many bytes as the block will grow to, so that the growth is likely to land on
  // non-zero memory and the zero check can fail.
  Dirty(3000);
  auto* block = static_cast<char*>(HeapAlloc(heap_, 0, 5));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "abcde", 5);
  // The flag concerns the growth alone: bytes 0 to 4 keep "abcde" and bytes 5 to 2999 become zero.
  block = static_cast<char*>(HeapReAlloc(heap_, HEAP_ZERO_MEMORY, block, 3000));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(HeapSize(heap_, 0, block), 3000u);
  EXPECT_EQ(std::memcmp(block, "abcde", 5), 0);
  EXPECT_TRUE(AllZero(block + 5, 3000 - 5));

  block = static_cast<char*>(HeapReAlloc(heap_, 0, block, 100000));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "abcde", 5), 0);

  // Shrinking keeps what still fits, and the reported size follows down to 3.
  block = static_cast<char*>(HeapReAlloc(heap_, 0, block, 3));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(HeapSize(heap_, 0, block), 3u);
  EXPECT_EQ(std::memcmp(block, "abc", 3), 0);
  EXPECT_TRUE(HeapFree(heap_, 0, block));
}

TEST_P(HeapTest, RefusesBlocksOfAnotherHeap) {
  HANDLE other = HeapCreate(0, 0, 0);
  void* foreign = HeapAlloc(other, 0, 8);
  ASSERT_NE(foreign, nullptr);
  EXPECT_FALSE(HeapFree(heap_, 0, foreign));
  EXPECT_EQ(HeapSize(heap_, 0, foreign), static_cast<SIZE_T>(-1));
  EXPECT_EQ(HeapReAlloc(heap_, 0, foreign, 16), nullptr);
  // After three refusals the block must still be whole in its own heap, which alone can free it.
  EXPECT_EQ(HeapSize(other, 0, foreign), 8u);
  EXPECT_TRUE(HeapFree(other, 0, foreign));
  EXPECT_TRUE(HeapDestroy(other));
}

// Pointers that are no block of any heap have no header to read: each call
// answers as for a block of another heap and leaves the memory alone.
TEST_P(HeapTest, RefusesPointersThatAreNoBlock) {
  void* task = CoTaskMemAlloc(16);
  auto* inside = static_cast<char*>(HeapAlloc(heap_, 0, 64));
  ASSERT_NE(inside, nullptr);
  char onStack[16] = {};
  // The three are a block of the task allocator, an address 16 bytes into a live heap block, and
  // stack memory. Each has 16 writable bytes; the second covers bytes 16 to 31 of 64.
  for (void* pointer : {task, static_cast<void*>(inside + 16), static_cast<void*>(onStack)}) {
    // A known pattern, so that any byte changed by the refusing calls lowers the count below 16.
    std::memset(pointer, 0x5A, 16);
    EXPECT_EQ(HeapSize(heap_, 0, pointer), static_cast<SIZE_T>(-1));
    EXPECT_EQ(HeapReAlloc(heap_, 0, pointer, 32), nullptr);
    EXPECT_FALSE(HeapFree(heap_, 0, pointer));
    EXPECT_EQ(std::count(static_cast<char*>(pointer), static_cast<char*>(pointer) + 16, 0x5A), 16);
  }
  // The refusals inside the block must not have harmed the block around it.
  EXPECT_EQ(HeapSize(heap_, 0, inside), 64u);
  EXPECT_TRUE(HeapFree(heap_, 0, inside));
  // A freed block is no block either.
  EXPECT_FALSE(HeapFree(heap_, 0, inside));
  CoTaskMemFree(task);
}

// The live blocks are told apart however many there are and however often
// their places in the heap's bookkeeping were freed and taken again.
TEST_P(HeapTest, KnowsEachOfManyBlocksThroughFreesAndReuse) {
  constexpr size_t kBlocks = 20000;
  // Sizes run 8, 16 and so on to 56, then start again at index 7. Neighbours in the list differ,
  // so a mix-up between them shows as a wrong size.
  auto sizeOf = [](size_t i) { return static_cast<SIZE_T>(8 * (1 + i % 7)); };
  std::vector<void*> blocks(kBlocks);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    for (size_t i = 0; i < kBlocks; ++i) {
      // From the second round on, only the places emptied in the round before are filled again, so
      // old and new blocks live side by side.
      if (blocks[i] != nullptr) continue;
      blocks[i] = HeapAlloc(heap_, 0, sizeOf(i));
      ASSERT_NE(blocks[i], nullptr);
    }
    // Every other one goes, the latest first, and is no block any more.
    for (size_t i = kBlocks - 1 - round % 2; i < kBlocks; i -= 2) {
      // Rounds 0 and 2 free 19999, 19997 down to 1; round 1 frees 19998 down to 0. The index is
      // unsigned: stepping below 0 wraps to a huge value, and `i < kBlocks` then ends the loop.
      ASSERT_TRUE(HeapFree(heap_, 0, blocks[i]));
      EXPECT_FALSE(HeapFree(heap_, 0, blocks[i]));
      blocks[i] = nullptr;
    }
    for (size_t i = 0; i < kBlocks; ++i) {
      if (blocks[i] != nullptr) {
        ASSERT_EQ(HeapSize(heap_, 0, blocks[i]), sizeOf(i)) << i;
      }
    }
  }
  // Addresses far too low to be blocks, one of them aligned as a block would be. They must be
  // refused without being read.
  for (void* marker : {reinterpret_cast<void*>(1), reinterpret_cast<void*>(16)}) {
    EXPECT_EQ(HeapSize(heap_, 0, marker), static_cast<SIZE_T>(-1));
    EXPECT_FALSE(HeapFree(heap_, 0, marker));
  }
  for (void* block : blocks) {
    if (block != nullptr) {
      EXPECT_TRUE(HeapFree(heap_, 0, block));
    }
  }
}

TEST_P(HeapTest, ImpossibleSizeFailsOrThrowsWhenAsked) {
  // Only 8 below the largest SIZE_T: adding bookkeeping or rounding up could wrap round to a small
  // number, and the call must fail instead of handing out a tiny block.
  const SIZE_T impossible = static_cast<SIZE_T>(-1) - 8;
  EXPECT_EQ(HeapAlloc(heap_, 0, impossible), nullptr);
  EXPECT_THROW(HeapAlloc(heap_, HEAP_GENERATE_EXCEPTIONS, impossible), std::bad_alloc);
  void* block = HeapAlloc(heap_, 0, 4);
  // A failed resize leaves the old block valid at its old size, still to be freed by the caller.
  EXPECT_EQ(HeapReAlloc(heap_, 0, block, impossible), nullptr);
  EXPECT_EQ(HeapSize(heap_, 0, block), 4u);
  EXPECT_TRUE(HeapFree(heap_, 0, block));
}

INSTANTIATE_TEST_SUITE_P(ProcessAndPrivate, HeapTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Private" : "Process"; });

TEST(Heap, ProcessHeapIsOneHandleAndCannotBeDestroyed) {
  EXPECT_NE(GetProcessHeap(), nullptr);
  EXPECT_EQ(GetProcessHeap(), GetProcessHeap());
  EXPECT_FALSE(HeapDestroy(GetProcessHeap()));
  EXPECT_FALSE(HeapDestroy(nullptr));
  // Freeing null succeeds on a real heap, while a null heap cannot allocate.
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, nullptr));
  EXPECT_EQ(HeapAlloc(nullptr, 0, 4), nullptr);
}

// Leak detection of the sanitizer build fails this test when destroying the
// heap leaves any of its blocks behind.
TEST(Heap, DestroyFreesEveryBlockStillAllocated) {
  HANDLE heap = HeapCreate(HEAP_GENERATE_EXCEPTIONS, 8000000, 0);
  ASSERT_NE(heap, nullptr);
  std::vector<void*> blocks;
  for (int i = 0; i < 50; ++i) blocks.push_back(HeapAlloc(heap, 0, 1000 + i));
  // Growing from 1010 to 200000 bytes may move the block, and the heap must then free it at its
  // new address. The frees below take one block from the middle, the first and the last, leaving
  // 47 for HeapDestroy.
  blocks[10] = HeapReAlloc(heap, 0, blocks[10], 200000);
  EXPECT_TRUE(HeapFree(heap, 0, blocks[20]));
  EXPECT_TRUE(HeapFree(heap, 0, blocks[0]));
  EXPECT_TRUE(HeapFree(heap, 0, blocks[49]));
  EXPECT_TRUE(HeapDestroy(heap));
}

TEST(Heap, MaximumSizeCapsLiveBlocks) {
  HANDLE heap = HeapCreate(0, 0, 4096);
  void* first = HeapAlloc(heap, 0, 3000);
  ASSERT_NE(first, nullptr);
  // The cap counts live bytes together: 3000 + 2000 exceeds 4096. Once the first block is freed, a
  // block of the full 4096 fits, so freeing gives its share back and bookkeeping is not charged.
  EXPECT_EQ(HeapAlloc(heap, 0, 2000), nullptr);
  EXPECT_EQ(HeapReAlloc(heap, 0, first, 5000), nullptr);
  EXPECT_EQ(HeapSize(heap, 0, first), 3000u);
  EXPECT_TRUE(HeapFree(heap, 0, first));
  void* second = HeapAlloc(heap, 0, 4096);
  EXPECT_NE(second, nullptr);
  EXPECT_TRUE(HeapDestroy(heap));

  HANDLE raising = HeapCreate(HEAP_GENERATE_EXCEPTIONS, 0, 100);
  EXPECT_THROW(HeapAlloc(raising, 0, 101), std::bad_alloc);
  EXPECT_TRUE(HeapDestroy(raising));
}

TEST(Heap, PrivateHeapServesSeveralThreadsAtOnce) {
  HANDLE heap = HeapCreate(0, 0, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([heap, t] {
      std::vector<void*> kept;
      for (int i = 0; i < 2000; ++i) {
        void* block = HeapAlloc(heap, HEAP_ZERO_MEMORY, 16 + i % 64);
        if (i % 3 == 0) {
          kept.push_back(HeapReAlloc(heap, 0, block, 200));
        } else {
          HeapFree(heap, 0, block);
        }
      }
      // Frees every second kept block, starting at the thread's own number; the others stay for
      // HeapDestroy, which runs only after all threads are joined.
      for (size_t i = t; i < kept.size(); i += 2) HeapFree(heap, 0, kept[i]);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(HeapDestroy(heap));
}

TEST(TaskMemory, AllocatesResizesAndFrees) {
  void* empty = CoTaskMemAlloc(0);
  EXPECT_NE(empty, nullptr);
  CoTaskMemFree(empty);
  CoTaskMemFree(nullptr);

  // Resizing null allocates.
  auto* block = static_cast<char*>(CoTaskMemRealloc(nullptr, 4));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "wxyz", 4);
  block = static_cast<char*>(CoTaskMemRealloc(block, 65536));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "wxyz", 4), 0);
  // Resizing to 0 frees the block and answers null, so no CoTaskMemFree may follow.
  EXPECT_EQ(CoTaskMemRealloc(block, 0), nullptr);
}

}  // namespace
