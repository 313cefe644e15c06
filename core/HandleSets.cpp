#include "core/HandleSets.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "RuvResultCodes.h"
#include "core/ComApartment.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

namespace core {

namespace {

// What this thread has inside the sets: its calls in each set, its calls
// inside each member (an owner counting those inside what it owns), and the
// members that the opens under way on it have put into their sets.
struct ThreadCalls {
  using MemberKey = std::pair<const HandleSet*, const void*>;
  struct Open {
    const HandleSet* set;
    std::vector<const void*> members;
  };

  std::map<const HandleSet*, uint32_t> perSet;
  std::map<MemberKey, uint32_t> perMember;
  std::vector<Open> opens;

  bool Idle() const {
    const bool noCalls = std::all_of(perSet.begin(), perSet.end(), [](const auto& entry) { return entry.second == 0; });
    return noCalls && perMember.empty() && opens.empty();
  }
  void CountUp(const HandleSet* set, const void* address, uint32_t calls = 1) { perMember[{set, address}] += calls; }
  void CountDown(const HandleSet* set, const void* address) {
    const auto found = perMember.find({set, address});
    if (found != perMember.end() && --found->second == 0) perMember.erase(found);
  }
  uint32_t Inside(const HandleSet* set, const void* address) const {
    const auto found = perMember.find({set, address});
    return found == perMember.end() ? 0 : found->second;
  }
  // The innermost open of `set` under way on this thread, or null.
  Open* OpenOf(const HandleSet* set) {
    for (auto open = opens.rbegin(); open != opens.rend(); ++open) {
      if (open->set == set) return &*open;
    }
    return nullptr;
  }
};

// A thread's objects go before the process's statics, and a static's
// destructor may still close or terminate (a caller's global that ends its
// connection). Such a late call gets a table of its own, which is never freed:
// it comes only while the thread or the process ends, and goes once its calls
// have left.
thread_local bool threadCallsGone = false;
struct ThreadCallsHolder {
  ThreadCalls calls;
  ~ThreadCallsHolder() { threadCallsGone = true; }
};
thread_local ThreadCallsHolder threadCalls;
thread_local ThreadCalls* lateThreadCalls = nullptr;

ThreadCalls& CallsOnThisThread() {
  if (!threadCallsGone) return threadCalls.calls;
  if (lateThreadCalls == nullptr) lateThreadCalls = new ThreadCalls;
  return *lateThreadCalls;
}

// The same for a look only: null when the thread has no table any more.
const ThreadCalls* CallsOnThisThreadIfAny() { return threadCallsGone ? lateThreadCalls : &threadCalls.calls; }

void ForgetLateCallsWhenIdle() {
  if (lateThreadCalls != nullptr && lateThreadCalls->Idle()) delete std::exchange(lateThreadCalls, nullptr);
}

// One call fewer of `set` on this thread, inside `address` and its `owner`.
void CountDownOnThisThread(const HandleSet* set, const void* address, const void* owner) {
  ThreadCalls& calls = CallsOnThisThread();
  --calls.perSet[set];
  calls.CountDown(set, address);
  if (owner != nullptr) calls.CountDown(set, owner);
  ForgetLateCallsWhenIdle();
}

DWORD RunWork(LPVOID parameter) {
  const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(parameter));
  const ComApartment apartment;
  (*work)();
  return 0;
}

// The closes left to the end of a delivery, from their close call until
// they have run, and the threads that closes run apart on, from their start
// until someone has waited for them (those that have ended are let go at
// each new start).
class ApartCloses {
 public:
  void Defer() {
    std::lock_guard hold(lock_);
    ++deferred_;
  }
  void DeferredEnded() {
    std::lock_guard hold(lock_);
    --deferred_;
    changed_.notify_all();
  }
  void Add(HANDLE thread) {
    std::lock_guard hold(lock_);
    std::erase_if(threads_, [](HANDLE running) {
      if (WaitForSingleObject(running, 0) != WAIT_OBJECT_0) return false;
      CloseHandle(running);
      return true;
    });
    threads_.push_back(thread);
  }
  // Waits for them all, and for those that they start meanwhile. A delivery
  // that never returns would hold its close, and with it the caller, for
  // ever: such closes are waited for as long as the library waits for any
  // thread to stop, then given up.
  void AwaitAll() {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      std::vector<HANDLE> started;
      {
        std::unique_lock hold(lock_);
        changed_.wait_until(hold, giveUp, [this] { return deferred_ == 0; });
        started.swap(threads_);
      }
      if (started.empty()) return;
      for (HANDLE thread : started) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
      }
    }
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  uint32_t deferred_ = 0;
  std::vector<HANDLE> threads_;
};

// Never destroyed, like the sets: a close may start a thread while the
// process's statics go.
ApartCloses& ClosesApart() {
  static ApartCloses& closes = *new ApartCloses;
  return closes;
}

// Waits for the closes run apart once more when the process ends: registered
// at the first such close, it runs before the statics that were made before
// it (the simulated phones' and the library's own) are destroyed.
void AwaitClosesApartAtExit() {
  static const bool registered = std::atexit([] { core::AwaitClosesApart(); }) == 0;
  static_cast<void>(registered);
}

}  // namespace

