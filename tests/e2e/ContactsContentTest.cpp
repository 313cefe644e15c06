// The contacts of a simulated feature phone through the content-access
// exports: folders with and without SIM, listings of both memories, reads in
// both formats with pictures, the cache, queued writes and deletes of whole
// entries and fields, the memories' rules, change notifications, a lost
// connection and search over cached contacts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/CacheSearch.h"
#include "e2e/ContactsPhone.h"

namespace e2e {
namespace {

// The root id doubles as an alias of the phone memory: a listing of folder 0 returns the phone's
// entries, and a new entry written under it lands in the phone memory.
constexpr uint32_t kRoot = 0;
constexpr uint32_t kPhoneFolder = 1;
constexpr uint32_t kSimFolder = 2;

// A null string becomes a visible marker, so an expected text can tell a missing value from an
// empty one.
std::string U8(const WCHAR* text) { return text == nullptr ? "<null>" : platform::ToUtf8(text); }

// The fields of a contact as "kind/subtype=text" lines in group order.
std::vector<std::string> Describe(const CA_CONTACT_DATA& contact) {
  std::vector<std::string> lines;
  // Each group holds pointers to a count and to a field array inside the record, so the lines come
  // out in group order, whatever order the phone stored the fields in.
  for (const auto& group : ContactGroups(contact)) {
    for (uint8_t i = 0; i < *group.count; ++i) {
      const CA_CONTACT_FIELD& field = (*group.fields)[i];
      std::string line = std::to_string(field.kind) + "/" + std::to_string(field.subtype) + "=";
      // The value pointer has no type of its own; kind and subtype together decide what it points
      // to. Both must be checked before the cast, and every combination not named here is read as
      // a BSTR.
      if (field.kind == 1 && field.subtype == ContactSubtypePicture) {
        const auto* picture = static_cast<const CA_CONTACT_PICTURE*>(field.value);
        // The picture carries its own byte count, so the string is built from pointer and length
        // and does not depend on a terminator.
        line += std::string(reinterpret_cast<const char*>(picture->bytes), picture->byteCount);
      } else if (field.kind == 3 && field.subtype == ContactSubtypeStructured) {
        const auto* address = static_cast<const CA_CONTACT_STRUCTURED*>(field.value);
        // Each text is closed with a semicolon, empty or null ones too, so its position in the
        // line still shows which part of the address it is.
        for (BSTR text : address->texts) line += U8(text) + ";";
      } else if (field.kind == 1 && field.subtype == ContactSubtypeBlock) {
        // The content of a date block is not compared, only its presence and its place among the
        // fields.
        line += "date";
      } else {
        line += U8(static_cast<BSTR>(field.value));
      }
      lines.push_back(line);
    }
  }
  return lines;
}

// The fields of a phone entry as "type/number=text" lines.
std::vector<std::string> Describe(const sim::PhonebookEntry& entry) {
  std::vector<std::string> lines;
  for (const auto& field : entry.fields) {
    std::string line = std::to_string(field.type) + "/" + std::to_string(field.numberType) + "=";
    // An address keeps its parts in a separate array and leaves the plain text unused, so it needs
    // its own branch. Types print in decimal: 0x0B shows as 11 and 0x4A as 74.
    if (field.type == PhonebookTypeAddress) {
      for (const auto& text : field.address) line += platform::Utf16ToUtf8(text) + ";";
    } else {
      line += platform::Utf16ToUtf8(field.text);
    }
    lines.push_back(line);
  }
  return lines;
}

using Lines = std::vector<std::string>;

class Contacts : public ContactsPhone {
 protected:
  // Runs one read in an operation of its own and returns its result code. On failure lines is left
  // as it was and there is no record to free; on success the record is turned into text first,
  // because freeing it ends the life of the strings and pictures it points to. The identifier is
  // taken by value, so the caller's copy stays as it was listed.
  uint32_t Read(CA_ITEM_ID id, Lines& lines, uint32_t flags = 0) {
    void* operation = BeginOperation();
    CA_CONTACT_DATA record{};
    record.size = sizeof(record);
    const uint32_t result = CAReadItem(operation, &id, flags, ItemDataNative, &record);
    if (result == ResultOk) {
      lines = Describe(record);
      EXPECT_EQ(CAFreeItemData(connection_, ItemDataNative, &record), ResultOk);
    }
    EXPECT_EQ(CAEndOperation(operation), ResultOk);
    return result;
  }
  // For reads that must succeed: a failure is recorded against the test and an empty list comes
  // back, so the comparison that follows fails as well.
  Lines Read(CA_ITEM_ID id, uint32_t flags = 0) {
    Lines lines;
    EXPECT_EQ(Read(id, lines, flags), ResultOk);
    return lines;
  }
  // Writes the record as a new entry of the folder and commits.
  uint32_t WriteNew(uint32_t folder, CA_CONTACT_DATA* record) {
    // A zero index in the identifier asks for a new entry; listed entries count from 1. The commit
    // runs only if queuing succeeded, and the operation is ended on either path. With null for the
    // results the caller learns just the overall code, not that of the single write.
    void* operation = BeginOperation();
    CA_ITEM_ID id{sizeof(CA_ITEM_ID), folder, 0, 0, nullptr, 0};
    uint32_t result = CAWriteItem(operation, &id, 0, ItemDataNative, record);
    if (result == ResultOk) result = CACommitOperations(operation, nullptr);
    EXPECT_EQ(CAEndOperation(operation), ResultOk);
    return result;
  }
  // Gives the tests one picture that can be fetched and one that cannot: both ids have a path in
  // the store, but only ann.jpg is put on the device's file system.
  void AddPhonePicture() {
    sim::DeviceBuilder("QEL-E2E1", kFeaturePhoneType).File("C:\\Pictures\\ann.jpg", "JPEGDATA").Build();
    store_->SetPicture(1, u"\\\\C:\\Pictures\\ann.jpg");
    store_->SetPicture(2, u"\\\\C:\\Pictures\\gone.jpg");
  }
};

TEST_F(Contacts, FoldersWithAndWithoutSim) {
  for (bool sim : {true, false}) {
    SCOPED_TRACE(sim ? "with SIM" : "without SIM");
    store_->SetSim(sim);
    Open();
    CA_FOLDER_INFO root = Folders();
    EXPECT_EQ(root.folderId, kRoot);
    EXPECT_EQ(U8(root.name), "\\");
    EXPECT_EQ(U8(root.path), "\\");
    EXPECT_EQ(root.options, CaFolderOrdinary);
    // An assertion that stops the test, since the lines below index into subFolders.
    ASSERT_EQ(root.subFolderCount, sim ? 2u : 0u);
    if (sim) {
      EXPECT_EQ(root.subFolders[0].folderId, kPhoneFolder);
      EXPECT_EQ(U8(root.subFolders[0].name), "predefphonememory");
      EXPECT_EQ(root.subFolders[0].path, nullptr);
      // The child points back at the caller's own structure, so root has to stay at its address
      // for as long as its subfolders are used.
      EXPECT_EQ(root.subFolders[0].parent, &root);
      EXPECT_EQ(root.subFolders[1].folderId, kSimFolder);
      EXPECT_EQ(U8(root.subFolders[1].name), "predefsimmemory");
    }
    EXPECT_EQ(CAFreeFolderInfoStructure(&root), ResultOk);
    AddOnPhone(PhonebookMemoryPhone, {PhoneText(0x07, u"Ann")});
    EXPECT_EQ(List(kRoot).size(), 1u);
    std::vector<Listed> listed;
    // Without a SIM the folder id itself is refused, which differs from the empty but successful
    // listing of a SIM without entries.
    EXPECT_EQ(List(kSimFolder, listed), sim ? ResultOk : ErrorBadArgument);
    EXPECT_EQ(RuvCloseCA(connection_), ResultOk);
    connection_ = nullptr;
    // The second pass adds Ann again and expects exactly one entry; without emptying the memory it
    // would find two.
    store_->Clear(PhonebookMemoryPhone);
  }
}

TEST_F(Contacts, ListsBothMemoriesWithKeysOfValueMemoryAndLocation) {
  Open();
  EXPECT_TRUE(List(kPhoneFolder).empty());
  EXPECT_TRUE(List(kSimFolder).empty());
  AddOnPhone(PhonebookMemorySim, {PhoneText(0x07, u"Sim one")});
  const std::vector<Listed> one = List(kSimFolder);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].id.index, 1u);
  EXPECT_EQ(one[0].id.folderId, kSimFolder);
  const sim::PhonebookEntry simEntry = store_->Entries(PhonebookMemorySim).front();
  // The key is eight bytes, high byte first: four for the entry's value, two for the memory and
  // two for the location. The first SIM entry therefore ends in 0, PhonebookMemorySim, 0, 1.
  const std::vector<uint8_t> simKey = {static_cast<uint8_t>(simEntry.value >> 24), static_cast<uint8_t>(simEntry.value >> 16),
                                       static_cast<uint8_t>(simEntry.value >> 8), static_cast<uint8_t>(simEntry.value),
                                       0, PhonebookMemorySim, 0, 1};
  EXPECT_EQ(one[0].key, simKey);
  for (int i = 0; i < 3; ++i) AddOnPhone(PhonebookMemoryPhone, {PhoneText(0x07, u"P" + std::u16string(1, u'0' + i))});
  const std::vector<Listed> three = List(kPhoneFolder);
  ASSERT_EQ(three.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(three[i].id.index, i + 1);
    // Byte 7 is the low byte of the location. The memory was empty, so the three entries take
    // locations 1 to 3 and match their indexes.
    EXPECT_EQ(three[i].key[7], i + 1);
    EXPECT_EQ(Read(three[i].Id()), (Lines{"1/1=P" + std::to_string(i)}));
  }
  // The root lists the phone memory.
  EXPECT_EQ(List(kRoot).size(), 3u);
}

