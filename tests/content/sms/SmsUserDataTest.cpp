/*
 * Checks the packing of 7-bit characters into octets and the decoding of SMS user data into text.
 * The packing tests go through Pack and Unpack, which size the buffers and guard their end. The
 * user data tests go through a local Decode, which takes ownership of the returned block and
 * copies it into bytes. Expected texts are compared as bytes, so one table can cover the 7-bit,
 * 8-bit and UCS-2 cases.
 */
#include "content/sms/SmsUserData.h"

#include <gtest/gtest.h>

#include <string>

#include "content/sms/GsmAlphabet.h"
#include "testsupport/SmsTestSupport.h"

using namespace sms_test;

namespace {

const Bytes kHelloHelloSeptets = {'h', 'e', 'l', 'l', 'o', 'h', 'e', 'l', 'l', 'o'};
const Bytes kHelloHelloPacked = {0xE8, 0x32, 0x9B, 0xFD, 0x46, 0x97, 0xD9, 0xEC, 0x37};

// The buffer has one octet more than the packed size, and its 0xAA must survive. Cutting the
// result to the returned count makes each comparison check that count too.
Bytes Pack(const Bytes& septets) {
  Bytes packed(PackedOctets(static_cast<uint32_t>(septets.size())) + 1, 0xAA);
  const uint16_t written = PackSeptets(packed.data(), septets.data(), static_cast<uint16_t>(septets.size()));
  EXPECT_EQ(packed.back(), 0xAA) << "wrote past its octets";
  packed.resize(written);
  return packed;
}

Bytes Unpack(const Bytes& packed, uint16_t count) {
  Bytes septets(count);
  UnpackSeptets(septets.data(), packed.data(), count);
  return septets;
}

TEST(SeptetPacking, PacksAndUnpacksGoldenVectors) {
  struct Case {
    const char* what;
    Bytes septets;
    Bytes packed;
  };
  // The first septet fills bits 0 to 6 and the next one starts in bit 7. For the euro sign, 0x1B
  // takes the low bit of 0x65 and becomes 0x9B, and the remaining 0x65 >> 1 is 0x32.
  const Case cases[] = {
      {"hellohello", kHelloHelloSeptets, kHelloHelloPacked},
      {"euro sign", {0x1B, 0x65}, {0x9B, 0x32}},
      {"one septet", {0x41}, {0x41}},
      {"eight septets fill seven octets", Bytes(8, 0x7F), Bytes(7, 0xFF)},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Pack(c.septets), c.packed);
    EXPECT_EQ(Unpack(c.packed, static_cast<uint16_t>(c.septets.size())), c.septets);
  }
}

TEST(SeptetPacking, OneHundredSixtySeptetsFillOneHundredFortyOctets) {
  Bytes septets(160);
  // As 37 is odd, the first 128 entries run through each septet value once.
  for (size_t index = 0; index < septets.size(); ++index) septets[index] = static_cast<uint8_t>(index * 37 % 128);
  const Bytes packed = Pack(septets);
  EXPECT_EQ(packed.size(), 140u);
  EXPECT_EQ(Unpack(packed, 160), septets);
}

TEST(SeptetPacking, TakesOnlySevenBitsOfEachByte) {
  // The top bit is dropped: 0xC1 packs as 0x41 and 0xFF as 0x7F.
  EXPECT_EQ(Pack({0xC1, 0xFF}), Pack({0x41, 0x7F}));
}

struct UserDataText {
  uint32_t size;
  Bytes bytes;  // the text block as bytes, without its terminator
};

UserDataText Decode(uint32_t headerOctets, uint8_t dcs, uint16_t udl, const Bytes& ud) {
  uint32_t size = 0xDEAD;
  // Neither start value is a valid answer. The decoder has to overwrite both, also when there is
  // no text, or the owner below would free address 1.
  void* text = reinterpret_cast<void*>(1);
  EXPECT_EQ(DecodeUserData(headerOctets, dcs, udl, static_cast<uint16_t>(ud.size()), ud.data(), &size, &text), 0);
  const platform::TaskMemOwner<uint8_t> owned(static_cast<uint8_t*>(text));
  if (text == nullptr) {
    EXPECT_EQ(size, 0u);
  }
  // The copy is made before the owner releases the block at the end of the scope.
  return {size, Copy(static_cast<const uint8_t*>(text), size)};
}

Bytes Utf16Bytes(const std::u16string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  return Bytes(bytes, bytes + text.size() * 2);
}

