/*
 * Checks the conversion between UTF-16 text and GSM 7-bit codes in both directions, the choice of
 * an alphabet for a text, and the reading of the alphabet from a data coding scheme. Two helpers
 * wrap the conversions: they take over the returned buffers and hand back plain values, so tests
 * compare results without freeing anything. Some tests walk the real conversion tables and so
 * cover rows added later; others hold fixed examples. Failure cases call the conversions directly,
 * because the helpers hide the difference between no buffer and an empty one.
 */
#include "content/sms/GsmAlphabet.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "testsupport/SmsTestSupport.h"

using namespace sms_test;

namespace {

struct Conversion {
  Bytes codes;
  uint8_t kind;
};

// The kind starts at 0xEE so that a conversion which forgets to set it shows up as a mismatch. The
// result is built before the owner goes out of scope and frees the codes.
Conversion ToGsm(const std::u16string& text) {
  uint8_t* codes = nullptr;
  uint8_t kind = 0xEE;
  const uint16_t count = UnicodeToGsm(text.data(), static_cast<uint16_t>(text.size()), &codes, &kind);
  const platform::TaskMemOwner<uint8_t> owned(codes);
  return {Copy(codes, count), kind};
}

// The count goes in as a number of codes and comes back as a number of characters; an escaped pair
// makes it shrink. A null return is turned into an empty string.
std::u16string ToUnicode(const Bytes& codes) {
  uint16_t count = static_cast<uint16_t>(codes.size());
  const platform::TaskMemOwner<WCHAR> text(GsmToUnicode(codes.data(), &count));
  return text == nullptr ? std::u16string() : std::u16string(text.get(), count);
}

TEST(GsmAlphabet, TablesHoldTheirRows) {
  EXPECT_EQ(GsmDefaultAlphabet[GsmEscape], 0);
  EXPECT_EQ(GsmDefaultAlphabet[0x00], u'@');
  EXPECT_EQ(GsmDefaultAlphabet[0x09], 0x00C7);
  EXPECT_EQ(GsmDefaultAlphabet[0x7F], 0x00E0);
  std::set<uint16_t> defaultCharacters(std::begin(GsmDefaultAlphabet), std::end(GsmDefaultAlphabet));
  // The 0 in the escape slot counts as one of the 128 values, so no other code maps to 0 either.
  // Distinct values are what make the way back from character to code unambiguous.
  EXPECT_EQ(defaultCharacters.size(), 128u) << "every code has a character of its own";
  std::set<uint16_t> transliterated;
  size_t alreadyInAlphabet = 0;
  for (const GsmCharacterPair& pair : GsmTransliterationTable) {
    EXPECT_LT(pair.code, 0x80);
    transliterated.insert(pair.character);
    // The set's count is 0 or 1, so the sum is the number of transliteration rows that the default
    // alphabet already covers.
    alreadyInAlphabet += defaultCharacters.count(pair.character);
  }
  EXPECT_EQ(transliterated.size(), kGsmTransliterationCount) << "no character is listed twice";
  EXPECT_EQ(alreadyInAlphabet, 3u) << "only U+005F, U+004B and U+0072 lie in the alphabet itself";
}

TEST(GsmAlphabet, EveryTransliterationPairConvertsToItsCode) {
  for (const GsmCharacterPair& pair : GsmTransliterationTable) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << pair.character);
    const Conversion converted = ToGsm(std::u16string(1, static_cast<char16_t>(pair.character)));
    ASSERT_EQ(converted.codes.size(), 1u);
    EXPECT_EQ(converted.codes[0], pair.code);
    // These three are found in the alphabet itself and therefore count as exact. Their code must
    // still equal the table's, so the two tables may not disagree.
    const bool inAlphabet = pair.character == 0x5F || pair.character == 0x4B || pair.character == 0x72;
    EXPECT_EQ(converted.kind, inAlphabet ? GsmConversionExact : GsmConversionTransliterated);
    // A text that needs transliteration still counts as fitting GSM; a lesser form of a character
    // is no reason to change to UCS-2.
    EXPECT_EQ(ChooseSmsAlphabet(std::u16string(1, static_cast<char16_t>(pair.character)).c_str()),
              SmsAlphabetFitsGsm);
  }
}

