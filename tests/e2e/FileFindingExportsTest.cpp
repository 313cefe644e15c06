// The file-finding family's frame through its exports: the use count, the
// checks of each export in their order, handles of the wrong kind or already
// closed, and the terminate that closes what is still open, also while a call
// is inside on another thread.
#include <thread>

#include "core/TestEvent.h"
#include "e2e/FileFindingWorld.h"

namespace e2e {
namespace {

// Checks how the file-finding exports treat their handles, arguments and use count, on simulated
// phones. The first fixture gives each test an open session and a find begun on it, and the tests
// pass these to exports that serve them and to ones that do not. A find depends on its session:
// closing the session, or a terminate that leaves the count at 0, makes the find's handle answer
// ErrorBadHandle. The second fixture holds a fetch inside the family on its own thread, and its
// tests terminate only after that fetch has reported its start.
class FileFindingExports : public FileFinding {
 protected:
  void SetUp() override {
    FileFinding::SetUp();
    sim::DeviceBuilder("QEL-FRAME", kFeaturePhone).File("C:\\Pictures\\a.jpg", "picture a").Build();
    session_ = OpenSession("QEL-FRAME");
    find_ = Begin(session_, u"\\\\C:\\Pictures\\", options_);
    ASSERT_NE(find_, nullptr);
  }

