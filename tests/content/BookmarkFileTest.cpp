// The bookmark file through the DOM and the WBXML codec: the phone's bytes for
// one bookmark, the variants of files the phone may hold, every truncation,
// and the record helpers the bookmark classes share.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RuvResultCodes.h"
#include "content/BookmarkRecord.h"
#include "content/qel/BookmarkFile.h"
#include "platform/Owners.h"
#include "platform/Text.h"
#include "sim/phone/BookmarkFiles.h"

namespace {

// Copies by range, not as a C string, so the 0x00 bytes inside a WBXML document survive.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void. After a
// failed encode the test goes on with whatever bytes there are.
std::vector<uint8_t> Encoded(const char16_t* title, const char16_t* url) {
  std::vector<uint8_t> bytes;
  EXPECT_EQ(BookmarkFile::Encode(title, url, bytes), ResultOk);
  return bytes;
}

// titleNull is taken from the BSTR itself, so a test can tell a title that was never handed out
// from an empty one.
struct Read {
  uint32_t result;
  bool hasBookmark;
  std::string title;
  std::string url;
  bool titleNull;
};

// The owners take over both strings before HasBookmark is asked, so the tests also rely on the
// flag outlasting the release.
Read Decode(const std::vector<uint8_t>& bytes) {
  BookmarkFile file;
  const uint32_t result = file.Decode(bytes.data(), bytes.size());
  const platform::BstrOwner title(file.ReleaseTitle());
  const platform::BstrOwner url(file.ReleaseUrl());
  return {result, file.HasBookmark(), platform::ToUtf8(title.get()), platform::ToUtf8(url.get()), !title};
}

TEST(BookmarkFile, WritesTheLayoutOfTheTable) {
  // In WBXML a tag byte carries 0x40 when content follows and 0x80 when attributes follow. So 0x87
  // is a PARM with attributes alone, and the 0x01 after its value ends the attribute list, with no
  // further end byte for the element. The last two 0x01 close the characteristic and the list.
  const std::vector<uint8_t> expected = {
      0x03, 0x01, 0x6A, 0x00,                                      // version 3, id 1, UTF-8, no string table
      0x45,                                                        // CHARACTERISTIC-LIST
      0xC6, 0x7F, 0x01,                                            // CHARACTERISTIC TYPE="BOOKMARK"
      0x87, 0x15, 0x11, 0x03, 'N', 'e', 'w', 's', 0x00, 0x01,      // PARM NAME="NAME" VALUE="News"
      0x87, 0x17, 0x11, 0x03, 'h', 't', 't', 'p', ':', '/', '/', 'n', '.', 'e', 'x', 0x00, 0x01,
      0x87, 0x10, 0x03, 0x49, 0x43, 0x4F, 0x4E, 0x00, 0x11, 0x03, 0x00, 0x01,  // PARM NAME="ICON" VALUE=""
      0x01, 0x01};
  EXPECT_EQ(Encoded(u"News", u"http://n.ex"), expected);
  // The phone's own files are these bytes too.
  EXPECT_EQ(Bytes(sim::BookmarkFileBytes("News", "http://n.ex")), expected);
}

TEST(BookmarkFile, RoundTripsTitlesAndUrls) {
  struct Case {
    const char* why;
    std::string title;
    std::string url;
  };
  // The last character of the non-ASCII title, F0 9F 98 80, is U+1F600: two UTF-16 units (D83D
  // DE00) on the way in, which must come back as one four-byte sequence.
  const Case cases[] = {
      {"plain ASCII", "Quenor", "http://www.quenor.example/"},
      {"non-ASCII text as UTF-8", "Caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80", "http://xn--caf-dma.example/"},
      {"characters XML escapes", "a < b & \"c\" 'd' > e", "http://x.example/?a=1&b=<2>"},
      {"a long title", std::string(2000, 't'), "http://long.example/" + std::string(3000, 'p')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The temporary UTF-16 strings live until the end of the whole expression, so their c_str()
    // pointers hold while Encode runs.
    const Read read = Decode(Encoded(platform::Utf8ToUtf16(c.title).c_str(), platform::Utf8ToUtf16(c.url).c_str()));
    EXPECT_EQ(read.result, ResultOk);
    EXPECT_TRUE(read.hasBookmark);
    EXPECT_EQ(read.title, c.title);
    EXPECT_EQ(read.url, c.url);
  }
}

// Such a value does not keep its letter case: "gprs" goes out as the token 0x49 and comes back as
// "GPRS".
TEST(BookmarkFile, WritesAValuePrefixAsItsTokenAndReadsTheTablesSpelling) {
  const std::vector<uint8_t> bytes = Encoded(u"gprs", u"Auto");

  // The prefix's token stands for the VALUE attribute and its value at once.
  const std::vector<uint8_t> nameParm = {0x87, 0x15, 0x49, 0x01};
  // 0x6A is also the charset byte in the header, so the search is for the whole PARM and not for
  // the token alone.
  const std::vector<uint8_t> urlParm = {0x87, 0x17, 0x6A, 0x01};
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), nameParm.begin(), nameParm.end()), bytes.end());
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), urlParm.begin(), urlParm.end()), bytes.end());
  const Read read = Decode(bytes);
  EXPECT_EQ(read.title, "GPRS");
  EXPECT_EQ(read.url, "AUTO");
}

