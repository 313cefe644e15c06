#include "core/HandleBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RuvResultCodes.h"
#include "core/HandleCalls.h"

namespace {

using core::HandleKind;

// A PIM-family handle that checks its own validity from inside its
// constructor and destructor, where derived code runs.
class ProbedPimHandler : public CHandleBase {
 public:
  ProbedPimHandler(bool& validInConstructor, bool& validInDestructor)
      : CHandleBase(HandleKind::PimHandler), validInDestructor_(validInDestructor) {
    validInConstructor = IsValidPimDeHandle(this);
  }
  ~ProbedPimHandler() override { validInDestructor_ = IsValidPimDeHandle(this); }

 private:
  bool& validInDestructor_;
};

class Session;

// A find handle that its session deletes when the session's notifications
// stop; deleted first, it leaves its session's list.
class Find : public CHandleBaseIE {
 public:
  Find(Session& session, int& deleted) : CHandleBaseIE(HandleKind::FileFind), session_(session), deleted_(deleted) {}
  ~Find() override;

 private:
  Session& session_;
  int& deleted_;
};

class Session : public CHandleBaseIE {
 public:
  Session(int& stops, int& deleted) : CHandleBaseIE(HandleKind::FileFindingSession), stops_(stops), deleted_(deleted) {}
  ~Session() override {
    DeleteFinds();
    ++deleted_;
  }
  Find* OpenFind() { return *finds_.insert(new Find(*this, deleted_)).first; }
  void Forget(Find* find) { finds_.erase(find); }
  uint32_t StopNotifications() override {
    ++stops_;
    DeleteFinds();
    return 0;
  }

 private:
  void DeleteFinds() {
    while (!finds_.empty()) delete *finds_.begin();
  }

  std::set<Find*> finds_;
  int& stops_;
  int& deleted_;
};

Find::~Find() {
  session_.Forget(this);
  ++deleted_;
}

class FolderSync : public CHandleBase2 {};

TEST(HandleSets, HandleIsValidExactlyForTheObjectsLifetime) {
  bool validInConstructor = false;
  bool validInDestructor = false;
  auto* handler = new ProbedPimHandler(validInConstructor, validInDestructor);
  void* handle = handler;
  EXPECT_TRUE(validInConstructor);
  EXPECT_TRUE(IsValidPimDeHandle(handle));
  EXPECT_TRUE(IsValidPimDeHandle(handle, HandleKind::PimHandler));
  delete handler;
  // The derived destructor still runs on a live handle; afterwards the old
  // value is refused although the caller may still hold it.
  EXPECT_TRUE(validInDestructor);
  EXPECT_FALSE(IsValidPimDeHandle(handle));
}

TEST(HandleSets, HandleOfAnotherKindOrFamilyIsRefused) {
  int stops = 0;
  int deleted = 0;
  Session session(stops, deleted);
  Find* find = session.OpenFind();
  EXPECT_TRUE(IsValidIEHandle(&session, HandleKind::FileFindingSession));
  EXPECT_FALSE(IsValidIEHandle(&session, HandleKind::FileFind));
  EXPECT_TRUE(IsValidIEHandle(find, HandleKind::FileFind));
  EXPECT_FALSE(IsValidIEHandle(find, HandleKind::FileFindingSession));
  // Alive, but in another family's set.
  EXPECT_FALSE(IsValidPimDeHandle(&session));
  EXPECT_FALSE(IsValidFolderSyncHandle(find));
  EXPECT_FALSE(CAHandleSet().Contains(&session));
}

TEST(HandleSets, NullAndStrayValuesAreNotHandles) {
  FolderSync sync;
  EXPECT_FALSE(IsValidPimDeHandle(nullptr));
  EXPECT_FALSE(IsValidIEHandle(nullptr));
  EXPECT_FALSE(IsValidFolderSyncHandle(nullptr));
  // An address inside a live object, or any made-up value, is never read.
  EXPECT_FALSE(IsValidFolderSyncHandle(reinterpret_cast<char*>(&sync) + 1));
  EXPECT_FALSE(IsValidFolderSyncHandle(reinterpret_cast<void*>(uintptr_t{0x10})));
  EXPECT_TRUE(IsValidFolderSyncHandle(&sync));
}

TEST(HandleSets, FolderSyncHandleKeepsItsSetBase) {
  void* handle = nullptr;
  {
    FolderSync sync;
    handle = &sync;
    int callback = 0;
    EXPECT_EQ(sync.AddCallback(&callback), ResultOk);
    EXPECT_TRUE(IsValidFolderSyncHandle(handle));
  }
  EXPECT_FALSE(IsValidFolderSyncHandle(handle));
}

TEST(HandleSets, CloseAllStopsAndDeletesEveryHandleWhateverItsOrder) {
  int stops = 0;
  int deleted = 0;
  auto* first = new Session(stops, deleted);
  auto* second = new Session(stops, deleted);
  std::vector<void*> handles = {first, second, first->OpenFind(), first->OpenFind(), second->OpenFind()};
  ASSERT_EQ(IEHandleSet().Count(), 5u);

  CloseAllIEHandles();

  EXPECT_EQ(deleted, 5);
  EXPECT_EQ(stops, 2);
  EXPECT_EQ(IEHandleSet().Count(), 0u);
  for (void* handle : handles) EXPECT_FALSE(IsValidIEHandle(handle));
  CloseAllIEHandles();
  EXPECT_EQ(deleted, 5);
}

// Opening, closing and checking handles of one family on several threads at
// once leaves the set consistent.
TEST(HandleSets, ConcurrentOpenCloseAndLookupsStayConsistent) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < kRounds; ++round) {
        FolderSync sync;
        if (!IsValidFolderSyncHandle(&sync)) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_EQ(FolderSyncHandleSet().Count(), 0u);
}

