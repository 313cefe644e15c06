/*
 * Pins the WBXML encoder and decoder to exact bytes, XML text and result codes. XML text becomes
 * bytes through Encode, and bytes become a result code plus XML text through Decode, so an encoder
 * test can check the bytes and then read them back. Decoder tests assemble documents from Ascii
 * and Join pieces, including truncated and malformed ones. A page argument picks the code page
 * that maps tokens to names, and 0 selects none. Tests about call order, reuse of one object or
 * ownership work on the encoder and decoder handles directly instead of going through Encode and
 * Decode.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RuvResultCodes.h"
#include "core/MemoryHelpers.h"
#include "core/wbxml/WbxmlCodePages.h"
#include "core/wbxml/WbxmlDecoder.h"
#include "core/wbxml/WbxmlEncoder.h"
#include "core/xml/XMLParser.h"
#include "platform/Text.h"
#include "testsupport/WbxmlTestCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char16_t kBookmark[] =
    u"<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"BOOKMARK\">"
    u"<PARM NAME=\"NAME\" VALUE=\"x\"/></CHARACTERISTIC></CHARACTERISTIC-LIST>";

// The header 03 01 6A is followed by 00, an empty string table. In a tag byte 0x80 announces
// attributes and 0x40 content, so 0x45 is tag 05 with children, 0xC6 is tag 06 with both and 0x87
// is tag 07 with attributes only. 0x7F stands for TYPE together with its value BOOKMARK, 0x15 for
// NAME="NAME", and 0x11 for VALUE alone, whose x follows inline as 03 78 00. The last three 01
// bytes close PARM's attributes, then CHARACTERISTIC, then the list.
const Bytes kBookmarkPage2 = {0x03, 0x01, 0x6A, 0x00, 0x45, 0xC6, 0x7F, 0x01, 0x87, 0x15,
                              0x11, 0x03, 0x78, 0x00, 0x01, 0x01, 0x01};

// String table entries and inline strings both end in a NUL, which the default adds. It counts
// towards offsets and lengths: "TYPE" takes five bytes.
Bytes Ascii(const std::string& text, bool terminated = true) {
  Bytes bytes(text.begin(), text.end());
  if (terminated) bytes.push_back(0);
  return bytes;
}

// Lets braced bytes and Ascii strings be mixed in document order. A braced part such as {0x01,
// 0x01} is a list of two bytes, not a count and a fill value, because vector prefers its
// initializer-list constructor.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Frees the BSTR but leaves the caller's reference to the document alone. A null text reads as an
// empty string. The checks are EXPECT_ because gtest's fatal ASSERT_ macros work only in functions
// that return void.
std::u16string XmlOf(IXMLDOMDocument2* document) {
  BSTR xml = nullptr;
  EXPECT_EQ(GetXmlDocumentText(document, &xml), ResultOk);
  std::u16string text = xml ? std::u16string(xml) : u"";
  SysFreeString(xml);
  return text;
}

// Encodes XML text with the page selected (0: none).
Bytes Encode(const char16_t* xml, uint32_t page) {
  const Bytes bytes = wbxmltest::EncodeXml(xml, page);
  EXPECT_FALSE(bytes.empty());
  return bytes;
}

// Holds the code and the tree together, since a decode that fails can still leave part of a
// document. The defaulted comparison needs both to match.
struct Decoded {
  uint32_t result;
  std::u16string xml;
  bool operator==(const Decoded&) const = default;
};

// Uses a new decoder for each call, so no read position or page carries over from an earlier case.
// The document is asked for whatever the decode answered, which is how the tests see partial
// trees; xml stays empty if there is none.
Decoded Decode(const Bytes& bytes, uint32_t page) {
  WbxmlDecoder* decoder = nullptr;
  EXPECT_EQ(WbxmlDecoderCreate(&decoder), ResultOk);
  EXPECT_EQ(WbxmlDecoderSetInput(decoder, bytes.data(), bytes.size()), ResultOk);
  // With page 0 no page call is made, and the public identifier in the header decides which names
  // are loaded.
  if (page != 0) {
    EXPECT_EQ(WbxmlDecoderSetCodePage(decoder, page), ResultOk);
  }
  Decoded decoded{WbxmlDecoderDecode(decoder), u""};
  IXMLDOMDocument2* document = nullptr;
  if (WbxmlDecoderGetDocument(decoder, &document) == ResultOk) {
    decoded.xml = XmlOf(document);
    document->Release();
  }
  EXPECT_EQ(WbxmlDecoderDestroy(decoder), ResultOk);
  return decoded;
}

// Sends the expected XML through the same DOM and serializer as decoded documents, so a comparison
// fails on content and not on how the literal happens to be written.
std::u16string Normalised(const char16_t* xml) {
  IXMLDOMDocument2* document = nullptr;
  EXPECT_EQ(LoadXmlDocumentText(&document, xml), ResultOk);
  const std::u16string text = XmlOf(document);
  document->Release();
  return text;
}

TEST(WbxmlEncoder, BookmarkWithCodePageGivesTheGoldenBytes) {
  const Bytes encoded = Encode(kBookmark, WbxmlCharacteristicPage);
  EXPECT_EQ(encoded, kBookmarkPage2);
  EXPECT_EQ(Decode(encoded, WbxmlCharacteristicPage).xml, Normalised(kBookmark));
}

// The six names with their NULs take 20, 15, 5, 5, 5 and 6 bytes, which gives the table length 56
// and the offsets 0, 20, 35, 40, 45 and 50. Literal tags carry the same flags as tokens: 0x44 has
// content, 0x84 attributes and 0xC4 both, each followed by the name's offset. Inside an attribute
// list 0x04 introduces a literal attribute name, and its value follows inline after 0x03.
TEST(WbxmlEncoder, BookmarkWithoutCodePageUsesLiteralsOnly) {
  const Bytes expected = Join({
      {0x03, 0x01, 0x6A, 56},
      Ascii("CHARACTERISTIC-LIST"), Ascii("CHARACTERISTIC"), Ascii("TYPE"), Ascii("PARM"), Ascii("NAME"),
      Ascii("VALUE"),
      {0x44, 0, 0xC4, 20, 0x04, 35, 0x03}, Ascii("BOOKMARK"), {0x01},
      {0x84, 40, 0x04, 45, 0x03}, Ascii("NAME"), {0x04, 50, 0x03}, Ascii("x"), {0x01},
      {0x01, 0x01},
  });
  const Bytes encoded = Encode(kBookmark, 0);
  EXPECT_EQ(encoded, expected);
  // Literal names need no tables to read back.
  EXPECT_EQ(Decode(encoded, 0).xml, Normalised(kBookmark));
}

// "Root" fills offsets 0 to 4 and "item" 5 to 9, so the table is 10 bytes long. ITEM adds no entry
// and points at offset 5 as well, which is why it comes back in lower case.
TEST(WbxmlEncoder, LiteralNamesAreStoredOnceAndCaseFoldsToTheFirstSpelling) {
  const Bytes encoded = Encode(u"<Root><item/><ITEM/></Root>", 0);
  const Bytes expected = Join({{0x03, 0x01, 0x6A, 10}, Ascii("Root"), Ascii("item"),
                               {0x44, 0, 0x04, 5, 0x04, 5, 0x01}});
  EXPECT_EQ(encoded, expected);
  EXPECT_EQ(Decode(encoded, 0).xml, u"<Root><item/><item/></Root>");
}

// The string-table length (here one name and its NUL) is the shortest
// multi-byte number: one byte up to 127, then seven bits a byte, most
// significant first.
TEST(WbxmlEncoder, StringTableLengthIsTheShortestMultiByteNumber) {
  struct LengthCase {
    size_t nameLength;
    Bytes lengthBytes;
  };
  // Each length is the name plus its NUL. 126 + 1 = 127 still fits in 0x7F, while 127 + 1 = 128
  // needs 0x81 0x00. 16383 fills two bytes as 0xFF 0x7F, and 16384 is the first to need three.
  const LengthCase cases[] = {{126, {0x7F}}, {127, {0x81, 0x00}}, {16382, {0xFF, 0x7F}}, {16383, {0x81, 0x80, 0x00}}};
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.nameLength);
    const std::string name(c.nameLength, 'n');
    const std::u16string xml = u"<" + platform::Utf8ToUtf16(name) + u"/>";
    const Bytes expected = Join({{0x03, 0x01, 0x6A}, c.lengthBytes, Ascii(name), {0x04, 0x00}});
    EXPECT_EQ(Encode(xml.c_str(), 0), expected);
  }
}

// The value gprs matches the table's VALUE="GPRS" and shrinks to the single token 0x49, so its
// lower case is lost. Other has no such row: it gets the plain VALUE token 0x11 and inline text,
// which keeps its spelling.
TEST(WbxmlEncoder, TableSpellingsWinOverTheDocumentsLetterCase) {
  const Bytes encoded = Encode(u"<characteristic-list><parm value=\"gprs\"/><PARM VALUE=\"Other\"/></characteristic-list>",
                               WbxmlCharacteristicPage);
  const Bytes expected = Join({{0x03, 0x01, 0x6A, 0x00, 0x45, 0x87, 0x49, 0x01, 0x87, 0x11, 0x03}, Ascii("Other"),
                               {0x01, 0x01}});
  EXPECT_EQ(encoded, expected);
  EXPECT_EQ(Decode(encoded, WbxmlCharacteristicPage).xml,
            u"<CHARACTERISTIC-LIST><PARM VALUE=\"GPRS\"/><PARM VALUE=\"Other\"/></CHARACTERISTIC-LIST>");
}

TEST(WbxmlEncoder, NonAsciiTextSurvivesAsUtf8) {
  const char16_t* xml = u"<CHARACTERISTIC-LIST><PARM NAME=\"NAME\" VALUE=\"Grüße 日本 \U0001F600\"/>"
                        u"<Notiz>Änderung</Notiz></CHARACTERISTIC-LIST>";
  const Bytes encoded = Encode(xml, WbxmlCharacteristicPage);
  const std::string utf8(encoded.begin(), encoded.end());
  // The literal is split before "e" because a hex escape takes every hex digit that follows, and
  // \x9Fe would be read as one character.
  EXPECT_NE(utf8.find("Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"), std::string::npos);
  EXPECT_EQ(Decode(encoded, WbxmlCharacteristicPage).xml, Normalised(xml));
}

// A new encoder already has output, a single 0 byte. An unknown page number is accepted without an
// error, encoding without a source answers ErrorNotInitialized, and a source without a root
// element answers ErrorUnexpected.
TEST(WbxmlEncoder, EdgesOfTheEntryPoints) {
  WbxmlEncoder* encoder = nullptr;
  ASSERT_EQ(WbxmlEncoderCreate(&encoder), ResultOk);
  uint8_t* block = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(WbxmlEncoderGetOutput(encoder, &block, &length), ResultOk);
  EXPECT_EQ(Bytes(block, block + length), Bytes{0x00});
  // The caller has to free the block that WbxmlEncoderGetOutput hands out.
  SafeHeapFree(block, false);
  EXPECT_EQ(WbxmlEncoderSetCodePage(encoder, 5), ResultOk);
  EXPECT_EQ(WbxmlEncoderEncode(encoder), ErrorNotInitialized);
  IXMLDOMDocument2* empty = CreateDomDocument();
  ASSERT_EQ(WbxmlEncoderSetSource(encoder, empty), ResultOk);
  EXPECT_EQ(WbxmlEncoderEncode(encoder), ErrorUnexpected);
  EXPECT_EQ(WbxmlEncoderGetOutput(encoder, nullptr, &length), ErrorBadPointer);
  EXPECT_EQ(WbxmlEncoderDestroy(encoder), ResultOk);
  empty->Release();
  EXPECT_EQ(WbxmlEncoderCreate(nullptr), ErrorBadHandle);
  EXPECT_EQ(WbxmlEncoderEncode(nullptr), ErrorBadHandle);
  EXPECT_EQ(WbxmlEncoderDestroy(nullptr), ErrorBadHandle);
}

// The second run must replace the first run's output; if it appended, the second block would be
// longer.
TEST(WbxmlEncoder, EncodingTwiceGivesTheSameBytes) {
  IXMLDOMDocument2* document = nullptr;
  ASSERT_EQ(LoadXmlDocumentText(&document, u"<a><b c=\"d\"/></a>"), ResultOk);
  WbxmlEncoder* encoder = nullptr;
  ASSERT_EQ(WbxmlEncoderCreate(&encoder), ResultOk);
  WbxmlEncoderSetSource(encoder, document);
  Bytes outputs[2];
  for (Bytes& output : outputs) {
    ASSERT_EQ(WbxmlEncoderEncode(encoder), ResultOk);
    uint8_t* block = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(WbxmlEncoderGetOutput(encoder, &block, &length), ResultOk);
    output.assign(block, block + length);
    SafeHeapFree(block, false);
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  WbxmlEncoderDestroy(encoder);
  document->Release();
}

TEST(WbxmlDecoder, MultiByteNumbersReadSevenBitsAtATime) {
  // A literal tag whose offset 0x81 0x01 (129) points past 129 bytes of padding.
  Bytes table(129, 'p');
  // The NUL ends the padding as a string of its own, so "deep" starts exactly at offset 129. With
  // its five bytes the table is 134 long, written 0x81 0x06: 1 * 128 + 6.
  table[128] = 0;
  const Bytes name = Ascii("deep");
  table.insert(table.end(), name.begin(), name.end());
  const Bytes document = Join({{0x03, 0x01, 0x6A, 0x81, 0x06}, table, {0x04, 0x81, 0x01}});
  EXPECT_EQ(Decode(document, 0).xml, u"<deep/>");
  // Five bytes with the top bit set end the number after the fifth: the sixth
  // byte is the charset and the string table follows.
  const Bytes longId = Join({{0x03, 0x80, 0x80, 0x80, 0x80, 0x81, 0x6A, 0x02}, Ascii("r"), {0x04, 0x00}});
  EXPECT_EQ(Decode(longId, 0).xml, u"<r/>");
}

// Identifier 1 names no document type, so a tag token such as 0x05 has no name to resolve to. A
// literal tag brings its name in the string table and decodes without any page.
TEST(WbxmlDecoder, UnknownPublicIdentifierNeedsLiteralTags) {
  EXPECT_EQ(Decode({0x03, 0x01, 0x6A, 0x00, 0x05}, 0).result, ErrorNotFound);
  const Bytes literal = Join({{0x03, 0x01, 0x6A, 0x02}, Ascii("r"), {0x04, 0x00}});
  EXPECT_EQ(Decode(literal, 0), (Decoded{ResultOk, u"<r/>"}));
  // An identifier without a map entry loads no page: tokens find no names.
  EXPECT_EQ(Decode({0x03, 0x05, 0x6A, 0x00, 0x05}, 0).result, ErrorNotFound);
}

TEST(WbxmlDecoder, StringTableOffsetsAddressStringStarts) {
  // The five table bytes are "a" at offset 0 and "bc" at offset 2. Offset 1 is the NUL of "a",
  // which starts no string and so answers ErrorNotFound.
  const Bytes header = {0x03, 0x01, 0x6A, 0x05, 0x61, 0x00, 0x62, 0x63, 0x00};
  EXPECT_EQ(Decode(Join({header, {0x44, 0x00, 0x04, 0x02, 0x01}}), 0).xml, u"<a><bc/></a>");
  EXPECT_EQ(Decode(Join({header, {0x04, 0x01}}), 0).result, ErrorNotFound);
}

// 0x47 is PARM with content, 0x07 an empty PARM and 0x87 a PARM with attributes. Text and child
// elements may be mixed, and their order is kept.
TEST(WbxmlDecoder, ContentTextAndChildren) {
  const Bytes header = {0x03, 0x01, 0x6A, 0x00};
  EXPECT_EQ(Decode(Join({header, {0x47, 0x03, 0x74, 0x00, 0x01}}), 2).xml, u"<PARM>t</PARM>");
  EXPECT_EQ(Decode(Join({header, {0x47, 0x03, 0x74, 0x00, 0x07, 0x01}}), 2).xml, u"<PARM>t<PARM/></PARM>");
  // A start token without prefix followed by END: the attribute has no value.
  EXPECT_EQ(Decode(Join({header, {0x87, 0x10, 0x01}}), 2).xml, u"<PARM NAME=\"\"/>");
  // ... and followed by another start token, which is read as the next attribute.
  EXPECT_EQ(Decode(Join({header, {0x87, 0x10, 0x49, 0x01}}), 2).xml, u"<PARM NAME=\"\" VALUE=\"GPRS\"/>");
}

// An element is attached once it is complete or its children follow: one
// that decoding leaves before then is not in the document.
TEST(WbxmlDecoder, DecodingThatStopsKeepsOnlyTheAttachedElements) {
  const Bytes header = {0x03, 0x01, 0x6A, 0x00};
  struct StopCase {
    const char* what;
    Bytes body;
    Decoded decoded;
  };
  // In the first two cases the empty PARM (0x07) is complete and stays, while the one opened by
  // 0x87 is lost inside its attribute list. With 47 03 74 the input ends within the text, before
  // PARM was attached. One NUL and a child 0x07 later, PARM is attached because its children
  // follow, so it survives with its text.
  const StopCase cases[] = {
      {"unknown attribute token", {0x45, 0x07, 0x87, 0x05, 0x01, 0x01},
       {ErrorNotFound, u"<CHARACTERISTIC-LIST><PARM/></CHARACTERISTIC-LIST>"}},
      {"end inside an attribute list", {0x45, 0x07, 0x87, 0x11, 0x03, 0x78},
       {ErrorBadArgument, u"<CHARACTERISTIC-LIST><PARM/></CHARACTERISTIC-LIST>"}},
      {"end inside a text", {0x45, 0x47, 0x03, 0x74}, {ErrorBadArgument, u"<CHARACTERISTIC-LIST/>"}},
      {"end among children", {0x45, 0x47, 0x03, 0x74, 0x00, 0x07},
       {ErrorBadArgument, u"<CHARACTERISTIC-LIST><PARM>t<PARM/></PARM></CHARACTERISTIC-LIST>"}},
      {"root refused", {0x85, 0x05, 0x01}, {ErrorNotFound, u""}},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Decode(Join({header, c.body}), 2), c.decoded);
  }
}

TEST(WbxmlDecoder, EntryPointsCheckTheirOrder) {
  WbxmlDecoder* decoder = nullptr;
  ASSERT_EQ(WbxmlDecoderCreate(&decoder), ResultOk);
  IXMLDOMDocument2* document = nullptr;
  EXPECT_EQ(WbxmlDecoderGetDocument(decoder, &document), ErrorNotInitialized);
  EXPECT_EQ(WbxmlDecoderDecode(decoder), ErrorNotInitialized);
  EXPECT_EQ(WbxmlDecoderSetInput(decoder, nullptr, 3), ErrorBadPointer);
  EXPECT_EQ(WbxmlDecoderSetCodePage(decoder, 5), ResultOk);
  ASSERT_EQ(WbxmlDecoderSetInput(decoder, kBookmarkPage2.data(), kBookmarkPage2.size()), ResultOk);
  // Page 5 did not select anything: the header's identifier 1 rules.
  EXPECT_EQ(WbxmlDecoderDecode(decoder), ErrorNotFound);
  // The input is set again because the failed decode has already moved the read position into the
  // document.
  ASSERT_EQ(WbxmlDecoderSetInput(decoder, kBookmarkPage2.data(), kBookmarkPage2.size()), ResultOk);
  ASSERT_EQ(WbxmlDecoderSetCodePage(decoder, 2), ResultOk);
  ASSERT_EQ(WbxmlDecoderDecode(decoder), ResultOk);
  IXMLDOMDocument2* first = nullptr;
  IXMLDOMDocument2* second = nullptr;
  ASSERT_EQ(WbxmlDecoderGetDocument(decoder, &first), ResultOk);
  ASSERT_EQ(WbxmlDecoderGetDocument(decoder, &second), ResultOk);
  // Each call hands out a separate document that the caller releases. The attribute set on the
  // first one below must not show up in the second.
  EXPECT_NE(first, second);
  EXPECT_EQ(XmlOf(first), XmlOf(second));
  IXMLDOMNode* root = nullptr;
  first->get_documentElement(&root);
  root->setAttribute(u"changed", u"1");
  root->Release();
  EXPECT_NE(XmlOf(first), XmlOf(second));
  first->Release();
  second->Release();
  EXPECT_EQ(WbxmlDecoderGetDocument(decoder, nullptr), ErrorBadPointer);
  EXPECT_EQ(WbxmlDecoderDestroy(decoder), ResultOk);
  EXPECT_EQ(WbxmlDecoderCreate(nullptr), ErrorBadHandle);
  EXPECT_EQ(WbxmlDecoderDecode(nullptr), ErrorBadHandle);
  EXPECT_EQ(WbxmlDecoderDestroy(nullptr), ErrorBadHandle);
}

// Two documents one after the other: the second decode reads on where the
// first ended, and its offsets address its own string table.
TEST(WbxmlDecoder, ASecondDocumentReadsItsOwnStringTable) {
  // The second table holds "b" at 0 and "long" at 2, seven bytes in all. Offset 2 starts no string
  // in the first document's table, so a table kept from there could not yield "long".
  const Bytes both = Join({{0x03, 0x01, 0x6A, 0x02}, Ascii("a"), {0x04, 0x00},
                           {0x03, 0x01, 0x6A, 0x07}, Ascii("b"), Ascii("long"), {0x44, 0x00, 0x04, 0x02, 0x01}});
  WbxmlDecoder* decoder = nullptr;
  ASSERT_EQ(WbxmlDecoderCreate(&decoder), ResultOk);
  ASSERT_EQ(WbxmlDecoderSetInput(decoder, both.data(), both.size()), ResultOk);
  for (const char16_t* expected : {u"<a/>", u"<b><long/></b>"}) {
    ASSERT_EQ(WbxmlDecoderDecode(decoder), ResultOk);
    IXMLDOMDocument2* document = nullptr;
    ASSERT_EQ(WbxmlDecoderGetDocument(decoder, &document), ResultOk);
    EXPECT_EQ(XmlOf(document), expected);
    document->Release();
  }
  EXPECT_EQ(WbxmlDecoderDestroy(decoder), ResultOk);
}

// Documents with many distinct names (a long string table) and elements with
// many attributes read back as they were, names folded to their first
// spelling.
TEST(WbxmlCodec, LargeDocumentsRoundTrip) {
  struct LargeCase {
    const char* what;
    std::u16string xml;
    std::u16string decoded;
  };
  std::u16string names = u"<list>";
  std::u16string attributes = u"<element";
  std::u16string folded = u"<list>";
  std::u16string foldedBack = u"<list>";
  // The entry names with their NULs and "list" come to 31895 bytes. That is above 16383, so the
  // table length and the later offsets need three-byte numbers.
  for (int i = 0; i < 3000; ++i) {
    const std::u16string number = platform::Utf8ToUtf16(std::to_string(i));
    names += u"<entry-" + number + u">t" + number + u"</entry-" + number + u">";
    attributes += u" attribute-" + number + u"=\"value " + number + u"\"";
    folded += u"<Name-" + number + u"/><NAME-" + number + u"/>";
    foldedBack += u"<Name-" + number + u"/><Name-" + number + u"/>";
  }
  const LargeCase cases[] = {
      {"distinct literal names", names + u"</list>", Normalised((names + u"</list>").c_str())},
      {"attributes on one element", attributes + u"/>", Normalised((attributes + u"/>").c_str())},
      {"names differing in case", folded + u"</list>", foldedBack + u"</list>"},
  };
  for (const LargeCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t page : {0u, WbxmlCharacteristicPage}) {
      const Decoded decoded = Decode(Encode(c.xml.c_str(), page), page);
      EXPECT_EQ(decoded.result, ResultOk);
      // On a mismatch EXPECT_EQ would print both documents, which have thousands of elements or
      // attributes; this reports the condition alone.
      EXPECT_TRUE(decoded.xml == c.decoded);
    }
  }
}

// Both documents end with the END byte that closes the root, so even the longest cut, one byte
// short, leaves the root open. Page 2 does no harm to the literal document, whose names come from
// its own string table.
TEST(WbxmlDecoder, EveryTruncationAnswersAnErrorCode) {
  const Bytes literal = Encode(kBookmark, 0);
  for (const Bytes* whole : {&kBookmarkPage2, &literal}) {
    for (size_t length = 1; length < whole->size(); ++length) {
      SCOPED_TRACE(length);
      const Bytes cut(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(length));
      EXPECT_EQ(Decode(cut, 2).result, ErrorBadArgument);
    }
  }
}

// Input whose structure is broken answers ErrorBadArgument. The last case is well formed as bytes,
// but an XML name cannot contain a space, and it answers ErrorNotFound instead.
TEST(WbxmlDecoder, MalformedDocumentsAreRefused) {
  const Bytes header = {0x03, 0x01, 0x6A};
  // A string table longer than the input.
  EXPECT_EQ(Decode(Join({header, {0x7F, 0x61, 0x00}}), 2).result, ErrorBadArgument);
  // A body that starts with END.
  EXPECT_EQ(Decode(Join({header, {0x00, 0x01}}), 2).result, ErrorBadArgument);
  // An inline name without its terminator.
  EXPECT_EQ(Decode(Join({header, {0x00, 0x03, 0x61, 0x62}}), 2).result, ErrorBadArgument);
  // Nesting deeper than the bound.
  Bytes deep = Join({header, {0x00}});
  deep.insert(deep.end(), kWbxmlMaxDepth + 2, 0x47);
  EXPECT_EQ(Decode(deep, 2).result, ErrorBadArgument);
  // A name the DOM refuses.
  EXPECT_EQ(Decode(Join({header, {0x00, 0x03}, Ascii("bad name")}), 2).result, ErrorNotFound);
}

}  // namespace
