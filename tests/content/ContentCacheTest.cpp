/*
 * Checks a content cache end to end against a real store on disk, from the choice of its folder to
 * storing, reading, enumerating and reconciling items. The fixture opens one cache on a fresh root
 * and selects a store by serial, so a test body starts with an open, empty store. Records come
 * from the sample helpers and own their blocks: a test builds a record, hands its address to the
 * cache, compares what it reads back and frees both sides. Whether a store really wrote is judged
 * from outside, by the size of the database's write-ahead log. The closing tests cover reopening
 * the same store with a second cache and the answers of a cache that was not opened.
 */
#include "content/ContentCache.h"

#include <filesystem>
#include <set>

#include "RuvResultCodes.h"
#include "content/SampleRecords.h"
#include "outside/Pellam.h"
#include "platform/PlatformTestSupport.h"

namespace {

using namespace content_test;

// The tests below spell these digits out again in their folder paths, so a change here has to be
// made there too.
constexpr char16_t kSerial[] = u"0123456789";

class ContentCacheTest : public platform_test::FreshRoot {
 protected:
  // The order matters: the base prepares the root that the cache's folders lie in, and
  // SetStorageFolder answers ErrorNotInitialized until Open has succeeded. A fatal failure here
  // makes gtest skip the test body, so no test runs on a half-opened cache.
  void SetUp() override {
    FreshRoot::SetUp();
    ASSERT_EQ(cache_.Open(), ResultOk);
    ASSERT_EQ(cache_.IsOpen(), 1u);
    ASSERT_EQ(cache_.SetStorageFolder(kSerial), ResultOk);
  }

  // Collects keys through a full enumeration with otherwise zeroed options, so nothing is
  // filtered. The result is a set: it shows which keys exist, but neither their order nor whether
  // one came twice. It ends any enumeration a test has open, because it calls FindBegin and
  // FindEnd itself.
  std::set<uint64_t> StoredKeys(uint32_t contentType) {
    std::set<uint64_t> keys;
    CA_FIND_OPTIONS options{};
    options.size = sizeof(options);
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and cannot stand
    // in a function that returns one.
    EXPECT_EQ(cache_.FindBegin(contentType, &options), ResultOk);
    uint64_t key = 0;
    while (cache_.FindNext(contentType, PellamFindKey, &key) == ResultOk) keys.insert(key);
    // Running out of items does not close the enumeration; FindEnd must still succeed once
    // afterwards.
    EXPECT_EQ(cache_.FindEnd(), ResultOk);
    return keys;
  }

  // The sender is fixed, so a test that compares the item read back must build its expected record
  // with the same address. The record is freed right after the store, which means later reads
  // depend on what the cache kept.
  void StoreSms(uint64_t key, const char* text) {
    CA_SMS_DATA sms = MakeSms("+4917012345", text);
    EXPECT_EQ(cache_.StoreItem(ContentSms, ItemDataNative, key, &sms), ResultOk);
    FreeSms(sms);
  }

