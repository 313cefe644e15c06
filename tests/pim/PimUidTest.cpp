// The PIM family's identifiers and result maps: which identifiers a handler
// refuses, the calendar identifier's fingerprint and trailer, and the
// converter statuses as result codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "RuvResultCodes.h"
#include "pim/BaseHandler.h"
#include "pim/PimCalendarRecord.h"
#include "pim/PimUid.h"
#include "platform/Owners.h"
#include "platform/Text.h"

namespace {

PIM_UID Filled(uint8_t value) {
  PIM_UID uid;
  std::fill(std::begin(uid.bytes), std::end(uid.bytes), value);
  return uid;
}

// Statuses 3 to 6 share one result code, while 7, 0x1000 and -1 come back as ErrorUnexpected. The
// negative row is there because the status is signed: a range test with only an upper limit would
// let -1 through as a known status.
TEST(MapConverterResult, MapsEveryStatus) {
  const struct {
    int32_t status;
    uint32_t expected;
  } cases[] = {{0, ResultOk},
               {1, ErrorConverterResult1},
               {2, ErrorConverterResult2},
               {3, ErrorConverterResultOther},
               {4, ErrorConverterResultOther},
               {5, ErrorConverterResultOther},
               {6, ErrorConverterResultOther},
               {7, ErrorUnexpected},
               {-1, ErrorUnexpected},
               {0x1000, ErrorUnexpected}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(MapConverterResult(c.status), c.expected);
  }
}

// A uid is refused when it is null or when its bytes are all 0x00 or all 0xFF. The odd byte is
// placed first, in the middle and last (254), so a check that samples one end or stops early fails
// for one of these positions.
TEST(CheckPimUid, RefusesOnlyUniformZerosAndOnes) {
  EXPECT_EQ(CheckPimUid(nullptr), ErrorBadArgument);
  const PIM_UID zeros = Filled(0x00);
  const PIM_UID ones = Filled(0xFF);
  EXPECT_EQ(CheckPimUid(&zeros), ErrorBadArgument);
  EXPECT_EQ(CheckPimUid(&ones), ErrorBadArgument);
  for (const size_t position : {size_t{0}, size_t{128}, size_t{254}}) {
    SCOPED_TRACE(position);
    PIM_UID zerosButOne = Filled(0x00);
    zerosButOne.bytes[position] = 1;
    EXPECT_EQ(CheckPimUid(&zerosButOne), ResultOk);
    PIM_UID onesButOne = Filled(0xFF);
    // 0xFE differs from 0xFF in a single bit, and that is already enough to make the uid
    // acceptable.
    onesButOne.bytes[position] = 0xFE;
    EXPECT_EQ(CheckPimUid(&onesButOne), ResultOk);
  }
}

// The last eight bytes of the 255-byte uid form a trailer: the signature at 247 to 250 and the
// location at 251 to 254, high byte first. Here 00 00 01 2C reads back as 0x12C, which is 300.
TEST(CheckCalendarUid, NeedsTheSignatureAtItsPlace) {
  // 0x11 throughout is neither all zeros nor all ones, so the refusal on the next line comes from
  // the absent signature and not from the uniformity rule.
  PIM_UID uid = Filled(0x11);
  EXPECT_EQ(CheckCalendarUid(&uid), ErrorBadArgument);
  std::memcpy(uid.bytes + 247, PimUidSignature.data(), 4);
  EXPECT_EQ(CheckCalendarUid(&uid), ResultOk);
  const uint8_t location[4] = {0x00, 0x00, 0x01, 0x2C};
  std::memcpy(uid.bytes + 251, location, 4);
  EXPECT_EQ(CalendarUidLocation(uid), 300u);
  // Flips one bit in the last signature byte, showing that the comparison covers all four bytes up
  // to the edge of the location.
  uid.bytes[250] ^= 1;
  EXPECT_EQ(CheckCalendarUid(&uid), ErrorBadArgument);
}

// A read reply made of text and date fields, as the phone sends it.
class Reply {
 public:
  explicit Reply(uint32_t location) { message_.location = location; }
  // The field keeps a bare pointer, while texts_ owns the string. The Reply must therefore outlive
  // any use of the message it hands out.
  Reply& Text(uint16_t id, const std::u16string& text) {
    texts_.emplace_back(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
    CALENDAR_FIELD field{};
    field.id = id;
    field.value.text = texts_.back().get();
    fields_.push_back(field);
    return *this;
  }
  Reply& Date(uint16_t id) {
    CALENDAR_FIELD field{};
    field.id = id;
    // 0x07EB is a 16-bit value and appears in the fingerprint as the bytes 07 EB, high byte first.
    // The values after the 7 do not reach the fingerprint, which takes seven bytes per date.
    field.value.dateTime = {0x07EB, 3, 4, 5, 6, 7, 0, 60, 0};
    fields_.push_back(field);
    return *this;
  }
  Reply& Number(uint16_t id, uint32_t number) {
    CALENDAR_FIELD field{};
    field.id = id;
    field.value.number = number;
    fields_.push_back(field);
    return *this;
  }
  // The count and the pointer are filled in here and not while adding, because each push_back may
  // move the field storage. Adding a field after this call can leave the returned message pointing
  // at old storage. The count is one byte, so a reply can describe at most 255 fields.
  const CALENDAR_ENTRY_MSG& Message() {
    message_.fieldCount = static_cast<uint8_t>(fields_.size());
    message_.fields = fields_.data();
    return message_;
  }

 private:
  std::vector<platform::BstrOwner> texts_;
  std::vector<CALENDAR_FIELD> fields_;
  CALENDAR_ENTRY_MSG message_{24, 0, 0, {}, nullptr};
};

constexpr uint8_t kDateBytes[7] = {0x07, 0xEB, 3, 4, 5, 6, 7};

TEST(CalendarUid, FingerprintTakesTextsAndDatesInReplyOrder) {
  Reply reply(0x01020304);
  // The number 0x101, the empty text 0x203 and the date 0x303 leave no bytes behind. What remains
  // is "ab" at 0 to 3, date 0x301 at 4 to 10, "c" at 11 to 12 and date 0x302 at 13 to 19. Date
  // 0x302 comes last although its id is lower than 0x303, so position in the reply decides, not
  // the id.
  reply.Number(0x101, 9).Text(0x201, u"ab").Date(0x301).Text(0x203, u"").Date(0x303).Text(0x204, u"c").Date(0x302);
  const PIM_UID uid = BuildCalendarUid(reply.Message());
  EXPECT_EQ(std::memcmp(uid.bytes, u"ab", 4), 0);
  EXPECT_EQ(std::memcmp(uid.bytes + 4, kDateBytes, 7), 0);
  EXPECT_EQ(std::memcmp(uid.bytes + 11, u"c", 2), 0);
  EXPECT_EQ(std::memcmp(uid.bytes + 13, kDateBytes, 7), 0);
  // Unused room between the last piece and the signature at 247 stays zero, so equal replies give
  // equal uids.
  EXPECT_TRUE(std::all_of(uid.bytes + 20, uid.bytes + 247, [](uint8_t byte) { return byte == 0; }));
  EXPECT_EQ(std::memcmp(uid.bytes + 247, PimUidSignature.data(), 4), 0);
  const uint8_t location[4] = {1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(uid.bytes + 251, location, 4), 0);
}

struct BoundCase {
  const char* what;
  size_t firstCharacters;  // of a first text
  size_t secondCharacters;
  bool withDate;  // a date after the texts
  size_t fingerprintLength;  // bytes the fingerprint fills before the trailer overwrites
};
// Lengths are in UTF-16 bytes. 127 characters take 254 bytes and fit, while 128 take 256 and do
// not. After 119 characters (238 bytes) 17 bytes are left, so a date goes in and adds 7; after 120
// (240 bytes) only 15 are left and it is dropped. 100 and 30 characters would need 260 bytes, so
// the second text is dropped whole, not cut.
const BoundCase kBoundCases[] = {
    {"a text ending at byte 254 fits", 127, 0, false, 254},
    {"one reaching byte 255 is left out, the next tried", 128, 2, false, 4},
    {"a date needs 16 bytes of room", 119, 0, true, 238 + 7},
    {"a date without them is left out", 120, 0, true, 240},
    {"two texts, the second left out", 100, 30, false, 200},
};

// Each case feeds the same pieces to PimUidBuilder directly and to BuildCalendarUid through a
// reply. The hand-computed length pins the builder, and the byte comparison then ties the full
// path to it.
TEST(CalendarUid, FingerprintPiecesFitBeforeTheSlotsEnd) {
  for (const BoundCase& c : kBoundCases) {
    SCOPED_TRACE(c.what);
    Reply reply(7);
    reply.Text(0x201, std::u16string(c.firstCharacters, u'x'));
    if (c.secondCharacters != 0) reply.Text(0x203, std::u16string(c.secondCharacters, u'y'));
    if (c.withDate) reply.Date(0x301);
    PimUidBuilder expected;
    const std::u16string first(c.firstCharacters, u'x');
    const std::u16string second(c.secondCharacters, u'y');
    const bool firstFits = expected.Append(first.data(), first.size() * 2);
    // With no second text this appends zero bytes and leaves the length alone, so it matches a
    // reply that lacks the field.
    expected.Append(second.data(), second.size() * 2);
    // The last argument is the room the date demands, 16 bytes, although just 7 are written.
    if (c.withDate) expected.Append(kDateBytes, 7, 16);
    EXPECT_EQ(expected.Length(), c.fingerprintLength);
    EXPECT_EQ(firstFits, c.firstCharacters * 2 < 255);
    const PIM_UID uid = BuildCalendarUid(reply.Message());
    // The trailer replaces what reached into it.
    EXPECT_EQ(std::memcmp(uid.bytes, expected.Uid().bytes, 247), 0);
    EXPECT_EQ(std::memcmp(uid.bytes + 247, PimUidSignature.data(), 4), 0);
    EXPECT_EQ(CalendarUidLocation(uid), 7u);
  }
}

}  // namespace
