/*
 * Checks how a text is cut into SMS segments and how the reference that ties the segments together
 * is chosen. Split calls the splitter and copies its result, and Receive decodes those copies as a
 * receiving phone would, so tests can compare both the exact octets and the text read back. The
 * limits tested follow from 140 octets per message, of which a concatenation header takes six. The
 * last tests look at the reference alone: its range, its change from call to call, and its
 * independence from the C random sequence.
 */
#include "content/sms/SmsSegments.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "content/sms/ConcatReference.h"
#include "content/sms/GsmAlphabet.h"
#include "content/sms/SmsUserData.h"
#include "testsupport/SmsTestSupport.h"

using namespace sms_test;

namespace {

// The length is TP-UDL, in septets for 7-bit coding and in octets otherwise, while the data is
// always octets. That is why 160 and 140 can describe the same segment.
struct Segment {
  uint16_t length;
  Bytes data;
};

std::vector<Segment> Split(uint8_t dcs, const std::u16string& text) {
  // Both outputs start with marker values, so a splitter that gave up without writing them would
  // not pass for one that returned no segments.
  uint8_t count = 0xEE;
  SMS_SEGMENT* segments = reinterpret_cast<SMS_SEGMENT*>(1);
  // The splitter takes the text length in bytes as 16 bits, so 32767 characters (65534 bytes) is
  // the longest text this helper can pass on.
  SplitTextIntoSegments(dcs, static_cast<uint16_t>(text.size() * 2), text.data(), &count, &segments);
  const platform::TaskMemOwner<SMS_SEGMENT> array(segments);
  if (count == 0) {
    EXPECT_EQ(segments, nullptr);
  }
  std::vector<Segment> split;
  for (uint8_t index = 0; index < count; ++index) {
    const platform::TaskMemOwner<uint8_t> data(segments[index].data);
    split.push_back({segments[index].length, Copy(segments[index].data, segments[index].size)});
  }
  return split;
}

// The text a receiver reads from the segments.
std::u16string Receive(uint8_t dcs, const std::vector<Segment>& segments) {
  std::u16string text;
  for (const Segment& segment : segments) {
    // Only segments of a split text carry a header, whose first octet does not count itself. With
    // a single segment that octet would be text.
    const uint32_t header = segments.size() > 1 ? segment.data[0] + 1u : 0;
    uint32_t size = 0;
    void* part = nullptr;
    DecodeUserData(header, dcs, segment.length, static_cast<uint16_t>(segment.data.size()), segment.data.data(),
                   &size, &part);
    const platform::TaskMemOwner<WCHAR> owned(static_cast<WCHAR*>(part));
    if (part != nullptr) text.append(owned.get(), size / 2);
  }
  return text;
}

// Needs at least six octets of data, so it is meant for segments of a split text only.
Bytes Header(const Segment& segment) { return Bytes(segment.data.begin(), segment.data.begin() + 6); }

// Takes the reference from the first segment and requires it in all others, together with the same
// total and a number that counts from 1. The header reads: five octets follow, element 0x00, three
// octets of data.
void ExpectConcatenationHeaders(const std::vector<Segment>& segments) {
  ASSERT_GT(segments.size(), 1u);
  const uint8_t reference = segments[0].data[3];
  EXPECT_NE(reference, 0);
  for (size_t index = 0; index < segments.size(); ++index) {
    EXPECT_EQ(Header(segments[index]), (Bytes{0x05, 0x00, 0x03, reference, static_cast<uint8_t>(segments.size()),
                                              static_cast<uint8_t>(index + 1)}));
  }
}

TEST(SmsSegments, SevenBitTextsSplitAfter160Septets) {
  const std::u16string text160(160, u'a');
  const std::vector<Segment> one = Split(0x00, text160);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].length, 160);
  EXPECT_EQ(one[0].data.size(), 140u);
  EXPECT_EQ(Receive(0x00, one), text160);

  // 161 septets are one too many for a single message. The first segment takes 153 letters,
  // because the header and its fill bit use the room of seven septets: 7 + 153 = 160. The other
  // eight give 7 + 8 = 15 septets, 105 bits, which need 14 octets.
  const std::u16string text161 = std::u16string(153, u'a') + u"bcdefghi";
  const std::vector<Segment> two = Split(0x00, text161);
  ASSERT_EQ(two.size(), 2u);
  ExpectConcatenationHeaders(two);
  EXPECT_EQ(two[0].length, 160);
  EXPECT_EQ(two[0].data.size(), 140u);
  EXPECT_EQ(two[1].length, 15);
  EXPECT_EQ(two[1].data.size(), 14u);
  // The fill bit: the first septet starts at bit 1 of the seventh octet.
  EXPECT_EQ(two[0].data[6], static_cast<uint8_t>('a' << 1));
  EXPECT_EQ(two[1].data[6], static_cast<uint8_t>('b' << 1));
  EXPECT_EQ(Receive(0x00, two), text161);
}

