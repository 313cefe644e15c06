// The converter's text messages: records to vMessage text and back, text of
// other writers, and text that is no vMessage.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crandel/ConverterText.h"
#include "platform/Memory.h"
#include "platform/Text.h"
#include "sim/crandel/Conversions.h"
#include "sim/crandel/VMessage.h"

namespace {

using crandel_test::ConverterText;
using crandel_test::VersitInput;

// Sets the size the converter checks and releases what a read filled in, also when an ASSERT ends
// the test early. Copies would share pointers and free them twice.
struct ConverterRecord {
  CA_SMS_DATA data{};
  ConverterRecord() { data.size = sizeof(CA_SMS_DATA); }
  ~ConverterRecord() { sim::crandel::FreeRecordData(CrandelKindSms, &data); }
};

// What a message record holds, copied out of its pointers, so that two records can be compared by
// content and not by address.
struct Shape {
  uint32_t flags = 0;
  std::vector<uint8_t> text;
  std::u16string address;
  uint32_t addressKind = 0;
  ITEM_DATE_TIME date{};
  // The date is compared byte by byte, so its first member counts too: the undated case that has
  // 20 there must not come back with 0.
  bool operator==(const Shape& other) const {
    return flags == other.flags && text == other.text && address == other.address &&
           addressKind == other.addressKind && std::memcmp(&date, &other.date, sizeof date) == 0;
  }
};

// A null text with length 0 gives an empty vector. Unless there is exactly one address, address
// and kind keep their defaults, and a record with two addresses would look like one with none.
Shape ShapeOf(const CA_SMS_DATA& record) {
  Shape shape;
  shape.flags = record.flags;
  shape.text.assign(record.text, record.text + record.textLength);
  if (record.addressCount == 1) {
    shape.address.assign(record.addresses[0].address, SysStringLen(record.addresses[0].address));
    shape.addressKind = record.addresses[0].kind;
  }
  shape.date = record.date;
  return shape;
}

// Two bytes per character in memory order and no terminator: on Windows "ok" gives 6F 00 6B 00.
// Record lengths count these bytes, not characters.
std::vector<uint8_t> Utf16Bytes(std::u16string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  return {bytes, bytes + text.size() * 2};
}


int32_t Read(const std::string& text, ConverterRecord& record) {
  VERSIT_DATA input = VersitInput(text);
  return sim::crandel::FromVersit(CrandelKindSms, &input, &record.data);
}

// A null address stands for a record without any address, not for one with an empty address.
struct RoundTripCase {
  const char* what;
  uint32_t flags;
  std::vector<uint8_t> text;
  const char16_t* address;
  uint32_t addressKind;
  ITEM_DATE_TIME date;
};

TEST(VMessageRoundTrip, KeepsEveryFieldOfTheRecord) {
  // The texts hold what a line format could damage: semicolon, backslash, a line break, a trailing
  // space and 300 characters in one line. The 8-bit case has a zero byte and a line feed, which
  // must come back unchanged.
  const std::vector<RoundTripCase> cases = {
      {"received, unread, GSM, dated", 0x1411, Utf16Bytes(u"Hello; world, \\ back"), u"+4912345", 2,
       {20, 2026, 12, 26, 22, 47, 31, 0, 60, 0}},
      {"outgoing, status 6, UCS-2, west", 0x3641, Utf16Bytes(u"\u4F60\u597D\r\nline two"), u"0170", 2,
       {0, 2026, 1, 15, 8, 0, 0, 0, -300, 60}},
      {"8-bit data", 0x1521, {0x00, 0xFF, 0x41, 0x0A}, u"+1", 2, {20, 2000, 2, 29, 0, 0, 0, 0, 0, 0}},
      {"no address, no date", 0x2011, Utf16Bytes(u"draft"), nullptr, 0, {}},
      {"undated with a date size", 0x6012, Utf16Bytes(u"x"), nullptr, 0, {20, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"an email address, empty text", 0x3511, {}, u"a@b.example", 1, {}},
      {"a long line folds", 0x1011, Utf16Bytes(std::u16string(300, u'w') + u"\u00E9 end "), u"+4912345", 2, {}},
  };
  for (const RoundTripCase& c : cases) {
    BSTR address = c.address != nullptr ? SysAllocString(c.address) : nullptr;
    // The record only borrows this item and the text vector, so it never goes to FreeRecordData;
    // the address string is the one thing released by hand at the end of the loop.
    ITEM_ADDRESS item{sizeof(ITEM_ADDRESS), c.addressKind, address};
    // A copy, because the case is const and the record needs a pointer to bytes that may be
    // changed.
    std::vector<uint8_t> text = c.text;
    CA_SMS_DATA record{};
    record.size = sizeof record;
    record.flags = c.flags;
    record.textLength = static_cast<uint32_t>(text.size());
    // Empty text is passed as null with length 0, which the writer accepts; null with a length
    // above 0 is refused, as the last test checks.
    record.text = text.empty() ? nullptr : text.data();
    record.addressCount = address != nullptr ? 1 : 0;
    record.addresses = address != nullptr ? &item : nullptr;
    record.date = c.date;
    ConverterText written;
    ASSERT_EQ(sim::crandel::ToVersit(CrandelKindSms, &record, &written.data), CrandelStatusOk) << c.what;
    for (const std::string_view line : {std::string_view("BEGIN:VMSG\r\n"), std::string_view("VERSION:1.1\r\n")}) {
      EXPECT_NE(written.Text().find(line), std::string::npos) << c.what;
    }
    ConverterRecord read;
    ASSERT_EQ(Read(written.Text(), read), CrandelStatusOk) << c.what << "\n" << written.Text();
    EXPECT_EQ(ShapeOf(read.data), ShapeOf(record)) << c.what << "\n" << written.Text();
    SysFreeString(address);
  }
}

TEST(VMessageReader, ReadsAnotherWritersMessage) {
  ConverterRecord read;
  // Without X-CRANDEL-FLAGS the flags come from status and box: UNREAD and INBOX give 0x1411. C3
  // BC and C3 9F decode to "ü" and "ß". The "=" at the line end is removed with the line break
  // while the space after it stays, giving "Grüße aus".
  ASSERT_EQ(Read("BEGIN:VMSG\r\nVERSION:1.1\r\nX-IRMC-STATUS:UNREAD\r\nX-IRMC-BOX:INBOX\r\nBEGIN:VCARD\r\n"
                 "VERSION:2.1\r\nN:Someone\r\nTEL;CELL:+4912345\r\nEND:VCARD\r\nBEGIN:VENV\r\nBEGIN:VBODY\r\n"
                 "DATE:20261226T224731\r\nTEXT;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Gr=C3=BC=C3=9Fe=\r\n aus\r\n"
                 "END:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n",
                 read),
            CrandelStatusOk);
  Shape expected;
  expected.flags = 0x1411;
  expected.text = Utf16Bytes(u"Grüße aus");
  expected.address = u"+4912345";
  expected.addressKind = 2;
  // The first member stays 0, as do the two last, because DATE carries only the date and the time
  // of day.
  expected.date = {0, 2026, 12, 26, 22, 47, 31, 0, 0, 0};
  EXPECT_EQ(ShapeOf(read.data), expected);

  ConverterRecord sent;
  // Bare line feeds are accepted, and a message without a VCARD has no address, which is no error.
  ASSERT_EQ(Read("BEGIN:VMSG\nVERSION:1.1\nX-IRMC-STATUS:READ\nX-IRMC-BOX:SENTBOX\nBEGIN:VENV\nBEGIN:VBODY\n"
                 "TEXT:ok\nEND:VBODY\nEND:VENV\nEND:VMSG\n",
                 sent),
            CrandelStatusOk);
  EXPECT_EQ(sent.data.flags, 0x3511u);
  EXPECT_EQ(sent.data.addressCount, 0);

  ConverterRecord data;
  // Two hex digits make one byte, so 00FF41 gives three bytes.
  ASSERT_EQ(Read("BEGIN:VMSG\r\nVERSION:1.1\r\nX-IRMC-BOX:INBOX\r\nBEGIN:VENV\r\nBEGIN:VBODY\r\n"
                 "X-CRANDEL-DATA:00FF41\r\nEND:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n",
                 data),
            CrandelStatusOk);
  EXPECT_EQ(data.data.flags, 0x1521u) << "data without flags is 8-bit data";
  EXPECT_EQ(ShapeOf(data.data).text, (std::vector<uint8_t>{0x00, 0xFF, 0x41}));
}

TEST(VMessageReader, RefusesTextThatIsNoMessage) {
  // Each text is refused as malformed. The data case differs from the accepted one above by its
  // flags line: 0x1011 is a text message, so raw data does not fit it.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no end", "BEGIN:VMSG\r\nVERSION:1.1\r\n"},
      {"another kind", "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nEND:VCALENDAR\r\n"},
      {"no version", "BEGIN:VMSG\r\nEND:VMSG\r\n"},
      {"version 2.0", "BEGIN:VMSG\r\nVERSION:2.0\r\nEND:VMSG\r\n"},
      {"a body outside an envelope", "BEGIN:VMSG\r\nVERSION:1.1\r\nBEGIN:VBODY\r\nEND:VBODY\r\nEND:VMSG\r\n"},
      {"crossed components", "BEGIN:VMSG\r\nVERSION:1.1\r\nBEGIN:VENV\r\nEND:VCARD\r\nEND:VMSG\r\n"},
      {"an unended envelope", "BEGIN:VMSG\r\nVERSION:1.1\r\nBEGIN:VENV\r\nEND:VMSG\r\n"},
      {"a line without a colon", "BEGIN:VMSG\r\nVERSION:1.1\r\nTEXT\r\nEND:VMSG\r\n"},
      {"a date that is no date", "BEGIN:VMSG\r\nVERSION:1.1\r\nBEGIN:VENV\r\nBEGIN:VBODY\r\nDATE:2026-12-26\r\n"
                                 "END:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n"},
      {"flags that are no number", "BEGIN:VMSG\r\nVERSION:1.1\r\nX-CRANDEL-FLAGS:0xZZ\r\nEND:VMSG\r\n"},
      {"odd data digits", "BEGIN:VMSG\r\nVERSION:1.1\r\nBEGIN:VENV\r\nBEGIN:VBODY\r\nX-CRANDEL-DATA:ABC\r\n"
                          "END:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n"},
      {"data under a text alphabet", "BEGIN:VMSG\r\nVERSION:1.1\r\nX-CRANDEL-FLAGS:0x1011\r\nBEGIN:VENV\r\n"
                                     "BEGIN:VBODY\r\nX-CRANDEL-DATA:00FF41\r\nEND:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n"},
      {"a broken escape", "BEGIN:VMSG\r\nVERSION:1.1\r\nBEGIN:VENV\r\nBEGIN:VBODY\r\n"
                          "TEXT;ENCODING=QUOTED-PRINTABLE:=G1\r\nEND:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n"},
  };
  for (const auto& [what, text] : cases) {
    ConverterRecord read;
    EXPECT_EQ(Read(text, read), CrandelStatusMalformedText) << what;
    // A refused text must leave nothing behind in the record, even when the fault comes late.
    EXPECT_EQ(read.data.text, nullptr) << what;
  }
  ConverterRecord wrongSize;
  // The text is a complete message, so only the size can cause the refusal. The right size is put
  // back afterwards because the destructor passes the record to FreeRecordData.
  wrongSize.data.size = 56;
  EXPECT_EQ(Read("BEGIN:VMSG\r\nVERSION:1.1\r\nEND:VMSG\r\n", wrongSize), CrandelStatusBadArgument);
  wrongSize.data.size = sizeof(CA_SMS_DATA);
}

TEST(VMessageWriter, RefusesRecordsItCannotWrite) {
  // The record is mended step by step, so each call meets one new fault: first the size, then a
  // length without text, then an odd length.
  CA_SMS_DATA record{};
  record.size = 56;
  ConverterText written;
  EXPECT_EQ(sim::crandel::ToVersit(CrandelKindSms, &record, &written.data), CrandelStatusBadArgument);
  record.size = sizeof record;
  record.textLength = 4;
  EXPECT_EQ(sim::crandel::ToVersit(CrandelKindSms, &record, &written.data), CrandelStatusBadArgument)
      << "a length without its text";
  // As UTF-16 these three bytes are one character, 41 00, and half of another.
  uint8_t odd[3] = {0x41, 0x00, 0x42};
  record.text = odd;
  record.textLength = 3;
  record.flags = 0x1011;
  EXPECT_EQ(sim::crandel::ToVersit(CrandelKindSms, &record, &written.data), CrandelStatusBadArgument)
      << "half a character of UTF-16";
  // The same output served all three refused calls, so none of them may have put text into it.
  EXPECT_EQ(written.data.text, nullptr);
}

}  // namespace
