/*
 * Checks the table that gives items and folders numbers and finds them again by number, key or
 * path. Items receive their number from the table, while folders are added with one chosen by the
 * caller, so the two can collide and the tests settle who wins. Several tests remove entries and
 * add new ones, because numbers, key lookups and file names have to stay consistent through that.
 * Keys and paths read from the table belong to the test, which frees them.
 */
#include "content/ItemIdMap.h"

#include "RuvResultCodes.h"
#include <gtest/gtest.h>

#include <cstring>

#include "core/MemoryHelpers.h"

namespace {

// A null string reads as empty, so this helper cannot tell the two apart.
std::u16string Owned(const platform::BstrOwner& text) { return text == nullptr ? u"" : std::u16string(text.get()); }

TEST(ItemIdMap, ItemsAreNumberedFromOneAfterClearAndKeysComeBackAsCopies) {
  CItemIdMap map;
  uint32_t index = 0;
  // Gives Clear something to forget; without it the numbering from one would prove nothing about
  // Clear.
  map.AddItem(0, 1, reinterpret_cast<const uint8_t*>("x"), &index);
  map.Clear();
  const uint8_t keys[3][4] = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}};
  for (uint32_t at = 0; at < 3; ++at) {
    ASSERT_EQ(map.AddItem(0, 4, keys[at], &index), ResultOk);
    EXPECT_EQ(index, at + 1);
  }
  uint32_t length = 9;
  uint8_t* key = nullptr;
  ASSERT_EQ(map.GetKey(2, &length, &key), ResultOk);
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(std::memcmp(key, keys[1], 4), 0);
  // GetKey hands out a heap copy that the caller releases.
  SafeHeapFree(key, false);
  // The numbers just outside the valid range of 1 to 3. Failure also resets both outputs, so the
  // freed pointer from above does not linger in key.
  for (uint32_t missing : {0u, 4u}) {
    EXPECT_EQ(map.GetKey(missing, &length, &key), ErrorBadArgument);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(key, nullptr);
  }
}

TEST(ItemIdMap, EntryWithoutKeyGivesAnEmptyKey) {
  CItemIdMap map;
  uint32_t index = 0;
  map.AddItem(0, 0, nullptr, &index);
  uint32_t length = 9;
  // Any non-null address will do: it is there to be overwritten with null and is not dereferenced.
  uint8_t* key = reinterpret_cast<uint8_t*>(&length);
  EXPECT_EQ(map.GetKey(index, &length, &key), ResultOk);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(key, nullptr);
}

TEST(ItemIdMap, NumberKeysAreStoredMostSignificantByteFirstAndNeverMerged) {
  CItemIdMap map;
  uint32_t first = 0, second = 0;
  map.FindOrAddKey(0x0102030405060708, &first);
  // The same key a second time gets an entry and a number of its own; no search for an existing
  // one takes place.
  map.FindOrAddKey(0x0102030405060708, &second);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  uint32_t length = 0;
  uint8_t* key = nullptr;
  ASSERT_EQ(map.GetKey(second, &length, &key), ResultOk);
  const uint8_t expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(length, 8u);
  EXPECT_EQ(std::memcmp(key, expected, 8), 0);
  SafeHeapFree(key, false);
}

TEST(ItemIdMap, NumbersStayUniqueAfterARemoval) {
  CItemIdMap map;
  uint32_t index = 0;
  // A key is ten times its item's number, which lets the loop below check that no number has slid
  // to another entry.
  const uint8_t keys[3] = {10, 20, 30};
  for (const uint8_t& key : keys) map.AddItem(0, 1, &key, &index);
  ASSERT_EQ(map.Remove(1), ResultOk);
  EXPECT_EQ(map.Remove(1), ErrorBadArgument);
  const uint8_t added = 40;
  map.AddItem(0, 1, &added, &index);
  // Two entries are left, holding 2 and 3, so numbering by count alone would give 3 twice.
  EXPECT_EQ(index, 4u);
  for (uint32_t number : {2u, 3u, 4u}) {
    uint32_t length = 0;
    uint8_t* key = nullptr;
    ASSERT_EQ(map.GetKey(number, &length, &key), ResultOk);
    EXPECT_EQ(*key, number * 10);
    SafeHeapFree(key, false);
  }
  map.Clear();
  EXPECT_EQ(map.Remove(2), ErrorBadArgument);
  map.AddItem(0, 1, &added, &index);
  EXPECT_EQ(index, 1u);
}

