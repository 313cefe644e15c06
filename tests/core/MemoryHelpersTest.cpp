/*
 * Checks the helpers for blocks of the process heap: HeapAllocCopy makes them, WipeHeapBlock
 * clears them, SafeHeapFree releases them and can wipe first, and BlockSize computes their 32-bit
 * sizes. SafeHeapFree answers 0 for success, and also for null and for blocks that it leaves
 * alone. BlockSize has no result code to return and throws ErrorBadArgument instead.
 */
#include "core/MemoryHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "RuvResultCodes.h"

#include "platform/Memory.h"
#include "platform/Text.h"

namespace {

TEST(MemoryHelpers, HeapAllocCopyZeroFillsOrCopies) {
  // A null source asks for a zero-filled block rather than a copy.
  auto* zeros = static_cast<unsigned char*>(HeapAllocCopy(16, nullptr));
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(HeapSize(GetProcessHeap(), 0, zeros), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(zeros[i], 0) << i;
  EXPECT_EQ(SafeHeapFree(zeros, false), 0u);

  const char source[] = "0123456789";
  auto* copy = static_cast<char*>(HeapAllocCopy(4, source));
  ASSERT_NE(copy, nullptr);
  // Only four bytes were copied, without a terminator, so the comparison has to be bounded.
  EXPECT_EQ(std::memcmp(copy, "0123", 4), 0);
  EXPECT_EQ(SafeHeapFree(copy, true), 0u);
}

TEST(MemoryHelpers, WipeZeroesTheWholeBlockAsTheHeapSizesIt) {
  const char secret[] = "PIN 1234, the caller's data";
  auto* block = static_cast<unsigned char*>(HeapAllocCopy(sizeof secret, secret));
  ASSERT_NE(block, nullptr);
  // No length is passed: the extent comes from the heap. sizeof includes the text's terminator, so
  // the loop checks that byte too.
  WipeHeapBlock(block);
  for (size_t i = 0; i < sizeof secret; ++i) EXPECT_EQ(block[i], 0) << i;
  EXPECT_EQ(SafeHeapFree(block, false), 0u);
}

TEST(MemoryHelpers, ZeroSizeGivesAValidBlock) {
  void* empty = HeapAllocCopy(0, nullptr);
  // A size of zero still gives a real block that has to be freed, so null does not stand for an
  // empty one.
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(HeapSize(GetProcessHeap(), 0, empty), 0u);
  EXPECT_EQ(SafeHeapFree(empty, true), 0u);
}

TEST(MemoryHelpers, FreeingNullIsIgnored) {
  EXPECT_EQ(SafeHeapFree(nullptr, true), 0u);
  EXPECT_EQ(SafeHeapFree(nullptr, false), 0u);
  EXPECT_EQ(SafeSysFreeString(nullptr), 0u);
  EXPECT_EQ(SafeSysFreeString(platform::AllocBstrUtf8("text")), 0u);
}

struct BlockSizeCase {
  uint64_t count;
  uint64_t elementSize;
  uint64_t extraBytes;
  std::optional<uint32_t> expected;  // none: refused with ErrorBadArgument
};
// The limit is 0xFFFFFFFF: 0xFFFFFFFD + 2 just reaches it, and one element more makes 2^32. In the
// last row 1 + 0xFFFFFFFFFFFFFFFF wraps to 0 in 64 bits, so a check of the finished sum alone
// would accept it.
const BlockSizeCase kBlockSizeCases[] = {
    {0, 32, 0, 0},
    {3, 32, 0, 96},
    {0xFFFFFFFD, 1, 2, 0xFFFFFFFF},
    {0xFFFFFFFE, 1, 2, std::nullopt},              // a text and its terminator past 32 bits
    {0x8000000, 32, 0, std::nullopt},              // 2^27 entries of 32 bytes: 2^32
    {0x7FFFFFF, 32, 0, 0xFFFFFFE0},
    {0xFFFFFFFFFFFFFFFF, 0xFFFF, 0, std::nullopt}, // the product itself overflows
    {1, 1, 0xFFFFFFFFFFFFFFFF, std::nullopt},      // so does the sum
};

TEST(MemoryHelpers, BlockSizesThatDoNotFitAreRefused) {
  for (const auto& c : kBlockSizeCases) {
    SCOPED_TRACE(testing::Message() << c.count << " x " << c.elementSize << " + " << c.extraBytes);
    // Stays empty when BlockSize throws, which is what a row without an expected size compares
    // against.
    std::optional<uint32_t> size;
    uint32_t thrown = 0;
    try {
      size = BlockSize(c.count, c.elementSize, c.extraBytes);
    } catch (uint32_t code) {
      thrown = code;
    }
    EXPECT_EQ(size, c.expected);
    EXPECT_EQ(thrown, c.expected ? 0u : ErrorBadArgument);
  }
}

// Task memory and blocks of the C runtime carry no heap header in front of
// them: the free looks them up instead of reading there, and leaves them.
TEST(MemoryHelpers, BlocksOfAnotherAllocatorAreLeftAsTheyAre) {
  void* task = CoTaskMemAlloc(16);
  void* runtime = std::malloc(16);
  auto* heap = static_cast<unsigned char*>(HeapAllocCopy(64, nullptr));
  ASSERT_NE(heap, nullptr);
  // The third pointer lies inside a live heap block but is not its start, so it must be left alone
  // just like the foreign ones.
  for (void* block : {task, runtime, static_cast<void*>(heap + 32)}) {
    std::memset(block, 0x5A, 16);
    EXPECT_EQ(SafeHeapFree(block, true), 0u);
    EXPECT_EQ(SafeHeapFree(block, false), 0u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<unsigned char*>(block)[i], 0x5A) << i;
  }
  // The process heap's own block is wiped and freed as before.
  EXPECT_EQ(HeapSize(GetProcessHeap(), 0, heap), 64u);
  EXPECT_EQ(SafeHeapFree(heap, true), 0u);
  CoTaskMemFree(task);
  std::free(runtime);
}

}  // namespace
