// The by-name converter file's contact kind: PIM_CONTACT_DATA records to
// vCard text and back, other writers' text, and what it refuses.
#include <gtest/gtest.h>

#include <string>

#include "crandel/ConverterText.h"
#include "crandel/PimContactShape.h"
#include "sim/crandel/PimConversions.h"

namespace {

using crandel_test::PimAddress;
using crandel_test::PimContactShape;
using crandel_test::PimText;
using crandel_test::ShapeOf;
using sim::crandel::PimFreeRecordData;
using sim::crandel::PimFromVersit;
using sim::crandel::PimToVersit;

// Target of a read. The size is set first because a record of another size is refused, and the
// destructor expects the free to succeed after every read, refused ones included.
struct ReadContact {
  PIM_CONTACT_DATA data{};
  ReadContact() { data.size = PimContactDataSize; }
  ~ReadContact() { EXPECT_EQ(PimFreeRecordData(CrandelKindContact, &data), CrandelStatusOk); }
};

// Returns the converter's status and leaves the judgement to the caller, so the same helper serves
// accepted and refused texts.
int32_t Read(const std::string& text, ReadContact& record) {
  const VERSIT_DATA versit = crandel_test::VersitInput(text);
  return PimFromVersit(CrandelKindContact, &versit, &record.data);
}

struct RoundTripCase {
  const char* what;
  PimContactShape shape;
};

// Shapes are compared as ordered lists and ShapeOf walks groups 1 to 4, so a case has to list its
// fields in group order; within a group the order must survive too, as the shuffled number types
// check. An empty string stands for a null slot on both sides.
const RoundTripCase kRoundTrips[] = {
    {"a full name only", {PimText(1, PimContactName, "Ann Smith")}},
    {"first and last name", {PimText(1, PimContactFirstName, "Ann"), PimText(1, PimContactLastName, "Smith")}},
    {"every number type in order",
     {PimText(2, PimContactPagerNumber, "5"), PimText(2, PimContactNumber, "+491"),
      PimText(2, PimContactHomeNumber, "2"), PimText(2, PimContactWorkNumber, "3"),
      PimText(2, PimContactMobileNumber, "4"), PimText(2, PimContactFaxNumber, "6")}},
    {"an address with every slot",
     {PimAddress({"po", "street", "city", "region", "zip", "country", "extra"})}},
    {"an address with one text", {PimAddress({"", "Main St 1", "", "", "", "", ""})}},
    {"mail, web, text and note",
     {PimText(3, PimContactEmail, "a@b.example"), PimText(3, PimContactUrl, "http://x.example/"),
      PimText(3, PimContactText, "company"), PimText(4, PimContactNote, "line one\nline; two, three")}},
    {"a type of its own in each group",
     {PimText(1, 0x09, "own 1"), PimText(2, 0x40, "own 2"), PimText(3, 0x01, "own 3"), PimText(4, 0x41, "own 4")}},
    {"texts beyond ASCII", {PimText(1, PimContactName, "Zoë 東京"), PimText(4, PimContactNote, "ü")}},
    {"an empty record", {}},
};

TEST(PimContactConversion, RoundTripKeepsEveryField) {
  for (const RoundTripCase& c : kRoundTrips) {
    SCOPED_TRACE(c.what);
    crandel_test::OwnedPimContact record(c.shape);
    crandel_test::PimConverterText text;
    ASSERT_EQ(PimToVersit(CrandelKindContact, record.Get(), &text.data), CrandelStatusOk);
    // Searching backwards from position 0 can match only at the start, so 0 means the text begins
    // with this line.
    EXPECT_EQ(text.Text().rfind("BEGIN:VCARD", 0), 0u) << text.Text();
    ReadContact read;
    ASSERT_EQ(Read(text.Text(), read), CrandelStatusOk) << text.Text();
    EXPECT_EQ(ShapeOf(read.data), c.shape) << text.Text();
  }
}

TEST(PimContactConversion, ReadsOtherWritersTextWithoutWhatHasNoPimType) {
  ReadContact read;
  ASSERT_EQ(Read("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Smith;Ann\r\nTEL;TYPE=CELL:0171\r\nBDAY:1990-02-03\r\n"
                 "EMAIL:ann@x.example\r\nADR:;;Main St;Town;;12345;Land\r\nEND:VCARD\r\n",
                 read),
            CrandelStatusOk);
  // BDAY yields no field. The seven parts of ADR fill slots 0 to 6 in order, so the two leading
  // semicolons leave slots 0 and 1 empty and "Main St" lands in slot 2.
  const PimContactShape expected = {PimText(1, PimContactLastName, "Smith"), PimText(1, PimContactFirstName, "Ann"),
                                    PimText(2, PimContactMobileNumber, "0171"), PimText(3, PimContactEmail, "ann@x.example"),
                                    PimAddress({"", "", "Main St", "Town", "", "12345", "Land"})};
  PimContactShape shape = ShapeOf(read.data);
  // The order of the two name parts is the reader's; both are there.
  ASSERT_EQ(shape.size(), expected.size());
  // The size check above must stop the test first, since these indexes and the begin() + 2 below
  // need at least two fields.
  EXPECT_TRUE((shape[0] == expected[0] && shape[1] == expected[1]) || (shape[0] == expected[1] && shape[1] == expected[0]));
  EXPECT_EQ(PimContactShape(shape.begin() + 2, shape.end()), PimContactShape(expected.begin() + 2, expected.end()));
}

TEST(PimContactConversion, RefusesWhatItCannotConvert) {
  crandel_test::OwnedPimContact record({PimText(1, PimContactName, "x")});
  crandel_test::PimConverterText text;
  // One wrong size has to be refused by both the writer and the free call. The owner releases its
  // texts through its own members, so the size need not be put back.
  record.Get()->size = 56;
  EXPECT_EQ(PimToVersit(CrandelKindContact, record.Get(), &text.data), CrandelStatusBadArgument);
  EXPECT_EQ(PimFreeRecordData(CrandelKindContact, record.Get()), CrandelStatusBadArgument);
  EXPECT_EQ(PimToVersit(CrandelKindContact, nullptr, &text.data), CrandelStatusBadArgument);
  ReadContact read;
  EXPECT_EQ(Read("BEGIN:VCARD\r\nVERSION:2.1\r\nno colon here\r\nEND:VCARD\r\n", read), CrandelStatusMalformedText);
  // A refused text leaves no fields in the record, which also lets the same record serve the next
  // read.
  EXPECT_EQ(ShapeOf(read.data), PimContactShape{});
  // No text at all is a bad argument, not malformed text.
  EXPECT_EQ(Read("", read), CrandelStatusBadArgument);
}

}  // namespace