// Lookups take the first entry, in insertion order, that has the number; a
// removal takes that one away and uncovers the next.
TEST(ItemIdMap, TheFirstEntryOfANumberAnswersUntilItIsRemoved) {
  CItemIdMap map;
  // The device folder comes first and the number second. Two folders share number 4 on purpose.
  map.AddFolder(0x21, 4);
  map.AddFolder(0x22, 4);
  map.AddFolder(0x23, 5);
  uint32_t value = 0;
  ASSERT_EQ(map.GetDeviceFolder(4, &value), ResultOk);
  EXPECT_EQ(value, 0x21u);
  ASSERT_EQ(map.Remove(4), ResultOk);
  ASSERT_EQ(map.GetDeviceFolder(4, &value), ResultOk);
  EXPECT_EQ(value, 0x22u);
  ASSERT_EQ(map.Remove(4), ResultOk);
  EXPECT_EQ(map.GetDeviceFolder(4, &value), ErrorBadArgument);
  EXPECT_EQ(map.Remove(4), ErrorBadArgument);
  ASSERT_EQ(map.GetDeviceFolder(5, &value), ResultOk);
  EXPECT_EQ(value, 0x23u);
  // A new item never takes a number that an entry holds.
  uint32_t index = 0;
  map.AddItem(0, 0, nullptr, &index);
  // Only the folder with number 5 is left, and the new item gets 2: a number need not lie above
  // those in use.
  EXPECT_EQ(index, 2u);
  map.AddFolder(0x24, 3);
  map.AddFolder(0x25, 4);
  map.AddItem(0, 0, nullptr, &index);
  // Now 2, 3, 4 and 5 are taken, and the item gets 6 although 1 is free.
  EXPECT_EQ(index, 6u);
}

// Key lookups follow the entries: the first holder of a key answers, a
// removed one no longer does, and a cleared table holds no key at all.
TEST(ItemIdMap, KeyLookupsFollowAddsRemovalsAndClear) {
  CItemIdMap map;
  const uint8_t key[8] = {0, 0, 0, 1, 0, 0, 0, 7};
  uint32_t first = 0, second = 0;
  map.AddItem(0, 8, key, &first);
  // Both entries hold the same key, and the file name set on each shows which of them answered.
  map.AddItem(0, 8, key, &second);
  ASSERT_EQ(map.SetFileNames(first, {u"first.msg"}), ResultOk);
  ASSERT_EQ(map.SetFileNames(second, {u"second.msg"}), ResultOk);
  const auto namesOfKey = [&] {
    std::vector<platform::BstrOwner> names;
    EXPECT_EQ(map.FindFileNamesByKey(8, key, names), ResultOk);
    return names.empty() ? std::u16string() : Owned(names.front());
  };
  EXPECT_EQ(namesOfKey(), u"first.msg");
  ASSERT_EQ(map.Remove(first), ResultOk);
  EXPECT_EQ(namesOfKey(), u"second.msg");
  // A key that only shares a prefix is another key.
  const uint8_t longer[8] = {0, 0, 0, 1, 0, 0, 0, 8};
  std::vector<platform::BstrOwner> none;
  // An unknown key is no error: the call succeeds and leaves the list empty. A known key whose
  // entry has no names is one, as the last check shows.
  EXPECT_EQ(map.FindFileNamesByKey(8, longer, none), ResultOk);
  EXPECT_TRUE(none.empty());
  map.Clear();
  EXPECT_EQ(namesOfKey(), u"");
  map.AddItem(0, 8, key, &first);
  EXPECT_EQ(first, 1u);
  // An entry of that key without names answers as before: nothing found.
  std::vector<platform::BstrOwner> names;
  EXPECT_EQ(map.FindFileNamesByKey(8, key, names), ErrorBadArgument);
}

