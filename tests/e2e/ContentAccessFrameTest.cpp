// The content-access family's counters, its open, and the common frame of its
// exports, through the exported functions on a simulated feature phone.
#include <gtest/gtest.h>

#include <atomic>

#include "e2e/CalendarPhone.h"

namespace e2e {
namespace {

// Runs the content-access exports on a simulated phone and checks the rules they share: the use
// count, opening and closing, the order of argument checks, and event registration. The fixture
// has initialised the family once before a test body starts, so the counts here build on 1. The
// tests open a calendar connection, begin operations on it, then use the same handles again after
// a close or a terminate and expect ErrorBadHandle. Operations hang from their connection, and
// connections from the family's count, so ending the outer one ends what is inside it. The
// connectivity API's state is watched alongside, because each open connection holds it.
class ContentAccessFrame : public FeaturePhone {};

TEST_F(ContentAccessFrame, InitializeAcceptsVersionsOneToThirty) {
  struct VersionCase {
    uint32_t version;
    uint32_t answer;
  };
  // The fixture's own initialisation is the first count.
  const VersionCase cases[] = {{0, ErrorBadVersion}, {1, 2}, {30, 3}, {31, ErrorBadVersion}};
  // The rows depend on their order, since a successful initialise answers the new count: version 1
  // takes the fixture's 1 to 2 and version 30 takes it to 3. The refused versions 0 and 31 must
  // leave the count alone, or the later answers would be off.
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(CAAPI_Initialize(c.version), c.answer);
  }
  EXPECT_EQ(CAGetAPIVersion(), 30u);
  // Each terminate answers the count that remains, 3 to 2 and then 2 to 1, which leaves just the
  // fixture's own initialisation.
  EXPECT_EQ(CAAPI_Terminate(), 2u);
  EXPECT_EQ(CAAPI_Terminate(), 1u);
}

TEST_F(ContentAccessFrame, TerminateClosesTheOpenHandlesWhenTheCountReachesZero) {
  void* connection = OpenCalendar();
  ASSERT_NE(connection, nullptr);
  void* operation = nullptr;
  ASSERT_EQ(CABeginOperation(connection, 0, &operation), ResultOk);
  // Raises the count to 2, so the first terminate below only lowers it to 1 and must not touch the
  // connection or the operation.
  ASSERT_EQ(CAAPI_Initialize(30), 2u);
  EXPECT_EQ(CAAPI_Terminate(), 1u);
  // Still open.
  EXPECT_EQ(CACommitOperations(operation, nullptr), ResultOk);
  EXPECT_NE(RootFolder(connection), 0u);
  EXPECT_EQ(CAAPI_Terminate(), 0u);
  // At 0 the operation and its connection are both gone. Their old handle values are refused, even
  // by the close.
  EXPECT_EQ(CACommitOperations(operation, nullptr), ErrorBadHandle);
  CA_FOLDER_INFO root{};
  root.size = sizeof(root);
  EXPECT_EQ(CAGetFolderInfo(connection, &root), ErrorBadHandle);
  EXPECT_EQ(RuvCloseCA(connection), ErrorBadHandle);
  // A terminate without any initialisation closes what was opened since.
  connection = OpenCalendar();
  // The count stays at 0 rather than wrapping below it, and the closing runs all the same.
  EXPECT_EQ(CAAPI_Terminate(), 0u);
  EXPECT_EQ(RuvCloseCA(connection), ErrorBadHandle);
}

// Every open holds one initialisation of the connectivity API, which its
// connection gives back however it ends.
TEST_F(ContentAccessFrame, ConnectionsClosedByTerminateReleaseTheConnectivityApi) {
  // The content-access count is already 1 here, so this shows that initialising the family does
  // not by itself take the connectivity API.
  EXPECT_FALSE(ConnectivityApiInitialized());
  void* closed = OpenCalendar();
  void* left = OpenCalendar();
  ASSERT_NE(closed, nullptr);
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(RuvCloseCA(closed), ResultOk);
  // Two opens took two holds and one close gave back one, so the API stays initialised for the
  // connection that is left.
  EXPECT_TRUE(ConnectivityApiInitialized());
  // This closes the second connection in place of RuvCloseCA, and its hold must be released on
  // that path too.
  EXPECT_EQ(CAAPI_Terminate(), 0u);
  EXPECT_FALSE(ConnectivityApiInitialized());
  // Brings the count back to 1, where the fixture had it before the terminate above.
  ASSERT_EQ(CAAPI_Initialize(30), 1u);
}

TEST_F(ContentAccessFrame, OpenWithEachMediumThePhoneOffers) {
  struct MediaCase {
    uint32_t requested;
    uint32_t answer;
  };
  // The phone has one connection, on medium 4.
  const MediaCase cases[] = {{1, ResultOk},          {4, ResultOk},          {2, ErrorNoConnection},
                             {8, ErrorNoConnection}, {0x10, ErrorNoConnection}, {3, ErrorBadArgument}};
  // The media variable goes in as a request and comes back as the medium used. Request 1 is
  // answered with 4, the same as asking for 4 directly; 2, 8 and 0x10 find no connection on this
  // phone, while 3 is refused as an argument before any such question matters.
  for (const MediaCase& c : cases) {
    SCOPED_TRACE(c.requested);
    uint32_t media = c.requested;
    // Starts non-null, so that the null expected after a failed open must have been written by the
    // export.
    void* connection = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(RuvOpenCA(kSerial, &media, ContentCalendar, &connection), c.answer);
    if (c.answer == ResultOk) {
      EXPECT_EQ(media, 4u);
      ASSERT_NE(connection, nullptr);
      EXPECT_EQ(RuvCloseCA(connection), ResultOk);
    } else {
      EXPECT_EQ(connection, nullptr);
    }
  }
}

TEST_F(ContentAccessFrame, OpenRefusesContentWithoutAClass) {
  uint32_t media = 1;
  void* connection = reinterpret_cast<void*>(0x1);
  // The phone and the pointers are good here, so only the content type 7 can be the reason for the
  // refusal.
  EXPECT_EQ(RuvOpenCA(kSerial, &media, 7, &connection), ErrorBadArgument);
  EXPECT_EQ(connection, nullptr);
  EXPECT_EQ(RuvOpenCA(nullptr, &media, ContentCalendar, &connection), ErrorBadPointer);
  EXPECT_EQ(connection, nullptr);
  EXPECT_EQ(RuvOpenCA(kSerial, &media, ContentCalendar, nullptr), ErrorBadPointer);
  // Only failure is required for an unknown phone, not a particular error code, but the output
  // must still be null.
  EXPECT_NE(RuvOpenCA(u"NO-SUCH-PHONE", &media, ContentCalendar, &connection), ResultOk);
  EXPECT_EQ(connection, nullptr);
  // No failed open keeps the initialisation it took.
  EXPECT_FALSE(ConnectivityApiInitialized());
}

TEST_F(ContentAccessFrame, OpenRefusesAnAccessMethodWithoutAClass) {
  // The calendar served by the phone's own server has no access method.
  sim::DeviceBuilder("QEL-SRV1", kFeaturePhoneType).Capability("Zintra_CalendarServer", "B").Build();
  struct MethodCase {
    uint32_t contentType;
    uint32_t answer;
  };
  const MethodCase cases[] = {{ContentCalendar, ErrorNotSupported}};
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(c.contentType);
    uint32_t media = 1;
    void* connection = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(RuvOpenCA(u"QEL-SRV1", &media, c.contentType, &connection), c.answer);
    EXPECT_EQ(connection, nullptr);
    // The refusal must also give back the connectivity initialisation, because no connection
    // exists that could release it later.
    EXPECT_FALSE(ConnectivityApiInitialized());
  }
}

