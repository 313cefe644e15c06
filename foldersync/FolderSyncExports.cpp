// The folder-synchronisation family's exports and the members of its
// exported classes. Each export that takes a handle checks it in the family's
// set and counts as a call inside it until it returns; items are the
// library's own objects, kept in a set of live items with the handle each
// was made on. Failures are thrown as result codes and caught by
// core::Guarded at the export's end.
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "RuvCallbacks.h"
#include "RuvFolderSync.h"
#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "core/HandleCalls.h"
#include "foldersync/ComputerSyncItem.h"
#include "foldersync/DeviceSyncItem.h"
#include "foldersync/FolderSync.h"

namespace {

using core::HandleKind;

constexpr uint32_t kApiVersion = 10;
// Set on each handle at open. The handle's state filter keeps this name and its staged form,
// foldersync.xml.new, out of the item roots.
constexpr char16_t kStateFileName[] = u"foldersync.xml";

// An export call on an open synchronisation handle.
class SyncCall : public core::HandleCall {
 public:
  explicit SyncCall(void* handle) : HandleCall(FolderSyncHandleSet(), handle, {HandleKind::FolderSync}) {}
};

// CFolderSync has several bases, so its address as a CHandleBase2 may differ from its own. The
// void* given to clients is the CHandleBase2 address, and it must come back through that same
// type; HandleValue is the inverse.
CFolderSync& HandleOf(void* handle) { return *static_cast<CFolderSync*>(static_cast<CHandleBase2*>(handle)); }
void* HandleValue(CFolderSync* sync) { return static_cast<CHandleBase2*>(sync); }

// The items not yet closed, each with the handle it was made on.
class LiveItems {
 public:
  // Held while an item is closed and while a synchronisation takes its items.
  std::recursive_mutex& Lock() { return lock_; }
  // The key is the address as a CFolderSyncItem, not as a derived class, which is what lets Find
  // cast it back.
  void Insert(CFolderSyncItem* item, void* handle) {
    std::lock_guard hold(lock_);
    items_[item] = handle;
  }
  // The item behind `item`, or `failure` thrown when it is not open.
  CFolderSyncItem* Find(const void* item, uint32_t failure) {
    std::lock_guard hold(lock_);
    const auto found = items_.find(item);
    if (found == items_.end()) throw failure;
    return static_cast<CFolderSyncItem*>(const_cast<void*>(found->first));
  }
  // Null when the item is not open, where Find would throw.
  void* HandleOfItem(const void* item) {
    std::lock_guard hold(lock_);
    const auto found = items_.find(item);
    return found == items_.end() ? nullptr : found->second;
  }
  void Erase(const void* item) {
    std::lock_guard hold(lock_);
    items_.erase(item);
  }

 private:
  // Recursive because the synchronise and close exports hold Lock() across several steps while
  // Find, HandleOfItem and Erase lock it again.
  std::recursive_mutex lock_;
  std::map<const void*, void*> items_;
};

LiveItems& Items() {
  // Made on first use and not destroyed, so the lock and the map still exist for calls that arrive
  // while the process is shutting down.
  static LiveItems* items = new LiveItems();
  return *items;
}

// For exports whose first argument is an item: one that is not open counts as a bad handle.
// FolderSyncSynchronize, where items are further arguments, uses ErrorBadPointer instead.
CFolderSyncItem* OpenItem(void* item) { return Items().Find(item, ErrorBadHandle); }

// Shared by the four callback registrations. Action 0 adds and 1 removes; anything higher is
// ErrorBadArgument. The handle is checked first, then the callback, then the action, and that
// order decides which failure the client sees when several are wrong.
template <class Register>
uint32_t RegisterCallback(void* handle, const void* callback, uint32_t action, Register change) {
  return core::Guarded([&] {
    SyncCall call(handle);
    core::CheckPointer(callback);
    if (action > 1) throw uint32_t{ErrorBadArgument};
    return change(HandleOf(handle), action == 0);
  });
}

// Runs the change while a SyncCall is open, so a close on another thread cannot free the handle
// under it.
template <class Change>
uint32_t ChangeOnHandle(void* handle, Change change) {
  return core::Guarded([&] {
    SyncCall call(handle);
    return change(HandleOf(handle));
  });
}

// Null stands for both an unknown type and a failed allocation; FolderSyncItemCreate answers
// ErrorOutOfMemory to either.
CFolderSyncItem* MakeItem(CFolderSync& owner, uint32_t type) {
  if (type == SyncItemComputer) return new (std::nothrow) CComputerSyncItem(&owner);
  if (type == SyncItemDevice) return new (std::nothrow) CDeviceSyncItem(&owner);
  return nullptr;
}

}  // namespace

