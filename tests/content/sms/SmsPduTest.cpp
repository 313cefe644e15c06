/*
 * Runs the TPDU decoder and encoder against hand-written octet strings and compares records,
 * result codes and re-encoded bytes. Most decode tests pass a TPDU through Decode, check the owned
 * record, and where the layout allows it feed that record to Encode, expecting the input octets
 * back. The encode tests go the other way: NewPdu makes a record, the test fills or spoils its
 * fields, and the output or the refusal is compared. Time stamps depend on the process time zone,
 * so tests that handle them hold a ScopedTimeZone for their whole body.
 */
#include "content/sms/SmsPdu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "content/sms/SmsTime.h"
#include "testsupport/SmsTestSupport.h"

using namespace sms_test;
using content::sms::FirstUdhElement;
using content::sms::NextUdhElement;
using content::sms::UdhElementData;

namespace {

const Bytes kHelloHello = {'h', 'e', 'l', 'l', 'o', 'h', 'e', 'l', 'l', 'o'};

// First octet 0x11 is a SUBMIT (low bits 01) with a relative validity period (bits 4 and 3 are
// 10). 0x0B counts 11 address digits, stored with swapped nibbles and an 0xF filler: 64 07 ... F8
// reads 4670...8. 0xAA is the validity octet, and 0x0A counts septets, not octets: 10 x 7 = 70
// bits, hence the nine octets that follow.
const Bytes kGoldenSubmit = {0x11, 0x00, 0x0B, 0x91, 0x64, 0x07, 0x28, 0x15, 0x53, 0xF8, 0x00, 0x00, 0xAA,
                             0x0A, 0xE8, 0x32, 0x9B, 0xFD, 0x46, 0x97, 0xD9, 0xEC, 0x37};
// First octet 0x04 is a DELIVER with bit 2 set, which the test reads as moreMessages. The seven
// octets from 0x99 are the time stamp with swapped nibbles: year 99, month 03, day 29, 15:16:59,
// then 0x80 for a zone of +8 quarter hours.
const Bytes kGoldenDeliver = {0x04, 0x0B, 0xC8, 0x72, 0x38, 0x88, 0x09, 0x00, 0xF1, 0x00, 0x00, 0x99, 0x30,
                              0x92, 0x51, 0x61, 0x95, 0x80, 0x0A, 0xE8, 0x32, 0x9B, 0xFD, 0x46, 0x97, 0xD9,
                              0xEC, 0x37};

// Copies by length instead of stopping at a zero, so user data with zero octets inside is compared
// whole.
Bytes UserData(const SMS_PDU& pdu) { return Copy(pdu.userData, pdu.userDataLength); }

struct Element {
  uint16_t iei;
  Bytes data;
  // The defaulted comparison lets whole vectors of elements be compared in one expectation, order
  // included.
  bool operator==(const Element&) const = default;
};

// Walks the record's element list with FirstUdhElement and NextUdhElement until null and copies
// each element out, so the result stays valid after the record is gone. It also checks that the
// stored count agrees with the number of elements the walk found. Elements come out in list order,
// which the tests rely on.
std::vector<Element> Elements(const SMS_PDU& pdu) {
  std::vector<Element> elements;
  for (const SMS_UDH_ELEMENT* element = FirstUdhElement(pdu.headerElements); element != nullptr;
       element = NextUdhElement(pdu.headerElements, element)) {
    elements.push_back({element->iei, Copy(UdhElementData(element), element->length)});
  }
  EXPECT_EQ(pdu.headerElements->count, elements.size());
  return elements;
}

class SmsPduGolden : public testing::TestWithParam<const char*> {
 protected:
  // Built from the test parameter with the fixture, so the zone is already in force when the test
  // body starts and stays until the fixture is destroyed.
  ScopedTimeZone zone_{GetParam()};
  // Seconds to add to local standard time to reach UTC: 0 for UTC, 18000 for New York. It knows
  // just these two, so a further zone in the instantiation needs its own value here.
  int64_t StandardBias() const { return std::string(GetParam()) == "UTC" ? 0 : 5 * 3600; }
};

TEST_P(SmsPduGolden, SubmitDecodesToItsFieldsAndEncodesBack) {
  const Decoded decoded = Decode(kGoldenSubmit);
  ASSERT_EQ(decoded.result, SmsCodecOk);
  const SMS_PDU& pdu = *decoded.pdu;
  EXPECT_EQ(pdu.SmsPduType, SmsPduSubmit);
  EXPECT_EQ(pdu.reportKind, SmsReportPositive);
  EXPECT_EQ(pdu.messageReference, 0);
  EXPECT_EQ(Text(pdu.address.text), u"+46708251358");
  // The type octet 0x91 is expected without its top bit: 0x91 & 0x7F = 0x11. The DELIVER test
  // shows the same with 0xC8 becoming 0x48.
  EXPECT_EQ(pdu.address.typeOfAddress, 0x11);
  // Eleven digits plus the leading '+' that the international number type adds to the text.
  EXPECT_EQ(pdu.address.length, 12);
  EXPECT_EQ(pdu.validityFormat, SmsVpfRelative);
  EXPECT_EQ(pdu.validityOctet, 0xAA);
  EXPECT_EQ(pdu.pid, 0);
  EXPECT_EQ(pdu.dcs, 0);
  EXPECT_EQ(pdu.userDataHeader, 0);
  EXPECT_EQ(UserData(pdu), kHelloHello);
  // Looks one octet past the counted data: the decoder has to leave room for a terminator that
  // userDataLength does not include.
  EXPECT_EQ(pdu.userData[pdu.userDataLength], 0) << "zero-terminated";
  const Encoded encoded = Encode(&pdu);
  EXPECT_EQ(encoded.result, SmsCodecOk);
  EXPECT_EQ(encoded.tpdu, kGoldenSubmit);
}

TEST_P(SmsPduGolden, DeliverDecodesToItsFieldsAndEncodesBack) {
  const Decoded decoded = Decode(kGoldenDeliver);
  ASSERT_EQ(decoded.result, SmsCodecOk);
  const SMS_PDU& pdu = *decoded.pdu;
  EXPECT_EQ(pdu.SmsPduType, SmsPduDeliver);
  EXPECT_EQ(pdu.moreMessages, 1);
  EXPECT_EQ(Text(pdu.address.text), u"27838890001");
  EXPECT_EQ(pdu.address.typeOfAddress, 0x48);
  EXPECT_EQ(pdu.timeStamp.zone, 8);
  const int64_t wallClock = Universal(2099, 3, 29, 15, 16, 59);
  // The zone's standard offset is expected even though 29 March falls in New York's daylight time.
  // For New York the value is the wall clock + 18000 - 7200. A date in 2099 is beyond a signed
  // 32-bit count of seconds but still fits the unsigned one.
  EXPECT_EQ(pdu.timeStamp.value, static_cast<uint32_t>(wallClock + StandardBias() - 8 * 900));
  EXPECT_EQ(UserData(pdu), kHelloHello);
  EXPECT_EQ(Encode(&pdu).tpdu, kGoldenDeliver);
}

INSTANTIATE_TEST_SUITE_P(PcZones, SmsPduGolden, testing::Values("UTC", "America/New_York"));

// A TPDU and what its decoding proves.
struct DecodeCase {
  const char* what;
  Bytes tpdu;
  uint8_t result;
  // True where encoding the decoded record must give back exactly the same octets. The failing
  // rows have it false, and the test then stops after checking the result and the record.
  bool encodesBack;
};

// ReadsTheFieldsOfEachLayout picks rows from this table by index, so a row inserted or moved
// before the eleventh shifts what that test reads. New rows belong at the end unless those indices
// are changed too.
const DecodeCase kDecodeCases[] = {
    {"SUBMIT without validity period", {0x01, 0x07, 0x03, 0x81, 0x21, 0xF3, 0x00, 0x00, 0x01, 0x41}, SmsCodecOk,
     true},
    {"SUBMIT with an absolute validity period",
     {0x19, 0x01, 0x00, 0x80, 0x00, 0x00, 0x62, 0x21, 0x62, 0x31, 0x54, 0x70, 0x0A, 0x00}, SmsCodecOk, true},
    {"SUBMIT with an enhanced validity period in seconds",
     {0x09, 0x01, 0x00, 0x80, 0x00, 0x00, 0x01, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, SmsCodecOk, true},
    {"SUBMIT with an enhanced relative time",
     {0x09, 0x01, 0x00, 0x80, 0x00, 0x00, 0x03, 0x21, 0x43, 0x65, 0x00, 0x00, 0x00, 0x00}, SmsCodecOk, true},
    {"DELIVER from an empty address", {0x00, 0x00, 0x80, 0x00, 0x00, 0x62, 0x21, 0x62, 0x31, 0x54, 0x70, 0x00, 0x00},
     SmsCodecOk, true},
    {"DELIVER from an alphanumeric originator",
     {0x00, 0x07, 0xD0, 0xD4, 0xF2, 0x9C, 0x0E, 0x00, 0x00, 0x62, 0x21, 0x62, 0x31, 0x54, 0x70, 0x0A, 0x00},
     SmsCodecOk, true},
    {"DELIVER with UCS-2 user data",
     {0x00, 0x00, 0x80, 0x00, 0x08, 0x62, 0x21, 0x62, 0x31, 0x54, 0x70, 0x00, 0x04, 0x4F, 0x60, 0x59, 0x7D},
     SmsCodecOk, true},
    {"DELIVER with 8-bit user data",
     {0x00, 0x00, 0x80, 0x00, 0x04, 0x62, 0x21, 0x62, 0x31, 0x54, 0x70, 0x00, 0x03, 0xFF, 0x00, 0x01},
     SmsCodecOk, true},
    {"STATUS-REPORT without parameters",
     {0x02, 0x05, 0x00, 0x80, 0x62, 0x21, 0x62, 0x31, 0x54, 0x70, 0x00, 0x62, 0x21, 0x62, 0x31, 0x54, 0x71, 0x00,
      0x00},
     SmsCodecOk, true},
    {"STATUS-REPORT with its user data",
     {0x02, 0x05, 0x00, 0x80, 0x62, 0x21, 0x62, 0x31, 0x54, 0x70, 0x00, 0x62, 0x21, 0x62, 0x31, 0x54, 0x71, 0x00,
      0x00, 0x07, 0x00, 0x00, 0x01, 0x41},
     SmsCodecOk, true},
    {"DELIVER with one octet too many",
     {0x00, 0x00, 0x80, 0x00, 0x04, 0x62, 0x21, 0x62, 0x31, 0x54, 0x70, 0x00, 0x01, 0x41, 0x42},
     SmsCodecLengthMismatch, false},
    {"user data shorter than TP-UDL",
     {0x00, 0x00, 0x80, 0x00, 0x04, 0x62, 0x21, 0x62, 0x31, 0x54, 0x70, 0x00, 0x09, 0x41}, SmsCodecLengthMismatch,
     false},
    {"cut before the time stamp ends", {0x00, 0x00, 0x80, 0x00, 0x00, 0x62, 0x21}, SmsCodecTooShort, false},
    {"cut before the message reference", {0x01}, SmsCodecTooShort, false},
    {"STATUS-REPORT announcing more than it has",
     {0x02, 0x05, 0x00, 0x80, 0x62, 0x21, 0x62, 0x31, 0x54, 0x70, 0x00, 0x62, 0x21, 0x62, 0x31, 0x54, 0x71, 0x00,
      0x00, 0x07, 0x00},
     SmsCodecTooShort, false},
    {"address running to the end", {0x00, 0x04, 0x81, 0x21, 0x43}, SmsCodecBadAddress, false},
    {"address with an end mark inside", {0x00, 0x04, 0x81, 0xF1, 0x43, 0x00}, SmsCodecBadAddress, false},
    {"no octet for the address", {0x00}, SmsCodecTooShort, false},
    {"header length of two",
     {0x40, 0x00, 0x80, 0x00, 0x04, 0x62, 0x21, 0x62, 0x31, 0x54, 0x70, 0x00, 0x04, 0x02, 0x00, 0x00, 0x41},
     SmsCodecTooShort, false},
    {"header longer than the user data",
     {0x40, 0x00, 0x80, 0x00, 0x04, 0x62, 0x21, 0x62, 0x31, 0x54, 0x70, 0x00, 0x04, 0x05, 0x00, 0x03, 0x41},
     SmsCodecTooShort, false},
    {"header whose element runs past it",
     {0x40, 0x00, 0x80, 0x00, 0x04, 0x62, 0x21, 0x62, 0x31, 0x54, 0x70, 0x00, 0x06, 0x04, 0x00, 0x03, 0x01, 0x02,
      0x41},
     SmsCodecTooShort, false},
};

TEST(SmsPduDecode, DecodesEachLayoutAndItsFailures) {
  const ScopedTimeZone zone("UTC");
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.what);
    const Decoded decoded = Decode(c.tpdu);
    EXPECT_EQ(decoded.result, c.result);
    // An assertion and not an expectation, because the record is dereferenced below.
    ASSERT_NE(decoded.pdu, nullptr) << "a record comes out also on failure";
    if (!c.encodesBack) continue;
    const Encoded encoded = Encode(decoded.pdu.get());
    EXPECT_EQ(encoded.result, SmsCodecOk);
    EXPECT_EQ(encoded.tpdu, c.tpdu);
  }
}