void HandleSet::Insert(void* address, HandleKind kind) {
  CAutoLock hold(lock_.Native());
  const auto [member, inserted] = members_.try_emplace(address, Member{kind, 0, false, nullptr, nullptr});
  if (!inserted || CallsOnThisThreadIfAny() == nullptr) return;
  ThreadCalls::Open* open = CallsOnThisThread().OpenOf(this);
  if (open == nullptr) return;
  CountCall(address, member->second);
  open->members.push_back(address);
}

void HandleSet::Erase(const void* address) {
  std::function<void()> due;
  {
    CAutoLock hold(lock_.Native());
    const auto found = members_.find(address);
    if (found == members_.end()) return;
    const void* owner = found->second.owner;
    members_.erase(found);
    if (!ForgetOpenLocked(address)) return;
    // The open's call is gone with its object; what it counted in the owner
    // goes too.
    if (owner != nullptr) due = DropLocked(owner);
    CountDownOnThisThread(this, address, owner);
  }
  if (due) due();
  calls_.fetch_sub(1);
}

bool HandleSet::ForgetOpenLocked(const void* address) {
  if (CallsOnThisThreadIfAny() == nullptr) return false;
  ThreadCalls::Open* open = CallsOnThisThread().OpenOf(this);
  if (open == nullptr) return false;
  const auto found = std::find(open->members.begin(), open->members.end(), address);
  if (found == open->members.end()) return false;
  open->members.erase(found);
  return true;
}

bool HandleSet::IsLive(const void* address) const {
  const auto found = members_.find(address);
  return found != members_.end() && !found->second.retired;
}

bool HandleSet::Contains(const void* address) {
  CAutoLock hold(lock_.Native());
  return IsLive(address);
}

bool HandleSet::Contains(const void* address, HandleKind kind) {
  CAutoLock hold(lock_.Native());
  return IsLive(address) && members_.at(address).kind == kind;
}

size_t HandleSet::Count() {
  CAutoLock hold(lock_.Native());
  size_t live = 0;
  for (const auto& [address, member] : members_) live += member.retired ? 0 : 1;
  return live;
}

bool HandleSet::Take(const void* address) {
  CAutoLock hold(lock_.Native());
  const auto found = members_.find(address);
  if (found == members_.end() || found->second.retired || found->second.calls != 0) return false;
  members_.erase(found);
  return true;
}

void HandleSet::SetOwner(const void* owned, const void* owner) {
  CAutoLock hold(lock_.Native());
  const auto found = members_.find(owned);
  const auto owning = members_.find(owner);
  if (found == members_.end() || owning == members_.end()) return;
  found->second.owner = owner;
  // Calls already inside (the open that makes the member) leave the owner
  // too when they leave.
  owning->second.calls += found->second.calls;
  ThreadCalls& calls = CallsOnThisThread();
  calls.CountUp(this, owner, calls.Inside(this, owned));
}

void HandleSet::BeginOpen() {
  CAutoLock hold(lock_.Native());
  CallsOnThisThread().opens.push_back({this, {}});
}

void HandleSet::EndOpen() {
  // One member at a time, so that a close run here which deletes another
  // member of the open (a connection its operations) drops that one's call
  // with it, and no address is left twice.
  for (;;) {
    const void* address = nullptr;
    {
      CAutoLock hold(lock_.Native());
      ThreadCalls& calls = CallsOnThisThread();
      ThreadCalls::Open* open = calls.OpenOf(this);
      if (open == nullptr) return;
      if (open->members.empty()) {
        calls.opens.erase(calls.opens.begin() + (open - calls.opens.data()));
        ForgetLateCallsWhenIdle();
        return;
      }
      address = open->members.back();
      open->members.pop_back();
    }
    Leave(address, false);
  }
}

void HandleSet::CountCall(const void* address, Member& member) {
  ThreadCalls& calls = CallsOnThisThread();
  ++member.calls;
  calls.CountUp(this, address);
  if (member.owner != nullptr) {
    const auto owner = members_.find(member.owner);
    if (owner != members_.end()) ++owner->second.calls;
    calls.CountUp(this, member.owner);
  }
  calls_.fetch_add(1);
  ++calls.perSet[this];
}

HandleKind HandleSet::EnterCall(const void* address, std::initializer_list<HandleKind> kinds) {
  CAutoLock hold(lock_.Native());
  if (address == nullptr || !IsLive(address)) throw uint32_t{ErrorBadHandle};
  Member& member = members_.at(address);
  bool wanted = false;
  for (HandleKind kind : kinds) wanted = wanted || kind == member.kind;
  if (!wanted) throw uint32_t{ErrorBadHandle};
  if (member.owner != nullptr && !IsLive(member.owner)) throw uint32_t{ErrorBadHandle};
  CountCall(address, member);
  return member.kind;
}