TEST_F(Contacts, AFailedRequestFailsTheListingWithoutIds) {
  struct Case {
    const char* what;
    uint32_t after;  // requests answered first: the first, the last, the first again, then the next ones
    uint32_t status;
    uint32_t result;
  };
  // With three entries, after = 4 lets the first, the last, the first again and the second entry
  // through and fails the request for the third. By then two entries have been walked, yet the
  // caller must still get none.
  const Case cases[] = {
      {"first request", 0, 809, ErrorBadArgument},
      {"last-entry request", 1, 817, ErrorUnexpected},
      {"walk's first request", 2, 815, ErrorDeviceFull},
      {"mid-walk request", 4, 819, ErrorBadArgument},
      {"lost mid-walk", 4, ErrorConnectionFailed, ErrorConnectionLost},
  };
  for (int i = 0; i < 3; ++i) AddOnPhone(PhonebookMemoryPhone, {PhoneText(0x07, u"P")});
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The status is given for one request only, so each case starts with a phone that answers
    // normally again.
    store_->AnswerNext(c.status, 1, c.after);
    std::vector<Listed> listed;
    EXPECT_EQ(List(kPhoneFolder, listed), c.result);
    EXPECT_TRUE(listed.empty());
  }
  // None of the failures sticks, not even the one reported as a lost connection: the same
  // connection lists all three entries afterwards.
  EXPECT_EQ(List(kPhoneFolder).size(), 3u);
}

