// The converter's bookmark kind: round trips of the record, the text it
// writes, texts of other writers in the line forms the versit kinds accept,
// malformed texts and unusable arguments.
#include <gtest/gtest.h>

#include <string>

#include "crandel/ConverterText.h"
#include "platform/Owners.h"
#include "platform/Text.h"
#include "sim/crandel/Conversions.h"
#include "sim/crandel/VBookmark.h"

namespace {

using crandel_test::ConverterText;

// Starts with the right size and null strings, so the destructor can free it after any outcome: a
// good read, a refused one or none. The status is not checked here; the free call has its own test
// below.
struct ConverterRecord {
  CA_BOOKMARK_DATA data{sizeof(CA_BOOKMARK_DATA), 0, nullptr, nullptr, nullptr};
  ~ConverterRecord() { sim::crandel::FreeRecordData(CrandelKindBookmark, &data); }
};

// Takes the bare record instead of its owner, so that a test can also pass one with a wrong size.
// The converter gets the string's own bytes, and the cast only satisfies the non-const pointer
// member.
int32_t Read(const std::string& text, CA_BOOKMARK_DATA& record) {
  const VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(text.size()),
                           reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()))};
  return sim::crandel::FromVersit(CrandelKindBookmark, &versit, &record);
}

// A null string gets a marker of its own, so expecting u"" also demands that the reader made an
// empty string and did not leave null. SysStringLen gives the stored length, so the whole string
// is compared.
std::u16string TextOf(BSTR text) { return text == nullptr ? u"<null>" : std::u16string(text, SysStringLen(text)); }

struct RoundTrip {
  const char* why;
  std::u16string title;
  std::u16string url;
};
// The last character of the non-ASCII title lies outside the basic plane and takes two UTF-16
// units, which must come back as the same pair. The padding case has spaces at both ends, which
// neither folding nor trimming may eat.
const RoundTrip kRoundTrips[] = {
    {"plain", u"Quenor", u"http://www.quenor.example/"},
    {"non-ASCII", u"Caf\u00e9 \u2014 \u6771\u4eac \U0001F600", u"http://\u00fcber.example/\u00e4"},
    {"long, folded into several lines", std::u16string(300, u'x'), u"http://long.example/" + std::u16string(500, u'p')},
    {"reserved characters", u"a;b\\c:d,e=f", u"http://x.example/p;q?a=1&b=2#f"},
    {"line breaks and padding", u"  two\r\nlines  ", u"http://x.example/ "},
    {"empty", u"", u""},
};

TEST(VBookmark, RoundTripsTitleAndUrl) {
  for (const RoundTrip& c : kRoundTrips) {
    SCOPED_TRACE(c.why);
    // The owners keep the strings; the record below only borrows their pointers and must not be
    // passed to the free call.
    const platform::BstrOwner title(SysAllocStringLen(c.title.data(), static_cast<UINT>(c.title.size())));
    const platform::BstrOwner url(SysAllocStringLen(c.url.data(), static_cast<UINT>(c.url.size())));
    const CA_BOOKMARK_DATA record{sizeof(CA_BOOKMARK_DATA), 0, title.get(), url.get(), nullptr};
    ConverterText text;
    ASSERT_EQ(sim::crandel::ToVersit(CrandelKindBookmark, &record, &text.data), CrandelStatusOk);
    // Steps from one CRLF to the next and measures what lies between, without the CRLF itself.
    // "TITLE:" with 300 letters is 306 characters, so at 76 a line it needs at least five lines.
    for (size_t start = 0, end; (end = text.Text().find("\r\n", start)) != std::string::npos; start = end + 2) {
      EXPECT_LE(end - start, 76u) << "a line within the line limit";
    }
    ConverterRecord back;
    ASSERT_EQ(Read(text.Text(), back.data), CrandelStatusOk);
    EXPECT_EQ(TextOf(back.data.title), c.title);
    EXPECT_EQ(TextOf(back.data.url), c.url);
    EXPECT_EQ(back.data.third, nullptr);
  }
}

// Pins the exact bytes, which a round trip cannot do, since a writer and a reader that share a
// mistake still agree. The accented letter U+00E9 is C3 A9 in UTF-8 and so =C3=A9, the semicolon
// gets a backslash, and the plain ASCII URL needs no parameters.
TEST(VBookmark, WritesTheExpectedText) {
  const platform::BstrOwner title(SysAllocString(u"Caf\u00e9; bar"));
  const platform::BstrOwner url(SysAllocString(u"http://x.example/"));
  const CA_BOOKMARK_DATA record{sizeof(CA_BOOKMARK_DATA), 0, title.get(), url.get(), nullptr};
  ConverterText text;
  ASSERT_EQ(sim::crandel::ToVersit(CrandelKindBookmark, &record, &text.data), CrandelStatusOk);
  EXPECT_EQ(text.Text(),
            "BEGIN:VBOOKMARK\r\n"
            "VERSION:1.0\r\n"
            "TITLE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Caf=C3=A9\\; bar\r\n"
            "URL:http://x.example/\r\n"
            "END:VBOOKMARK\r\n");
  EXPECT_EQ(text.data.text[text.data.length], 0) << "the text also ends in a zero";
}

