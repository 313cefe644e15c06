/*
 * Checks the look-ups between WBXML tokens and the names they stand for, in both directions, for
 * tags, attributes and public identifiers. A WbxmlCodePages object starts empty, collects the rows
 * of each page loaded into it, and is freed at the end; the order of loading decides which row
 * answers when pages share a token. A miss is reported differently by the different look-ups, so
 * outputs are often filled beforehand with a value that no answer uses. The last test has many
 * threads load and read the pages at once.
 */
#include "core/wbxml/WbxmlCodePages.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "RuvResultCodes.h"

namespace {

// Gives each test its own empty set of pages; a test loads what it needs. The helpers expect
// ResultOk even for a miss, which is seen only in the output.
class WbxmlTables : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateCodePages(&pages), ResultOk); }
  void TearDown() override { EXPECT_EQ(FreeCodePages(&pages), ResultOk); }

  std::u16string TagName(uint32_t token) {
    const WCHAR* name = nullptr;
    EXPECT_EQ(TagNameByToken(&pages, token, &name), ResultOk);
    return name ? std::u16string(name) : u"<none>";
  }
  uint32_t TagToken(const char16_t* name) {
    // A miss leaves this value in place, so 0xAA coming back means that the name was not found.
    uint32_t token = 0xAA;
    EXPECT_EQ(TagTokenByName(&pages, name, &token), ResultOk);
    return token;
  }
  // Unlike a tag look-up, a miss here is written to the output, as WbxmlNoToken.
  uint32_t AttributeToken(const char16_t* name, const char16_t* value) {
    const WBXML_ATTRIBUTE_INFO key{name, value, 0};
    uint32_t token = 0;
    EXPECT_EQ(AttributeTokenByKey(&pages, &key, &token), ResultOk);
    return token;
  }
  std::u16string Attribute(uint32_t token) {
    const WBXML_ATTRIBUTE_INFO* record = nullptr;
    EXPECT_EQ(AttributeByToken(&pages, token, &record), ResultOk);
    if (!record) return u"<none>";
    // A row may have a name and no value prefix, and a null pointer must not reach the string.
    return std::u16string(record->name) + u"=" + (record->valuePrefix ? record->valuePrefix : u"<no prefix>");
  }
  // Every look-up result of the first 128 tokens, to compare table states.
  std::u16string Everything() {
    std::u16string all;
    for (uint32_t token = 0; token < 0x80; ++token) all += TagName(token) + u"|" + Attribute(token) + u";";
    return all;
  }

  WbxmlCodePages pages{};
};

TEST_F(WbxmlTables, CharacteristicPageTags) {
  ASSERT_EQ(LoadCodePage(&pages, WbxmlCharacteristicPage), ResultOk);
  EXPECT_EQ(TagName(0x05), u"CHARACTERISTIC-LIST");
  EXPECT_EQ(TagName(0x06), u"CHARACTERISTIC");
  EXPECT_EQ(TagName(0x07), u"PARM");
  // Names are matched without regard to case.
  EXPECT_EQ(TagToken(u"parm"), 0x07u);
  EXPECT_EQ(TagName(0x0B), u"<none>");
  EXPECT_EQ(TagToken(u"UNKNOWN"), 0xAAu);  // a miss leaves the caller's value
}

TEST_F(WbxmlTables, CharacteristicPageAttributes) {
  ASSERT_EQ(LoadCodePage(&pages, WbxmlCharacteristicPage), ResultOk);
  EXPECT_EQ(Attribute(0x15), u"NAME=NAME");
  EXPECT_EQ(Attribute(0x10), u"NAME=<no prefix>");
  EXPECT_EQ(AttributeToken(u"NAME", u"URL"), 0x17u);
  EXPECT_EQ(AttributeToken(u"value", u"gprs"), 0x49u);
  // An unknown value does not fall back to the row that has only the name. VALUE alone is 0x11,
  // and only a null value finds it.
  EXPECT_EQ(AttributeToken(u"VALUE", u"nothing like it"), WbxmlNoToken);
  EXPECT_EQ(AttributeToken(u"VALUE", nullptr), 0x11u);
  EXPECT_EQ(AttributeToken(u"TYPE", nullptr), WbxmlNoToken);
  // All 54 rows are there, and each token is found again from its own key.
  int rows = 0;
  for (uint32_t token = 0; token < 0x80; ++token) {
    const WBXML_ATTRIBUTE_INFO* record = nullptr;
    AttributeByToken(&pages, token, &record);
    if (!record) continue;
    ++rows;
    // This also proves the keys unique: if two tokens shared a key, the look-up would return the
    // same token for both and one of them would fail here.
    EXPECT_EQ(AttributeToken(record->name, record->valuePrefix), token);
  }
  EXPECT_EQ(rows, 54);
}

