#include "core/MemoryHelpers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/Memory.h"
#include "platform/Text.h"

namespace {

TEST(MemoryHelpers, HeapAllocCopyZeroFillsOrCopies) {
  auto* zeros = static_cast<unsigned char*>(HeapAllocCopy(16, nullptr));
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(HeapSize(GetProcessHeap(), 0, zeros), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(zeros[i], 0) << i;
  EXPECT_EQ(SafeHeapFree(zeros, false), 0u);

  const char source[] = "0123456789";
  auto* copy = static_cast<char*>(HeapAllocCopy(4, source));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy, "0123", 4), 0);
  EXPECT_EQ(SafeHeapFree(copy, true), 0u);
}

TEST(MemoryHelpers, ZeroSizeGivesAValidBlock) {
  void* empty = HeapAllocCopy(0, nullptr);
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

}  // namespace