TEST_F(Contacts, ACancelFromAProgressListenerEndsTheListing) {
  // The listener answers on the notification thread while the listing goes
  // on, pausing after each entry: enough entries that the answer arrives
  // before the walk ends, on a loaded machine too.
  constexpr size_t kEntries = 100;
  for (size_t i = 0; i < kEntries; ++i) AddOnPhone(PhonebookMemoryPhone, {PhoneText(0x07, u"P")});
  Open();
  EventWatch watch;
  // Set before registering, because from then on the notification thread may read it.
  watch.cancelOn = CaEventListProgress;
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaRegister, static_cast<ICANotify*>(&watch)), ResultOk);
  std::vector<Listed> listed;
  EXPECT_EQ(List(kRoot, listed), ErrorCancelled);
  EXPECT_TRUE(listed.empty());
  // Unregistering must come before the second listing, which this listener would otherwise cancel
  // too, and before watch goes out of scope while the connection is still open.
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaUnregister, static_cast<ICANotify*>(&watch)), ResultOk);
  EXPECT_EQ(List(kRoot).size(), kEntries);
}

TEST_F(Contacts, AnIdentifierOfAnEarlierListingIsRefused) {
  const uint16_t ann = AddOnPhone(PhonebookMemoryPhone, {PhoneText(0x07, u"Ann")});
  AddOnPhone(PhonebookMemoryPhone, {PhoneText(0x07, u"Bob")});
  Open();
  std::vector<Listed> first = List(kRoot);
  ASSERT_EQ(first.size(), 2u);
  // Freeing the location lets Cat move into it. Memory, location and index are then the same for
  // Ann and Cat, which leaves the entry's value as the part of the key that tells them apart.
  store_->Remove(PhonebookMemoryPhone, ann);
  AddOnPhone(PhonebookMemoryPhone, {PhoneText(0x07, u"Cat")});  // takes Ann's location
  std::vector<Listed> second = List(kRoot);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].id.index, 1u);
  EXPECT_EQ(Read(second[0].Id()), (Lines{"1/1=Cat"}));
  // Ann's identifier names index 1, now Cat: refused everywhere, nothing changed.
  Lines lines;
  EXPECT_EQ(Read(first[0].Id(), lines), ErrorBadArgument);
  // A newer listing does not void older identifiers as such: Bob's entry did not change, so his
  // still works.
  EXPECT_EQ(Read(first[1].Id()), (Lines{"1/1=Bob"}));
  void* operation = BeginOperation();
  CA_ITEM_ID stale = first[0].Id();
  // Queuing a stale identifier succeeds; it is compared with the phone's entry no earlier than the
  // commit.
  ASSERT_EQ(CADeleteItem(operation, &stale), ResultOk);
  ContactRecord replacement;
  replacement.Text(1, 1, 1, "Dan");
  // Taken afresh for each call, since the exports receive a pointer they may write through.
  stale = first[0].Id();
  ASSERT_EQ(CAWriteItem(operation, &stale, 0, ItemDataNative, replacement.Record()), ResultOk);
  CA_COMMIT_RESULTS results{};
  // The commit as a whole reports success even though both of its items are refused, so a caller
  // has to look at the single results.
  EXPECT_EQ(CACommitOperations(operation, &results), ResultOk);
  ASSERT_EQ(results.count, 2u);
  EXPECT_EQ(results.entries[0].result, ErrorBadArgument);
  EXPECT_EQ(results.entries[1].result, ErrorBadArgument);
  // The results array is allocated on the process heap and belongs to the caller.
  HeapFree(GetProcessHeap(), 0, results.entries);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
  EXPECT_EQ(Describe(store_->Entries(PhonebookMemoryPhone)[0]), (Lines{"7/0=Cat"}));
}

