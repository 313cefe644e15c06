// The exports over connections that need no phone behind them: the search
// over the PC-side store, and the closes that find a call inside an object.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "RuvContentAccessExports.h"
#include "RuvResultCodes.h"
#include "content/ContentCache.h"
#include "content/ContentConnectionBase.h"
#include "content/HandleBaseCA.h"
#include "content/SampleRecords.h"
#include "core/TestEvent.h"
#include "core/device/DeviceAccessInfo.h"
#include "outside/Ostrum.h"
#include "outside/Pellam.h"
#include "platform/PlatformTestSupport.h"
#include "platform/TimeScale.h"

namespace {

using content_test::FreeSms;
using content_test::MakeSms;

// A connection whose listing can be held inside the call until the test lets it go.
class HeldContent : public CContentConnectionBase {
 public:
  HeldContent(uint32_t contentType, const WCHAR* serial, test::Event* destroyed)
      : contentType_(contentType), destroyed_(destroyed) {
    // Serial and notifications are set up here, so the tests can use the connection without going
    // through an open.
    SetDeviceSerial(serial);
    StartNotifications();
  }
  ~HeldContent() override {
    // The count is copied out before the event is set, because a test woken by the event may read
    // it at once, when the member itself is going away.
    if (closesSeen != nullptr) closesSeen->store(closes.load());
    if (destroyed_ != nullptr) destroyed_->Set();
  }
  uint32_t Open(const WCHAR*, uint32_t*) override { return ResultOk; }
  uint32_t Close() override {
    ++closes;
    return ResultOk;
  }
  uint32_t GetFolderInfo(CA_FOLDER_INFO*) override { return ResultOk; }
  uint32_t GetIDList(uint32_t, CA_ID_LIST* list) override {
    // First half of the handshake: the test waits for this event to know the call is inside, does
    // its closing, and then sets the other event to let the call go on.
    inside.Set();
    EXPECT_TRUE(release.Wait());
    list->count = 0;
    // The object is still whole while the call is inside it.
    return GetContentType() == contentType_ ? ResultOk : ErrorUnexpected;
  }
  uint32_t FreeItemData(uint32_t, void*) override { return ResultOk; }
  // A message read as its native record carries the status the test gives.
  uint32_t ReadItem(uint32_t format, uint32_t, CA_ITEM_ID*, void* item) override {
    if (holdReads) {
      inside.Set();
      EXPECT_TRUE(release.Wait());
    }
    // Only the native format is known to be a CA_SMS_DATA; with another format the item is left
    // untouched.
    if (format == ItemDataNative) static_cast<CA_SMS_DATA*>(item)->flags = readStatus << MessageStatusShift;
    return ResultOk;
  }
  uint32_t MarkItemRead(CA_ITEM_ID*) override {
    ++marked;
    return ResultOk;
  }
  uint32_t RemoveCachedItem(CA_ITEM_ID*) override {
    ++uncached;
    return ResultOk;
  }
  uint32_t WriteItem(uint32_t, CA_ITEM_ID*, void*) override { return ResultOk; }
  uint32_t DeleteItem(CA_ITEM_ID*) override { return ResultOk; }
  uint32_t GetContentType() override { return contentType_; }
  uint32_t GetPlatformId() override { return DeviceTypeQel; }
  uint32_t ValidateItem(uint32_t, CA_ITEM_ID*, void*, uint32_t) override { return ResultOk; }
  uint32_t ValidateItemId(CA_ITEM_ID*) override { return ResultOk; }

  test::Event inside;
  test::Event release;
  uint32_t readStatus = 0;
  // Chosen before the reading thread starts, since the read looks at it without a lock.
  bool holdReads = false;
  // Set by the test when it follows the closes past the object's end.
  std::atomic<int>* closesSeen = nullptr;
  std::atomic<int> closes{0};
  int marked = 0;
  int uncached = 0;