// A PIM-family handle that says when it is deleted and on which thread.
class Tracked : public CHandleBase {
 public:
  explicit Tracked(std::atomic<std::thread::id>& deletedOn) : CHandleBase(HandleKind::PimHandler), deletedOn_(deletedOn) {}
  ~Tracked() override { deletedOn_.store(std::this_thread::get_id()); }

 private:
  std::atomic<std::thread::id>& deletedOn_;
};

void RetireWithDelete(Tracked* handle) {
  PimDeHandleSet().Retire(handle, [handle] { delete handle; });
}

TEST(HandleCalls, CloseMadeInsideACallRunsWhenTheLastCallLeaves) {
  std::atomic<std::thread::id> deletedOn{};
  auto* handle = new Tracked(deletedOn);
  {
    core::HandleCall outer(PimDeHandleSet(), handle, {HandleKind::PimHandler});
    {
      core::HandleCall inner(PimDeHandleSet(), handle, {HandleKind::PimHandler});
      RetireWithDelete(handle);
      // Out of the set at once: no further call enters.
      EXPECT_FALSE(IsValidPimDeHandle(handle));
      EXPECT_THROW(core::HandleCall(PimDeHandleSet(), handle, {HandleKind::PimHandler}), uint32_t);
      EXPECT_FALSE(core::Delivery(PimDeHandleSet(), handle).Entered());
      EXPECT_FALSE(PimDeHandleSet().Take(handle));
    }
    EXPECT_EQ(deletedOn.load(), std::thread::id{}) << "deleted under a call";
  }
  EXPECT_EQ(deletedOn.load(), std::this_thread::get_id());
}

TEST(HandleCalls, CloseThatFallsToADeliveryRunsOnAThreadOfItsOwn) {
  std::atomic<std::thread::id> deletedOn{};
  auto* handle = new Tracked(deletedOn);
  {
    const core::Delivery delivery(PimDeHandleSet(), handle);
    ASSERT_TRUE(delivery.Entered());
    core::HandleCall close(PimDeHandleSet(), handle, {HandleKind::PimHandler});
    RetireWithDelete(handle);
  }
  // The close counts as a call in progress until it is done.
  while (PimDeHandleSet().CallsInProgressElsewhere() != 0) std::this_thread::yield();
  EXPECT_NE(deletedOn.load(), std::thread::id{});
  EXPECT_NE(deletedOn.load(), std::this_thread::get_id());
}

TEST(HandleCalls, OwnerClosesOnlyAfterWhatItOwns) {
  std::vector<std::string> order;
  std::atomic<std::thread::id> unused{};
  auto* owner = new Tracked(unused);
  auto* owned = new Tracked(unused);
  PimDeHandleSet().SetOwner(owned, owner);
  {
    core::HandleCall call(PimDeHandleSet(), owned, {HandleKind::PimHandler});
    {
      core::HandleCall closing(PimDeHandleSet(), owner, {HandleKind::PimHandler});
      PimDeHandleSet().Retire(owner, [&] {
        order.push_back("owner");
        delete owner;
      });
    }
    // The owner's close waits for the call inside what it owns; that call
    // still works, but no new one enters the owned object.
    EXPECT_TRUE(order.empty());
    EXPECT_THROW(core::HandleCall(PimDeHandleSet(), owned, {HandleKind::PimHandler}), uint32_t);
    PimDeHandleSet().Retire(owned, [&] {
      order.push_back("owned");
      delete owned;
    });
  }
  EXPECT_EQ(order, (std::vector<std::string>{"owned", "owner"}));
  EXPECT_EQ(PimDeHandleSet().Count(), 0u);
}