TEST_F(Contacts, ReadsWithAPictureAndWithoutItsMissingFileInBothFormats) {
  AddPhonePicture();
  sim::PhonebookValue picture;
  picture.type = PhonebookTypePicture;
  picture.pictureId = 1;
  sim::PhonebookValue gone = picture;
  gone.pictureId = 2;
  sim::PhonebookValue address;
  address.type = PhonebookTypeAddress;
  // The phone's order is pobox, street, city, region, zip, country. A read returns seven texts in
  // another order, the first of them null and the pobox last.
  address.address = {u"pobox", u"street", u"city", u"region", u"zip", u"country"};
  AddOnPhone(PhonebookMemoryPhone, {PhoneText(0x07, u"Ann Lee"), PhoneText(0x0B, u"+4477001", 1), picture, address});
  AddOnPhone(PhonebookMemoryPhone, {PhoneText(0x07, u"Bob"), gone});
  Open();
  const std::vector<Listed> listed = List(kRoot);
  ASSERT_EQ(listed.size(), 2u);
  // Fields are grouped by kind, so the picture, kind 1, comes before the number although the phone
  // lists it after. Number type 1 reads as subtype 0x20, printed as 32.
  const Lines ann = {"1/1=Ann Lee", "1/10=JPEGDATA", "2/32=+4477001",
                     "3/256=<null>;street;zip;city;region;country;pobox;"};
  EXPECT_EQ(Read(listed[0].Id()), ann);
  // A picture whose file is missing is dropped from the record and does not fail the read.
  EXPECT_EQ(Read(listed[1].Id()), (Lines{"1/1=Bob"}));

  void* operation = BeginOperation();
  VERSIT_DATA versit{};
  versit.size = sizeof(versit);
  CA_ITEM_ID id = listed[0].Id();
  ASSERT_EQ(CAReadItem(operation, &id, 0, ItemDataVersit, &versit), ResultOk);
  const std::string text(reinterpret_cast<const char*>(versit.text), versit.length);
  EXPECT_NE(text.find("BEGIN:VCARD"), std::string::npos);
  EXPECT_NE(text.find("Ann Lee"), std::string::npos);
  EXPECT_NE(text.find("PHOTO"), std::string::npos);
  EXPECT_EQ(CAFreeItemData(connection_, ItemDataVersit, &versit), ResultOk);

  // The contact as read, picture and all, goes back as a new entry; the
  // phone's picture is not written.
  CA_CONTACT_DATA record{};
  record.size = sizeof(record);
  id = listed[0].Id();
  ASSERT_EQ(CAReadItem(operation, &id, 0, ItemDataNative, &record), ResultOk);
  CA_ITEM_ID added{sizeof(CA_ITEM_ID), kRoot, 0, 0, nullptr, 0};
  ASSERT_EQ(CAWriteItem(operation, &added, 0, ItemDataNative, &record), ResultOk);
  // The record is freed between queuing and commit, so the queued write must not depend on the
  // caller's memory.
  EXPECT_EQ(CAFreeItemData(connection_, ItemDataNative, &record), ResultOk);
  EXPECT_EQ(CACommitOperations(operation, nullptr), ResultOk);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
  const std::vector<sim::PhonebookEntry> entries = store_->Entries(PhonebookMemoryPhone);
  ASSERT_EQ(entries.size(), 3u);
  // The address is back in the phone's own order, which shows that the reordering done on reading
  // is undone on writing.
  EXPECT_EQ(Describe(entries[2]), (Lines{"7/0=Ann Lee", "11/1=+4477001", "74/0=pobox;street;city;region;zip;country;"}));
}

