// The by-name converter file's text-message kind: PIM_SMS_DATA records to
// vMessage text and back, other writers' text, and what it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crandel/ConverterText.h"
#include "include/RuvPIM.h"
#include "platform/Owners.h"
#include "sim/crandel/PimConversions.h"

namespace {

using sim::crandel::PimFreeRecordData;
using sim::crandel::PimFromVersit;
using sim::crandel::PimToVersit;

// What a test expects of a record. The text is held as raw bytes, not characters, so that 8-bit
// data and UTF-16 text go through the same comparison.
struct SmsShape {
  uint32_t flags;
  std::vector<uint8_t> text;
  std::u16string address;  // none when empty
  uint32_t addressKind = 2;
  PIM_DATE_TIME date{};
};

// Copies the code units as they lie in memory, two bytes each in the host's byte order: u"Hi"
// gives four bytes. The count is always even, which the writer demands of UTF-16 text.
std::vector<uint8_t> Utf16Bytes(std::u16string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  return {bytes, bytes + text.size() * sizeof(char16_t)};
}

// The leading 12 is the block's size member and the last member stays 0; whole-block comparisons
// depend on both.
PIM_DATE_TIME At(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second) {
  return {12, year, month, day, hour, minute, second, 0};
}

// A record made from a shape; it owns its address.
class OwnedRecord {
 public:
  // The record points into this object's own buffer and address, so it is usable only while the
  // object lives. Empty text becomes a null pointer with length 0, and an empty address leaves the
  // count 0 and the array null.
  explicit OwnedRecord(const SmsShape& shape) : text_(shape.text) {
    record_.size = PimSmsDataSize;
    record_.flags = shape.flags;
    record_.textLength = static_cast<uint32_t>(text_.size());
    record_.text = text_.empty() ? nullptr : text_.data();
    record_.date = shape.date;
    if (!shape.address.empty()) {
      // The length is passed explicitly, so the string does not depend on a terminating zero.
      addressText_.reset(SysAllocStringLen(shape.address.data(), static_cast<UINT>(shape.address.size())));
      address_ = {sizeof(ITEM_ADDRESS), shape.addressKind, addressText_.get()};
      record_.addressCount = 1;
      record_.addresses = &address_;
    }
  }
  const PIM_SMS_DATA* Get() const { return &record_; }

 private:
  std::vector<uint8_t> text_;
  platform::BstrOwner addressText_;
  ITEM_ADDRESS address_{};
  PIM_SMS_DATA record_{};
};

using MadeText = crandel_test::PimConverterText;

// The size must be in place before the read and still be right at the end, because the destructor
// expects the free to answer Ok even when the read was refused.
struct ReadRecord {
  PIM_SMS_DATA data{};
  ReadRecord() { data.size = PimSmsDataSize; }
  ~ReadRecord() { EXPECT_EQ(PimFreeRecordData(CrandelKindSms, &data), CrandelStatusOk); }
};

// The input structure borrows the string's bytes for the call. The cast is needed because its
// pointer member is not const, and the length leaves out the terminating zero.
int32_t Read(const std::string& text, ReadRecord& record) {
  const VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(text.size()),
                           reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()))};
  return PimFromVersit(CrandelKindSms, &versit, &record.data);
}

struct RoundTripCase {
  const char* what;
  SmsShape shape;
};

