/*
 * Checks the pointer sets of CSetBase and CNotificationBase, and the critical section lock that
 * CAutoLock holds for a scope. Addresses of local integers stand for callbacks and listeners, and
 * a walk over a set hands each member to a function in address order. The threaded tests cover
 * registration while another thread delivers, and removal that must wait for a delivery in
 * progress. Removal from inside a walk on the same thread is the exception: it takes effect at
 * once.
 */
#include "core/NotificationBase.h"
#include "core/SetBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RuvResultCodes.h"
#include "tests/core/TestEvent.h"

namespace {

using Registry = CNotificationBase::Registry;

// Keeps the order of the walk, so comparing the result checks order and duplicates as well as
// membership.
std::vector<void*> Members(CNotificationBase& base, Registry registry) {
  std::vector<void*> members;
  base.ForEachRegistered(registry, [&](void* member) { members.push_back(member); });
  return members;
}

std::vector<void*> Callbacks(CSetBase& set) {
  std::vector<void*> members;
  set.ForEachCallback([&](void* member) { members.push_back(member); });
  return members;
}

TEST(SetBase, AddAndRemoveFollowTheSetRules) {
  CSetBase set;
  int a = 0;
  int b = 0;
  // Null is refused for adding and removing alike, and the refused calls leave the set empty.
  EXPECT_EQ(set.AddCallback(nullptr), ErrorBadArgument);
  EXPECT_EQ(set.AddListener(nullptr), ErrorBadArgument);
  EXPECT_EQ(set.RemoveCallback(nullptr), ErrorBadArgument);
  EXPECT_EQ(set.RemoveListener(nullptr), ErrorBadArgument);
  EXPECT_TRUE(Callbacks(set).empty());

  EXPECT_EQ(set.AddCallback(&b), ResultOk);
  EXPECT_EQ(set.AddCallback(&a), ResultOk);
  EXPECT_EQ(set.AddCallback(&a), ResultOk);
  // The relative addresses of two separate locals are not fixed, so the expected order is
  // computed. &a was added twice but appears once.
  std::vector<void*> expected = {std::min<void*>(&a, &b), std::max<void*>(&a, &b)};
  EXPECT_EQ(Callbacks(set), expected);

  EXPECT_EQ(set.RemoveCallback(&a), ResultOk);
  // Removing a member that is already gone still succeeds, so callers need not track whether they
  // removed it before.
  EXPECT_EQ(set.RemoveCallback(&a), ResultOk);
  EXPECT_EQ(Callbacks(set), std::vector<void*>{&b});

  // The listener set is apart from the callback set.
  EXPECT_EQ(set.AddListener(&a), ResultOk);
  std::vector<void*> listeners;
  set.ForEachListener([&](void* member) { listeners.push_back(member); });
  EXPECT_EQ(listeners, std::vector<void*>{&a});
  EXPECT_EQ(Callbacks(set), std::vector<void*>{&b});
}

TEST(NotificationBase, SetsAreKeptApartAndWalkedInAddressOrder) {
  CNotificationBase base;
  int members[3] = {};
  for (int& member : members) base.Register(Registry::Listeners, &member);
  // A repeated registration adds nothing: four calls for listeners leave three members.
  base.Register(Registry::Listeners, &members[1]);
  base.Register(Registry::Callbacks, &members[2]);
  EXPECT_EQ(Members(base, Registry::Listeners), (std::vector<void*>{&members[0], &members[1], &members[2]}));
  EXPECT_EQ(Members(base, Registry::Callbacks), std::vector<void*>{&members[2]});
  EXPECT_TRUE(Members(base, Registry::Interfaces).empty());
  base.Unregister(Registry::Listeners, &members[1]);
  // This address was never in the Interfaces set. The call must change nothing there, nor touch
  // the listeners.
  base.Unregister(Registry::Interfaces, &members[1]);
  EXPECT_EQ(Members(base, Registry::Listeners), (std::vector<void*>{&members[0], &members[2]}));
}

// A member that unregisters itself or a later member from inside the walk, on
// the walking thread, neither breaks the walk nor is called after its removal.
TEST(NotificationBase, RemovalFromInsideTheWalkIsSafe) {
  CNotificationBase base;
  int members[3] = {};
  for (int& member : members) base.Register(Registry::Callbacks, &member);
  std::vector<void*> called;
  // Unregister is called here by the thread that is delivering, so it must not wait for that
  // delivery to end; it would wait for itself. Of three members, the first removes itself and the
  // second, which leaves two calls.
  base.ForEachRegistered(Registry::Callbacks, [&](void* member) {
    called.push_back(member);
    if (member == &members[0]) {
      base.Unregister(Registry::Callbacks, &members[0]);
      base.Unregister(Registry::Callbacks, &members[1]);
    }
  });
  EXPECT_EQ(called, (std::vector<void*>{&members[0], &members[2]}));
}

// Listeners come and go on one thread while another delivers to them.
TEST(NotificationBase, RegistrationDuringDeliveryOnAnotherThreadIsSafe) {
  CNotificationBase base;
  // Sized once and not resized afterwards, so the registered addresses stay valid while the other
  // thread uses them.
  std::vector<int> listeners(16);
  std::atomic<bool> done{false};
  std::atomic<int> calls{0};
  std::thread deliverer([&] {
    while (!done.load()) {
      base.ForEachRegistered(Registry::Listeners, [&](void* member) {
        *static_cast<int*>(member) += 1;
        calls.fetch_add(1);
      });
    }
  });
  for (int round = 0; round < 2000; ++round) {
    int& listener = listeners[round % listeners.size()];
    base.Register(Registry::Listeners, &listener);
    // Every third round removes a slot, stepping by one: round 0 removes slot 0, round 3 slot 1,
    // round 48 slot 0 again. Some of these removals hit slots that are registered at that moment,
    // others slots that are not.
    if (round % 3 == 0) base.Unregister(Registry::Listeners, &listeners[(round / 3) % listeners.size()]);
  }
  done.store(true);
  deliverer.join();
  // The last 16 rounds register every slot once and remove only five times, so at least 11
  // listeners remain whatever the timing.
  EXPECT_FALSE(Members(base, Registry::Listeners).empty());
}

// An unregister that returns guarantees its member is no longer being called:
// it waits for a delivery in progress on another thread.
TEST(NotificationBase, UnregisterWaitsForTheDeliveryInProgress) {
  CNotificationBase base;
  int listener = 0;
  base.Register(Registry::Listeners, &listener);
  test::Event inCall;
  test::Event release;
  test::Event unregistering;
  std::vector<std::string> order;
  CRITICAL_SECTION* orderLock = base.NotificationLock();
  std::thread deliverer([&] {
    base.ForEachRegistered(Registry::Listeners, [&](void*) {
      inCall.Set();
      // Holds the delivery open inside the member's call until the remover has started.
      ASSERT_TRUE(release.Wait());
      order.push_back("call returns");
    });
  });
  ASSERT_TRUE(inCall.Wait());
  std::thread remover([&] {
    // Set before the call, since a blocked Unregister could not signal. The release may thus come
    // before Unregister is entered, but both interleavings must give the same order.
    unregistering.Set();
    base.Unregister(Registry::Listeners, &listener);
    CAutoLock hold(orderLock);
    order.push_back("unregistered");
  });
  ASSERT_TRUE(unregistering.Wait());
  release.Set();
  deliverer.join();
  remover.join();
  EXPECT_EQ(order, (std::vector<std::string>{"call returns", "unregistered"}));
  EXPECT_TRUE(Members(base, Registry::Listeners).empty());
}

// Whether another thread can enter the section at this moment.
bool EnterableElsewhere(CRITICAL_SECTION* section) {
  bool entered = false;
  // A critical section lets its owner enter again, so a try on the calling thread would succeed
  // even while it is held. Only another thread can tell, and trying instead of entering keeps it
  // from blocking.
  std::thread other([&] {
    entered = TryEnterCriticalSection(section) != FALSE;
    if (entered) LeaveCriticalSection(section);
  });
  other.join();
  return entered;
}

TEST(AutoLock, HoldsItsSectionForItsScopeAndANullSectionNotAtAll) {
  core::CriticalSection section;
  {
    CAutoLock outer(section.Native());
    EXPECT_FALSE(EnterableElsewhere(section.Native()));
    {
      // The section is re-entrant for the thread that holds it.
      CAutoLock inner(section.Native());
    }
    EXPECT_FALSE(EnterableElsewhere(section.Native())) << "the inner scope's end left the outer one's hold";
  }
  EXPECT_TRUE(EnterableElsewhere(section.Native()));
  {
    // A null section means no locking: the scope neither enters nor leaves anything.
    CAutoLock nothing(nullptr);
    EXPECT_TRUE(EnterableElsewhere(section.Native()));
  }
}

TEST(AutoLock, InitialisedSectionExcludesOtherThreads) {
  CRITICAL_SECTION section;
  // The raw section must be initialised before its first use and deleted only after the last
  // leave, which is why the delete closes the test.
  ASSERT_EQ(InitCriticalSection(&section), ResultOk);
  EnterCriticalSection(&section);
  EXPECT_FALSE(EnterableElsewhere(&section));
  LeaveCriticalSection(&section);
  EXPECT_TRUE(EnterableElsewhere(&section));
  DeleteCriticalSection(&section);
}

}  // namespace