TEST_F(ContentAccessFrame, ClosingAConnectionEndsItsOperations) {
  void* connection = OpenCalendar();
  ASSERT_NE(connection, nullptr);
  const uint32_t folder = RootFolder(connection);
  void* operations[2] = {};
  // Two operations are open at the close, one with a queued write and one empty, so ending just
  // the first or just the used one would be noticed below.
  for (void*& operation : operations) ASSERT_EQ(CABeginOperation(connection, 0, &operation), ResultOk);
  CalendarEntry entry("never committed");
  CA_ITEM_ID id{sizeof(CA_ITEM_ID), folder, 0, 0, nullptr, 0};
  // ResultOk means that the item was accepted into the operation; it goes to the phone with a
  // commit, which this test never makes.
  ASSERT_EQ(CAWriteItem(operations[0], &id, 0, ItemDataNative, entry.Record()), ResultOk);
  EXPECT_EQ(RuvCloseCA(connection), ResultOk);
  for (void* operation : operations) {
    EXPECT_EQ(CACommitOperations(operation, nullptr), ErrorBadHandle);
    EXPECT_EQ(CAEndOperation(operation), ErrorBadHandle);
  }
  // Nothing queued reached the phone.
  connection = OpenCalendar();
  // Read through a new connection, so the empty list reflects the phone and not the state of the
  // closed connection.
  EXPECT_TRUE(List(connection, RootFolder(connection)).empty());
  EXPECT_EQ(RuvCloseCA(connection), ResultOk);
}

