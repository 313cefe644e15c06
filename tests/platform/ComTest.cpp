/*
 * Tests the platform's COM calls with real threads and a real server module: joining and leaving
 * apartments, creating objects from a registered in-process server, the global interface table,
 * and the text form of GUIDs. Apartment membership belongs to a thread, so the apartment tests run
 * their bodies on short-lived threads that start without one. The registry tests share a fixture
 * that gives each test a fresh root and puts the test thread in the multithreaded apartment. They
 * register the server before creating from it, then compare the server's own count of live objects
 * with the references that should remain.
 */
#include "platform/Com.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/LastError.h"
#include "platform/Library.h"
#include "platform/PlatformTestSupport.h"
#include "platform/Text.h"
#include "platform/comserver/TestComServer.h"

namespace {

// Joins before returning, so a body may capture the caller's locals by reference. In nested calls
// the outer thread stays blocked, and so stays in its apartment, while the inner body runs. A
// failed ASSERT inside a body leaves only that body.
void OnNewThread(const std::function<void()>& body) { std::thread(body).join(); }

// Joins an apartment for the scope of a test body and leaves it again.
class Apartment {
 public:
  explicit Apartment(DWORD flags) : answer_(CoInitializeEx(nullptr, flags)) {}
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment() {
    // S_FALSE also counts as success and needs its own CoUninitialize. A refused call such as
    // RPC_E_CHANGED_MODE added nothing, so uninitializing after it would undo somebody else's
    // initialization.
    if (SUCCEEDED(answer_)) CoUninitialize();
  }
  HRESULT Answer() const { return answer_; }

 private:
  HRESULT answer_;
};

struct ApartmentCase {
  const char* name;
  DWORD first;
  DWORD second;
  HRESULT secondAnswer;
};

// Repeating the same kind answers S_FALSE and changing the kind is refused.
// COINIT_SPEED_OVER_MEMORY plays no part in that comparison, as the last two rows show.
const ApartmentCase kApartmentCases[] = {
    {"multithreaded twice", COINIT_MULTITHREADED, COINIT_MULTITHREADED, S_FALSE},
    {"apartment-threaded twice", COINIT_APARTMENTTHREADED, COINIT_APARTMENTTHREADED, S_FALSE},
    {"multithreaded then apartment-threaded", COINIT_MULTITHREADED, COINIT_APARTMENTTHREADED,
     RPC_E_CHANGED_MODE},
    {"apartment-threaded then multithreaded", COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED,
     RPC_E_CHANGED_MODE},
    // The worker thread's pair of calls: flags 8, then 10 after a refusal.
    {"worker on a single-threaded apartment", COINIT_APARTMENTTHREADED,
     COINIT_MULTITHREADED | COINIT_SPEED_OVER_MEMORY, RPC_E_CHANGED_MODE},
    {"worker's second call", COINIT_APARTMENTTHREADED,
     COINIT_APARTMENTTHREADED | COINIT_SPEED_OVER_MEMORY, S_FALSE},
};

TEST(ComApartment, SecondInitializationAnswersByKind) {
  for (const auto& c : kApartmentCases) {
    SCOPED_TRACE(c.name);
    // A new thread for each case, since the first call must find no apartment in order to answer
    // S_OK.
    OnNewThread([&] {
      Apartment first(c.first);
      EXPECT_EQ(first.Answer(), S_OK);
      // Declared after the first, so it is destroyed before it and the calls unwind in reverse
      // order.
      Apartment second(c.second);
      EXPECT_EQ(second.Answer(), c.secondAnswer);
    });
  }
}

TEST(ComApartment, LastUninitializeLetsTheThreadChangeKind) {
  OnNewThread([] {
    // The thread's count goes to 2 here, then to 1 after one CoUninitialize, which still holds the
    // apartment's kind. The refused call adds nothing, so the next CoUninitialize reaches 0 and
    // the multithreaded call then answers S_OK instead of S_FALSE.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  });
}

TEST(ComApartment, EachThreadHasItsOwnApartment) {
  OnNewThread([] {
    Apartment singleThreaded(COINIT_APARTMENTTHREADED);
    ASSERT_EQ(singleThreaded.Answer(), S_OK);
    // The outer thread is still in its single-threaded apartment here, so S_OK inside shows that
    // neither the kind nor the count leaks between threads.
    OnNewThread([] {
      Apartment multithreaded(COINIT_MULTITHREADED);
      EXPECT_EQ(multithreaded.Answer(), S_OK);
    });
  });
}

TEST(ComApartment, UnknownFlagsAreRefused) {
  // The refused call joins nothing, so there is no CoUninitialize to match it.
  OnNewThread([] { EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG); });
}

TEST(ComApartment, CreationNeedsAnApartment) {
  OnNewThread([] {
    // A non-null start value makes the later null check meaningful: the failing call itself has to
    // clear the pointer.
    void* table = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IGlobalInterfaceTable, &table),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(table, nullptr);
  });
}

TEST(ComApartment, ThreadOutsideAnyApartmentUsesTheMultithreadedOne) {
  OnNewThread([] {
    Apartment multithreaded(COINIT_MULTITHREADED);
    // This inner thread never initializes COM. Creation works only because the outer thread keeps
    // the multithreaded apartment in existence until the join.
    OnNewThread([] {
      IGlobalInterfaceTable* table = nullptr;
      EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table)),
                S_OK);
      if (table != nullptr) table->Release();
    });
  });
}

