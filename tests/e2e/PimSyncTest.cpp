// A smartphone's contacts, calendar and text messages through the PIM exports
// and the simulated PIM server, on each of the four smartphone types: which
// contents open, their target paths, listings, reads in both forms, calendar
// writes with the new item's identifier, deletes, and the server's failures
// reaching the caller unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crandel/PimContactShape.h"
#include "e2e/PimPhone.h"
#include "e2e/SmsCallers.h"
#include "e2e/PimServerPhone.h"
#include "sim/phone/Faults.h"

namespace e2e {
namespace {

using PimMessage = SmsRecordOf<PIM_SMS_DATA>;

using PimSync = PimServerPhone;

// Runs every PimSync test once per smartphone type. The suffix, such as "Type3" for a parameter of
// 3, must be unique and made of letters, digits or underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(SmartphoneTypes, PimSync, testing::ValuesIn(kSmartphoneTypes),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                           return "Type" + std::to_string(info.param);
                         });

// The cast is needed because the value does not fit a positive 32-bit HRESULT. It is cast back to
// uint32_t where the exports' results are compared.
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005);

// Compares the whole slot, not just the text up to its terminator. An identifier with the right id
// but leftover bytes behind it counts as different.
bool SameUid(const PIM_UID& left, const PIM_UID& right) { return std::memcmp(&left, &right, sizeof(PIM_UID)) == 0; }

// A target path copied out of the memory the export returned, so it can be compared after that
// memory is freed. The length is left out, because TargetPaths checks it against the name itself.
struct TargetPathRow {
  uint32_t id;
  std::string name;
  bool operator==(const TargetPathRow&) const = default;
};

std::vector<TargetPathRow> TargetPaths(void* handle) {
  // Count and pointer start with values that are plainly wrong, so an export that returns ResultOk
  // without setting them does not pass for an empty list.
  uint16_t count = 99;
  TARGET_PATH* paths = reinterpret_cast<TARGET_PATH*>(0x1);
  EXPECT_EQ(RuvGetTargetPaths(handle, &count, &paths), ResultOk);
  std::vector<TargetPathRow> rows;
  for (uint16_t i = 0; i < count; ++i) {
    EXPECT_EQ(paths[i].length, SysStringLen(paths[i].name));
    rows.push_back({paths[i].id, platform::ToUtf8(paths[i].name)});
    // The caller owns each name as well as the array. A name is converted before it is freed, and
    // the array goes last because the names are reached through it.
    SysFreeString(paths[i].name);
  }
  CoTaskMemFree(paths);
  return rows;
}

void SelectFolder(void* handle, uint32_t id, const char16_t* name) {
  // The name is a plain literal and no allocated BSTR, so it has no length stored in front of it.
  // The length has to travel in the path, counted in UTF-16 units: 5 for "Inbox".
  TARGET_PATH path{id, static_cast<uint32_t>(std::char_traits<char16_t>::length(name)), const_cast<BSTR>(name)};
  // A failed ASSERT leaves this helper but not the test that called it, which goes on with the
  // folder it had before.
  ASSERT_EQ(RuvSetTargetPath(handle, path), ResultOk);
}

TEST_P(PimSync, OpensTheContentsTheDeviceOffers) {
  for (const uint32_t content : {ContentContacts, ContentCalendar, ContentSms}) {
    SCOPED_TRACE(content);
    EXPECT_NE(Open(content), nullptr);
  }
  // Contacts and calendar only: text messages are refused, and no handle is left.
  device_ = Builder().Capability("PimServer_ContentMask", "3").Build();
  // The two contents still on offer are opened on the new device as well, so the refusal of
  // messages is not just a device that opens nothing.
  EXPECT_NE(Open(ContentContacts), nullptr);
  EXPECT_NE(Open(ContentCalendar), nullptr);
  Open(ContentSms, ErrorNotSupported);
}