TEST_F(ContentAccessFrame, ChecksRunInTheFramesOrder) {
  void* connection = OpenCalendar();
  ASSERT_NE(connection, nullptr);
  const uint32_t folder = RootFolder(connection);
  void* operation = nullptr;
  ASSERT_EQ(CABeginOperation(connection, 0, &operation), ResultOk);
  // Must exist before the unplug below, so that the removal cannot pass unheard.
  RemovalWatch watch;
  CalendarEntry entry("frame");
  CA_ITEM_ID id{sizeof(CA_ITEM_ID), folder, 0, 0, nullptr, 0};
  // A valid address that was never handed out as a handle, to be refused as unknown rather than as
  // null.
  void* bogus = &id;

  struct FrameCase {
    const char* what;
    void* handle;
    CA_ITEM_ID* id;
    uint32_t format;
    uint32_t beforeLoss;
    uint32_t afterLoss;
  };
  // Rows combine faults so that the answer tells which check runs first. The null handle row also
  // has a null id and the bad format 3, yet answers ErrorBadHandle; the null pointer row has
  // format 3 too, yet answers ErrorBadPointer. The order shown is handle, pointer, format, lost
  // connection.
  const FrameCase cases[] = {
      {"null handle", nullptr, nullptr, 3, ErrorBadHandle, ErrorBadHandle},
      {"unknown handle", bogus, nullptr, 3, ErrorBadHandle, ErrorBadHandle},
      {"connection for operation", connection, &id, 1, ErrorBadHandle, ErrorBadHandle},
      {"null pointer", operation, nullptr, 3, ErrorBadPointer, ErrorBadPointer},
      {"bad format", operation, &id, 3, ErrorBadArgument, ErrorBadArgument},
      {"lost", operation, &id, 1, ResultOk, ErrorConnectionLost},
  };
  // Sends the same table before and after the phone is lost. Only the last row changes its answer,
  // from ResultOk to ErrorConnectionLost, because the lost check comes after the others.
  auto run = [&](bool lost) {
    for (const FrameCase& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(CAWriteItem(c.handle, c.id, 0, c.format, entry.Record()), lost ? c.afterLoss : c.beforeLoss);
    }
  };
  run(false);
  sim::FaultControl(*device_).Unplug();
  // The second pass may only start once the removal has been reported; before that the last row
  // could still succeed.
  ASSERT_TRUE(watch.removed.Wait());
  run(true);
  EXPECT_EQ(CACommitOperations(operation, nullptr), ErrorConnectionLost);
  // The exports without a lost check still work.
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
  EXPECT_EQ(RuvCloseCA(connection), ResultOk);
}

