// The phonebook group's status map, the free functions of its field arrays,
// the translation of reply fields into a contact, the rules by which a memory
// takes a contact's fields, and the checks of queued records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RuvResultCodes.h"
#include "content/RecordCopies.h"
#include "content/qel/PhoneBookFields.h"
#include "content/qel/PhoneBookMessages.h"
#include "content/qel/QelPhoneBookContent.h"
#include "content/SampleRecords.h"
#include "platform/Memory.h"
#include "platform/Text.h"

namespace {

using content_test::Field;
using content_test::HeapArray;
using content_test::Text;

// Turns a null text into a visible marker, so that comparisons can tell it from an empty one.
std::string U8(const WCHAR* text) { return text == nullptr ? "<null>" : platform::ToUtf8(text); }

TEST(MapPhoneBookError, EveryRangeOfTheMap) {
  struct Case {
    uint32_t first;
    uint32_t last;
    uint32_t result;
  };
  // The rows cover 0 to 2000 without a gap, with 823 and 826 counting as success like 0. The rows
  // behind them feed in result codes of the program itself: a failed connection becomes a lost
  // one, busy and lost stay as they are, and ErrorNoConnection becomes ErrorUnexpected.
  const Case cases[] = {
      {0, 0, ResultOk},
      {1, 808, ErrorUnexpected},
      {809, 809, ErrorBadArgument},
      {810, 814, ErrorUnexpected},
      {815, 815, ErrorDeviceFull},
      {816, 816, ErrorBadArgument},
      {817, 817, ErrorUnexpected},
      {818, 818, ErrorDeviceFull},
      {819, 822, ErrorBadArgument},
      {823, 823, ResultOk},
      {824, 825, ErrorBadArgument},
      {826, 826, ResultOk},
      {827, 830, ErrorBadArgument},
      {831, 834, ErrorUnexpected},
      {835, 837, ErrorBadArgument},
      {838, 2000, ErrorUnexpected},
      {ErrorConnectionFailed, ErrorConnectionFailed, ErrorConnectionLost},
      {ErrorDeviceBusy, ErrorDeviceBusy, ErrorDeviceBusy},
      {ErrorConnectionLost, ErrorConnectionLost, ErrorConnectionLost},
      {ErrorNoConnection, ErrorNoConnection, ErrorUnexpected},
      {0xFFFFFFFF, 0xFFFFFFFF, ErrorUnexpected},
  };
  for (const Case& c : cases) {
    // In the last row every uint32_t meets the upper bound, so that bound alone would never end
    // the loop. The break, and the comparison with c.first should status wrap to 0, make it stop.
    for (uint32_t status = c.first; status <= c.last && status >= c.first; ++status) {
      ASSERT_EQ(MapPhoneBookError(status), c.result) << status;
      if (status == 0xFFFFFFFF) break;
    }
  }
}

// A task-memory array of fields as a reply or a request carries them.
PHONEBOOK_FIELD* TaskFields(size_t count) {
  auto* fields = static_cast<PHONEBOOK_FIELD*>(CoTaskMemAlloc(count * sizeof(PHONEBOOK_FIELD)));
  // CoTaskMemAlloc does not clear its memory. Zeroing it gives the pointers a test leaves unset a
  // null value, which the free functions can meet without harm.
  std::memset(fields, 0, count * sizeof(PHONEBOOK_FIELD));
  return fields;
}

// The text is allocated here and belongs to the field from then on; it is released with the
// message that the field is placed in. The number type matters for fields of type 0x0B and stays 0
// for others.
PHONEBOOK_FIELD TextField(uint8_t index, uint8_t type, const char* text, uint8_t numberType = 0) {
  PHONEBOOK_FIELD field{};
  field.index = index;
  field.type = type;
  field.numberType = numberType;
  field.value.text = Text(text);
  return field;
}

// Every text a free function must release is released (the sanitizer build
// sees a leak otherwise) and the array pointer nulled; the count stays.
TEST(FreePhoneBookMessages, ReleaseEveryTextIncludingTypes52To56AndTheSixAddressTexts) {
  PHONEBOOK_ENTRY_MSG reply{};
  reply.fieldCount = 9;
  reply.fields = TaskFields(9);
  const uint8_t textTypes[] = {0x07, 0x0B, 0x52, 0x53, 0x54, 0x55, 0x56};
  for (size_t i = 0; i < std::size(textTypes); ++i) reply.fields[i] = TextField(static_cast<uint8_t>(i + 1), textTypes[i], "t");
  reply.fields[7].type = PhonebookTypeAddress;
  for (BSTR& text : reply.fields[7].addressTexts) text = Text("a");
  reply.fields[8].type = PhonebookTypePicture;
  // A picture field holds a number and not a text, so the release has to go by the type: handing 7
  // to a string function as a pointer would crash.
  reply.fields[8].value.pictureId = 7;
  EXPECT_EQ(FreePhoneBookReadMessage(&reply), ResultOk);
  EXPECT_EQ(reply.fields, nullptr);
  EXPECT_EQ(reply.fieldCount, 9);
  // The array pointer is null by now while the count is still 9, so a second call has to go by the
  // pointer and not by the count. A null message is accepted too.
  EXPECT_EQ(FreePhoneBookReadMessage(&reply), ResultOk);
  EXPECT_EQ(FreePhoneBookReadMessage(nullptr), ResultOk);

  PHONEBOOK_WRITE_MSG request{};
  request.fieldCount = 1;
  request.fields = TaskFields(1);
  request.fields[0] = TextField(0, 0x56, "birthday text");
  EXPECT_EQ(FreePhoneBookWriteMessage(&request), ResultOk);
  EXPECT_EQ(request.fields, nullptr);
}

// A reply with one field of every type read, and some that are not.
struct ReplyFixture {
  PHONEBOOK_ENTRY_MSG reply{};
  ReplyFixture() {
    // The indexes run from 1 to 28 without a gap and become the field ids of the contact, so an id
    // in the result tells which reply field it came from. Index 17, with number type 5, and index
    // 25, with type 0x12, are the two that are not read.
    std::vector<PHONEBOOK_FIELD> fields = {
        TextField(1, 0x07, "Ann"),         TextField(2, 0x46, "Ann"),        TextField(3, 0x47, "Lee"),
        TextField(4, 0x55, "Dr"),          TextField(5, 0x54, "nick"),       TextField(6, 0x56, "s11"),
        TextField(7, 0x52, "s12"),         TextField(8, 0x0B, "+1", 1),      TextField(9, 0x0B, "+2", 2),
        TextField(10, 0x0B, "+3", 3),      TextField(11, 0x0B, "+4", 4),     TextField(12, 0x0B, "+6", 6),
        TextField(13, 0x0B, "+7", 7),      TextField(14, 0x0B, "+8", 8),     TextField(15, 0x0B, "+10", 10),
        TextField(16, 0x0B, "+12", 12),    TextField(17, 0x0B, "+5", 5),     TextField(18, 0x08, "a@b"),
        TextField(19, 0x09, "street"),     TextField(20, 0x2C, "http://x"),  TextField(21, 0x3F, "s120"),
        TextField(22, 0x53, "s121"),       TextField(23, 0x0A, "note"),      TextField(24, 0x38, "s203"),
        TextField(25, 0x12, "unknown"),
    };
    PHONEBOOK_FIELD date{};
    date.index = 26;
    date.type = PhonebookTypeDate;
    date.value.date = {1980, {5, 17, 1, 2}};
    fields.push_back(date);
    PHONEBOOK_FIELD address{};
    address.index = 27;
    address.type = PhonebookTypeAddress;
    address.value.addressValue = PhonebookAddressValue;
    const char* texts[] = {"t24", "t32", "t40", "t48", "t56", "t64"};
    for (int i = 0; i < 6; ++i) address.addressTexts[i] = Text(texts[i]);
    fields.push_back(address);
    PHONEBOOK_FIELD picture{};
    picture.index = 28;
    picture.type = PhonebookTypePicture;
    picture.value.pictureId = 3;
    fields.push_back(picture);
    reply.fieldCount = static_cast<uint8_t>(fields.size());
    reply.fields = TaskFields(fields.size());
    // Copies the text pointers and not the texts. The local vector does not release them, so they
    // have a single owner in the reply, and the destructor frees them once.
    std::copy(fields.begin(), fields.end(), reply.fields);
  }
  ~ReplyFixture() { FreePhoneBookReadMessage(&reply); }
};

struct ReadRow {
  uint32_t id;
  uint32_t kind;
  uint32_t subtype;
  const char* text;
};

// Walks the groups from 1 to 4 and each group in its own order, so the rows come out sorted by
// group and not by reply index. It also checks the size of each field on the way.
std::vector<ReadRow> RowsOf(const CA_CONTACT_DATA& contact) {
  std::vector<ReadRow> rows;
  for (const auto& group : ContactGroups(contact)) {
    for (uint8_t i = 0; i < *group.count; ++i) {
      const CA_CONTACT_FIELD& field = (*group.fields)[i];
      EXPECT_EQ(field.size, sizeof(CA_CONTACT_FIELD));
      // Date (subtype 9) and picture (10) in kind 1 and the address (0x100) in kind 3 have blocks
      // as values; other fields have texts.
      const bool text = !(field.kind == 1 && (field.subtype == 9 || field.subtype == 10)) &&
                        !(field.kind == 3 && field.subtype == 0x100);
      rows.push_back({field.fieldId, field.kind, field.subtype, text ? "text" : "block"});
    }
  }
  return rows;
}

TEST(ContactFromEntryFields, EveryDeviceTypeGoesToItsGroupAndSubtype) {
  ReplyFixture fixture;
  CA_CONTACT_DATA contact{};
  contact.size = sizeof(contact);
  std::vector<uint32_t> asked;
  ContactFromEntryFields(
      fixture.reply,
      [&](uint32_t pictureId) -> CA_CONTACT_PICTURE* {
        // Noting the ids shows that the reader is called once, with the id 3 of the only picture
        // field, and not for other fields.
        asked.push_back(pictureId);
        auto* picture = HeapArray<CA_CONTACT_PICTURE>(1);
        picture->size = sizeof(CA_CONTACT_PICTURE);
        return picture;
      },
      contact);
  EXPECT_EQ(asked, std::vector<uint32_t>{3});
  // Within a group the reply's order is kept, so the date 26 and the picture 28 follow id 7, and
  // the address 27 follows 22. Several device types may share one subtype: number types 1 and 10
  // both give 0x20, 6 and 7 both give 0x22, and the plain street of id 19 becomes an address like
  // id 27.
  const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> expected = {
      {1, 1, 1},     {2, 1, 2},     {3, 1, 4},     {4, 1, 7},     {5, 1, 8},     {6, 1, 11},    {7, 1, 12},
      {26, 1, 9},    {28, 1, 10},   {8, 2, 0x20},  {9, 2, 0x21},  {10, 2, 0x40}, {11, 2, 0x50}, {12, 2, 0x22},
      {13, 2, 0x22}, {14, 2, 0x30}, {15, 2, 0x20}, {16, 2, 0x60}, {18, 3, 0x103}, {19, 3, 0x100}, {20, 3, 0x110},
      {21, 3, 0x120}, {22, 3, 0x121}, {27, 3, 0x100}, {23, 4, 0x200}, {24, 4, 0x203},
  };
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> seen;
  for (const ReadRow& row : RowsOf(contact)) seen.emplace_back(row.id, row.kind, row.subtype);
  EXPECT_EQ(seen, expected);

  // The date's five values and the address texts in the record's slots.
  const auto* date = static_cast<const uint8_t*>(contact.fields1[7].value);
  // The block begins with its size 20 as a little-endian 32-bit number. The year 1980 is 0x07BC
  // and so appears as BC 07, followed by the four single bytes 5, 17, 1 and 2.
  const uint8_t expectedDate[10] = {20, 0, 0, 0, 0xBC, 0x07, 5, 17, 1, 2};
  EXPECT_EQ(std::memcmp(date, expectedDate, sizeof expectedDate), 0);
  // Type 0x09 brings a single text, yet it is stored as a full address block with the text in slot
  // 1.
  const auto* street = static_cast<const CA_CONTACT_STRUCTURED*>(contact.fields3[1].value);
  EXPECT_EQ(U8(street->texts[1]), "street");
  const auto* address = static_cast<const CA_CONTACT_STRUCTURED*>(contact.fields3[5].value);
  EXPECT_EQ(address->size, sizeof(CA_CONTACT_STRUCTURED));
  // The six texts do not keep their order: t24, t32, t40, t48, t56 and t64 go to the slots 6, 1,
  // 3, 4, 2 and 5. Slot 0 has no source and stays null.
  const std::vector<std::string> slots = {"<null>", "t32", "t56", "t40", "t48", "t64", "t24"};
  for (int slot = 0; slot < 7; ++slot) EXPECT_EQ(U8(address->texts[slot]), slots[slot]) << slot;
  FreeContactRecordFields(contact);
  // The count is reset together with the pointer here, whereas FreePhoneBookReadMessage leaves its
  // count standing.
  EXPECT_EQ(contact.count1, 0);
  EXPECT_EQ(contact.fields1, nullptr);
}

TEST(ContactFromEntryFields, APictureThatCannotBeHadIsLeftOut) {
  ReplyFixture fixture;
  CA_CONTACT_DATA contact{};
  contact.size = sizeof(contact);
  ContactFromEntryFields(fixture.reply, [](uint32_t) -> CA_CONTACT_PICTURE* { return nullptr; }, contact);
  for (uint8_t i = 0; i < contact.count1; ++i) EXPECT_NE(contact.fields1[i].subtype, ContactSubtypePicture);
  // Seven texts and the date remain. The picture field is dropped as a whole instead of staying in
  // the group with a null value.
  EXPECT_EQ(contact.count1, 8);
  FreeContactRecordFields(contact);
}

// An information reply that lists the given types (numbers as kind 0x32 with
// their number types), owning its arrays.
class Info {
 public:
  Info(uint8_t memory, std::vector<uint8_t> types, std::vector<uint8_t> numbers) : numbers_(std::move(numbers)) {
    info_.size = PhonebookInfoMsgSize;
    info_.memory = memory;
    // One entry more than the listed types: the last one is the number entry, which is there
    // whatever types were asked for.
    entries_.resize(types.size() + 1);
    for (size_t i = 0; i < types.size(); ++i) entries_[i].type = types[i];
    entries_.back().kind = PhonebookInfoNumberKind;
    entries_.back().type = PhonebookTypeNumber;
    entries_.back().numberTypeCount = static_cast<uint8_t>(numbers_.size());
    entries_.back().numberTypes = numbers_.data();
    info_.entryCount = static_cast<uint8_t>(entries_.size());
    // The message points into the two vectors of this object. The pointers are taken after the
    // last resize, since growing a vector may move its elements, and they are valid only as long
    // as this object lives.
    info_.entries = entries_.data();
  }
  const PHONEBOOK_INFO_MSG& Get() const { return info_; }

