/*
 * Checks the conversions between code-page bytes and UTF-16, together with the case-insensitive
 * wide comparisons. Most conversion tests go through two helpers that first ask for the size and
 * then convert into a buffer of exactly that size, so both kinds of call must agree. ANSI and
 * UTF-8 convert both ways, while the ISO 8859 pages and the two Asian ones decode only. Failures
 * are told by a return of 0 plus the last error, which is therefore cleared before each failing
 * call in the table of refusals.
 */
#include "platform/CodePages.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/LastError.h"

namespace {

// A size answer of 0 skips the second call and gives an empty string, so a refused conversion
// shows up as a mismatch with the expected text.
std::u16string ToWide(UINT codePage, const std::string& bytes, DWORD flags = 0) {
  const int needed = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string wide(static_cast<size_t>(needed), u'\0');
  if (needed > 0) {
    EXPECT_EQ(MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), wide.data(), needed),
              needed);
  }
  return wide;
}

struct Narrowed {
  std::string bytes;
  BOOL usedDefault;
};

// usedDefault starts at -1, which is neither TRUE nor FALSE, so a test comparing it with either
// also proves that the call wrote it.
Narrowed ToAnsi(const std::u16string& wide, LPCSTR defaultChar = nullptr) {
  Narrowed result{{}, -1};
  const int needed = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         defaultChar, &result.usedDefault);
  result.bytes.assign(static_cast<size_t>(needed), '\0');
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), result.bytes.data(), needed,
                                defaultChar, &result.usedDefault),
            needed);
  return result;
}

struct AnsiCase {
  unsigned char byte;
  char16_t unit;
};

// The block where Windows-1252 departs from Latin-1, its unassigned bytes, and
// both neighbours.
const AnsiCase kAnsiCases[] = {
    {0x41, u'A'},     {0x7F, 0x007F},   {0x80, 0x20AC}, {0x81, 0x0081}, {0x82, 0x201A}, {0x83, 0x0192},
    {0x84, 0x201E},   {0x85, 0x2026},   {0x86, 0x2020}, {0x87, 0x2021}, {0x88, 0x02C6}, {0x89, 0x2030},
    {0x8A, 0x0160},   {0x8B, 0x2039},   {0x8C, 0x0152}, {0x8D, 0x008D}, {0x8E, 0x017D}, {0x8F, 0x008F},
    {0x90, 0x0090},   {0x91, 0x2018},   {0x92, 0x2019}, {0x93, 0x201C}, {0x94, 0x201D}, {0x95, 0x2022},
    {0x96, 0x2013},   {0x97, 0x2014},   {0x98, 0x02DC}, {0x99, 0x2122}, {0x9A, 0x0161}, {0x9B, 0x203A},
    {0x9C, 0x0153},   {0x9D, 0x009D},   {0x9E, 0x017E}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE4, 0x00E4},
    {0xFF, 0x00FF},
};

// Unassigned bytes such as 0x81 map to the control character of the same value and back again
// without counting as a default substitution.
TEST(AnsiCodePage, MapsEveryByteBothWays) {
  for (const auto& c : kAnsiCases) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int{c.byte});
    const std::string byte(1, static_cast<char>(c.byte));
    EXPECT_EQ(ToWide(CP_ACP, byte), std::u16string(1, c.unit));
    const Narrowed back = ToAnsi(std::u16string(1, c.unit));
    EXPECT_EQ(back.bytes, byte);
    EXPECT_EQ(back.usedDefault, FALSE);
  }
}

TEST(AnsiCodePage, AllItsNamesAreOneTable) {
  for (const UINT codePage : {CP_ACP, CP_THREAD_ACP, CP_WINDOWS_1252}) {
    EXPECT_EQ(ToWide(codePage, "\x80\xE9"), u"\u20AC\u00E9");
  }
}

// U+0080 has no byte here because 0x80 belongs to the euro sign. The surrogate pair of U+1F600
// becomes one '?' and not two. U+0100 becomes the chosen default instead of a similar-looking 'A'.
TEST(AnsiCodePage, UnmappableCharactersBecomeTheDefault) {
  const Narrowed plain = ToAnsi(u"a\u0080b\u4E2Dc\U0001F600d");
  EXPECT_EQ(plain.bytes, "a?b?c?d");
  EXPECT_EQ(plain.usedDefault, TRUE);

  const Narrowed chosen = ToAnsi(u"\u0100x", "#");
  EXPECT_EQ(chosen.bytes, "#x");
  EXPECT_EQ(chosen.usedDefault, TRUE);
}