TEST_P(PimSync, UnpluggedDeviceFailsTheOpen) {
  sim::FaultControl(*device_).Unplug();
  uint32_t media = 4;
  // Starts as a pointer that is not null, so the null checked below must have been written by the
  // failing open.
  void* handle = reinterpret_cast<void*>(0x1);
  EXPECT_NE(RuvOpenPIM(kSerial, &media, ContentCalendar, &handle), ResultOk);
  EXPECT_EQ(handle, nullptr);
}

TEST_P(PimSync, TargetPathsOfEachContent) {
  EXPECT_EQ(TargetPaths(Open(ContentContacts)), (std::vector<TargetPathRow>{{5, "PhoneBook"}}));
  EXPECT_EQ(TargetPaths(Open(ContentCalendar)), (std::vector<TargetPathRow>{{1, "Calendar"}}));
  // Folders the phone's user made come after the fixed ones and all have id 0. Only their names
  // tell them apart, so a caller cannot select one by id alone.
  Store(PimServerSms).Edit([](sim::PimStoreContents& contents) {
    contents.ownFolders = {u"Templates", u"drafts old"};
    return true;
  });
  EXPECT_EQ(TargetPaths(Open(ContentSms)), (std::vector<TargetPathRow>{{1, "Inbox"},
                                                                        {2, "Outbox"},
                                                                        {3, "Sent"},
                                                                        {5, "Drafts"},
                                                                        {0, "Templates"},
                                                                        {0, "drafts old"}}));
}

TEST_P(PimSync, ListingsNameTheServersIds) {
  void* contacts = Open(ContentContacts);
  // The same handle lists nothing now and two items further down, so a listing must ask the server
  // again and not keep what it found at the open.
  EXPECT_TRUE(List(contacts).empty());
  const uint64_t first = Store(PimServerContacts).Add(u"", "BEGIN:VCARD\r\nN:One\r\nEND:VCARD\r\n");
  const uint64_t second = Store(PimServerContacts).Add(u"", "BEGIN:VCARD\r\nN:Two\r\nEND:VCARD\r\n");
  // The ids need more than 32 bits. A listing that cut them to 32 would give other digits and fail
  // the comparisons below.
  EXPECT_GT(first, uint64_t{1} << 32);
  const std::vector<PIM_UID> uids = List(contacts);
  ASSERT_EQ(uids.size(), 2u);
  EXPECT_TRUE(SameUid(uids[0], UidOfId(first)));
  EXPECT_TRUE(SameUid(uids[1], UidOfId(second)));
  // Contacts are not listed by folder, whatever was selected.
  SelectFolder(contacts, 1, u"Inbox");
  EXPECT_EQ(List(contacts).size(), 2u);
}

TEST_P(PimSync, MessagesAreListedByTheSelectedFolder) {
  sim::PimStore messages = Store(PimServerSms);
  const uint64_t inbox = messages.Add(u"Inbox", "BEGIN:VMSG\r\nEND:VMSG\r\n", false);
  const uint64_t sent = messages.Add(u"Sent", "BEGIN:VMSG\r\nEND:VMSG\r\n");
  void* handle = Open(ContentSms);
  // An identifier holds the server's id as decimal digits in UTF-16, so the digits are widened one
  // by one to compare with what ListIds returns.
  const auto idText = [](uint64_t id) {
    const std::string digits = std::to_string(id);
    return std::u16string(digits.begin(), digits.end());
  };
  // No folder has been selected on this handle yet, and the listing then covers the messages of
  // all folders.
  EXPECT_EQ(ListIds(handle), (std::vector<std::u16string>{idText(inbox), idText(sent)}));
  SelectFolder(handle, 3, u"Sent");
  EXPECT_EQ(ListIds(handle), (std::vector<std::u16string>{idText(sent)}));
  SelectFolder(handle, 5, u"Drafts");
  EXPECT_TRUE(ListIds(handle).empty());
  // A message of another folder is not read through this one.
  ReadText(handle, UidOfId(inbox), 0x80070490);
  SelectFolder(handle, 1, u"INBOX");
  // The folder was selected as "INBOX" and the message is stored under "Inbox", so the read
  // succeeds only if case is ignored in the name.
  EXPECT_EQ(ReadText(handle, UidOfId(inbox)), "BEGIN:VMSG\r\nEND:VMSG\r\n");
}