uint32_t RuvOpenFolderSync(uint32_t version, void** handle) {
  return core::Guarded([&] {
    core::CheckPointer(handle);
    // The version must match exactly: 9 and 11 are refused just as 0 is.
    if (version != kApiVersion) throw uint32_t{ErrorBadVersion};
    const core::OpenCall opening(FolderSyncHandleSet());
    // Owned until the last step: if Init or the naming fails, the destructor stops the worker and
    // releases the connectivity API if Init had got that far.
    auto sync = std::unique_ptr<CFolderSync>(new (std::nothrow) CFolderSync());
    if (sync == nullptr) throw uint32_t{ErrorOutOfMemory};
    core::ThrowIfFailed(sync->Init());
    // Must be done before the handle is given out, since each item takes the state file name from
    // its handle when it is constructed.
    if (sync->SetStateFileName(kStateFileName) != ResultOk) throw uint32_t{ErrorUnexpected};
    *handle = HandleValue(sync.release());
  });
}

// A synchronisation running on another thread is cancelled; the handle goes
// when the last call inside it (that synchronisation, or the delivery this
// close was made from) has left.
uint32_t RuvCloseFolderSync(void* handle) {
  return core::Guarded([&] {
    SyncCall call(handle);
    CFolderSync* sync = &HandleOf(handle);
    return call.Close(
        [sync] {
          // The result is taken before the delete. The destructor calls Close again, which then
          // finds nothing left to free.
          const uint32_t closed = sync->Close();
          delete sync;
          return closed;
        },
        [sync] { sync->Cancel(); });
  });
}

uint32_t RuvGetFolderSyncAPIVersion() { return kApiVersion; }

uint32_t FolderSyncRegisterNotificationCallback(void* handle, FolderSyncNotifyCallback callback, uint32_t action) {
  void* member = reinterpret_cast<void*>(callback);
  return RegisterCallback(handle, member, action, [&](CFolderSync& sync, bool add) {
    return add ? sync.AddCallback(member) : sync.RemoveCallback(member);
  });
}

uint32_t FolderSyncRegisterFileFilter(void* handle, FolderSyncFileFilterCallback callback, uint32_t action) {
  // Only the pointer's type changes here. The set calls the function with itself as the first
  // argument and the record as the second, so the public signature must stay callable in that way.
  auto member = reinterpret_cast<SyncFileFilterCallback>(callback);
  return RegisterCallback(handle, reinterpret_cast<void*>(callback), action, [&](CFolderSync& sync, bool add) {
    // The set is gone once the handle's Close has run; registering then does nothing and succeeds.
    if (sync.Filters() == nullptr) return ResultOk;
    return add ? sync.Filters()->AddFileCallback(member) : sync.Filters()->RemoveFileCallback(member);
  });
}

uint32_t FolderSyncRegisterFolderFilter(void* handle, FolderSyncFolderFilterCallback callback, uint32_t action) {
  auto member = reinterpret_cast<SyncFolderFilterCallback>(callback);
  return RegisterCallback(handle, reinterpret_cast<void*>(callback), action, [&](CFolderSync& sync, bool add) {
    if (sync.Filters() == nullptr) return ResultOk;
    return add ? sync.Filters()->AddFolderCallback(member) : sync.Filters()->RemoveFolderCallback(member);
  });
}

uint32_t FolderSyncRegisterConflictResolver(void* handle, FolderSyncConflictCallback callback, uint32_t action) {
  void* member = reinterpret_cast<void*>(callback);
  return RegisterCallback(handle, member, action, [&](CFolderSync& sync, bool add) {
    if (add) return sync.Conflicts().AddCallback(member);
    // Removal does not create the processor: when no resolver was ever added there is nothing to
    // remove, and the answer is ResultOk.
    CConflictProcessor* resolvers = sync.ConflictsIfAny();
    return resolvers == nullptr ? ResultOk : resolvers->RemoveCallback(member);
  });
}

