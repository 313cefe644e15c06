// The file-finding family's exports. Each export that takes a handle runs the
// family's frame: the pointer arguments its row tests first, the handle (in
// the family's set, of the kind the export serves, not closing; counted as a
// call in progress until the export returns), its remaining arguments, then
// one call on the object; failures are thrown as result codes and caught by
// core::Guarded at the export's end.
#include <atomic>
#include <memory>

#include "RuvFileFinding.h"
#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "core/HandleCalls.h"
#include "transfer/IEFileFinder.h"
#include "transfer/IEHandler.h"

namespace {

using core::HandleKind;

// The highest version a caller may ask for, and the answer of IEAPI_GetAPIVersion: 1 to 30 are
// accepted, 0 and 31 are refused.
constexpr uint32_t kApiVersion = 30;

std::atomic<uint32_t> IeInitCounter{0};

// A null handle is a bad pointer in this family; one that is not open, or
// of the other kind, a bad handle.
void* CheckedHandle(void* handle) {
  // Runs while the base-class arguments of IeCall are being built, so a null handle is refused
  // before the family's set is searched.
  core::CheckPointer(handle);
  return handle;
}

// An export call on a handle of the family (see core::HandleCall).
class IeCall : public core::HandleCall {
 public:
  // Make one only inside core::Guarded, since refusals are thrown, and keep it in scope for as
  // long as the object behind the handle is used.
  IeCall(void* handle, std::initializer_list<HandleKind> kinds)
      : HandleCall(IEHandleSet(), CheckedHandle(handle), kinds) {}
};

// Handles are given out as CHandleBaseIE pointers turned into void*, so the way back must pass
// through the same type; a direct cast to the derived class would skip any pointer adjustment
// between the two. Nothing is checked here: an IeCall must have confirmed the kind first.
CIEHandler& SessionOf(void* handle) { return *static_cast<CIEHandler*>(static_cast<CHandleBaseIE*>(handle)); }
CIEFileFinder& FindOf(void* handle) { return *static_cast<CIEFileFinder*>(static_cast<CHandleBaseIE*>(handle)); }

// Whatever is not a session is cast to a find, so the kind must come from a call that admitted
// just the two kinds of kAnyHandle.
CNotificationBase& NotificationsOf(void* handle, HandleKind kind) {
  if (kind == HandleKind::FileFindingSession) return SessionOf(handle);
  return FindOf(handle);
}

constexpr std::initializer_list<HandleKind> kAnyHandle = {HandleKind::FileFindingSession, HandleKind::FileFind};

// The listening members of the exported classes: any open handle; the
// object's own pointer is tested after the handle.
uint32_t ChangeListener(void* handle, void* object, CNotificationBase::Registry registry, bool add) {
  return core::Guarded([&] {
    IeCall call(handle, kAnyHandle);
    if (object == nullptr) throw uint32_t{ErrorBadArgument};
    CNotificationBase& notifications = NotificationsOf(handle, call.Kind());
    if (add) {
      notifications.Register(registry, object);
    } else {
      notifications.Unregister(registry, object);
    }
  });
}

// A filter object of a find is asked at its IEFindFileNext; one of a session
// by every find begun on it later.
uint32_t ChangeFilterObject(void* handle, CIEFilter* filter, bool add) {
  return core::Guarded([&] {
    IeCall call(handle, kAnyHandle);
    if (filter == nullptr) throw uint32_t{ErrorBadArgument};
    // Only a find can come without a set, because the session's branch takes the address of an
    // existing one. Without a set the call succeeds and records nothing.
    CSetBase* filters = call.Kind() == HandleKind::FileFindingSession ? &SessionOf(handle).FilterObjects()
                                                                      : FindOf(handle).ClientFilters();
    if (filters == nullptr) return ResultOk;
    return add ? filters->AddListener(filter) : filters->RemoveListener(filter);
  });
}

}  // namespace

uint32_t CIENotify::StartListeningIE(void* handle) {
  return ChangeListener(handle, this, CNotificationBase::Registry::Listeners, true);
}

uint32_t CIENotify::StopListeningIE(void* handle) {
  return ChangeListener(handle, this, CNotificationBase::Registry::Listeners, false);
}

uint32_t CIEFilter::StartListeningIEFilter(void* handle) { return ChangeFilterObject(handle, this, true); }

uint32_t CIEFilter::StopListeningIEFilter(void* handle) { return ChangeFilterObject(handle, this, false); }

uint32_t IEAPI_Initialize(uint32_t version) {
  if (version == 0 || version > kApiVersion) return ErrorBadVersion;
  // Success returns the new count rather than ResultOk: starting from 0, the first call gets 1 and
  // the second 2. A refused version leaves the count as it was.
  return IeInitCounter.fetch_add(1) + 1;
}

uint32_t IEAPI_Terminate() { return core::TerminateFamily(IeInitCounter, IEHandleSet(), &CloseAllIEHandles); }

uint32_t IEAPI_GetAPIVersion() { return kApiVersion; }

uint32_t RuvOpenIE(const char16_t* serial, uint32_t* media, const char16_t* applicationName, void** session,
                   void*) {
  return core::Guarded([&] {
    core::CheckPointer(serial);
    core::CheckPointer(media);
    core::CheckPointer(session);
    // The last pointer test comes before the first write, so a call refused for a null argument
    // leaves the caller's session variable untouched.
    core::CheckPointer(applicationName);
    *session = nullptr;
    const core::OpenCall opening(IEHandleSet());
    auto handler = std::unique_ptr<CIEHandler>(new (std::nothrow) CIEHandler());
    if (handler == nullptr) throw uint32_t{ErrorOutOfMemory};
    // If either step fails, the throw leaves the handler with its unique_ptr, which deletes it,
    // and the caller's session stays null. Ownership passes to the handle only after both have
    // succeeded.
    core::ThrowIfFailed(handler->Open(media, serial));
    core::ThrowIfFailed(handler->SetApplicationName(applicationName));
    *session = static_cast<CHandleBaseIE*>(handler.release());
  });
}

