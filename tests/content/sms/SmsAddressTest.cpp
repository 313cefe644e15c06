/*
 * Checks the coding of SMS address fields in both directions: phone numbers packed two digits to
 * an octet, names packed as septets, and service-centre addresses. A mode argument selects the
 * field layout, which differs in what the leading length octet counts. Two helpers run a call,
 * take ownership of what it allocated and return copies, and they also check what holds for each
 * call, such as cleared outputs after a refusal. Golden fields are run both ways through one
 * table; malformed, empty and special fields are tested in one direction.
 */
#include "content/sms/SmsAddress.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/SmsTestSupport.h"

using namespace sms_test;

namespace {

struct DecodedAddress {
  // Tells a null text from an empty one, a difference the copied string cannot show.
  bool hasText;
  std::u16string text;
  SMS_ADDRESS fields;
};

DecodedAddress DecodeField(uint8_t mode, const Bytes& field) {
  SMS_ADDRESS address{};
  WCHAR* returned = DecodeSmsAddress(mode, static_cast<uint32_t>(field.size()), field.data(), &address);
  // The return value and the text member are the same buffer, so it is freed once, through the
  // member.
  EXPECT_EQ(returned, address.text);
  const platform::TaskMemOwner<WCHAR> owned(address.text);
  DecodedAddress decoded{address.text != nullptr, Text(address.text), address};
  // The buffer is freed when this function returns, so the copied record must not keep a pointer
  // to it.
  decoded.fields.text = nullptr;
  return decoded;
}

struct EncodedAddress {
  uint8_t result;
  Bytes field;
};

// The text is taken by value so that data() gives the writable pointer the record wants. Size and
// field start with values no call would return, which shows whether a refusal really resets them.
EncodedAddress EncodeField(uint8_t mode, std::u16string text, uint8_t type) {
  const SMS_ADDRESS address{text.data(), type, static_cast<uint8_t>(text.size()), 0, 0};
  uint32_t size = 99;
  uint8_t* field = reinterpret_cast<uint8_t*>(1);
  const uint8_t result = EncodeSmsAddress(mode, &address, &size, &field);
  const platform::TaskMemOwner<uint8_t> owned(field);
  if (result != SmsAddressOk) {
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(field, nullptr);
  }
  return {result, Copy(field, size)};
}

struct AddressCase {
  const char* what;
  // In mode 0 the length octet counts digits: the eleven of the first row give 0x0B. In modes 1
  // and 2 it counts the octets that follow, the type octet included: twelve digits take six
  // octets, and the type makes it 0x07.
  uint8_t mode;
  std::u16string text;
  // Given without the top bit that the field carries: 0x11 is stored as 0x91 and 0x50 as 0xD0.
  uint8_t type;
  // Digits are stored with the first one in the low nibble, so 46 becomes 0x64, and an odd count
  // is filled up with 0xF. For a name in mode 0 the length counts the half octets used: four
  // characters are 28 bits and give 7, seven are 49 bits and give 13.
  Bytes field;
};

// Fields that decode to their text and type and encode back to their octets.
const AddressCase kRoundTrips[] = {
    {"international number", 0, u"+46708251358", 0x11, {0x0B, 0x91, 0x64, 0x07, 0x28, 0x15, 0x53, 0xF8}},
    {"national number", 0, u"27838890001", 0x48, {0x0B, 0xC8, 0x72, 0x38, 0x88, 0x09, 0x00, 0xF1}},
    {"twelve international digits", 0, u"+358401234567", 0x11,
     {0x0C, 0x91, 0x53, 0x48, 0x10, 0x32, 0x54, 0x76}},
    {"alphanumeric name", 0, u"Test", 0x50, {0x07, 0xD0, 0xD4, 0xF2, 0x9C, 0x0E}},
    {"alphanumeric name of seven characters", 0, u"Example", 0x50,
     {0x0D, 0xD0, 0x45, 0x7C, 0xB8, 0x0D, 0x67, 0x97, 0x01}},
    {"star, hash and a to c", 0, u"*#abc1", 0x01, {0x06, 0x81, 0xBA, 0xDC, 0x1E}},
    {"twenty digits", 0, u"+35856789123456789123", 0x11,
     {0x14, 0x91, 0x53, 0x58, 0x76, 0x98, 0x21, 0x43, 0x65, 0x87, 0x19, 0x32}},
    {"service centre", 1, u"+358405202000", 0x11, {0x07, 0x91, 0x53, 0x48, 0x50, 0x02, 0x02, 0x00}},
    {"service centre with an odd count", 2, u"+35844", 0x11, {0x04, 0x91, 0x53, 0x48, 0xF4}},
};

TEST(SmsAddress, DecodesAndEncodesGoldenFields) {
  for (const AddressCase& c : kRoundTrips) {
    SCOPED_TRACE(c.what);
    const DecodedAddress decoded = DecodeField(c.mode, c.field);
    EXPECT_EQ(decoded.text, c.text);
    EXPECT_EQ(decoded.fields.typeOfAddress, c.type);
    // The length counts characters of the text, the plus sign included, so it can be one more than
    // the digits in the field.
    EXPECT_EQ(decoded.fields.length, c.text.size());
    EXPECT_EQ(decoded.fields.flag, 0);
    EXPECT_EQ(decoded.fields.indication, 0);
    const EncodedAddress encoded = EncodeField(c.mode, c.text, c.type);
    EXPECT_EQ(encoded.result, SmsAddressOk);
    EXPECT_EQ(encoded.field, c.field);
  }
}

TEST(SmsAddress, EncodesNumbersByLength) {
  const EncodedAddress twelve = EncodeField(0, u"+123456789012", 0x11);
  ASSERT_EQ(twelve.field.size(), 8u);
  EXPECT_EQ(twelve.field[0], 12);
  EXPECT_EQ(twelve.field[1], 0x91);
  const EncodedAddress eleven = EncodeField(0, u"+12345678901", 0x11);
  // Eleven digits take as many octets as twelve; the spare high nibble at the end holds the fill,
  // checked below.
  ASSERT_EQ(eleven.field.size(), 8u);
  EXPECT_EQ(eleven.field[0], 11);
  EXPECT_EQ(eleven.field.back() >> 4, 0xF);
}

// Twenty digits are the most a number may have. A name of twelve characters needs 84 bits, or 21
// half octets, and is one too long in the same way. Letters a to c are digits here but capitals
// are not, and a plus is taken just at the front of a number whose type is 0x11.
TEST(SmsAddress, RefusesWhatAFieldCannotHold) {
  struct Case {
    const char* what;
    uint8_t mode;
    std::u16string text;
    uint8_t type;
    uint8_t result;
  };
  const Case cases[] = {
      {"twenty-one digits", 0, u"123456789012345678901", 0x01, SmsAddressTooLong},
      {"twelve septets", 0, u"ABCDEFGHIJKL", 0x50, SmsAddressTooLong},
      {"letter in a number", 0, u"12x4", 0x01, SmsAddressBadCharacter},
      {"capital A is no digit", 0, u"A", 0x01, SmsAddressBadCharacter},
      {"plus inside a number", 0, u"12+4", 0x11, SmsAddressBadCharacter},
      {"plus on a national number", 0, u"+12", 0x01, SmsAddressBadCharacter},
      {"letters of a service centre", 1, u"Test", 0x50, SmsAddressBadCharacter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EncodeField(c.mode, c.text, c.type).result, c.result);
  }
}

// The empty address follows the length rule of its mode. Mode 0 counts no digits but still writes
// the type, mode 1 counts that type octet as 1, and mode 2 writes a lone zero. A text that is just
// a plus has no digits and counts as empty.
TEST(SmsAddress, EncodesEmptyAddressesByMode) {
  EXPECT_EQ(EncodeField(0, u"", 0x01).field, (Bytes{0x00, 0x81}));
  EXPECT_EQ(EncodeField(1, u"", 0x01).field, (Bytes{0x01, 0x81}));
  EXPECT_EQ(EncodeField(2, u"", 0x01).field, (Bytes{0x00}));
  EXPECT_EQ(EncodeField(2, u"+", 0x11).field, (Bytes{0x00}));
}

TEST(SmsAddress, EncodingWithoutTextMakesNothing) {
  // The length claims three characters while the text is null, so the pointer has to be checked
  // and not the length alone.
  const SMS_ADDRESS address{nullptr, 0x11, 3, 0, 0};
  uint32_t size = 5;
  uint8_t* field = reinterpret_cast<uint8_t*>(1);
  EncodeSmsAddress(0, &address, &size, &field);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(field, nullptr);
}

TEST(SmsAddress, ReadsEmptyFieldsWithTheirFlag) {
  const DecodedAddress tp = DecodeField(0, {0x00, 0x80});
  // Empty is not invalid: there is a text, of length zero, and the flag marks it.
  EXPECT_TRUE(tp.hasText);
  EXPECT_EQ(tp.text, u"");
  EXPECT_EQ(tp.fields.flag, SmsAddressFlagEmpty);
  const DecodedAddress centre = DecodeField(2, {0x00});
  EXPECT_EQ(centre.text, u"");
  EXPECT_EQ(centre.fields.flag, SmsAddressFlagEmpty);
}

TEST(SmsAddress, ServiceCentreExtensionOctetsAreSkipped) {
  // Type octet without its top bit: one extension octet (top bit set) follows.
  const Bytes field = {0x04, 0x11, 0xE7, 0x21, 0xF3};
  const DecodedAddress withFlag = DecodeField(1, field);
  EXPECT_EQ(withFlag.text, u"+123");
  // Four octets follow the length: type, extension, and two of digits with a fill. Mode 1 keeps
  // the masked bits of the extension octet, here 0x63, whereas mode 2 skips the octet and leaves
  // the flag 0.
  EXPECT_EQ(withFlag.fields.flag, 0xE7 & 0x63);
  const DecodedAddress withoutFlag = DecodeField(2, field);
  EXPECT_EQ(withoutFlag.text, u"+123");
  EXPECT_EQ(withoutFlag.fields.flag, 0);
  // Extension octets that never end make the field invalid.
  EXPECT_FALSE(DecodeField(1, {0x03, 0x11, 0x01, 0x02}).hasText);
}

// A name field of four half octets can carry an indication in place of text. In the first four
// rows the result is 1, plus 2 if bit 0 of the first value octet is set, plus 4 if bit 7 is: 0x81
// gives 7 and 0x80 gives 5.
TEST(SmsAddress, AlphanumericOriginatorsCarryIndications) {
  struct Case {
    const char* what;
    Bytes field;
    uint8_t indication;
  };
  const Case cases[] = {
      {"indicator cleared", {0x04, 0xD0, 0x00, 0x00}, 1},
      {"indicator set", {0x04, 0xD0, 0x01, 0x00}, 3},
      {"second line set", {0x04, 0xD0, 0x81, 0x00}, 7},
      {"second line cleared", {0x04, 0xD0, 0x80, 0x00}, 5},
      {"special address", {0x0B, 0xD0, 0x40, 0x4D, 0x64, 0xD3, 0x50, 0x00}, SmsAddressIndicationSpecial},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DecodedAddress decoded = DecodeField(0, c.field);
    EXPECT_FALSE(decoded.hasText);
    EXPECT_EQ(decoded.fields.length, 0);
    EXPECT_EQ(decoded.fields.indication, c.indication);
  }
  // Bits 1-3 set: a name of two characters, not an indication.
  const DecodedAddress name = DecodeField(0, {0x04, 0xD0, 0x54, 0x2A});
  EXPECT_EQ(name.fields.indication, 0);
  // Sixteen bits hold two septets: 0x54 is T, and 0x2A moved up by one bit is 0x54 again.
  EXPECT_EQ(name.text, u"TT");
}

// The length octet is checked against the octets present and against the limits. 0x0B promises
// eleven digits, but two octets hold four. An 0xF is allowed just as the fill of an odd count, so
// in 0x2F, where the low nibble comes first, it stands before a digit and spoils the field. One
// half octet is too short for a septet, and 0x25 means 37 of them, 148 bits, enough for 21
// characters.
TEST(SmsAddress, InvalidFieldsGiveNoText) {
  struct Case {
    const char* what;
    uint8_t mode;
    Bytes field;
  };
  const Case cases[] = {
      {"value cut short", 0, {0x0B, 0x91, 0x64, 0x07}},
      {"type octet missing", 0, {0x00}},
      {"end mark inside the digits", 0, {0x04, 0x81, 0x21, 0xF3}},
      {"end mark in a low nibble", 0, {0x02, 0x81, 0x2F}},
      {"twenty-one digits", 0, {0x15, 0x81, 0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43, 0x65, 0x87, 0x09, 0xF1}},
      {"alphanumeric length that fits no septet", 0, {0x01, 0xD0, 0x41}},
      {"alphanumeric name of twenty-one characters", 0,
       {0x25, 0xD0, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41,
        0x41, 0x41, 0x41, 0x41}},
      {"service-centre value cut short", 1, {0x07, 0x91, 0x53}},
      {"service-centre end mark inside", 1, {0x03, 0x91, 0xF3, 0x21}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DecodedAddress decoded = DecodeField(c.mode, c.field);
    EXPECT_FALSE(decoded.hasText);
    EXPECT_EQ(decoded.fields.length, 0);
  }
}

TEST(SmsAddress, NothingHappensWithoutInput) {
  // Filled with odd values so that any write to the record would show; without input the call must
  // leave it as it was.
  SMS_ADDRESS address{nullptr, 0x77, 9, 9, 9};
  const uint8_t field[] = {0x00, 0x80};
  EXPECT_EQ(DecodeSmsAddress(0, 0, field, &address), nullptr);
  EXPECT_EQ(DecodeSmsAddress(0, 2, nullptr, &address), nullptr);
  EXPECT_EQ(address.typeOfAddress, 0x77);
}

}  // namespace