 private:
  uint32_t contentType_;
  test::Event* destroyed_;
};

// The exports take the address of the handle base as their handle. Converting the derived pointer
// straight to void* could give a different address.
void* HandleOf(CContentConnectionBase* connection) { return static_cast<CHandleBaseCA*>(connection); }

class ContentAccessExportsTest : public platform_test::FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    // The divisor holds for the whole process, so TearDown sets it back to 1.
    platform::SetTimeDivisor(1000);
  }
  void TearDown() override {
    // Deletes the connections and operations that the tests leave open, and does so before the
    // root folder they work in is torn down.
    CAAPI_Terminate();
    platform::SetTimeDivisor(1);
    FreshRoot::TearDown();
  }
};

TEST_F(ContentAccessExportsTest, SearchRunsOverTheStoreOfTheConnectionsDevice) {
  {
    CContentCache store;
    ASSERT_EQ(store.Open(), ResultOk);
    // The folder carries the serial that the connection below is given, and this is how the search
    // finds the store.
    ASSERT_EQ(store.SetStorageFolder(u"SMS-T1"), ResultOk);
    // Stored with the higher key first, so getting them back as 1 and then 2 shows that the search
    // does not simply follow the order of storing.
    for (uint64_t key : {0x0000000300000002ull, 0x0000000300000001ull}) {
      CA_SMS_DATA sms = MakeSms("+4917012345", key == 1 ? "hello there" : "see you");
      ASSERT_EQ(store.StoreItem(ContentSms, ItemDataNative, key, &sms), ResultOk);
      // The store keeps its own copy, so the sample's texts can be freed at once.
      FreeSms(sms);
    }
  }
  auto* connection = new HeldContent(ContentSms, u"SMS-T1", nullptr);
  CA_FIND_OPTIONS options{};
  options.size = sizeof(options);
  // Starts as neither null nor a real handle, so the checks can tell whether the call wrote to it.
  void* find = reinterpret_cast<void*>(0x1);
  ASSERT_EQ(CAFindBegin(HandleOf(connection), nullptr, &options, &find), ResultOk);
  ASSERT_NE(find, nullptr);
  uint64_t key = 0;
  ASSERT_EQ(CAFindNext(find, PellamFindKey, &key), ResultOk);
  EXPECT_EQ(key, 0x0000000300000001ull);
  ASSERT_EQ(CAFindNext(find, PellamFindKey, &key), ResultOk);
  EXPECT_EQ(key, 0x0000000300000002ull);
  EXPECT_EQ(CAFindNext(find, PellamFindKey, &key), ErrorNoMoreItems);
  EXPECT_EQ(CAFindNext(find, PellamFindKey, nullptr), ErrorBadPointer);
  // A find handle is no connection, and a connection no find handle.
  EXPECT_EQ(CAGetIDList(find, 0, 0, nullptr), ErrorBadHandle);
  EXPECT_EQ(CAFindNext(HandleOf(connection), PellamFindKey, &key), ErrorBadHandle);
  EXPECT_EQ(CAFindEnd(find), ResultOk);
  // Ending the search makes its handle invalid, and both a further step and a second end are
  // refused for that reason.
  EXPECT_EQ(CAFindNext(find, PellamFindKey, &key), ErrorBadHandle);
  EXPECT_EQ(CAFindEnd(find), ErrorBadHandle);
}

TEST_F(ContentAccessExportsTest, SearchIsRefusedForOtherContentAndWrongOptions) {
  auto* calendar = new HeldContent(ContentCalendar, u"CAL-T1", nullptr);
  CA_FIND_OPTIONS options{};
  options.size = sizeof(options);
  void* find = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CAFindBegin(HandleOf(calendar), nullptr, &options, &find), ErrorNotAvailable);
  // Content that cannot be searched is turned away before the output is touched. With the wrong
  // size below, the output has already been cleared to null.
  EXPECT_EQ(find, reinterpret_cast<void*>(0x1));
  auto* contacts = new HeldContent(ContentContacts, u"PB-T1", nullptr);
  options.size = 63;
  EXPECT_EQ(CAFindBegin(HandleOf(contacts), nullptr, &options, &find), ErrorBadArgument);
  EXPECT_EQ(find, nullptr);
  EXPECT_EQ(CAFindBegin(HandleOf(contacts), nullptr, nullptr, &find), ErrorBadPointer);
  EXPECT_EQ(CAFindBegin(HandleOf(contacts), nullptr, &options, nullptr), ErrorBadPointer);
}

