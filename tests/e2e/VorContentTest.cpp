// A smartphone's contacts, calendar and notes through the content-access
// exports and the simulated PIM server, on each of the four smartphone types:
// the single root, listings of server ids, reads in both forms and from the
// content cache, writes and deletes committed in one go with each result on
// its own record, local calendar times on the first type, the refresh's
// progress, cancel and retry, the store's change events, the device going
// away, a content the phone does not offer and a single-threaded caller.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/CalendarPhone.h"
#include "e2e/VorContentPhone.h"
#include "platform/Thread.h"
#include "sim/phone/Faults.h"

namespace e2e {
namespace {

using VorContent = VorContentPhone;

// VorContent is an alias of VorContentPhone, so the tests below run once for each value in
// kSmartphoneTypes, which SetUp reads through GetParam. SmartphoneTypeName supplies the suffix of
// the test name: a value of 3 gives Type3.
INSTANTIATE_TEST_SUITE_P(SmartphoneTypes, VorContent, testing::ValuesIn(kSmartphoneTypes), SmartphoneTypeName);

// HRESULT is signed and this value has the top bit set, so the tests cast it to uint32_t wherever
// they compare it with a result of the exports.
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005);
constexpr uint32_t kSingleRootContents[] = {ContentContacts, ContentCalendar, ContentNotes};

// Turns a content type, counted from one, into the bit that names its store on the simulated
// server: 1 gives 1, 2 gives 2, 3 gives 4. A type of 0 must not be passed, because the subtraction
// would wrap and the shift would be undefined.
uint32_t ContentBitOf(uint32_t contentType) { return 1u << (contentType - 1); }

// A contact as the caller writes it: a name and a mobile number.
class Contact {
 public:
  // The record points into this object's own strings and field array, so the Contact must stay
  // alive and in place as long as the record is in use. Each of the two groups gets exactly one
  // field, the name in the first and the number in the second.
  explicit Contact(const std::string& name, const std::string& number = "+4912345")
      : name_(platform::AllocBstrUtf8(name)), number_(platform::AllocBstrUtf8(number)) {
    fields_[0] = {sizeof(CA_CONTACT_FIELD), 1, 1, 1, name_.get()};
    fields_[1] = {sizeof(CA_CONTACT_FIELD), 2, 2, 0x40, number_.get()};
    record_.size = sizeof(CA_CONTACT_DATA);
    record_.count1 = 1;
    record_.fields1 = &fields_[0];
    record_.count2 = 1;
    record_.fields2 = &fields_[1];
  }
  CA_CONTACT_DATA* Record() { return &record_; }

 private:
  // The fields hold bare pointers to these two strings. They are declared before fields_ and
  // record_, so they are allocated before the constructor body takes their addresses.
  platform::BstrOwner name_;
  platform::BstrOwner number_;
  CA_CONTACT_FIELD fields_[2]{};
  CA_CONTACT_DATA record_{};
};

// The text of the first group-1 field of a contact that a read handed out.
std::string ContactName(const CA_CONTACT_DATA& record) {
  // A read that failed may have left the zeroed record as it was. The caller still asks for the
  // name then, and gets an empty string instead of a null access.
  if (record.count1 == 0 || record.fields1 == nullptr) return {};
  // The value is an untyped pointer. Reading it as text holds for the name field that Contact
  // writes, not for a field of another kind.
  return platform::ToUtf8(static_cast<const WCHAR*>(record.fields1[0].value));
}

// The server's bytes of every item of a store, in id order.
std::vector<std::string> StoredBytes(const sim::PimStore& store) {
  // Reads the simulated store directly and not through the exports, so a test can compare what the
  // phone really holds with what the exports report.
  std::vector<std::string> bytes;
  for (const sim::PimStoredItem& item : store.Contents().items) bytes.push_back(item.bytes);
  return bytes;
}

// Sets the process's time zone for one test, so that local time differs
// from universal time.
class ZoneForTest {
 public:
  // The old value is copied into a string before setenv, because the pointer from getenv may not
  // survive the change. The object lives in the test body, so the old zone is back before TearDown
  // runs.
  explicit ZoneForTest(const char* zone) {
    if (const char* before = std::getenv("TZ")) previous_ = before;
    ::setenv("TZ", zone, 1);
  }
  ~ZoneForTest() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

