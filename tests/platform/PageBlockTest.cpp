/*
 * Checks that a PageBlock gives zeroed, writable memory in whole pages, and that moving or
 * releasing it leaves it empty.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/PageBlock.h"

namespace {

TEST(PageBlock, WholePagesZeroedAndWritableToTheEnd) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // With pages of 4096 bytes, asking for 4097 needs at least 8192, and 5 * 4096 - 3 = 20477 at
  // least 20480.
  for (const size_t asked : {size_t{1}, page, page + 1, 5 * page - 3}) {
    platform::PageBlock block(asked);
    ASSERT_GE(block.Size(), asked);
    EXPECT_EQ(block.Size() % page, 0u);
    EXPECT_TRUE(std::all_of(block.Data(), block.Data() + block.Size(), [](std::byte b) { return b == std::byte{0}; }));
    // Writes the last byte of the rounded size, which can lie beyond what was asked for.
    block.Data()[block.Size() - 1] = std::byte{7};
  }
}

TEST(PageBlock, AMovedOrReleasedBlockHoldsNothing) {
  platform::PageBlock first(100);
  std::byte* const data = first.Data();
  data[0] = std::byte{1};
  platform::PageBlock second(std::move(first));
  EXPECT_EQ(first.Data(), nullptr);
  EXPECT_EQ(first.Size(), 0u);
  // The same address shows that the memory changed owner without being copied.
  EXPECT_EQ(second.Data(), data);
  EXPECT_EQ(second.Data()[0], std::byte{1});
  second.Release();
  EXPECT_EQ(second.Data(), nullptr);
  EXPECT_EQ(second.Size(), 0u);
}

}  // namespace
