// The converter's contacts: records to vCard 2.1 text and back over a table
// of contacts, vCard 2.1 and 3.0 of other writers, and text that is no vCard.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crandel/ConverterText.h"
#include "platform/Memory.h"
#include "platform/Text.h"
#include "sim/crandel/Conversions.h"
#include "sim/crandel/VCard.h"

namespace {

using crandel_test::ConverterText;
using crandel_test::VersitInput;

// The size has to be set before a read, because the converter refuses a record of any other size.
// The destructor gives back what a read allocated, even when an ASSERT leaves the test early. Do
// not copy one: both copies would hold the same pointers and free them twice.
struct ConverterRecord {
  CA_CONTACT_DATA data{};
  ConverterRecord() { data.size = sizeof(CA_CONTACT_DATA); }
  ~ConverterRecord() { sim::crandel::FreeRecordData(CrandelKindContact, &data); }
};

// A field as a test spells it: kind, subtype, id, and its value as text
// ("a|b|..." for an address, the bytes for a picture, "y-m-d-h-m" for a date).
struct Spelled {
  // The order of the members is the order of the braces in the tables below. Equality compares all
  // five, so a lost id or a changed field size fails a test just as a wrong value does.
  uint32_t kind;
  uint32_t subtype;
  uint32_t id;
  std::string value;
  // Last, with a default, so that a table row gives it only when the size itself is under test, as
  // the rows with 8 and 0 do.
  uint32_t size = sizeof(CA_CONTACT_FIELD);
  bool operator==(const Spelled&) const = default;
};

// GoogleTest finds this by its name and argument type and uses it when a comparison fails. The
// stream goes back to decimal after the subtype, otherwise id and size would print in hex.
void PrintTo(const Spelled& field, std::ostream* out) {
  *out << field.kind << "/0x" << std::hex << field.subtype << std::dec << " id " << field.id << " size " << field.size
       << " \"" << field.value << "\"";
}

// Keeps empty parts, so n separators give n + 1 parts: "||a" becomes "", "", "a", and empty text
// becomes one empty part. The positions in an address depend on this.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

// Null and empty text both become "", so the comparisons do not tell an address part that is
// absent from one that is empty.
std::string U8(const WCHAR* text) { return text == nullptr ? "" : platform::ToUtf8(text); }

// The reverse of Contact::Value. The value is an untyped pointer, so kind and subtype alone decide
// how it is read; a case added here needs its counterpart in Value and in Free.
std::string SpellValue(const CA_CONTACT_FIELD& field) {
  // The block holds a 16-bit year at offset 4, then month, day, hour and minute in one byte each
  // at 6 to 9. Numbers are not padded: 17 May 1980 is spelled "1980-5-17-0-0".
  if (field.kind == 1 && field.subtype == 9) {
    const auto* block = static_cast<const uint8_t*>(field.value);
    uint16_t year = 0;
    std::memcpy(&year, block + 4, 2);
    return std::to_string(year) + "-" + std::to_string(block[6]) + "-" + std::to_string(block[7]) + "-" +
           std::to_string(block[8]) + "-" + std::to_string(block[9]);
  }
  if (field.kind == 1 && field.subtype == 10) {
    const auto* picture = static_cast<const CA_CONTACT_PICTURE*>(field.value);
    // The length is passed explicitly because a picture may contain zero bytes, as kJpeg does.
    return std::string(reinterpret_cast<const char*>(picture->bytes), picture->byteCount);
  }
  if (field.kind == 3 && field.subtype == 0x100) {
    const auto* address = static_cast<const CA_CONTACT_STRUCTURED*>(field.value);
    std::string text;
    // Puts out seven parts and six bars whatever is empty, so an expected address must be spelled
    // with all its bars.
    for (int i = 0; i < 7; ++i) text += (i == 0 ? "" : "|") + U8(address->texts[i]);
    return text;
  }
  // For a kind outside 1 to 4 the pointer is not touched; Contact stores null there.
  if (field.kind < 1 || field.kind > 4) return "";
  return U8(static_cast<BSTR>(field.value));
}

// Lists the fields group by group and in array order within a group, so the vectors compared in
// the tests also check order.
std::vector<Spelled> Spell(const CA_CONTACT_DATA& record) {
  std::vector<Spelled> spelled;
  // ContactGroups wants a record it may change; the cast only serves that signature, as this loop
  // just reads.
  for (const auto& group : ContactGroups(const_cast<CA_CONTACT_DATA&>(record))) {
    for (uint8_t i = 0; i < *group.count; ++i) {
      const CA_CONTACT_FIELD& field = (*group.fields)[i];
      spelled.push_back({field.kind, field.subtype, field.fieldId, SpellValue(field), field.size});
    }
  }
  return spelled;
}

// A record built from spelled fields, each in the group of its kind (kinds
// outside 1 to 4 in group 1), owning what it holds.
class Contact {
 public:
  // Fields of one kind keep their order, while fields of different kinds may be interleaved in the
  // argument. The count is cast to 8 bits, so a group can take at most 255 fields.
  explicit Contact(const std::vector<Spelled>& fields) {
    record_.size = sizeof(record_);
    for (const Spelled& spelled : fields) {
      CA_CONTACT_FIELD field{spelled.size, spelled.id, spelled.kind, spelled.subtype, Value(spelled)};
      groups_[spelled.kind >= 1 && spelled.kind <= 4 ? spelled.kind - 1 : 0].push_back(field);
    }
    // The record is pointed at the vectors only after the last push_back, because a growing vector
    // moves its elements and would leave the record with a stale pointer.
    const auto views = ContactGroups(record_);
    for (size_t g = 0; g < 4; ++g) {
      *views[g].count = static_cast<uint8_t>(groups_[g].size());
      *views[g].fields = groups_[g].empty() ? nullptr : groups_[g].data();
    }
  }
  // Frees the values one by one and leaves the arrays to the vectors. FreeRecordData is not used
  // on this record, since its arrays are vector storage. A copied Contact would point into the
  // vectors of its source and free the same values.
  ~Contact() {
    for (auto& group : groups_) {
      for (auto& field : group) Free(field);
    }
  }
  const CA_CONTACT_DATA& Get() const { return record_; }