TEST(GsmAlphabet, EveryCodeAndExtensionCharacterRoundTrips) {
  for (uint16_t code = 0; code < 0x80; ++code) {
    // The escape has no character of its own: alone it reads as a space, which would convert back
    // to 0x20.
    if (code == GsmEscape) continue;
    SCOPED_TRACE(testing::Message() << "code " << code);
    const std::u16string text = ToUnicode({static_cast<uint8_t>(code)});
    ASSERT_EQ(text.size(), 1u);
    const Conversion back = ToGsm(text);
    EXPECT_EQ(back.codes, Bytes{static_cast<uint8_t>(code)});
    EXPECT_EQ(back.kind, GsmConversionExact);
  }
  for (const GsmCharacterPair& pair : GsmExtensionTable) {
    SCOPED_TRACE(testing::Message() << "extension U+" << std::hex << pair.character);
    const std::u16string text = ToUnicode({GsmEscape, static_cast<uint8_t>(pair.code)});
    EXPECT_EQ(text, std::u16string(1, static_cast<char16_t>(pair.character)));
    // The escaped space is found in the default alphabet first.
    if (pair.character == u' ') continue;
    const Conversion back = ToGsm(text);
    // An extension character costs two codes, the escape and its own.
    EXPECT_EQ(back.codes, (Bytes{GsmEscape, static_cast<uint8_t>(pair.code)}));
    EXPECT_EQ(back.kind, GsmConversionExact);
  }
}

