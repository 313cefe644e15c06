// A feature phone's contacts through the PIM exports: the walk of the phone
// memory, identifiers and what they name, reads as native records and vCard
// text, writes of the fields the memory takes (with the combined name), the
// phone's refusals, and deletes, with the phonebook checked after each change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "crandel/PimContactShape.h"
#include "e2e/PimPhone.h"
#include "sim/phone/PhonebookStore.h"

namespace e2e {
namespace {

using crandel_test::OwnedPimContact;
using crandel_test::PimAddress;
using crandel_test::PimContactShape;
using crandel_test::PimText;
using crandel_test::ShapeOf;

// Runs the contact exports against a simulated phone and compares two views of the same entry:
// what the exports return and what the phone's own book holds. The fixture keeps one open contacts
// handle that its read and write helpers use, and a test that changes which fields the memory
// takes must reopen that handle. Contacts travel as shapes, plain values that are turned into a
// native record for a write and built from one after a read. Forced phone answers let the failure
// tests pick which step of an exchange goes wrong.
constexpr uint8_t kSignature[4] = {0x52, 0x75, 0x76, 0x50};

// The entry's value sits in bytes 251 to 254, high byte first, so 00 00 01 02 gives 258. The bytes
// are widened to uint32_t before the shift because a byte of 0x80 or more moved up by 24 does not
// fit a signed int.
uint32_t ReadPimUidValue(const PIM_UID& uid) {
  return uint32_t{uid.bytes[251]} << 24 | uint32_t{uid.bytes[252]} << 16 | uint32_t{uid.bytes[253]} << 8 | uid.bytes[254];
}

// Leaves index at its default, since AddOnPhone numbers the fields by position. numberType matters
// for number fields: type 0x0B with number type 2 is read back as a home number.
sim::PhonebookValue PhoneText(uint8_t type, const std::u16string& text, uint8_t numberType = 0) {
  sim::PhonebookValue value;
  value.type = type;
  value.text = text;
  value.numberType = numberType;
  return value;
}

class PimContacts : public PimPhone {
 protected:
  // The base class goes first because Open needs an initialised library and a phone. A fatal
  // failure here keeps the test body from running with a null handle.
  void SetUp() override {
    PimPhone::SetUp();
    handle_ = Open();
    ASSERT_NE(handle_, nullptr);
  }

  // Medium 1 asks for the automatic choice. The handle is also noted in handles_, so code that
  // closes one itself follows the close with Forget, as LimitPhoneMemory does.
  void* Open() {
    uint32_t media = 1;
    void* handle = nullptr;
    EXPECT_EQ(RuvOpenPIM(kSerial, &media, ContentContacts, &handle), ResultOk);
    if (handle != nullptr) handles_.push_back(handle);
    return handle;
  }
  // The phone memory takes only these field types from now on; the handle
  // asks at its open.
  void LimitPhoneMemory(std::vector<sim::PhonebookTypeInfo> types) {
    Book().SetMemory({PhonebookMemoryPhone, 500, std::move(types)});
    // The handle that asked about the old memory is replaced after the change, and handle_ then
    // names the new one, so the helpers need no argument for it. A pointer copied from handle_
    // before this call is stale afterwards.
    RuvClosePIM(handle_);
    Forget(handle_);
    handle_ = Open();
  }

  // Each call makes a new store object over the same device. Entries and forced answers have to
  // live with the device, which is why a test can set an answer on one temporary and see it used
  // by a later call.
  sim::PhonebookStore Book() { return sim::PhonebookStore(*device_); }
  uint16_t AddOnPhone(std::vector<sim::PhonebookValue> fields) {
    // Fields are numbered from 1 in the order given, so three fields get 1, 2 and 3, whatever
    // index the caller had set.
    for (size_t i = 0; i < fields.size(); ++i) fields[i].index = static_cast<uint8_t>(i + 1);
    // Location 0 leaves the choice of place to the store. The number handed back is the one the
    // tests expect in bytes 249 and 250 of the identifier.
    return Book().Add({sim::PhonebookEntry{PhonebookMemoryPhone, 0, 0, fields}}).front();
  }
  // The phone's entries of memory 5, each as its fields' types and texts.
  std::vector<std::vector<std::pair<uint8_t, std::u16string>>> PhoneEntries() {
    std::vector<std::vector<std::pair<uint8_t, std::u16string>>> entries;
    for (const sim::PhonebookEntry& entry : Book().Entries(PhonebookMemoryPhone)) {
      auto& fields = entries.emplace_back();
      for (const sim::PhonebookValue& value : entry.fields) {
        // A number is entered under its number type, other fields under their field type. A
        // structured address keeps its parts outside text, so it appears here with an empty string
        // and its parts must be checked on the stored entry.
        fields.emplace_back(value.type == PhonebookTypeNumber ? 0x100 | value.numberType : value.type, value.text);
      }
    }
    return entries;
  }