// Null strings still get their lines, with nothing after the colon. Null and empty therefore look
// alike in the text, and the reader makes empty strings of both.
TEST(VBookmark, WritesMissingStringsEmpty) {
  const CA_BOOKMARK_DATA record{sizeof(CA_BOOKMARK_DATA), 0, nullptr, nullptr, nullptr};
  ConverterText text;
  ASSERT_EQ(sim::crandel::ToVersit(CrandelKindBookmark, &record, &text.data), CrandelStatusOk);
  EXPECT_NE(text.Text().find("\r\nTITLE:\r\nURL:\r\n"), std::string::npos) << text.Text();
}

struct OtherWriter {
  const char* why;
  std::string text;
  std::u16string title;
  std::u16string url;
};
// Unfolding removes only the line break and keeps the white space after it, so the tab stays in
// the URL. In quoted-printable a "=" at the line end joins the next line without it. A missing
// version is accepted, names match in either case, and a repeated property overwrites the earlier
// value.
const OtherWriter kOtherWriters[] = {
    {"bare line feeds, lower-case names and no version", "begin:vbookmark\nTitle:News\nurl:http://n/\nend:vbookmark\n",
     u"News", u"http://n/"},
    {"carriage returns only", "BEGIN:VBOOKMARK\rTITLE:News\rURL:http://n/\rEND:VBOOKMARK\r", u"News", u"http://n/"},
    {"folded lines", "BEGIN:VBOOKMARK\r\nTITLE:Long\r\n title\r\nURL:http://n/\r\n\tpath\r\nEND:VBOOKMARK\r\n",
     u"Long title", u"http://n/\tpath"},
    {"quoted-printable in ISO 8859-1 with a soft line break",
     "BEGIN:VBOOKMARK\r\nTITLE;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Caf=E9 =\r\nau lait\r\n"
     "URL:http://c/\r\nEND:VBOOKMARK\r\n",
     u"Caf\u00e9 au lait", u"http://c/"},
    {"a bare QUOTED-PRINTABLE, a group prefix and UTF-8",
     "BEGIN:VBOOKMARK\nitem1.TITLE;QUOTED-PRINTABLE;CHARSET=UTF-8:=C3=A9t=C3=A9\nURL;CHARSET=UTF-8:http://\xC3\xA9/\n"
     "END:VBOOKMARK\n",
     u"\u00e9t\u00e9", u"http://\u00e9/"},
    {"8-bit text without a character set", "BEGIN:VBOOKMARK\nTITLE;ENCODING=8BIT:\xC3\xBC\nURL:u\nEND:VBOOKMARK\n",
     u"\u00fc", u"u"},
    {"properties of others, blank lines, later values replace earlier ones",
     "BEGIN:VBOOKMARK\r\n\r\nX-ICON:star\r\nTITLE:first\r\nURL:http://1/\r\nTITLE:second\r\nURL:http://2/\r\n"
     "END:VBOOKMARK\r\n",
     u"second", u"http://2/"},
    {"an escaped semicolon", "BEGIN:VBOOKMARK\nTITLE:a\\;b\nURL:http://x/;y\nEND:VBOOKMARK\n", u"a;b", u"http://x/;y"},
    {"no title nor URL", "BEGIN:VBOOKMARK\r\nVERSION:1.0\r\nEND:VBOOKMARK\r\n", u"", u""},
};

TEST(VBookmark, ReadsTextOfOtherWriters) {
  for (const OtherWriter& c : kOtherWriters) {
    SCOPED_TRACE(c.why);
    ConverterRecord record;
    ASSERT_EQ(Read(c.text, record.data), CrandelStatusOk);
    EXPECT_EQ(TextOf(record.data.title), c.title);
    EXPECT_EQ(TextOf(record.data.url), c.url);
  }
}