TEST(Utf8CodePage, ConvertsOverTheTextLayer) {
  EXPECT_EQ(ToWide(CP_UTF8, "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"), u"a\u00E4\u20AC\U0001F600");
  const std::u16string wide = u"\u00E4\U0001F600";
  char bytes[16] = {};
  // Three units go in, one for U+00E4 and two for the surrogate pair, and 2 + 4 = 6 bytes come
  // out.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide.data(), 3, bytes, sizeof bytes, nullptr, nullptr), 6);
  EXPECT_EQ(std::string(bytes, 6), "\xC3\xA4\xF0\x9F\x98\x80");
}

TEST(Utf8CodePage, IllFormedInputIsReplacedUnlessRefused) {
  EXPECT_EQ(ToWide(CP_UTF8, "a\xFF"), u"a\uFFFD");
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, nullptr, 0), 0);
  // A replacement character in the input is well-formed and not refused.
  EXPECT_EQ(ToWide(CP_UTF8, "\xEF\xBF\xBD", MB_ERR_INVALID_CHARS), u"\uFFFD");

  const char16_t lone[] = {u'a', 0xD800, u'b'};
  char bytes[16] = {};
  // The unpaired surrogate is replaced by U+FFFD, which takes three bytes: 1 + 3 + 1 = 5. With
  // WC_ERR_INVALID_CHARS the same input is refused instead.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 3, bytes, sizeof bytes, nullptr, nullptr), 5);
  // The literal is split because 'b' is a hex digit and would otherwise be read as part of the
  // \xBD escape.
  EXPECT_EQ(std::string(bytes, 5), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 3, bytes, sizeof bytes, nullptr, nullptr), 0);
}

// For UTF-8 both default-character arguments must be null; passing either one alone makes the call
// fail.
TEST(Utf8CodePage, RefusesDefaultCharacterArguments) {
  BOOL usedDefault = FALSE;
  char bytes[4] = {};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, bytes, 4, nullptr, &usedDefault), 0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, bytes, 4, "?", nullptr), 0);
}

struct WideOnlyCase {
  UINT codePage;
  std::string bytes;
  std::u16string wide;
};

// A byte each code page places apart from the others, and a double-byte
// character of the two Asian pages.
const WideOnlyCase kWideOnlyCases[] = {
    {28591, "a\xE9", u"a\u00E9"},          {28592, "\xA3", u"\u0141"},  {28593, "\xA1", u"\u0126"},
    {28594, "\xA2", u"\u0138"},            {28595, "\xC0", u"\u0420"},  {28596, "\xC7", u"\u0627"},
    {28597, "\xC1", u"\u0391"},            {28598, "\xE0", u"\u05D0"},  {28599, "\xD0", u"\u011E"},
    {932, "A\x82\xA0\xB1", u"A\u3042\uFF71"}, {10002, "\xA4\xA4x", u"\u4E2Dx"},
};

// The code page 932 row mixes widths: 82 A0 form one character, U+3042, while B1 stands alone as
// U+FF71, so four bytes give three units.
TEST(WideOnlyCodePages, DecodeTheirCharacters) {
  for (const auto& c : kWideOnlyCases) {
    SCOPED_TRACE(testing::Message() << "code page " << c.codePage);
    EXPECT_EQ(ToWide(c.codePage, c.bytes), c.wide);
  }
}

// A byte without a meaning in the page and a lead byte cut off by the end of input each become one
// U+FFFD. A zero byte inside counted input is converted like any other and does not end it.
TEST(WideOnlyCodePages, UndefinedSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(ToWide(28593, "a\xA5" "b"), u"a\uFFFDb");
  EXPECT_EQ(ToWide(CP_SHIFT_JIS, "a\x82"), u"a\uFFFD");
  EXPECT_EQ(ToWide(CP_ISO_8859_1, std::string("x\0y", 3)), std::u16string(u"x\0y", 3));
}