  CContentCache cache_;
};

TEST_F(ContentCacheTest, StoreFolderOfSerialLiesInTheSuiteFolderAndIsCreated) {
  const std::u16string appData = platform::Utf8ToUtf16(Path("AppData"));
  // The store folder comes back with a trailing backslash, the suite folder without one.
  EXPECT_EQ(cache_.StoreFolder(kSerial), appData + u"\\Morvane\\0123456789\\");
  EXPECT_EQ(cache_.SuiteFolder(), appData + u"\\Morvane");
  // The suite folder did not exist: it is made together with the store folder.
  EXPECT_TRUE(std::filesystem::is_directory(Path("AppData/Morvane/0123456789")));
  EXPECT_TRUE(std::filesystem::exists(Path("AppData/Morvane/0123456789/store.db")));
}

TEST_F(ContentCacheTest, SerialThatWouldLeaveTheSuiteFolderIsRefused) {
  // Not just the serials that climb out are refused: "x..y" would stay inside the suite folder but
  // holds two dots, and an empty serial would name the suite folder itself.
  for (const char16_t* serial : {u"..", u"../outside", u"a/b", u"a\\b", u"x..y", u""}) {
    SCOPED_TRACE(platform::ToUtf8(serial));
    EXPECT_EQ(cache_.SetStorageFolder(serial), ErrorBadArgument);
  }
  // A null serial has an error code of its own, distinct from the one for a bad text.
  EXPECT_EQ(cache_.SetStorageFolder(nullptr), ErrorBadPointer);
  // Refusal must come before any folder is made. Taken literally, "../outside" would lead from
  // AppData/Morvane to AppData/outside, and "a/b" would leave a folder AppData/Morvane/a.
  EXPECT_FALSE(std::filesystem::exists(Path("AppData/outside")));
  EXPECT_FALSE(std::filesystem::exists(Path("AppData/Morvane/a")));
}

TEST_F(ContentCacheTest, SecondStoreOfAKeyReplacesTheItem) {
  StoreSms(7, "first");
  // Longer than the first text, so a length kept from the earlier item would show up as a cut text
  // in the comparison.
  StoreSms(7, "second, longer");
  CA_SMS_DATA read{};
  read.size = sizeof(read);
  ASSERT_EQ(cache_.ReadItem(ContentSms, 7, ItemDataNative, &read), ResultOk);
  CA_SMS_DATA expected = MakeSms("+4917012345", "second, longer");
  ExpectSameSms(expected, read);
  FreeSms(expected);
  FreeSms(read);
  // One key after two stores: the second replaced the item and added none.
  EXPECT_EQ(StoredKeys(ContentSms), std::set<uint64_t>{7});
}

// How large the store's write-ahead log is: a write, a removal among them,
// adds to it; a read does not.
uintmax_t StoreLogSize(const std::string& storeFolder) {
  // This overload of file_size throws when the log does not exist, so it may be called only after
  // something has been written.
  return std::filesystem::file_size(storeFolder + "/store.db-wal");
}

// The primary template is declared but not defined, so using SecondStoreWrites with a record type
// that has no specialisation fails to compile. A specialisation ties the record to its content
// type, its way of freeing and its comparison.
template <class Record>
struct RecordKind;
template <>
struct RecordKind<CA_CONTACT_DATA> {
  static constexpr uint32_t kType = ContentContacts;
  static void Free(CA_CONTACT_DATA& record) { FreeContact(record); }
  static void ExpectSame(const CA_CONTACT_DATA& want, const CA_CONTACT_DATA& got) { ExpectSameContact(want, got); }
};
template <>
struct RecordKind<CA_SMS_DATA> {
  static constexpr uint32_t kType = ContentSms;
  static void Free(CA_SMS_DATA& record) { FreeSms(record); }
  static void ExpectSame(const CA_SMS_DATA& want, const CA_SMS_DATA& got) { ExpectSameSms(want, got); }
};
template <>
struct RecordKind<CA_MMS_DATA> {
  static constexpr uint32_t kType = ContentMms;
  static void Free(CA_MMS_DATA& record) { FreeMms(record); }
  static void ExpectSame(const CA_MMS_DATA& want, const CA_MMS_DATA& got) { ExpectSameMms(want, got); }
};

// Stores `first`, then `second` under the same key, and answers whether the
// second store wrote to the store; the item read back must be `second`.
template <class Record>
bool SecondStoreWrites(CContentCache& cache, const std::string& storeFolder, uint64_t key, Record first,
                       Record second) {
  using Kind = RecordKind<Record>;
  // The records are passed by value, but their pointers still lead to the caller's blocks. This
  // function takes over those blocks and frees them at the end, so a caller must not free or reuse
  // what it passed.
  EXPECT_EQ(cache.StoreItem(Kind::kType, ItemDataNative, key, &first), ResultOk);
  // Measured after the first store, which always has to write, so that any growth belongs to the
  // second one.
  const uintmax_t logBefore = StoreLogSize(storeFolder);
  EXPECT_EQ(cache.StoreItem(Kind::kType, ItemDataNative, key, &second), ResultOk);
  // Taken before the read, so the answer covers nothing but the second store.
  const bool wrote = StoreLogSize(storeFolder) != logBefore;
  Record read{};
  read.size = sizeof(read);
  EXPECT_EQ(cache.ReadItem(Kind::kType, key, ItemDataNative, &read), ResultOk);
  // Checked in both cases: a skipped write must still leave an item equal to `second`, and a real
  // one must have replaced `first`.
  Kind::ExpectSame(second, read);
  for (Record* record : {&first, &second, &read}) Kind::Free(*record);
  return wrote;
}

TEST_F(ContentCacheTest, StoringAnUnchangedItemAgainWritesNothing) {
  const std::string folder = Path("AppData/Morvane/0123456789");
  // Equal copies, not the same blocks: every value form of a contact is
  // compared by what it holds.
  EXPECT_FALSE(SecondStoreWrites(cache_, folder, 1, MakeContact("Anna", "+49 170"), MakeContact("Anna", "+49 170")));
  EXPECT_FALSE(SecondStoreWrites(cache_, folder, 2, MakeSms("+4917012345", "hi"), MakeSms("+4917012345", "hi")));
  EXPECT_FALSE(SecondStoreWrites(cache_, folder, 3, MakeMms("a@example.org", "pdu"), MakeMms("a@example.org", "pdu")));
}

TEST_F(ContentCacheTest, StoringAChangedItemReplacesIt) {
  const std::string folder = Path("AppData/Morvane/0123456789");
  using ContactChange = void (*)(CA_CONTACT_DATA&);
  // An entry alters one detail of an otherwise equal contact. If the cache's comparison overlooked
  // that detail, the second store would be skipped and the case would fail under its label. Absent
  // and empty are different values here: putting an empty text where an address part was absent
  // counts as a change. The lambdas capture nothing, which is what lets them convert to plain
  // function pointers.
  const std::pair<const char*, ContactChange> contactChanges[] = {
      {"a letter of the name", [](CA_CONTACT_DATA& c) { static_cast<BSTR>(c.fields1[0].value)[3] = u'e'; }},
      {"a byte of the date block", [](CA_CONTACT_DATA& c) { static_cast<uint8_t*>(c.fields1[1].value)[6] = 6; }},
      {"a byte of the picture",
       [](CA_CONTACT_DATA& c) { static_cast<CA_CONTACT_PICTURE*>(c.fields1[2].value)->bytes[1] = 'Q'; }},
      {"the picture's header",
       [](CA_CONTACT_DATA& c) { static_cast<CA_CONTACT_PICTURE*>(c.fields1[2].value)->reserved[0] = 1; }},
      {"a letter of the address",
       [](CA_CONTACT_DATA& c) { static_cast<CA_CONTACT_STRUCTURED*>(c.fields3[0].value)->texts[3][0] = u'X'; }},
      {"an address part that was absent",
       [](CA_CONTACT_DATA& c) { static_cast<CA_CONTACT_STRUCTURED*>(c.fields3[0].value)->texts[0] = Text(""); }},
      {"a field id", [](CA_CONTACT_DATA& c) { c.fields2[1].fieldId = 9; }},
      {"a text field's subtype", [](CA_CONTACT_DATA& c) { c.fields3[1].subtype = 0x110; }},
      {"a value dropped", [](CA_CONTACT_DATA& c) {
         // The record owns this string, so it is released before the pointer is cleared;
         // FreeContact could no longer reach it afterwards.
         SysFreeString(static_cast<BSTR>(c.fields4[0].value));
         c.fields4[0].value = nullptr;
       }},
  };
  // Raised before each use, so a case starts on a key that has not been used: the nine contact
  // changes take 101 to 109, the extra contact 110, the messages 111 to 117. On a reused key the
  // first store would meet an older item.
  uint64_t key = 100;
  for (const auto& [what, change] : contactChanges) {
    SCOPED_TRACE(what);
    CA_CONTACT_DATA changed = MakeContact("Anna", "+49 170");
    change(changed);
    EXPECT_TRUE(SecondStoreWrites(cache_, folder, ++key, MakeContact("Anna", "+49 170"), changed));
  }
  // This difference comes from the helper's third argument and not from a change function, so it
  // stands outside the table.
  EXPECT_TRUE(SecondStoreWrites(cache_, folder, ++key, MakeContact("Anna", "+49 170"),
                                MakeContact("Anna", "+49 170", false)));

  using SmsChange = void (*)(CA_SMS_DATA&);
  // With the sample values, "hi" becomes "Hi" and "+4917012345" becomes "+4918012345". The flags
  // are changed by flipping a bit, which gives a different value whatever the helper had set.
  const std::pair<const char*, SmsChange> smsChanges[] = {
      {"a byte of the text", [](CA_SMS_DATA& m) { m.text[0] = 'H'; }},
      {"a digit of the address", [](CA_SMS_DATA& m) { m.addresses[0].address[4] = u'8'; }},
      {"the second of the date", [](CA_SMS_DATA& m) { m.date.second = 8; }},
      {"the flags", [](CA_SMS_DATA& m) { m.flags ^= 1; }},
  };
  for (const auto& [what, change] : smsChanges) {
    SCOPED_TRACE(what);
    CA_SMS_DATA changed = MakeSms("+4917012345", "hi");
    change(changed);
    EXPECT_TRUE(SecondStoreWrites(cache_, folder, ++key, MakeSms("+4917012345", "hi"), changed));
  }

  using MmsChange = void (*)(CA_MMS_DATA&);
  // The first two cases separate content from length: "pdu" becomes "pdX" at the same size, then
  // "pd" with the bytes in the block untouched and just dataSize lowered.
  const std::pair<const char*, MmsChange> mmsChanges[] = {
      {"a byte of the message", [](CA_MMS_DATA& m) { m.data[2] = 'X'; }},
      {"a shorter message", [](CA_MMS_DATA& m) { m.dataSize = 2; }},
      {"the address kind", [](CA_MMS_DATA& m) { m.addresses[0].kind = AddressPhone; }},
  };
  for (const auto& [what, change] : mmsChanges) {
    SCOPED_TRACE(what);
    CA_MMS_DATA changed = MakeMms("a@example.org", "pdu");
    change(changed);
    EXPECT_TRUE(SecondStoreWrites(cache_, folder, ++key, MakeMms("a@example.org", "pdu"), changed));
  }
}

TEST_F(ContentCacheTest, ReconcileWithFolderZeroRemovesEveryKeyTheDeviceLacks) {
  // The upper 32 bits of a message key hold the folder number, the lower 32 the item within it:
  // inbox | 2 is 0x100000002.
  const uint64_t inbox = 1ull << 32, sent = 3ull << 32;
  for (uint64_t key : {inbox | 1, inbox | 2, sent | 1}) StoreSms(key, "text");
  // The list names the keys to keep. Folder 0 puts no limit on the folder, so the inbox's item 1
  // and the sent item both go.
  EXPECT_EQ(cache_.Reconcile(ContentSms, {inbox | 2}, 0), ResultOk);
  EXPECT_EQ(StoredKeys(ContentSms), std::set<uint64_t>{inbox | 2});
  // An empty list means that the device has nothing left, not that there is nothing to do.
  EXPECT_EQ(cache_.Reconcile(ContentSms, {}, 0), ResultOk);
  EXPECT_TRUE(StoredKeys(ContentSms).empty());
}

TEST_F(ContentCacheTest, ReconcileWithAFolderNumberTouchesOnlyThatFolder) {
  // 0xFF03 ends in the same byte as folder 3. A comparison of the low byte alone would remove this
  // item along with the sent ones.
  const uint64_t inbox = 1ull << 32, sent = 3ull << 32, ownFolder = 0xFF03ull << 32;
  for (uint64_t key : {inbox | 1, sent | 1, sent | 2, ownFolder | 1}) StoreSms(key, "text");
  // Of the two items in folder 3, the unlisted one goes. The other folders' items are not listed
  // either, yet they stay.
  EXPECT_EQ(cache_.Reconcile(ContentSms, {sent | 2}, 3), ResultOk);
  EXPECT_EQ(StoredKeys(ContentSms), (std::set<uint64_t>{inbox | 1, sent | 2, ownFolder | 1}));
  EXPECT_EQ(cache_.Reconcile(ContentSms, {}, 0xFF03), ResultOk);
  EXPECT_EQ(StoredKeys(ContentSms), (std::set<uint64_t>{inbox | 1, sent | 2}));
}

TEST_F(ContentCacheTest, ReconcileLeavesOtherContentTypes) {
  StoreSms(1, "text");
  CA_MMS_DATA mms = MakeMms("someone@example.org", "pdu");
  // The same key as the SMS above: the content type is part of an item's identity, so the two live
  // side by side and reconciling one type must not reach the other.
  ASSERT_EQ(cache_.StoreItem(ContentMms, ItemDataNative, 1, &mms), ResultOk);
  FreeMms(mms);
  EXPECT_EQ(cache_.Reconcile(ContentSms, {}, 0), ResultOk);
  EXPECT_EQ(StoredKeys(ContentMms), std::set<uint64_t>{1});
}

TEST_F(ContentCacheTest, EnumerationRules) {
  uint64_t key = 0;
  // Neither call may succeed before a FindBegin, even though the cache itself is open.
  EXPECT_EQ(cache_.FindNext(ContentSms, PellamFindKey, &key), ErrorNotInitialized);
  EXPECT_EQ(cache_.FindEnd(), ErrorNotInitialized);
  StoreSms(5, "hello");
  StoreSms(9, "world");
  CA_FIND_OPTIONS options{};
  options.size = sizeof(options);
  ASSERT_EQ(cache_.FindBegin(ContentSms, &options), ResultOk);
  ASSERT_EQ(cache_.FindNext(ContentSms, PellamFindKey, &key), ResultOk);
  EXPECT_EQ(key, 5u);
  // A second FindBegin ends the first enumeration and starts again.
  ASSERT_EQ(cache_.FindBegin(ContentSms, &options), ResultOk);
  ASSERT_EQ(cache_.FindNext(ContentSms, PellamFindKey, &key), ResultOk);
  EXPECT_EQ(key, 5u);
  ASSERT_EQ(cache_.FindNext(ContentSms, PellamFindKey, &key), ResultOk);
  EXPECT_EQ(key, 9u);
  // Reaching the end leaves the enumeration open, which is why the first FindEnd below succeeds
  // and the second does not.
  EXPECT_EQ(cache_.FindNext(ContentSms, PellamFindKey, &key), ErrorNoMoreItems);
  EXPECT_EQ(cache_.FindEnd(), ResultOk);
  EXPECT_EQ(cache_.FindEnd(), ErrorNotInitialized);
}

TEST_F(ContentCacheTest, FindSelectsContactsByNameOrNumberAndMessagesByAddressOrText) {
  CA_CONTACT_DATA anna = MakeContact("Anna Berg", "+49 170 111");
  CA_CONTACT_DATA bert = MakeContact("Bert Olsen", "+46 8 555");
  ASSERT_EQ(cache_.StoreItem(ContentContacts, ItemDataNative, 1, &anna), ResultOk);
  ASSERT_EQ(cache_.StoreItem(ContentContacts, ItemDataNative, 2, &bert), ResultOk);
  StoreSms(10, "Meeting at noon");
  // Item 10 has the +49 sender that StoreSms uses, so a search for "+46" among the addresses can
  // tell the two messages apart.
  CA_SMS_DATA other = MakeSms("+4611122", "Lunch?");
  ASSERT_EQ(cache_.StoreItem(ContentSms, ItemDataNative, 11, &other), ResultOk);

  struct FindCase {
    uint32_t contentType;
    uint32_t match;
    const char16_t* text;
    std::set<uint64_t> found;
  };
  // Matching ignores case and looks for the text anywhere: "NOON" finds "Meeting at noon", and "n"
  // finds both that and "Lunch?". The match kind limits where it looks, so "+46" as a name finds
  // nobody although it is the start of Bert's number.
  const FindCase cases[] = {
      {ContentContacts, PellamMatchName, u"anna", {1}},
      {ContentContacts, PellamMatchName, u"+46", {}},
      {ContentContacts, PellamMatchNumber, u"+46", {2}},
      {ContentContacts, PellamMatchAll, u"O", {2}},
      {ContentSms, PellamMatchAddress, u"+46", {11}},
      {ContentSms, PellamMatchText, u"NOON", {10}},
      {ContentSms, PellamMatchAll, u"n", {10, 11}},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.text));
    PELLAM_FIND_OPTIONS find{};
    find.size = sizeof(find);
    find.match = c.match;
    find.text = c.text;
    CA_FIND_OPTIONS options;
    // The cache takes its options as a CA_FIND_OPTIONS, so the extended record travels in the
    // bytes of one, with its own size in the size field. The copy takes sizeof(options) bytes, so
    // PELLAM_FIND_OPTIONS must not be smaller. The search text goes along as a pointer, not as
    // characters.
    std::memcpy(&options, &find, sizeof(options));
    ASSERT_EQ(cache_.FindBegin(c.contentType, &options), ResultOk);
    std::set<uint64_t> found;
    uint64_t key = 0;
    while (cache_.FindNext(c.contentType, PellamFindKey, &key) == ResultOk) found.insert(key);
    // No FindEnd follows; the next FindBegin ends this enumeration and starts a new one.
    EXPECT_EQ(found, c.found);
  }

  PELLAM_FIND_OPTIONS byName{};
  byName.size = sizeof(byName);
  byName.match = PellamMatchName;
  byName.text = u"bert";
  CA_FIND_OPTIONS options;
  std::memcpy(&options, &byName, sizeof(options));
  ASSERT_EQ(cache_.FindBegin(ContentContacts, &options), ResultOk);
  CA_CONTACT_DATA found{};
  found.size = sizeof(found);
  // Asked for a record instead of a key, the same enumeration fills in the whole contact, whose
  // size has to be set beforehand. The blocks it receives are the test's to free.
  ASSERT_EQ(cache_.FindNext(ContentContacts, PellamFindRecord, &found), ResultOk);
  ExpectSameContact(bert, found);
  FreeContact(found);
  FreeContact(anna);
  FreeContact(bert);
  FreeSms(other);
}

