/*
 * Checks the decoding of MMS headers and the helpers around it: character set lookup, value
 * lengths, suffix removal and the walk over addresses. The golden table pairs each PDU with the
 * expected return value and a function that inspects the decoded header. The decoder returns the
 * number of octets up to the end of the content type, which closes the header, or
 * MmsMalformedHeader. A refused PDU still leaves the fields read before the bad spot in the
 * header, and some rows check them.
 */
#include "content/vor/MMSCodec2.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testsupport/MmsPdus.h"

using namespace mms_test;

namespace {

// Decodes from a buffer of exactly the PDU's size, so that a read past the
// given length is a heap overflow under the sanitizer.
int32_t Decode(const Bytes& pdu, CMMSHeader& header) {
  const Bytes exact(pdu.begin(), pdu.end());
  return CMMSCodec2().DecodeHeader(exact.data(), static_cast<int32_t>(exact.size()), &header);
}

int32_t Size(const Bytes& bytes) { return static_cast<int32_t>(bytes.size()); }

// A header of the message type, then `fields`, then a one-octet content type.
Bytes WithFields(std::initializer_list<Bytes> fields) {
  // 0x8C is the message type field and the closing 0x84 the content type field. The 0x84 in second
  // place is a value, so the same octet has two meanings by position.
  Bytes pdu{0x8C, 0x84};
  for (const Bytes& field : fields) pdu.insert(pdu.end(), field.begin(), field.end());
  pdu.insert(pdu.end(), {0x84, 0xA3});
  return pdu;
}

std::u16string Wide(const MmsWideText& text) { return text.value_or(u"<null>"); }
std::string Narrow(const MmsByteText& text) { return text.value_or("<null>"); }

struct GoldenCase {
  const char* what;
  Bytes pdu;
  // 0 stands for the whole length of the PDU, which spares the rows from counting octets. A row
  // needs a real number where body octets follow the header.
  int32_t result;
  // May be null where the return value alone matters.
  std::function<void(const CMMSHeader&)> check;
};

// Must stay above kGoldenCases, which copies it and takes its size during initialization.
const Bytes kRetrieved = RetrievedHeader(0x5F5E1000);

// Z ends its text with a zero octet, and sized values count it: a From of length 5 is one token
// octet, "+11" and the zero. Character sets of one octet have the top bit set, so 0xEA is 106.
// Longer ones carry their own length: 0x02, 0x07, 0xEA is 0x07EA, or 2026.
const GoldenCase kGoldenCases[] = {
    {"a received message with multipart.related, Start and Type",
     kRetrieved,
     Size(kRetrieved),
     [](const CMMSHeader& h) {
       EXPECT_EQ(h.messageType, 0x84);
       EXPECT_EQ(Narrow(h.transactionId), "T-17");
       EXPECT_EQ(h.mmsVersion, 0x92);
       EXPECT_EQ(Wide(h.from), u"+4912345");
       EXPECT_EQ(h.date, 0x5F5E1000u);
       ASSERT_EQ(h.to.size(), 2u);
       EXPECT_EQ(Wide(h.to[0]), u"+4967890");
       EXPECT_EQ(Wide(h.to[1]), u"bob@example.org");
       EXPECT_EQ(Wide(h.subject), u"Hello");
       EXPECT_EQ(h.contentType, 0xB3);
       EXPECT_EQ(Narrow(h.start), "<s1>");
       EXPECT_EQ(Narrow(h.type), "application/smil");
     }},
    {"the message type and nothing more", {0x8C, 0x80}, MmsMalformedHeader,
     [](const CMMSHeader& h) { EXPECT_EQ(h.messageType, 0x80); }},
    {"a first octet other than the message type", {0x8D, 0x90, 0x84, 0xA3}, MmsMalformedHeader,
     [](const CMMSHeader& h) { EXPECT_EQ(h.mmsVersion, 0); }},
    {"a second From replaces the first",
     WithFields({{0x89, 0x05, 0x80}, Z("+11"), {0x89, 0x05, 0x80}, Z("+22")}), 0,
     [](const CMMSHeader& h) { EXPECT_EQ(Wide(h.from), u"+22"); }},
    {"an insert-address token clears an earlier From",
     WithFields({{0x89, 0x05, 0x80}, Z("+11"), {0x89, 0x01, 0x81}}), 0,
     [](const CMMSHeader& h) { EXPECT_FALSE(h.from); }},
    {"a From of length 0 has no address", WithFields({{0x89, 0x00}}), 0,
     [](const CMMSHeader& h) { EXPECT_FALSE(h.from); }},
    {"a From address is UTF-8", WithFields({{0x89, 0x05, 0x80}, Z("x\xC3\xA9")}), 0,
     [](const CMMSHeader& h) { EXPECT_EQ(Wide(h.from), u"x\u00E9"); }},
    {"a subject holding the address-type suffix is cut there",
     WithFields({{0x96}, Z("Re/TYPE=PLMN: news")}), 0,
     [](const CMMSHeader& h) { EXPECT_EQ(Wide(h.subject), u"Re"); }},
    {"the suffix is matched in its exact case", WithFields({{0x97}, Z("+1/type=plmn")}), 0,
     [](const CMMSHeader& h) { EXPECT_EQ(Wide(h.to.at(0)), u"+1/type=plmn"); }},
    {"character set 106 is UTF-8", WithFields({{0x96, 0x05, 0xEA}, Z("\xE2\x82\xAC")}), 0,
     [](const CMMSHeader& h) { EXPECT_EQ(Wide(h.subject), u"\u20AC"); }},
    {"an unknown character set is the ANSI code page", WithFields({{0x96, 0x03, 0x81}, Z("\x80")}), 0,
     [](const CMMSHeader& h) { EXPECT_EQ(Wide(h.subject), u"\u20AC"); }},
    {"ISO-8859-1 is not the ANSI code page", WithFields({{0x96, 0x03, 0x84}, Z("\x80")}), 0,
     [](const CMMSHeader& h) { EXPECT_EQ(Wide(h.subject), u"\u0080"); }},
    {"ISO-8859-7 from a long-integer character set", WithFields({{0x96, 0x04, 0x01, 0x0A}, Z("\xC1")}), 0,
     [](const CMMSHeader& h) { EXPECT_EQ(Wide(h.subject), u"\u0391"); }},
    {"Shift_JIS", WithFields({{0x96, 0x04, 0x91}, Z("\x82\xA0")}), 0,
     [](const CMMSHeader& h) { EXPECT_EQ(Wide(h.subject), u"\u3042"); }},
    {"Big5 from a two-octet character set", WithFields({{0x96, 0x06, 0x02, 0x07, 0xEA}, Z("\xA4\xA4")}), 0,
     [](const CMMSHeader& h) { EXPECT_EQ(Wide(h.subject), u"\u4E2D"); }},
    {"UCS-2 cannot be converted: the subject is null, the address a null entry",
     WithFields({{0x96, 0x05, 0x02, 0x03, 0xE8}, Z("a"), {0x97, 0x05, 0x02, 0x03, 0xE8}, Z("b")}), 0,
     [](const CMMSHeader& h) {
       // 0x03E8 is character set 1000. It is known to the lookup, with code page 1200, yet its
       // text is not converted. The address keeps its place in the list as a null entry.
       EXPECT_FALSE(h.subject);
       ASSERT_EQ(h.to.size(), 1u);
       EXPECT_FALSE(h.to[0]);
     }},
    {"a length given as a uintvar", WithFields({{0x96, 0x1F, 0x03, 0xEA}, Z("a")}), 0,
     [](const CMMSHeader& h) { EXPECT_EQ(Wide(h.subject), u"a"); }},
    {"a length of 0 has no text", WithFields({{0x96, 0x1F, 0x00, 0x97, 0x1F, 0x00}}), 0,
     [](const CMMSHeader& h) {
       // Unlike an address that is present but empty, a length of 0 adds no entry.
       EXPECT_FALSE(h.subject);
       EXPECT_TRUE(h.to.empty());
     }},
    {"a leading quote octet is not part of a text",
     WithFields({{0x83, 0x7F}, Z("http://x/1"), {0x8B, 0x03, 0xEA, 0x7F}, Z("")}), 0,
     [](const CMMSHeader& h) {
       EXPECT_EQ(Narrow(h.contentLocation), "http://x/1");
       // The text is empty once the quote octet is gone, and an empty message ID is stored as
       // null.
       EXPECT_FALSE(h.messageId);
     }},
    {"To, Cc and Bcc keep their order; an empty address is a null entry",
     WithFields({{0x97}, Z("+1"), {0x82}, Z("+2"), {0x97, 0x02, 0xEA}, Z(""), {0x81}, Z("+3"), {0x97}, Z("+4")}), 0,
     [](const CMMSHeader& h) {
       ASSERT_EQ(h.to.size(), 3u);
       EXPECT_EQ(Wide(h.to[0]), u"+1");
       // This value holds a character set and an empty text. Its null entry keeps the next address
       // at position 2.
       EXPECT_FALSE(h.to[1]);
       EXPECT_EQ(Wide(h.to[2]), u"+4");
       EXPECT_EQ(Wide(h.cc.at(0)), u"+2");
       EXPECT_EQ(Wide(h.bcc.at(0)), u"+3");
     }},
    {"a value without a text appends nothing", WithFields({{0x97, 0x80, 0x81, 0x01}, {0x8F, 0x82}}), 0,
     [](const CMMSHeader& h) {
       EXPECT_TRUE(h.to.empty());
       EXPECT_EQ(h.priority, 0x82);
     }},
    {"an unknown field code is skipped as one octet", WithFields({{0x01, 0xA8, 0x8F, 0x81}}), 0,
     [](const CMMSHeader& h) { EXPECT_EQ(h.priority, 0x81); }},
    {"skipped fields of every value form",
     WithFields({{0x99, 0x8F}, {0x9A}, Z("x"), {0x9D, 0x02, 0x8F, 0x8F}, {0x9F, 0x02, 0x8F, 0x8F}, {0x90, 0x81}}), 0,
     [](const CMMSHeader& h) {
       // The skipped values hold 0x8F, which is also the code of the priority field. A skip that
       // stopped too early would take one for a field and set the priority. The read report behind
       // them shows that decoding resumed at the right octet.
       EXPECT_EQ(h.priority, 0);
       EXPECT_EQ(h.readReport, 0x81);
     }},
    {"a date after 2038 is kept unsigned", WithFields({{0x85, 0x04, 0x80, 0x00, 0x00, 0x01}}), 0,
     [](const CMMSHeader& h) { EXPECT_EQ(h.date, 0x80000001u); }},
    {"a long integer of more than four octets reads as 0 and is stepped over",
     WithFields({{0x8E, 0x05, 1, 2, 3, 4, 5}, {0x8F, 0x80}}), 0,
     [](const CMMSHeader& h) {
       // Five octets do not fit the 32-bit size. The priority that follows proves that all five
       // were passed over.
       EXPECT_EQ(h.messageSize, 0u);
       EXPECT_EQ(h.priority, 0x80);
     }},
    {"a short-integer size", WithFields({{0x8E, 0x85}}), 0, [](const CMMSHeader& h) { EXPECT_EQ(h.messageSize, 5u); }},
    {"time values: relative expiry, absolute delivery, one of length 1",
     WithFields({{0x88, 0x05, 0x81, 0x03, 0x01, 0x51, 0x80}, {0x87, 0x06, 0x80, 0x04, 0x60, 0, 0, 1}, {0x87, 0x01}}),
     0,
     [](const CMMSHeader& h) {
       EXPECT_EQ(h.expiryToken, 0x81);
       // The three octets 0x01, 0x51, 0x80 make 0x015180, which is 86400 seconds, one day.
       EXPECT_EQ(h.expiryValue, 86400u);
       EXPECT_EQ(h.deliveryTimeToken, 0x80);
       // The last delivery time, of length 1, leaves the value of the one before it in place.
       EXPECT_EQ(h.deliveryTimeValue, 0x60000001u);
     }},
    {"a class token", WithFields({{0x8A, 0x82}}), 0,
     [](const CMMSHeader& h) {
       EXPECT_EQ(h.messageClassToken, 0x82);
       EXPECT_FALSE(h.messageClassText);
     }},
    {"a class text, then an unknown class token that changes nothing", WithFields({{0x8A}, Z("custom"), {0x8A, 0x90}}),
     0,
     [](const CMMSHeader& h) {
       // Token and text exclude each other in these rows: a class text leaves the token at 0, and
       // the unknown 0x90 does not erase the text.
       EXPECT_EQ(h.messageClassToken, 0);
       EXPECT_EQ(Narrow(h.messageClassText), "custom");
     }},
    {"one-octet fields",
     WithFields({{0x86, 0x80, 0x90, 0x81, 0x91, 0x80, 0x92, 0x88, 0x94, 0x81, 0x95, 0x83}}), 0,
     [](const CMMSHeader& h) {
       EXPECT_EQ(h.deliveryReport, 0x80);
       EXPECT_EQ(h.readReport, 0x81);
       EXPECT_EQ(h.reportAllowed, 0x80);
       EXPECT_EQ(h.responseStatus, 0x88);
       EXPECT_EQ(h.senderVisibility, 0x81);
       EXPECT_EQ(h.status, 0x83);
     }},
    {"a text content type ends the header",
     Join({{0x8C, 0x84, 0x84}, Z("application/vnd.wap.multipart.mixed"), {0x01, 0x02}}), 39,
     [](const CMMSHeader& h) { EXPECT_EQ(h.contentType, 0); }},
    {"another sized content type spans its length", {0x8C, 0x84, 0x84, 0x03, 0xA3, 0x81, 0xEA, 0x55}, 7,
     [](const CMMSHeader& h) {
       // Four octets up to the length and the three it covers make 7, so the 0x55 behind them
       // belongs to the body.
       EXPECT_EQ(h.contentType, 0xA3);
       EXPECT_FALSE(h.start);
     }},
    {"a parameter after Start and Type does not end the header early",
     Join({{0x8C, 0x84, 0x84, 0x0B, 0xB3, 0x8A}, Z("<a>"), {0x89}, Z("t"), {0x81, 0xEA, 0x55}}), 15,
     [](const CMMSHeader& h) {
       // The length 11 covers the type, both named texts with their codes, and one more parameter
       // of two octets. The header therefore ends at 4 + 11 = 15, not right after the Type text.
       EXPECT_EQ(Narrow(h.start), "<a>");
       EXPECT_EQ(Narrow(h.type), "t");
     }},
    {"multipart.related with a Type without text", Join({{0x8C, 0x84, 0x84, 0x03, 0xB3, 0x89}, Z("")}), 0,
     [](const CMMSHeader& h) {
       EXPECT_FALSE(h.start);
       EXPECT_FALSE(h.type);
     }},
    {"no content type before the end", {0x8C, 0x84, 0x8F, 0x80},
     MmsMalformedHeader, [](const CMMSHeader& h) { EXPECT_EQ(h.priority, 0x80); }},
    {"a text without its terminator", {0x8C, 0x84, 0x98, 'a', 'b'}, MmsMalformedHeader,
     [](const CMMSHeader& h) { EXPECT_FALSE(h.transactionId); }},
    {"a length running past the end", {0x8C, 0x84, 0x96, 0x09, 0xEA, 'a', 0}, MmsMalformedHeader,
     [](const CMMSHeader& h) { EXPECT_FALSE(h.subject); }},
    {"a content-type length running past the end", {0x8C, 0x84, 0x84, 0x05, 0xB3}, MmsMalformedHeader, nullptr},
    {"a Start text running past the content-type value",
     Join({{0x8C, 0x84, 0x84, 0x03, 0xB3, 0x8A, 'a', 'b'}, Z("c")}), MmsMalformedHeader, nullptr},
    {"a uintvar running past the end", {0x8C, 0x84, 0x9D, 0x1F, 0x81, 0x81}, MmsMalformedHeader, nullptr},
    {"a field code as the last octet", {0x8C, 0x84, 0x8F}, MmsMalformedHeader, nullptr},
};

TEST(MmsHeaderDecoder, GoldenVectors) {
  for (const auto& c : kGoldenCases) {
    SCOPED_TRACE(c.what);
    // A new header for each row, so no field can carry over from the row before.
    CMMSHeader header;
    EXPECT_EQ(Decode(c.pdu, header), c.result == 0 ? Size(c.pdu) : c.result);
    if (c.check) c.check(header);
  }
}

TEST(MmsHeaderDecoder, NothingToDecode) {
  CMMSHeader header;
  const uint8_t pdu[] = {0x8C, 0x84, 0x84, 0xA3};
  EXPECT_EQ(CMMSCodec2().DecodeHeader(nullptr, 4, &header), 0);
  EXPECT_EQ(CMMSCodec2().DecodeHeader(pdu, 0, &header), 0);
  EXPECT_EQ(CMMSCodec2().DecodeHeader(pdu, -4, &header), 0);
  EXPECT_EQ(CMMSCodec2().DecodeHeader(pdu, 4, nullptr), 0);
  // The first three calls pass this header, and none of them may have set a field. Their result is
  // 0, not MmsMalformedHeader.
  EXPECT_EQ(header.messageType, 0);
}

TEST(MmsHeaderDecoder, EveryCutOfAHeaderIsMalformed) {
  // Starts at 1 because a length of 0 counts as nothing to decode and returns 0. Each shorter
  // length fails, since the content type comes last and has to be complete.
  for (size_t length = 1; length < kRetrieved.size(); ++length) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    CMMSHeader header;
    EXPECT_EQ(Decode(Bytes(kRetrieved.begin(), kRetrieved.begin() + static_cast<std::ptrdiff_t>(length)), header),
              MmsMalformedHeader);
  }
}

