#include "core/HandleSets.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "RuvResultCodes.h"
#include "core/ComApartment.h"
#include "platform/Thread.h"

namespace core {

namespace {

// The calls each set has inside its members on this thread.
using ThreadCalls = std::map<const HandleSet*, uint32_t>;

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

void CountDownOnThisThread(const HandleSet* set) {
  ThreadCalls& calls = CallsOnThisThread();
  --calls[set];
  if (&calls != lateThreadCalls) return;
  const bool idle = std::all_of(calls.begin(), calls.end(), [](const auto& entry) { return entry.second == 0; });
  if (idle) delete std::exchange(lateThreadCalls, nullptr);
}

DWORD RunWork(LPVOID parameter) {
  const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(parameter));
  const ComApartment apartment;
  (*work)();
  return 0;
}

}  // namespace

void HandleSet::Insert(void* address, HandleKind kind) {
  CAutoLock hold(lock_.Native());
  members_.try_emplace(address, Member{kind, 0, false, nullptr, nullptr});
}

void HandleSet::Erase(const void* address) {
  CAutoLock hold(lock_.Native());
  members_.erase(address);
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
  if (found != members_.end()) found->second.owner = owner;
}

void HandleSet::CountCall(Member& member) {
  ++member.calls;
  if (member.owner != nullptr) {
    const auto owner = members_.find(member.owner);
    if (owner != members_.end()) ++owner->second.calls;
  }
  calls_.fetch_add(1);
  ++CallsOnThisThread()[this];
}

HandleKind HandleSet::EnterCall(const void* address, std::initializer_list<HandleKind> kinds) {
  CAutoLock hold(lock_.Native());
  if (address == nullptr || !IsLive(address)) throw uint32_t{ErrorBadHandle};
  Member& member = members_.at(address);
  bool wanted = false;
  for (HandleKind kind : kinds) wanted = wanted || kind == member.kind;
  if (!wanted) throw uint32_t{ErrorBadHandle};
  if (member.owner != nullptr && !IsLive(member.owner)) throw uint32_t{ErrorBadHandle};
  CountCall(member);
  return member.kind;
}

bool HandleSet::EnterDelivery(const void* address) {
  CAutoLock hold(lock_.Native());
  if (!IsLive(address)) return false;
  Member& member = members_.at(address);
  if (member.owner != nullptr && !IsLive(member.owner)) return false;
  CountCall(member);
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
    due = DropLocked(address);
    CountDownOnThisThread(this);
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
  CloseHandle(thread);
}

void HandleSet::Retire(const void* address, std::function<void()> close) {
  CAutoLock hold(lock_.Native());
  const auto found = members_.find(address);
  if (found == members_.end() || found->second.retired) return;
  found->second.retired = true;
  found->second.close = std::move(close);
}

uint32_t HandleSet::CallsInProgressElsewhere() const {
  const ThreadCalls& own = CallsOnThisThread();
  const auto found = own.find(this);
  return calls_.load() - (found == own.end() ? 0 : found->second);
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
        CountCall(member);
        break;
      }
    }
    if (first == nullptr) break;
    Leave(first, false);
  }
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
