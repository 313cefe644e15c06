// The backup family's exports. Each export that takes a backup handle runs
// the family's frame: the pointer arguments its row tests first, the handle
// (in the PIM and backup set, a backup handle, not closing; counted as a call
// inside the object until the export returns), then one call on the session;
// failures are thrown as result codes and caught by core::Guarded.
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/BackupRecords.h"
#include "backup/DEItemFind.h"
#include "backup/DEHandler.h"
#include "core/Guarded.h"
#include "core/HandleCalls.h"

namespace {

using core::HandleKind;

// Both the highest version DEAPI_Initialize accepts and the number DEGetAPIVersion reports, so the
// two cannot drift apart.
constexpr uint32_t kApiVersion = 20;
// The cbSize a caller must have set in DE_FILE_INFO. DEGetFileInfo refuses any other value before
// it writes a field, so a caller with a different record layout is not written to.
constexpr uint32_t kFileInfoSize = 88;

// DEAPI_Initialize calls not yet matched by DEAPI_Terminate. It is a count for the callers only:
// no export here tests it before working.
std::atomic<uint32_t> DeInitCounter{0};

// Narrows the handle test to the backup kind. SessionOf casts without checking, so a PIM handle
// from the same set must be turned away here first.
class DeCall : public core::HandleCall {
 public:
  explicit DeCall(void* handle) : HandleCall(PimDeHandleSet(), handle, {HandleKind::BackupHandle}) {}
};

// The cast goes through CHandleBase so that the step down to CDEHandler applies the base's offset
// in the object; a direct cast from void* would leave it out. It checks nothing, so the handle
// must already have passed a DeCall.
CDEHandler& SessionOf(void* handle) { return *static_cast<CDEHandler*>(static_cast<CHandleBase*>(handle)); }

void CloseAndDelete(CDEHandler* session) {
  session->Close();
  delete session;
}

// The listening members of CDENotify: a handle that is not open is no
// failure here.
uint32_t ChangeListener(void* handle, CDENotify* listener, bool add) {
  return core::Guarded([&] {
    // This test must come before DeCall, which would turn the same handle into a failure. A null
    // listener is therefore refused only when the handle is valid.
    if (!IsValidPimDeHandle(handle, HandleKind::BackupHandle)) return ResultOk;
    DeCall call(handle);
    if (listener == nullptr) throw uint32_t{ErrorBadArgument};
    CDEHandler& session = SessionOf(handle);
    if (add) {
      session.Register(CNotificationBase::Registry::Listeners, listener);
    } else {
      session.Unregister(CNotificationBase::Registry::Listeners, listener);
    }
    return ResultOk;
  });
}

}  // namespace

// The object goes into the Listeners registry, apart from the Interfaces registry that
// DERegisterNotifyIF uses, so it is StopListeningDE that undoes this.
uint32_t CDENotify::StartListeningDE(void* handle) { return ChangeListener(handle, this, true); }

uint32_t CDENotify::StopListeningDE(void* handle) { return ChangeListener(handle, this, false); }

// Answers the new count, so the first successful call gives 1. Versions 1 to 20 pass; 0 and 21 are
// refused without being counted.
uint32_t DEAPI_Initialize(uint32_t version) {
  if (version == 0 || version > kApiVersion) return ErrorBadVersion;
  return DeInitCounter.fetch_add(1) + 1;
}

uint32_t DEAPI_Terminate() {
  uint32_t count = DeInitCounter.load();
  // A failed exchange reloads count with the current value, so the loop retries on fresh data and
  // stops at 0 instead of wrapping below it.
  while (count != 0 && !DeInitCounter.compare_exchange_weak(count, count - 1)) {
  }
  // count still holds the value from before the decrement: 2 answers 1, while a call at 0 answers
  // 0 and changes nothing.
  return count == 0 ? 0 : count - 1;
}

uint32_t DEGetAPIVersion() { return kApiVersion; }