// One kind describes the whole text, and the worst character decides it. The euro sign is exact as
// 0x1B 0x65, but the alpha beside it becomes 0x41, a plain A, so the text is transliterated. A
// character with no form at all becomes a space, 0x20, and makes the text lossy whatever else it
// holds.
TEST(GsmAlphabet, ConvertsTextToCodes) {
  struct Case {
    const char* what;
    std::u16string text;
    Bytes codes;
    uint8_t kind;
  };
  const Case cases[] = {
      {"plain letters", u"Hello", {0x48, 0x65, 0x6C, 0x6C, 0x6F}, GsmConversionExact},
      {"euro sign and small alpha", u"\u20AC\u03B1", {0x1B, 0x65, 0x41}, GsmConversionTransliterated},
      {"extension characters", u"[]{}", {0x1B, 0x3C, 0x1B, 0x3E, 0x1B, 0x28, 0x1B, 0x29}, GsmConversionExact},
      {"Chinese character", u"A\u4F60", {0x41, 0x20}, GsmConversionLossy},
      {"lossy wins over transliterated", u"\u4F60\u00C0", {0x20, 0x41}, GsmConversionLossy},
      {"zero character has no GSM form", std::u16string(u"a\0b", 3), {0x61, 0x20, 0x62}, GsmConversionLossy},
      {"commercial at is code 0", u"@", {0x00}, GsmConversionExact},
      {"division and multiplication signs", u"\u00F7\u00D7", {0x6F, 0x2A}, GsmConversionTransliterated},
      {"thorns and eth", u"\u00DE\u00FE\u00D0", {0x77, 0x79, 0x45}, GsmConversionTransliterated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Conversion converted = ToGsm(c.text);
    EXPECT_EQ(converted.codes, c.codes);
    EXPECT_EQ(converted.kind, c.kind);
  }
}

TEST(GsmAlphabet, NoTextGivesNoCodes) {
  // An impossible pointer and an unused kind go in, so the checks below prove that both are
  // overwritten even when there is nothing to convert.
  uint8_t* codes = reinterpret_cast<uint8_t*>(1);
  uint8_t kind = 9;
  EXPECT_EQ(UnicodeToGsm(u"abc", 0, &codes, &kind), 0);
  EXPECT_EQ(codes, nullptr);
  EXPECT_EQ(kind, GsmConversionNone);
  EXPECT_EQ(UnicodeToGsm(nullptr, 3, &codes, &kind), 0);
  // Here the codes are present and the count is zero; the second call turns this round.
  uint16_t count = 0;
  const uint8_t someCodes[] = {0x41};
  EXPECT_EQ(GsmToUnicode(someCodes, &count), nullptr);
  count = 1;
  EXPECT_EQ(GsmToUnicode(nullptr, &count), nullptr);
}

TEST(GsmAlphabet, CodesThatOverflowTheCountGiveNothing) {
  // The length 40000 fits in 16 bits, but each euro sign takes two codes. The 80000 codes exceed
  // 65535, and a wrapped count would claim 14464, so the conversion has to give up as a whole.
  const std::u16string euros(40000, u'\u20AC');
  uint8_t* codes = nullptr;
  uint8_t kind = 9;
  EXPECT_EQ(UnicodeToGsm(euros.data(), static_cast<uint16_t>(euros.size()), &codes, &kind), 0);
  EXPECT_EQ(codes, nullptr);
  EXPECT_EQ(kind, GsmConversionNone);
}

// An escape that finds no partner in the extension table becomes a space, and the code after it is
// then read by itself: 0x1B 0x41 gives a space and an A. Two escapes are the exception and give a
// single space. Codes above 0x7F are not masked to seven bits: 0xE5 after an escape gives a second
// space, not the euro sign that 0x65 would.
TEST(GsmAlphabet, ConvertsCodesToText) {
  struct Case {
    const char* what;
    Bytes codes;
    std::u16string text;
  };
  const Case cases[] = {
      {"escape escape is one space", {0x1B, 0x1B}, u" "},
      {"escape before a code the table lacks", {0x1B, 0x41}, u" A"},
      {"escape at the end", {0x41, 0x1B}, u"A "},
      {"euro sign", {0x1B, 0x65}, u"\u20AC"},
      {"codes above 0x7F read as spaces", {0x80, 0xFF, 0x41}, u"  A"},
      {"escape before a code above 0x7F", {0x1B, 0xE5}, u"  "},
      {"greek capitals and at sign", {0x10, 0x00, 0x1F}, u"\u0394@\u00C9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ToUnicode(c.codes), c.text);
  }
}

// An empty text and a null pointer get the same answer, distinct from both alphabets. The emoji is
// a surrogate pair in UTF-16, and neither half has a GSM form.
TEST(GsmAlphabet, ChoosesTheAlphabetOfAText) {
  struct Case {
    const char16_t* text;
    uint16_t alphabet;
  };
  const Case cases[] = {
      {u"Plain Latin letters", SmsAlphabetFitsGsm},
      {u"A\u4F60", SmsAlphabetNeedsUcs2},
      {u"\u20AC{}\u03B1\u00C0", SmsAlphabetFitsGsm},
      {u"", SmsAlphabetNoText},
      {nullptr, SmsAlphabetNoText},
      {u"ok \U0001F600", SmsAlphabetNeedsUcs2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseSmsAlphabet(c.text), c.alphabet);
  }
}

// In the rows below 0x80, bits 2 and 3 decide: 0x48 has the value 2 there and means UCS-2, while
// 3, as in 0x7C, falls back to 7-bit. Higher up the leading nibble comes first, so 0xD8 is 7-bit
// despite the same low bits and 0xE0 is UCS-2. In the 0xF rows bit 2 alone decides: 0xF7 has it,
// 0xFB does not.
TEST(GsmAlphabet, ReadsTheAlphabetOfACodingScheme) {
  struct Case {
    uint8_t dcs;
    uint8_t alphabet;
  };
  const Case cases[] = {
      {0x00, SmsAlphabetGsm7}, {0x04, SmsAlphabet8Bit}, {0x08, SmsAlphabetUcs2}, {0x0C, SmsAlphabetGsm7},
      {0x24, SmsAlphabet8Bit}, {0x28, SmsAlphabetUcs2}, {0x48, SmsAlphabetUcs2}, {0x7C, SmsAlphabetGsm7},
      {0x80, SmsAlphabetGsm7}, {0xBF, SmsAlphabetGsm7}, {0xC0, SmsAlphabetGsm7}, {0xD8, SmsAlphabetGsm7},
      {0xE0, SmsAlphabetUcs2}, {0xEF, SmsAlphabetUcs2}, {0xF0, SmsAlphabetGsm7}, {0xF4, SmsAlphabet8Bit},
      {0xF7, SmsAlphabet8Bit}, {0xFB, SmsAlphabetGsm7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dcs 0x" << std::hex << int{c.dcs});
    EXPECT_EQ(GetDcsAlphabet(c.dcs), c.alphabet);
    // Both entry points have to agree on each value.
    EXPECT_EQ(SmsCodecGetAlphabet(c.dcs), c.alphabet);
  }
}

}  // namespace