TEST_F(Contacts, ACachedReadAnswersWhileThePhoneIsBusy) {
  AddOnPhone(PhonebookMemoryPhone, {PhoneText(0x07, u"Ann"), PhoneText(0x0B, u"+1", 2)});
  Open();
  const std::vector<Listed> listed = List(kRoot);
  ASSERT_EQ(listed.size(), 1u);
  const Lines ann = {"1/1=Ann", "2/33=+1"};
  // This first read goes to the phone and leaves the contact in the cache for the read below.
  EXPECT_EQ(Read(listed[0].Id()), ann);
  sim::FaultControl(*device_).AnswerBusy(5);
  EXPECT_EQ(Read(listed[0].Id(), CaReadFromCache), ann);
  Lines lines;
  // The same read without the cache flag gets the busy answer, which proves that the phone was
  // still busy when the cached read succeeded.
  EXPECT_EQ(Read(listed[0].Id(), lines), ErrorDeviceBusy);
}

TEST_F(Contacts, QueuedWritesAndDeletesOfEntriesAndFieldsAreCommittedWithTheirResults) {
  const uint16_t ann = AddOnPhone(PhonebookMemoryPhone, {PhoneText(0x07, u"Ann"), PhoneText(0x0B, u"+1", 1)});
  const uint16_t bob = AddOnPhone(PhonebookMemoryPhone, {PhoneText(0x07, u"Bob")});
  AddOnPhone(PhonebookMemoryPhone, {PhoneText(0x07, u"Cat")});
  Open();
  std::vector<Listed> listed = List(kPhoneFolder);
  ASSERT_EQ(listed.size(), 3u);
  void* operation = BeginOperation();

  ContactRecord dan;
  dan.Text(1, 1, 1, "Dan").Text(2, 2, 0x40, "+3");
  CA_ITEM_ID newId{sizeof(CA_ITEM_ID), kPhoneFolder, 0, 0, nullptr, 0};
  ASSERT_EQ(CAWriteItem(operation, &newId, 0, ItemDataNative, dan.Record()), ResultOk);
  // A queued new entry has no location yet, so it gets a provisional index with bits set in the
  // upper half, out of the way of the small indexes of listed entries.
  EXPECT_NE(newId.index & 0xFFFF0000u, 0u);
  ContactRecord onSim;
  onSim.Text(1, 1, 1, "Eve").Text(2, 2, 0x20, "+5");
  CA_ITEM_ID simId{sizeof(CA_ITEM_ID), kSimFolder, 0, 0, nullptr, 0};
  ASSERT_EQ(CAWriteItem(operation, &simId, 0, ItemDataNative, onSim.Record()), ResultOk);
  ContactRecord bobAgain;
  // Writing a whole entry replaces it: the record's fields become all that Bob's entry holds.
  bobAgain.Text(1, 1, 1, "Robert");
  CA_ITEM_ID bobId = listed[1].Id();
  ASSERT_EQ(CAWriteItem(operation, &bobId, 0, ItemDataNative, bobAgain.Record()), ResultOk);
  // A field added to Ann (index 0) and her number deleted.
  BSTR mail = platform::AllocBstrUtf8("ann@example.org");
  // Field index 0 asks for a new field. Kind 3 with subtype 0x103 is stored by the phone as type
  // 8.
  CA_CONTACT_FIELD email{sizeof(CA_CONTACT_FIELD), 0, 3, 0x103, mail};
  CA_ITEM_ID annId = listed[0].Id();
  ASSERT_EQ(CAWriteField(operation, &annId, 0, &email), ResultOk);
  // Index 2 picks Ann's second field, her number. A delete needs no value, so the pointer is null.
  // It shares the entry with the field write above, and both changes have to survive the commit.
  CA_CONTACT_FIELD number{sizeof(CA_CONTACT_FIELD), 2, 2, 0x20, nullptr};
  annId = listed[0].Id();
  ASSERT_EQ(CADeleteField(operation, &annId, 0, &number), ResultOk);
  CA_ITEM_ID catId = listed[2].Id();
  ASSERT_EQ(CADeleteItem(operation, &catId), ResultOk);
  // A field of size 0 is refused when queued, a SIM write without a field it takes at the commit.
  CA_CONTACT_FIELD unsized = email;
  unsized.size = 0;
  annId = listed[0].Id();
  // Refused on the spot, so it takes no place in the queue and no slot in the results.
  EXPECT_EQ(CAWriteField(operation, &annId, 0, &unsized), ErrorBadArgument);
  ContactRecord mailOnly;
  mailOnly.Text(1, 3, 0x103, "x@y");
  CA_ITEM_ID refused{sizeof(CA_ITEM_ID), kSimFolder, 0, 0, nullptr, 0};
  ASSERT_EQ(CAWriteItem(operation, &refused, 0, ItemDataNative, mailOnly.Record()), ResultOk);
  CA_ITEM_ID refusedOnPhone{sizeof(CA_ITEM_ID), kPhoneFolder, 0, 0, nullptr, 0};
  ContactRecord kindFiveOnly;
  kindFiveOnly.Text(1, 1, 3, "subtype three");
  ASSERT_EQ(CAWriteItem(operation, &refusedOnPhone, 0, ItemDataNative, kindFiveOnly.Record()), ResultOk);

  CA_COMMIT_RESULTS results{};
  ASSERT_EQ(CACommitOperations(operation, &results), ResultOk);
  ASSERT_EQ(results.count, 8u);
  // Results follow the order of queuing: Dan, Eve, Robert, the added mail, the deleted number, the
  // deleted Cat, then the two refusals. A refused item does not stop the others from being carried
  // out.
  const uint32_t expected[] = {ResultOk, ResultOk, ResultOk, ResultOk, ResultOk, ResultOk, ErrorBadArgument, ErrorNotSupported};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(results.entries[i].result, expected[i]) << i;
  HeapFree(GetProcessHeap(), 0, results.entries);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
  // Freed once, although email and unsized both point at it, and not before the commit is done.
  SysFreeString(mail);

  std::vector<std::vector<std::string>> phone;
  for (const auto& entry : store_->Entries(PhonebookMemoryPhone)) phone.push_back(Describe(entry));
  EXPECT_EQ(phone, (std::vector<Lines>{{"7/0=Ann", "8/0=ann@example.org"}, {"7/0=Robert"}, {"7/0=Dan", "11/3=+3"}}));
  // Edited entries keep their locations; they are changed in place and not deleted and added
  // again.
  EXPECT_EQ(store_->Entries(PhonebookMemoryPhone)[0].location, ann);
  EXPECT_EQ(store_->Entries(PhonebookMemoryPhone)[1].location, bob);
  ASSERT_EQ(store_->Entries(PhonebookMemorySim).size(), 1u);
  EXPECT_EQ(Describe(store_->Entries(PhonebookMemorySim)[0]), (Lines{"7/0=Eve", "11/1=+5"}));
}