TEST(SmsPduDecode, ReadsTheFieldsOfEachLayout) {
  const ScopedTimeZone zone("UTC");
  // Row 4, the DELIVER with address length 0: the record marks the address by a flag and still
  // gives an empty text.
  const Decoded empty = Decode(kDecodeCases[4].tpdu);
  EXPECT_EQ(empty.pdu->address.flag, SmsAddressFlagEmpty);
  EXPECT_EQ(Text(empty.pdu->address.text), u"");
  const Decoded named = Decode(kDecodeCases[5].tpdu);
  // The address length 0x07 counts half octets even for letters: 7 x 4 = 28 bits, which is four
  // septets, "Test".
  EXPECT_EQ(Text(named.pdu->address.text), u"Test");
  // Zone octet 0x0A: the low nibble 0xA holds the sign bit 8 and the tens digit 2, the high nibble
  // the units digit 0. That gives -20 quarter hours, five hours behind UTC.
  EXPECT_EQ(named.pdu->timeStamp.zone, -20);
  const Decoded ucs2 = Decode(kDecodeCases[6].tpdu);
  // Reading the buffer as wide text depends on the decoder turning the big-endian octets 4F 60 59
  // 7D into native units and ending them with a zero unit. The length, checked next, is in octets:
  // two characters give 4.
  EXPECT_EQ(Text(reinterpret_cast<const WCHAR*>(ucs2.pdu->userData)), u"\u4F60\u597D");
  EXPECT_EQ(ucs2.pdu->userDataLength, 4);
  const Decoded seconds = Decode(kDecodeCases[2].tpdu);
  // For an enhanced validity period the record keeps the first octet in validityOctet and the
  // decoded amount in timeStamp.value. Here 0x01 is followed by 0x3C, so the value is a plain 60
  // seconds and not a date.
  EXPECT_EQ(seconds.pdu->validityOctet, 0x01);
  EXPECT_EQ(seconds.pdu->timeStamp.value, 0x3Cu);
  const Decoded relative = Decode(kDecodeCases[3].tpdu);
  // The octets 21 43 65 read as 12:34:56 once their nibbles are swapped. The decoder stores this
  // span as a time on 1 January 1980, so the value must not be read as a number of seconds.
  EXPECT_EQ(relative.pdu->timeStamp.value, static_cast<uint32_t>(Universal(1980, 1, 1, 12, 34, 56)));
  const Decoded report = Decode(kDecodeCases[9].tpdu);
  EXPECT_EQ(report.pdu->SmsPduType, SmsPduStatusReport);
  EXPECT_EQ(report.pdu->messageReference, 5);
  EXPECT_EQ(report.pdu->parameterIndicator, 7);
  // The two time stamps differ only in the seconds octet: 0x70 is 07 and 0x71 is 17, ten seconds
  // apart.
  EXPECT_EQ(report.pdu->dischargeTime.value - report.pdu->timeStamp.value, 10u);
  EXPECT_EQ(UserData(*report.pdu), Bytes{0x41});
  const Decoded extra = Decode(kDecodeCases[10].tpdu);
  // TP-UDL says 1 and two octets follow. Decoding reports the mismatch but keeps the counted octet
  // and ignores the 0x42 after it.
  EXPECT_EQ(UserData(*extra.pdu), Bytes{0x41}) << "the record stays usable";
}

