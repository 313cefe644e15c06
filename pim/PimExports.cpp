// The PIM family's exports. Each runs the family's frame: the library must
// be initialised, then the pointer arguments and values of its row, then the
// handle (a PIM handler in the PIM and backup set, not closing; counted as a
// call inside the handler until the export returns), then one operation of
// the handler; failures are thrown as result codes and caught by
// core::Guarded.
#include <memory>

#include "RuvPIM.h"
#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "core/HandleCalls.h"
#include "core/device/DeviceHandler.h"
#include "core/frame/Frame.h"
#include "pim/BaseHandler.h"
#include "pim/HandlerTable.h"

namespace {

using core::HandleKind;

constexpr uint32_t kHighestContentType = 7;
constexpr uint32_t kRegister = 0;
constexpr uint32_t kUnregister = 1;

void CheckInitialized() {
  if (!core::IsPimFamilyInitialized()) throw uint32_t{ErrorNotInitialized};
}

// Shared by reading and freeing, which take the same two formats; writing is narrower and has its
// own test.
void CheckReadFormat(uint32_t format) {
  if (format != ItemDataNative && format != ItemDataVersit) throw uint32_t{ErrorBadArgument};
}

// Looks at the sign bit as for an HRESULT: 0x80070057 is a failure, while a small positive status
// is not.
bool IsFailure(uint32_t result) { return static_cast<int32_t>(result) < 0; }

// Keep it as a named local for the whole operation: the handler counts as in use only while this
// object lives.
class PimCall : public core::HandleCall {
 public:
  explicit PimCall(void* handle)
      : HandleCall(PimDeHandleSet(), handle, {HandleKind::PimHandler}), handle_(handle) {}

  CBaseHandler& Handler() const { return CBaseHandler::FromHandle(handle_); }

 private:
  void* handle_;
};

// The listening members of CPIMNotify: a handle that is not open is no
// failure here.
uint32_t ChangeListener(void* handle, CPIMNotify* listener, bool add) {
  return core::Guarded([&] {
    CheckInitialized();
    // Comes before the listener test, so a null listener on a handle that is not open still
    // answers ResultOk; on an open handle it is ErrorBadArgument.
    if (!IsValidPimDeHandle(handle, HandleKind::PimHandler)) return ResultOk;
    const PimCall call(handle);
    if (listener == nullptr) throw uint32_t{ErrorBadArgument};
    if (add) {
      call.Handler().Register(CNotificationBase::Registry::Listeners, listener);
    } else {
      call.Handler().Unregister(CNotificationBase::Registry::Listeners, listener);
    }
    return ResultOk;
  });
}

// Steps 2 to 6 of the open: the phone, its access methods, the handler.
uint32_t OpenHandler(const char16_t* serial, uint32_t* media, uint32_t contentType, void** handle) {
  CDeviceHandler device;
  // Also settles the media value that the handler is opened with below.
  const uint32_t found = device.ReadDeviceInfo(serial, media);
  if (found != ResultOk) return found;
  uint32_t connectionId = 0;
  device.GetConnectionId(&connectionId);
  DEVICE_ACCESS_INFO access{};
  const uint32_t described = device.GetAccessMethods(&access);
  // Only a negative status stops the open here, whereas the device search and the handler's own
  // open must answer exactly ResultOk.
  if (IsFailure(described)) return described;
  // NewPimHandler picks the handler for the content and tells through this flag which of the two
  // opens it needs. CPIMSyncHandler, for one, is reached by serial only.
  bool bySerial = false;
  std::unique_ptr<CBaseHandler> handler = pim::NewPimHandler(contentType, access, bySerial);
  const uint32_t opened = bySerial ? handler->OpenBySerial(serial, media, contentType)
                                   : handler->Open(*media, connectionId, contentType);
  // On this path the unique_ptr deletes the handler. Ownership passes to the caller's handle only
  // after a successful open, and RuvClosePIM ends it.
  if (opened != ResultOk) return opened;
  *handle = handler.release()->Handle();
  return ResultOk;
}

}  // namespace

uint32_t CPIMNotify::StartListeningPIM(void* handle) { return ChangeListener(handle, this, true); }

uint32_t CPIMNotify::StopListeningPIM(void* handle) { return ChangeListener(handle, this, false); }

uint32_t RuvOpenPIM(const char16_t* serial, uint32_t* media, uint32_t contentType, void** handle) {
  return core::Guarded([&] {
    CheckInitialized();
    core::CheckPointer(media);
    core::CheckPointer(handle);
    core::CheckPointer(serial);
    // The first character may be read only because the serial's pointer was checked above. Content
    // types 1 to 7 pass.
    if (serial[0] == 0 || contentType == 0 || contentType > kHighestContentType) throw uint32_t{ErrorBadArgument};
    *handle = nullptr;
    // From here on a failed open leaves the caller's handle null; a refused argument leaves it as
    // it was.
    const core::OpenCall opening(PimDeHandleSet());
    return OpenHandler(serial, media, contentType, handle);
  });
}