TEST_F(Contacts, EachMemoryTakesWhatItsInformationLists) {
  Open();
  ContactRecord ann;
  ann.Text(1, 1, 2, "Ann").Text(2, 1, 4, "Lee").Address(3, {"", "street", "", "city"}).Text(4, 4, 0x200, "a note");
  // Six numbers, one more than the phone memory takes, so the cut at its limit shows: +5 is
  // missing below, while the SIM keeps +0 alone.
  for (int i = 0; i < 6; ++i) ann.Text(10 + i, 2, 0x20, "+" + std::to_string(i));
  ASSERT_EQ(WriteNew(kSimFolder, ann.Record()), ResultOk);
  ASSERT_EQ(WriteNew(kPhoneFolder, ann.Record()), ResultOk);
  // The SIM has no separate first and last name, so the two are joined with a space into one name.
  // Address and note are left out without failing the write.
  EXPECT_EQ(Describe(store_->Entries(PhonebookMemorySim)[0]), (Lines{"7/0=Ann Lee", "11/1=+0"}));
  EXPECT_EQ(Describe(store_->Entries(PhonebookMemoryPhone)[0]),
            (Lines{"70/0=Ann", "71/0=Lee", "11/1=+0", "11/1=+1", "11/1=+2", "11/1=+3", "11/1=+4",
                   "74/0=;street;city;;;;", "10/0=a note"}));

  // A phone memory that lists 0x09 and not 0x4A gets the street alone.
  sim::PhonebookMemory phone{PhonebookMemoryPhone, 50, {{0x07, {}}, {0x09, {}}, {0x0B, {1}}}};
  store_->SetMemory(phone);
  // The connection is reopened so that it starts out with the changed memory information.
  ASSERT_EQ(RuvCloseCA(connection_), ResultOk);
  connection_ = nullptr;
  Open();
  store_->Clear(PhonebookMemoryPhone);
  ASSERT_EQ(WriteNew(kPhoneFolder, ann.Record()), ResultOk);
  // The split name types are not listed now, so the phone gets the joined name as the SIM did, and
  // the note, type 10, is dropped.
  EXPECT_EQ(Describe(store_->Entries(PhonebookMemoryPhone)[0]),
            (Lines{"7/0=Ann Lee", "11/1=+0", "11/1=+1", "11/1=+2", "11/1=+3", "11/1=+4", "9/0=street"}));
}