  FindOptions options_;
  void* session_ = nullptr;
  void* find_ = nullptr;
};

TEST_F(FileFindingExports, InitializeAcceptsVersionsOneToThirtyAndCounts) {
  EXPECT_EQ(IEAPI_Initialize(0), ErrorBadVersion);
  EXPECT_EQ(IEAPI_Initialize(31), ErrorBadVersion);
  // Answers 1 although the fixture's session and find are already open, so opening them did not
  // raise the count, and the two refused versions did not either.
  EXPECT_EQ(IEAPI_Initialize(30), 1u);
  EXPECT_EQ(IEAPI_Initialize(1), 2u);
  EXPECT_EQ(IEAPI_GetAPIVersion(), 30u);
  // Above 0 the terminate closes nothing.
  EXPECT_EQ(IEAPI_Terminate(), 1u);
  // A restart that succeeds shows that the find outlived the terminate, which only took the count
  // from 2 to 1.
  EXPECT_EQ(IEFindFileRestart(find_), ResultOk);
  EXPECT_EQ(IEAPI_Terminate(), 0u);
  EXPECT_EQ(IEFindFileRestart(find_), ErrorBadHandle);
}

TEST_F(FileFindingExports, TerminateAtZeroClosesFindsAndSessions) {
  void* second = OpenSession("QEL-FRAME");
  void* secondFind = Begin(second, u"\\\\C:\\", options_);
  // No initialise was made in this test, so the count is 0 already. It stays there, and the
  // terminate still closes both sessions and their finds.
  EXPECT_EQ(IEAPI_Terminate(), 0u);
  for (void* handle : {find_, secondFind}) EXPECT_EQ(IEFindFileNext(handle, nullptr), ErrorBadHandle);
  for (void* handle : {session_, second}) EXPECT_EQ(RuvCloseIE(handle), ErrorBadHandle);
}

TEST_F(FileFindingExports, OpenChecksItsPointersInOrder) {
  uint32_t media = 1;
  void* session = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(RuvOpenIE(nullptr, &media, u"app", &session, nullptr), ErrorBadPointer);
  EXPECT_EQ(RuvOpenIE(u"QEL-FRAME", nullptr, u"app", &session, nullptr), ErrorBadPointer);
  EXPECT_EQ(RuvOpenIE(u"QEL-FRAME", &media, u"app", nullptr, nullptr), ErrorBadPointer);
  EXPECT_EQ(RuvOpenIE(u"QEL-FRAME", &media, nullptr, &session, nullptr), ErrorBadPointer);
  // Nothing was made, and the caller's variable was not reached.
  EXPECT_EQ(session, reinterpret_cast<void*>(0x1234));
  // With the pointers in order the call gets as far as looking for the phone, and from there a
  // failure does clear the caller's variable.
  EXPECT_EQ(RuvOpenIE(u"NO-SUCH-PHONE", &media, u"app", &session, nullptr), ErrorNoConnection);
  EXPECT_EQ(session, nullptr);
  // An empty name is no name; the session opens.
  EXPECT_EQ(RuvOpenIE(u"QEL-FRAME", &media, u"", &session, nullptr), ResultOk);
  // The request of 1 was replaced by the medium that the session really uses.
  EXPECT_EQ(media, 4u);
  EXPECT_EQ(RuvCloseIE(session), ResultOk);
  EXPECT_EQ(RuvCloseIE(session), ErrorBadHandle);
}

TEST_F(FileFindingExports, FindBeginChecksItsArguments) {
  void* find = nullptr;
  const FindOptions plain;
  // A missing output variable is reported as a bad handle, whereas a null session on the next line
  // is a bad pointer. Callers that sort errors by code depend on this difference.
  EXPECT_EQ(IEFindFileBegin(session_, u"\\\\C:\\", plain.Get(), nullptr), ErrorBadHandle);
  EXPECT_EQ(IEFindFileBegin(nullptr, u"\\\\C:\\", plain.Get(), &find), ErrorBadPointer);
  EXPECT_EQ(IEFindFileBegin(session_, nullptr, plain.Get(), &find), ErrorBadPointer);
  // An empty path is refused as an argument, while a well-formed path to a folder the phone lacks
  // gets its own error further down.
  EXPECT_EQ(IEFindFileBegin(session_, u"", plain.Get(), &find), ErrorBadArgument);
  EXPECT_EQ(IEFindFileBegin(session_, u"\\\\C:\\", nullptr, &find), ErrorBadPointer);
  EXPECT_EQ(IEFindFileBegin(session_, u"\\\\C:\\Missing\\", plain.Get(), &find), ErrorFolderNotFound);
  EXPECT_EQ(find, nullptr);
}

// A log that cannot be created ends the begin: only the last folder of the
// log path is made.
TEST_F(FileFindingExports, FindAskingForATransferLogNeedsALogItCanWrite) {
  // Two folders of this path do not exist. Making only the last one, too, fails because its parent
  // is not there either, so the log has nowhere to go.
  const std::u16string path = platform::Utf8ToUtf16(Root()) + u"/missing/too/transfer.xml";
  // Each option is tried alone, since any one of the three is enough to make the begin need the
  // log.
  for (uint32_t bit : {IEOptionLocalLog, IEOptionDeviceLog, IEOptionSkipTransferred}) {
    SCOPED_TRACE(bit);
    FindOptions withLog(bit);
    withLog.options.logPath = path.c_str();
    void* find = nullptr;
    EXPECT_EQ(IEFindFileBegin(session_, u"\\\\C:\\", withLog.Get(), &find), ErrorUnexpected);
    EXPECT_EQ(find, nullptr);
  }
}

// Each export refuses a handle of the kind it does not serve, one that is not
// open, and null (a bad pointer in this family).
TEST_F(FileFindingExports, HandlesOfTheWrongKindAreRefused) {
  IE_FILE_INFO info{};
  const FindOptions plain;
  void* out = nullptr;
  // Its address is non-null but was never given out as a handle, which separates the unknown
  // handle from the null one.
  int notAHandle = 0;
  // The servesSession flag names the kind an export accepts, and the loop passes the opposite: the
  // find where a session is due, the session where a find is due.
  struct Case {
    const char* name;
    std::function<uint32_t(void*)> call;
    bool servesSession;
  };
  const Case cases[] = {
      {"RuvCloseIE", [](void* h) { return RuvCloseIE(h); }, true},
      {"IEFindFileBegin", [&](void* h) { return IEFindFileBegin(h, u"\\\\C:\\", plain.Get(), &out); }, true},
      {"IESetFindFileFilter",
       [](void* h) { return IESetFindFileFilter(h, [](void*, const char16_t*, const OSTRUM_FILE_INFO*, const IE_OPTIONS*) { return 0u; }); },
       false},
      {"IEFindFileRestart", [](void* h) { return IEFindFileRestart(h); }, false},
      {"IEFindFileNext", [](void* h) { return IEFindFileNext(h, nullptr); }, false},
      {"IEFetchFile", [&](void* h) { return IEFetchFile(h, &info, 0); }, false},
      {"IECancelOperation", [](void* h) { return IECancelOperation(h); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(c.servesSession ? find_ : session_), ErrorBadHandle);
    EXPECT_EQ(c.call(&notAHandle), ErrorBadHandle);
    EXPECT_EQ(c.call(nullptr), ErrorBadPointer);
  }
  // IEFindFileEnd takes the address of the handle variable, so it does not fit the table. A
  // refused end must leave the variable as it was, because it is cleared only on success.
  void* wrongKind = session_;
  EXPECT_EQ(IEFindFileEnd(&wrongKind), ErrorBadHandle);
  EXPECT_EQ(wrongKind, session_);
  // Both kinds are still open and serve their own exports.
  EXPECT_EQ(IEFindFileRestart(find_), ResultOk);
  EXPECT_EQ(RuvCloseIE(session_), ResultOk);
}

TEST_F(FileFindingExports, FindEndClearsTheCallersVariable) {
  EXPECT_EQ(IEFindFileEnd(nullptr), ErrorBadPointer);
  void* handle = find_;
  EXPECT_EQ(IEFindFileEnd(&handle), ResultOk);
  EXPECT_EQ(handle, nullptr);
  // The variable is null after the successful end, so a repeated call stops at the null check.
  // Putting the old value back, as below, gets past that check and is refused as a closed handle
  // instead.
  EXPECT_EQ(IEFindFileEnd(&handle), ErrorBadPointer);
  handle = find_;
  EXPECT_EQ(IEFindFileEnd(&handle), ErrorBadHandle);
  EXPECT_EQ(IEFindFileNext(find_, nullptr), ErrorBadHandle);
}

TEST_F(FileFindingExports, ClosingASessionEndsItsFinds) {
  // The find is still open at this point, and no separate end is needed before closing its
  // session.
  EXPECT_EQ(RuvCloseIE(session_), ResultOk);
  EXPECT_EQ(IEFindFileNext(find_, nullptr), ErrorBadHandle);
  void* handle = find_;
  EXPECT_EQ(IEFindFileEnd(&handle), ErrorBadHandle);
}

TEST_F(FileFindingExports, RegistrationsCheckTheirOperation) {
  const IENotifyCallback callback = [](void*, uint32_t, uint32_t, const char16_t*) { return 0u; };
  for (void* handle : {session_, find_}) {
    // The callback export takes 0 and 1 as well as 16 and 32, while the interface export below
    // accepts 16 and 32 and refuses 0 and 1.
    for (uint32_t operation : {0u, 1u, 16u, 32u})
      EXPECT_EQ(IERegisterNotificationCallback(handle, callback, operation), ResultOk) << operation;
    EXPECT_EQ(IERegisterNotificationCallback(handle, callback, 2), ErrorBadArgument);
    EXPECT_EQ(IERegisterNotificationCallback(handle, nullptr, 16), ErrorBadPointer);
    RecordingListener listener;
    const Receivers receivers({handle}, {&listener});
    for (uint32_t operation : {0u, 1u, 17u}) EXPECT_EQ(IERegisterNotificationIF(handle, operation, &listener), ErrorBadArgument);
    EXPECT_EQ(IERegisterNotificationIF(handle, 16, &listener), ResultOk);
    EXPECT_EQ(IERegisterNotificationIF(handle, 32, &listener), ResultOk);
    // Repeating the same operation for the same listener is not an error.
    EXPECT_EQ(IERegisterNotificationIF(handle, 32, &listener), ResultOk);
    EXPECT_EQ(IERegisterNotificationIF(handle, 16, nullptr), ErrorBadPointer);
    EXPECT_EQ(listener.StartListeningIE(handle), ResultOk);
    EXPECT_EQ(listener.StopListeningIE(handle), ResultOk);
    CIEFilter filter;
    EXPECT_EQ(filter.StartListeningIEFilter(handle), ResultOk);
    EXPECT_EQ(filter.StopListeningIEFilter(handle), ResultOk);
  }
  RecordingListener listener;
  int notAHandle = 0;
  EXPECT_EQ(listener.StartListeningIE(&notAHandle), ErrorBadHandle);
  EXPECT_EQ(CIEFilter().StartListeningIEFilter(&notAHandle), ErrorBadHandle);
  EXPECT_EQ(IERegisterNotificationCallback(&notAHandle, [](void*, uint32_t, uint32_t, const char16_t*) { return 0u; }, 16),
            ErrorBadHandle);
}

TEST_F(FileFindingExports, FreeingARecordReleasesItsStringsOnce) {
  FileRecord record;
  ASSERT_EQ(IEFindFileNext(find_, &record.info), ResultOk);
  EXPECT_EQ(record.info.kind, 8u);
  EXPECT_EQ(IEFreeIEFileInfoStructure(find_, &record.info), ResultOk);
  EXPECT_EQ(record.info.fileName, nullptr);
  EXPECT_EQ(record.info.deviceFolderPath, nullptr);
  EXPECT_EQ(record.info.mimeType, nullptr);
  // The first free set the string pointers to null, so a second one on the same record has nothing
  // left to release. It goes through the session to show that either kind of handle will do.
  EXPECT_EQ(IEFreeIEFileInfoStructure(session_, &record.info), ResultOk);
  EXPECT_EQ(IEFreeIEFileInfoStructure(find_, nullptr), ResultOk);
  int notAHandle = 0;
  // A null record is accepted above, but the handle is still checked.
  EXPECT_EQ(IEFreeIEFileInfoStructure(&notAHandle, &record.info), ErrorBadHandle);
}

// A fetch slowed by the phone keeps a call inside the family while the
// terminate runs on another thread.
class TerminateDuringFetch : public FileFinding {
 protected:
  // Leaves a fetch running on a second thread and returns once its start has been heard, so a
  // terminate that follows meets a call already inside. The file holds 10 * 64 KiB, and the delay
  // applies to each chunk, so the argument sets how long the fetch lasts.
  void Start(uint32_t delayPerChunkMs) {
    sim::DeviceFaults slow;
    slow.transferDelayMs = delayPerChunkMs;
    sim::DeviceBuilder("QEL-SLOW", kFeaturePhone)
        .File("C:\\Big\\big.bin", std::string(10 * 64 * 1024, 'x'))
        .Faults(slow)
        .Build();
    session_ = OpenSession("QEL-SLOW");
    listener_.answerTo = kFetchStarted;
    ASSERT_EQ(ListenUntilTearDown(session_, listener_), ResultOk);
    find_ = Begin(session_, u"\\\\C:\\Big\\", FindOptions());
    record_.owner = find_;
    ASSERT_EQ(IEFindFileNext(find_, &record_.info), ResultOk);
    record_.SetTarget(PcFolder("target").string());
    // The result is written on the fetch thread without a lock, so a test may read it only after
    // joining that thread.
    fetch_ = std::thread([&] { fetched_ = IEFetchFile(find_, &record_.info, 0); });
    ASSERT_TRUE(listener_.log.WaitFor(kFetchStarted));
  }
  void TearDown() override {
    // Covers a test that stopped before its own join: destroying a thread that is still joinable
    // ends the whole program. Joining before the base tears down also keeps the fetch from running
    // on into it.
    if (fetch_.joinable()) fetch_.join();
    FileFinding::TearDown();
  }

  RecordingListener listener_;
  void* session_ = nullptr;
  void* find_ = nullptr;
  FileRecord record_;
  std::thread fetch_;
  uint32_t fetched_ = 0xFFFFFFFF;
};

TEST_F(TerminateDuringFetch, WaitsForTheCallThenClosesEverything) {
  // Ten chunks of 20 ms: well within the 30 pauses of 20 ms each.
  Start(20);
  // The fetch needs about 200 ms and the terminate waits up to about 600 ms, so the call is over
  // before its handles are closed.
  EXPECT_EQ(IEAPI_Terminate(), 0u);
  fetch_.join();
  EXPECT_EQ(fetched_, ResultOk);
  // All 655360 bytes must be there, so the waiting terminate did not cut the transfer short.
  EXPECT_EQ(ReadAll(PcFolder("target") / "big.bin").size(), 10u * 64 * 1024);
  EXPECT_EQ(IEFindFileNext(find_, nullptr), ErrorBadHandle);
  EXPECT_EQ(RuvCloseIE(session_), ErrorBadHandle);
}

TEST_F(TerminateDuringFetch, LeavesACallStillInsideToFinishAlone) {
  // Ten chunks of 200 ms outlast the 30 pauses; the terminate returns first.
  Start(200);
  // The fetch needs about 2000 ms against a wait of about 600 ms, so the terminate gives up
  // waiting and closes the handles while the call goes on.
  EXPECT_EQ(IEAPI_Terminate(), 0u);
  EXPECT_EQ(IEFindFileNext(find_, nullptr), ErrorBadHandle);
  // With its handle closed, the running fetch can no longer be cancelled from outside.
  EXPECT_EQ(IECancelOperation(find_), ErrorBadHandle);
  fetch_.join();
  // The call that was already inside still completes normally, so closing the handles must not
  // take away what it is using.
  EXPECT_EQ(fetched_, ResultOk);
  EXPECT_EQ(RuvCloseIE(session_), ErrorBadHandle);
}

}  // namespace
}  // namespace e2e