  // Returns the identifier even when the write was expected to fail, so that a test can look at
  // what the call left in it.
  PIM_UID Write(const PimContactShape& shape, uint32_t expected = ResultOk) {
    OwnedPimContact record(shape);
    PIM_UID uid;
    // Filled with a value that is not zero, so a zero identifier afterwards proves that the call
    // cleared it and did not just leave it alone.
    std::fill(std::begin(uid.bytes), std::end(uid.bytes), 0xAB);
    EXPECT_EQ(RuvWriteItem(handle_, &uid, ItemDataNative, record.Get()), expected);
    return uid;
  }
  PimContactShape Read(const PIM_UID& uid) {
    PIM_CONTACT_DATA record{};
    // The size must be set before the call; a record with another size is refused, as
    // RefusesOutputThatIsNotEmpty shows.
    record.size = sizeof(record);
    EXPECT_EQ(RuvReadItem(handle_, &uid, ItemDataNative, &record), ResultOk);
    // The shape is taken before the free, because the free resets the record's pointers and
    // counts, which the checks below confirm.
    PimContactShape shape = ShapeOf(record);
    EXPECT_EQ(RuvFreeItemData(handle_, ItemDataNative, &record), ResultOk);
    EXPECT_EQ(record.fields1, nullptr);
    EXPECT_EQ(record.count3, 0);
    return shape;
  }
  // Copies the text out by its length, without relying on a terminator, and does so before the
  // free gives the buffer back.
  std::string ReadVersit(const PIM_UID& uid) {
    VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, 0, nullptr};
    EXPECT_EQ(RuvReadItem(handle_, &uid, ItemDataVersit, &versit), ResultOk);
    const std::string text(reinterpret_cast<const char*>(versit.text), versit.length);
    EXPECT_EQ(RuvFreeItemData(handle_, ItemDataVersit, &versit), ResultOk);
    // The first free leaves the record empty, and an empty one is refused, so a second free is
    // answered with an error.
    EXPECT_EQ(RuvFreeItemData(handle_, ItemDataVersit, &versit), ErrorBadArgument);
    return text;
  }