TEST_F(Contacts, ChangesOnThePhoneReachTheCallbacksAndListeners) {
  Open();
  // A lambda that captures nothing is the only kind that converts to a plain function pointer, so
  // the callback reaches its watch through a static pointer. That pointer must be set before the
  // callback is registered.
  static EventWatch* callbackWatch = nullptr;
  EventWatch heard;
  EventWatch called;
  callbackWatch = &called;
  auto callback = +[](void*, uint32_t code, uint32_t, uint32_t) -> uint32_t { return callbackWatch->OnEvent(code, 0, 0); };
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaRegister, static_cast<ICANotify*>(&heard)), ResultOk);
  ASSERT_EQ(CARegisterNotifyCallback(connection_, CaRegister, reinterpret_cast<void*>(callback)), ResultOk);
  const uint16_t location = AddOnPhone(PhonebookMemoryPhone, {PhoneText(0x07, u"Ann")});
  EXPECT_TRUE(heard.WaitFor(CaEventNewContent));
  EXPECT_TRUE(called.WaitFor(CaEventNewContent));
  store_->Change(PhonebookMemoryPhone, location, {PhoneText(0x07, u"Anne")});
  EXPECT_TRUE(heard.WaitFor(CaEventItemChanged));
  // A removal is announced as a change of the content as a whole, not as a change of one item.
  store_->Remove(PhonebookMemoryPhone, location);
  EXPECT_TRUE(heard.WaitFor(CaEventContentChanged));
  EXPECT_TRUE(called.WaitFor(CaEventContentChanged));
  // Both registrations are undone with the same pointers they were made with, before the two local
  // watches are destroyed.
  ASSERT_EQ(CARegisterNotifyCallback(connection_, CaUnregister, reinterpret_cast<void*>(callback)), ResultOk);
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaUnregister, static_cast<ICANotify*>(&heard)), ResultOk);
}

TEST_F(Contacts, AWriteOfAnotherConnectionIsHeardAsANewEntry) {
  Open();
  EventWatch heard;
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaRegister, static_cast<ICANotify*>(&heard)), ResultOk);
  void* other = nullptr;
  uint32_t media = 1;
  ASSERT_EQ(RuvOpenCA(kSerial, &media, ContentContacts, &other), ResultOk);
  CA_FOLDER_INFO root{};
  root.size = sizeof(root);
  ASSERT_EQ(CAGetFolderInfo(other, &root), ResultOk);
  EXPECT_EQ(CAFreeFolderInfoStructure(&root), ResultOk);
  void* operation = nullptr;
  ASSERT_EQ(CABeginOperation(other, 0, &operation), ResultOk);
  ContactRecord ann;
  ann.Text(1, 1, 1, "Ann");
  CA_ITEM_ID id{sizeof(CA_ITEM_ID), kRoot, 0, 0, nullptr, 0};
  ASSERT_EQ(CAWriteItem(operation, &id, 0, ItemDataNative, ann.Record()), ResultOk);
  ASSERT_EQ(CACommitOperations(operation, nullptr), ResultOk);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
  // The entry was written through the other connection, so this one can learn of it only from the
  // phone's change notification.
  EXPECT_TRUE(heard.WaitFor(CaEventNewContent));
  EXPECT_EQ(RuvCloseCA(other), ResultOk);
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaUnregister, static_cast<ICANotify*>(&heard)), ResultOk);
}