TEST_P(PimSync, TextReadsGiveTheServersBytes) {
  // The name holds a two-byte UTF-8 letter, which must come back unconverted. The escape \xBC ends
  // at the 'l' because that is no hex digit; a letter from a to f there would be taken into it.
  const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:M\xC3\xBCller;Jo\r\nEND:VCARD\r\n";
  const uint64_t id = Store(PimServerContacts).Add(u"", card);
  // An item without any bytes is a successful read of an empty text, unlike an unknown id, which
  // is a failure.
  const uint64_t empty = Store(PimServerContacts).Add(u"", "");
  void* handle = Open(ContentContacts);
  EXPECT_EQ(ReadText(handle, UidOfId(id)), card);
  EXPECT_EQ(ReadText(handle, UidOfId(empty)), "");
  // An id the server does not know: its failure, unchanged.
  ReadText(handle, UidOfId(uint64_t{7}), 0x80070490);
}

TEST_P(PimSync, IdentifierWithoutTerminatorIsReadWithinItsSlot) {
  const uint64_t id = Store(PimServerContacts).Add(u"", "BEGIN:VCARD\r\nEND:VCARD\r\n");
  void* handle = Open(ContentContacts);
  // 127 units of '9' fill the slot but its last byte: an id the server never gave.
  PIM_UID full;
  // With 255 bytes, `at` runs from 0 to 252 and fills bytes 0 to 253, each unit with its low byte
  // first.
  for (size_t at = 0; at + 1 < sizeof(full.bytes); at += 2) {
    full.bytes[at] = '9';
    full.bytes[at + 1] = 0;
  }
  // The odd last byte is set too, so no zero unit ends the text inside the slot. A reader that
  // looks for a terminator alone would run past the end of the array.
  full.bytes[254] = '9';
  ReadText(handle, full, 0x80070490);
  EXPECT_EQ(RuvDeleteItem(handle, &full), 0x80070490u);
  // The item that does exist must survive the refused delete.
  EXPECT_TRUE(Store(PimServerContacts).Find(id).has_value());
}

TEST_P(PimSync, CalendarRoundTripsThroughTheConverter) {
  void* handle = Open(ContentCalendar);
  PimEntry entry(4, "planning");
  PIM_UID uid;
  // Filler that the write has to replace completely: SameUid below compares every byte, so any
  // 0xAB left after the id's terminator would show.
  std::fill(std::begin(uid.bytes), std::end(uid.bytes), 0xAB);
  ASSERT_EQ(RuvWriteItem(handle, &uid, ItemDataNative, entry.Record()), ResultOk);
  // The new item's id, terminated, the rest zero.
  const sim::PimStoreContents stored = Store(PimServerCalendar).Contents();
  ASSERT_EQ(stored.items.size(), 1u);
  EXPECT_TRUE(SameUid(uid, UidOfId(stored.items[0].id)));
  EXPECT_NE(stored.items[0].bytes.find("BEGIN:VCALENDAR"), std::string::npos);
  EXPECT_NE(stored.items[0].bytes.find("planning"), std::string::npos);

  PIM_CALENDAR_DATA record = EmptyPimRecord();
  ASSERT_EQ(RuvReadItem(handle, &uid, ItemDataNative, &record), ResultOk);
  EXPECT_EQ(record.entryType, 4u);
  EXPECT_EQ(FieldText(record, PimCalendarFieldText), "planning");
  EXPECT_EQ(record.dateTime1.hour, 9u);
  EXPECT_EQ(RuvFreeItemData(handle, ItemDataNative, &record), ResultOk);
  // The same identifier serves both forms. Read as text, it gives the server's bytes just as they
  // are stored.
  EXPECT_EQ(ReadText(handle, uid), stored.items[0].bytes);

  // A record of the wrong size, and a read into a record that is not empty.
  PIM_CALENDAR_DATA wrong = EmptyPimRecord();
  wrong.size = 64;
  EXPECT_EQ(RuvWriteItem(handle, &uid, ItemDataNative, &wrong), ErrorBadArgument);
  PIM_CALENDAR_DATA filled = EmptyPimRecord();
  // One member that is not zero is enough to make the record count as filled. The item itself was
  // read through this identifier above, so the record is the reason for the refusal.
  filled.code = 1;
  EXPECT_EQ(RuvReadItem(handle, &uid, ItemDataNative, &filled), ErrorBadArgument);
}