TEST(SmsSegments, Ucs2TextsSplitAfter140Octets) {
  const std::u16string text70(70, u'\u4F60');
  const std::vector<Segment> one = Split(0x08, text70);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].data.size(), 140u);
  EXPECT_EQ(one[0].length, 140) << "TP-UDL in octets";
  EXPECT_EQ(Bytes(one[0].data.begin(), one[0].data.begin() + 2), (Bytes{0x4F, 0x60})) << "big-endian";
  EXPECT_EQ(Receive(0x08, one), text70);

  // The header leaves 134 octets, 67 units, in each segment. The remaining four units give 6 + 8 =
  // 14 octets in the second.
  const std::u16string text71 = std::u16string(67, u'\u4F60') + u"\u597Dabc";
  const std::vector<Segment> two = Split(0x08, text71);
  ASSERT_EQ(two.size(), 2u);
  ExpectConcatenationHeaders(two);
  EXPECT_EQ(two[0].data.size(), 140u);
  EXPECT_EQ(two[0].length, 140) << "TP-UDL in octets, header included";
  EXPECT_EQ(two[1].data.size(), 14u);
  EXPECT_EQ(two[1].length, 14);
  EXPECT_EQ(Receive(0x08, two), text71);
}

TEST(SmsSegments, EightBitCodingCarriesUtf16Text) {
  // The coding 0xF4 marks 8-bit data, yet the splitter writes big-endian UTF-16, two octets per
  // character, and counts TP-UDL in octets.
  const std::vector<Segment> one = Split(0xF4, u"Az");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].data, (Bytes{0x00, 0x41, 0x00, 0x7A}));
  EXPECT_EQ(one[0].length, 4);
}

