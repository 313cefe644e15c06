// The apartment-neutral server pointer against the simulated PIM server:
// where the server's objects are made, called and released for callers in
// each kind of apartment, what Open and Close do to the caller's COM
// initialisation, and the creation's failures.
#include "core/SLSrvPtr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/PlatformTestSupport.h"
#include "platform/Thread.h"
#include "platform/TimeScale.h"
#include "sim/phone/World.h"
#include "sim/servers/pim/ServerControl.h"

namespace {

// COM initialisation belongs to a thread, so a new thread gives the body a state without any
// apartment. The join before returning keeps locals captured by reference alive.
void OnNewThread(const std::function<void()>& body) { std::thread(body).join(); }

// A thread that never initialised COM counts as an implicit member of the multithreaded apartment
// while another thread keeps one alive. That case is reported as APTTYPE_CURRENT, the same as no
// apartment at all, so the tests see only what the thread joined itself.
APTTYPE ApartmentOfThisThread() {
  APTTYPE type = APTTYPE_CURRENT;
  APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
  CoGetApartmentType(&type, &qualifier);
  return qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA ? APTTYPE_CURRENT : type;
}

class ServerPointer : public platform_test::FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    sim::WorldFolder();
    control_.emplace();
  }
  void TearDown() override {
    control_.reset();
    // One test shortens time by setting the divisor. It is put back here so that later tests run
    // at normal speed even if that test ends early.
    platform::SetTimeDivisor(1);
    FreshRoot::TearDown();
  }

  // The events of objects of `type`, in order.
  std::vector<RuvSimPimObjectEvent> EventsOf(const char* type) const {
    std::vector<RuvSimPimObjectEvent> events;
    for (const RuvSimPimObjectEvent& event : control_->Events()) {
      if (std::strcmp(event.type, type) == 0) events.push_back(event);
    }
    return events;
  }

  // Goes through CallServer, so the request runs wherever the pointer keeps its server, on the
  // caller or on the worker. After Close, or after an Open that failed, ErrorBadPointer is
  // expected instead.
  static HRESULT AskContent(CPimServerPtr& pointer, uint32_t& mask) {
    return pointer.CallServer([&](IVeskPIMAccessHandler* handler) { return handler->GetSupportedContent(0, &mask); });
  }

  std::optional<sim::PimServerControl> control_;
};

TEST_F(ServerPointer, MultithreadedCallerUsesTheServerDirectly) {
  OnNewThread([&] {
    // Initialised before Open, so that Open finds the apartment already joined and has nothing of
    // its own to undo.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    const DWORD caller = GetCurrentThreadId();
    {
      CPimServerPtr pointer;
      ASSERT_EQ(pointer.Open(u"VORA-0001"), S_OK);
      EXPECT_FALSE(pointer.IsCrossApartment());
      // Its own CoInitializeEx answered S_FALSE: not its to undo.
      EXPECT_FALSE(pointer.OwnsComInitialization());
      {
        // The holders live in an inner scope and are gone before Close, so they cannot delay the
        // releases counted below.
        const CPimServerPtr::Holder first = pointer.GetInterface();
        const CPimServerPtr::Holder second = pointer.GetInterface();
        ASSERT_TRUE(first);
        EXPECT_EQ(first.Get(), second.Get());
      }
      uint32_t mask = 0;
      EXPECT_EQ(AskContent(pointer, mask), S_OK);
      EXPECT_EQ(mask, PimServerAllContents);
      EXPECT_EQ(pointer.Close(), S_OK);
      EXPECT_FALSE(pointer.GetInterface());
      EXPECT_EQ(AskContent(pointer, mask), static_cast<HRESULT>(ErrorBadPointer));
      // A second Close has nothing left to release and still succeeds.
      EXPECT_EQ(pointer.Close(), S_OK);
    }
    for (const char* type : {"Factory", "Server", "AccessHandler"}) {
      SCOPED_TRACE(type);
      const std::vector<RuvSimPimObjectEvent> events = EventsOf(type);
      // Exactly two events for each type, one for making and one for releasing: nothing was made
      // twice, and nothing outlived the pointer.
      ASSERT_EQ(events.size(), 2u);
      for (const RuvSimPimObjectEvent& event : events) {
        EXPECT_EQ(event.threadId, caller);
        EXPECT_EQ(event.apartment, APTTYPE_MTA);
      }
      EXPECT_EQ(events[0].made, 1u);
      EXPECT_EQ(events[1].made, 0u);
    }
    EXPECT_EQ(ApartmentOfThisThread(), APTTYPE_MTA);
    CoUninitialize();
  });
}

TEST_F(ServerPointer, SingleThreadedCallerHasTheServerKeptOnTheWorker) {
  OnNewThread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    const DWORD caller = GetCurrentThreadId();
    {
      CPimServerPtr pointer;
      ASSERT_EQ(pointer.Open(u"VORA-0001"), S_OK);
      // Objects made on a single-threaded caller would belong to its apartment, so here the server
      // is kept on a worker in the multithreaded one.
      EXPECT_TRUE(pointer.IsCrossApartment());
      EXPECT_FALSE(pointer.OwnsComInitialization());
      uint32_t mask = 0;
      EXPECT_EQ(AskContent(pointer, mask), S_OK);
      EXPECT_EQ(mask, PimServerAllContents);
      EXPECT_EQ(pointer.Close(), S_OK);
      EXPECT_EQ(AskContent(pointer, mask), static_cast<HRESULT>(ErrorBadPointer));
    }
    DWORD worker = 0;
    for (const char* type : {"Factory", "Server", "AccessHandler"}) {
      SCOPED_TRACE(type);
      const std::vector<RuvSimPimObjectEvent> events = EventsOf(type);
      ASSERT_EQ(events.size(), 2u);
      // The first event names the worker. The events of all three types must then carry that same
      // thread, so the objects are also released where they were made.
      if (worker == 0) worker = events[0].threadId;
      for (const RuvSimPimObjectEvent& event : events) {
        EXPECT_EQ(event.threadId, worker);
        EXPECT_NE(event.threadId, caller);
        EXPECT_EQ(event.apartment, APTTYPE_MTA);
      }
    }
    // The caller's initialisation is left as it was, single-threaded.
    EXPECT_EQ(ApartmentOfThisThread(), APTTYPE_STA);
    CoUninitialize();
  });
}