TEST_P(PimSync, ContactsRoundTripThroughTheConverter) {
  using crandel_test::PimAddress;
  using crandel_test::PimText;
  void* handle = Open(ContentContacts);
  // The first argument of PimText is the group of the field: 1 for names, 2 for numbers, 3 for
  // mail and 4 for the note. The address is a field of its own kind with seven parts, some of them
  // empty.
  const crandel_test::PimContactShape contact = {
      PimText(1, PimContactFirstName, "Ann"), PimText(1, PimContactLastName, "M\xC3\xBCller"),
      PimText(2, PimContactMobileNumber, "+49171"), PimText(2, PimContactHomeNumber, "0301"),
      PimAddress({"", "Main St 1", "12345", "Town", "", "Land", ""}), PimText(3, PimContactEmail, "ann@x.example"),
      PimText(4, PimContactNote, "a note")};
  crandel_test::OwnedPimContact record(contact);
  PIM_UID uid;
  std::fill(std::begin(uid.bytes), std::end(uid.bytes), 0xAB);
  ASSERT_EQ(RuvWriteItem(handle, &uid, ItemDataNative, record.Get()), ResultOk);
  const sim::PimStoreContents stored = Store(PimServerContacts).Contents();
  ASSERT_EQ(stored.items.size(), 1u);
  EXPECT_TRUE(SameUid(uid, UidOfId(stored.items[0].id)));
  // `rfind` with position 0 can match only at the very start, so this checks that the stored text
  // begins with the card and not merely contains one.
  EXPECT_EQ(stored.items[0].bytes.rfind("BEGIN:VCARD", 0), 0u);
  EXPECT_NE(stored.items[0].bytes.find("+49171"), std::string::npos) << stored.items[0].bytes;

  PIM_CONTACT_DATA read{};
  read.size = sizeof(read);
  ASSERT_EQ(RuvReadItem(handle, &uid, ItemDataNative, &read), ResultOk);
  // Compares the complete shape, so a field that is lost, added or changed between the write and
  // the read fails the test.
  EXPECT_EQ(crandel_test::ShapeOf(read), contact);
  EXPECT_EQ(RuvFreeItemData(handle, ItemDataNative, &read), ResultOk);
  EXPECT_EQ(read.fields1, nullptr);
  EXPECT_EQ(ReadText(handle, uid), stored.items[0].bytes);

  // A card the phone's user made reads as the record.
  const uint64_t made = Store(PimServerContacts).Add(u"", "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Bo\r\nTEL;HOME:555\r\nEND:VCARD\r\n");
  const PIM_UID madeUid = UidOfId(made);
  PIM_CONTACT_DATA user{};
  user.size = sizeof(user);
  ASSERT_EQ(RuvReadItem(handle, &madeUid, ItemDataNative, &user), ResultOk);
  // FN alone becomes the full name, with no first or last name split out of it, and TEL;HOME
  // becomes the home number.
  EXPECT_EQ(crandel_test::ShapeOf(user),
            (crandel_test::PimContactShape{PimText(1, PimContactName, "Bo"), PimText(2, PimContactHomeNumber, "555")}));
  EXPECT_EQ(RuvFreeItemData(handle, ItemDataNative, &user), ResultOk);
}