// The 8-bit case holds a zero, CR, LF and a semicolon, bytes that would cut or split a line if
// written as they are. The long text is 600 code units, so 1200 bytes, and the draft checks that a
// missing address and date come back missing.
const RoundTripCase kRoundTrips[] = {
    {"a received GSM message", {0x1511, Utf16Bytes(u"Hello there"), u"+4912345", 2, At(2027, 5, 1, 9, 30, 15)}},
    {"an unread message from a mail address", {0x1411, Utf16Bytes(u"mail"), u"a@b.example", 1, At(2026, 1, 2, 3, 4, 5)}},
    {"an outgoing UCS-2 message with escapes", {0x3241, Utf16Bytes(u"Zürich; 東京\r\nline, two"), u"0171", 2, At(2027, 12, 31, 23, 59, 59)}},
    {"8-bit data", {0x1521, {0x00, 0xFF, 0x0D, 0x0A, 0x3B}, u"+1", 2, At(2027, 5, 1, 0, 0, 0)}},
    {"a draft without address or date", {0x2612, Utf16Bytes(u"draft"), u"", 2, {}}},
    {"an empty text", {0x3711, {}, u"+49", 2, At(2027, 5, 1, 9, 0, 0)}},
    {"a long text", {0x1511, Utf16Bytes(std::u16string(600, u'x')), u"+49", 2, At(2027, 5, 1, 9, 0, 0)}},
};

TEST(PimSmsConversion, RoundTripKeepsEveryMember) {
  for (const RoundTripCase& c : kRoundTrips) {
    SCOPED_TRACE(c.what);
    const OwnedRecord record(c.shape);
    MadeText text;
    ASSERT_EQ(PimToVersit(CrandelKindSms, record.Get(), &text.data), CrandelStatusOk);
    ASSERT_NE(text.data.text, nullptr);
    // The text is followed by a zero that its length does not count.
    EXPECT_EQ(text.data.text[text.data.length], 0);
    ReadRecord back;
    ASSERT_EQ(PimFromVersit(CrandelKindSms, &text.data, &back.data), CrandelStatusOk) << text.Text();
    EXPECT_EQ(back.data.size, PimSmsDataSize);
    EXPECT_EQ(back.data.flags, c.shape.flags);
    // For the empty text the length is 0, so both ends of the range are equal and the vector is
    // empty.
    EXPECT_EQ(std::vector<uint8_t>(back.data.text, back.data.text + back.data.textLength), c.shape.text);
    EXPECT_EQ(back.data.date.year, c.shape.date.year);
    // Seven bytes are the two of the year and one each for month, day, hour, minute and second.
    // The size in front and the last member are left out, because the dateless draft starts with
    // size 0.
    EXPECT_EQ(std::memcmp(&back.data.date.year, &c.shape.date.year, 7), 0);
    if (c.shape.address.empty()) {
      EXPECT_EQ(back.data.addressCount, 0);
      EXPECT_EQ(back.data.addresses, nullptr);
      // Without an address there is no first element to look at, so the checks below would read
      // through a null pointer.
      continue;
    }
    ASSERT_EQ(back.data.addressCount, 1);
    const ITEM_ADDRESS& address = back.data.addresses[0];
    EXPECT_EQ(address.size, sizeof(ITEM_ADDRESS));
    EXPECT_EQ(address.kind, c.shape.addressKind);
    EXPECT_EQ(std::u16string(address.address, SysStringLen(address.address)), c.shape.address);
  }
}

TEST(PimSmsConversion, DateBlockSizeIsNotWritten) {
  SmsShape shape{0x1511, Utf16Bytes(u"x"), u"+49", 2, At(2027, 5, 1, 9, 0, 0)};
  // A value other than the usual 12, so that a writer which notes unusual sizes would show it in
  // the text.
  shape.date.size = 0x77;
  const OwnedRecord record(shape);
  MadeText text;
  ASSERT_EQ(PimToVersit(CrandelKindSms, record.Get(), &text.data), CrandelStatusOk);
  EXPECT_EQ(text.Text().find("X-CRANDEL-SIZE"), std::string::npos) << text.Text();
  EXPECT_NE(text.Text().find("DATE:20270501T090000"), std::string::npos) << text.Text();
}

