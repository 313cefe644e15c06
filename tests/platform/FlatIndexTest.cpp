#include "platform/FlatIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace {

struct HashCase {
  const char* name;
  size_t (*hash)(uint32_t key);
};

// Hashes that collide a lot, that hit the two values the table keeps for free
// slots, and that spread well.
const HashCase kHashes[] = {
    {"seven classes", [](uint32_t key) { return size_t{key % 7}; }},
    {"markers only", [](uint32_t key) { return size_t{key % 2}; }},
    {"one class", [](uint32_t) { return size_t{1}; }},
    {"identity", [](uint32_t key) { return size_t{key}; }},
    {"high bits", [](uint32_t key) { return size_t{key} << 40; }},
};

struct Same {
  uint32_t key;
  bool operator()(uint32_t held) const { return held == key; }
};

// Every insert, erase and look-up answers as a plain set would, through
// growth, vacated slots being taken again and tables full of collisions.
template <class Index>
void ChurnAsASet() {
  for (const HashCase& c : kHashes) {
    SCOPED_TRACE(c.name);
    Index index;
    std::set<uint32_t> model;
    uint32_t seed = 2024;
    auto next = [&](uint32_t bound) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % bound;
    };
    for (int step = 0; step < 4000; ++step) {
      const uint32_t key = next(300);
      if (next(3) == 0) {
        EXPECT_EQ(index.Erase(c.hash(key), Same{key}), model.erase(key) == 1) << step;
      } else {
        EXPECT_EQ(index.Insert(c.hash(key), key, Same{key}), model.insert(key).second) << step;
      }
      ASSERT_EQ(index.Count(), model.size()) << step;
      if (step % 97 != 0) continue;
      for (uint32_t probe = 0; probe < 300; ++probe) {
        const uint32_t* found = index.Find(c.hash(probe), Same{probe});
        ASSERT_EQ(found != nullptr, model.count(probe) == 1) << step << " key " << probe;
        if (found) {
          EXPECT_EQ(*found, probe);
        }
      }
    }
  }
}

TEST(FlatIndex, AnswersAsASetThroughChurn) { ChurnAsASet<platform::FlatIndex<uint32_t>>(); }

// Slots that keep 32 bits of each hash: "high bits" hashes all collide there.
TEST(FlatIndex, NarrowSlotsAnswerAsASetThroughChurn) { ChurnAsASet<platform::FlatIndex<uint32_t, uint32_t>>(); }

TEST(FlatIndex, ReserveAndClearKeepTheIndexUsable) {
  platform::FlatIndex<uint32_t> index;
  index.Reserve(1000);
  for (uint32_t key = 0; key < 1000; ++key) ASSERT_TRUE(index.Insert(key % 13, key, Same{key}));
  // A smaller reservation never drops values.
  index.Reserve(10);
  for (uint32_t key = 0; key < 1000; ++key) ASSERT_NE(index.Find(key % 13, Same{key}), nullptr) << key;
  index.Clear();
  EXPECT_EQ(index.Count(), 0u);
  EXPECT_EQ(index.Find(0, Same{0}), nullptr);
  EXPECT_FALSE(index.Erase(0, Same{0}));
  EXPECT_TRUE(index.Insert(0, 7, Same{7}));
  EXPECT_EQ(*index.Find(0, Same{7}), 7u);
  // An empty index answers without a table.
  const platform::FlatIndex<uint32_t> empty;
  EXPECT_EQ(empty.Find(5, Same{5}), nullptr);
}

}  // namespace