struct ApartmentTypeCase {
  const char* name;
  // Zero could not mark "none", because COINIT_MULTITHREADED is itself 0.
  DWORD ownFlags;   // ~0: the thread joins none
  bool otherThreadInMultithreaded;
  HRESULT answer;
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
};
// The rows with ~0 differ only in whether another thread holds the multithreaded apartment: with
// it the thread counts as an implicit member, without it the call fails. The failing row still
// expects both outputs to be written.
const ApartmentTypeCase kApartmentTypeCases[] = {
    {"single-threaded", COINIT_APARTMENTTHREADED, false, S_OK, APTTYPE_STA, APTTYPEQUALIFIER_NONE},
    {"single-threaded beside a multithreaded one", COINIT_APARTMENTTHREADED, true, S_OK, APTTYPE_STA,
     APTTYPEQUALIFIER_NONE},
    {"multithreaded", COINIT_MULTITHREADED, false, S_OK, APTTYPE_MTA, APTTYPEQUALIFIER_NONE},
    {"none while a multithreaded one exists", ~DWORD{0}, true, S_OK, APTTYPE_MTA, APTTYPEQUALIFIER_IMPLICIT_MTA},
    {"none at all", ~DWORD{0}, false, CO_E_NOTINITIALIZED, APTTYPE_CURRENT, APTTYPEQUALIFIER_NONE},
};

TEST(ComApartment, ApartmentTypeIsTheCallingThreads) {
  for (const ApartmentTypeCase& c : kApartmentTypeCases) {
    SCOPED_TRACE(c.name);
    OnNewThread([&] {
      // Lives on the outer thread until the inner one has been joined, so the multithreaded
      // apartment exists for the whole query.
      std::optional<Apartment> other;
      if (c.otherThreadInMultithreaded) other.emplace(COINIT_MULTITHREADED);
      OnNewThread([&] {
        std::optional<Apartment> own;
        if (c.ownFlags != ~DWORD{0}) own.emplace(c.ownFlags);
        // No row expects APTTYPE_MAINSTA, so a call that left the type unwritten would be noticed.
        APTTYPE type = APTTYPE_MAINSTA;
        APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_IMPLICIT_MTA;
        EXPECT_EQ(CoGetApartmentType(&type, &qualifier), c.answer);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(qualifier, c.qualifier);
      });
    });
  }
  APTTYPE type;
  // Both output pointers are required; a null qualifier is refused.
  EXPECT_EQ(CoGetApartmentType(&type, nullptr), E_INVALIDARG);
}