uint32_t RuvClosePIM(void* handle) {
  return core::Guarded([&] {
    CheckInitialized();
    PimCall call(handle);
    // Taken out beforehand, because the closing step below deletes the object behind the handle.
    CBaseHandler* handler = &call.Handler();
    return call.Close([handler] {
      // The result is kept across the delete, and the handler goes away even when Close answers a
      // failure.
      const uint32_t closed = handler->Close();
      delete handler;
      return closed;
    });
  });
}

uint32_t RuvGetTargetPaths(void* handle, uint16_t* count, TARGET_PATH** paths) {
  return core::Guarded([&] {
    CheckInitialized();
    core::CheckPointer(count);
    core::CheckPointer(paths);
    const PimCall call(handle);
    return call.Handler().GetTargetPaths(count, paths);
  });
}

uint32_t RuvSetTargetPath(void* handle, TARGET_PATH path) {
  return core::Guarded([&] {
    CheckInitialized();
    if (path.id == 0 || path.length == 0) throw uint32_t{ErrorBadArgument};
    core::CheckPointer(path.name);
    // An empty name is refused like a missing one, and the pointer has to be checked before this
    // reads through it.
    if (path.name[0] == 0) throw uint32_t{ErrorBadArgument};
    const PimCall call(handle);
    // Points at this call's own copy of the structure, which ends with the call; a handler that
    // remembers the folder needs its own copy.
    return call.Handler().SetTargetPath(&path);
  });
}

uint32_t RuvGetUIDList(void* handle, uint32_t* count, PIM_UID** list) {
  return core::Guarded([&] {
    CheckInitialized();
    core::CheckPointer(count);
    core::CheckPointer(list);
    *count = 0;
    *list = nullptr;
    // The outputs are cleared before the handle is checked, so a bad handle still leaves a count
    // of 0 and a null list. RuvGetTargetPaths does not clear its outputs here.
    const PimCall call(handle);
    return call.Handler().GetUIDList(count, list);
  });
}

uint32_t RuvReadItem(void* handle, const PIM_UID* uid, uint32_t format, void* item) {
  return core::Guarded([&] {
    CheckInitialized();
    core::CheckPointer(item);
    core::CheckPointer(uid);
    CheckReadFormat(format);
    const PimCall call(handle);
    return call.Handler().ReadItem(uid, format, item);
  });
}

uint32_t RuvWriteItem(void* handle, PIM_UID* uid, uint32_t format, void* item) {
  return core::Guarded([&] {
    CheckInitialized();
    // Needed for a new item too, as the handler can hand back the identifier through it.
    core::CheckPointer(uid);
    core::CheckPointer(item);
    // Versit text can be read but not written through this export; it is refused before the handle
    // is looked at.
    if (format != ItemDataNative) throw uint32_t{ErrorBadArgument};
    const PimCall call(handle);
    return call.Handler().WriteItem(uid, format, item);
  });
}

uint32_t RuvDeleteItem(void* handle, const PIM_UID* uid) {
  return core::Guarded([&] {
    CheckInitialized();
    core::CheckPointer(uid);
    const PimCall call(handle);
    return call.Handler().DeleteItem(uid);
  });
}

// Needs the handle still open, so items have to be freed before RuvClosePIM. The format must be
// the one the item was read with, since the handler is told nothing else about its layout.
uint32_t RuvFreeItemData(void* handle, uint32_t format, void* item) {
  return core::Guarded([&] {
    CheckInitialized();
    core::CheckPointer(item);
    CheckReadFormat(format);
    const PimCall call(handle);
    return call.Handler().FreeItemData(format, item);
  });
}

uint32_t RuvRegisterPIMNotifyCallback(void* handle, uint32_t operation, PimNotifyCallback callback) {
  return core::Guarded([&] {
    CheckInitialized();
    // Unregistering needs the callback as well, since it names the entry to remove.
    core::CheckPointer(reinterpret_cast<const void*>(callback));
    if (operation != kRegister && operation != kUnregister) throw uint32_t{ErrorBadArgument};
    const PimCall call(handle);
    // Listeners and callbacks go through the same Register and Unregister, so the function pointer
    // travels as a plain pointer and the registry argument tells the two apart.
    void* member = reinterpret_cast<void*>(callback);
    if (operation == kRegister) {
      call.Handler().Register(CNotificationBase::Registry::Callbacks, member);
    } else {
      call.Handler().Unregister(CNotificationBase::Registry::Callbacks, member);
    }
  });
}