TEST_F(ContentAccessExportsTest, ReadFlagTwoMarksAnUnreadMessageReadAndDropsItsCopy) {
  auto* messages = new HeldContent(ContentSms, u"SMS-T1", nullptr);
  void* operation = nullptr;
  ASSERT_EQ(CABeginOperation(HandleOf(messages), 0, &operation), ResultOk);
  struct ReadCase {
    uint32_t status;
    uint32_t flags;
    uint32_t format;
    int marked;
  };
  // Marking needs three things at once: an unread status, the mark flag and the native format.
  // Each of the last three rows takes one of them away.
  const ReadCase cases[] = {
      {MessageStatusUnread, CaReadMarkRead, ItemDataNative, 1},
      {MessageStatusUnread, CaReadMarkRead, ItemDataVersit, 0},
      {MessageStatusUnread, CaReadFromCache, ItemDataNative, 0},
      {MessageStatusUnread + 1, CaReadMarkRead, ItemDataNative, 0},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.flags << " " << c.format);
    messages->readStatus = c.status;
    // One connection serves all rows, so the counts start again at 0 for each.
    messages->marked = messages->uncached = 0;
    CA_ITEM_ID id{sizeof(CA_ITEM_ID), 1, 1, 0, nullptr, 0};
    CA_SMS_DATA item{};
    item.size = sizeof(item);
    EXPECT_EQ(CAReadItem(operation, &id, c.flags, c.format, &item), ResultOk);
    EXPECT_EQ(messages->marked, c.marked);
    // The cached copy still says unread, so it has to go whenever the message is marked, and only
    // then.
    EXPECT_EQ(messages->uncached, c.marked);
  }
}

TEST_F(ContentAccessExportsTest, TerminateLeavesAnObjectInUseToItsCall) {
  test::Event heldDestroyed;
  test::Event idleDestroyed;
  auto* held = new HeldContent(ContentCalendar, u"CAL-T1", &heldDestroyed);
  // No pointer is kept: the object's own registration is enough for the terminate to find and
  // delete it.
  new HeldContent(ContentCalendar, u"CAL-T2", &idleDestroyed);
  void* operation = nullptr;
  ASSERT_EQ(CABeginOperation(HandleOf(held), 0, &operation), ResultOk);
  auto listing = std::async(std::launch::async, [&] {
    CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
    return CAGetIDList(HandleOf(held), 0, 0, &list);
  });
  // Terminating before the call is inside would simply delete the connection, and the case under
  // test would not arise.
  ASSERT_TRUE(held->inside.Wait());

  // Returns without waiting for the held call, which is still blocked on the event set further
  // down.
  EXPECT_EQ(CAAPI_Terminate(), 0u);
  // The idle connection and the idle operation are gone; the connection in use is not.
  EXPECT_TRUE(idleDestroyed.IsSet());
  // The operation belongs to the connection in use, but no call is inside the operation itself, so
  // it does not survive.
  EXPECT_EQ(CACommitOperations(operation, nullptr), ErrorBadHandle);
  EXPECT_FALSE(heldDestroyed.IsSet());
  // No new call enters it.
  CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
  EXPECT_EQ(CAGetIDList(HandleOf(held), 0, 0, &list), ErrorBadHandle);

  // The connection can still be touched here because the call inside keeps it alive. After this
  // line it may be deleted at any time, so only the separate event is used.
  held->release.Set();
  EXPECT_EQ(listing.get(), ResultOk);
  EXPECT_TRUE(heldDestroyed.Wait());
}

