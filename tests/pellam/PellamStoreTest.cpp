// The content adapter's store as a component: its answers and its crash safety.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "RuvResultCodes.h"
#include "outside/Pellam.h"
#include "platform/Memory.h"
#include "platform/PlatformTestSupport.h"
#include "platform/Text.h"

namespace {

// A store comes from PellamCreateStore and has to go back through PellamReleaseStore, so the owner
// must not call delete on it.
struct StoreRelease {
  void operator()(IPellamStore* store) const { PellamReleaseStore(store); }
};
using StoreOwner = std::unique_ptr<IPellamStore, StoreRelease>;

StoreOwner NewStore() {
  IPellamStore* store = nullptr;
  EXPECT_EQ(PellamCreateStore(&store), ResultOk);
  return StoreOwner(store);
}

// An 8-bit-data message whose text is `length` copies of one byte.
struct Message {
  // The record points into bytes, so the message has to outlive each call that is given its
  // record. Pass it by reference: the record in a copy would still point at the text of the first
  // one.
  explicit Message(uint32_t length, uint8_t fill) : bytes(length, fill) {
    record.size = sizeof(record);
    record.flags = 0x1121;
    record.textLength = length;
    record.text = bytes.data();
  }
  std::vector<uint8_t> bytes;
  CA_SMS_DATA record{};
};

class PellamStoreTest : public platform_test::FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    folder_ = platform::Utf8ToUtf16(Path("device") + "/");
    // The folder has to exist before it is set, since a path that is not there is answered with
    // ErrorPathNotFound.
    std::filesystem::create_directories(Path("device"));
    store_ = NewStore();
    ASSERT_EQ(store_->SetStorageFolder(folder_.c_str(), u"SERIAL1"), ResultOk);
  }

  std::u16string folder_;
  StoreOwner store_;
};

TEST_F(PellamStoreTest, AnswersOfTheSlots) {
  StoreOwner unset = NewStore();
  Message message(4, 'a');
  // Until a storage folder is set, storing and flushing are both refused.
  EXPECT_EQ(unset->StoreItem(ContentSms, ItemDataNative, 1, &message.record), ErrorNotInitialized);
  EXPECT_EQ(unset->Flush(), ErrorNotInitialized);
  EXPECT_EQ(unset->SetStorageFolder(u"/nonexistent/folder/", u"S"), ErrorPathNotFound);

  EXPECT_EQ(store_->StoreItem(ContentSms, ItemDataNative, 1, &message.record), ResultOk);
  // A key in use is refused and not overwritten, so replacing an item takes a RemoveItem first.
  EXPECT_EQ(store_->StoreItem(ContentSms, ItemDataNative, 1, &message.record), ErrorItemExists);
  // Key 2 is tried several times but each attempt is refused, so the removal and the read of it
  // below must find nothing.
  EXPECT_EQ(store_->StoreItem(ContentSms, ItemDataVersit, 2, &message.record), ErrorBadArgument);
  EXPECT_EQ(store_->StoreItem(ContentCalendar, ItemDataNative, 2, &message.record), ErrorBadArgument);
  // The size field has to match the record type: sizeof(CA_SMS_DATA) was accepted above, 60 is
  // not.
  message.record.size = 60;
  EXPECT_EQ(store_->StoreItem(ContentSms, ItemDataNative, 2, &message.record), ErrorBadArgument);
  EXPECT_EQ(store_->StoreItem(ContentSms, ItemDataNative, 2, nullptr), ErrorBadPointer);
  EXPECT_EQ(store_->RemoveItem(ContentSms, 2), ErrorNotFound);
  CA_SMS_DATA read{};
  read.size = sizeof(read);
  EXPECT_EQ(store_->ReadItem(ContentSms, 2, ItemDataNative, &read), ErrorNotFound);
  // Key 1 is stored, so this refusal comes from the kind of record handed in and not from a
  // missing item.
  CA_MMS_DATA otherKind{};
  otherKind.size = sizeof(otherKind);
  EXPECT_EQ(store_->ReadItem(ContentSms, 1, ItemDataNative, &otherKind), ErrorBadArgument);
  // Leaves no messages behind, which the enumeration below relies on when its first valid step
  // answers ErrorNoMoreItems.
  EXPECT_EQ(store_->RemoveItem(ContentSms, 1), ResultOk);
  EXPECT_EQ(store_->Flush(), ResultOk);

  CA_FIND_OPTIONS options{};
  options.size = 60;
  void* enumeration = nullptr;
  EXPECT_EQ(store_->FindBegin(ContentSms, &options, &enumeration), ErrorBadArgument);
  options.size = sizeof(options);
  options.storeOptions[0] = PellamMatchText;  // match set, but no text
  EXPECT_EQ(store_->FindBegin(ContentSms, &options, &enumeration), ErrorBadArgument);
  options.storeOptions[0] = 0;
  ASSERT_EQ(store_->FindBegin(ContentSms, &options, &enumeration), ResultOk);
  uint64_t key = 0;
  // An enumeration answers only for the content it was begun with. Neither this refusal nor the
  // next one ends it: the valid call after them still gets a regular answer.
  EXPECT_EQ(store_->FindNext(enumeration, ContentContacts, PellamFindKey, &key), ErrorBadHandle);
  EXPECT_EQ(store_->FindNext(enumeration, ContentSms, 7, &key), ErrorBadArgument);
  EXPECT_EQ(store_->FindNext(enumeration, ContentSms, PellamFindKey, &key), ErrorNoMoreItems);
  EXPECT_EQ(store_->FindEnd(enumeration), ResultOk);
  // The first FindEnd used up the handle, so a second one is refused.
  EXPECT_EQ(store_->FindEnd(enumeration), ErrorBadHandle);
}