TEST(SmsPduDecode, NoInputGivesNoRecord) {
  // Starts from a non-null marker so the first check proves that the decoder cleared the pointer
  // and did not merely leave it alone.
  SMS_PDU* pdu = reinterpret_cast<SMS_PDU*>(1);
  const uint8_t octet = 0;
  EXPECT_EQ(SmsPduDecode(1, nullptr, 5, &pdu), SmsCodecBadArgument);
  EXPECT_EQ(pdu, nullptr);
  EXPECT_EQ(SmsPduDecode(1, &octet, 0, &pdu), SmsCodecBadArgument);
  EXPECT_EQ(pdu, nullptr);
  EXPECT_EQ(SmsPduDecode(1, &octet, 1, nullptr), SmsCodecBadArgument);
}

// Builds a DELIVER whose first octet 0x40 announces a user data header. The coding 0x04 is 8-bit,
// so TP-UDL is simply header plus text in octets and no fill bits come between them. The header
// argument has to include its own length octet, and both together must stay below 256 to fit the
// single length octet.
Bytes DeliverWithHeader(const Bytes& header, const Bytes& text) {
  Bytes tpdu = {0x40, 0x00, 0x80, 0x00, 0x04, 0x62, 0x21, 0x62, 0x31, 0x54, 0x70, 0x00};
  tpdu.push_back(static_cast<uint8_t>(header.size() + text.size()));
  tpdu.insert(tpdu.end(), header.begin(), header.end());
  tpdu.insert(tpdu.end(), text.begin(), text.end());
  return tpdu;
}

