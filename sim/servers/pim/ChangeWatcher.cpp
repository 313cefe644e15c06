/*
 * Reads one store again and again on a thread of its own, compares each reading with the one
 * before and tells the store object's sinks the differences. The last reading, seen_, is shared
 * with the connection's own commits, which replace it through Accept under
 * context_->watchersMutex, so that those commits are not told as differences. Comparing and
 * calling the sinks happen after that lock is given up.
 */
#include "sim/servers/pim/ChangeWatcher.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

#include "platform/Owners.h"
#include "sim/servers/pim/ServerObjects.h"

namespace sim::pimserver {

namespace {

constexpr std::chrono::milliseconds kLookInterval{20};

// The folder change values of slot 7.
constexpr uint32_t kFolderMade = 1;
constexpr uint32_t kFolderDeleted = 2;

bool Contains(const std::vector<std::u16string>& folders, const std::u16string& folder) {
  return std::find(folders.begin(), folders.end(), folder) != folders.end();
}

}  // namespace

ChangeWatcher::ChangeWatcher(std::shared_ptr<ServerContext> context, uint32_t contentBit, IUnknown* store)
    : context_(std::move(context)), contentBit_(contentBit), store_(store) {
  {
    // One lock covers the first reading and the registration: a commit of this connection either
    // comes before the reading or finds the watcher in the list and calls Accept.
    std::lock_guard lock(context_->watchersMutex);
    try {
      seen_ = PimStore(context_->device, contentBit_).Contents();
    } catch (uint32_t) {
      // A store that cannot be read now is looked at again by the thread.
    }
    context_->watchers.push_back(this);
  }
  thread_ = std::thread([this] { Run(); });
}

// The thread is joined before watchersMutex is taken, because Look takes that lock too; joining
// with it held could wait forever.
ChangeWatcher::~ChangeWatcher() {
  {
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stopChanged_.notify_all();
  thread_.join();
  std::lock_guard lock(context_->watchersMutex);
  std::erase(context_->watchers, this);
}

void ChangeWatcher::Run() {
  std::unique_lock lock(stopMutex_);
  // The wait answers false after 20 ms without a stop, which leads to a look, and true as soon as
  // stopping_ is set. stopMutex_ is free during the look, so the destructor can set the flag
  // meanwhile.
  while (!stopChanged_.wait_for(lock, kLookInterval, [this] { return stopping_; })) {
    lock.unlock();
    Look();
    lock.lock();
  }
}

void ChangeWatcher::Look() {
  PimStoreContents before;
  PimStoreContents now;
  {
    std::lock_guard lock(context_->watchersMutex);
    try {
      now = PimStore(context_->device, contentBit_).Contents();
    } catch (uint32_t) {
      // seen_ stays as it was, so changes missed now are found at the next reading that succeeds.
      return;
    }
    before = std::exchange(seen_, now);
  }
  const auto tell = [&](uint64_t id, const std::u16string& folder, ItemKind kind,
                        HRESULT (IVeskPIMDataStoreHandlerNotify::*slot)(IUnknown*, IUnknown*, uint32_t)) {
    auto* item = new (std::nothrow) PimItem(context_, contentBit_, kind, id, folder);
    if (item == nullptr) return;
    CallSinksOf(store_, [&](IVeskPIMDataStoreHandlerNotify* sink) { (sink->*slot)(store_, item, 0); });
    item->Release();
  };
  // With items 1 and 2 before and 2 (altered) and 3 now, this loop tells 2 as changed and 3 as
  // added, and the next one tells 1 as deleted.
  for (const PimStoredItem& item : now.items) {
    const PimStoredItem* earlier = std::as_const(before).Find(item.id);
    if (earlier == nullptr) {
      tell(item.id, item.folder, ItemKind::ExistingItem, &IVeskPIMDataStoreHandlerNotify::OnItemAdded);
    } else if (!(*earlier == item)) {
      tell(item.id, item.folder, ItemKind::ExistingItem, &IVeskPIMDataStoreHandlerNotify::OnItemChanged);
    }
  }
  for (const PimStoredItem& item : before.items) {
    if (std::as_const(now).Find(item.id) == nullptr) {
      tell(item.id, item.folder, ItemKind::ExistingItem, &IVeskPIMDataStoreHandlerNotify::OnItemDeleted);
    }
  }
  const auto tellFolder = [&](const std::u16string& folder, uint32_t change) {
    auto* item = new (std::nothrow) PimItem(context_, contentBit_, ItemKind::ExistingFolder, 0, folder);
    if (item == nullptr) return;
    CallSinksOf(store_, [&](IVeskPIMDataStoreHandlerNotify* sink) { sink->OnFolderChanged(store_, nullptr, item, change); });
    item->Release();
  };
  for (const std::u16string& folder : now.ownFolders) {
    if (!Contains(before.ownFolders, folder)) tellFolder(folder, kFolderMade);
  }
  for (const std::u16string& folder : before.ownFolders) {
    if (!Contains(now.ownFolders, folder)) tellFolder(folder, kFolderDeleted);
  }
}

}  // namespace sim::pimserver
