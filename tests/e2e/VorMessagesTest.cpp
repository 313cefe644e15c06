// Text and multimedia messages and bookmarks of each smartphone type through
// the content-access exports and the simulated PIM server: the message
// folders with the outbox marked, listings, reads of both formats and of an
// MMS whose header gives its date and address (or does not decode), writes
// and deletes committed together with each result on its record, and the
// read mark of an unread message reaching the phone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/VorContentPhone.h"
#include "testsupport/MmsPdus.h"

namespace e2e {
namespace {

// Tests fill the simulated phone's store, open a connection of one content type, ask for its
// folders, list one and work with the ids which that listing gave. A read runs in an operation of
// its own, and its structure is given back afterwards. Writes and deletes are queued on one
// operation and reach the phone at Commit, whose results stand in the order of queuing. The store
// is then looked at directly, so that the answer of the exports and the effect on the phone are
// both checked.
constexpr uint32_t kInbox = 1;
constexpr uint32_t kOutbox = 2;
constexpr uint32_t kSent = 3;
// Id 4 is left out on purpose of the expected folders: the commit tests write to it as a folder
// that the server did not report.
constexpr uint32_t kDrafts = 5;

// The box is only text inside the message; the folder it is kept in is the one given to Add or set
// in the item id. The texts are put in without escaping, so they must hold no line breaks. The
// date is fixed, which lets the SMS read expect the year 2026.
std::string Message(const std::string& box, const std::string& status, const std::string& number,
                    const std::string& text) {
  return "BEGIN:VMSG\r\nVERSION:1.1\r\nX-IRMC-STATUS:" + status + "\r\nX-IRMC-BOX:" + box +
         "\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nTEL:" + number +
         "\r\nEND:VCARD\r\nBEGIN:VENV\r\nBEGIN:VBODY\r\nDATE:20261224T183000\r\nTEXT:" + text +
         "\r\nEND:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n";
}

// Built from the iterator range, so that zero bytes in a PDU are kept and do not end the string.
std::string Pdu(const mms_test::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A copy of the compared fields, which stays valid after the folder structure is freed.
struct MessageFolder {
  uint32_t id;
  std::string name;
  uint32_t options;
};

class VorMessages : public VorContentPhone {
 protected:
  // Goes one level deep: the folders directly below the root, in the order reported. Calls that
  // ignore the returned list still check the root and the freeing.
  std::vector<MessageFolder> Folders(void* connection) {
    CA_FOLDER_INFO root{};
    root.size = sizeof(root);
    EXPECT_EQ(CAGetFolderInfo(connection, &root), ResultOk);
    EXPECT_EQ(platform::ToUtf8(root.name), "\\");
    std::vector<MessageFolder> folders;
    for (uint32_t i = 0; i < root.subFolderCount; ++i) {
      const CA_FOLDER_INFO& folder = root.subFolders[i];
      // The subfolders point back to the caller's own root structure, so root must not be copied
      // or moved while they are in use.
      EXPECT_EQ(folder.parent, &root);
      // A folder without a name is taken as an empty text, so that a null pointer does not reach
      // the conversion.
      folders.push_back({folder.folderId, folder.name ? platform::ToUtf8(folder.name) : "", folder.options});
    }
    // Freed only now, as the loop above still reads names and options out of the structure.
    EXPECT_EQ(CAFreeFolderInfoStructure(&root), ResultOk);
    return folders;
  }

  // Only the result is meaningful when a read fails; the other fields then keep their defaults.
  // The result has no default of its own and must be given first.
  struct MmsRead {
    uint32_t result;
    uint32_t flags = 0;
    std::string address{};
    uint32_t addressKind = 0;
    ITEM_DATE_TIME date{};
    std::string pdu{};
  };
  // Copies what the tests compare and gives the record back before it returns, so the caller has
  // nothing to free.
  MmsRead ReadMms(void* connection, const VorListed& item, uint32_t readFlags = 0) {
    void* operation = BeginOperation(connection);
    CA_ITEM_ID id = item.Id();
    CA_MMS_DATA record{};
    record.size = sizeof(record);
    MmsRead read{CAReadItem(operation, &id, readFlags, ItemDataNative, &record)};
    if (read.result == ResultOk) {
      read.flags = record.flags;
      // A message whose header does not decode has no addresses, so the count is checked before
      // the pointer is followed. Of several addresses only the first is kept.
      if (record.addressCount != 0) {
        read.address = platform::ToUtf8(record.addresses->address);
        read.addressKind = record.addresses->kind;
      }
      read.date = record.date;
      // Taken with its length, since a PDU is binary, and before the free below takes the data
      // away.
      read.pdu.assign(reinterpret_cast<const char*>(record.data), record.dataSize);
      EXPECT_EQ(CAFreeItemData(connection, ItemDataNative, &record), ResultOk);
      // Freeing also clears the pointer in the caller's record, so no stale address is left in it.
      EXPECT_EQ(record.data, nullptr);
    }
    EXPECT_EQ(CAEndOperation(operation), ResultOk);
    return read;
  }
};

TEST_P(VorMessages, MessageFoldersMarkTheOutbox) {
  // Both kinds of message must report the same four folders, though each is served by its own
  // connection.
  for (const uint32_t contentType : {ContentSms, ContentMms}) {
    SCOPED_TRACE(contentType);
    void* connection = Open(contentType);
    const std::vector<MessageFolder> folders = Folders(connection);
    ASSERT_EQ(folders.size(), 4u);
    const MessageFolder expected[] = {{kInbox, "predefinbox", CaFolderOrdinary},
                                      {kOutbox, "predefoutbox", CaFolderMarked},
                                      {kSent, "predefsent", CaFolderOrdinary},
                                      {kDrafts, "predefdrafts", CaFolderOrdinary}};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(folders[i].id, expected[i].id);
      EXPECT_EQ(folders[i].name, expected[i].name);
      EXPECT_EQ(folders[i].options, expected[i].options);
    }
    std::vector<VorListed> listed;
    // Messages differ here from bookmarks, where folder 0 can be listed.
    EXPECT_EQ(List(connection, 0, listed), ErrorBadArgument) << "the root is no listed folder";
    EXPECT_TRUE(List(connection, kDrafts).empty());
  }
}

TEST_P(VorMessages, SmsListingsAndReadsOfBothFormats) {
  sim::PimStore store = Store(PimServerSms);
  const uint64_t first = store.Add(u"Inbox", Message("INBOX", "READ", "+4912345", "hello"));
  const uint64_t second = store.Add(u"Inbox", Message("INBOX", "READ", "bob@example.org", "second"));
  store.Add(u"Sent", Message("SENT", "READ", "+4967890", "away"));
  void* connection = Open(ContentSms);
  Folders(connection);
  const std::vector<VorListed> inbox = List(connection, kInbox);
  ASSERT_EQ(inbox.size(), 2u);
  EXPECT_EQ(inbox[0].ServerId(), first);
  EXPECT_GT(first, uint64_t{1} << 32) << "ids above 2^32 keep all their digits";
  EXPECT_EQ(inbox[1].ServerId(), second);
  EXPECT_EQ(List(connection, kSent).size(), 1u);

  void* operation = BeginOperation(connection);
  CA_ITEM_ID id = inbox[0].Id();
  CA_SMS_DATA record{};
  record.size = sizeof(record);
  // The id from the listing is enough to read the message; the record is filled by the call and
  // must be freed through the connection, not the operation.
  ASSERT_EQ(CAReadItem(operation, &id, 0, ItemDataNative, &record), ResultOk);
  EXPECT_EQ(record.flags & 0xF000, 0x1000u) << "a received message";
  ASSERT_EQ(record.addressCount, 1u);
  EXPECT_EQ(platform::ToUtf8(record.addresses->address), "+4912345");
  EXPECT_EQ(record.date.year, 2026);
  EXPECT_EQ(CAFreeItemData(connection, ItemDataNative, &record), ResultOk);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
  EXPECT_NE(ReadText(connection, inbox[1]).find("TEXT:second"), std::string::npos);
}

// The id comes from one connection and is used on another, so it has to carry the key of the
// message and cannot rest on the reader's last listing.
TEST_P(VorMessages, AnSmsReadsByItsKeyOnAConnectionThatNeverListedIt) {
  const uint64_t id = Store(PimServerSms).Add(u"Inbox", Message("INBOX", "READ", "+1", "kept"));
  void* lister = Open(ContentSms);
  Folders(lister);
  const std::vector<VorListed> inbox = List(lister, kInbox);
  ASSERT_EQ(inbox.size(), 1u);
  void* reader = Open(ContentSms);
  EXPECT_NE(ReadText(reader, inbox[0]).find("TEXT:kept"), std::string::npos);
  // The same id must fail once the message is gone from the phone, which shows that the second
  // read is not answered from the first one's text.
  Store(PimServerSms).Delete(id);
  ReadText(reader, inbox[0], 0, ErrorBadArgument);
}

TEST_P(VorMessages, ReadingAnUnreadSmsMarksItReadOnThePhone) {
  sim::PimStore store = Store(PimServerSms);
  const uint64_t id = store.Add(u"Inbox", Message("INBOX", "UNREAD", "+4912345", "news"), false);
  void* connection = Open(ContentSms);
  Folders(connection);
  const std::vector<VorListed> inbox = List(connection, kInbox);
  ASSERT_EQ(inbox.size(), 1u);
  void* operation = BeginOperation(connection);
  CA_ITEM_ID itemId = inbox[0].Id();
  CA_SMS_DATA record{};
  record.size = sizeof(record);
  ASSERT_EQ(CAReadItem(operation, &itemId, CaReadMarkRead, ItemDataNative, &record), ResultOk);
  // The record tells the state before the read, so it still says unread while the phone's copy,
  // checked below, is already marked.
  EXPECT_EQ((record.flags & MessageStatusMask) >> MessageStatusShift, MessageStatusUnread) << "as it was read";
  EXPECT_EQ(CAFreeItemData(connection, ItemDataNative, &record), ResultOk);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
  // Looked up by the id it was added with: the mark changes the stored message and does not put a
  // new one in its place.
  const std::optional<sim::PimStoredItem> stored = store.Find(id);
  ASSERT_TRUE(stored.has_value());
  // This text does not occur in an unread message, where the colon is followed by UNREAD, so the
  // search tells the two states apart.
  EXPECT_NE(stored->bytes.find("X-IRMC-STATUS:READ"), std::string::npos) << stored->bytes;
  EXPECT_NE(stored->bytes.find("TEXT:news"), std::string::npos);
  EXPECT_EQ(stored->folder, u"Inbox");
}

TEST_P(VorMessages, SmsWritesAndDeletesCommitTogetherWithTheirOwnResults) {
  sim::PimStore store = Store(PimServerSms);
  const uint64_t kept = store.Add(u"Inbox", Message("INBOX", "READ", "+1", "old"));
  const uint64_t gone = store.Add(u"Inbox", Message("INBOX", "READ", "+2", "drop"));
  void* connection = Open(ContentSms);
  Folders(connection);
  const std::vector<VorListed> inbox = List(connection, kInbox);
  ASSERT_EQ(inbox.size(), 2u);

  void* operation = BeginOperation(connection);
  std::string replaced = Message("INBOX", "READ", "+1", "new text");
  // The structure points into the string, which must stay alive and unchanged as long as the
  // structure is in use.
  VERSIT_DATA replacement{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(replaced.size()),
                          reinterpret_cast<uint8_t*>(replaced.data())};
  // The listed id with its folder unchanged makes the write a replace of that message.
  CA_ITEM_ID first = inbox[0].Id();
  ASSERT_EQ(CAWriteItem(operation, &first, 0, ItemDataVersit, &replacement), ResultOk);
  // A draft with a date the check refuses is not queued; one for a folder
  // the server did not report passes the check and fails in the commit, on
  // its own record.
  CA_SMS_DATA refused{};
  refused.size = sizeof(refused);
  refused.flags = 0x5011;
  refused.date = {sizeof(ITEM_DATE_TIME), 1899, 1, 1, 0, 0, 0, 0, 0, 0};
  CA_ITEM_ID draft = NewItemId(kDrafts);
  EXPECT_EQ(CAWriteItem(operation, &draft, 0, ItemDataNative, &refused), ErrorBadArgument);
  CA_ITEM_ID unreported = NewItemId(4);
  ASSERT_EQ(CAWriteItem(operation, &unreported, 0, ItemDataVersit, &replacement), ResultOk);
  std::string outgoing = Message("OUTBOX", "READ", "+3", "to send");
  VERSIT_DATA outgoingText{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(outgoing.size()),
                           reinterpret_cast<uint8_t*>(outgoing.data())};
  CA_ITEM_ID outbox = inbox[1].Id();
  // Only the folder differs from the listed id; the server id still names the message that is
  // deleted below. With the folder changed the write adds a message, and the original is left for
  // the delete.
  outbox.folderId = kOutbox;
  ASSERT_EQ(CAWriteItem(operation, &outbox, 0, ItemDataVersit, &outgoingText), ResultOk);
  // Taken afresh from the listing, because the copy above now names the outbox.
  CA_ITEM_ID second = inbox[1].Id();
  ASSERT_EQ(CADeleteItem(operation, &second), ResultOk);
  std::vector<uint32_t> results;
  // The commit as a whole succeeds even though one of its records fails; that failure shows only
  // in the results.
  ASSERT_EQ(Commit(operation, results), ResultOk);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);

