// The phonebook item of an old content file: its tagged records become vCards
// through the converter library, and every damaged or foreign record ends or
// shortens the item without failing the parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "RuvResultCodes.h"
#include "backup/XrbSections.h"
#include "backup/qvb/PhonebookConversion.h"
#include "backup/qvb/QvbParser.h"
#include "core/MemoryHelpers.h"
#include "outside/Crandel.h"
#include "tests/backup/QvbFixture.h"

namespace {

using namespace qvbtest;

// Builds the item as the parser would hand it over: a file element with its own heap copy of the
// content. Folder and name stay unset, as the conversion works from the records alone.
QvbElementOwner ElementOf(const Bytes& content) {
  QvbElementOwner element(NewQvbElement());
  element->kind = QvbItemFile;
  element->data = static_cast<uint8_t*>(HeapAllocCopy(static_cast<uint32_t>(content.size()), content.data()));
  element->length = static_cast<uint32_t>(content.size());
  return element;
}

// A missing section counts as no cards, because an item without usable records need not create
// one. Each element's form is checked on the way: the cards are file items without a name, as they
// come from records and not from files.
std::vector<std::string> CardsOf(CSectionVector& sections) {
  std::vector<std::string> cards;
  CSubItemVector* elements = sections.FindByGuid(backup::XrbSectionVCard);
  if (elements == nullptr) return cards;
  for (uint32_t i = 0; i < elements->GetCount(); ++i) {
    const QVBElement& element = *elements->GetValueAt(i);
    EXPECT_EQ(element.size, 56u);
    EXPECT_EQ(element.kind, QvbItemFile);
    EXPECT_EQ(element.name, nullptr);
    cards.emplace_back(reinterpret_cast<const char*>(element.data), element.length);
  }
  return cards;
}

// The fields the converter reads back from a vCard, as "group/code=value"
// (an address record by its street).
std::vector<std::string> FieldsOf(const std::string& card) {
  // The struct points into card without copying it, so card has to stay alive until the conversion
  // returns. The cast is needed only because the field is not const.
  VERSIT_DATA text{24, 0, static_cast<uint32_t>(card.size()), reinterpret_cast<uint8_t*>(const_cast<char*>(card.data()))};
  CA_CONTACT_DATA contact{};
  contact.size = 64;
  EXPECT_EQ(ConvertFromVersit(CrandelKindContact, &text, &contact), CrandelStatusOk);
  std::vector<std::string> fields;
  // The four groups are flattened into one list, so a test can look for a field without knowing
  // which group holds it.
  const std::pair<uint8_t, CA_CONTACT_FIELD*> groups[] = {
      {contact.count1, contact.fields1}, {contact.count2, contact.fields2},
      {contact.count3, contact.fields3}, {contact.count4, contact.fields4}};
  for (const auto& [count, array] : groups) {
    for (uint8_t i = 0; i < count; ++i) {
      const CA_CONTACT_FIELD& field = array[i];
      BSTR value = static_cast<BSTR>(field.value);
      // For an address the value points to a structured record, not to a BSTR. It must be replaced
      // before SysStringLen below reads the length in front of the string.
      if (field.kind == 3 && field.subtype == 0x100) value = static_cast<CA_CONTACT_STRUCTURED*>(field.value)->texts[2];
      char code[16];
      std::snprintf(code, sizeof(code), "%u/0x%x=", field.kind, field.subtype);
      fields.push_back(code + platform::Utf16ToUtf8(value == nullptr ? u"" : std::u16string(value, SysStringLen(value))));
    }
  }
  // The values were copied into fields above; the BSTRs in contact are not to be used after this.
  FreeConverterData(CrandelKindContact, &contact);
  return fields;
}

struct PhonebookCase {
  const char* what;
  Bytes content;
  std::vector<std::string> cards;  // a field each vCard holds, in order
};

// This record begins with its type in tag 200, while kMax has none, so together they show that the
// type is optional.
const PhonebookRecord kJane = {{u"200", u"PIT_CONTACT"}, {u"202", u"Jane Doe"}, {u"208", u"+4912345"}};
const PhonebookRecord kMax = {{u"202", u"Max Muster"}};

// The count must not exceed the size, or the subtraction wraps round to a huge length.
Bytes Cut(Bytes bytes, size_t count) {
  bytes.resize(bytes.size() - count);
  return bytes;
}

TEST(QvbPhonebook, TurnsRecordsIntoVCards) {
  // 124 characters is the longest value accepted; the case after it adds one more and loses that
  // record.
  const std::u16string longest(124, u'x');
  // A record counts only once its CR LF is complete, which is 4 bytes in UTF-16. Cutting 1 byte
  // leaves half an LF and cutting 2 leaves the CR alone, and either way the last record is lost
  // while earlier ones stay. A foreign type, an empty value or tag 300 also stops the reading, so
  // the valid record placed after each of them must not appear.
  const PhonebookCase cases[] = {
      {"a content of 2 bytes", Bytes{0xFF, 0xFE}, {}},
      {"one record of a name", PhonebookText({kMax}), {"1/0x1=Max Muster"}},
      {"records with and without a record type", PhonebookText({kJane, kMax}), {"1/0x1=Jane Doe", "1/0x1=Max Muster"}},
      {"the number goes in as a number", PhonebookText({kJane}), {"2/0x23=+4912345"}},
      {"a foreign record type ends the item, what came before stays",
       PhonebookText({kMax, {{u"200", u"PIT_CONTACTS"}, {u"202", u"Other"}}, kJane}), {"1/0x1=Max Muster"}},
      {"a last record without CR LF gives nothing", PhonebookText({kMax, kJane}, false), {"1/0x1=Max Muster"}},
      {"an empty value ends the item", PhonebookText({kMax, {{u"202", u""}}, kJane}), {"1/0x1=Max Muster"}},
      {"tags 201 and 227 are ignored, 300 ends the item",
       PhonebookText({{{u"201", u"skip"}, {u"202", u"Kept"}, {u"227", u"skip"}}, {{u"300", u"x"}}, kMax}),
       {"1/0x1=Kept"}},
      {"two bytes after the last record", Concat(PhonebookText({kMax}), Bytes{'2', 0}), {"1/0x1=Max Muster"}},
      {"a value of 124 characters", PhonebookText({{{u"202", longest}}}), {"1/0x1=" + std::string(124, 'x')}},
      {"a value of 125 characters fails the record",
       PhonebookText({kMax, {{u"202", longest + u"x"}}}), {"1/0x1=Max Muster"}},
      {"a CR LF cut at the end is no line end", Cut(PhonebookText({kMax}), 1), {}},
      {"a CR LF whose LF is cut entirely", Cut(PhonebookText({kMax, kMax}), 2), {"1/0x1=Max Muster"}},
      {"an address goes in as an address record",
       PhonebookText({{{u"202", u"Ann"}, {u"206", u"Main Street 1"}}}), {"3/0x100=Main Street 1"}},
  };
  for (const PhonebookCase& c : cases) {
    SCOPED_TRACE(c.what);
    CSectionVector sections;
    QvbElementOwner element = ElementOf(c.content);
    // Damage shows only in the number of cards: the result is ResultOk in each case.
    ASSERT_EQ(ParsePhonebookItem(CrandelKindContact, &sections, element.get()), ResultOk);
    const std::vector<std::string> cards = CardsOf(sections);
    ASSERT_EQ(cards.size(), c.cards.size());
    for (size_t i = 0; i < cards.size(); ++i) {
      const std::vector<std::string> fields = FieldsOf(cards[i]);
      // One matching field is enough and further ones are not reported, which is why the same
      // record is used once for its name and once for its number.
      EXPECT_NE(std::find(fields.begin(), fields.end(), c.cards[i]), fields.end()) << cards[i];
    }
  }
}

// The table test would not notice surplus fields, so this one checks the exact counts: one field
// in the first group and none in the other three.
TEST(QvbPhonebook, ANameRecordReadsBackAsOneFieldOfGroupOne) {
  CSectionVector sections;
  QvbElementOwner element = ElementOf(PhonebookText({kMax}));
  ASSERT_EQ(ParsePhonebookItem(CrandelKindContact, &sections, element.get()), ResultOk);
  const std::vector<std::string> cards = CardsOf(sections);
  ASSERT_EQ(cards.size(), 1u);
  VERSIT_DATA text{24, 0, static_cast<uint32_t>(cards[0].size()),
                   reinterpret_cast<uint8_t*>(const_cast<char*>(cards[0].data()))};
  CA_CONTACT_DATA contact{};
  contact.size = 64;
  ASSERT_EQ(ConvertFromVersit(CrandelKindContact, &text, &contact), CrandelStatusOk);
  EXPECT_EQ(contact.count1, 1);
  EXPECT_EQ(contact.count2 + contact.count3 + contact.count4, 0);
  // Stops the test here, since the lines below read through this pointer.
  ASSERT_NE(contact.fields1, nullptr);
  EXPECT_EQ(contact.fields1[0].kind, 1u);
  EXPECT_EQ(contact.fields1[0].subtype, 0x1u);
  FreeConverterData(CrandelKindContact, &contact);
}

// An element without content is a bad argument, while a missing element or section list is a bad
// pointer. The calendar kind is refused even with a valid element, and no refused call may leave a
// section behind.
TEST(QvbPhonebook, RefusesBadArguments) {
  CSectionVector sections;
  QvbElementOwner element = ElementOf(PhonebookText({kMax}));
  QvbElementOwner empty = ElementOf({});
  EXPECT_EQ(ParsePhonebookItem(CrandelKindContact, nullptr, element.get()), ErrorBadPointer);
  EXPECT_EQ(ParsePhonebookItem(CrandelKindContact, &sections, nullptr), ErrorBadPointer);
  EXPECT_EQ(ParsePhonebookItem(CrandelKindContact, &sections, empty.get()), ErrorBadArgument);
  EXPECT_EQ(ParsePhonebookItem(CrandelKindCalendar, &sections, element.get()), ErrorBadArgument);
  EXPECT_EQ(sections.GetCount(), 0u);
}

TEST(QvbPhonebook, ReadsTagsAndValues) {
  const Bytes text = Utf16Bytes(u" 20\t2x");
  uint32_t size = 0;
  uint32_t tag = 0;
  // The text has 6 units, hence 12 bytes. The returned size of 6 covers the space and the two
  // digits but not the TAB, so a caller has to step over that separator itself.
  EXPECT_EQ(backup::ReadTag(0, 12, text.data(), &size, &tag), ResultOk);
  EXPECT_EQ(tag, 20u);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(backup::ReadTag(0, 0, text.data(), &size, &tag), ErrorBadArgument);

  struct ValueCase {
    std::u16string text;
    uint32_t result;
    // Sizes are in bytes and differ by ending: before a TAB only the value counts, so ab gives 4,
    // while a closing CR LF is included and gives 8. A TAB at the very end is a short read because
    // a further field must follow, but a CR LF may end the text.
    uint32_t size;
  } const values[] = {
      {u"ab\tx", ResultOk, 4},          {u"ab\r\nx", ErrorNoMoreItems, 8}, {u"\tab", ErrorNotFound, 0},
      {u"\r\nab", ErrorNotFound, 0},    {u"ab\t", ErrorShortRead, 0},       {u"ab\r\n", ErrorNoMoreItems, 8},
      {u"abc", ErrorShortRead, 0},
  };
  for (const ValueCase& c : values) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
    const Bytes bytes = Utf16Bytes(c.text);
    BSTR value = nullptr;
    size = 0;
    EXPECT_EQ(backup::ReadTagValue(0, static_cast<uint32_t>(bytes.size()), bytes.data(), &size, &value), c.result);
    // On the other results the size is not part of what is checked.
    if (c.result == ResultOk || c.result == ErrorNoMoreItems) {
      EXPECT_EQ(size, c.size);
    }
    // Does nothing for a null pointer, so the cases that return no value need no branch.
    SysFreeString(value);
  }
}

TEST(QvbPhonebook, TwoPhonebookItemsShareOneContactsSection) {
  CSectionVector sections;
  // Each record becomes an item of its own, and the element is released at the end of each round.
  // The second round must find the section made by the first, and the cards are read only after
  // both source elements are gone.
  for (const PhonebookRecord& record : {kMax, kJane}) {
    QvbElementOwner element = ElementOf(PhonebookText({record}));
    ASSERT_EQ(ParsePhonebookItem(CrandelKindContact, &sections, element.get()), ResultOk);
  }
  EXPECT_EQ(sections.GetCount(), 1u);
  EXPECT_EQ(CardsOf(sections).size(), 2u);
}

}  // namespace