TEST(BookmarkFile, WritesMissingTextsEmpty) {
  const Read read = Decode(Encoded(nullptr, nullptr));
  EXPECT_EQ(read.result, ResultOk);
  EXPECT_TRUE(read.hasBookmark);
  EXPECT_EQ(read.title, "");
  EXPECT_EQ(read.url, "");
}

// The result is ResultOk in every case, so only HasBookmark tells a bookmark from some other
// well-formed file. It follows the characteristic's type, not its parameters: none at all still
// counts, while the NAME "Gateway" under another type is not handed out.
TEST(BookmarkFile, ReadsTheFilesAPhoneMayHold) {
  struct Case {
    const char* why;
    std::string bytes;
    bool hasBookmark;
    std::string title;
    std::string url;
  };
  const Case cases[] = {
      {"names in another letter case",
       sim::BookmarkFileBytes({{"name", "Lower"}, {"Url", "http://l.example/"}, {"icon", ""}}), true, "Lower",
       "http://l.example/"},
      {"a later parameter replaces an earlier one",
       sim::BookmarkFileBytes({{"NAME", "first"}, {"URL", "http://1/"}, {"NAME", "second"}, {"URL", "http://2/"}}),
       true, "second", "http://2/"},
      {"other parameters are passed over",
       sim::BookmarkFileBytes({{"ICON", "x.gif"}, {"URL", "http://u/"}, {"COLOR", "red"}, {"NAME", "T"}}), true, "T",
       "http://u/"},
      {"only a URL", sim::BookmarkFileBytes({{"URL", "http://u/"}}), true, "", "http://u/"},
      {"no parameters", sim::BookmarkFileBytes(std::vector<sim::BookmarkParm>{}), true, "", ""},
      {"a characteristic of another type", sim::BookmarkFileBytes({{"NAME", "Gateway"}}, false), false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Read read = Decode(Bytes(c.bytes));
    EXPECT_EQ(read.result, ResultOk);
    EXPECT_EQ(read.hasBookmark, c.hasBookmark);
    EXPECT_EQ(read.title, c.title);
    EXPECT_EQ(read.url, c.url);
  }
}

// Every cut of a good file fails with the decoder's code and hands out nothing,
// also where the part before the cut would decode to a bookmark with a title.
TEST(BookmarkFile, AnswersTheDecodersCodeForEveryTruncation) {
  const std::string whole = sim::BookmarkFileBytes("Cut here", "http://cut.example/");
  // Length 0 passes a size of zero with a data pointer that may be null. The longest cut lacks
  // just the final 0x01 and must fail as well.
  for (size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    const Read read = Decode(Bytes(whole.substr(0, length)));
    EXPECT_NE(read.result, ResultOk);
    EXPECT_FALSE(read.hasBookmark);
    EXPECT_TRUE(read.titleNull);
  }
}

TEST(BookmarkFile, AnswersTheDecodersCodeForBytesThatAreNoDocument) {
  // The second input is a header announcing a string table of 5 bytes, with nothing after it.
  for (const std::string& bytes : {std::string("not wbxml at all"), std::string("\x03\x01\x6A\x05", 4)}) {
    EXPECT_NE(Decode(Bytes(bytes)).result, ResultOk);
  }
}

TEST(BookmarkRecord, IsValidWithTitleAndUrl) {
  // The owners keep both strings alive for the whole test; the cases and records only borrow the
  // pointers.
  const platform::BstrOwner text(SysAllocString(u"x"));
  const platform::BstrOwner empty(SysAllocString(u""));
  struct Case {
    BSTR title;
    BSTR url;
    uint32_t result;
  };
  // An empty BSTR is not null, so null and zero length are tried separately for each text.
  const Case cases[] = {
      {text.get(), text.get(), ResultOk},       {nullptr, text.get(), ErrorBadArgument},
      {text.get(), nullptr, ErrorBadArgument},  {empty.get(), text.get(), ErrorBadArgument},
      {text.get(), empty.get(), ErrorBadArgument},
  };
  for (const Case& c : cases) {
    // The size is not looked at.
    CA_BOOKMARK_DATA record{7, 0, c.title, c.url, nullptr};
    // The last member is null in every row, so the ResultOk row also shows that it is not
    // required.
    EXPECT_EQ(CheckBookmarkRecord(&record), c.result);
  }
}

TEST(BookmarkRecord, CopiesAnsiText) {
  // The bytes are read as Windows-1252, where 0x80 is the euro sign; Latin-1 would give the
  // control character U+0080.
  const platform::BstrOwner copy(AllocBstrFromAnsi("Caf\xE9 \x80"));
  EXPECT_EQ(std::u16string(copy.get()), u"Caf\u00e9 \u20ac");
  // SysStringLen reads the stored length, while the comparison above stops at the terminator, so a
  // wrongly sized allocation shows only here.
  EXPECT_EQ(SysStringLen(copy.get()), 6u);
  EXPECT_EQ(AllocBstrFromAnsi(nullptr), nullptr);
  const platform::BstrOwner empty(AllocBstrFromAnsi(""));
  // Null text gives null, but empty text gives a real BSTR. SysStringLen answers 0 for null too,
  // so the length check alone would not notice the difference.
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty.get()), 0u);
}

}  // namespace