 private:
  std::vector<uint8_t> numbers_;
  std::vector<PHONEBOOK_INFO_ENTRY> entries_;
  PHONEBOOK_INFO_MSG info_{};
};

// A contact from a list of fields, sorted into their groups by kind; owns
// its texts and arrays.
class Contact {
 public:
  // A field of a kind outside 1 to 4 goes into group 1 and keeps no value.
  explicit Contact(std::vector<CA_CONTACT_FIELD> fields) {
    for (const CA_CONTACT_FIELD& field : fields) {
      const bool known = field.kind >= 1 && field.kind <= 4;
      groups_[known ? field.kind - 1 : 0].push_back(field);
    }
    record_.size = sizeof(record_);
    const auto views = ContactGroups(record_);
    // The record is pointed at the groups only after every field has been added, because a
    // push_back could move an array. An empty group gets a null pointer with its count of 0.
    for (size_t g = 0; g < 4; ++g) {
      *views[g].count = static_cast<uint8_t>(groups_[g].size());
      *views[g].fields = groups_[g].empty() ? nullptr : groups_[g].data();
    }
  }
  // Releases the values field by field. The arrays are the vectors' own memory, so this record
  // must not be handed to a function that frees the field arrays.
  ~Contact() {
    for (auto& group : groups_) {
      for (auto& field : group) FreeContactField(&field);
    }
  }
  const CA_CONTACT_DATA& Get() const { return record_; }