bool HandleSet::EnterDelivery(const void* address) {
  CAutoLock hold(lock_.Native());
  if (!IsLive(address)) return false;
  Member& member = members_.at(address);
  if (member.owner != nullptr && !IsLive(member.owner)) return false;
  CountCall(address, member);
  return true;
}

std::function<void()> HandleSet::DropLocked(const void* address) {
  const auto found = members_.find(address);
  if (found == members_.end()) return {};
  Member& member = found->second;
  const void* owner = member.owner;
  if (--member.calls != 0 || !member.retired) return owner != nullptr ? DropLocked(owner) : nullptr;
  // The member stays, retired, until its close has deleted it, so that no
  // other close takes it meanwhile.
  return [this, owner, close = std::exchange(member.close, nullptr)] {
    if (close) close();
    if (owner == nullptr) return;
    std::function<void()> next;
    {
      CAutoLock hold(lock_.Native());
      next = DropLocked(owner);
    }
    if (next) next();
  };
}

void HandleSet::Leave(const void* address, bool delivery) {
  std::function<void()> due;
  {
    CAutoLock hold(lock_.Native());
    const auto found = members_.find(address);
    const void* owner = found == members_.end() ? nullptr : found->second.owner;
    due = DropLocked(address);
    CountDownOnThisThread(this, address, owner);
  }
  if (due) {
    if (delivery) {
      RunApart(std::move(due));
    } else {
      due();
    }
  }
  // Counted down only now, so that a terminate waiting for the calls does
  // not close what this close is still deleting.
  calls_.fetch_sub(1);
}

void HandleSet::RunApart(std::function<void()> work) {
  calls_.fetch_add(1);
  auto owned = std::make_unique<std::function<void()>>([this, work = std::move(work)] {
    work();
    calls_.fetch_sub(1);
  });
  const HANDLE thread = CreateThread(nullptr, 0, &RunWork, owned.get(), 0, nullptr);
  if (thread == nullptr) {
    // Without a thread of its own the close cannot run safely here: the
    // object stays out of the set, refusing every call, until the process ends.
    calls_.fetch_sub(1);
    return;
  }
  owned.release();
  AwaitClosesApartAtExit();
  ClosesApart().Add(thread);
}

bool HandleSet::Retire(const void* address, std::function<void()> close) {
  CAutoLock hold(lock_.Native());
  const auto found = members_.find(address);
  if (found == members_.end() || found->second.retired) return false;
  found->second.retired = true;
  found->second.close = std::move(close);
  return true;
}

uint32_t HandleSet::CallsInProgressElsewhere() const {
  const ThreadCalls& own = CallsOnThisThread();
  const auto found = own.perSet.find(this);
  return calls_.load() - (found == own.perSet.end() ? 0 : found->second);
}

uint32_t HandleSet::CallsOnThisThreadInside(const void* address) const {
  const ThreadCalls* own = CallsOnThisThreadIfAny();
  return own == nullptr ? 0 : own->Inside(this, address);
}

void HandleSet::CloseAll(const std::function<void(void*)>& close) {
  const ComApartment apartment;
  size_t rounds = Count();
  for (; rounds > 0; --rounds) {
    void* first = nullptr;
    {
      CAutoLock hold(lock_.Native());
      for (auto& [address, member] : members_) {
        if (member.retired) continue;
        first = const_cast<void*>(address);
        member.retired = true;
        member.close = [close, first] { close(first); };
        CountCall(first, member);
        break;
      }
    }
    if (first == nullptr) break;
    Leave(first, false);
  }
}

void DeferClose() {
  AwaitClosesApartAtExit();
  ClosesApart().Defer();
}

void DeferredCloseEnded() { ClosesApart().DeferredEnded(); }

void AwaitClosesApart() {
  const ThreadCalls* own = CallsOnThisThreadIfAny();
  if (own == nullptr || own->Idle()) ClosesApart().AwaitAll();
}

}  // namespace core

// The family sets are never destroyed: a close run apart from a delivery may
// still be deleting its object while the process exits, after its statics.
core::HandleSet& PimDeHandleSet() {
  static core::HandleSet& set = *new core::HandleSet;
  return set;
}

core::HandleSet& CAHandleSet() {
  static core::HandleSet& set = *new core::HandleSet;
  return set;
}

core::HandleSet& IEHandleSet() {
  static core::HandleSet& set = *new core::HandleSet;
  return set;
}

core::HandleSet& FolderSyncHandleSet() {
  static core::HandleSet& set = *new core::HandleSet;
  return set;
}

bool IsValidPimDeHandle(const void* handle) { return PimDeHandleSet().Contains(handle); }
bool IsValidPimDeHandle(const void* handle, core::HandleKind kind) { return PimDeHandleSet().Contains(handle, kind); }
bool IsValidIEHandle(const void* handle) { return IEHandleSet().Contains(handle); }
bool IsValidIEHandle(const void* handle, core::HandleKind kind) { return IEHandleSet().Contains(handle, kind); }
bool IsValidFolderSyncHandle(const void* handle) { return FolderSyncHandleSet().Contains(handle); }