uint32_t RuvOpenDE(const char16_t* serial, uint32_t* media, void*, void** handle) {
  return core::Guarded([&] {
    core::CheckPointer(serial);
    core::CheckPointer(media);
    core::CheckPointer(handle);
    const core::OpenCall opening(PimDeHandleSet());
    // The nothrow form gives null when memory is short, which is then reported as a result code.
    std::unique_ptr<CDEHandler> session(new (std::nothrow) CDEHandler());
    if (session == nullptr) throw uint32_t{ErrorOutOfMemory};
    const uint32_t opened = session->Open(serial, media);
    // Only codes with the top bit set are failures. A positive code from Open still hands out the
    // handle and is returned unchanged.
    if (static_cast<int32_t>(opened) < 0) {
      // Ownership is released first, because CloseAndDelete does the delete itself. The caller's
      // handle variable stays as it was.
      CloseAndDelete(session.release());
      return opened;
    }
    *handle = session.release()->Handle();
    return opened;
  });
}

// An operation running on another thread is ended first: the close waits
// for it to return.
uint32_t RuvCloseDE(void* handle) {
  return core::Guarded([&] {
    DeCall call(handle);
    CDEHandler* session = &SessionOf(handle);
    // The first callable destroys the session and the second asks a running operation to end. The
    // session pointer is captured by value and must not be used once the first has run.
    return call.Close(
        [session] {
          CloseAndDelete(session);
          return ResultOk;
        },
        [session] { session->EndOperation(); });
  });
}

uint32_t DEGetDeviceInfo(void* handle, DE_DEVICE_INFO* info) {
  return core::Guarded([&] {
    core::CheckPointer(info);
    DeCall call(handle);
    return SessionOf(handle).GetDeviceInfo(info);
  });
}

// The handle parameter is ignored and no DeCall is made, so a backup file can be examined without
// an open session.
uint32_t DEGetFileInfo(void*, const char16_t* path, DE_FILE_INFO* info) {
  return core::Guarded([&]() -> uint32_t {
    core::CheckPointer(info);
    core::CheckPointer(path);
    if (info->cbSize != kFileInfoSize) return ErrorBadArgument;
    return backup::ReadFileInfo(path, *info);
  });
}

// Only the path is tested here; options and items reach the session as given, a null items
// included.
uint32_t DEBackup(void* handle, uint32_t options, const DE_ITEMS* items, const char16_t* path) {
  return core::Guarded([&] {
    core::CheckPointer(path);
    DeCall call(handle);
    return SessionOf(handle).Backup(options, items, path);
  });
}

uint32_t DERestore(void* handle, uint32_t options, const DE_ITEMS* items, const char16_t* path) {
  return core::Guarded([&] {
    core::CheckPointer(path);
    DeCall call(handle);
    return SessionOf(handle).Restore(options, items, path);
  });
}

uint32_t DECancel(void* handle) {
  return core::Guarded([&] {
    DeCall call(handle);
    return SessionOf(handle).Cancel();
  });
}

uint32_t DEFreeDeviceInfoStructure(DE_DEVICE_INFO* info) {
  return core::Guarded([&] {
    core::CheckPointer(info);
    backup::FreeDeviceInfo(*info);
  });
}

// The whole record is zeroed, cbSize too, so a caller must set that field again before passing the
// same record to DEGetFileInfo.
uint32_t DEFreeFileInfoStructure(DE_FILE_INFO* info) {
  return core::Guarded([&] {
    core::CheckPointer(info);
    backup::FreeFileInfo(*info);
  });
}

uint32_t DERegisterNotifyCallback(void* handle, uint32_t operation, DENotifyCallback callback) {
  return core::Guarded([&] {
    core::CheckPointer(reinterpret_cast<const void*>(callback));
    DeCall call(handle);
    CDEHandler& session = SessionOf(handle);
    void* member = reinterpret_cast<void*>(callback);
    // The plain values 0 and 1 work as well as the named constants.
    if (operation == 0 || operation == DERegister) {
      session.Register(CNotificationBase::Registry::Callbacks, member);
    } else if (operation == 1 || operation == DEUnregister) {
      session.Unregister(CNotificationBase::Registry::Callbacks, member);
    }
  });
}