  void* handle_ = nullptr;
};

// The parts are in the phone's order: box, street, town, region, postal code, country. The seven
// slots of the native record are in a different order, so the two lists can't be copied across one
// to one.
sim::PhonebookValue Address(const std::array<std::u16string, 6>& parts) {
  sim::PhonebookValue value;
  value.type = PhonebookTypeAddress;
  value.address = parts;
  return value;
}

TEST_F(PimContacts, OffersThePhoneMemoryOnly) {
  const auto paths = TargetPaths(handle_);
  ASSERT_EQ(paths.size(), 1u);
  // The tuple is the path's id, the length of its name and the name: 5 is the phone memory and 9
  // the number of characters in PhoneBook, without a terminator.
  EXPECT_EQ(paths[0], std::make_tuple(5u, 9u, std::string("PhoneBook")));
}

TEST_F(PimContacts, EmptyMemoryListsNothing) {
  EXPECT_TRUE(List(handle_).empty());
}

TEST_F(PimContacts, WalksEveryEntryInPhoneOrderOfTheMemoryOnly) {
  const uint16_t first = AddOnPhone({PhoneText(0x07, u"Ann")});
  const uint16_t second = AddOnPhone({PhoneText(0x07, u"Bob")});
  const uint16_t third = AddOnPhone({PhoneText(0x0B, u"0171", 2)});
  // An entry in the other memory, which the walk has to leave out; the count of three below would
  // become four if it were included.
  Book().Add({sim::PhonebookEntry{PhonebookMemorySim, 0, 0, {PhoneText(0x07, u"on the card")}}});
  const std::vector<PIM_UID> uids = List(handle_);
  ASSERT_EQ(uids.size(), 3u);
  const uint16_t locations[] = {first, second, third};
  // The third entry has no name, so its number is the text that the fingerprint starts with.
  const char16_t* names[] = {u"Ann", u"Bob", u"0171"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The end of an identifier is laid out as the signature in 243 to 246, a zero, the memory in
    // 248, the location in 249 and 250 with the high byte first, and then the entry's value.
    EXPECT_EQ(std::memcmp(uids[i].bytes + 243, kSignature, 4), 0);
    EXPECT_EQ(uids[i].bytes[247], 0);
    EXPECT_EQ(uids[i].bytes[248], PhonebookMemoryPhone);
    EXPECT_EQ(uids[i].bytes[249] << 8 | uids[i].bytes[250], locations[i]);
    // The fingerprint is the entry's text.
    EXPECT_EQ(std::memcmp(uids[i].bytes, names[i], std::char_traits<char16_t>::length(names[i]) * 2), 0);
  }
}

TEST_F(PimContacts, IdentifierCarriesLocationAndEntryValue) {
  // The location has two different bytes so that a swapped order would show as 0x0201. The small
  // locations the store picks itself would leave the high byte at zero and prove less.
  Book().Add({sim::PhonebookEntry{PhonebookMemoryPhone, 0x0102, 0, {PhoneText(0x07, u"Far")}}});
  const std::vector<PIM_UID> uids = List(handle_);
  ASSERT_EQ(uids.size(), 1u);
  EXPECT_EQ(uids[0].bytes[249], 0x01);
  EXPECT_EQ(uids[0].bytes[250], 0x02);
  const uint32_t value = Book().Entries(PhonebookMemoryPhone).front().value;
  EXPECT_EQ(ReadPimUidValue(uids[0]), value);

  ASSERT_EQ(RuvDeleteItem(handle_, &uids[0]), ResultOk);
  EXPECT_TRUE(Book().Entries(PhonebookMemoryPhone).empty());
  // The entry is gone, so the same identifier no longer names anything and the second delete is
  // refused.
  EXPECT_EQ(RuvDeleteItem(handle_, &uids[0]), ErrorBadArgument);
}

TEST_F(PimContacts, ReadsFieldsIntoTheirGroups) {
  const uint16_t location =
      AddOnPhone({PhoneText(0x07, u"Ann Smith"), PhoneText(0x0B, u"0301", 2), PhoneText(0x0B, u"0171", 10),
                  Address({u"PO 1", u"Main St", u"Town", u"Region", u"12345", u"Land"}), PhoneText(0x0A, u"a note"),
                  PhoneText(0x55, u"not read"), PhoneText(0x08, u"ann@x.example")});
  const std::vector<PIM_UID> uids = List(handle_);
  ASSERT_EQ(uids.size(), 1u);
  // Looking at the low byte alone is enough while the location is below 256, as it is for a single
  // entry in an empty memory.
  EXPECT_EQ(uids[0].bytes[250], location);
  // The result follows the record's groups, not the phone's order: the note is stored before the
  // mail address but comes after it here. The field of type 0x55 is dropped without an error. In
  // the address the box moves from first place to the last slot, slot 0 stays empty and the postal
  // code comes before the town.
  const PimContactShape expected = {
      PimText(1, PimContactName, "Ann Smith"),
      PimText(2, PimContactHomeNumber, "0301"),
      PimText(2, PimContactNumber, "0171"),
      PimAddress({"", "Main St", "12345", "Town", "Region", "Land", "PO 1"}),
      PimText(3, PimContactEmail, "ann@x.example"),
      PimText(4, PimContactNote, "a note"),
  };
  EXPECT_EQ(Read(uids[0]), expected);
}

TEST_F(PimContacts, ReadsAOneTextAddressIntoTheFirstSlot) {
  AddOnPhone({PhoneText(0x09, u"Main St 1, Town")});
  const std::vector<PIM_UID> uids = List(handle_);
  ASSERT_EQ(uids.size(), 1u);
  // The text goes whole into slot 1, where a structured address has its street. It is not split at
  // the comma, and slot 0 stays empty.
  EXPECT_EQ(Read(uids[0]), PimContactShape({PimAddress({"", "Main St 1, Town", "", "", "", "", ""})}));
}

TEST_F(PimContacts, ReadsVCardText) {
  AddOnPhone({PhoneText(0x07, u"Ann Smith"), PhoneText(0x0B, u"0171", 3)});
  const std::vector<PIM_UID> uids = List(handle_);
  ASSERT_EQ(uids.size(), 1u);
  const std::string text = ReadVersit(uids[0]);
  // Looks for pieces of the text so that the order and layout of the vCard stay free. Number type
  // 3 has to come out as TEL;CELL.
  EXPECT_NE(text.find("FN"), std::string::npos) << text;
  EXPECT_NE(text.find("Ann Smith"), std::string::npos) << text;
  EXPECT_NE(text.find("TEL;CELL"), std::string::npos) << text;
}

TEST_F(PimContacts, WritesANewEntryAndHandsBackItsIdentifier) {
  const PimContactShape contact = {
      PimText(1, PimContactName, "Carl"),
      PimText(1, PimContactFirstName, "Carl"),
      PimText(2, PimContactMobileNumber, "0172"),
      PimText(2, PimContactFaxNumber, "0303"),
      PimText(2, PimContactPagerNumber, "0304"),
      PimAddress({"ignored", "Street", "Zip", "City", "Region", "Country", "Box"}),
      PimText(3, PimContactUrl, "http://c.example/"),
      PimText(3, PimContactText, "Company"),
      PimText(4, PimContactNote, "note"),
  };
  const PIM_UID uid = Write(contact);
  const auto entries = PhoneEntries();
  ASSERT_EQ(entries.size(), 1u);
  using Field = std::pair<uint8_t, std::u16string>;
  // This memory takes the first name as a field of its own, 0x46, so the name parts are not
  // combined. The mobile, fax and pager numbers become number types 3, 8 and 4.
  EXPECT_EQ(entries[0], (std::vector<Field>{{0x07, u"Carl"},
                                             {0x46, u"Carl"},
                                             {0x100 | 3, u"0172"},
                                             {0x100 | 8, u"0303"},
                                             {0x100 | 4, u"0304"},
                                             {0x4A, u""},
                                             {0x2C, u"http://c.example/"},
                                             {0x3F, u"Company"},
                                             {0x0A, u"note"}}));
  const auto stored = Book().Entries(PhonebookMemoryPhone).front();
  // The phone's parts come from slots 6, 1, 3, 4, 2 and 5 of the record. Slot 0 has no counterpart
  // on the phone, so its text is not stored.
  EXPECT_EQ(stored.fields[5].address, (std::array<std::u16string, 6>{u"Box", u"Street", u"City", u"Region", u"Zip", u"Country"}));
  EXPECT_EQ(std::memcmp(uid.bytes + 243, kSignature, 4), 0);
  EXPECT_EQ(uid.bytes[249] << 8 | uid.bytes[250], stored.location);

  PimContactShape readBack = contact;
  // The address is the sixth element of the shape, and the text lost from its slot 0 is the one
  // difference between what was written and what is read.
  readBack[5].slots[0] = "";
  EXPECT_EQ(Read(uid), readBack);
  const std::vector<PIM_UID> listed = List(handle_);
  ASSERT_EQ(listed.size(), 1u);
  // The whole identifier has to match, fingerprint included, so that one from a write and one from
  // a listing can be used in place of each other.
  EXPECT_EQ(std::memcmp(listed[0].bytes, uid.bytes, sizeof uid.bytes), 0);

  ASSERT_EQ(RuvDeleteItem(handle_, &uid), ResultOk);
  EXPECT_TRUE(PhoneEntries().empty());
  EXPECT_TRUE(List(handle_).empty());
}

TEST_F(PimContacts, CombinesNamePartsTheMemoryDoesNotTake) {
  LimitPhoneMemory({{PhonebookTypeName, {}}, {PhonebookTypeNumber, {1}}});
  struct Case {
    const char* what;
    PimContactShape contact;
    std::u16string sent;
  };
  // The order of the parts in the record does not matter: the first name goes before the last name
  // with one space between them. A part on its own gets no extra space.
  const Case cases[] = {
      {"first and last", {PimText(1, PimContactFirstName, "Ann"), PimText(1, PimContactLastName, "Smith")}, u"Ann Smith"},
      {"last before first", {PimText(1, PimContactLastName, "Smith"), PimText(1, PimContactFirstName, "Ann")}, u"Ann Smith"},
      {"last only", {PimText(1, PimContactLastName, "Smith")}, u"Smith"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied for each case, so that the single entry found below is the one just written.
    Book().Clear(PhonebookMemoryPhone);
    Write(c.contact);
    const auto entries = PhoneEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], (std::vector<std::pair<uint8_t, std::u16string>>{{0x07, c.sent}}));
  }
  // A full name is sent as it is, and the parts not taken are left out.
  Book().Clear(PhonebookMemoryPhone);
  // The first name stands ahead of the full name in the record, yet the full name alone reaches
  // the phone.
  Write({PimText(1, PimContactFirstName, "Ann"), PimText(1, PimContactName, "A. Smith")});
  EXPECT_EQ(PhoneEntries().front(), (std::vector<std::pair<uint8_t, std::u16string>>{{0x07, u"A. Smith"}}));
}