TEST(WideOnlyCodePages, DoNotConvertBack) {
  char bytes[4];
  EXPECT_EQ(WideCharToMultiByte(CP_SHIFT_JIS, 0, u"a", 1, bytes, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A length of -1 means zero-terminated input, and the terminator is converted and counted, so
// "abc" gives 4 and an empty string gives 1. U+00E4 needs two bytes in UTF-8 and one in ANSI,
// hence 3 and 2.
TEST(Conversion, TerminatedInputCountsTheTerminator) {
  for (const UINT codePage : {CP_ACP, CP_UTF8}) {
    SCOPED_TRACE(codePage);
    EXPECT_EQ(MultiByteToWideChar(codePage, 0, "abc", -1, nullptr, 0), 4);
    char16_t wide[8];
    std::fill(std::begin(wide), std::end(wide), u'x');
    EXPECT_EQ(MultiByteToWideChar(codePage, 0, "abc", -1, wide, 8), 4);
    // Five units are compared so that the untouched 'x' after the terminator shows that nothing
    // was written past the reported count.
    EXPECT_EQ(std::u16string(wide, 5), std::u16string(u"abc\0x", 5));

    EXPECT_EQ(WideCharToMultiByte(codePage, 0, u"\u00E4", -1, nullptr, 0, nullptr, nullptr),
              codePage == CP_UTF8 ? 3 : 2);
    EXPECT_EQ(MultiByteToWideChar(codePage, 0, "", -1, nullptr, 0), 1);
  }
}

// The euro sign takes three UTF-8 bytes and the letters one each, so 6 is an exact fit and 5 is
// one short.
TEST(Conversion, SizeQueryThenExactAndShortBuffers) {
  const char16_t* wide = u"\u20ACuro";
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, 4, nullptr, 0, nullptr, nullptr), 6);
  char bytes[8] = "-------";
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, 4, bytes, 5, nullptr, nullptr), 0);
  // A buffer that is too small is left as it was: no partial output, and the same holds for the
  // wide buffer below.
  EXPECT_EQ(std::string(bytes), "-------");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, 4, bytes, 6, nullptr, nullptr), 6);
  EXPECT_EQ(std::string(bytes, 6), "\xE2\x82\xACuro");

  char16_t out[4] = {};
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", 4, out, 3), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", 4, out, 4), 4);
}

struct FailureCase {
  const char* what;
  // A plain function pointer, so each row carries its own call as a lambda without captures and
  // the test decides when it runs.
  int (*convert)();
  DWORD lastError;
};

// These live outside the test because lambdas without captures cannot reach its locals. The rows
// share them, and their contents are not examined.
char16_t wideOut[4];
char bytesOut[4];

// Every refusal answers 0 and says why in the last error, as callers of the
// platform read it right after the call.
const FailureCase kFailureCases[] = {
    {"null input", [] { return MultiByteToWideChar(CP_ACP, 0, nullptr, 3, wideOut, 4); }, ERROR_INVALID_PARAMETER},
    {"empty input", [] { return MultiByteToWideChar(CP_ACP, 0, "abc", 0, wideOut, 4); }, ERROR_INVALID_PARAMETER},
    {"negative input", [] { return MultiByteToWideChar(CP_ACP, 0, "abc", -2, wideOut, 4); }, ERROR_INVALID_PARAMETER},
    {"negative output", [] { return MultiByteToWideChar(CP_ACP, 0, "abc", 3, wideOut, -1); }, ERROR_INVALID_PARAMETER},
    {"null output", [] { return MultiByteToWideChar(CP_ACP, 0, "abc", 3, nullptr, 4); }, ERROR_INVALID_PARAMETER},
    {"unknown code page", [] { return MultiByteToWideChar(1200, 0, "abc", 3, wideOut, 4); }, ERROR_INVALID_PARAMETER},
    {"refused Shift_JIS lead byte",
     [] { return MultiByteToWideChar(CP_SHIFT_JIS, MB_ERR_INVALID_CHARS, "a\x82", 2, wideOut, 4); },
     ERROR_NO_UNICODE_TRANSLATION},
    {"short output, wide-only code page",
     [] { return MultiByteToWideChar(CP_ISO_8859_1, 0, "abcde", 5, wideOut, 4); },
     ERROR_INSUFFICIENT_BUFFER},
    {"unknown flag", [] { return MultiByteToWideChar(CP_ACP, 0x4, "abc", 3, wideOut, 4); }, ERROR_INVALID_FLAGS},
    {"short output", [] { return MultiByteToWideChar(CP_UTF8, 0, "abcde", 5, wideOut, 4); }, ERROR_INSUFFICIENT_BUFFER},
    {"refused UTF-8",
     [] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xC3", 2, wideOut, 4); },
     ERROR_NO_UNICODE_TRANSLATION},
    {"unknown code page back",
     [] { return WideCharToMultiByte(28591, 0, u"abc", 3, bytesOut, 4, nullptr, nullptr); },
     ERROR_INVALID_PARAMETER},
    {"ANSI flag",
     [] { return WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, u"abc", 3, bytesOut, 4, nullptr, nullptr); },
     ERROR_INVALID_FLAGS},
    {"null input back",
     [] { return WideCharToMultiByte(CP_ACP, 0, nullptr, 3, bytesOut, 4, nullptr, nullptr); },
     ERROR_INVALID_PARAMETER},
    {"UTF-8 default character",
     [] { return WideCharToMultiByte(CP_UTF8, 0, u"abc", 3, bytesOut, 4, "?", nullptr); },
     ERROR_INVALID_PARAMETER},
    {"short output back",
     [] { return WideCharToMultiByte(CP_ACP, 0, u"abcde", 5, bytesOut, 4, nullptr, nullptr); },
     ERROR_INSUFFICIENT_BUFFER},
    {"refused surrogate",
     [] { return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"a\xD800", 2, bytesOut, 4, nullptr, nullptr); },
     ERROR_NO_UNICODE_TRANSLATION},
};

