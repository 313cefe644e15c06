#include "core/xml/XmlUnescape.h"

#include <gtest/gtest.h>

#include <string>

#include "RuvResultCodes.h"
#include "platform/Text.h"

namespace {

std::u16string Unescape(const char16_t* text, uint32_t raw = 0) {
  BSTR out = nullptr;
  EXPECT_EQ(XmlUnescape(&out, text, raw), ResultOk);
  std::u16string value(out, SysStringLen(out));
  SysFreeString(out);
  return value;
}

struct UnescapeCase {
  const char16_t* text;
  const char16_t* decoded;
};
const UnescapeCase kUnescapeCases[] = {
    {u"plain", u"plain"},
    {u"&quot;&apos;&amp;&gt;&lt;", u"\"'&><"},
    // A replacement is never scanned again.
    {u"&amp;lt;", u"&lt;"},
    {u"&#x0041;&#x00e9;", u"A\u00e9"},
    // A short reference stops hexadecimal decoding for the rest of the text,
    // named references still decode.
    {u"&#x41;&#x0042;&amp;", u"&#x41;&#x0042;&"},
    {u"&#x12345;&#x0042;", u"&#x12345;&#x0042;"},
    {u"&#x0041", u"&#x0041"},
    // Four characters that are not all hexadecimal stay as written and do not
    // stop the decoding of later references.
    {u"&#xZZZZ;&#x0042;", u"&#xZZZZ;B"},
    {u"&unknown; & &am", u"&unknown; & &am"},
    {u"tail&", u"tail&"},
    // The text ends at a decoded U+0000.
    {u"ab&#x0000;cd", u"ab"},
};

TEST(XmlUnescape, DecodesReferencesInOneScan) {
  for (const UnescapeCase& c : kUnescapeCases) {
    SCOPED_TRACE(platform::ToUtf8(c.text));
    EXPECT_EQ(Unescape(c.text), c.decoded);
  }
}

TEST(XmlUnescape, RawAndEmptyTextsAreCopied) {
  EXPECT_EQ(Unescape(u"&amp;&#x0041;", 1), u"&amp;&#x0041;");
  BSTR out = nullptr;
  ASSERT_EQ(XmlUnescape(&out, u"", 0), ResultOk);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(SysStringLen(out), 0u);
  SysFreeString(out);
}

TEST(XmlUnescape, NullArgumentsAreRefused) {
  BSTR out = nullptr;
  EXPECT_EQ(XmlUnescape(nullptr, u"x", 0), ErrorBadPointer);
  EXPECT_EQ(XmlUnescape(&out, nullptr, 0), ErrorBadPointer);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