 private:
  // Allocates the value in the form its kind and subtype call for; Free must release it along the
  // same branches.
  static void* Value(const Spelled& spelled) {
    if (spelled.kind == 1 && spelled.subtype == 9) {
      auto* block = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, ContactBlockSize));
      // A date needs all five numbers: std::stoi throws on an empty part, and parts is indexed up
      // to 4 without a check.
      const std::vector<std::string> parts = Split(spelled.value, '-');
      const uint32_t size = ContactBlockSize;
      // The block starts with its own size in four bytes, which is why the year comes at offset 4.
      std::memcpy(block, &size, 4);
      const auto year = static_cast<uint16_t>(std::stoi(parts[0]));
      std::memcpy(block + 4, &year, 2);
      for (int i = 0; i < 4; ++i) block[6 + i] = static_cast<uint8_t>(std::stoi(parts[i + 1]));
      return block;
    }
    if (spelled.kind == 1 && spelled.subtype == 10) {
      auto* picture = static_cast<CA_CONTACT_PICTURE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(CA_CONTACT_PICTURE)));
      picture->size = sizeof(CA_CONTACT_PICTURE);
      picture->byteCount = static_cast<uint32_t>(spelled.value.size());
      // The extra byte keeps the request above zero for the empty picture in the table; byteCount
      // still tells the true length.
      picture->bytes = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, spelled.value.size() + 1));
      std::memcpy(picture->bytes, spelled.value.data(), spelled.value.size());
      return picture;
    }
    if (spelled.kind == 3 && spelled.subtype == 0x100) {
      auto* address = static_cast<CA_CONTACT_STRUCTURED*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(CA_CONTACT_STRUCTURED)));
      address->size = sizeof(CA_CONTACT_STRUCTURED);
      const std::vector<std::string> parts = Split(spelled.value, '|');
      // Parts beyond the seventh are dropped. The street-only address in the table has seven bars
      // and so splits into eight parts, the last of which is ignored; missing parts stay null from
      // the zeroed block.
      for (size_t i = 0; i < 7 && i < parts.size(); ++i) address->texts[i] = platform::AllocBstrUtf8(parts[i]);
      return address;
    }
    if (spelled.kind < 1 || spelled.kind > 4) return nullptr;
    return platform::AllocBstrUtf8(spelled.value);
  }
  // The picture's bytes and the address's texts go before the block that holds their pointers.
  // Strings are released with SysFreeString and blocks with HeapFree, matching how Value made
  // them.
  static void Free(CA_CONTACT_FIELD& field) {
    if (field.kind == 1 && field.subtype == 10) {
      HeapFree(GetProcessHeap(), 0, static_cast<CA_CONTACT_PICTURE*>(field.value)->bytes);
      HeapFree(GetProcessHeap(), 0, field.value);
    } else if (field.kind == 1 && field.subtype == 9) {
      HeapFree(GetProcessHeap(), 0, field.value);
    } else if (field.kind == 3 && field.subtype == 0x100) {
      for (BSTR text : static_cast<CA_CONTACT_STRUCTURED*>(field.value)->texts) SysFreeString(text);
      HeapFree(GetProcessHeap(), 0, field.value);
    } else if (field.kind >= 1 && field.kind <= 4) {
      SysFreeString(static_cast<BSTR>(field.value));
    }
  }

  std::vector<CA_CONTACT_FIELD> groups_[4];
  CA_CONTACT_DATA record_{};
};