TEST(UserData, DecodesTheTextAfterTheHeaderInEachAlphabet) {
  struct Case {
    const char* what;
    uint32_t headerOctets;
    uint8_t dcs;
    uint16_t udl;
    Bytes ud;
    Bytes text;
  };
  const Bytes concatHeader = {0x05, 0x00, 0x03, 0x2A, 0x02, 0x01};
  // "hi" after the six header octets and one fill bit.
  Bytes septetsAfterHeader = concatHeader;
  // Six header octets are 48 bits, and one fill bit brings them to 49, which is seven septets. So
  // 'h' starts at bit 1 of its octet, 'i' starts on an octet boundary, and the length is 7 + 2 =
  // 9.
  septetsAfterHeader.push_back(static_cast<uint8_t>('h' << 1));
  septetsAfterHeader.push_back('i');
  // In 7-bit rows the length counts septets, header included; in the others it counts octets. A
  // zero UCS-2 unit ends the text but not the block: the size stays 6 and the rest is zero.
  const Case cases[] = {
      {"7-bit", 0, 0x00, 10, kHelloHelloPacked, Utf16Bytes(u"hellohello")},
      {"7-bit after a header", 6, 0x00, 9, septetsAfterHeader, Utf16Bytes(u"hi")},
      {"7-bit euro sign", 0, 0x00, 2, {0x9B, 0x32}, Utf16Bytes(u"\u20AC")},
      {"UCS-2 in machine order", 0, 0x08, 4, {0x4F, 0x60, 0x59, 0x7D}, Utf16Bytes(u"\u4F60\u597D")},
      {"UCS-2 odd count loses its last octet", 0, 0x08, 5, {0x4F, 0x60, 0x59, 0x7D, 0x41}, Utf16Bytes(u"\u4F60\u597D")},
      {"UCS-2 ends at a zero unit", 0, 0x08, 6, {0x00, 0x41, 0x00, 0x00, 0x00, 0x42}, {0x41, 0x00, 0, 0, 0, 0}},
      {"UCS-2 after a header", 6, 0x08, 8, {0x05, 0x00, 0x03, 0x01, 0x02, 0x02, 0x00, 0x41}, Utf16Bytes(u"A")},
      {"8-bit bytes unchanged", 0, 0x04, 3, {0xFF, 0x00, 0x7F}, {0xFF, 0x00, 0x7F}},
      {"8-bit after a header", 2, 0xF4, 4, {0x01, 0x99, 0x10, 0x20}, {0x10, 0x20}},
      // Nothing after the header: no text.
      {"8-bit header only", 3, 0x04, 3, {0x02, 0x70, 0x00}, {}},
      {"UCS-2 header only", 3, 0x08, 3, {0x02, 0x70, 0x00}, {}},
      {"UCS-2 one octet after the header", 3, 0x08, 4, {0x02, 0x70, 0x00, 0x41}, {}},
      {"7-bit header and fill only", 6, 0x00, 7, {0x05, 0x00, 0x03, 0x01, 0x01, 0x01, 0x00}, {}},
      {"7-bit length of zero septets", 0, 0x00, 0, {0x41}, {}},
      {"header beyond the octets", 200, 0x00, 160, Bytes(140, 0x41), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const UserDataText decoded = Decode(c.headerOctets, c.dcs, c.udl, c.ud);
    EXPECT_EQ(decoded.bytes, c.text);
    EXPECT_EQ(decoded.size, c.text.size());
  }
}

TEST(UserData, ReadsOnlyTheOctetsItIsGiven) {
  // TP-UDL claims 160 septets, but only the nine octets of "hellohello" are there.
  const UserDataText shortSeptets = Decode(0, 0x00, 160, kHelloHelloPacked);
  // Nine octets are 72 bits, enough for ten whole septets with two bits left over.
  EXPECT_EQ(shortSeptets.bytes, Utf16Bytes(u"hellohello"));
  // At most 140 octets count, whatever the octet count says.
  const UserDataText capped = Decode(0, 0x04, 200, Bytes(200, 0x61));
  EXPECT_EQ(capped.size, 140u);
}

TEST(UserData, NothingHappensWithoutItsPointers) {
  uint32_t size = 7;
  void* text = nullptr;
  const uint8_t ud[] = {0x41};
  EXPECT_EQ(DecodeUserData(0, 0, 1, 1, nullptr, &size, &text), 0);
  // The call still returns 0, so the untouched 7 is the sign that nothing was done.
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(DecodeUserData(0, 0, 1, 1, ud, nullptr, &text), 0);
  EXPECT_EQ(DecodeUserData(0, 0, 1, 1, ud, &size, nullptr), 0);
  EXPECT_EQ(size, 7u);
}

}  // namespace