TEST_F(ContentAccessFrame, ValueChecksOfTheConnectionExports) {
  void* connection = OpenCalendar();
  ASSERT_NE(connection, nullptr);
  CA_FOLDER_INFO root{};
  // The exports compare the size field with the structure they expect, so a caller must fill it in
  // before the call. Here 48 is refused, as is 12 for the list below.
  root.size = 48;
  EXPECT_EQ(CAGetFolderInfo(connection, &root), ErrorBadArgument);
  EXPECT_EQ(CAGetFolderInfo(connection, nullptr), ErrorBadPointer);
  // The flags come before the pointer.
  EXPECT_EQ(CAGetIDList(connection, 1, 1, nullptr), ErrorBadArgument);
  // The same null list as above, but with flags of 0 the call gets past the flag check and reaches
  // the pointer check.
  EXPECT_EQ(CAGetIDList(connection, 1, 0, nullptr), ErrorBadPointer);
  CA_ID_LIST list{12, 0, nullptr};
  EXPECT_EQ(CAGetIDList(connection, 1, 0, &list), ErrorBadArgument);
  void* operation = nullptr;
  EXPECT_EQ(CABeginOperation(connection, 0, nullptr), ErrorBadPointer);
  EXPECT_EQ(CABeginOperation(connection, 1, &operation), ErrorBadArgument);
  uint8_t item[112] = {};
  EXPECT_EQ(CAFreeItemData(connection, 3, item), ErrorBadArgument);
  EXPECT_EQ(CAFreeItemData(connection, 1, nullptr), ErrorBadPointer);
  CA_FIND_OPTIONS options{};
  options.size = sizeof(options);
  // Unlike the connection output of a failed open, this variable must keep its value when the find
  // is refused.
  void* find = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CAFindBegin(connection, nullptr, &options, &find), ErrorNotAvailable);
  EXPECT_EQ(find, reinterpret_cast<void*>(0x1));
  EXPECT_EQ(RuvCloseCA(connection), ResultOk);
  EXPECT_EQ(RuvCloseCA(connection), ErrorBadHandle);
}

uint32_t IgnoringCallback(void*, uint32_t, uint32_t, uint32_t) { return ResultOk; }

struct IgnoringListener : ICANotify {
  uint32_t OnEvent(uint32_t, uint32_t, uint32_t) override { return ResultOk; }
};

// Counts the listing events it hears; the marker, registered once beside
// it, says how many walks have passed.
struct CountingListener : ICANotify {
  uint32_t OnEvent(uint32_t code, uint32_t, uint32_t) override {
    if (code == CaEventListProgress) Heard();
    return ResultOk;
  }
  // On the third event the marker copies its peer's count first and sets the event afterwards, so
  // a thread woken by the event reads a finished copy. The copy is needed because the peer's own
  // count can go on rising.
  void Heard() {
    const int heard = ++count;
    if (peer != nullptr && heard == 3) {
      peerAtThird = peer->count.load();
      third.Set();
    }
  }
  // Atomic because the marker reads its peer's count while deliveries may be raising it on another
  // thread.
  std::atomic<int> count{0};
  // Set only on the marker. In the listener being watched it stays null, so that one just counts.
  CountingListener* peer = nullptr;
  int peerAtThird = 0;
  test::Event third;
};

// The callbacks are plain functions and find their counters here. The pointers lead to locals of
// the test's loop, so both callbacks must be unregistered before a pass ends.
CountingListener* countedCallbacks[2] = {};

// Each value of Which gives a function with its own address, so the two registrations count as
// different members though they share a body.
template <int Which>
uint32_t CountingCallback(void*, uint32_t code, uint32_t, uint32_t) {
  if (code == CaEventListProgress) countedCallbacks[Which]->Heard();
  return ResultOk;
}