// Uses EXPECT because ASSERT works only in functions that return void; after a failure the caller
// still gets whatever text there is.
std::string Write(const CA_CONTACT_DATA& record) {
  ConverterText text;
  EXPECT_EQ(sim::crandel::ToVersit(CrandelKindContact, &record, &text.data), CrandelStatusOk);
  return text.Text();
}

int32_t Read(const std::string& text, ConverterRecord& record) {
  VERSIT_DATA input = VersitInput(text);
  return sim::crandel::FromVersit(CrandelKindContact, &input, &record.data);
}

// 208 bytes with a JPEG start, which is what the TYPE=JPEG line expects. The lengths are given
// because a literal would otherwise end at its zero byte, and the tail holds bytes that text
// handling would spoil: zero, line feed, carriage return and "=".
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(200, '\x7A') + std::string("\0\n\r=", 4);

// An empty list of written lines means that only the way there and back is checked.
struct RoundTrip {
  const char* what;
  std::vector<Spelled> fields;
  std::vector<const char*> written;  // lines the text holds
};

// Given and family name share one N line, family first, and their ids follow that order: ids 2 and
// 3 become "3,2:Lee;Ann". When the family field comes first in the record, X-CRANDEL-ORDER says
// so, or the reader could not restore the order. Subtypes appear in the text in decimal, 0x40 as
// 64.
const std::vector<RoundTrip> kRoundTrips = {
    {"every kind-1 subtype",
     {{1, 1, 1, "Ann Lee"}, {1, 2, 2, "Ann"}, {1, 4, 3, "Lee"}, {1, 5, 4, "Company"}, {1, 7, 5, "Dr"},
      {1, 8, 6, "nick"}, {1, 9, 7, "1980-5-17-0-0"}, {1, 10, 8, kJpeg}, {1, 11, 9, "eleven"}, {1, 12, 10, "twelve"}},
     {"FN;X-CRANDEL-ID=1:Ann Lee", "N;X-CRANDEL-ID=3,2:Lee;Ann", "BDAY;X-CRANDEL-ID=7:1980-05-17",
      "PHOTO;X-CRANDEL-ID=8;ENCODING=BASE64;TYPE=JPEG:"}},
    {"every number subtype",
     {{2, 0x20, 1, "+1"}, {2, 0x21, 2, "+2"}, {2, 0x22, 3, "+3"}, {2, 0x23, 4, "+4"}, {2, 0x24, 5, "+5"},
      {2, 0x30, 6, "+6"}, {2, 0x40, 7, "+7"}, {2, 0x42, 8, "+8"}, {2, 0x50, 9, "+9"}, {2, 0x60, 10, "+10"},
      {2, 0x99, 11, "+11"}},
     {"TEL;X-CRANDEL-ID=7;CELL;X-CRANDEL-SUBTYPE=64:+7", "TEL;X-CRANDEL-ID=6;FAX;X-CRANDEL-SUBTYPE=48:+6"}},
    {"addresses, mail, web and the rest of kind 3",
     {{3, 0x100, 1, "box|ext|Main St. 1|Springfield|IL|62701|USA"}, {3, 0x100, 2, "||only street; with semicolon|||||"},
      {3, 0x103, 3, "ann@example.org"}, {3, 0x110, 4, "http://example.org/a;b"}, {3, 0x120, 5, "s120"},
      {3, 0x121, 6, "s121"}},
     {"ADR;X-CRANDEL-ID=1:box;ext;Main St. 1;Springfield;IL;62701;USA", "EMAIL;X-CRANDEL-ID=3;INTERNET:ann@example.org"}},
    {"kind 4 and kinds of no property",
     {{4, 0x200, 1, "a note"}, {4, 0x203, 2, "s203"}, {1, 3, 0, "unknown subtype"}},
     {"NOTE;X-CRANDEL-ID=1:a note"}},
    {"non-ASCII text, line breaks, backslashes and white space",
     {{1, 1, 0, "Zoë Ångström 日本"}, {1, 2, 0, "first\r\nsecond"}, {1, 4, 0, "ends in \\"}, {3, 0x103, 0, " lead and trail "},
      {4, 0x200, 0, "back\\;slash;semi"}},
     {}},
    {"a picture that is no known format, an empty one, a date with a time",
     {{1, 10, 1, "plain bytes"}, {1, 10, 2, ""}, {1, 9, 3, "2001-12-31-23-59"}},
     {"BDAY;X-CRANDEL-ID=3:2001-12-31T23:59:00"}},
    {"name parts apart, the family first, sizes other than 24",
     {{1, 4, 1, "Lee"}, {1, 2, 2, "Ann"}, {1, 1, 3, "between"}, {1, 2, 4, "second given"}, {2, 0x20, 5, "+1", 8},
      {4, 0x200, 6, "zero size", 0}},
     {"N;X-CRANDEL-ID=1,2;X-CRANDEL-ORDER=FAMILY:Lee;Ann"}},
    {"no field at all", {}, {"BEGIN:VCARD", "VERSION:2.1", "END:VCARD"}},
};