TEST_F(PimContacts, OneTextAddressWhereTheMemoryHasNoStructuredOne) {
  LimitPhoneMemory({{PhonebookTypeName, {}}, {PhonebookTypeAddressText, {}}});
  Write({PimText(1, PimContactName, "Ann"), PimAddress({"S0", "Main St 1", "Zip", "", "", "", ""})});
  // Only slot 1 is sent as the text. The contents of slot 0 and the postal code are left out, not
  // joined to the street.
  EXPECT_EQ(PhoneEntries().front(),
            (std::vector<std::pair<uint8_t, std::u16string>>{{0x07, u"Ann"}, {0x09, u"Main St 1"}}));
}

TEST_F(PimContacts, RefusesAContactWithNothingTheMemoryTakes) {
  LimitPhoneMemory({{PhonebookTypeName, {}}});
  // Three ways to end up with no field to send: types this memory does not take, a type in the
  // name group that has no mapping, and a record with no fields.
  const PimContactShape refused[] = {
      {PimText(2, PimContactNumber, "0171"), PimText(4, PimContactNote, "note")},
      {PimText(1, 0x09, "a type the handler has no field for")},
      {},
  };
  for (const PimContactShape& contact : refused) {
    const PIM_UID uid = Write(contact, ErrorBadArgument);
    EXPECT_TRUE(IsAll(uid, 0));
  }
  EXPECT_TRUE(PhoneEntries().empty());
}