// Each test has its own registry (its own root folder) and a multithreaded
// apartment on the test thread.
class ComRegistry : public platform_test::FreshRoot {
 protected:
  void SetUp() override {
    // The base prepares the fresh root first, and TearDown undoes the two steps in reverse,
    // leaving the apartment while the root still exists.
    FreshRoot::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    FreshRoot::TearDown();
  }

  static std::u16string ServerPath() {
    // The folder of the built modules comes from the environment, with the current folder as the
    // fallback.
    const char* folder = std::getenv("RUV_BIN_DIR");
    return platform::Utf8ToUtf16(folder != nullptr ? folder : ".") + u"/" + kTestComServerFile;
  }
  static void RegisterServer(const CLSID& classId) {
    // A failed ASSERT here returns from this helper only; the calling test goes on and fails later
    // at creation.
    ASSERT_EQ(platform::RegisterInprocServer(classId, ServerPath()), S_OK);
  }
  // Asks the server module for its count of living objects. Loading a module already in the
  // process yields the same instance, so the count covers objects created through COM. The answer
  // is -1 if the module or its export cannot be found, which matches neither 0 nor 1, the counts
  // the tests expect.
  static LONG LiveObjects() {
    const HMODULE module = LoadLibraryW(ServerPath().c_str());
    if (module == nullptr) return -1;
    const auto count = reinterpret_cast<TestComServerLiveObjectsFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, kTestComServerLiveObjects)));
    const LONG live = count != nullptr ? count() : -1;
    FreeLibrary(module);
    return live;
  }
  // The caller owns the one reference returned. Failure is recorded without stopping the test, so
  // the result can be null.
  static ITestComServer* CreateServer() {
    ITestComServer* server = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TestComServer, nullptr, CLSCTX_INPROC_SERVER, IID_ITestComServer,
                               reinterpret_cast<void**>(&server)),
              S_OK);
    return server;
  }
  static IGlobalInterfaceTable* CreateTable() {
    IGlobalInterfaceTable* table = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table)),
              S_OK);
    return table;
  }
};

TEST_F(ComRegistry, UnregisteredClassIsNotRegistered) {
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_TestComServer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
}

TEST_F(ComRegistry, RegisteredClassIsCreatedForEveryContextTheSystemPasses) {
  RegisterServer(CLSID_TestComServer);
  // In terms of the CLSCTX bits, 0x15 is in-process server, local server and remote server (1 + 4
  // + 0x10), and 0x17 adds the in-process handler (2). The local-server context alone is also
  // answered by the in-process server.
  for (DWORD context : {CLSCTX_INPROC_SERVER, CLSCTX_LOCAL_SERVER, 0x15u, 0x17u}) {
    SCOPED_TRACE(context);
    ITestComServer* server = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestComServer, nullptr, context, IID_ITestComServer,
                               reinterpret_cast<void**>(&server)),
              S_OK);
    LONG sum = 0;
    EXPECT_EQ(server->Add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    // Zero shows that the creation left no reference behind besides the caller's.
    EXPECT_EQ(server->Release(), 0u);
  }
  EXPECT_EQ(LiveObjects(), 0);
}

TEST_F(ComRegistry, ServerFileNamedWithoutFolderIsFoundBesideTheModules) {
  // Registers the bare file name, so finding the module is left to the loader's search.
  ASSERT_EQ(platform::RegisterInprocServer(CLSID_TestComServer, kTestComServerFile), S_OK);
  ITestComServer* server = CreateServer();
  ASSERT_NE(server, nullptr);
  server->Release();
}