 private:
  // Empty when TZ was not set at all. That differs from TZ set to an empty string, so the
  // destructor removes the variable in the one case and writes it back in the other.
  std::optional<std::string> previous_;
};

TEST_P(VorContent, EachSingleRootContentHasItsRootAsFolderOne) {
  // The three connections stay open side by side, as Open leaves their closing to TearDown.
  for (const uint32_t content : kSingleRootContents) {
    SCOPED_TRACE(content);
    void* connection = Open(content);
    ASSERT_NE(connection, nullptr);
    std::vector<VorListed> listed;
    // No folder is known before the folder listing.
    EXPECT_EQ(List(connection, 1, listed), ErrorBadArgument);
    // Asking for the root is what makes folder 1 known to the connection. The same List call that
    // was refused above succeeds after it, so a test must call Root before it lists.
    EXPECT_EQ(Root(connection), 1u);
    EXPECT_EQ(List(connection, 0, listed), ErrorBadArgument);
    EXPECT_EQ(List(connection, 2, listed), ErrorBadArgument);
    // An empty folder is a success with no items: this form of List also checks for ResultOk.
    EXPECT_TRUE(List(connection, 1).empty());
  }
}

TEST_P(VorContent, ListingsNumberTheServerIdsFromOneEachTime) {
  for (const uint32_t content : kSingleRootContents) {
    SCOPED_TRACE(content);
    sim::PimStore store = Store(ContentBitOf(content));
    // The ids are kept because the listing must return them as keys, in the order the items were
    // added.
    const uint64_t first = store.Add(u"", "one");
    const uint64_t second = store.Add(u"", "two");
    const uint64_t third = store.Add(u"", "three");
    void* connection = Open(content);
    const uint32_t root = Root(connection);
    std::vector<VorListed> listed = List(connection, root);
    ASSERT_EQ(listed.size(), 3u);
    const uint64_t expected[] = {first, second, third};
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(listed[i].id.size, sizeof(CA_ITEM_ID));
      EXPECT_EQ(listed[i].id.folderId, root);
      EXPECT_EQ(listed[i].id.index, i + 1);
      EXPECT_EQ(listed[i].id.keyLength, 8u);
      // The key holds the id with its highest byte first. Key bytes 0 0 0 1 0 0 0 5 would read
      // back as 4294967301, which is 2 to the power of 32 plus 5.
      EXPECT_EQ(listed[i].ServerId(), expected[i]);
      // Ids above 32 bits make the upper half of the key count: a key that carried just the lower
      // four bytes would fail here.
      EXPECT_GT(listed[i].ServerId(), uint64_t{1} << 32);
    }
    // After the delete the third item moves from index 3 to index 2 while its key stays the same.
    // An index therefore belongs to one listing, and the key is what identifies the item.
    store.Delete(second);
    listed = List(connection, root);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id.index, 1u);
    EXPECT_EQ(listed[1].id.index, 2u);
    EXPECT_EQ(listed[1].ServerId(), third);
  }
}

TEST_P(VorContent, ContactsReadInBothFormsAndFromTheCacheWhileTheServerFails) {
  void* connection = Open(ContentContacts);
  const uint32_t root = Root(connection);
  // This operation is used for the write, the commit and the later reads. A commit does not end
  // it; CAEndOperation does.
  void* operation = BeginOperation(connection);
  Contact jane("Jane Doe");
  CA_ITEM_ID id = NewItemId(root);
  ASSERT_EQ(CAWriteItem(operation, &id, 0, ItemDataNative, jane.Record()), ResultOk);
  std::vector<uint32_t> results;
  ASSERT_EQ(Commit(operation, results), ResultOk);
  EXPECT_EQ(results, std::vector<uint32_t>{ResultOk});
  // The identifier used for the write has no key, so the new contact must be listed before it can
  // be read.
  std::vector<VorListed> listed = List(connection, root);
  ASSERT_EQ(listed.size(), 1u);

  // Reads the listed contact and returns its name, or an empty string if the read filled nothing
  // in. The data is freed after an expected success and not after an expected failure. The
  // identifier points into listed[0], so listed must not change during the call.
  const auto readName = [&](uint32_t readFlags, uint32_t expected) {
    CA_CONTACT_DATA record{};
    record.size = sizeof(record);
    CA_ITEM_ID listedId = listed[0].Id();
    EXPECT_EQ(CAReadItem(operation, &listedId, readFlags, ItemDataNative, &record), expected);
    const std::string name = ContactName(record);
    if (expected == ResultOk) {
      EXPECT_EQ(CAFreeItemData(connection, ItemDataNative, &record), ResultOk);
    }
    return name;
  };
  EXPECT_EQ(readName(0, ResultOk), "Jane Doe");
  // ReadText begins and ends an operation of its own while the outer one is still open, so two
  // operations exist on the connection at this point.
  const std::string text = ReadText(connection, listed[0]);
  EXPECT_NE(text.find("Jane"), std::string::npos);
  // The text form is the server's item byte for byte, with nothing rewritten on the way.
  EXPECT_EQ(text, StoredBytes(Store(PimServerContacts)).at(0));

  // The read above kept the record in the content cache, which answers while
  // the server does not; a read that does not ask for it reaches the server.
  control_->Inject("ReadItem", kAccessDenied, 10);
  EXPECT_EQ(readName(CaReadFromCache, ResultOk), "Jane Doe");
  // The name is ignored here. What counts is the check inside readName that the server's own error
  // code comes through unchanged.
  readName(0, static_cast<uint32_t>(kAccessDenied));
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
}