// Works in two stages. Under the item lock the arguments are checked and the handle takes the two
// items; the synchronisation itself then runs on the calling thread without that lock. The unnamed
// parameter is ignored.
uint32_t FolderSyncSynchronize(void* handle, void* item1, void* item2, uint32_t flags, void*,
                               SYNC_SUMMARY_INFO* summary) {
  return core::Guarded([&] {
    SyncCall call(handle);
    {
      // No item is closed between these checks and the handle taking them.
      std::lock_guard hold(Items().Lock());
      CFolderSyncItem* first = Items().Find(item1, ErrorBadPointer);
      CFolderSyncItem* second = Items().Find(item2, ErrorBadPointer);
      if (flags > SyncFlagsAll) throw uint32_t{ErrorBadArgument};
      // The same object twice is ErrorBadPointer. Two objects of one type over the same root are
      // ErrorBadArgument, for example computer items on C:\Data and c:\data, because roots are
      // compared without regard to case.
      if (first == second) throw uint32_t{ErrorBadPointer};
      if (first->IsSameItem(second) != 0) throw uint32_t{ErrorBadArgument};
      // An item asks the handle it was made on for filters and cancel.
      if (Items().HandleOfItem(item1) != handle || Items().HandleOfItem(item2) != handle)
        throw uint32_t{ErrorBadArgument};
      // Once this succeeds ForgetItem refuses both items, so closing either gives ErrorDeviceBusy
      // until the run ends.
      core::ThrowIfFailed(HandleOf(handle).BeginSynchronize(first, second, flags));
    }
    // Outside the item lock, which every export that takes an item needs; held here, it would
    // block them all for the whole run.
    return HandleOf(handle).RunSynchronize(summary);
  });
}

uint32_t FolderSyncCancelOperation(void* handle) {
  return ChangeOnHandle(handle, [](CFolderSync& sync) { return sync.Cancel(); });
}

uint32_t FolderSyncItemCreate(void* handle, uint32_t type, const char16_t* serial, const char16_t* rootPath,
                              void** item) {
  return core::Guarded([&] {
    SyncCall call(handle);
    core::CheckPointer(item);
    core::CheckPointer(rootPath);
    if (rootPath[0] == u'\0') throw uint32_t{ErrorBadArgument};
    *item = nullptr;
    // From here on a failure leaves the caller's pointer null, and the unique_ptr deletes the
    // unfinished item.
    std::unique_ptr<CFolderSyncItem> made(MakeItem(HandleOf(handle), type));
    if (made == nullptr) throw uint32_t{ErrorOutOfMemory};
    // The serial is optional: a null leaves the item without a device id.
    if (serial != nullptr) core::ThrowIfFailed(made->SetDeviceId(serial));
    core::ThrowIfFailed(made->SetRootFolderPath(rootPath));
    // Listed before ownership passes to the caller: if the insertion throws, the item is still
    // deleted and the caller gets nothing.
    Items().Insert(made.get(), handle);
    *item = made.release();
  });
}

// Detaches the item from its handle, empties it and takes it off the list under the lock, then
// deletes it. An item that is not open gives ErrorBadHandle, so a second close is refused.
uint32_t FolderSyncItemClose(void* item) {
  return core::Guarded([&] {
    CFolderSyncItem* open = nullptr;
    {
      std::lock_guard hold(Items().Lock());
      open = OpenItem(item);
      void* handle = Items().HandleOfItem(item);
      // A handle already closed no longer holds the item.
      const uint32_t forgotten = core::Guarded([&] {
        SyncCall call(handle);
        if (!HandleOf(handle).ForgetItem(open)) throw uint32_t{ErrorDeviceBusy};
      });
      // Only a running synchronisation stops the close. Other failures, such as that of a handle
      // already closed, are passed over, so items can be closed after their handle.
      if (forgotten == ErrorDeviceBusy) return ErrorDeviceBusy;
      // Comes before the erase: if clearing fails the item stays listed, and the close can be
      // called again.
      core::ThrowIfFailed(open->ClearEntries());
      Items().Erase(item);
    }
    // No export can find the item any more, so it is deleted after the lock is released.
    delete open;
    return ResultOk;
  });
}

uint32_t FolderSyncItemGetRootFolderPath(void* item, BSTR* path) {
  return core::Guarded([&] {
    CFolderSyncItem* open = OpenItem(item);
    core::CheckPointer(path);
    // The caller owns the text and gives it back through FolderSyncItemFreeBuffer.
    return open->GetRootFolderPath(path);
  });
}