TEST(MmsHeaderDecoder, TheBodyIsNotRead) {
  Bytes pdu = kRetrieved;
  pdu.insert(pdu.end(), {0x02, 0x81, 0x82, 0x00});
  CMMSHeader header;
  // The returned length is the offset at which the body begins.
  EXPECT_EQ(Decode(pdu, header), Size(kRetrieved));
}

TEST(MmsHeader, ClearEmptiesEverythingAndTheHeaderDecodesAgain) {
  CMMSHeader header;
  ASSERT_EQ(Decode(kRetrieved, header), Size(kRetrieved));
  header.Clear();
  EXPECT_TRUE(header.to.empty());
  EXPECT_FALSE(header.from);
  EXPECT_FALSE(header.subject);
  EXPECT_FALSE(header.start);
  EXPECT_EQ(header.date, 0u);
  EXPECT_EQ(header.contentType, 0);
  ASSERT_EQ(Decode(kRetrieved, header), Size(kRetrieved));
  // Two addresses again, not four: the second decoding must not add to entries of the first.
  EXPECT_EQ(header.to.size(), 2u);
}

TEST(MmsHeader, GetAddressWalksTheToList) {
  CMMSHeader header;
  // 12 octets: four from the frame, four for "+1" with its field code and zero, and four for the
  // empty address.
  ASSERT_EQ(Decode(WithFields({{0x97}, Z("+1"), {0x97, 0x02, 0xEA}, Z("")}), header), 12);
  int32_t index = 0;
  EXPECT_EQ(std::u16string(header.GetAddress(&index)), u"+1");
  EXPECT_EQ(index, 1);
  // A null result has two meanings that only the index tells apart. It moves on to 2 after a null
  // entry and becomes -1 at the end of the list or for a negative start, so a caller must stop on
  // the index and not on the pointer.
  EXPECT_EQ(header.GetAddress(&index), nullptr);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(header.GetAddress(&index), nullptr);
  EXPECT_EQ(index, -1);
  index = -5;
  EXPECT_EQ(header.GetAddress(&index), nullptr);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(header.GetAddress(nullptr), nullptr);
}