TEST(VCard, RoundTripsKeepEveryField) {
  for (const RoundTrip& trip : kRoundTrips) {
    SCOPED_TRACE(trip.what);
    const Contact contact(trip.fields);
    const std::string text = Write(contact.Get());
    // The added line break makes the match run to the end of the line, so extra text after the
    // expected value fails. The PHOTO entry ends at its colon because the data starts on the next
    // line.
    for (const char* line : trip.written) EXPECT_NE(text.find(std::string(line) + "\r\n"), std::string::npos) << line << "\n" << text;
    ConverterRecord read;
    ASSERT_EQ(Read(text, read), CrandelStatusOk) << text;
    // Compared with the built contact, not with the table row, so that both sides are in group
    // order. The row that lists kind 4 before kind 1 would otherwise never match.
    EXPECT_EQ(Spell(read.data), Spell(contact.Get())) << text;
    // And once more from what was read.
    ConverterRecord again;
    ASSERT_EQ(Read(Write(read.data), again), CrandelStatusOk);
    EXPECT_EQ(Spell(again.data), Spell(contact.Get()));
  }
}

// These fields are compared as they stand, so a row must list them by group, with seven address
// parts and with id 0, since such text carries no ids.
struct OtherWriter {
  const char* what;
  std::string text;
  std::vector<Spelled> fields;
};

// The given name is expected before the family name although N has them the other way round. "M="
// at a line end joins with "=FCller" to "Müller", and a folded line keeps its leading space,
// giving "United States". ORG and a PHOTO that is only a URI yield no field. Seconds are dropped:
// 03:04:05Z reads as 3-4.
const std::vector<OtherWriter> kOtherWriters = {
    {"vCard 2.1 with quoted-printable, charsets, folding and LF",
     "BEGIN:VCARD\nVERSION:2.1\nN:Gump;Forrest\nFN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:J=F6rg=20M=\n=FCller\n"
     "TEL;WORK;VOICE:(111) 555-1212\nTEL;HOME:+1 404\nTEL;CELL:0170\nTEL;FAX:0171\nTEL:0172\n"
     "ADR;HOME:;;42 Plantation St.;Baytown;LA;30314;United\n States of America\n"
     "EMAIL;PREF;INTERNET:forrest@example.com\nURL:http://example.com\nBDAY:19500101\n"
     "NOTE;ENCODING=QUOTED-PRINTABLE:line one=0D=0Aline two\nORG:Bubba Gump\n"
     "PHOTO;ENCODING=BASE64;TYPE=GIF:\n R0lGODlh\n\nEND:VCARD\n",
     {{1, 2, 0, "Forrest"}, {1, 4, 0, "Gump"}, {1, 1, 0, "Jörg Müller"}, {1, 9, 0, "1950-1-1-0-0"}, {1, 10, 0, "GIF89a"},
      {2, 0x22, 0, "(111) 555-1212"}, {2, 0x21, 0, "+1 404"}, {2, 0x40, 0, "0170"}, {2, 0x30, 0, "0171"}, {2, 0x20, 0, "0172"},
      {3, 0x100, 0, "||42 Plantation St.|Baytown|LA|30314|United States of America"},
      {3, 0x103, 0, "forrest@example.com"}, {3, 0x110, 0, "http://example.com"}, {4, 0x200, 0, "line one\r\nline two"}}},
    {"vCard 3.0 with escapes, TYPE lists, quoted types and base64",
     "BEGIN:VCARD\r\nVERSION:3.0\r\nitem1.N:Doe;John;;Dr.;\r\nFN:John\\, Jr.\\nsecond\r\n"
     "TEL;TYPE=cell,home:+49 1\r\nTEL;type=\"WORK\";type=VOICE:+49 2\r\nTEL;TYPE=pager:+49 3\r\n"
     "ADR;TYPE=work:;;Street 1\\, back;Town;;12345;DE\r\nEMAIL;TYPE=INTERNET:j@example.de\r\n"
     "BDAY:1970-01-02T03:04:05Z\r\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/4A==\r\n"
     "PHOTO;VALUE=URI:http://example.com/p.jpg\r\nNOTE;ENCODING=b:aGVsbG8=\r\nEND:VCARD\r\n",
     {{1, 2, 0, "John"}, {1, 4, 0, "Doe"}, {1, 1, 0, "John, Jr.\nsecond"}, {1, 9, 0, "1970-1-2-3-4"},
      {1, 10, 0, std::string("\xFF\xD8\xFF\xE0", 4)}, {2, 0x23, 0, "+49 1"}, {2, 0x22, 0, "+49 2"}, {2, 0x50, 0, "+49 3"},
      {3, 0x100, 0, "||Street 1, back|Town||12345|DE"}, {3, 0x103, 0, "j@example.de"}, {4, 0x200, 0, "hello"}}},
};