// The key index is made on the first look-up by key: what was removed before
// it is not found, what is added after it is.
TEST(ItemIdMap, KeyLookupsSeeChangesBeforeAndAfterTheFirstLookup) {
  CItemIdMap map;
  const uint8_t key[8] = {0, 0, 0, 2, 0, 0, 0, 9};
  const uint8_t laterKey[8] = {0, 0, 0, 3, 0, 0, 0, 1};
  uint32_t removed = 0, kept = 0, later = 0;
  map.AddItem(0, 8, key, &removed);
  map.AddItem(0, 8, key, &kept);
  ASSERT_EQ(map.SetFileNames(removed, {u"removed.msg"}), ResultOk);
  ASSERT_EQ(map.SetFileNames(kept, {u"kept.msg"}), ResultOk);
  // Happens before any lookup by key, so the index made at the first lookup must not contain this
  // entry.
  ASSERT_EQ(map.Remove(removed), ResultOk);
  const auto firstNameOf = [&](const uint8_t* bytes) {
    std::vector<platform::BstrOwner> names;
    // The result is not checked, because an empty list already stands for "not found".
    map.FindFileNamesByKey(8, bytes, names);
    return names.empty() ? std::u16string() : Owned(names.front());
  };
  EXPECT_EQ(firstNameOf(key), u"kept.msg");
  map.AddItem(0, 8, laterKey, &later);
  ASSERT_EQ(map.SetFileNames(later, {u"later.msg"}), ResultOk);
  EXPECT_EQ(firstNameOf(laterKey), u"later.msg");
  ASSERT_EQ(map.Remove(kept), ResultOk);
  // Here the index exists already, so the removal has to reach it as well.
  EXPECT_EQ(firstNameOf(key), u"");
}

// The table sets no limit of its own: it is the listing classes that keep
// their indexes below the temporary ones.
TEST(ItemIdMap, LargeTablesKeepTheirNumbering) {
  // Beyond 65536, so numbers held in 16 bits would wrap round within the loop.
  constexpr uint32_t kItems = 70000;
  CItemIdMap map;
  uint32_t index = 0;
  for (uint32_t i = 1; i <= kItems; ++i) {
    map.FindOrAddKey(i, &index);
    ASSERT_EQ(index, i);
  }
  // 0xFFFF and 0x10000 lie on either side of the 16-bit limit.
  for (uint32_t number : {1u, 0xFFFFu, 0x10000u, kItems}) {
    uint32_t length = 0;
    uint8_t* key = nullptr;
    ASSERT_EQ(map.GetKey(number, &length, &key), ResultOk);
    ASSERT_EQ(length, 8u);
    // The key is the number itself, highest byte first, so the last three bytes are enough: 70000
    // is 1 * 65536 + 17 * 256 + 112.
    EXPECT_EQ(key[5] * 65536u + key[6] * 256u + key[7], number);
    SafeHeapFree(key, false);
  }
  // Removes the even numbers, 70000 among them.
  for (uint32_t number = 2; number <= kItems; number += 2) ASSERT_EQ(map.Remove(number), ResultOk);
  map.AddItem(0, 0, nullptr, &index);
  // Not even the last number handed out is used again after its removal: the new item gets 70001.
  EXPECT_EQ(index, kItems + 1);
  uint32_t length = 0;
  uint8_t* key = nullptr;
  EXPECT_EQ(map.GetKey(kItems, &length, &key), ErrorBadArgument);
}