// A close-all made while an open is still making its objects closes them
// only once the open is done with them, whatever they delete meanwhile.
TEST(HandleCalls, CloseAllDuringAnOpenClosesItsObjectsWhenTheOpenEnds) {
  int stops = 0;
  int deleted = 0;
  void* handle = nullptr;
  {
    const core::OpenCall opening(IEHandleSet());
    auto* session = new Session(stops, deleted);
    session->OpenFind();
    handle = session;
    CloseAllIEHandles();
    EXPECT_EQ(deleted, 0) << "deleted under the open";
    EXPECT_FALSE(IsValidIEHandle(handle));
  }
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(IEHandleSet().Count(), 0u);
  EXPECT_EQ(IEHandleSet().CallsInProgressElsewhere(), 0u);
}

// An open that fails deletes what it made: no call of it is left behind for
// a terminate to wait for.
TEST(HandleCalls, AFailedOpenLeavesNoCallBehind) {
  std::atomic<std::thread::id> unused{};
  auto* owner = new Tracked(unused);
  {
    const core::OpenCall opening(PimDeHandleSet());
    auto* made = new Tracked(unused);
    PimDeHandleSet().SetOwner(made, owner);
    delete made;
  }
  uint32_t elsewhere = 0xFFFFFFFF;
  std::thread([&] { elsewhere = PimDeHandleSet().CallsInProgressElsewhere(); }).join();
  EXPECT_EQ(elsewhere, 0u);
  ASSERT_TRUE(PimDeHandleSet().Take(owner));
  delete owner;
}

// An object an open makes for an owner counts inside the owner from then on:
// the owner's close waits for the open too.
TEST(HandleCalls, AnOwnersCloseWaitsForTheOpenOfWhatItOwns) {
  std::atomic<std::thread::id> unused{};
  auto* owner = new Tracked(unused);
  Tracked* made = nullptr;
  bool ownerDeleted = false;
  {
    const core::OpenCall opening(PimDeHandleSet());
    made = new Tracked(unused);
    PimDeHandleSet().SetOwner(made, owner);
    {
      core::HandleCall closing(PimDeHandleSet(), owner, {HandleKind::PimHandler});
      EXPECT_EQ(PimDeHandleSet().CallsOnThisThreadInside(owner), 2u);
      EXPECT_TRUE(PimDeHandleSet().Retire(owner, [&] {
        ownerDeleted = true;
        delete owner;
      }));
      EXPECT_FALSE(PimDeHandleSet().Retire(owner, [] {})) << "retired twice";
    }
    EXPECT_FALSE(ownerDeleted);
  }
  EXPECT_TRUE(ownerDeleted);
  ASSERT_TRUE(PimDeHandleSet().Take(made));
  delete made;
}

// A call made while the thread ends, after the thread's own objects are gone
// (as a caller's global that closes its handle at exit does on the main
// thread), is counted like any other.
struct CallAtThreadEnd {
  Tracked* handle = nullptr;
  uint32_t elsewhere = 0xFFFFFFFF;
  uint32_t* seen = nullptr;
  ~CallAtThreadEnd() {
    {
      core::HandleCall call(PimDeHandleSet(), handle, {HandleKind::PimHandler});
      elsewhere = PimDeHandleSet().CallsInProgressElsewhere();
    }
    *seen = elsewhere;
  }
};

TEST(HandleCalls, ACallAfterTheThreadsObjectsAreGoneIsCounted) {
  std::atomic<std::thread::id> unused{};
  auto* handle = new Tracked(unused);
  uint32_t seen = 0xFFFFFFFF;
  std::thread([&] {
    // Made before the thread's first call, so destroyed after its table.
    thread_local CallAtThreadEnd late;
    late.handle = handle;
    late.seen = &seen;
    core::HandleCall call(PimDeHandleSet(), handle, {HandleKind::PimHandler});
  }).join();
  EXPECT_EQ(seen, 0u);
  ASSERT_TRUE(PimDeHandleSet().Take(handle));
  delete handle;
}

}  // namespace