TEST(PimSmsConversion, ReadsOtherWritersTextAsLocalTimeWithoutOffsets) {
  const std::string text =
      "BEGIN:VMSG\r\nVERSION:1.1\r\nX-IRMC-STATUS:UNREAD\r\nX-IRMC-BOX:INBOX\r\nBEGIN:VCARD\r\nVERSION:2.1\r\n"
      "TEL:+4930\r\nEND:VCARD\r\nBEGIN:VENV\r\nBEGIN:VBODY\r\nDATE;X-CRANDEL-UTC-OFFSET=60:20270501T090000\r\n"
      "TEXT:Hi\r\nEND:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n";
  ReadRecord record;
  ASSERT_EQ(Read(text, record), CrandelStatusOk);
  // The text has no X-CRANDEL-FLAGS line, so the flags have to come from the standard properties
  // around the message.
  EXPECT_EQ(record.data.flags, 0x1411u);
  const PIM_DATE_TIME expected = At(2027, 5, 1, 9, 0, 0);
  // Comparing the whole block also covers its size, 12, and the last member, 0. The offset of 60
  // in the text therefore neither shifts 09:00 nor gets stored.
  EXPECT_EQ(std::memcmp(&record.data.date, &expected, sizeof(PIM_DATE_TIME)), 0);
  EXPECT_EQ(std::vector<uint8_t>(record.data.text, record.data.text + record.data.textLength), Utf16Bytes(u"Hi"));
  ASSERT_EQ(record.data.addressCount, 1);
  EXPECT_EQ(std::u16string(record.data.addresses[0].address), u"+4930");
}

TEST(PimSmsConversion, RefusesWhatItCannotConvert) {
  // The list holds plain literals, and each is turned into a string for its turn of the loop. The
  // third is complete in structure and is refused for its content.
  for (const std::string text : {"BEGIN:VMSG\r\nEND:VMSG\r\n", "BEGIN:VCARD\r\nEND:VCARD\r\n",
                                 "BEGIN:VMSG\r\nVERSION:1.1\r\nX-CRANDEL-FLAGS:0x1411\r\nBEGIN:VENV\r\nBEGIN:VBODY\r\n"
                                 "X-CRANDEL-DATA:00FF\r\nEND:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n"}) {
    SCOPED_TRACE(text);
    ReadRecord record;
    EXPECT_EQ(Read(text, record), CrandelStatusMalformedText);
    // A refusal must not leave a half-filled record behind.
    EXPECT_EQ(record.data.text, nullptr);
  }
  // A record of the content-access size, an odd UTF-16 length, a count without addresses.
  PIM_SMS_DATA wrongSize{};
  wrongSize.size = 64;
  MadeText text;
  EXPECT_EQ(PimToVersit(CrandelKindSms, &wrongSize, &text.data), CrandelStatusBadArgument);
  uint8_t odd[3] = {1, 2, 3};
  // Three bytes are one and a half UTF-16 code units, which no text can have.
  PIM_SMS_DATA oddText{PimSmsDataSize, 0x1511, 3, odd, 0, nullptr, {}};
  EXPECT_EQ(PimToVersit(CrandelKindSms, &oddText, &text.data), CrandelStatusBadArgument);
  // An address count of 1 with a null array must be refused before the array is read.
  PIM_SMS_DATA noAddresses{PimSmsDataSize, 0x1511, 0, nullptr, 1, nullptr, {}};
  EXPECT_EQ(PimToVersit(CrandelKindSms, &noAddresses, &text.data), CrandelStatusBadArgument);
  // None of the three refused calls may have allocated text.
  EXPECT_EQ(text.data.text, nullptr);
  PIM_SMS_DATA sized{};
  sized.size = 64;
  EXPECT_EQ(PimFreeRecordData(CrandelKindSms, &sized), CrandelStatusBadArgument);
  const std::string valid = "BEGIN:VMSG\r\nVERSION:1.1\r\nEND:VMSG\r\n";
  // The reader checks the record's size as well as the text; the same 64 is refused here as by the
  // free call above.
  const VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(valid.size()),
                           reinterpret_cast<uint8_t*>(const_cast<char*>(valid.data()))};
  EXPECT_EQ(PimFromVersit(CrandelKindSms, &versit, &sized), CrandelStatusBadArgument);
}

}  // namespace