TEST(SmsPduDecode, ReadsTheHeaderElements) {
  const ScopedTimeZone zone("UTC");
  struct Case {
    const char* what;
    Bytes header;
    std::vector<Element> elements;
  };
  // Each header starts with the number of octets after it. In the second row 0x0A covers two
  // elements of 2 + 3 octets with the same identifier 0x00, and only the later one is kept. In the
  // third, element 0x02 is stepped over by its length and leaves no entry, while the element after
  // it is still found.
  const Case cases[] = {
      {"one concatenation element", {0x05, 0x00, 0x03, 0x2A, 0x02, 0x01}, {{0x00, {0x2A, 0x02, 0x01}}}},
      {"the second concatenation element wins",
       {0x0A, 0x00, 0x03, 0x2A, 0x02, 0x01, 0x00, 0x03, 0x2B, 0x03, 0x02},
       {{0x00, {0x2B, 0x03, 0x02}}}},
      {"element 0x02 is skipped", {0x08, 0x02, 0x01, 0x77, 0x00, 0x03, 0x01, 0x02, 0x01}, {{0x00, {0x01, 0x02, 0x01}}}},
      {"long data is held apart",
       {0x09, 0x08, 0x04, 0x12, 0x34, 0x02, 0x01, 0x20, 0x01, 0x05},
       {{0x08, {0x12, 0x34, 0x02, 0x01}}, {0x20, {0x05}}}},
      {"data over four octets", {0x07, 0x70, 0x05, 1, 2, 3, 4, 5}, {{0x70, {1, 2, 3, 4, 5}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded decoded = Decode(DeliverWithHeader(c.header, {0x41, 0x42}));
    ASSERT_EQ(decoded.result, SmsCodecOk);
    EXPECT_EQ(Elements(*decoded.pdu), c.elements);
    EXPECT_EQ(UserData(*decoded.pdu), (Bytes{0x41, 0x42}));
  }
  // The header length 4 is consistent with its octets, so the failure comes from element 0x00
  // having length 0. No user data is delivered then, although the octet 0x41 follows the header.
  const Decoded failed = Decode(DeliverWithHeader({0x04, 0x00, 0x00, 0x01, 0x02}, {0x41}));
  EXPECT_EQ(failed.result, SmsCodecTooShort) << "a known element of length 0 ends the walk";
  EXPECT_EQ(failed.pdu->userDataLength, 0);
}

TEST(SmsPduDecode, SevenBitUserDataDropsTheHeaderAndItsFill) {
  const ScopedTimeZone zone("UTC");
  // Header of six octets, then "hi" on the septet boundary after it.
  Bytes tpdu = {0x40, 0x00, 0x80, 0x00, 0x00, 0x62, 0x21, 0x62, 0x31, 0x54, 0x70, 0x00, 0x09,
                0x05, 0x00, 0x03, 0x2A, 0x02, 0x01, static_cast<uint8_t>('h' << 1), 'i'};
  // Six header octets are 48 bits, and the next septet boundary is bit 49, so one fill bit is
  // needed and the header counts as seven septets: TP-UDL is 7 + 2 = 9. The 'h' therefore sits one
  // bit up in its octet, and 'i' starts on an octet boundary and appears unshifted.
  const Decoded decoded = Decode(tpdu);
  ASSERT_EQ(decoded.result, SmsCodecOk);
  EXPECT_EQ(UserData(*decoded.pdu), (Bytes{'h', 'i'}));
  EXPECT_EQ(Encode(decoded.pdu.get()).tpdu, tpdu);
}

TEST(SmsPduDecode, SevenBitUserDataOfOneHundredSixtySeptets) {
  const ScopedTimeZone zone("UTC");
  Bytes tpdu = {0x00, 0x00, 0x80, 0x00, 0x00, 0x62, 0x21, 0x62, 0x31, 0x54, 0x70, 0x00, 160};
  // 160 septets fill exactly 140 octets (1120 bits). With every bit set, each septet must unpack
  // to 0x7F, so a shift error that pulled in zero bits would show.
  tpdu.resize(tpdu.size() + 140, 0xFF);
  const Decoded decoded = Decode(tpdu);
  ASSERT_EQ(decoded.result, SmsCodecOk);
  EXPECT_EQ(decoded.pdu->userDataLength, 160);
  EXPECT_EQ(UserData(*decoded.pdu), Bytes(160, 0x7F));
}

// Common starting point of the encode tests: a fresh record with the given type and a positive
// report kind. Whatever else a test needs it sets itself, and it relies on the untouched fields
// being empty, for example a time stamp that encodes as seven zero octets.
PduOwner NewPdu(uint8_t type) {
  PduOwner pdu(SmsPduNew());
  pdu->SmsPduType = type;
  pdu->reportKind = SmsReportPositive;
  return pdu;
}

TEST(SmsPduEncode, WritesEachLayout) {
  const ScopedTimeZone zone("UTC");
  struct Case {
    const char* what;
    uint8_t type;
    uint8_t reportKind;
    uint8_t parameterIndicator;
    Bytes tpdu;
  };
  // All rows get the same field values below, so the expected octets show which fields each layout
  // writes. The parameter indicator decides for the reports: with SmsPiPid only the 0x7F follows
  // it, with SmsPiUdl only the length and the 0x41. The failure octet 0xC0 appears for the
  // negative report kind 2 and not for kind 1.
  const Case cases[] = {
      {"STATUS-REPORT with TP-PI 0 writes neither TP-PI nor user data", SmsPduStatusReport, 1, 0,
       {0x02, 0x09, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30}},
      {"DELIVER-REPORT, negative, with TP-PID", SmsPduDeliverReport, 2, SmsPiPid, {0x00, 0xC0, 0x01, 0x7F}},
      {"DELIVER-REPORT with user data", SmsPduDeliverReport, 1, SmsPiUdl, {0x00, 0x04, 0x01, 0x41}},
      {"SUBMIT-REPORT with its time stamp", SmsPduSubmitReport, 1, SmsPiDcs,
       {0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x04}},
      {"COMMAND", SmsPduCommand, 1, 0, {0x02, 0x09, 0x7F, 0x01, 0x02, 0x00, 0x80, 0x01, 0x41}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PduOwner pdu = NewPdu(c.type);
    pdu->reportKind = c.reportKind;
    pdu->parameterIndicator = c.parameterIndicator;
    pdu->messageReference = 9;
    pdu->failureOrStatus = c.type == SmsPduStatusReport ? 0x30 : 0xC0;
    pdu->pid = 0x7F;
    pdu->dcs = 0x04;
    pdu->commandType = 1;
    pdu->messageNumber = 2;
    if (c.type == SmsPduSubmitReport) pdu->pid = 0;
    pdu->userData = static_cast<uint8_t*>(CoTaskMemAlloc(1));
    pdu->userData[0] = 0x41;
    pdu->userDataLength = 1;
    const Encoded encoded = Encode(pdu.get());
    EXPECT_EQ(encoded.result, SmsCodecOk);
    EXPECT_EQ(encoded.tpdu, c.tpdu);
  }
}

TEST(SmsPduEncode, RefusesWhatItCannotWrite) {
  const ScopedTimeZone zone("UTC");
  struct Case {
    const char* what;
    void (*prepare)(SMS_PDU& pdu);
  };
  // Each row spoils a DELIVER record from NewPdu in one respect, so the refusal can be traced to
  // that field. The size rows sit one above the limit: 141 octets, 161 septets, and 21 address
  // digits.
  const Case cases[] = {
      {"type 0", [](SMS_PDU& pdu) { pdu.SmsPduType = 0; }},
      {"type 7", [](SMS_PDU& pdu) { pdu.SmsPduType = 7; }},
      {"header without a known element",
       [](SMS_PDU& pdu) {
         pdu.userDataHeader = 1;
         content::sms::AppendUdhElement(pdu.headerElements, 0x02, reinterpret_cast<const uint8_t*>("x"), 1);
       }},
      {"header with no element", [](SMS_PDU& pdu) { pdu.userDataHeader = 1; }},
      {"8-bit user data over 140 octets",
       [](SMS_PDU& pdu) {
         pdu.dcs = 0x04;
         pdu.userData = static_cast<uint8_t*>(CoTaskMemAlloc(141));
         pdu.userDataLength = 141;
       }},
      {"7-bit user data over 160 septets",
       [](SMS_PDU& pdu) {
         pdu.userData = static_cast<uint8_t*>(CoTaskMemAlloc(161));
         // One stored octet stands for one septet in 7-bit coding, so 161 octets are 161 septets
         // even though they would pack into 141 octets.
         std::memset(pdu.userData, 0x41, 161);
         pdu.userDataLength = 161;
       }},
      {"7-bit user data that does not fit after a header",
       [](SMS_PDU& pdu) {
         const uint8_t concat[] = {1, 2, 1};
         SmsPduSetUdhElement(&pdu, 0, concat, 3);
         pdu.userDataHeader = 1;
         pdu.userData = static_cast<uint8_t*>(CoTaskMemAlloc(154));
         std::memset(pdu.userData, 0x41, 154);
         // The six-octet concatenation header takes seven septets with its fill bit, which leaves
         // 160 - 7 = 153. 154 septets would fit without the header and are one too many with it.
         pdu.userDataLength = 154;
       }},
      {"user data length without user data", [](SMS_PDU& pdu) { pdu.userDataLength = 3; }},
      {"address that does not fit",
       [](SMS_PDU& pdu) {
         static WCHAR digits[] = u"123456789012345678901";
         pdu.address.text = static_cast<WCHAR*>(CoTaskMemAlloc(sizeof digits));
         std::memcpy(pdu.address.text, digits, sizeof digits);
         pdu.address.length = 21;
         pdu.address.typeOfAddress = 0x01;
       }},
      {"address with an invalid character",
       [](SMS_PDU& pdu) {
         pdu.address.text = static_cast<WCHAR*>(CoTaskMemAlloc(4));
         std::memcpy(pdu.address.text, u"x", 4);
         pdu.address.length = 1;
         pdu.address.typeOfAddress = 0x01;
       }},
      {"time stamp after 2099",
       [](SMS_PDU& pdu) { pdu.timeStamp.value = static_cast<uint32_t>(Universal(2100, 1, 1, 0, 0, 0)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PduOwner pdu = NewPdu(SmsPduDeliver);
    c.prepare(*pdu);
    // Both outputs start with values the encoder would not produce on failure, so the checks below
    // prove that a refusal resets them to null and 0.
    uint8_t* tpdu = reinterpret_cast<uint8_t*>(1);
    uint32_t length = 7;
    EXPECT_EQ(SmsPduEncode(pdu.get(), &tpdu, &length), SmsCodecBadArgument);
    EXPECT_EQ(tpdu, nullptr);
    EXPECT_EQ(length, 0u);
  }
  EXPECT_EQ(Encode(nullptr).result, SmsCodecBadArgument);
}

TEST(SmsPduEncode, WritesUcs2BigEndianUpToTheFirstZeroUnit) {
  const ScopedTimeZone zone("UTC");
  const PduOwner pdu = NewPdu(SmsPduDeliver);
  pdu->dcs = 0x08;
  const char16_t units[] = {u'\u4F60', 0, u'A'};
  pdu->userData = static_cast<uint8_t*>(CoTaskMemAlloc(sizeof units));
  std::memcpy(pdu->userData, units, sizeof units);
  pdu->userDataLength = sizeof units;
  // The record holds three units in memory order: U+4F60, a zero and 'A'. The length octet stays
  // 6, but from the zero unit on the output is zeros, so the 'A' is lost.
  const Encoded encoded = Encode(pdu.get());
  ASSERT_EQ(encoded.result, SmsCodecOk);
  // Seven octets from the end are the length octet and the six octets of user data.
  const Bytes tail(encoded.tpdu.end() - 7, encoded.tpdu.end());
  EXPECT_EQ(tail, (Bytes{0x06, 0x4F, 0x60, 0x00, 0x00, 0x00, 0x00}));
}

TEST(SmsPduSetUdhElement, ReplacesTheConcatenationElement) {
  const PduOwner pdu = NewPdu(SmsPduSubmit);
  const uint8_t first[] = {7, 2, 1};
  const uint8_t second[] = {7, 2, 2};
  const uint8_t other[] = {0x55};
  // Puts an unrelated element in the list first, so the final check also shows that it is neither
  // removed nor moved.
  content::sms::AppendUdhElement(pdu->headerElements, 0x20, other, 1);
  // Of the calls from here on, only the one with identifier 0, data and a length above zero
  // changes the list. The identifier 0x20, the null data, the zero length and the null record each
  // have no effect, and the null record must not crash.
  SmsPduSetUdhElement(pdu.get(), 0x20, first, 3);
  SmsPduSetUdhElement(pdu.get(), 0, second, 3);
  SmsPduSetUdhElement(pdu.get(), 0, nullptr, 3);
  SmsPduSetUdhElement(pdu.get(), 0, first, 0);
  SmsPduSetUdhElement(nullptr, 0, first, 3);
  EXPECT_EQ(Elements(*pdu), (std::vector<Element>{{0x20, {0x55}}, {0x00, {7, 2, 2}}}));
}

}  // namespace