TEST_F(ContentAccessExportsTest, CloseFromAnotherThreadWaitsForTheCallInside) {
  test::Event destroyed;
  // The close releases the connectivity API's initialisation that an open holds.
  ASSERT_EQ(OstrumInitialize(OstrumGetAPIVersion(), 0, 0), ResultOk);
  auto* held = new HeldContent(ContentCalendar, u"CAL-T1", &destroyed);
  std::atomic<int> closesSeen{-1};
  // Set before another thread can start the close; the destructor reads it.
  held->closesSeen = &closesSeen;
  auto listing = std::async(std::launch::async, [&] {
    CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
    return CAGetIDList(HandleOf(held), 0, 0, &list);
  });
  ASSERT_TRUE(held->inside.Wait());
  auto closing = std::async(std::launch::async, [&] { return RuvCloseCA(HandleOf(held)); });
  // Refused at once for every new call, while the close still waits.
  while (IsValidCAHandle(HandleOf(held))) std::this_thread::yield();
  // Only the first close waits. This one finds the handle already refused and returns at once, so
  // it cannot block the thread that has to release the listing.
  EXPECT_EQ(RuvCloseCA(HandleOf(held)), ErrorBadHandle);
  // A wait of zero seconds only asks for the state: the close must not have returned yet.
  EXPECT_NE(closing.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(destroyed.IsSet());
  // The phone connection the listing uses stays open under it.
  EXPECT_EQ(held->closes.load(), 0);
  held->release.Set();
  EXPECT_EQ(listing.get(), ResultOk);
  EXPECT_EQ(closing.get(), ResultOk);
  // Checked without waiting, because the close may return only after the object is gone.
  EXPECT_TRUE(destroyed.IsSet());
  // It started at -1, so 1 shows both that the destructor ran and that the phone connection was
  // closed exactly once, the refused close adding nothing.
  EXPECT_EQ(closesSeen.load(), 1);
}

TEST_F(ContentAccessExportsTest, EndingAnOperationWaitsForTheReadInsideToFinish) {
  test::Event destroyed;
  auto* held = new HeldContent(ContentSms, u"SMS-T1", &destroyed);
  void* operation = nullptr;
  ASSERT_EQ(CABeginOperation(HandleOf(held), 0, &operation), ResultOk);
  // Both settings come before the read is started, as the other thread reads them.
  held->holdReads = true;
  held->readStatus = MessageStatusUnread;
  CA_SMS_DATA item{};
  item.size = sizeof(item);
  auto reading = std::async(std::launch::async, [&] {
    CA_ITEM_ID id{sizeof(CA_ITEM_ID), 1, 1, 0, nullptr, 0};
    return CAReadItem(operation, &id, 0, ItemDataNative, &item);
  });
  ASSERT_TRUE(held->inside.Wait());
  // The end refuses new calls at once but neither takes the operation from
  // under the read nor returns before it.
  auto ending = std::async(std::launch::async, [&] { return CAEndOperation(operation); });
  while (IsValidCAHandle(operation)) std::this_thread::yield();
  // The handle is already refused at this point while the read is still held, so the end cannot
  // have finished.
  EXPECT_NE(ending.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  held->release.Set();
  EXPECT_EQ(reading.get(), ResultOk);
  EXPECT_EQ(ending.get(), ResultOk);
  // The read wrote its result after the end had begun. With flags of 0 nothing was marked, so the
  // status is still unread.
  EXPECT_EQ((item.flags & MessageStatusMask) >> MessageStatusShift, MessageStatusUnread);
  EXPECT_FALSE(IsValidCAHandle(operation));
  // The connection lost nothing: it closes as usual.
  ASSERT_EQ(OstrumInitialize(OstrumGetAPIVersion(), 0, 0), ResultOk);
  // Ending the operation left the connection's handle valid, and with no call inside it the close
  // has nothing to wait for.
  EXPECT_EQ(RuvCloseCA(HandleOf(held)), ResultOk);
  EXPECT_TRUE(destroyed.Wait());
}

}  // namespace