TEST_P(PimSync, TextMessagesRoundTripThroughTheConverter) {
  void* handle = Open(ContentSms);
  PimMessage message(0x1511, u"Hello there");
  message.Get()->date = PimAt(2027, 5, 1, 9, 30, 15);
  PIM_UID uid;
  std::fill(std::begin(uid.bytes), std::end(uid.bytes), 0xAB);
  ASSERT_EQ(RuvWriteItem(handle, &uid, ItemDataNative, message.Get()), ResultOk);
  const sim::PimStoreContents stored = Store(PimServerSms).Contents();
  ASSERT_EQ(stored.items.size(), 1u);
  EXPECT_TRUE(SameUid(uid, UidOfId(stored.items[0].id)));
  EXPECT_EQ(stored.items[0].bytes.rfind("BEGIN:VMSG", 0), 0u);
  EXPECT_NE(stored.items[0].bytes.find("Hello there"), std::string::npos) << stored.items[0].bytes;

  PIM_SMS_DATA read{};
  read.size = sizeof(read);
  ASSERT_EQ(RuvReadItem(handle, &uid, ItemDataNative, &read), ResultOk);
  EXPECT_EQ(read.flags, 0x1511u);
  // The length is in bytes: the 11 characters of the text are 22 bytes, halved here to count
  // UTF-16 units.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(read.text), read.textLength / 2), u"Hello there");
  // An ASSERT, because the next line reads the first address and must not do so when there is
  // none.
  ASSERT_EQ(read.addressCount, 1);
  EXPECT_EQ(platform::ToUtf8(read.addresses[0].address), "+4912345");
  EXPECT_EQ(std::make_tuple(read.date.year, read.date.month, read.date.day, read.date.hour, read.date.second),
            std::make_tuple(2027, 5, 1, 9, 15));
  EXPECT_EQ(RuvFreeItemData(handle, ItemDataNative, &read), ResultOk);
  EXPECT_EQ(read.text, nullptr);
  EXPECT_EQ(read.addresses, nullptr);

  // A record of the wrong size, and a read into a record that is not empty.
  PIM_SMS_DATA wrong{};
  wrong.size = 64;
  EXPECT_EQ(RuvWriteItem(handle, &uid, ItemDataNative, &wrong), ErrorBadArgument);
  PIM_SMS_DATA filled{};
  filled.size = sizeof(filled);
  // The pointers are null here, yet a year that is set already makes the record count as filled.
  filled.date.year = 2000;
  EXPECT_EQ(RuvReadItem(handle, &uid, ItemDataNative, &filled), ErrorBadArgument);
  // Still the one message from the first write: the record of the wrong size was refused before
  // anything reached the store.
  EXPECT_EQ(Store(PimServerSms).Contents().items.size(), 1u);
}

TEST_P(PimSync, EmptyCalendarItemReadsAsTheEmptyRecord) {
  const uint64_t id = Store(PimServerCalendar).Add(u"", "");
  void* handle = Open(ContentCalendar);
  PIM_CALENDAR_DATA record = EmptyPimRecord();
  const PIM_UID uid = UidOfId(id);
  ASSERT_EQ(RuvReadItem(handle, &uid, ItemDataNative, &record), ResultOk);
  // An empty item is no error: the read succeeds with no fields and a null pointer, so nothing has
  // to be freed afterwards.
  EXPECT_EQ(record.fieldCount, 0u);
  EXPECT_EQ(record.fields, nullptr);
}

TEST_P(PimSync, DeletesRemoveTheItemAndIdsAreNeverGivenAgain) {
  void* handle = Open(ContentCalendar);
  PimEntry entry(4, "first");
  PIM_UID first{};
  ASSERT_EQ(RuvWriteItem(handle, &first, ItemDataNative, entry.Record()), ResultOk);
  ASSERT_EQ(RuvDeleteItem(handle, &first), ResultOk);
  EXPECT_TRUE(Store(PimServerCalendar).Contents().items.empty());
  // The id is gone after the first delete, so the second gets the server's failure for an unknown
  // id.
  EXPECT_EQ(RuvDeleteItem(handle, &first), 0x80070490u);
  PIM_UID second{};
  ASSERT_EQ(RuvWriteItem(handle, &second, ItemDataNative, entry.Record()), ResultOk);
  // The same entry is written again into an empty store and must still get a new id. Otherwise an
  // identifier kept from the deleted item would silently name the new one.
  EXPECT_FALSE(SameUid(first, second));
  EXPECT_EQ(List(handle).size(), 1u);
}