  // Five calls were made but four results come back: the replace, the write to folder 4, the
  // outbox write and the delete. The refused draft was not queued and takes no place.
  EXPECT_EQ(results, (std::vector<uint32_t>{ResultOk, ErrorBadArgument, ResultOk, ResultOk}));
  EXPECT_NE(store.Find(kept)->bytes.find("TEXT:new text"), std::string::npos);
  EXPECT_FALSE(store.Find(gone).has_value());
  const sim::PimStoreContents contents = store.Contents();
  // Two messages were there, one was deleted and one added.
  ASSERT_EQ(contents.items.size(), 2u) << "the outbox write is a new message, not a replace of the listed one";
  EXPECT_EQ(contents.items[1].folder, u"Outbox");
  EXPECT_TRUE(contents.items[1].queued);
}

TEST_P(VorMessages, AnMmsReadGivesItsHeadersAddressAndDate) {
  // 2040-01-01 00:00:00 UTC: after 2038, read as unsigned seconds.
  const std::string received = Pdu(mms_test::RetrievedHeader(2208988800u)) + "body";
  sim::PimStore store = Store(PimServerMms);
  store.Add(u"Inbox", received);
  store.Add(u"Sent", Pdu(mms_test::RetrievedHeader(1700000000u)));
  store.Add(u"Sent", std::string("\x8D\x90\x84\xA3", 4));
  void* connection = Open(ContentMms);
  Folders(connection);

  const std::vector<VorListed> inbox = List(connection, kInbox);
  ASSERT_EQ(inbox.size(), 1u);
  const MmsRead fromInbox = ReadMms(connection, inbox[0]);
  ASSERT_EQ(fromInbox.result, ResultOk);
  EXPECT_EQ(fromInbox.pdu, received);
  EXPECT_EQ(fromInbox.flags, 0x1000u);
  EXPECT_EQ(fromInbox.address, "+4912345") << "the sender, without its type suffix";
  EXPECT_EQ(fromInbox.addressKind, AddressPhone);
  EXPECT_EQ(fromInbox.date.year, 2040);
  EXPECT_EQ(fromInbox.date.month, 1);
  EXPECT_EQ(fromInbox.date.day, 1);
  // Midnight is expected as in the header, so the date is given in UTC and not shifted to local
  // time.
  EXPECT_EQ(fromInbox.date.hour, 0);

  const std::vector<VorListed> sent = List(connection, kSent);
  ASSERT_EQ(sent.size(), 2u);
  const MmsRead fromSent = ReadMms(connection, sent[0]);
  ASSERT_EQ(fromSent.result, ResultOk);
  // Both headers come from the same helper and differ only in their seconds, so it is the folder
  // that turns 0x1000 into 0x3000 and the sender's address into the recipient's.
  EXPECT_EQ(fromSent.flags, 0x3000u);
  EXPECT_EQ(fromSent.address, "+4967890") << "the first recipient";
  // 1700000000 seconds are 2023-11-14 22:13:20 UTC, checked down to the second.
  EXPECT_EQ(fromSent.date.year, 2023);
  EXPECT_EQ(fromSent.date.month, 11);
  EXPECT_EQ(fromSent.date.day, 14);
  EXPECT_EQ(fromSent.date.hour, 22);
  EXPECT_EQ(fromSent.date.minute, 13);
  EXPECT_EQ(fromSent.date.second, 20);

  // A header that does not decode: the message as it stands, no address and
  // a date of the current time.
  const MmsRead undecoded = ReadMms(connection, sent[1]);
  ASSERT_EQ(undecoded.result, ResultOk);
  EXPECT_EQ(undecoded.pdu.size(), 4u);
  EXPECT_TRUE(undecoded.address.empty());
  // Only a lower bound can be checked, as the value depends on when the test runs.
  EXPECT_GE(undecoded.date.year, 2024);
  EXPECT_GE(undecoded.date.month, 1);
}

TEST_P(VorMessages, AnMmsHasNoTextForm) {
  Store(PimServerMms).Add(u"Inbox", Pdu(mms_test::RetrievedHeader(1)));
  void* connection = Open(ContentMms);
  Folders(connection);
  const std::vector<VorListed> inbox = List(connection, kInbox);
  ASSERT_EQ(inbox.size(), 1u);
  // The message was listed and exists, so the failure is about the format asked for and not about
  // the id.
  ReadText(connection, inbox[0], 0, ErrorNotAvailable);
}

TEST_P(VorMessages, MmsWritesAndDeletesCommitTogetherWithTheirOwnResults) {
  sim::PimStore store = Store(PimServerMms);
  const uint64_t gone = store.Add(u"Inbox", Pdu(mms_test::RetrievedHeader(5)));
  void* connection = Open(ContentMms);
  Folders(connection);
  const std::vector<VorListed> inbox = List(connection, kInbox);
  ASSERT_EQ(inbox.size(), 1u);

  mms_test::Bytes pdu = mms_test::RetrievedHeader(1700000000u);
  void* operation = BeginOperation(connection);
  CA_MMS_DATA empty{};
  empty.size = sizeof(empty);
  CA_ITEM_ID refusedId = NewItemId(kDrafts);
  // Refused at once and not queued, so the results of the commit begin with the write to folder 4.
  EXPECT_EQ(CAWriteItem(operation, &refusedId, 0, ItemDataNative, &empty), ErrorBadArgument) << "no data";
  // One record serves three writes, with only the item id changing. It points into pdu, which must
  // outlive them.
  CA_MMS_DATA draft{};
  draft.size = sizeof(draft);
  draft.dataSize = static_cast<uint32_t>(pdu.size());
  draft.data = pdu.data();
  // A folder the server did not report passes the check and fails in the
  // commit, on its own record.
  CA_ITEM_ID unreported = NewItemId(4);
  ASSERT_EQ(CAWriteItem(operation, &unreported, 0, ItemDataNative, &draft), ResultOk);
  CA_ITEM_ID draftId = NewItemId(kDrafts);
  ASSERT_EQ(CAWriteItem(operation, &draftId, 0, ItemDataNative, &draft), ResultOk);
  CA_ITEM_ID outboxId = NewItemId(kOutbox);
  ASSERT_EQ(CAWriteItem(operation, &outboxId, 0, ItemDataNative, &draft), ResultOk);
  CA_ITEM_ID deleted = inbox[0].Id();
  ASSERT_EQ(CADeleteItem(operation, &deleted), ResultOk);
  std::vector<uint32_t> results;
  ASSERT_EQ(Commit(operation, results), ResultOk);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);