uint32_t DERegisterNotifyIF(void* handle, uint32_t operation, CDENotify* listener) {
  return core::Guarded([&] {
    core::CheckPointer(listener);
    DeCall call(handle);
    CDEHandler& session = SessionOf(handle);
    if (operation == DERegister) {
      session.Register(CNotificationBase::Registry::Interfaces, listener);
    } else if (operation == DEUnregister) {
      session.Unregister(CNotificationBase::Registry::Interfaces, listener);
    } else {
      throw uint32_t{ErrorBadArgument};
    }
  });
}

uint32_t DEItemFindBegin(const char16_t* path, uint32_t contentType, const void*, uint32_t* count, void** find) {
  return core::Guarded([&]() -> uint32_t {
    core::CheckPointer(path);
    core::CheckPointer(count);
    core::CheckPointer(find);
    // Only a listing still live is refused: a variable may keep an ended one.
    if (*find != nullptr && backup::IsLiveFind(*find)) return ErrorBadHandle;
    // Exactly one content bit is accepted. Contacts and calendar combined equal none of the five
    // values and are refused.
    if (contentType != BackupContactsBit && contentType != BackupCalendarBit && contentType != BackupMessagesBit &&
        contentType != BackupBookmarksBit && contentType != BackupUserFilesBit) {
      return ErrorBadArgument;
    }
    std::unique_ptr<CDEItemFind> listing(new (std::nothrow) CDEItemFind());
    if (listing == nullptr) return ErrorOutOfMemory;
    const uint32_t begun = listing->Begin(path, contentType, nullptr, count);
    // The owner deletes the listing that could not begin, and the caller's variable is cleared;
    // the refusals above leave that variable untouched.
    if (begun != ResultOk) {
      *find = nullptr;
      return begun;
    }
    // Entered in the live set while the unique_ptr still owns it, so a throw here does not leak
    // the listing.
    backup::AddLiveFind(listing.get());
    *find = listing.release();
    return ResultOk;
  });
}

uint32_t DEItemFindGetInfo(void* find, uint32_t index, DE_ITEM_INFO* info) {
  return core::Guarded([&]() -> uint32_t {
    // The find is tested before the cast and before the info pointer, so when both are bad the
    // answer is ErrorBadHandle.
    if (!backup::IsLiveFind(find)) return ErrorBadHandle;
    core::CheckPointer(info);
    return static_cast<CDEItemFind*>(find)->GetInfo(index, info);
  });
}

uint32_t DEItemFindGetItem(void* find, uint32_t index, DE_ITEM_BUFFER* buffer) {
  return core::Guarded([&]() -> uint32_t {
    if (!backup::IsLiveFind(find)) return ErrorBadHandle;
    core::CheckPointer(buffer);
    return static_cast<CDEItemFind*>(find)->GetItem(index, buffer);
  });
}

uint32_t DEItemFindEnd(void* find) {
  return core::Guarded([&]() -> uint32_t {
    // Leaving the live set comes before the delete, so a second end of the same find answers
    // ErrorBadHandle instead of deleting twice.
    if (!backup::RemoveLiveFind(find)) return ErrorBadHandle;
    std::unique_ptr<CDEItemFind> listing(static_cast<CDEItemFind*>(find));
    // The listing is deleted after End returns, whatever End answers.
    return listing->End();
  });
}

uint32_t DEFreeItemInfoStructure(DE_ITEM_INFO* info) {
  return core::Guarded([&] {
    core::CheckPointer(info);
    // SysFreeString accepts null, and the zeroing below turns a second call on the same record
    // into a harmless one.
    SysFreeString(info->name);
    SysFreeString(info->folder);
    std::memset(info, 0, sizeof(*info));
  });
}

uint32_t DEFreeItemDataStructure(DE_ITEM_BUFFER* buffer) {
  return core::Guarded([&] {
    core::CheckPointer(buffer);
    CoTaskMemFree(buffer->bytes);
    std::memset(buffer, 0, sizeof(*buffer));
  });
}