TEST_F(PellamStoreTest, KeysAreListedAscendingAsUnsignedNumbers) {
  Message message(1, 'x');
  // Stored out of order on purpose. Two of the keys have the top bit set, so a signed comparison
  // would take them for negative numbers and list them before 2.
  for (uint64_t key : {0x8000000000000001ull, 2ull, 0xFFFFFFFFFFFFFFFFull}) {
    ASSERT_EQ(store_->StoreItem(ContentSms, ItemDataNative, key, &message.record), ResultOk);
  }
  uint32_t count = 0;
  uint64_t* keys = nullptr;
  ASSERT_EQ(store_->ListItemKeys(ContentSms, &count, &keys), ResultOk);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(keys[0], 2u);
  EXPECT_EQ(keys[1], 0x8000000000000001ull);
  EXPECT_EQ(keys[2], 0xFFFFFFFFFFFFFFFFull);
  // The list is allocated on the process heap and belongs to the caller. Content without items
  // gives a count of 0 and a null list, which leaves nothing to free.
  HeapFree(GetProcessHeap(), 0, keys);
  ASSERT_EQ(store_->ListItemKeys(ContentMms, &count, &keys), ResultOk);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(keys, nullptr);
}

// The text of the message stored under the key, or nothing when the read fails.
std::optional<std::vector<uint8_t>> ReadText(IPellamStore& store, uint64_t key) {
  CA_SMS_DATA read{};
  read.size = sizeof(read);
  if (store.ReadItem(ContentSms, key, ItemDataNative, &read) != ResultOk) return std::nullopt;
  // ReadItem allocates the text on the process heap, so it is copied out before it is freed.
  std::vector<uint8_t> text(read.text, read.text + read.textLength);
  HeapFree(GetProcessHeap(), 0, read.text);
  return text;
}

