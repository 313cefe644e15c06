// The task-protocol smartphone handler's owner records and owner maps: deep
// copies of chains, chains freed with their first record, keys that differ
// only in case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/backup/VorSPFixture.h"

namespace {

using Owner = CDEHandlerVorSP::CSPDataOwner;

using backuptest::Text;

std::u16string Plain(const platform::BstrOwner& text) { return backuptest::Plain(text.get()); }

// A chain of `count` records of Types 1, 2, ... with one drive each.
std::unique_ptr<Owner> Chain(int count) {
  std::unique_ptr<Owner> first;
  // `tail` points at the empty slot that takes the next record: `first` to begin with, then the
  // `next` of the record just added. Order is kept without walking the chain, and a count of 0
  // returns null.
  std::unique_ptr<Owner>* tail = &first;
  for (int index = 1; index <= count; ++index) {
    *tail = std::make_unique<Owner>();
    (*tail)->type = index;
    (*tail)->options = 0x10u * index;
    (*tail)->dataSize = 1000u * index;
    (*tail)->packageName = Text(u"package");
    // Index 1 gives "C" and index 3 gives "E". In very long chains the cast wraps at 16 bits, so
    // the text there is no longer a drive letter.
    const std::u16string drive(1, static_cast<char16_t>(u'B' + index));
    (*tail)->AddDrive(Text(drive.c_str()).get());
    (*tail)->AddPublicFile(Text(u"C:\\Data\\a.txt").get());
    tail = &(*tail)->next;
  }
  return first;
}

// The pointers own nothing and are valid only while the chain lives. The walk is a loop, so chain
// length costs no stack.
std::vector<const Owner*> Records(const Owner* first) {
  std::vector<const Owner*> records;
  for (; first != nullptr; first = first->next.get()) records.push_back(first);
  return records;
}

TEST(VorSPOwnerRecord, ANewRecordHasNoTypeAndNothingElse) {
  const Owner record;
  EXPECT_EQ(record.type, -1);
  EXPECT_EQ(record.dataOwnerStatus, 0u);
  EXPECT_EQ(record.options, 0u);
  EXPECT_EQ(record.dataSize, 0u);
  EXPECT_FALSE(record.packageName);
  EXPECT_TRUE(record.drives.empty());
  EXPECT_FALSE(record.next);
}

TEST(VorSPOwnerRecord, CopyingAChainCopiesEveryRecordAndLeavesTheSource) {
  std::unique_ptr<Owner> source = Chain(3);
  auto copy = std::make_unique<Owner>(*source);
  const std::vector<const Owner*> copied = Records(copy.get());
  const std::vector<const Owner*> original = Records(source.get());
  ASSERT_EQ(copied.size(), 3u);
  for (size_t index = 0; index < copied.size(); ++index) {
    SCOPED_TRACE(index);
    EXPECT_NE(copied[index], original[index]);
    EXPECT_EQ(copied[index]->type, original[index]->type);
    EXPECT_EQ(copied[index]->options, original[index]->options);
    EXPECT_EQ(copied[index]->dataSize, original[index]->dataSize);
    // Differing pointers show that the copy has its own string buffer, not a shared one.
    EXPECT_NE(copied[index]->packageName.get(), original[index]->packageName.get());
    ASSERT_EQ(copied[index]->drives.size(), 1u);
    EXPECT_NE(copied[index]->drives[0].get(), original[index]->drives[0].get());
    EXPECT_EQ(Plain(copied[index]->drives[0]), Plain(original[index]->drives[0]));
    EXPECT_EQ(Plain(copied[index]->publicFiles[0]), u"C:\\Data\\a.txt");
  }
  // The copy is freed first, so anything it shared with the source would already be gone when the
  // source is read below.
  copy.reset();
  ASSERT_EQ(Records(source.get()).size(), 3u);
  EXPECT_EQ(Plain(source->next->next->drives[0]), u"E");

  const std::unique_ptr<Owner> alone = source->CopyAlone();
  EXPECT_FALSE(alone->next);
  EXPECT_EQ(alone->type, 1);
}

TEST(VorSPOwnerRecord, ALongChainIsCopiedAndFreedWithoutRecursion) {
  // Recursion would take a stack frame per record, here 200000 deep. Both chains are also
  // destroyed when the test ends, which exercises the freeing.
  std::unique_ptr<Owner> source = Chain(200000);
  const Owner copy(*source);
  EXPECT_EQ(Records(&copy).size(), 200000u);
}

TEST(VorSPOwnerMap, KeysDifferingOnlyInCaseAreTwoEntries) {
  CDEHandlerVorSP::OwnerMap owners;
  for (const char16_t* uid : {u"abc", u"ABC", u"abc", u"ab"}) {
    // The second "abc" finds its key present and adds nothing, so four insertions leave three
    // entries.
    owners.try_emplace(Text(uid), std::make_unique<Owner>());
  }
  std::vector<std::u16string> keys;
  for (const auto& [key, record] : owners) keys.push_back(Plain(key));
  // Keys sort by character code: "A" (0x41) comes before "a" (0x61), and "ab" before the longer
  // "abc".
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"ABC", u"ab", u"abc"}));
  const platform::BstrOwner lookedUp = Text(u"ABC");
  // The key looked up is a separate string, so a match depends on its content, not its address.
  EXPECT_NE(owners.find(lookedUp.get()), owners.end());
}

}  // namespace