TEST(VBookmark, AnswersMalformedForTextThatIsNoBookmark) {
  // Several cases carry a good TITLE before the fault, so the null checks in the loop show that
  // values already read are not handed out. A version may be missing but not differ from 1.0, and
  // nothing may follow the end line.
  const std::pair<const char*, std::string> cases[] = {
      {"only blank lines", "\r\n \r\n"},
      {"no end", "BEGIN:VBOOKMARK\r\nTITLE:x\r\n"},
      {"another component", "BEGIN:VCARD\r\nTITLE:x\r\nEND:VCARD\r\n"},
      {"ends of another component", "BEGIN:VBOOKMARK\r\nTITLE:x\r\nEND:VCARD\r\n"},
      {"a nested component", "BEGIN:VBOOKMARK\r\nBEGIN:VBOOKMARK\r\nEND:VBOOKMARK\r\nEND:VBOOKMARK\r\n"},
      {"another version", "BEGIN:VBOOKMARK\r\nVERSION:2.1\r\nEND:VBOOKMARK\r\n"},
      {"a line without a colon", "BEGIN:VBOOKMARK\r\nTITLE News\r\nEND:VBOOKMARK\r\n"},
      {"a property without a name", "BEGIN:VBOOKMARK\r\n:News\r\nEND:VBOOKMARK\r\n"},
      {"a broken escape", "BEGIN:VBOOKMARK\r\nTITLE;ENCODING=QUOTED-PRINTABLE:=ZZ\r\nEND:VBOOKMARK\r\n"},
      {"an encoding not known", "BEGIN:VBOOKMARK\r\nURL;ENCODING=BASE64:aHR0cA==\r\nEND:VBOOKMARK\r\n"},
      {"text after the bookmark", "BEGIN:VBOOKMARK\r\nEND:VBOOKMARK\r\nTITLE:late\r\n"},
  };
  for (const auto& [why, text] : cases) {
    SCOPED_TRACE(why);
    ConverterRecord record;
    EXPECT_EQ(Read(text, record.data), CrandelStatusMalformedText);
    EXPECT_EQ(record.data.title, nullptr);
    EXPECT_EQ(record.data.url, nullptr);
  }
}

TEST(VBookmark, RefusesUnusableArguments) {
  CA_BOOKMARK_DATA record{sizeof(CA_BOOKMARK_DATA), 0, nullptr, nullptr, nullptr};
  ConverterText text;
  EXPECT_EQ(sim::crandel::ToVersit(CrandelKindBookmark, nullptr, &text.data), CrandelStatusBadArgument);
  EXPECT_EQ(sim::crandel::ToVersit(CrandelKindBookmark, &record, nullptr), CrandelStatusBadArgument);
  // 23 is not the size of VERSIT_DATA, so the writer must refuse the output structure before it
  // fills it.
  VERSIT_DATA wrongSize{23, 0, 0, nullptr};
  EXPECT_EQ(sim::crandel::ToVersit(CrandelKindBookmark, &record, &wrongSize), CrandelStatusBadArgument);
  CA_BOOKMARK_DATA wrongRecord{31, 0, nullptr, nullptr, nullptr};
  EXPECT_EQ(sim::crandel::ToVersit(CrandelKindBookmark, &wrongRecord, &text.data), CrandelStatusBadArgument);
  // Still null after a refused record, so there is nothing to release.
  EXPECT_EQ(text.data.text, nullptr);

  EXPECT_EQ(sim::crandel::FromVersit(CrandelKindBookmark, nullptr, &record), CrandelStatusBadArgument);
  // Gives the empty input a valid pointer, so that its zero length is the only ground for refusal.
  uint8_t nothing = 0;
  const VERSIT_DATA empty{sizeof(VERSIT_DATA), 0, 0, &nothing};
  EXPECT_EQ(sim::crandel::FromVersit(CrandelKindBookmark, &empty, &record), CrandelStatusBadArgument);
  // The text is a complete bookmark; only the record's size of 31 can be at fault.
  EXPECT_EQ(Read("BEGIN:VBOOKMARK\r\nEND:VBOOKMARK\r\n", wrongRecord), CrandelStatusBadArgument);
  EXPECT_EQ(sim::crandel::FreeRecordData(CrandelKindBookmark, &wrongRecord), CrandelStatusBadArgument);
  EXPECT_EQ(sim::crandel::FreeRecordData(CrandelKindBookmark, nullptr), CrandelStatusBadArgument);
}

TEST(VBookmark, FreeReleasesWhatTheReaderMade) {
  // A bare record without the owning wrapper, since the test makes the free calls itself and looks
  // at the record between them.
  CA_BOOKMARK_DATA record{sizeof(CA_BOOKMARK_DATA), 0, nullptr, nullptr, nullptr};
  ASSERT_EQ(Read("BEGIN:VBOOKMARK\nTITLE:t\nURL:u\nEND:VBOOKMARK\n", record), CrandelStatusOk);
  EXPECT_EQ(sim::crandel::FreeRecordData(CrandelKindBookmark, &record), CrandelStatusOk);
  EXPECT_EQ(record.title, nullptr);
  EXPECT_EQ(record.url, nullptr);
  // The first call set the pointers to null, so the second has nothing to release and still
  // answers Ok. Callers may therefore free a record twice.
  EXPECT_EQ(sim::crandel::FreeRecordData(CrandelKindBookmark, &record), CrandelStatusOk) << "nothing left to free";
}

}  // namespace