// Replaces the message under the key in a child process of its own.
bool ReplaceInAnotherProcess(const std::u16string& folder, uint64_t key, const Message& message) {
  const pid_t child = ::fork();
  if (child == 0) {
    IPellamStore* other = nullptr;
    PellamCreateStore(&other);
    // Each step runs only if the one before it succeeded. The removal has to come first, because
    // storing under a key in use answers ErrorItemExists.
    const bool replaced = other->SetStorageFolder(folder.c_str(), u"SERIAL1") == ResultOk &&
                          other->RemoveItem(ContentSms, key) == ResultOk &&
                          other->StoreItem(ContentSms, ItemDataNative, key, &message.record) == ResultOk;
    // Released by hand, because _exit runs no destructors or exit handlers. That also keeps the
    // child from going through the test program's own shutdown.
    PellamReleaseStore(other);
    ::_exit(replaced ? 0 : 1);
  }
  int status = 0;
  // True only if the child ended by itself with code 0, so a crash in the child counts as a
  // failure too.
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads of an item read before come back as the item is now, whoever changed
// it since: another process or another interface of this one.
TEST_F(PellamStoreTest, ReReadSeesWhatOthersCommittedSince) {
  Message first(4, 'a');
  ASSERT_EQ(store_->StoreItem(ContentSms, ItemDataNative, 1, &first.record), ResultOk);
  ASSERT_EQ(store_->StoreItem(ContentSms, ItemDataNative, 2, &first.record), ResultOk);
  // The second read gives a store that keeps what it has read the chance to answer from its own
  // copy, which the change below then makes stale.
  for (int read = 0; read < 2; ++read) EXPECT_EQ(ReadText(*store_, 1), first.bytes);

  // The new text differs in length as well as content (5 bytes of b for 4 of a), so a stale length
  // would show as well.
  ASSERT_TRUE(ReplaceInAnotherProcess(folder_, 1, Message(5, 'b')));
  EXPECT_EQ(ReadText(*store_, 1), Message(5, 'b').bytes);

  EXPECT_EQ(ReadText(*store_, 2), first.bytes);
  // The same check inside one process: a second interface on the folder removes key 2 after the
  // first has read it.
  StoreOwner other = NewStore();
  ASSERT_EQ(other->SetStorageFolder(folder_.c_str(), u"SERIAL1"), ResultOk);
  ASSERT_EQ(other->RemoveItem(ContentSms, 2), ResultOk);
  EXPECT_EQ(ReadText(*store_, 2), std::nullopt);
}

// A store opened after one was released on the same folder reads the folder's
// database as it is now: with what others committed meanwhile, and none of a
// database that was removed.
TEST_F(PellamStoreTest, StoreOpenedAfterAReleaseReadsTheFolderAsItIsNow) {
  Message first(4, 'a');
  ASSERT_EQ(store_->StoreItem(ContentSms, ItemDataNative, 1, &first.record), ResultOk);
  EXPECT_EQ(ReadText(*store_, 1), first.bytes);
  // Released before the other process writes, so anything the process still holds for this folder
  // is out of date when the next store opens.
  store_.reset();
  ASSERT_TRUE(ReplaceInAnotherProcess(folder_, 1, Message(6, 'c')));
  store_ = NewStore();
  ASSERT_EQ(store_->SetStorageFolder(folder_.c_str(), u"SERIAL1"), ResultOk);
  EXPECT_EQ(ReadText(*store_, 1), Message(6, 'c').bytes);

  // The store goes first, so that no open store is left on the folder when its files are removed.
  // The folder is then made again, because SetStorageFolder needs it to exist.
  store_.reset();
  std::filesystem::remove_all(Path("device"));
  std::filesystem::create_directories(Path("device"));
  store_ = NewStore();
  ASSERT_EQ(store_->SetStorageFolder(folder_.c_str(), u"SERIAL1"), ResultOk);
  EXPECT_EQ(ReadText(*store_, 1), std::nullopt);
  Message fresh(2, 'f');
  // Key 1 was in use in the removed database. ErrorItemExists here would mean that something of it
  // had survived.
  EXPECT_EQ(store_->StoreItem(ContentSms, ItemDataNative, 1, &fresh.record), ResultOk);
  EXPECT_EQ(ReadText(*store_, 1), fresh.bytes);
}

// A process killed while it stores leaves every item whole or absent.
TEST_F(PellamStoreTest, KilledWriterLeavesNoHalfStoredItem) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    IPellamStore* store = nullptr;
    PellamCreateStore(&store);
    if (store->SetStorageFolder(folder_.c_str(), u"SERIAL1") != ResultOk) ::_exit(2);
    for (uint64_t key = 1;; ++key) {
      // Length and fill both follow from the key, so the parent can work out what each item must
      // hold. Key 300 gives 4096 + 300 = 4396 bytes, each 300 mod 256 = 44.
      Message message(4096 + static_cast<uint32_t>(key % 512), static_cast<uint8_t>(key));
      if (store->StoreItem(ContentSms, ItemDataNative, key, &message.record) != ResultOk) ::_exit(3);
      // Tells the parent that 20 items are stored, so the kill lands somewhere in the ongoing
      // writes and not before the first one.
      if (key == 20) (void)!::write(ready[1], "r", 1);
    }
  }
  char signal = 0;
  ASSERT_EQ(::read(ready[0], &signal, 1), 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child has to have died from the signal. An exit with code 2 or 3 would mean that its store
  // had failed before the kill.
  ASSERT_TRUE(WIFSIGNALED(status));
  ::close(ready[0]);
  ::close(ready[1]);

  StoreOwner reopened = NewStore();
  ASSERT_EQ(reopened->SetStorageFolder(folder_.c_str(), u"SERIAL1"), ResultOk);
  uint32_t count = 0;
  uint64_t* keys = nullptr;
  ASSERT_EQ(reopened->ListItemKeys(ContentSms, &count, &keys), ResultOk);
  // The byte was sent after the store of key 20 had returned, so at least these 20 must have
  // lasted. The count can be higher, as the child went on until it was killed.
  ASSERT_GE(count, 20u);
  for (uint32_t at = 0; at < count; ++at) {
    EXPECT_EQ(keys[at], at + 1u) << "the items are stored in order, none is missing";
    CA_SMS_DATA read{};
    read.size = sizeof(read);
    // This includes the last key, whose write may have been the one cut short: if it is listed, it
    // has to be readable and whole.
    ASSERT_EQ(reopened->ReadItem(ContentSms, keys[at], ItemDataNative, &read), ResultOk);
    const Message expected(4096 + static_cast<uint32_t>(keys[at] % 512), static_cast<uint8_t>(keys[at]));
    ASSERT_EQ(read.textLength, expected.record.textLength);
    EXPECT_EQ(std::memcmp(read.text, expected.bytes.data(), read.textLength), 0);
    HeapFree(GetProcessHeap(), 0, read.text);
  }
  HeapFree(GetProcessHeap(), 0, keys);
}

}  // namespace