uint32_t RuvCloseIE(void* session) {
  return core::Guarded([&] {
    IeCall call(session, {HandleKind::FileFindingSession});
    CIEHandler* handler = &SessionOf(session);
    // The result is saved before the delete, and the handler is deleted even when its Close
    // returns a failure, so the session cannot be closed a second time.
    return call.Close([handler] {
      const uint32_t closed = handler->Close();
      delete handler;
      return closed;
    });
  });
}

uint32_t IEFindFileBegin(void* session, const char16_t* deviceFolderPath, const IE_OPTIONS* options, void** find) {
  return core::Guarded([&] {
    IeCall call(session, {HandleKind::FileFindingSession});
    const core::OpenCall opening(IEHandleSet());
    void* made = nullptr;
    // A null find is passed on as null, which leaves the verdict to FindFileBegin. On failure the
    // caller's variable is not written, whereas RuvOpenIE clears its own first.
    const uint32_t begun = SessionOf(session).FindFileBegin(find == nullptr ? nullptr : &made, options, deviceFolderPath);
    if (begun != ResultOk) return begun;
    // The find is tied to its session before the caller learns the handle.
    IEHandleSet().SetOwner(made, session);
    *find = made;
    return begun;
  });
}

uint32_t IESetFindFileFilter(void* find, IEFileFilterCallback filter) {
  return core::Guarded([&] {
    IeCall call(find, {HandleKind::FileFind});
    core::CheckPointer(reinterpret_cast<const void*>(filter));
    return FindOf(find).AddFilter(filter);
  });
}

uint32_t IEFindFileRestart(void* find) {
  return core::Guarded([&] {
    IeCall call(find, {HandleKind::FileFind});
    return FindOf(find).Restart();
  });
}

uint32_t IEFindFileNext(void* find, IE_FILE_INFO* info) {
  return core::Guarded([&] {
    IeCall call(find, {HandleKind::FileFind});
    return FindOf(find).FindNext(info);
  });
}

uint32_t IEFindFileEnd(void** find) {
  // Tested outside the guarded part because the handle has to be read through this pointer first.
  if (find == nullptr || *find == nullptr) return ErrorBadPointer;
  void* handle = *find;
  const uint32_t ended = core::Guarded([&] {
    IeCall call(handle, {HandleKind::FileFind});
    CIEFileFinder* finder = &FindOf(handle);
    return call.Close([finder] {
      const uint32_t result = finder->FindFileEnd();
      delete finder;
      return result;
    });
  });
  // Any other result clears the caller's handle, including a failure returned by FindFileEnd,
  // since the finder has been deleted by then. After ErrorBadHandle nothing was ended, so the
  // variable keeps its value.
  if (ended != ErrorBadHandle) *find = nullptr;
  return ended;
}

uint32_t IEFetchFile(void* find, IE_FILE_INFO* info, uint32_t flags) {
  return core::Guarded([&] {
    core::CheckPointer(info);
    IeCall call(find, {HandleKind::FileFind});
    // FetchFile reports some refusals by throwing, such as ErrorFolderNotFound, and returns
    // others, such as ErrorBadFileName; the caller gets both as the return value.
    return FindOf(find).FetchFile(info, flags);
  });
}

uint32_t IECancelOperation(void* find) {
  return core::Guarded([&] {
    IeCall call(find, {HandleKind::FileFind});
    // Cancel sends its notification whatever the file system answers, then hands that answer back.
    return FindOf(find).Cancel();
  });
}

uint32_t IERegisterNotificationCallback(void* handle, IENotifyCallback callback, uint32_t operation) {
  return core::Guarded([&] {
    IeCall call(handle, kAnyHandle);
    core::CheckPointer(reinterpret_cast<const void*>(callback));
    CNotificationBase& notifications = NotificationsOf(handle, call.Kind());
    void* member = reinterpret_cast<void*>(callback);
    // The plain numbers 0 and 1 are accepted here beside the named constants;
    // IERegisterNotificationIF takes the named ones alone.
    if (operation == 0 || operation == IERegister) {
      notifications.Register(CNotificationBase::Registry::Callbacks, member);
    } else if (operation == 1 || operation == IEUnregister) {
      notifications.Unregister(CNotificationBase::Registry::Callbacks, member);
    } else {
      throw uint32_t{ErrorBadArgument};
    }
  });
}

uint32_t IERegisterNotificationIF(void* handle, uint32_t operation, CIENotify* listener) {
  return core::Guarded([&] {
    IeCall call(handle, kAnyHandle);
    core::CheckPointer(listener);
    CNotificationBase& notifications = NotificationsOf(handle, call.Kind());
    if (operation == IERegister) {
      // This registry is separate from the one StartListeningIE fills, so a listener has to be
      // removed by the same route that added it.
      notifications.Register(CNotificationBase::Registry::Interfaces, listener);
    } else if (operation == IEUnregister) {
      notifications.Unregister(CNotificationBase::Registry::Interfaces, listener);
    } else {
      throw uint32_t{ErrorBadArgument};
    }
  });
}

uint32_t IEFreeIEFileInfoStructure(void* handle, IE_FILE_INFO* info) {
  return core::Guarded([&] {
    IeCall call(handle, kAnyHandle);
    // The handle only has to be open: freeing is a static member and uses nothing of the session
    // or find.
    return CIEFileFinder::FreeFileInfo(info);
  });
}