// A function or object registered twice is called once per delivery. The
// marker has heard the third of the listing's three events only after the
// first two walks ended, so the twice-registered member has been called two
// or three times then, and four or more if it were called twice a walk.
TEST_F(ContentAccessFrame, RegisteringTwiceGivesOneCallPerDelivery) {
  void* connection = OpenCalendar();
  ASSERT_NE(connection, nullptr);
  const uint32_t folder = RootFolder(connection);
  AddEntries(connection, folder, 3);
  for (const bool callbacks : {true, false}) {
    SCOPED_TRACE(callbacks ? "callbacks" : "listeners");
    CountingListener twice;
    CountingListener marker;
    marker.peer = &twice;
    countedCallbacks[0] = &twice;
    countedCallbacks[1] = &marker;
    void* members[2] = {reinterpret_cast<void*>(&CountingCallback<0>), reinterpret_cast<void*>(&CountingCallback<1>)};
    if (!callbacks) {
      // The cast to ICANotify comes before the conversion to void*, since the pointer's type is
      // lost there and the export has to receive the address of that base.
      members[0] = static_cast<ICANotify*>(&twice);
      members[1] = static_cast<ICANotify*>(&marker);
    }
    // Both exports have the same signature, so one function pointer lets the loop run the same
    // steps for functions and for objects.
    const auto registerMember = callbacks ? &CARegisterNotifyCallback : &CARegisterNotifyIF;
    ASSERT_EQ(registerMember(connection, CaRegister, members[0]), ResultOk);
    ASSERT_EQ(registerMember(connection, CaRegister, members[0]), ResultOk);
    ASSERT_EQ(registerMember(connection, CaRegister, members[1]), ResultOk);
    EXPECT_EQ(List(connection, folder).size(), 3u);
    ASSERT_TRUE(marker.third.Wait());
    // The exact count depends on the order inside the third walk: 3 if it reached the doubled
    // member before the marker, 2 if it reached the marker first.
    EXPECT_LE(marker.peerAtThird, 3);
    EXPECT_GE(marker.peerAtThird, 2);
    // Once unregistered, it is gone, though it was registered twice.
    ASSERT_EQ(registerMember(connection, CaUnregister, members[0]), ResultOk);
    ASSERT_EQ(registerMember(connection, CaUnregister, members[1]), ResultOk);
  }
  // The unregistrations have returned, so no walk can still reach the
  // counters that go out of scope above.
  EXPECT_EQ(RuvCloseCA(connection), ResultOk);
}

TEST_F(ContentAccessFrame, RegisterExportsCheckTheirActions) {
  void* connection = OpenCalendar();
  ASSERT_NE(connection, nullptr);
  void* callback = reinterpret_cast<void*>(&IgnoringCallback);
  IgnoringListener listener;
  void* listenerPointer = static_cast<ICANotify*>(&listener);
  EXPECT_EQ(CARegisterNotifyCallback(connection, 48, callback), ErrorBadArgument);
  // A null function is a bad pointer here, while the interface export below answers a null
  // listener with a bad argument.
  EXPECT_EQ(CARegisterNotifyCallback(connection, CaRegister, nullptr), ErrorBadPointer);
  EXPECT_EQ(CARegisterNotifyCallback(connection, CaRegister, callback), ResultOk);
  EXPECT_EQ(CARegisterNotifyCallback(connection, CaRegister, callback), ResultOk);
  EXPECT_EQ(CARegisterNotifyCallback(connection, CaUnregister, callback), ResultOk);
  // Nothing is registered any more after the line above, and removing an absent callback still
  // answers ResultOk.
  EXPECT_EQ(CARegisterNotifyCallback(connection, CaUnregister, callback), ResultOk);
  EXPECT_EQ(CARegisterNotifyIF(connection, CaRegister, nullptr), ErrorBadArgument);
  EXPECT_EQ(CARegisterNotifyIF(connection, 48, listenerPointer), ErrorBadArgument);
  EXPECT_EQ(CARegisterNotifyIF(connection, CaRegister, listenerPointer), ResultOk);
  EXPECT_EQ(CARegisterNotifyIF(connection, CaUnregister, listenerPointer), ResultOk);
  EXPECT_EQ(CARegisterOperationCallback(nullptr, CaRegister, callback), ErrorBadHandle);
  EXPECT_EQ(RuvCloseCA(connection), ResultOk);
}

}  // namespace
}  // namespace e2e
