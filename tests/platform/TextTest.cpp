/*
 * Checks the allocation of BSTR strings and the conversions between UTF-8 and UTF-16. A BSTR takes
 * its length from a prefix and not from a search for the terminator, so the tests look at the
 * prefix, the length calls and the zero after the text separately. Conversions are expected to
 * replace ill-formed input and carry on.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Bstr, LengthPrefixAndTerminator) {
  BSTR text = SysAllocString(u"abc");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(SysStringByteLen(text), 6u);
  uint32_t prefix = 0;
  // The prefix lies in the four bytes before the text and counts bytes without the terminator: 3 *
  // 2 = 6.
  std::memcpy(&prefix, reinterpret_cast<char*>(text) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(text[3], u'\0');
  SysFreeString(text);
}

TEST(Bstr, EmbeddedZerosAreKept) {
  const char16_t source[] = {u'a', 0, u'b', 0, u'c'};
  BSTR text = SysAllocStringLen(source, 5);
  EXPECT_EQ(SysStringLen(text), 5u);
  EXPECT_EQ(text[2], u'b');
  EXPECT_EQ(text[4], u'c');
  EXPECT_EQ(text[5], 0);
  SysFreeString(text);
}

TEST(Bstr, ByteLengthKeepsOddLengthAndTerminates) {
  BSTR text = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(text), 3u);
  // Three bytes hold one whole 16-bit unit, 3 / 2 = 1; the odd byte shows only in the byte length.
  EXPECT_EQ(SysStringLen(text), 1u);
  EXPECT_EQ(std::memcmp(text, "abc", 3), 0);
  EXPECT_EQ(reinterpret_cast<const char*>(text)[3], 0);
  EXPECT_EQ(reinterpret_cast<const char*>(text)[4], 0);
  SysFreeString(text);

  BSTR blank = SysAllocStringByteLen(nullptr, 4);
  EXPECT_EQ(SysStringByteLen(blank), 4u);
  EXPECT_EQ(blank[0], 0);
  SysFreeString(blank);
}

TEST(Bstr, NullAndEmpty) {
  // Null gives null, while an empty text further down gives a real string of length 0.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

// A length whose byte count does not fit the length prefix gives no string,
// rather than one of a wrapped, shorter length.
TEST(Bstr, LengthBeyondThePrefixIsRefused) {
  // In 32 bits, 0x80000000 * 2 wraps to 0 and 0x80000001 * 2 to 2.
  for (const UINT length : {0x80000000u, 0x80000001u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(SysAllocStringLen(nullptr, length), nullptr);
  }
}

struct UtfCase {
  const char* utf8;
  std::u16string utf16;
};

TEST(Utf, RoundTripsEveryPlane) {
  const UtfCase cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {"\xC3\xA4\xC3\xB6", u"\u00E4\u00F6"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(platform::Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(platform::Utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(Utf, IllFormedInputBecomesReplacement) {
  EXPECT_EQ(platform::Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(platform::Utf8ToUtf16("\xC3"), u"\uFFFD");
  // Each byte of an invalid sequence gets its own replacement character.
  EXPECT_EQ(platform::Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(platform::Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // surrogate
  const char16_t lone[] = {u'x', 0xD800, u'y'};
  EXPECT_EQ(platform::Utf16ToUtf8(std::u16string_view(lone, 3)), "x\xEF\xBF\xBDy");
}

TEST(Utf, HelpersOnZeroTerminatedText) {
  EXPECT_EQ(platform::WideLength(nullptr), 0u);
  EXPECT_EQ(platform::WideLength(u"four"), 4u);
  EXPECT_EQ(platform::ToUtf8(nullptr), "");
  BSTR text = platform::AllocBstrUtf8("\xC3\xA4x");
  EXPECT_EQ(SysStringLen(text), 2u);
  EXPECT_EQ(text[0], u'\u00E4');
  SysFreeString(text);
}

}  // namespace