TEST_F(WbxmlTables, EveryLookUpMissesBeforeAPageIsLoaded) {
  for (uint32_t token = 0; token < 0x80; ++token) {
    EXPECT_EQ(TagName(token), u"<none>");
    EXPECT_EQ(Attribute(token), u"<none>");
  }
  EXPECT_EQ(TagToken(u"PARM"), 0xAAu);
  EXPECT_EQ(AttributeToken(u"VALUE", nullptr), WbxmlNoToken);
}

TEST_F(WbxmlTables, LoadingAgainOrAnotherPageKeepsEarlierRowsFirst) {
  ASSERT_EQ(LoadCodePage(&pages, WbxmlCharacteristicPage), ResultOk);
  const std::u16string once = Everything();
  ASSERT_EQ(LoadCodePage(&pages, WbxmlCharacteristicPage), ResultOk);
  // Loading the same page twice must not change a single answer.
  EXPECT_EQ(Everything(), once);
  ASSERT_EQ(LoadCodePage(&pages, WbxmlAssemblyPage), ResultOk);
  // Both pages use token 0x05. The page loaded first answers for the token, while the name
  // ASSEMBLY, found only in the later page, still leads to 0x05.
  EXPECT_EQ(TagName(0x05), u"CHARACTERISTIC-LIST");
  EXPECT_EQ(TagToken(u"ASSEMBLY"), 0x05u);
  EXPECT_EQ(TagToken(u"IPERMISSION"), 0x0Bu);
  EXPECT_EQ(AttributeToken(u"PathDiscovery", u"*allfiles*"), 0x0Bu);
  EXPECT_EQ(AttributeToken(u"PathDiscovery", nullptr), 0x0Cu);
  EXPECT_EQ(LoadCodePage(&pages, 4), ErrorNotFound);
}

TEST(WbxmlPublicIds, MapHasOnlyTheUnknownIdentifier) {
  uint32_t id = 0xAA;
  EXPECT_EQ(PublicIdFromCodePage(kWbxmlPublicIdMap, 2, &id), ResultOk);
  EXPECT_EQ(id, 1u);
  id = 0xAA;
  // A miss here is an error, in contrast to the tag look-ups, and the output keeps its old value.
  EXPECT_EQ(PublicIdFromCodePage(kWbxmlPublicIdMap, 3, &id), ErrorNotFound);
  EXPECT_EQ(id, 0xAAu);
  uint32_t page = 0xAA;
  EXPECT_EQ(CodePageFromPublicId(kWbxmlPublicIdMap, 1, &page), ResultOk);
  EXPECT_EQ(page, WbxmlUnknownCodePage);
  page = 0xAA;
  EXPECT_EQ(CodePageFromPublicId(kWbxmlPublicIdMap, 5, &page), ErrorNotFound);
  EXPECT_EQ(page, 0xAAu);
}

// The pages' tables are built once and shared: codec objects on many threads
// load and read them at once, and each sees every row.
TEST(WbxmlSharedPages, CodecObjectsOnManyThreadsSeeTheSameRows) {
  constexpr int kThreads = 8;
  // Each thread counts in its own element, so no lock is needed, and the counts are read only
  // after the joins.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&mismatches, t] {
      for (int round = 0; round < 200; ++round) {
        WbxmlCodePages pages{};
        CreateCodePages(&pages);
        // The order of the two pages alternates by round and by thread, so neighbouring threads
        // tend to load them in opposite order. Thread 0 starts with the characteristic page,
        // thread 1 with the assembly page.
        LoadCodePage(&pages, (round + t) % 2 ? WbxmlAssemblyPage : WbxmlCharacteristicPage);
        LoadCodePage(&pages, (round + t) % 2 ? WbxmlCharacteristicPage : WbxmlAssemblyPage);
        const WCHAR* name = nullptr;
        TagNameByToken(&pages, 0x05, &name);
        // Token 0x05 must name the tag of whichever page this object loaded first, even while
        // other threads load the other way round. The token of "ipermission" is 0x0B in either
        // order.
        const std::u16string expected = (round + t) % 2 ? u"ASSEMBLY" : u"CHARACTERISTIC-LIST";
        uint32_t token = 0;
        TagTokenByName(&pages, u"ipermission", &token);
        // The null check comes first, because comparing a null pointer with a string is not
        // allowed.
        if (!name || name != expected || token != 0x0B) ++mismatches[t];
        FreeCodePages(&pages);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

}  // namespace