  // In the order of queuing: folder 4 fails, then drafts, outbox and delete succeed. The failed
  // record does not stop the ones after it.
  EXPECT_EQ(results, (std::vector<uint32_t>{ErrorBadArgument, ResultOk, ResultOk, ResultOk}));
  EXPECT_FALSE(store.Find(gone).has_value());
  const sim::PimStoreContents contents = store.Contents();
  // The inbox message is gone and the two successful writes remain, in the order they were queued.
  ASSERT_EQ(contents.items.size(), 2u);
  EXPECT_EQ(contents.items[0].folder, u"Drafts");
  EXPECT_EQ(contents.items[0].bytes, Pdu(pdu)) << "the PDU is written unchanged";
  EXPECT_EQ(contents.items[1].folder, u"Outbox");
  EXPECT_TRUE(contents.items[1].queued);
}

// Title and address are put in without escaping, so they must hold no line breaks.
std::string Bookmark(const std::string& title, const std::string& url) {
  return "BEGIN:VBOOKMARK\r\nVERSION:1.0\r\nTITLE:" + title + "\r\nURL:" + url + "\r\nEND:VBOOKMARK\r\n";
}

using VorBookmarks = VorContentPhone;

TEST_P(VorBookmarks, FoldersListingsReadsWritesAndDeletes) {
  sim::PimStore store = Store(PimServerBookmarks);
  // The folder is set up before a bookmark is added to it; the message tests use folders such as
  // Inbox without this step.
  store.Edit([](sim::PimStoreContents& contents) {
    contents.ownFolders = {u"Work"};
    return true;
  });
  const uint64_t atRoot = store.Add(u"\\", Bookmark("Root", "http://root.example/"));
  const uint64_t wiki = store.Add(u"Work", Bookmark("Wiki", "http://wiki.example/"));
  void* connection = Open(ContentBookmarks);
  CA_FOLDER_INFO root{};
  root.size = sizeof(root);
  ASSERT_EQ(CAGetFolderInfo(connection, &root), ResultOk);
  EXPECT_EQ(root.folderId, 0u);
  EXPECT_EQ(platform::ToUtf8(root.path), "\\");
  ASSERT_EQ(root.subFolderCount, 1u);
  EXPECT_EQ(root.subFolders[0].folderId, 1u);
  EXPECT_EQ(platform::ToUtf8(root.subFolders[0].path), "Work");
  EXPECT_EQ(root.subFolders[0].options, CaFolderOrdinary);
  EXPECT_EQ(CAFreeFolderInfoStructure(&root), ResultOk);

  // The root is asked for by the empty text, which names every folder.
  const std::vector<VorListed> atTop = List(connection, 0);
  // One bookmark lies at the root and one in Work, and both are listed.
  ASSERT_EQ(atTop.size(), 2u);
  EXPECT_EQ(atTop[0].ServerId(), atRoot);
  // Read before the next listing, after which an id from this one would no longer name the same
  // item.
  EXPECT_NE(ReadText(connection, atTop[0]).find("TITLE:Root"), std::string::npos);
  // Indexes name the items of the last listing only.
  const std::vector<VorListed> work = List(connection, 1);
  ASSERT_EQ(work.size(), 1u);
  EXPECT_EQ(work[0].ServerId(), wiki);
  void* operation = BeginOperation(connection);
  CA_ITEM_ID id = work[0].Id();
  CA_BOOKMARK_DATA record{sizeof(CA_BOOKMARK_DATA), 0, nullptr, nullptr, nullptr};
  ASSERT_EQ(CAReadItem(operation, &id, 0, ItemDataNative, &record), ResultOk);
  EXPECT_EQ(platform::ToUtf8(record.title), "Wiki");
  EXPECT_EQ(platform::ToUtf8(record.url), "http://wiki.example/");
  EXPECT_EQ(CAFreeItemData(connection, ItemDataNative, &record), ResultOk);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);

  operation = BeginOperation(connection);
  // The owners keep the strings until the end of the test; both records below only borrow the
  // pointers and share the address.
  const platform::BstrOwner title(SysAllocString(u"News"));
  const platform::BstrOwner url(SysAllocString(u"http://news.example/"));
  CA_BOOKMARK_DATA added{sizeof(CA_BOOKMARK_DATA), 0, title.get(), url.get(), nullptr};
  CA_BOOKMARK_DATA untitled{sizeof(CA_BOOKMARK_DATA), 0, nullptr, url.get(), nullptr};
  CA_ITEM_ID intoWork = NewItemId(1);
  // A bookmark without a title is refused and not queued, so the same item id can be used again
  // for the valid one.
  EXPECT_EQ(CAWriteItem(operation, &intoWork, 0, ItemDataNative, &untitled), ErrorBadArgument);
  ASSERT_EQ(CAWriteItem(operation, &intoWork, 0, ItemDataNative, &added), ResultOk);
  CA_ITEM_ID deleted = work[0].Id();
  ASSERT_EQ(CADeleteItem(operation, &deleted), ResultOk);
  std::vector<uint32_t> results;
  ASSERT_EQ(Commit(operation, results), ResultOk);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
  // One result for the valid write and one for the delete; the refused write has none.
  EXPECT_EQ(results, (std::vector<uint32_t>{ResultOk, ResultOk}));
  const sim::PimStoreContents contents = store.Contents();
  ASSERT_EQ(contents.items.size(), 2u) << "the wiki bookmark is gone";
  // The root bookmark stays first, and the added one follows it in the place the deleted one left.
  EXPECT_EQ(contents.items[0].id, atRoot);
  EXPECT_EQ(contents.items[1].folder, u"Work");
  EXPECT_NE(contents.items[1].bytes.find("TITLE:News"), std::string::npos);
}

// Parameterized tests run only when their suite is instantiated. The last argument names each run
// after its phone type, so a failure shows which type it belongs to.
INSTANTIATE_TEST_SUITE_P(EverySmartphoneType, VorMessages, testing::ValuesIn(kSmartphoneTypes), SmartphoneTypeName);
// The bookmark fixture is only an alias, but its suite has a name of its own and so needs its own
// instantiation.
INSTANTIATE_TEST_SUITE_P(EverySmartphoneType, VorBookmarks, testing::ValuesIn(kSmartphoneTypes), SmartphoneTypeName);

}  // namespace
}  // namespace e2e
