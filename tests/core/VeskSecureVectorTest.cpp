/*
 * Checks a locked list of key and value pairs through a subclass that supplies the two hooks the
 * base class calls: one compares keys, the other releases a value. The values are pointers to
 * variables of each test, so the release hook only records them, and that record shows which
 * values Clear released and in what order. The last tests cover a release that throws and threads
 * that add and search at once.
 */
#include "core/VeskSecureVector.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>


namespace {

// Counts how often each value passes through FreeValue.
class CountingVector : public CVeskSecureVector<uint32_t, int> {
 public:
  // Grows over the whole life of the object; Clear does not reset it, so a value released twice
  // would appear twice.
  std::vector<int*> freed;

 protected:
  // Reads through both pointers without a check, so the base class must turn away a null key
  // before it calls this.
  bool IsKeyEqual(const uint32_t* wanted, const uint32_t* candidate) override { return *wanted == *candidate; }
  void FreeValue(Entry*, int* value) override { freed.push_back(value); }
};

TEST(VeskSecureVector, EmptyVector) {
  CountingVector vector;
  const uint32_t key = 1;
  EXPECT_EQ(vector.GetCount(), 0u);
  EXPECT_EQ(vector.FindByKey(&key), nullptr);
  EXPECT_EQ(vector.GetValueAt(0), nullptr);
  EXPECT_EQ(vector.Clear(), ResultOk);
}

// Equal keys are not merged or replaced. The search stops at the entry added first, while the
// later one can still be reached by its index, here 2.
TEST(VeskSecureVector, FirstEntryWithAnEqualKeyWins) {
  CountingVector vector;
  int first = 0;
  int second = 0;
  int other = 0;
  const uint32_t seven = 7;
  const uint32_t eight = 8;
  ASSERT_EQ(vector.Add(&seven, &first), ResultOk);
  ASSERT_EQ(vector.Add(&eight, &other), ResultOk);
  ASSERT_EQ(vector.Add(&seven, &second), ResultOk);
  EXPECT_EQ(vector.GetCount(), 3u);
  EXPECT_EQ(vector.FindByKey(&seven), &first);
  EXPECT_EQ(vector.FindByKey(&eight), &other);
  EXPECT_EQ(vector.GetKeyAt(2), 7u);
  EXPECT_EQ(vector.GetValueAt(2), &second);
}

// Every matcher reads through the wanted key: without one nothing is found.
TEST(VeskSecureVector, NoKeyFindsNothing) {
  CountingVector numbers;
  int value = 0;
  // The stored key is 0, so that a null key treated as zero would wrongly find it.
  const uint32_t key = 0;
  ASSERT_EQ(numbers.Add(&key, &value), ResultOk);
  EXPECT_EQ(numbers.FindByKey(nullptr), nullptr);
  EXPECT_EQ(numbers.FindByKey(&key), &value);
}

TEST(VeskSecureVector, NullValueIsRefusedAndNothingAdded) {
  CountingVector vector;
  const uint32_t key = 1;
  EXPECT_EQ(vector.Add(&key, nullptr), ErrorBadPointer);
  EXPECT_EQ(vector.GetCount(), 0u);
}

// The two getters differ past the end: a missing value can be shown as null, but any number may be
// a real key, so GetKeyAt has to throw.
TEST(VeskSecureVector, KeyIndexAtTheCountIsOutOfRange) {
  CountingVector vector;
  int value = 0;
  const uint32_t key = 1;
  vector.Add(&key, &value);
  EXPECT_THROW(vector.GetKeyAt(1), std::out_of_range);
  EXPECT_EQ(vector.GetValueAt(1), nullptr);
}

TEST(VeskSecureVector, ClearReleasesEveryValueOnceInOrder) {
  CountingVector vector;
  int values[3] = {};
  // All three entries share one key, which shows that Clear goes by entry and not by key.
  const uint32_t key = 5;
  for (int& value : values) vector.Add(&key, &value);
  EXPECT_EQ(vector.Clear(), ResultOk);
  EXPECT_EQ(vector.freed, (std::vector<int*>{&values[0], &values[1], &values[2]}));
  EXPECT_EQ(vector.GetCount(), 0u);
  EXPECT_EQ(vector.FindByKey(&key), nullptr);
  EXPECT_EQ(vector.Clear(), ResultOk);
  EXPECT_EQ(vector.freed.size(), 3u);
}

// A release that fails ends Clear with ErrorUnexpected, whatever it threw; the
// values released before it are gone, the failing one and the rest stay.
TEST(VeskSecureVector, FailingReleaseEndsClearWithUnexpected) {
  class FailingVector : public CountingVector {
   public:
    // Null matches no entry, because Add refuses null values.
    int* failOn = nullptr;

   protected:
    void FreeValue(Entry* entry, int* value) override {
      // Thrown before the value is recorded, so the failing value does not show up in `freed`.
      if (value == failOn) throw uint32_t{ErrorBadArgument};
      CountingVector::FreeValue(entry, value);
    }
  };
  FailingVector vector;
  int values[3] = {};
  const uint32_t key = 5;
  for (int& value : values) vector.Add(&key, &value);
  vector.failOn = &values[1];
  EXPECT_EQ(vector.Clear(), ErrorUnexpected);
  EXPECT_EQ(vector.freed, std::vector<int*>{&values[0]});
  EXPECT_EQ(vector.GetCount(), 2u);
  // The second Clear goes on with the value that failed before, and the first value is not
  // released again.
  vector.failOn = nullptr;
  EXPECT_EQ(vector.Clear(), ResultOk);
  EXPECT_EQ(vector.freed, (std::vector<int*>{&values[0], &values[1], &values[2]}));
}

TEST(VeskSecureVector, AddsFromSeveralThreadsAreAllKept) {
  CountingVector vector;
  constexpr uint32_t kThreads = 4;
  constexpr uint32_t kEach = 500;
  // Sized before the threads start, so the element addresses they store stay valid.
  std::vector<int> values(kThreads * kEach);
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < kEach; ++i) {
        // Each thread has its own range of 500 keys, such as 500 to 999 for thread 1, so no key
        // occurs twice and a lost entry shows in the count.
        const uint32_t key = t * kEach + i;
        vector.Add(&key, &values[key]);
        // The result is not needed; the search is there to run against the adds of the other
        // threads.
        vector.FindByKey(&key);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(vector.GetCount(), kThreads * kEach);
  for (uint32_t key = 0; key < kThreads * kEach; key += 97) EXPECT_EQ(vector.FindByKey(&key), &values[key]);
  // `values` is destroyed before `vector`, so the entries are dropped while their pointers are
  // still good.
  vector.Clear();
}

}  // namespace