TEST_F(ContentCacheTest, EachCachedRecordKindComesBackWithEveryField) {
  CA_CONTACT_DATA contact = MakeContact("Zoë Ångström", "+358 40 123");
  ASSERT_EQ(cache_.StoreItem(ContentContacts, ItemDataNative, 0x0102030405060708, &contact), ResultOk);
  CA_CONTACT_DATA readContact{};
  readContact.size = sizeof(readContact);
  ASSERT_EQ(cache_.ReadItem(ContentContacts, 0x0102030405060708, ItemDataNative, &readContact), ResultOk);
  ExpectSameContact(contact, readContact);

  CA_SMS_DATA sms = MakeSms("+4917012345", "Grüße aus Köln");
  // The top bit is set, so the key lies above the largest signed 64-bit value and must still lead
  // back to its item.
  ASSERT_EQ(cache_.StoreItem(ContentSms, ItemDataNative, 0x8000000100000002, &sms), ResultOk);
  CA_SMS_DATA readSms{};
  readSms.size = sizeof(readSms);
  ASSERT_EQ(cache_.ReadItem(ContentSms, 0x8000000100000002, ItemDataNative, &readSms), ResultOk);
  ExpectSameSms(sms, readSms);

  // The length is given because the data holds a zero byte: without it the string would end after
  // three bytes instead of seven.
  CA_MMS_DATA mms = MakeMms("someone@example.org", std::string("\x8c\x84\x98\0abc", 7));
  ASSERT_EQ(cache_.StoreItem(ContentMms, ItemDataNative, 3, &mms), ResultOk);
  CA_MMS_DATA readMms{};
  readMms.size = sizeof(readMms);
  ASSERT_EQ(cache_.ReadItem(ContentMms, 3, ItemDataNative, &readMms), ResultOk);
  ExpectSameMms(mms, readMms);

  for (CA_CONTACT_DATA* record : {&contact, &readContact}) FreeContact(*record);
  for (CA_SMS_DATA* record : {&sms, &readSms}) FreeSms(*record);
  for (CA_MMS_DATA* record : {&mms, &readMms}) FreeMms(*record);
}