TEST_F(PimContacts, MoreNumbersThanAnEntryKeepsAreRefusedByThePhone) {
  PimContactShape contact = {PimText(1, PimContactName, "Many")};
  // Six numbers are more than the simulated phone keeps in one entry. It refuses the whole entry,
  // so not even the name is stored.
  for (int i = 0; i < 6; ++i) contact.push_back(PimText(2, PimContactHomeNumber, std::to_string(i)));
  Write(contact, ErrorDeviceFull);
  EXPECT_TRUE(PhoneEntries().empty());
}

TEST_F(PimContacts, PhoneStatusesOfAWrite) {
  struct Case {
    uint32_t status;
    uint32_t result;
  };
  // Status 826 counts as success for the caller although nothing was stored, so the zero
  // identifier is the sign that no entry came of it. ErrorDeviceBusy is passed on unchanged, while
  // the others are mapped.
  const Case cases[] = {{815, ErrorDeviceFull}, {818, ErrorDeviceFull}, {826, ResultOk},
                        {829, ErrorUnexpected}, {830, ErrorBadArgument}, {ErrorDeviceBusy, ErrorDeviceBusy}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Book().AnswerNext(c.status, 1);
    const PIM_UID uid = Write({PimText(1, PimContactName, "Ann")}, c.result);
    EXPECT_TRUE(IsAll(uid, 0));
  }
  EXPECT_TRUE(PhoneEntries().empty());
}