TEST(SmsSegments, NoCutFallsInsideAPair) {
  struct Case {
    const char* what;
    uint8_t dcs;
    std::u16string text;
    std::vector<uint16_t> lengths;
  };
  // The lengths include the header, seven septets or six octets. In the first row only 152 of the
  // 153 places are used (7 + 152 = 159), and the escape pair moves whole to the second segment: 7
  // + 2 + 10 = 19. In the third, 66 units give 6 + 132 = 138. The "just before" rows show that a
  // pair ending on the limit is not moved.
  const Case cases[] = {
      // 152 letters, then the escape pair of the euro sign on septets 153 and 154.
      {"escape pair on the boundary", 0x00, std::u16string(152, u'a') + u"\u20AC" + std::u16string(10, u'b'),
       {159, 19}},
      {"escape pair just before the boundary", 0x00, std::u16string(151, u'a') + u"\u20AC" + std::u16string(10, u'b'),
       {160, 17}},
      {"surrogate pair on the boundary", 0x08, std::u16string(66, u'x') + u"\U0001F600" + std::u16string(5, u'y'),
       {138, 20}},
      {"surrogate pair just before the boundary", 0x08,
       std::u16string(65, u'x') + u"\U0001F600" + std::u16string(5, u'y'), {140, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Segment> segments = Split(c.dcs, c.text);
    std::vector<uint16_t> lengths;
    for (const Segment& segment : segments) lengths.push_back(segment.length);
    EXPECT_EQ(lengths, c.lengths);
    EXPECT_EQ(Receive(c.dcs, segments), c.text);
  }
}

TEST(SmsSegments, AnEmptyTextIsOneEmptySegment) {
  for (const uint8_t dcs : {uint8_t{0x00}, uint8_t{0x08}}) {
    uint8_t count = 0;
    SMS_SEGMENT* segments = nullptr;
    SplitTextIntoSegments(dcs, 0, u"", &count, &segments);
    const platform::TaskMemOwner<SMS_SEGMENT> array(segments);
    // An empty text still counts as one message, unlike a text too long to split, which gives no
    // segment. The null data pointer means there is no block to free.
    ASSERT_EQ(count, 1);
    EXPECT_EQ(segments[0].length, 0);
    EXPECT_EQ(segments[0].size, 0u);
    EXPECT_EQ(segments[0].data, nullptr);
  }
}

TEST(SmsSegments, TextsOfMoreThan255SegmentsGiveNone) {
  struct Case {
    const char* what;
    uint8_t dcs;
    size_t characters;
    char16_t character;
    size_t segments;
  };
  // A euro sign takes two septets, so pieces of them hold 152.
  const Case cases[] = {
      {"255 UCS-2 segments", 0x08, 255 * 67, u'a', 255},
      {"256 UCS-2 segments", 0x08, 255 * 67 + 1, u'a', 0},
      {"the longest text of plain letters", 0x00, 32767, u'a', 215},
      {"255 septet segments", 0x00, 255 * 76, u'\u20AC', 255},
      {"256 septet segments", 0x00, 255 * 76 + 1, u'\u20AC', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Segment> segments = Split(c.dcs, std::u16string(c.characters, c.character));
    ASSERT_EQ(segments.size(), c.segments);
    // The rows expecting no segments have no last element to look at. In the others the last
    // segment's total and its own number must both equal the count.
    if (c.segments != 0) {
      EXPECT_EQ(segments.back().data[4], c.segments);
      EXPECT_EQ(segments.back().data[5], c.segments);
    }
  }
}

TEST(SmsSegments, EveryMessageGetsAReferenceOfItsOwn) {
  const std::u16string text(200, u'a');
  uint8_t previous = 0;
  for (int message = 0; message < 50; ++message) {
    // 200 letters are over 160, so every message is split in two and carries a reference to
    // compare.
    const std::vector<Segment> segments = Split(0x00, text);
    ASSERT_EQ(segments.size(), 2u);
    const uint8_t reference = segments[0].data[3];
    EXPECT_NE(reference, 0);
    EXPECT_NE(reference, previous) << "two messages split one after the other";
    EXPECT_EQ(segments[1].data[3], reference);
    previous = reference;
  }
}

TEST(ConcatReference, NeverZeroNorTheOneJustGiven) {
  std::set<uint8_t> seen;
  uint8_t previous = MakeConcatReference();
  // 5000 calls are about twenty for each of the 255 possible values, so even a random choice is
  // very unlikely to miss one.
  for (int call = 0; call < 5000; ++call) {
    const uint8_t reference = MakeConcatReference();
    EXPECT_NE(reference, 0);
    EXPECT_NE(reference, previous);
    seen.insert(reference);
    previous = reference;
  }
  EXPECT_EQ(seen.size(), 255u) << "every reference from 1 to 255 comes up";
}

TEST(ConcatReference, LeavesTheProcessRandomSequenceAlone) {
  // The same seed gives the same sequence, so after seeding again the next value must equal the
  // first. Had MakeConcatReference drawn from std::rand, or seeded it, a different value would be
  // expected here.
  std::srand(1234);
  const int first = std::rand();
  std::srand(1234);
  MakeConcatReference();
  EXPECT_EQ(std::rand(), first);
}

}  // namespace