uint32_t FolderSyncItemGetAbsolutePath(void* item, const SYNC_FILE_INFO* file, BSTR* path) {
  return core::Guarded([&] {
    CFolderSyncItem* open = OpenItem(item);
    core::CheckPointer(path);
    // Checked here so that a null file gives ErrorBadArgument; the item's own method would answer
    // ErrorBadPointer.
    if (file == nullptr) throw uint32_t{ErrorBadArgument};
    return open->GetAbsolutePath(path, file);
  });
}

uint32_t FolderSyncItemGetItemType(void* item, uint32_t* type) {
  return core::Guarded([&] {
    CFolderSyncItem* open = OpenItem(item);
    core::CheckPointer(type);
    *type = 0;
    return open->GetItemType(type);
  });
}

// An item holds one file callback. Action 0 replaces the one set before, and 1 clears it whichever
// function is passed, though a null is refused even then.
uint32_t FolderSyncItemRegisterFilePreDeleteCallback(void* item, FolderSyncFilePreDeleteCallback callback,
                                                     uint32_t action) {
  return core::Guarded([&] {
    CFolderSyncItem* open = OpenItem(item);
    core::CheckPointer(reinterpret_cast<const void*>(callback));
    if (action > 1) throw uint32_t{ErrorBadArgument};
    return open->SetFilePreDeleteCallback(callback, action);
  });
}

// Kept apart from the file callback, so setting or clearing one leaves the other as it was.
uint32_t FolderSyncItemRegisterFolderPreDeleteCallback(void* item, FolderSyncFolderPreDeleteCallback callback,
                                                       uint32_t action) {
  return core::Guarded([&] {
    CFolderSyncItem* open = OpenItem(item);
    core::CheckPointer(reinterpret_cast<const void*>(callback));
    if (action > 1) throw uint32_t{ErrorBadArgument};
    return open->SetFolderPreDeleteCallback(callback, action);
  });
}

uint32_t FolderSyncItemFreeBuffer(BSTR* buffer) {
  return core::Guarded([&] {
    core::CheckPointer(buffer);
    // SysFreeString accepts null, and the caller's pointer is cleared afterwards, so freeing the
    // same variable twice does no harm.
    SysFreeString(*buffer);
    *buffer = nullptr;
  });
}

// The set keeps the object's address and DispatchNotification calls through it, so the object must
// stop listening before it is destroyed.
uint32_t CFolderSyncNotify::StartListeningFolderSync(void* handle) {
  return ChangeOnHandle(handle, [&](CFolderSync& sync) { return sync.AddListener(this); });
}

uint32_t CFolderSyncNotify::StopListeningFolderSync(void* handle) {
  return ChangeOnHandle(handle, [&](CFolderSync& sync) { return sync.RemoveListener(this); });
}

uint32_t CFolderSyncConflictResolver::StartListeningFSyncConflicts(void* handle) {
  // The first listener creates the conflict processor; stopping, below, does not.
  return ChangeOnHandle(handle, [&](CFolderSync& sync) { return sync.Conflicts().AddListener(this); });
}

uint32_t CFolderSyncConflictResolver::StopListeningFSyncConflicts(void* handle) {
  return ChangeOnHandle(handle, [&](CFolderSync& sync) {
    CConflictProcessor* resolvers = sync.ConflictsIfAny();
    return resolvers == nullptr ? ResultOk : resolvers->RemoveListener(this);
  });
}

// One registration covers files and folders, since the set puts the object in both of its lists.
uint32_t CFolderSyncFileFilter::AddSyncItemFileFilter(void* handle) {
  return ChangeOnHandle(handle, [&](CFolderSync& sync) {
    return sync.Filters() == nullptr ? ResultOk : sync.Filters()->AddFilterObject(this);
  });
}

uint32_t CFolderSyncFileFilter::RemoveSyncItemFileFilter(void* handle) {
  return ChangeOnHandle(handle, [&](CFolderSync& sync) {
    return sync.Filters() == nullptr ? ResultOk : sync.Filters()->RemoveFilterObject(this);
  });
}

// While an object is set, neither the file nor the folder pre-delete callback of the item is
// asked. A second object replaces the first.
uint32_t CFolderSyncPreDeleteAction::AddPreDeleteAction(void* item) {
  return core::Guarded([&] { return OpenItem(item)->SetPreDeleteObject(this, 0); });
}

// Clears whichever object is set; it is not compared with this one.
uint32_t CFolderSyncPreDeleteAction::RemovePreDeleteAction(void* item) {
  return core::Guarded([&] { return OpenItem(item)->SetPreDeleteObject(this, 1); });
}