TEST_P(VorContent, CalendarAndNotesReadBackWhatWasWritten) {
  void* calendar = Open(ContentCalendar);
  const uint32_t calendarRoot = Root(calendar);
  void* operation = BeginOperation(calendar);
  CalendarEntry entry("meeting");
  CA_ITEM_ID id = NewItemId(calendarRoot);
  ASSERT_EQ(CAWriteItem(operation, &id, 0, ItemDataNative, entry.Record()), ResultOk);
  std::vector<uint32_t> results;
  ASSERT_EQ(Commit(operation, results), ResultOk);
  std::vector<VorListed> listed = List(calendar, calendarRoot);
  ASSERT_EQ(listed.size(), 1u);
  CA_CALENDAR_DATA record{};
  // The caller states the structure's size before the call, as with every record handed to the
  // exports here.
  record.size = sizeof(record);
  CA_ITEM_ID listedId = listed[0].Id();
  ASSERT_EQ(CAReadItem(operation, &listedId, 0, ItemDataNative, &record), ResultOk);
  EXPECT_EQ(EntryText(record), "meeting");
  EXPECT_EQ(record.entryType, 4u);
  EXPECT_EQ(CAFreeItemData(calendar, ItemDataNative, &record), ResultOk);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
  EXPECT_NE(ReadText(calendar, listed[0]).find("meeting"), std::string::npos);

  void* notes = Open(ContentNotes);
  const uint32_t notesRoot = Root(notes);
  // An operation belongs to the connection it was begun on, so the notes need a new one; the
  // calendar's has already been ended.
  operation = BeginOperation(notes);
  // Eight characters, of which the last two take two bytes each in UTF-8. The store is expected to
  // hold these ten bytes, not the UTF-16 form that the caller passes.
  platform::BstrOwner written(platform::AllocBstrUtf8("ein Gr\xC3\xBC\xC3\x9F"));
  platform::BstrOwner empty(SysAllocString(u""));
  CA_NOTE_DATA note{sizeof(CA_NOTE_DATA), 0, written.get()};
  CA_NOTE_DATA emptyNote{sizeof(CA_NOTE_DATA), 0, empty.get()};
  id = NewItemId(notesRoot);
  ASSERT_EQ(CAWriteItem(operation, &id, 0, ItemDataNative, &note), ResultOk);
  id = NewItemId(notesRoot);
  ASSERT_EQ(CAWriteItem(operation, &id, 0, ItemDataNative, &emptyNote), ResultOk);
  ASSERT_EQ(Commit(operation, results), ResultOk);
  EXPECT_EQ(results, (std::vector<uint32_t>{ResultOk, ResultOk}));
  EXPECT_EQ(StoredBytes(Store(PimServerNotes)), (std::vector<std::string>{"ein Gr\xC3\xBC\xC3\x9F", ""}));
  listed = List(notes, notesRoot);
  ASSERT_EQ(listed.size(), 2u);
  CA_NOTE_DATA read{sizeof(CA_NOTE_DATA), 0, nullptr};
  listedId = listed[0].Id();
  ASSERT_EQ(CAReadItem(operation, &listedId, 0, ItemDataNative, &read), ResultOk);
  EXPECT_EQ(platform::ToUtf8(read.text), "ein Gr\xC3\xBC\xC3\x9F");
  EXPECT_EQ(CAFreeItemData(notes, ItemDataNative, &read), ResultOk);
  listedId = listed[1].Id();
  ASSERT_EQ(CAReadItem(operation, &listedId, 0, ItemDataNative, &read), ResultOk);
  // The empty note was written as an empty string but comes back as a null pointer with ResultOk,
  // so a reader must test the pointer before using the text.
  EXPECT_EQ(read.text, nullptr);
  // Notes have no text form: the output must be a note.
  VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, 0, nullptr};
  EXPECT_EQ(CAReadItem(operation, &listedId, 0, ItemDataVersit, &versit), ErrorBadArgument);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
}