TEST_F(ComRegistry, RemoteOnlyContextFindsNoServer) {
  RegisterServer(CLSID_TestComServer);
  void* object = nullptr;
  // The class is registered, yet a context with no local choice gets the same answer as an unknown
  // class.
  EXPECT_EQ(CoCreateInstance(CLSID_TestComServer, nullptr, CLSCTX_REMOTE_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
}

TEST_F(ComRegistry, MissingInterfaceLeavesNoObjectBehind) {
  RegisterServer(CLSID_TestComServer);
  void* object = reinterpret_cast<void*>(1);
  // The server is reached, but its object does not offer this interface. The count of 0 below
  // shows that the object made along the way was destroyed.
  EXPECT_EQ(CoCreateInstance(CLSID_TestComServer, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory,
                             &object),
            E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(LiveObjects(), 0);
}

TEST_F(ComRegistry, ServerThatDoesNotServeTheClassSaysSo) {
  RegisterServer(CLSID_TestComServerUnserved);
  void* object = nullptr;
  // The registration leads to a module that loads, so the refusal comes from the server and
  // reaches the caller as it is, distinct from REGDB_E_CLASSNOTREG.
  EXPECT_EQ(CoCreateInstance(CLSID_TestComServerUnserved, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             &object),
            CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(ComRegistry, MissingServerFileIsReported) {
  // Registration does not check that the file exists; the loader's error appears at creation,
  // wrapped as an HRESULT (126 becomes 0x8007007E).
  ASSERT_EQ(platform::RegisterInprocServer(CLSID_TestComServer, u"/nonexistent/Server.dll"), S_OK);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestComServer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
}

TEST_F(ComRegistry, ServerModuleSeesTheCallersApartment) {
  RegisterServer(CLSID_TestComServer);
  OnNewThread([] {
    Apartment singleThreaded(COINIT_APARTMENTTHREADED);
    ITestComServer* server = CreateServer();
    ASSERT_NE(server, nullptr);
    // The module makes these calls itself on the caller's thread. It is refused a change of kind
    // and gets S_FALSE for the same kind, so it shares the test's apartment state. Only the second
    // call succeeded, hence the single UninitializeApartment.
    EXPECT_EQ(server->InitializeApartment(COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(server->InitializeApartment(COINIT_APARTMENTTHREADED), S_FALSE);
    server->UninitializeApartment();
    server->Release();
  });
}

TEST_F(ComRegistry, GlobalTableHandsTheSamePointerToEveryApartment) {
  RegisterServer(CLSID_TestComServer);
  IGlobalInterfaceTable* table = CreateTable();
  ITestComServer* server = CreateServer();
  ASSERT_NE(table, nullptr);
  ASSERT_NE(server, nullptr);
  DWORD cookie = 0;
  ASSERT_EQ(table->RegisterInterfaceInGlobal(server, IID_ITestComServer, &cookie), S_OK);
  // The table keeps the object alive after its creator lets go.
  ITestComServer* const registered = server;
  server->Release();
  OnNewThread([&] {
    Apartment singleThreaded(COINIT_APARTMENTTHREADED);
    ITestComServer* fromTable = nullptr;
    ASSERT_EQ(table->GetInterfaceFromGlobal(cookie, IID_ITestComServer,
                                            reinterpret_cast<void**>(&fromTable)),
              S_OK);
    // The pointer is handed over directly, not as a proxy, even though this thread is in another
    // apartment.
    EXPECT_EQ(fromTable, registered);
    LONG sum = 0;
    EXPECT_EQ(fromTable->Add(1, 2, &sum), S_OK);
    EXPECT_EQ(sum, 3);
    fromTable->Release();
  });
  // The creator's reference and the one from the table are both released, so only the table's own
  // keeps the object alive until the cookie is revoked.
  EXPECT_EQ(LiveObjects(), 1);
  EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(LiveObjects(), 0);
  void* gone = reinterpret_cast<void*>(1);
  // A revoked cookie is refused and the output is cleared, so the stale value 1 cannot be taken
  // for an object.
  EXPECT_EQ(table->GetInterfaceFromGlobal(cookie, IID_ITestComServer, &gone), E_INVALIDARG);
  EXPECT_EQ(gone, nullptr);
  EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
  table->Release();
}

TEST_F(ComRegistry, GlobalTableAnswersOtherInterfacesOfTheObject) {
  RegisterServer(CLSID_TestComServer);
  IGlobalInterfaceTable* table = CreateTable();
  ITestComServer* server = CreateServer();
  DWORD cookie = 0;
  ASSERT_EQ(table->RegisterInterfaceInGlobal(server, IID_ITestComServer, &cookie), S_OK);
  IUnknown* unknown = nullptr;
  // The interface asked for need not be the one registered: the object is queried for it, and one
  // it lacks gives E_NOINTERFACE.
  EXPECT_EQ(table->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(&unknown)),
            S_OK);
  ASSERT_NE(unknown, nullptr);
  unknown->Release();
  void* factory = nullptr;
  EXPECT_EQ(table->GetInterfaceFromGlobal(cookie, IID_IClassFactory, &factory), E_NOINTERFACE);
  EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), S_OK);
  server->Release();
  EXPECT_EQ(LiveObjects(), 0);
}

TEST_F(ComRegistry, GlobalTableIsOneForEveryModule) {
  RegisterServer(CLSID_TestComServer);
  ITestComServer* server = CreateServer();
  ASSERT_NE(server, nullptr);
  DWORD cookie = 0;
  // The server registers itself from inside its own module. The cookie then works with a table
  // obtained here, which shows that both modules reach the same table.
  ASSERT_EQ(server->RegisterInGlobalTable(&cookie), S_OK);
  IGlobalInterfaceTable* table = CreateTable();
  ITestComServer* fromTable = nullptr;
  ASSERT_EQ(table->GetInterfaceFromGlobal(cookie, IID_ITestComServer,
                                          reinterpret_cast<void**>(&fromTable)),
            S_OK);
  EXPECT_EQ(fromTable, server);
  fromTable->Release();
  EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), S_OK);
  server->Release();
}

TEST(ComGuidText, TextFormRoundTrips) {
  // The text has 38 characters: 32 hex digits, 4 hyphens and 2 braces. With the terminating null
  // that makes 39, and the returned length counts the null.
  OLECHAR text[39];
  ASSERT_EQ(StringFromGUID2(IID_IConnectionPoint, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{B196B286-BAB4-101A-B69C-00AA00341D07}");
  CLSID parsed{};
  // Lower-case digits parse to the same value, although the output is upper case.
  EXPECT_EQ(CLSIDFromString(u"{b196b286-bab4-101a-b69c-00aa00341d07}", &parsed), S_OK);
  EXPECT_EQ(parsed, IID_IConnectionPoint);
  IID interfaceId{};
  EXPECT_EQ(IIDFromString(text, &interfaceId), S_OK);
  EXPECT_EQ(interfaceId, IID_IConnectionPoint);
  EXPECT_EQ(platform::GuidToString(CLSID_TestComServer), u"{6D1E2C40-91A7-4B3E-8F52-0A4C7D9E1B23}");
}

TEST(ComGuidText, BufferTooSmallWritesNothing) {
  // One short of the 39 needed: the text would fit, but its terminator would not.
  OLECHAR text[38] = {};
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, text, 38), 0);
  EXPECT_EQ(text[0], 0);
}

TEST(ComGuidText, MalformedTextIsRefused) {
  // Among the faults are missing braces, a last group one digit short, text after the closing
  // brace, a plus in place of a hyphen, and G as a digit.
  const char16_t* const refused[] = {
      u"",
      u"B196B286-BAB4-101A-B69C-00AA00341D07",
      u"{B196B286-BAB4-101A-B69C-00AA00341D0}",
      u"{B196B286-BAB4-101A-B69C-00AA00341D07}x",
      u"{B196B286+BAB4-101A-B69C-00AA00341D07}",
      u"{G196B286-BAB4-101A-B69C-00AA00341D07}",
  };
  for (const char16_t* text : refused) {
    SCOPED_TRACE(platform::Utf16ToUtf8(text));
    // Starts from a non-null GUID, so the comparison with GUID_NULL shows that a failed parse
    // clears the output.
    CLSID classId = IID_IUnknown;
    EXPECT_EQ(CLSIDFromString(text, &classId), CO_E_CLASSSTRING);
    EXPECT_EQ(classId, GUID_NULL);
    IID interfaceId{};
    // The same bad text gives a different error code from each of the two parsers.
    EXPECT_EQ(IIDFromString(text, &interfaceId), E_INVALIDARG);
  }
}

}  // namespace