TEST(MmsHeader, StripPlmnTypeEndsTheTextAtTheFirstSuffix) {
  const struct {
    std::u16string text, stripped;
  } cases[] = {{u"+1/TYPE=PLMN", u"+1"}, {u"/TYPE=PLMN/TYPE=PLMN", u""}, {u"a/TYPE=PLM", u"a/TYPE=PLM"}, {u"", u""}};
  for (const auto& c : cases) {
    std::u16string text = c.text;
    StripPlmnType(text);
    EXPECT_EQ(text, c.stripped);
  }
}

// The member known is the expected return value, 1 or 0.
struct MibCase {
  uint32_t mibEnum;
  int known;
  uint32_t codePage;
};

// Code page 0 does not by itself mean unknown: 3 and 128 are known and map to 0 as well. Callers
// have to look at the return value.
const MibCase kMibCases[] = {
    {3, 1, 0},        {4, 1, 28591},  {5, 1, 28592},     {12, 1, 28599}, {13, 0, 0},  {17, 1, 932},
    {106, 1, 65001},  {128, 1, 0},    {1000, 1, 1200},   {2026, 1, 10002}, {0, 0, 0}, {0xFFFFFFFF, 0, 0},
};

TEST(MmsCharacterSets, MibEnumToCodePage) {
  for (const auto& c : kMibCases) {
    SCOPED_TRACE(testing::Message() << "MIBenum " << c.mibEnum);
    // 77 appears in no row, so the lookup has to store a code page for unknown sets too, namely 0.
    uint32_t codePage = 77;
    EXPECT_EQ(MibEnumToCodePage(c.mibEnum, &codePage), c.known);
    EXPECT_EQ(codePage, c.codePage);
  }
}

struct ValueLengthCase {
  Bytes value;
  // An empty value means that the octets ran out, while 0 means that the first octet does not
  // begin a length, as with 0x20.
  std::optional<size_t> consumed;
  uint32_t length;
};

// Up to 0x1E the octet is the length itself. 0x1F announces a number in groups of seven bits,
// where a set top bit means that more follow: 0x81, 0x00 is 1 * 128 + 0, with three octets used.
const ValueLengthCase kValueLengthCases[] = {
    {{0x00}, 1, 0}, {{0x1E}, 1, 30}, {{0x1F, 0x81, 0x00}, 3, 128}, {{0x20}, 0, 0}, {{0x1F}, std::nullopt, 0},
    {{}, std::nullopt, 0},
};

TEST(MmsValueForms, ValueLength) {
  for (const auto& c : kValueLengthCases) {
    uint32_t length = 0;
    EXPECT_EQ(CMMSCodec2::DecodeValueLength(c.value, &length), c.consumed);
    EXPECT_EQ(length, c.length);
  }
}

}  // namespace