// One server operation made to fail: `name` labels the case in a failure report, `operation`
// selects the call, and `result` is what the caller must get back.
struct InjectedCase {
  const char* name;
  const char* operation;
  HRESULT result;
};
// A listing makes both of these server calls. They fail with different codes, so a result from the
// wrong step would be noticed.
const InjectedCase kInjectedCases[] = {
    {"listing's refresh", "Synchronize", static_cast<HRESULT>(0x80200000)},
    {"listing's ids", "GetItemIds", static_cast<HRESULT>(0x80700506)},
};

TEST_P(PimSync, InjectedFailuresReachTheCallerUnchanged) {
  // One item is enough to tell a listing that recovered from one that succeeds but comes back
  // empty.
  Store(PimServerCalendar).Add(u"", "");
  void* handle = Open(ContentCalendar);
  for (const InjectedCase& c : kInjectedCases) {
    SCOPED_TRACE(c.name);
    control_->Inject(c.operation, c.result);
    List(handle, static_cast<uint32_t>(c.result));
    // One failure, then the retry goes through.
    EXPECT_EQ(List(handle).size(), 1u);
  }
  control_->Inject("ReadItem", static_cast<HRESULT>(0x80700506));
  // The inner listing runs first, while the ReadItem failure is already waiting. It goes through
  // because the failure is tied to the operation by name.
  ReadText(handle, List(handle)[0], 0x80700506);
  // The last two failures hit the open itself, first where the contents on offer are asked for,
  // then where the store is opened.
  control_->Inject("GetSupportedContent", kAccessDenied);
  Open(ContentContacts, static_cast<uint32_t>(kAccessDenied));
  control_->Inject("OpenDataStore", static_cast<HRESULT>(0x80700506));
  Open(ContentSms, 0x80700506);
}

TEST_P(PimSync, ItemTheServerRefusesFailsTheWrite) {
  void* handle = Open(ContentCalendar);
  PimEntry entry(4, "refused");
  // Here the server refuses the item. The write must report the item's own result and leave
  // nothing in the store.
  control_->FailItems(static_cast<HRESULT>(0x80700506));
  PIM_UID uid;
  std::fill(std::begin(uid.bytes), std::end(uid.bytes), 0xAB);
  EXPECT_EQ(RuvWriteItem(handle, &uid, ItemDataNative, entry.Record()), 0x80700506u);
  EXPECT_TRUE(Store(PimServerCalendar).Contents().items.empty());
  PIM_UID kept{};
  // The refusal held for one call, so the same entry is now accepted and gives the delete below an
  // item to fail on.
  ASSERT_EQ(RuvWriteItem(handle, &kept, ItemDataNative, entry.Record()), ResultOk);
  // A code other than the first, so a result left over from the refused write cannot pass for the
  // delete's own.
  control_->FailItems(static_cast<HRESULT>(0x80700507));
  EXPECT_EQ(RuvDeleteItem(handle, &kept), 0x80700507u);
  EXPECT_EQ(Store(PimServerCalendar).Contents().items.size(), 1u);
}

TEST_P(PimSync, ConnectionLostMidwayFailsTheCall) {
  void* handle = Open(ContentCalendar);
  // Armed after the open, so it is the listing that loses the connection. The second listing must
  // fail as well: a lost connection stays lost, whereas an injected failure is over after one
  // call.
  sim::FaultControl(*device_).LoseConnectionAfter(1);
  List(handle, ErrorConnectionLost);
  List(handle, ErrorConnectionLost);
}

}  // namespace
}  // namespace e2e