TEST_F(ContentCacheTest, StoredItemsOutliveTheCacheAndAreSeenByASecondCache) {
  StoreSms(42, "kept");
  ASSERT_EQ(cache_.Close(), ResultOk);
  // The null record does not matter here: that the cache is closed is reported first.
  EXPECT_EQ(cache_.ReadItem(ContentSms, 42, ItemDataNative, nullptr), ErrorNotInitialized);
  CContentCache second;
  ASSERT_EQ(second.Open(), ResultOk);
  // The same serial leads to the same store folder, which is how the second cache finds the item.
  ASSERT_EQ(second.SetStorageFolder(kSerial), ResultOk);
  CA_SMS_DATA read{};
  read.size = sizeof(read);
  ASSERT_EQ(second.ReadItem(ContentSms, 42, ItemDataNative, &read), ResultOk);
  CA_SMS_DATA expected = MakeSms("+4917012345", "kept");
  ExpectSameSms(expected, read);
  FreeSms(expected);
  FreeSms(read);
}

TEST_F(ContentCacheTest, ClosedCacheAnswersNotInitialized) {
  // A cache of its own, since the fixture's is already open.
  CContentCache closed;
  uint64_t key = 0;
  CA_FIND_OPTIONS options{};
  options.size = sizeof(options);
  EXPECT_EQ(closed.IsOpen(), 0u);
  EXPECT_EQ(closed.SetStorageFolder(kSerial), ErrorNotInitialized);
  // The address of key is merely a non-null pointer, far too small for a message, so the answer
  // must come before the record is looked at.
  EXPECT_EQ(closed.StoreItem(ContentSms, ItemDataNative, 1, &key), ErrorNotInitialized);
  EXPECT_EQ(closed.RemoveItem(ContentSms, 1), ErrorNotInitialized);
  EXPECT_EQ(closed.ReadItem(ContentSms, 1, ItemDataNative, &key), ErrorNotInitialized);
  EXPECT_EQ(closed.FindBegin(ContentSms, &options), ErrorNotInitialized);
  EXPECT_EQ(closed.Reconcile(ContentSms, {}, 0), ErrorNotInitialized);
  // Flush and Close succeed with nothing open, so cleanup code may call them without checking
  // IsOpen.
  EXPECT_EQ(closed.Flush(), ResultOk);
  EXPECT_EQ(closed.Close(), ResultOk);
}

}  // namespace