TEST(Conversion, BadArgumentsFailAndSayWhy) {
  for (const auto& c : kFailureCases) {
    SCOPED_TRACE(c.what);
    // Clears the value left by the previous row; otherwise a refusal that forgot to set the error
    // could pass on a stale code.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(c.convert(), 0);
    EXPECT_EQ(GetLastError(), c.lastError);
  }
}

struct CompareCase {
  const char16_t* left;
  const char16_t* right;
  // Just the sign of the answer is compared, as the size of a nonzero result is not part of the
  // contract tested here.
  int sign;
};

// Latin-1 capitals lie 0x20 below their small letters, as with C4 and E4 or DE and FE. D7 and F7
// are the same distance apart but are the multiplication and division signs, so they need an
// exception. '_' (0x5F) lies between 'A' (0x41) and 'a' (0x61), so its order depends on the
// folding direction.
const CompareCase kCompareCases[] = {
    {u"Inbox", u"INBOX", 0},
    {u"GPRS", u"gprs", 0},
    {u"\u00C4RGER", u"\u00E4rger", 0},
    {u"\u00DE", u"\u00FE", 0},
    {u"\u00D7", u"\u00F7", -1},    // multiplication sign is not a capital
    {u"\u0178", u"\u00FF", 1},     // beyond Latin-1 nothing is folded
    {u"abc", u"abd", -1},
    {u"ab", u"abc", -1},
    {u"abc", u"ab", 1},
    {u"_", u"a", -1},               // compared in lower case, so '_' sorts before letters
    {u"", u"", 0},
};

TEST(WideCompare, FoldsAsciiAndLatin1Capitals) {
  for (const auto& c : kCompareCases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - kCompareCases));
    const int answer = _wcsicmp(c.left, c.right);
    EXPECT_EQ((answer > 0) - (answer < 0), c.sign);
  }
}

// The first pair agrees on exactly 8 units, up to and including the second backslash, and what
// follows is ignored. In the second pair the left string ends after 6 units, before the count is
// used up, and so differs. A count of 0 compares nothing and answers equal.
TEST(WideCompare, PrefixComparisonStopsAtTheCount) {
  EXPECT_EQ(_wcsnicmp(u"C:\\Data\\Images", u"c:\\data\\", 8), 0);
  EXPECT_NE(_wcsnicmp(u"C:\\Dat", u"c:\\data\\", 8), 0);
  EXPECT_EQ(_wcsnicmp(u"E:x", u"e:", 2), 0);
  EXPECT_EQ(_wcsnicmp(u"abc", u"xyz", 0), 0);
}

// Null gives the error value even when both sides are null or the other is empty. It is not 0, so
// callers that test for equality see a mismatch.
TEST(WideCompare, NullIsNeverEqual) {
  EXPECT_EQ(_wcsicmp(nullptr, u""), _NLSCMPERROR);
  EXPECT_EQ(_wcsicmp(u"", nullptr), _NLSCMPERROR);
  EXPECT_EQ(_wcsnicmp(nullptr, nullptr, 3), _NLSCMPERROR);
}

}  // namespace
