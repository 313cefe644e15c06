#include "content/exports/CallRegistry.h"

#include <memory>
#include <utility>

#include "RuvResultCodes.h"
#include "content/HandleBaseCA.h"
#include "core/ComApartment.h"
#include "core/VeskThread.h"
#include "platform/Thread.h"

namespace content {

namespace {

// Closes and deleting runs of different threads never overlap, so that a
// connection deleting its operations and the close-all never delete one
// object twice.
std::recursive_mutex& CloseLock() {
  static std::recursive_mutex lock;
  return lock;
}

DWORD RunFinaliser(LPVOID parameter) {
  const std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(parameter));
  const core::ComApartment apartment;
  (*task)();
  return 0;
}

// Runs `task` on a new thread that nobody waits for; false when no thread could be made.
bool StartFinaliser(std::function<void()> task) {
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  const HANDLE thread = CreateThread(nullptr, 0, &RunFinaliser, owned.get(), 0, nullptr);
  if (thread == nullptr) return false;
  owned.release();
  CloseHandle(thread);
  return true;
}

void CloseAndDelete(void* handle) {
  auto* object = static_cast<CHandleBaseCA*>(handle);
  object->StopNotifications();
  delete object;
}

}  // namespace

CallRegistry& CallRegistry::Instance() {
  static CallRegistry registry({&CAHandleSet, &CloseAndDelete, &CloseAllCAHandles});
  return registry;
}

bool CallRegistry::IsRetired(void* handle) const {
  const auto found = entries_.find(handle);
  return found != entries_.end() && found->second.retired;
}

void* CallRegistry::OwnerOf(void* handle) const {
  const auto found = owners_.find(handle);
  return found == owners_.end() ? nullptr : found->second;
}

core::HandleKind CallRegistry::Enter(void* handle, std::initializer_list<core::HandleKind> kinds) {
  if (handle == nullptr) throw uint32_t{ErrorBadHandle};
  std::lock_guard hold(lock_);
  if (closingAll_ || IsRetired(handle)) throw uint32_t{ErrorBadHandle};
  const core::HandleKind* found = nullptr;
  for (const core::HandleKind& kind : kinds) {
    if (family_.handleSet().Contains(handle, kind)) {
      found = &kind;
      break;
    }
  }
  if (found == nullptr) throw uint32_t{ErrorBadHandle};
  void* owner = OwnerOf(handle);
  if (owner != nullptr && IsRetired(owner)) throw uint32_t{ErrorBadHandle};
  ++entries_[handle].calls;
  if (owner != nullptr) ++entries_[owner].calls;
  calls_.fetch_add(1);
  return *found;
}

std::function<void()> CallRegistry::Drop(void* handle) {
  const auto found = entries_.find(handle);
  if (found == entries_.end() || --found->second.calls != 0) return {};
  if (!found->second.retired) {
    entries_.erase(found);
    return {};
  }
  // The entry stays, retired, until the close has run, so that the close-all
  // leaves the object to it.
  std::function<void()> closeAndForget = [this, handle, close = std::exchange(found->second.close, nullptr)] {
    {
      std::lock_guard closing(CloseLock());
      if (close) close();
    }
    std::lock_guard hold(lock_);
    Forget(handle);
  };
  const CVeskThread* worker = found->second.worker;
  if (worker != nullptr && worker->IsWorkerThread()) return OnFinaliserThread(std::move(closeAndForget));
  return closeAndForget;
}

std::function<void()> CallRegistry::OnFinaliserThread(std::function<void()> close) {
  calls_.fetch_add(1);
  return [this, close = std::move(close)] {
    // Without a thread of its own the close cannot run safely: the object
    // stays retired, refusing every call, until the process ends.
    if (!StartFinaliser([this, close] {
          close();
          calls_.fetch_sub(1);
        })) {
      calls_.fetch_sub(1);
    }
  };
}

void CallRegistry::Leave(void* handle) {
  std::function<void()> closeHandle;
  std::function<void()> closeOwner;
  {
    std::lock_guard hold(lock_);
    void* owner = OwnerOf(handle);
    closeHandle = Drop(handle);
    if (owner != nullptr) closeOwner = Drop(owner);
  }
  // An operation closes before the connection it uses.
  if (closeHandle) closeHandle();
  if (closeOwner) closeOwner();
  // Counted down only now, so that a terminate waiting for the calls does not
  // close what these closes are still deleting.
  calls_.fetch_sub(1);
}

void CallRegistry::AddOperation(void* operation, void* connection) {
  std::lock_guard hold(lock_);
  owners_[operation] = connection;
}

void CallRegistry::Retire(void* handle, std::function<void()> close, const CVeskThread* worker) {
  std::lock_guard hold(lock_);
  Entry& entry = entries_[handle];
  entry.retired = true;
  entry.close = std::move(close);
  entry.worker = worker;
}

void CallRegistry::Forget(void* handle) {
  entries_.erase(handle);
  owners_.erase(handle);
  for (auto owned = owners_.begin(); owned != owners_.end();) {
    owned = owned->second == handle ? owners_.erase(owned) : std::next(owned);
  }
}

uint32_t CallRegistry::Terminate(std::atomic<uint32_t>& useCount) {
  constexpr uint32_t kTerminateWaits = 30;
  constexpr DWORD kTerminateWaitMs = 1000;
  uint32_t count = useCount.load();
  while (count != 0) {
    if (useCount.compare_exchange_weak(count, count - 1)) {
      if (count - 1 != 0) return count - 1;
      break;
    }
  }
  for (uint32_t wait = 0; wait < kTerminateWaits && CallsInProgress() != 0; ++wait) Sleep(kTerminateWaitMs);
  CloseAll();
  return useCount.load();
}

void CallRegistry::CloseAll() {
  {
    std::lock_guard hold(lock_);
    closingAll_ = true;
    // Objects with calls inside are taken out of the set, so that the
    // close-all leaves them to the last of their calls.
    for (auto& [handle, entry] : entries_) {
      if (!entry.retired) {
        entry.retired = true;
        entry.close = [close = family_.closeAndDelete, object = const_cast<void*>(handle)] { close(object); };
      }
      family_.handleSet().Erase(handle);
    }
  }
  {
    std::lock_guard closing(CloseLock());
    family_.closeAllHandles();
  }
  std::lock_guard hold(lock_);
  for (auto owned = owners_.begin(); owned != owners_.end();) {
    owned = entries_.count(owned->first) == 0 ? owners_.erase(owned) : std::next(owned);
  }
  closingAll_ = false;
}

}  // namespace content
