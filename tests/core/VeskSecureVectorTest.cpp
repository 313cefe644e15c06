#include "core/VeskSecureVector.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "core/WbxmlVectors.h"
#include "platform/Text.h"

namespace {

// Counts how often each value passes through FreeValue.
class CountingVector : public CVeskSecureVector<uint32_t, int> {
 public:
  std::vector<int*> freed;

 protected:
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
  const uint32_t key = 0;
  ASSERT_EQ(numbers.Add(&key, &value), ResultOk);
  EXPECT_EQ(numbers.FindByKey(nullptr), nullptr);
  CBYTEStringVector names;
  const WCHAR* name = u"href";
  ASSERT_EQ(names.Add(&name, new uint32_t{5}), ResultOk);
  EXPECT_EQ(names.FindByKey(nullptr), nullptr);
  EXPECT_EQ(*names.FindByKey(&name), 5u);
  names.Clear();
  numbers.Clear();
}

TEST(VeskSecureVector, NullValueIsRefusedAndNothingAdded) {
  CountingVector vector;
  const uint32_t key = 1;
  EXPECT_EQ(vector.Add(&key, nullptr), ErrorBadPointer);
  EXPECT_EQ(vector.GetCount(), 0u);
}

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
    int* failOn = nullptr;

   protected:
    void FreeValue(Entry* entry, int* value) override {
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
  vector.failOn = nullptr;
  EXPECT_EQ(vector.Clear(), ResultOk);
  EXPECT_EQ(vector.freed, (std::vector<int*>{&values[0], &values[1], &values[2]}));
}

TEST(VeskSecureVector, AddsFromSeveralThreadsAreAllKept) {
  CountingVector vector;
  constexpr uint32_t kThreads = 4;
  constexpr uint32_t kEach = 500;
  std::vector<int> values(kThreads * kEach);
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < kEach; ++i) {
        const uint32_t key = t * kEach + i;
        vector.Add(&key, &values[key]);
        vector.FindByKey(&key);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(vector.GetCount(), kThreads * kEach);
  for (uint32_t key = 0; key < kThreads * kEach; key += 97) EXPECT_EQ(vector.FindByKey(&key), &values[key]);
  vector.Clear();
}

TEST(WbxmlVectors, StringVectorFreesItsStrings) {
  CStringVector vector;
  const uint32_t offset = 12;
  ASSERT_EQ(vector.Add(&offset, platform::AllocBstrUtf8("card")), ResultOk);
  EXPECT_EQ(platform::ToUtf8(vector.FindByKey(&offset)), "card");
  EXPECT_EQ(vector.Clear(), ResultOk);
}

TEST(WbxmlVectors, NameLookupIgnoresLetterCase) {
  CBYTEStringVector vector;
  const std::u16string stored = u"Bookmark";
  const WCHAR* key = stored.c_str();
  ASSERT_EQ(vector.Add(&key, new uint32_t{0x07}), ResultOk);
  for (const char16_t* wanted : {u"bookmark", u"BOOKMARK", u"Bookmark"}) {
    uint32_t* found = vector.FindByKey(&wanted);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, 0x07u);
  }
  const WCHAR* other = u"Bookmarks";
  EXPECT_EQ(vector.FindByKey(&other), nullptr);
  vector.Clear();
}

struct AttributeCase {
  const char16_t* name;
  const char16_t* prefix;
  bool found;
};

TEST(WbxmlVectors, AttributeKeyMatchesNameAndPrefixAlike) {
  CBYTEAttributeVector vector;
  const WBXML_ATTRIBUTE_INFO withPrefix{u"href", u"http://", 0};
  const WBXML_ATTRIBUTE_INFO withoutPrefix{u"name", nullptr, 0};
  ASSERT_EQ(vector.Add(&withPrefix, new uint32_t{0x05}), ResultOk);
  ASSERT_EQ(vector.Add(&withoutPrefix, new uint32_t{0x06}), ResultOk);
  const AttributeCase cases[] = {
      {u"href", u"http://", true}, {u"HREF", u"HTTP://", true}, {u"href", nullptr, false},
      {u"href", u"https://", false}, {u"name", nullptr, true},   {u"NAME", nullptr, true},
      {u"name", u"x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.name));
    const WBXML_ATTRIBUTE_INFO wanted{c.name, c.prefix, 0xFF};
    EXPECT_EQ(vector.FindByKey(&wanted) != nullptr, c.found);
  }
  vector.Clear();
}

TEST(WbxmlVectors, AttributeRecordsAreFreedWithTheirStrings) {
  CAttributeByteVector vector;
  const uint32_t token = 0x05;
  auto* record = new WBXML_ATTRIBUTE_INFO{platform::AllocBstrUtf8("href"), platform::AllocBstrUtf8("http://"), token};
  ASSERT_EQ(vector.Add(&token, record), ResultOk);
  auto* bare = new WBXML_ATTRIBUTE_INFO{platform::AllocBstrUtf8("name"), nullptr, 0x06};
  const uint32_t bareToken = 0x06;
  ASSERT_EQ(vector.Add(&bareToken, bare), ResultOk);
  EXPECT_EQ(vector.FindByKey(&token), record);
  // The sanitizer build reports any string or record left behind.
  EXPECT_EQ(vector.Clear(), ResultOk);
  EXPECT_EQ(vector.GetCount(), 0u);
}

}  // namespace