TEST(VCard, ReadsOtherWritersText) {
  for (const OtherWriter& writer : kOtherWriters) {
    SCOPED_TRACE(writer.what);
    ConverterRecord read;
    ASSERT_EQ(Read(writer.text, read), CrandelStatusOk);
    EXPECT_EQ(Spell(read.data), writer.fields);
  }
}

TEST(VCard, MalformedTextAnswersStatus2) {
  const std::vector<std::string> texts = {
      "",
      "BEGIN:VCARD\r\n",
      "VERSION:2.1\r\nFN:x\r\n",
      "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:x\r\n",
      "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n",
      "BEGIN:VCARD\r\nVERSION:4.0\r\nEND:VCARD\r\n",
      "BEGIN:VCARD\r\nno colon here\r\nEND:VCARD\r\n",
      "BEGIN:VCARD\r\nBEGIN:VCARD\r\nEND:VCARD\r\nEND:VCARD\r\n",
      "BEGIN:VCARD\r\nPHOTO;ENCODING=BASE64:!!!\r\nEND:VCARD\r\n",
      "BEGIN:VCARD\r\nBDAY:1980\r\nEND:VCARD\r\n",
      "BEGIN:VCARD\r\nFN;X-CRANDEL-ID=x:a\r\nEND:VCARD\r\n",
      "BEGIN:VCARD\r\nFN;ENCODING=QUOTED-PRINTABLE:=ZZ\r\nEND:VCARD\r\n",
      "BEGIN:VCARD\r\nX-CRANDEL-FIELD;X-CRANDEL-KIND=1;X-CRANDEL-SUBTYPE=1;X-CRANDEL-GROUP=9:a\r\nEND:VCARD\r\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    ConverterRecord read;
    const int32_t status = Read(text, read);
    // Empty input counts as a bad argument; text that has content but is no card counts as
    // malformed.
    EXPECT_EQ(status, text.empty() ? CrandelStatusBadArgument : CrandelStatusMalformedText);
    // Nothing read before the fault may remain, such as the FN line of the card that has no END.
    EXPECT_EQ(read.data.count1 + read.data.count2 + read.data.count3 + read.data.count4, 0);
  }
  // 256 numbers all belong to one group, one more than an 8-bit count can hold; a wrapped count
  // would read as 0.
  std::string many = "BEGIN:VCARD\r\n";
  for (int i = 0; i < 256; ++i) many += "TEL:" + std::to_string(i) + "\r\n";
  ConverterRecord read;
  EXPECT_EQ(Read(many + "END:VCARD\r\n", read), CrandelStatusMalformedText);
}

TEST(VCard, WrongSizesAreRefused) {
  // A plain record, since ConverterRecord would set the right size. Nothing is allocated for it,
  // so nothing needs freeing when FreeRecordData refuses it too.
  CA_CONTACT_DATA record{};
  record.size = 63;
  ConverterText text;
  EXPECT_EQ(sim::crandel::ToVersit(CrandelKindContact, &record, &text.data), CrandelStatusBadArgument);
  const std::string vcard = "BEGIN:VCARD\r\nEND:VCARD\r\n";
  VERSIT_DATA input = VersitInput(vcard);
  EXPECT_EQ(sim::crandel::FromVersit(CrandelKindContact, &input, &record), CrandelStatusBadArgument);
  EXPECT_EQ(sim::crandel::FreeRecordData(CrandelKindContact, &record), CrandelStatusBadArgument);
}

}  // namespace