TEST_F(Contacts, ALostConnectionIsCaEvent7ThenRefused) {
  AddOnPhone(PhonebookMemoryPhone, {PhoneText(0x07, u"Ann")});
  Open();
  EventWatch heard;
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaRegister, static_cast<ICANotify*>(&heard)), ResultOk);
  sim::FaultControl(*device_).Unplug();
  // Waiting for the event first makes sure the loss has been noticed before the listing is tried.
  EXPECT_TRUE(heard.WaitFor(CaEventConnectionLost));
  std::vector<Listed> listed;
  EXPECT_EQ(List(kRoot, listed), ErrorConnectionLost);
  // Unregistering still succeeds on a lost connection, so a client can always take its listener
  // back.
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaUnregister, static_cast<ICANotify*>(&heard)), ResultOk);
}

TEST_F(Contacts, SearchFindsCachedContactsByNameAndNumber) {
  AddOnPhone(PhonebookMemoryPhone, {PhoneText(0x07, u"Ann Lee"), PhoneText(0x0B, u"+447700", 1)});
  AddOnPhone(PhonebookMemoryPhone, {PhoneText(0x07, u"Bob"), PhoneText(0x0B, u"+3312", 1)});
  AddOnPhone(PhonebookMemoryPhone, {PhoneText(0x07, u"Annabel")});
  Open();
  // The search looks at the cache alone, so each contact is read once to put it there.
  for (Listed& item : List(kRoot)) Read(item.Id());
  auto search = [&](uint32_t match, const char16_t* text) {
    // The first line stands for the contact. It is the name, as kind 1 comes first, and front()
    // relies on each record here having one.
    return SearchCache<CA_CONTACT_DATA>(connection_, match, text,
                                        [](const CA_CONTACT_DATA& record) { return Describe(record).front(); });
  };
  // Lower-case "ann" finds both "Ann Lee" and "Annabel", so case is ignored. In the number search
  // below, "3312" matches "+3312" without its plus sign.
  EXPECT_EQ(search(PellamMatchName, u"ann"), (Lines{"1/1=Ann Lee", "1/1=Annabel"}));
  EXPECT_EQ(search(PellamMatchNumber, u"3312"), (Lines{"1/1=Bob"}));
  // With no match flags and no text, the search returns the whole cache.
  EXPECT_EQ(search(0, nullptr).size(), 3u);
}

// A listing reconciles the cache with the memory it lists only.
TEST_F(Contacts, AListingKeepsTheOtherMemorysCachedContacts) {
  AddOnPhone(PhonebookMemoryPhone, {PhoneText(0x07, u"Ann")});
  const uint16_t bob = AddOnPhone(PhonebookMemoryPhone, {PhoneText(0x07, u"Bob")});
  AddOnPhone(PhonebookMemorySim, {PhoneText(0x07, u"Sim")});
  Open();
  for (uint32_t folder : {kPhoneFolder, kSimFolder}) {
    // Contacts of both memories are read, so the cache holds a mix that a listing of one folder
    // could wrongly thin out.
    for (Listed& item : List(folder)) Read(item.Id());
  }
  auto cached = [&] {
    return SearchCache<CA_CONTACT_DATA>(connection_, 0, nullptr,
                                        [](const CA_CONTACT_DATA& record) { return Describe(record).front(); });
  };
  EXPECT_EQ(cached(), (Lines{"1/1=Ann", "1/1=Bob", "1/1=Sim"}));
  store_->Remove(PhonebookMemoryPhone, bob);
  EXPECT_EQ(List(kPhoneFolder).size(), 1u);
  // Listing the phone memory drops Bob, who is gone from it, but must keep Sim, whose absence from
  // that listing means nothing.
  EXPECT_EQ(cached(), (Lines{"1/1=Ann", "1/1=Sim"}));
  EXPECT_EQ(List(kSimFolder).size(), 1u);
  // The same the other way round: Ann is not in the SIM listing and still stays cached.
  EXPECT_EQ(cached(), (Lines{"1/1=Ann", "1/1=Sim"}));
}

}  // namespace
}  // namespace e2e