TEST_F(PimContacts, AFailedReadBackLeavesAZeroIdentifier) {
  // The third argument is how many answers go normally first. Here the write itself succeeds and
  // the reading back of the new entry fails, so the caller gets ResultOk and a stored entry, but
  // no identifier for it.
  Book().AnswerNext(816, 1, 1);
  const PIM_UID uid = Write({PimText(1, PimContactName, "Ann")});
  EXPECT_TRUE(IsAll(uid, 0));
  EXPECT_EQ(PhoneEntries().size(), 1u);
}

TEST_F(PimContacts, AFailedWalkStepListsNothing) {
  AddOnPhone({PhoneText(0x07, u"Ann")});
  AddOnPhone({PhoneText(0x07, u"Bob")});
  // First, last, first again, then the next one fails.
  Book().AnswerNext(809, 1, 3);
  // Ann had already been reached when the step failed, but no partial list is handed out.
  EXPECT_TRUE(List(handle_, ErrorBadArgument).empty());
  // Without the last location the walk cannot know where to stop.
  Book().AnswerNext(829, 1, 1);
  EXPECT_TRUE(List(handle_, ErrorUnexpected).empty());
  // The forced answers were each for one call and are used up, so the same handle lists both
  // entries again.
  EXPECT_EQ(List(handle_).size(), 2u);
}

TEST_F(PimContacts, RefusesForeignIdentifiersBeforeThePhone) {
  AddOnPhone({PhoneText(0x07, u"Ann")});
  PIM_UID zeros{};
  PIM_UID ones;
  std::fill(std::begin(ones.bytes), std::end(ones.bytes), 0xFF);
  // A real identifier with one bit of its signature flipped. The rest still names Ann's entry, so
  // it is the signature that gets it refused.
  PIM_UID unsigned_ = List(handle_).front();
  unsigned_.bytes[244] ^= 1;
  for (const PIM_UID* uid : {&zeros, &ones, &unsigned_}) {
    PIM_CONTACT_DATA record{};
    record.size = sizeof(record);
    EXPECT_EQ(RuvReadItem(handle_, uid, ItemDataNative, &record), ErrorBadArgument);
    EXPECT_EQ(RuvDeleteItem(handle_, uid), ErrorBadArgument);
  }
  // The refused deletes left the entry in place.
  EXPECT_EQ(PhoneEntries().size(), 1u);
}

TEST_F(PimContacts, RefusesOutputThatIsNotEmpty) {
  AddOnPhone({PhoneText(0x07, u"Ann")});
  const PIM_UID uid = List(handle_).front();
  PIM_CONTACT_FIELD field{};
  PIM_CONTACT_DATA withFields{};
  withFields.size = sizeof(withFields);
  // One filled group is enough for the refusal; the other groups are still empty.
  withFields.count4 = 1;
  withFields.fields4 = &field;
  PIM_CONTACT_DATA wrongSize{};
  wrongSize.size = 72;
  // A null text with a nonzero third member also counts as used.
  VERSIT_DATA usedText{sizeof(VERSIT_DATA), 0, 3, nullptr};
  EXPECT_EQ(RuvReadItem(handle_, &uid, ItemDataNative, &withFields), ErrorBadArgument);
  EXPECT_EQ(RuvReadItem(handle_, &uid, ItemDataNative, &wrongSize), ErrorBadArgument);
  EXPECT_EQ(RuvReadItem(handle_, &uid, ItemDataVersit, &usedText), ErrorBadArgument);
  EXPECT_EQ(RuvFreeItemData(handle_, ItemDataNative, &wrongSize), ErrorBadArgument);
  OwnedPimContact record({PimText(1, PimContactName, "x")});
  // The name in the record is a good one, so the wrong size is what the write refuses.
  record.Get()->size = 56;
  PIM_UID written{};
  EXPECT_EQ(RuvWriteItem(handle_, &written, ItemDataNative, record.Get()), ErrorBadArgument);
}

}  // namespace
}  // namespace e2e