TEST_P(VorContent, CommitResultsLandOnTheirOwnRecords) {
  sim::PimStore store = Store(PimServerContacts);
  store.Add(u"", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Replaced;Soon\r\nEND:VCARD\r\n");
  const uint64_t deleted = store.Add(u"", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Deleted;Soon\r\nEND:VCARD\r\n");
  void* connection = Open(ContentContacts);
  const uint32_t root = Root(connection);
  // The listing follows the order of adding: listed[0] is the contact to be replaced and listed[1]
  // the one to be deleted.
  std::vector<VorListed> listed = List(connection, root);
  ASSERT_EQ(listed.size(), 2u);

  void* operation = BeginOperation(connection);
  Contact failing("Refused By The Server");
  Contact replacement("Replaced Now");
  Contact lost("In No Folder");
  CA_ITEM_ID id = NewItemId(root);
  ASSERT_EQ(CAWriteItem(operation, &id, 0, ItemDataNative, failing.Record()), ResultOk);
  // An index the listing never gave, with a key: the delete is queued and
  // refused when it runs.
  VorListed unknown = listed[0];
  unknown.id.index = 77;
  id = unknown.Id();
  ASSERT_EQ(CADeleteItem(operation, &id), ResultOk);
  // Queuing does not check the folder. Folder 9 does not exist, yet the write is accepted here and
  // refused when the commit runs.
  id = NewItemId(9);
  ASSERT_EQ(CAWriteItem(operation, &id, 0, ItemDataNative, lost.Record()), ResultOk);
  // An identifier from a listing carries a key, which makes this write replace the stored item.
  // One from NewItemId has no key and creates an item.
  id = listed[0].Id();
  ASSERT_EQ(CAWriteItem(operation, &id, 0, ItemDataNative, replacement.Record()), ResultOk);
  id = listed[1].Id();
  ASSERT_EQ(CADeleteItem(operation, &id), ResultOk);

  // The first change the server carries out is refused.
  control_->FailItems(kAccessDenied, 1);
  std::vector<uint32_t> results;
  // The commit as a whole succeeds although three of its five records fail, so a caller must look
  // at the single results as well.
  EXPECT_EQ(Commit(operation, results), ResultOk);
  // In queue order: the new contact the server refused, the delete with index 77, the write to
  // folder 9, the replacement and the delete. One failure does not stop the records behind it.
  EXPECT_EQ(results, (std::vector<uint32_t>{static_cast<uint32_t>(kAccessDenied), ErrorBadArgument, ErrorBadArgument,
                                             ResultOk, ResultOk}));
  EXPECT_EQ(CAEndOperation(operation), ResultOk);

  const sim::PimStoreContents contents = store.Contents();
  // Of the two contacts at the start one is deleted, and neither refused write adds any, which
  // leaves one. The replacement keeps its server id.
  ASSERT_EQ(contents.items.size(), 1u);
  EXPECT_EQ(contents.items[0].id, listed[0].ServerId());
  EXPECT_NE(contents.items[0].bytes.find("Replaced Now"), std::string::npos);
  EXPECT_EQ(contents.Find(deleted), nullptr);
}

TEST_P(VorContent, ACommitStoppedByTheLostConnectionSendsNothing) {
  void* connection = Open(ContentNotes);
  const uint32_t root = Root(connection);
  // The watch is local to the test while the connection is closed later, in TearDown. It must be
  // unregistered before the test ends, or the connection would keep a pointer to a dead object.
  EventWatch watch;
  ASSERT_EQ(CARegisterNotifyIF(connection, CaRegister, static_cast<ICANotify*>(&watch)), ResultOk);
  void* operation = BeginOperation(connection);
  platform::BstrOwner first(SysAllocString(u"prepared, never sent"));
  platform::BstrOwner second(SysAllocString(u"stopped"));
  CA_NOTE_DATA firstNote{sizeof(CA_NOTE_DATA), 0, first.get()};
  CA_NOTE_DATA secondNote{sizeof(CA_NOTE_DATA), 0, second.get()};
  CA_ITEM_ID id = NewItemId(root);
  ASSERT_EQ(CAWriteItem(operation, &id, 0, ItemDataNative, &firstNote), ResultOk);
  id = NewItemId(root);
  ASSERT_EQ(CAWriteItem(operation, &id, 0, ItemDataNative, &secondNote), ResultOk);
  // The first note's store, item and update are answered; then the phone is gone.
  sim::FaultControl(*device_).LoseConnectionAfter(3);
  std::vector<uint32_t> results;
  EXPECT_EQ(Commit(operation, results), ErrorConnectionLost);
  // The first note used up the three answered calls and was prepared, so its own result is
  // ResultOk; the second met the loss. That ResultOk does not mean the note is stored: the
  // commit's result decides, and the store is found empty below.
  EXPECT_EQ(results, (std::vector<uint32_t>{ResultOk, ErrorConnectionLost}));
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
  EXPECT_TRUE(watch.WaitFor(CaEventConnectionLost));
  ASSERT_EQ(CARegisterNotifyIF(connection, CaUnregister, static_cast<ICANotify*>(&watch)), ResultOk);
  EXPECT_TRUE(Store(PimServerNotes).Contents().items.empty());
}

TEST_P(VorContent, CalendarWritesAreInLocalTimeOnTheFirstTypeOnly) {
  const ZoneForTest zone("Europe/Berlin");
  void* connection = Open(ContentCalendar);
  const uint32_t root = Root(connection);
  void* operation = BeginOperation(connection);
  // 18:00 universal time on 24 December is 19:00 in Berlin.
  CalendarEntry entry("in local time");
  CA_ITEM_ID id = NewItemId(root);
  ASSERT_EQ(CAWriteItem(operation, &id, 0, ItemDataNative, entry.Record()), ResultOk);
  std::string text =
      "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nDTSTART:20261224T180000\r\nDTEND:20261224T193000\r\n"
      "SUMMARY:as text\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  // The structure points into the buffer of text and gives its length without a terminator, so
  // text must stay unchanged until the commit is done. It is also compared with the stored bytes
  // at the end.
  VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(text.size()), reinterpret_cast<uint8_t*>(text.data())};
  id = NewItemId(root);
  ASSERT_EQ(CAWriteItem(operation, &id, 0, ItemDataVersit, &versit), ResultOk);
  std::vector<uint32_t> results;
  ASSERT_EQ(Commit(operation, results), ResultOk);
  EXPECT_EQ(results, (std::vector<uint32_t>{ResultOk, ResultOk}));
  EXPECT_EQ(CAEndOperation(operation), ResultOk);

  const std::vector<std::string> stored = StoredBytes(Store(PimServerCalendar));
  ASSERT_EQ(stored.size(), 2u);
  // On the first type both items move from 18:00 to 19:00, the one written as a record and the one
  // written as text, though the text carries no zone mark.
  if (GetParam() == kSmartphoneTypes[0]) {
    EXPECT_NE(stored[0].find("20261224T190000"), std::string::npos) << stored[0];
    EXPECT_EQ(stored[0].find("20261224T180000"), std::string::npos) << stored[0];
    EXPECT_NE(stored[1].find("20261224T190000"), std::string::npos) << stored[1];
    // This number does not occur in the text that was sent, so on this type more than the times is
    // rewritten.
    EXPECT_NE(stored[1].find("65535"), std::string::npos) << stored[1];
    EXPECT_NE(stored[1].find("as text"), std::string::npos) << stored[1];
  } else {
    EXPECT_NE(stored[0].find("20261224T180000"), std::string::npos) << stored[0];
    // The other types store the caller's text untouched, byte for byte.
    EXPECT_EQ(stored[1], text);
  }
}

TEST_P(VorContent, RefreshReportsProgressStopsOnCancelAndRetriesOnce) {
  sim::PimStore store = Store(PimServerContacts);
  for (int i = 0; i < 5; ++i) store.Add(u"", "BEGIN:VCARD\r\nEND:VCARD\r\n");
  void* connection = Open(ContentContacts);
  const uint32_t root = Root(connection);
  EventWatch watch;
  ASSERT_EQ(CARegisterNotifyIF(connection, CaRegister, static_cast<ICANotify*>(&watch)), ResultOk);
  EXPECT_EQ(List(connection, root).size(), 5u);
  // One progress event for each of the five items.
  EXPECT_EQ(watch.Count(CaEventListProgress), 5u);

  watch.cancelOn = CaEventListProgress;
  std::vector<VorListed> listed;
  // The watch cancels at the first event of this listing, so the count goes from 5 to 6 and not to
  // 10. The caller gets no partial list.
  EXPECT_EQ(List(connection, root, listed), ErrorCancelled);
  EXPECT_TRUE(listed.empty());
  EXPECT_EQ(watch.Count(CaEventListProgress), 6u);
  // Without this reset the listings below would be cancelled too.
  watch.cancelOn = 0;

  // One failed refresh is tried again; a second failure is the listing's.
  control_->Inject("Synchronize", kAccessDenied, 1);
  EXPECT_EQ(List(connection, root).size(), 5u);
  // Two injected failures use up both the first attempt and its one repeat, so the error reaches
  // the caller.
  control_->Inject("Synchronize", kAccessDenied, 2);
  EXPECT_EQ(List(connection, root, listed), static_cast<uint32_t>(kAccessDenied));
  ASSERT_EQ(CARegisterNotifyIF(connection, CaUnregister, static_cast<ICANotify*>(&watch)), ResultOk);
}

TEST_P(VorContent, ChangesMadeElsewhereReachTheListeners) {
  sim::PimStore store = Store(PimServerContacts);
  // Added before the watch is registered, so the first new-content event waited for below belongs
  // to the second contact.
  const uint64_t kept = store.Add(u"", "BEGIN:VCARD\r\nN:Kept\r\nEND:VCARD\r\n");
  void* connection = Open(ContentContacts);
  EventWatch watch;
  ASSERT_EQ(CARegisterNotifyIF(connection, CaRegister, static_cast<ICANotify*>(&watch)), ResultOk);
  const uint64_t added = store.Add(u"", "BEGIN:VCARD\r\nN:Added\r\nEND:VCARD\r\n");
  // Each change is awaited before the next is made, which ties every event to its cause: adding,
  // replacing, deleting and a new folder each have a different one.
  EXPECT_TRUE(watch.WaitFor(CaEventNewContent));
  store.Replace(kept, "BEGIN:VCARD\r\nN:Changed\r\nEND:VCARD\r\n");
  EXPECT_TRUE(watch.WaitFor(CaEventStoreNotice6));
  store.Delete(added);
  EXPECT_TRUE(watch.WaitFor(CaEventItemChanged));
  store.Edit([](sim::PimStoreContents& contents) {
    contents.ownFolders.push_back(u"Friends");
    return true;
  });
  EXPECT_TRUE(watch.WaitFor(CaEventStoreNotice5));
  ASSERT_EQ(CARegisterNotifyIF(connection, CaUnregister, static_cast<ICANotify*>(&watch)), ResultOk);

  // What the connection commits itself is not told back to it.
  const size_t heard = watch.Count(CaEventNewContent);
  void* operation = BeginOperation(connection);
  ASSERT_EQ(CARegisterNotifyIF(connection, CaRegister, static_cast<ICANotify*>(&watch)), ResultOk);
  Contact own("Own");
  CA_ITEM_ID id = NewItemId(Root(connection));
  ASSERT_EQ(CAWriteItem(operation, &id, 0, ItemDataNative, own.Record()), ResultOk);
  std::vector<uint32_t> results;
  ASSERT_EQ(Commit(operation, results), ResultOk);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
  // Another change elsewhere arrives after anything the commit could have caused.
  store.Delete(kept);
  EXPECT_TRUE(watch.WaitFor(CaEventItemChanged));
  // Adding a contact elsewhere raised this event above. An unchanged count shows that the same
  // kind of change, made by the connection's own commit, did not.
  EXPECT_EQ(watch.Count(CaEventNewContent), heard);
  ASSERT_EQ(CARegisterNotifyIF(connection, CaUnregister, static_cast<ICANotify*>(&watch)), ResultOk);
}

TEST_P(VorContent, ADeviceGoneIsEventSevenThenConnectionLost) {
  void* connection = Open(ContentCalendar);
  const uint32_t root = Root(connection);
  EventWatch watch;
  ASSERT_EQ(CARegisterNotifyIF(connection, CaRegister, static_cast<ICANotify*>(&watch)), ResultOk);
  sim::FaultControl(*device_).Unplug();
  // The event comes without any call on the connection, since the test makes none between
  // unplugging and waiting.
  EXPECT_TRUE(watch.WaitFor(CaEventConnectionLost));
  std::vector<VorListed> listed;
  EXPECT_EQ(List(connection, root, listed), ErrorConnectionLost);
  ASSERT_EQ(CARegisterNotifyIF(connection, CaUnregister, static_cast<ICANotify*>(&watch)), ResultOk);
  // The close unadvises the sink though the store can no longer be opened.
  Forget(connection);
  // The connection was taken off the list first, so TearDown does not close it a second time.
  EXPECT_EQ(RuvCloseCA(connection), ResultOk);
}

TEST_P(VorContent, AContentThePhoneDoesNotOfferIsRefused) {
  // Replaces the phone from SetUp with one that has the same serial but a limited mask. A value of
  // 2 is the bit that ContentBitOf gives for content type 2.
  device_ = Builder().Capability("PimServer_ContentMask", "2").Build();
  // A refused open hands out no connection, so nothing is added to the list that TearDown closes.
  EXPECT_EQ(Open(ContentContacts, ErrorNotSupported), nullptr);
  EXPECT_EQ(Open(ContentNotes, ErrorNotSupported), nullptr);
  EXPECT_NE(Open(ContentCalendar), nullptr);
}

TEST_P(VorContent, ASingleThreadedCallerIsServedThroughTheServersOwnThread) {
  Store(PimServerContacts).Add(u"", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Jane\r\nEND:VCARD\r\n");
  // The other thread fills these four variables and this one reads them after the join, so they
  // need no lock.
  DWORD callerThread = 0;
  std::string text;
  size_t listedCount = 0;
  std::vector<uint32_t> results;
  std::thread caller([&] {
    // A failed ASSERT leaves the lambda and not the test; the checks after the join then run on
    // the initial values and fail.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    callerThread = GetCurrentThreadId();
    uint32_t media = 4;
    void* connection = nullptr;
    // Opened directly and not through Open, which would leave the closing to TearDown on the main
    // thread. Here the connection is closed on the thread that opened it, before CoUninitialize
    // ends its apartment.
    ASSERT_EQ(RuvOpenCA(kSerial, &media, ContentContacts, &connection), ResultOk);
    const uint32_t root = Root(connection);
    const std::vector<VorListed> listed = List(connection, root);
    listedCount = listed.size();
    if (!listed.empty()) text = ReadText(connection, listed[0]);
    void* operation = BeginOperation(connection);
    Contact added("From The Apartment");
    CA_ITEM_ID id = NewItemId(root);
    EXPECT_EQ(CAWriteItem(operation, &id, 0, ItemDataNative, added.Record()), ResultOk);
    EXPECT_EQ(Commit(operation, results), ResultOk);
    EXPECT_EQ(CAEndOperation(operation), ResultOk);
    EXPECT_EQ(RuvCloseCA(connection), ResultOk);
    CoUninitialize();
  });
  caller.join();
  EXPECT_EQ(listedCount, 1u);
  EXPECT_NE(text.find("Jane"), std::string::npos);
  EXPECT_EQ(results, std::vector<uint32_t>{ResultOk});
  // The contact stored at the start and the one committed from the apartment.
  EXPECT_EQ(Store(PimServerContacts).Contents().items.size(), 2u);
  // Without this flag the loop would pass even if no server object had been recorded.
  bool serverMade = false;
  for (const RuvSimPimObjectEvent& event : control_->Events()) {
    if (std::string(event.type) != "Server") continue;
    serverMade = true;
    // A server object made in the caller's own apartment would carry the caller's thread id.
    EXPECT_NE(event.threadId, callerThread);
  }
  EXPECT_TRUE(serverMade);
}

}  // namespace
}  // namespace e2e