TEST_F(ServerPointer, CloseOnAnotherThreadLeavesTheOpenersApartmentAlone) {
  CPimServerPtr pointer;
  std::thread opener;
  // Two events keep the opener alive across the Close made elsewhere. If it simply ended, its
  // apartment could no longer be inspected.
  HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  APTTYPE openerAfterClose = APTTYPE_NA;
  opener = std::thread([&] {
    // The opener joins no apartment of its own: Open's initialisation is the first.
    EXPECT_EQ(pointer.Open(u"VORA-0001"), S_OK);
    EXPECT_TRUE(pointer.OwnsComInitialization());
    SetEvent(opened);
    WaitForSingleObject(closed, INFINITE);
    openerAfterClose = ApartmentOfThisThread();
    // Balances the initialisation that Open made on this thread. CoUninitialize acts on the
    // calling thread only, so the Close on the other thread could not do this.
    CoUninitialize();
  });
  ASSERT_EQ(WaitForSingleObject(opened, INFINITE), WAIT_OBJECT_0);
  OnNewThread([&] {
    EXPECT_EQ(pointer.Close(), S_OK);
    // The closing thread never joined an apartment. Close must neither leave it in one nor
    // uninitialise COM on it.
    EXPECT_EQ(ApartmentOfThisThread(), APTTYPE_CURRENT);
  });
  SetEvent(closed);
  opener.join();
  EXPECT_EQ(openerAfterClose, APTTYPE_MTA);
  CloseHandle(opened);
  CloseHandle(closed);
}

TEST_F(ServerPointer, CreationSlowerThanTheWaitIsNeverUsed) {
  // Divides waiting times by 1000, so the 10-second wait for the creation takes about 10 ms.
  platform::SetTimeDivisor(1000);
  // Far longer than the 10-second wait, in the same shortened time.
  control_->CreationDelay(600000);
  OnNewThread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
      CPimServerPtr pointer;
      EXPECT_EQ(pointer.Open(u"VORA-0001"), static_cast<HRESULT>(ErrorComCreate));
      uint32_t mask = 0;
      EXPECT_EQ(AskContent(pointer, mask), static_cast<HRESULT>(ErrorBadPointer));
      pointer.Close();
      // Asked again after Close, as the creation may have finished in the meantime: a late server
      // must not become usable.
      EXPECT_EQ(AskContent(pointer, mask), static_cast<HRESULT>(ErrorBadPointer));
    }
    // The late creation finished and was released, on the worker.
    const std::vector<RuvSimPimObjectEvent> server = EventsOf("Server");
    // Read without any waiting, so the late creation has to be finished and released by the time
    // the pointer's scope ends.
    ASSERT_EQ(server.size(), 2u);
    EXPECT_EQ(server[0].threadId, server[1].threadId);
    EXPECT_NE(server[0].threadId, GetCurrentThreadId());
    EXPECT_EQ(EventsOf("AccessHandler").size(), 2u);
    CoUninitialize();
  });
}

TEST_F(ServerPointer, SessionThatCannotBeQueriedEndsTheCreation) {
  // The failure comes after the server object exists but before its access handler is made. Hence
  // the checks below: no handler events, while the server has been made and released again.
  control_->Inject("SessionQuery", E_NOINTERFACE);
  OnNewThread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
      CPimServerPtr pointer;
      EXPECT_EQ(pointer.Open(u"VORA-0001"), E_NOINTERFACE);
      EXPECT_FALSE(pointer.GetInterface());
    }
    EXPECT_TRUE(EventsOf("AccessHandler").empty());
    const std::vector<RuvSimPimObjectEvent> server = EventsOf("Server");
    ASSERT_EQ(server.size(), 2u);
    EXPECT_EQ(server[1].made, 0u);
    CoUninitialize();
  });
}

TEST_F(ServerPointer, EmptySerialCreatesTheServerWithoutADevice) {
  OnNewThread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // The cast gives both entries the type const char16_t*; a bare nullptr would keep the list's
    // element type from being deduced. Null and the empty text must behave alike.
    for (const char16_t* serial : {u"", static_cast<const char16_t*>(nullptr)}) {
      CPimServerPtr pointer;
      EXPECT_EQ(pointer.Open(serial), S_OK);
      uint32_t mask = 0;
      EXPECT_EQ(AskContent(pointer, mask), S_OK);
    }
    // A device the server does not know, and a feature phone, are refused.
    for (const char16_t* serial : {u"NO-SUCH-PHONE", u"QEL-0001"}) {
      CPimServerPtr pointer;
      // Only failure is required, not a particular code, as the two serials may be refused for
      // different reasons.
      EXPECT_TRUE(FAILED(pointer.Open(serial)));
      EXPECT_FALSE(pointer.GetInterface());
    }
    CoUninitialize();
  });
}

}  // namespace