 private:
  std::vector<CA_CONTACT_FIELD> groups_[4];
  CA_CONTACT_DATA record_{};
};

CA_CONTACT_FIELD TextOf(uint32_t id, uint32_t kind, uint32_t subtype, const char* text) {
  return Field(id, kind, subtype, Text(text));
}

// The texts fill the slots from 0 upwards, and a null entry leaves its slot empty. The list must
// not be longer than the slot array, as nothing checks it here.
CA_CONTACT_FIELD AddressOf(uint32_t id, const std::vector<const char*>& texts) {
  auto* address = HeapArray<CA_CONTACT_STRUCTURED>(1);
  address->size = sizeof(CA_CONTACT_STRUCTURED);
  for (size_t i = 0; i < texts.size(); ++i) address->texts[i] = texts[i] == nullptr ? nullptr : Text(texts[i]);
  return Field(id, ContactFieldKind3, ContactSubtypeStructured, address);
}

// A field of a built request in comparable form. It owns its text, so it stays usable after the
// request has been freed.
struct Sent {
  uint8_t index;
  uint8_t type;
  uint8_t numberType;
  std::string text;
  bool operator==(const Sent&) const = default;
};

// Builds the request, copies what the tests compare and frees the request before returning, so
// callers have nothing to release. When count is given it receives the number that
// BuildEntryFields returned.
std::vector<Sent> Build(const PhonebookMemoryRules& rules, const CA_CONTACT_DATA& contact, uint32_t* count = nullptr) {
  PHONEBOOK_WRITE_MSG request{};
  const uint32_t built = rules.BuildEntryFields(contact, request);
  if (count != nullptr) *count = built;
  std::vector<Sent> sent;
  for (uint8_t i = 0; i < request.fieldCount; ++i) {
    const PHONEBOOK_FIELD& field = request.fields[i];
    std::string text = field.type == PhonebookTypeAddress ? "" : U8(field.value.text);
    if (field.type == PhonebookTypeAddress) {
      // The six address texts become one string in their order, each followed by a bar, and a
      // missing one shows as "<null>|".
      for (BSTR part : field.addressTexts) text += U8(part) + "|";
    }
    sent.push_back({field.index, field.type, field.numberType, text});
  }
  FreePhoneBookWriteMessage(&request);
  return sent;
}

// 0x0B is not listed because Info appends the number entry itself.
const std::vector<uint8_t> kAllTypes = {0x07, 0x46, 0x47, 0x55, 0x56, 0x57, 0x52, 0x54,
                                        0x08, 0x2C, 0x4A, 0x3F, 0x53, 0x0A, 0x38};

TEST(PhonebookMemoryRules, ComposesTheNameWhenTheMemoryTakesNoNameParts) {
  const Info sim(PhonebookMemorySim, {0x07}, {1});
  const PhonebookMemoryRules rules(PhonebookMemorySim, sim.Get(), sim.Get());
  struct Case {
    std::vector<std::pair<uint32_t, const char*>> parts;
    std::vector<Sent> sent;
  };
  // The SIM here lists 0x07 alone, so the parts of subtypes 2 and 4 are joined with a space into
  // one name. A composed name has index 0 because it stems from no single field. A field of
  // subtype 1 is sent under its own id and keeps the parts from being used. Two empty parts still
  // produce a name field, but with a null text.
  const Case cases[] = {
      {{{2, "Ann"}, {4, "Lee"}}, {{0, 0x07, 0, "Ann Lee"}}},
      {{{4, "Lee"}}, {{0, 0x07, 0, "Lee"}}},
      {{{2, "Ann"}}, {{0, 0x07, 0, "Ann"}}},
      {{{1, "Full"}, {2, "Ann"}}, {{1, 0x07, 0, "Full"}}},
      {{{2, ""}, {4, ""}}, {{0, 0x07, 0, "<null>"}}},
  };
  for (const Case& c : cases) {
    std::vector<CA_CONTACT_FIELD> fields;
    uint32_t id = 1;
    for (const auto& [subtype, text] : c.parts) fields.push_back(TextOf(id++, 1, subtype, text));
    const Contact contact(fields);
    EXPECT_EQ(Build(rules, contact.Get()), c.sent);
  }
}

TEST(PhonebookMemoryRules, NumberLimitsAndTheSimRefusesKind4) {
  const Info phone(PhonebookMemoryPhone, kAllTypes, {1, 2, 3, 4, 6, 8, 10, 12});
  const Info sim(PhonebookMemorySim, {0x07, 0x0A}, {1, 2});
  std::vector<CA_CONTACT_FIELD> fields = {TextOf(1, 1, 1, "Ann")};
  // Six numbers with the ids 10 to 15, taking turns between the subtypes 0x20 and 0x21, which are
  // sent as number types 1 and 2.
  for (uint32_t i = 0; i < 6; ++i) fields.push_back(TextOf(10 + i, 2, i % 2 == 0 ? 0x20 : 0x21, "+1"));
  fields.push_back(TextOf(30, 4, 0x200, "note"));
  const Contact contact(fields);

  const std::vector<Sent> onPhone = Build(PhonebookMemoryRules(PhonebookMemoryPhone, phone.Get(), phone.Get()), contact.Get());
  // The phone memory takes five of the six numbers, and the sixth is left out without an error.
  // The note behind it is still taken.
  EXPECT_EQ(std::count_if(onPhone.begin(), onPhone.end(), [](const Sent& s) { return s.type == 0x0B; }), 5);
  EXPECT_EQ(onPhone.back(), (Sent{30, 0x0A, 0, "note"}));
  EXPECT_EQ(onPhone[1], (Sent{10, 0x0B, 1, "+1"}));
  EXPECT_EQ(onPhone[2], (Sent{11, 0x0B, 2, "+1"}));

  const std::vector<Sent> onSim = Build(PhonebookMemoryRules(PhonebookMemorySim, sim.Get(), phone.Get()), contact.Get());
  // Only the first number is kept, although this SIM lists two number types. The note is refused
  // although 0x0A is listed, so for kind 4 the memory decides and not the list.
  EXPECT_EQ(onSim, (std::vector<Sent>{{1, 0x07, 0, "Ann"}, {10, 0x0B, 1, "+1"}}));
}

TEST(PhonebookMemoryRules, AddressAs4AOrAs09ByThePhoneMemory) {
  const Contact contact({AddressOf(5, {"s8", "s16", "s24", "s32", "s40", "s48", "s56"})});
  const Info with4A(PhonebookMemoryPhone, {0x4A}, {1});
  // The slots 6, 1, 3, 4, 2 and 5 are sent in that order, the reverse of what reading a reply
  // does; slot 0, here "s8", is not sent.
  EXPECT_EQ(Build(PhonebookMemoryRules(PhonebookMemoryPhone, with4A.Get(), with4A.Get()), contact.Get()),
            (std::vector<Sent>{{5, 0x4A, 0, "s56|s16|s32|s40|s24|s48|"}}));
  const Info with09(PhonebookMemoryPhone, {0x09}, {1});
  // With 0x09 only one text fits, and slot 1 is the one sent. That is also the slot where reading
  // puts a 0x09 text.
  EXPECT_EQ(Build(PhonebookMemoryRules(PhonebookMemoryPhone, with09.Get(), with09.Get()), contact.Get()),
            (std::vector<Sent>{{5, 0x09, 0, "s16"}}));
  // The SIM takes an address only when it lists 0x4A itself.
  const Info simWith09(PhonebookMemorySim, {0x09}, {1});
  // Starts at 1 so that the 0 checked below must have come from the call.
  uint32_t count = 1;
  EXPECT_TRUE(Build(PhonebookMemoryRules(PhonebookMemorySim, simWith09.Get(), with09.Get()), contact.Get(), &count).empty());
  EXPECT_EQ(count, 0u);
}

TEST(PhonebookMemoryRules, TheReadOnlyPictureAndUnlistedTypesAreNeverTaken) {
  // The memory lists 0x33, the picture's device type, and the picture is still left out. The title
  // is dropped because 0x55 is not listed, "+2" because number type 2 is not, and the last field
  // because kind 5 is unknown.
  const Info phone(PhonebookMemoryPhone, {0x07, 0x33}, {10});
  const PhonebookMemoryRules rules(PhonebookMemoryPhone, phone.Get(), phone.Get());
  auto* picture = HeapArray<CA_CONTACT_PICTURE>(1);
  picture->size = sizeof(CA_CONTACT_PICTURE);
  const Contact contact({Field(1, 1, ContactSubtypePicture, picture), TextOf(2, 1, 7, "title"),
                         TextOf(3, 2, 0x20, "+10"), TextOf(4, 2, 0x21, "+2"), Field(5, 5, 1, nullptr)});
  // Subtype 0x20 is taken where the memory lists number type 10.
  EXPECT_EQ(Build(rules, contact.Get()), (std::vector<Sent>{{3, 0x0B, 1, "+10"}}));
}

TEST(PhonebookMemoryRules, MoreFieldsThanAnEntryCountsAreRefused) {
  const Info phone(PhonebookMemoryPhone, {0x07, 0x08}, {1});
  const PhonebookMemoryRules rules(PhonebookMemoryPhone, phone.Get(), phone.Get());
  auto names = [](uint32_t count) {
    std::vector<CA_CONTACT_FIELD> fields;
    for (uint32_t i = 0; i < count; ++i) fields.push_back(TextOf(i, 1, 1, "x"));
    return fields;
  };
  // 255 is the most that the request's 8-bit field count can express, so this contact must still
  // be built whole.
  const Contact full(names(255));
  PHONEBOOK_WRITE_MSG request{};
  EXPECT_EQ(rules.BuildEntryFields(full.Get(), request), 255u);
  FreePhoneBookWriteMessage(&request);
  // A group counts its fields in a u8: the 256th comes from another group.
  std::vector<CA_CONTACT_FIELD> fields = names(255);
  fields.push_back(TextOf(300, 3, 0x103, "a@b"));
  const Contact tooMany(fields);
  PHONEBOOK_WRITE_MSG refused{};
  // The refusal is a thrown uint32_t and not a return value. The request's array pointer stays
  // null, so there is nothing for the caller to free.
  EXPECT_THROW(rules.BuildEntryFields(tooMany.Get(), refused), uint32_t);
  EXPECT_EQ(refused.fields, nullptr);
}

TEST(ValidateContactField, ChecksByKindAndSubtype) {
  // The first number of a block is its size: 20 makes the date acceptable and 19 does not, while
  // the rest of the block stays zero in both.
  uint8_t date[ContactBlockSize] = {20};
  uint8_t badDate[ContactBlockSize] = {19};
  CA_CONTACT_STRUCTURED address{};
  address.size = sizeof(address);
  CA_CONTACT_STRUCTURED badAddress{};
  BSTR text = Text("x");
  struct Case {
    CA_CONTACT_FIELD field;
    uint32_t result;
  };
  // Where a text is expected, a null value is refused, and blocks are checked by their size. Kind
  // 3 with subtype 0 may have no value at all. A kind outside 1 to 4 is not passed unseen: a block
  // with the address size is accepted and a text is not.
  const Case cases[] = {
      {Field(1, 1, 1, text), ResultOk},
      {Field(1, 1, 1, nullptr), ErrorBadArgument},
      {Field(1, 1, 9, date), ResultOk},
      {Field(1, 1, 9, badDate), ErrorBadArgument},
      {Field(1, 2, 0x20, text), ResultOk},
      {Field(1, 2, 0x20, nullptr), ErrorBadArgument},
      {Field(1, 4, 0x200, nullptr), ErrorBadArgument},
      {Field(1, 3, 0, nullptr), ResultOk},
      {Field(1, 3, 0x100, &address), ResultOk},
      {Field(1, 3, 0x100, &badAddress), ErrorBadArgument},
      {Field(1, 3, 0x103, nullptr), ErrorBadArgument},
      {Field(1, 7, 1, &address), ResultOk},
      {Field(1, 7, 1, text), ErrorBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.field.kind << " subtype " << c.field.subtype);
    EXPECT_EQ(CQelPhoneBookContent::ValidateContactField(&c.field), c.result);
  }
  EXPECT_EQ(CQelPhoneBookContent::ValidateContactField(nullptr), ErrorBadPointer);
  // The rows share this one text and the blocks are on the stack, so a single release is enough.
  SysFreeString(text);
}

TEST(ValidateContactRecord, SizeFieldsAndTheFirstBadField) {
  const Contact good({TextOf(1, 1, 1, "Ann"), TextOf(2, 2, 0x20, "+1")});
  EXPECT_EQ(CQelPhoneBookContent::ValidateContactRecord(&good.Get()), ResultOk);
  // A null record passes, although ValidateContactField answers a null field with ErrorBadPointer.
  EXPECT_EQ(CQelPhoneBookContent::ValidateContactRecord(nullptr), ResultOk);
  // A shallow copy: it shares the field arrays and texts with good, which still owns them.
  // Changing the size or the pointers in it leaves good intact, and it must not be freed.
  CA_CONTACT_DATA copy = good.Get();
  copy.size = 63;
  EXPECT_EQ(CQelPhoneBookContent::ValidateContactRecord(&copy), ErrorBadArgument);
  CA_CONTACT_DATA empty{};
  empty.size = sizeof(empty);
  // The size is right, but a contact without any field is refused.
  EXPECT_EQ(CQelPhoneBookContent::ValidateContactRecord(&empty), ErrorBadArgument);
  copy = good.Get();
  // The counts still say one field in each of the two groups. With both arrays gone, the record is
  // refused like the wrong sizes.
  copy.fields1 = nullptr;
  copy.fields2 = nullptr;
  EXPECT_EQ(CQelPhoneBookContent::ValidateContactRecord(&copy), ErrorBadArgument);
  // The first field is valid and the bad one sits in the second group, so the check has to go on
  // past the first group.
  const Contact bad({TextOf(1, 1, 1, "Ann"), Field(2, 2, 0x20, nullptr)});
  EXPECT_EQ(CQelPhoneBookContent::ValidateContactRecord(&bad.Get()), ErrorBadArgument);
}

// For kind 2 the table gives the number type, here 1, and not the field type. DeviceFieldTypeOf
// answers 0x0B for this kind, even for the unknown subtype 0x99. A result of 0 means that no
// device type exists, as for subtype 3 of kind 1 or for kind 5.
TEST(PhoneBookFieldTypes, TablesAndTheFieldDeleteType) {
  EXPECT_EQ(PhoneBookFieldTypes(1, 10).deviceValue, 0x33);
  EXPECT_FALSE(PhoneBookFieldTypes(1, 10).written);
  EXPECT_EQ(PhoneBookFieldTypes(2, 0x20).deviceValue, 1);
  EXPECT_EQ(PhoneBookFieldTypes(3, 0x100).deviceValue, 0x4A);
  EXPECT_EQ(PhoneBookFieldTypes(4, 0x203).deviceValue, 0x38);
  EXPECT_EQ(PhoneBookFieldTypes(1, 3).deviceValue, 0);
  EXPECT_EQ(DeviceFieldTypeOf(2, 0x99), 0x0B);
  EXPECT_EQ(DeviceFieldTypeOf(5, 1), 0);
  EXPECT_EQ(DeviceFieldTypeOf(3, 0x110), 0x2C);
}

}  // namespace
