/*
 * Tests the lookups from name to number, from string table offset to string, and from attribute
 * key to token. In both tables the first entry of a repeated key wins, a miss gives a null
 * pointer, and Clear leaves a table that can be filled again. The attribute lookup needs code
 * pages that were created and then loaded, and they are freed at the end.
 */
#include "core/wbxml/WbxmlNameTables.h"
#include "core/wbxml/WbxmlStringTable.h"

#include <gtest/gtest.h>

#include <string>

#include "RuvResultCodes.h"
#include "core/wbxml/WbxmlCodePages.h"
#include "platform/Text.h"

namespace {

struct NameCase {
  const char16_t* wanted;
  bool found;
};

// Letter case is ignored beyond ASCII too, so "übersicht" finds "Übersicht", but an umlaut never
// equals its base letter. The whole name has to match: a missing letter, an extra one or a
// trailing space is a miss.
TEST(WbxmlNameTables, NamesMatchIgnoringLetterCaseAsTheCodecComparesThem) {
  WbxmlNameTables table;
  table.Add(0, u"Bookmark");
  table.Add(9, u"Übersicht");
  const NameCase cases[] = {
      {u"bookmark", true},   {u"BOOKMARK", true},   {u"Bookmark", true},  {u"Bookmarks", false},
      {u"Bookmar", false},   {u"übersicht", true},  {u"ÜBERSICHT", true}, {u"Ubersicht", false},
      {u"bookmark ", false}, {u"", false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.wanted));
    EXPECT_EQ(table.NumberOf(c.wanted) != nullptr, c.found);
  }
  EXPECT_EQ(*table.NumberOf(u"ÜBERSICHT"), 9u);
}

// Adding ITEM with 5 does not replace item with 0, so any spelling answers 0. Different names may
// share a number, as item and other do here.
TEST(WbxmlNameTables, TheFirstEntryOfANameWins) {
  WbxmlNameTables table;
  table.Add(0, u"item");
  table.Add(5, u"ITEM");
  table.Add(0, u"other");
  EXPECT_EQ(*table.NumberOf(u"Item"), 0u);
  EXPECT_EQ(*table.NumberOf(u"other"), 0u);
  // Every entry is kept, in the order added.
  ASSERT_EQ(table.Count(), 3u);
  EXPECT_EQ(table.NameAt(0), u"item");
  EXPECT_EQ(table.NameAt(1), u"ITEM");
  EXPECT_EQ(table.NameAt(2), u"other");
}

TEST(WbxmlNameTables, ManyNamesAreFoundAndClearEmptiesTheTable) {
  WbxmlNameTables table;
  constexpr uint32_t kNames = 20000;
  // Multiplying by 7 keeps numbers and positions apart: name-2 has number 14 but sits at position
  // 2, so mixing up NumberOf and NameAt would show.
  for (uint32_t i = 0; i < kNames; ++i) table.Add(i * 7, platform::Utf8ToUtf16("name-" + std::to_string(i)));
  for (uint32_t i = 0; i < kNames; ++i) {
    const std::u16string name = platform::Utf8ToUtf16("NAME-" + std::to_string(i));
    const uint32_t* number = table.NumberOf(name.c_str());
    ASSERT_NE(number, nullptr) << i;
    EXPECT_EQ(*number, i * 7);
    EXPECT_EQ(table.NameAt(i), platform::Utf8ToUtf16("name-" + std::to_string(i)));
  }
  table.Clear();
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(table.NumberOf(u"name-1"), nullptr);
  // A cleared table fills again from the start.
  table.Add(3, u"again");
  EXPECT_EQ(*table.NumberOf(u"AGAIN"), 3u);
  EXPECT_EQ(table.NameAt(0), u"again");
}

// Turns the null pointer of a miss into a visible text, so hits and misses can be compared in the
// same way.
std::u16string Found(const WbxmlStringTable& table, uint32_t offset) {
  const WCHAR* text = table.Find(offset);
  return text ? std::u16string(text) : u"<none>";
}

TEST(WbxmlStringTable, TheFirstStringAtAnOffsetWins) {
  WbxmlStringTable table;
  table.Add(0, u"item");
  table.Add(5, u"ITEM");
  table.Add(0, u"other");
  EXPECT_EQ(Found(table, 0), u"item");
  EXPECT_EQ(Found(table, 5), u"ITEM");
  // Offsets between and beyond the strings find nothing.
  EXPECT_EQ(Found(table, 1), u"<none>");
  EXPECT_EQ(Found(table, 6), u"<none>");
  EXPECT_EQ(Found(table, 0xFFFFFFFF), u"<none>");
}

TEST(WbxmlStringTable, StringsStayFoundAsTheTableGrowsAndClearEmptiesIt) {
  WbxmlStringTable table;
  constexpr uint32_t kStrings = 20000;
  // Reserving for part of the strings only: the rest grow the table.
  table.Reserve(kStrings, kStrings);
  for (uint32_t i = 0; i < kStrings; ++i) table.Add(i * 7, platform::Utf8ToUtf16("name-" + std::to_string(i)));
  for (uint32_t i = 0; i < kStrings; ++i) {
    ASSERT_EQ(Found(table, i * 7), platform::Utf8ToUtf16("name-" + std::to_string(i))) << i;
    // i * 7 + 3 is never a multiple of 7, so this offset always falls between two entries.
    ASSERT_EQ(Found(table, i * 7 + 3), u"<none>") << i;
  }
  table.Clear();
  EXPECT_EQ(Found(table, 0), u"<none>");
  EXPECT_EQ(Found(table, 7), u"<none>");
  table.Add(7, u"again");
  EXPECT_EQ(Found(table, 7), u"again");
}

struct AttributeCase {
  const char16_t* name;
  const char16_t* prefix;
  uint32_t token;
};

// A key with a value prefix never matches a row without one, nor the other
// way round; names and prefixes match ignoring letter case.
TEST(WbxmlCodePageKeys, AttributeKeysMatchNameAndPrefixAlike) {
  WbxmlCodePages pages{};
  ASSERT_EQ(CreateCodePages(&pages), ResultOk);
  ASSERT_EQ(LoadCodePage(&pages, WbxmlCharacteristicPage), ResultOk);
  const AttributeCase cases[] = {
      {u"NAME", nullptr, 0x10},      {u"name", nullptr, 0x10},      {u"NAME", u"NAME", 0x15},
      {u"Name", u"url", 0x17},       {u"NAME", u"", WbxmlNoToken},  {u"VALUE", u"", WbxmlNoToken},
      {u"TYPE", nullptr, WbxmlNoToken}, {u"type", u"bookmark", 0x7F}, {u"TYPE", u"BOOKMARKS", WbxmlNoToken},
      {u"NAMES", nullptr, WbxmlNoToken}, {u"value", u"gsm/csd", 0x45},
  };
  for (const AttributeCase& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.name) + "=" + (c.prefix ? platform::ToUtf8(c.prefix) : "<none>"));
    const WBXML_ATTRIBUTE_INFO key{c.name, c.prefix, 0xFF};
    uint32_t token = 0;
    // A key without a row is not an error: the call still answers ResultOk and reports the miss as
    // WbxmlNoToken.
    EXPECT_EQ(AttributeTokenByKey(&pages, &key, &token), ResultOk);
    EXPECT_EQ(token, c.token);
  }
  EXPECT_EQ(FreeCodePages(&pages), ResultOk);
}

}  // namespace