TEST(ItemIdMap, FoldersMapCaIdsToDeviceFolders) {
  CItemIdMap map;
  // With this constant as its number, a folder is numbered by its device folder, so 5 answers to
  // 5.
  map.AddFolder(5, CItemIdMap::FolderIdIsDeviceFolder);
  map.AddFolder(0x0B, 7);
  uint32_t value = 0;
  ASSERT_EQ(map.GetDeviceFolder(5, &value), ResultOk);
  EXPECT_EQ(value, 5u);
  ASSERT_EQ(map.GetDeviceFolder(7, &value), ResultOk);
  EXPECT_EQ(value, 0x0Bu);
  // The lookup goes by number alone. 0x0B is the device folder of number 7 and no number itself.
  EXPECT_EQ(map.GetDeviceFolder(0x0B, &value), ErrorBadArgument);
}

TEST(ItemIdMap, PathsAreFoundWithoutRegardToCase) {
  CItemIdMap map;
  map.AddFolder(1, 1);
  map.AddFolder(2, 2);
  // A null path is thrown as a uint32_t, while an unknown number is answered with a return code.
  EXPECT_THROW(map.SetPath(1, nullptr), uint32_t);
  EXPECT_EQ(map.SetPath(9, u"Work"), ErrorBadArgument);
  ASSERT_EQ(map.SetPath(2, u"Work\\Old"), ResultOk);
  uint32_t number = 9;
  ASSERT_EQ(map.FindByPath(u"WORK\\old", &number), ResultOk);
  EXPECT_EQ(number, 2u);
  // Whole paths are compared, so the parent part of "Work\\Old" does not match. The failed search
  // also sets the number to 0.
  EXPECT_EQ(map.FindByPath(u"Work", &number), ErrorNotFound);
  EXPECT_EQ(number, 0u);
  BSTR path = nullptr;
  ASSERT_EQ(map.GetPath(2, &path), ResultOk);
  EXPECT_EQ(std::u16string(path), u"Work\\Old");
  SysFreeString(path);
  ASSERT_EQ(map.GetPath(1, &path), ResultOk);
  // A folder without a path is a success with a null string, so callers must check the pointer and
  // not just the result.
  EXPECT_EQ(path, nullptr);
}

TEST(ItemIdMap, FileNamesAreKeptFoundByKeyAndCopied) {
  CItemIdMap map;
  uint32_t index = 0;
  const uint8_t key[8] = {0, 0, 0, 1, 0xAB, 0xCD, 0, 1};
  map.AddItem(0, 8, key, &index);
  // The empty and the null name are dropped: four go in, two come out, in their order.
  ASSERT_EQ(map.SetFileNames(index, {u"part1.msg", u"", nullptr, u"part2.msg"}), ResultOk);
  std::vector<platform::BstrOwner> names;
  ASSERT_EQ(map.GetFileNames(index, names), ResultOk);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(Owned(names[0]), u"part1.msg");
  EXPECT_EQ(Owned(names[1]), u"part2.msg");

  // Emptied first, so the two names counted next can only come from the lookup by key.
  names.clear();
  ASSERT_EQ(map.FindFileNamesByKey(8, key, names), ResultOk);
  EXPECT_EQ(names.size(), 2u);
  const uint8_t otherKey[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  std::vector<platform::BstrOwner> untouched;
  EXPECT_EQ(map.FindFileNamesByKey(8, otherKey, untouched), ResultOk);
  EXPECT_TRUE(untouched.empty());
  // A key of four bytes throws instead of counting as not found.
  EXPECT_THROW(map.FindFileNamesByKey(4, key, untouched), uint32_t);

  map.AddItem(0, 0, nullptr, &index);
  // An entry without names and a number without an entry give the same error.
  EXPECT_EQ(map.GetFileNames(index, untouched), ErrorBadArgument);
  EXPECT_EQ(map.GetFileNames(99, untouched), ErrorBadArgument);
}

}  // namespace
