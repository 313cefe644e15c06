// The content-access family's exports. Each export that takes a handle runs
// the family's frame: the handle (CaCall), its pointer arguments, its values,
// the lost check, then the object's operation; failures are thrown as result
// codes and caught by core::Guarded at the export's end.
#include <atomic>

#include "RuvContentAccessExports.h"
#include "RuvResultCodes.h"
#include "content/ContentSearch.h"
#include "content/OperationBuffer.h"
#include "content/exports/ContentClassTable.h"
#include "core/Guarded.h"
#include "core/device/DeviceHandler.h"
#include "core/device/OnScopeExit.h"
#include "outside/Ostrum.h"
#include "platform/Owners.h"
#include "platform/Thread.h"

namespace {

using core::HandleKind;

constexpr uint32_t kApiVersion = 30;

// The family's use count: CAAPI_Initialize raises it and CAAPI_Terminate hands it to the shared
// terminate, so both must work on this one counter.
std::atomic<uint32_t> CaInitCounter{0};

// A handle is the object's CHandleBaseCA pointer as a void*, so it is cast back to that base first
// and only then down to the class; a direct cast could miss the base's offset. Nothing is checked
// at run time, so the caller must already have had the kind confirmed by CaCall.
CContentConnectionBase& ConnectionOf(void* handle) {
  return *static_cast<CContentConnectionBase*>(static_cast<CHandleBaseCA*>(handle));
}
COperationBuffer& OperationOf(void* handle) {
  return *static_cast<COperationBuffer*>(static_cast<CHandleBaseCA*>(handle));
}
CContentSearchBase& SearchOf(void* handle) {
  return *static_cast<CContentSearchBase*>(static_cast<CHandleBaseCA*>(handle));
}

// The callback and listener sets of a connection or an operation.
CNotificationBase& NotificationsOf(void* handle, HandleKind kind) {
  // Whatever is not a connection is cast to an operation, so a caller may admit only these two
  // kinds in its CaCall.
  if (kind == HandleKind::ContentConnection) return ConnectionOf(handle);
  return OperationOf(handle);
}

void CheckFormat(uint32_t format) {
  if (format != ItemDataNative && format != ItemDataVersit) throw uint32_t{ErrorBadArgument};
}

void CheckConnectionLost(CContentConnectionBase& connection) {
  if (connection.IsConnectionLost() != 0) throw uint32_t{ErrorConnectionLost};
}

void CheckDeviceLost(const COperationBuffer& operation) {
  if (operation.IsDeviceLost() != 0) throw uint32_t{ErrorConnectionLost};
}

// The checks that every queue export runs before its queue operation.
COperationBuffer& QueueTarget(void* handle, const CA_ITEM_ID* id, const void* data) {
  COperationBuffer& operation = OperationOf(handle);
  core::CheckPointer(id);
  core::CheckPointer(data);
  return operation;
}

// The two field exports: the same checks before their queue operation.
uint32_t QueueField(void* operation, CA_ITEM_ID* id, uint32_t reserved, void* field,
                    uint32_t (COperationBuffer::*queue)(CA_ITEM_ID*, uint32_t, void*)) {
  return core::Guarded([&] {
    content::CaCall call(operation, {HandleKind::ContentOperation});
    COperationBuffer& buffer = QueueTarget(operation, id, field);
    CheckDeviceLost(buffer);
    return (buffer.*queue)(id, reserved, field);
  });
}

// Only codes with the top bit set are failures: 0x8007000E turns negative as an int32_t, while 0
// and small positive codes do not.
bool IsFailure(uint32_t result) { return static_cast<int32_t>(result) < 0; }

// Notifications stop while the object is still whole, then it is freed. OpenContent also comes
// here after a failed start or open, so StopNotifications has to cope with a connection that never
// got going.
void DeleteConnection(CContentConnectionBase* connection) {
  connection->StopNotifications();
  delete connection;
}

// Read flag 2 on a message read as its native record: an unread message
// (status nibble 4 in the record's second u32) is marked read on the phone and
// dropped from the PC-side store.
void MarkReadAfterRead(COperationBuffer& operation, CA_ITEM_ID* id, uint32_t format, const void* item) {
  uint32_t contentType = 0;
  operation.GetContentType(&contentType);
  // The item may be read as an array of u32 only after this test: other content types and the
  // versit format do not have the message flags in that place.
  if ((contentType != ContentSms && contentType != ContentMms) || format != ItemDataNative) return;
  const uint32_t flags = static_cast<const uint32_t*>(item)[1];
  if (((flags & MessageStatusMask) >> MessageStatusShift) != MessageStatusUnread) return;
  // CAReadItem answers with the result of the read itself, whatever these two calls return.
  operation.MarkItemRead(id);
  operation.RemoveCachedItem(id);
}

uint32_t RegisterCallback(void* handle, uint32_t action, void* callback) {
  return core::Guarded([&] {
    content::CaCall call(handle, {HandleKind::ContentConnection, HandleKind::ContentOperation});
    core::CheckPointer(callback);
    // The kind that CaCall found picks the cast, so one function serves connections and operations
    // alike.
    CNotificationBase& notifications = NotificationsOf(handle, call.Kind());
    if (action == CaRegister) {
      notifications.Register(CNotificationBase::Registry::Callbacks, callback);
    } else if (action == CaUnregister) {
      notifications.Unregister(CNotificationBase::Registry::Callbacks, callback);
    } else {
      throw uint32_t{ErrorBadArgument};
    }
  });
}

uint32_t RegisterListener(void* handle, uint32_t action, void* listener) {
  return core::Guarded([&] {
    content::CaCall call(handle, {HandleKind::ContentConnection, HandleKind::ContentOperation});
    // A null listener is a bad argument here, and the action is tested before anything is
    // registered; RegisterCallback instead leaves its pointer to CheckPointer and finds a bad
    // action last.
    if (listener == nullptr || (action != CaRegister && action != CaUnregister)) throw uint32_t{ErrorBadArgument};
    CNotificationBase& notifications = NotificationsOf(handle, call.Kind());
    if (action == CaRegister) {
      notifications.Register(CNotificationBase::Registry::Listeners, listener);
    } else {
      notifications.Unregister(CNotificationBase::Registry::Listeners, listener);
    }
  });
}

// Steps 3 to 10 of RuvOpenCA, with the connectivity API initialised.
uint32_t OpenContent(const char16_t* serial, uint32_t* media, uint32_t contentType, void** connection) {
  CDeviceHandler device;
  core::ThrowIfFailed(device.ReadDeviceInfo(serial, media));
  DEVICE_ACCESS_INFO access{};
  device.GetAccessMethods(&access);
  // The access method is looked up for this content type among those the device reports. The new
  // object belongs to this function until its handle is written to the caller, so each failed step
  // below deletes it before returning.
  CContentConnectionBase* content = content::NewContentClass(contentType, content::AccessMethodOf(access, contentType));
  const uint32_t started = content->StartNotifications();
  if (IsFailure(started)) {
    DeleteConnection(content);
    return started;
  }
  // Notifications are already running when the phone connection opens, so a failed open has to
  // stop them again, which DeleteConnection does.
  const uint32_t opened = content->Open(serial, media);
  if (IsFailure(opened)) {
    DeleteConnection(content);
    return opened;
  }
  // Device details and the cache are set up only for a connection that has opened, and before the
  // handle goes out, so the caller never gets a handle without them.
  content->SetDeviceInfo(device.DeviceType(), device.DeviceString(3));
  content->OpenContentCache(serial);
  // The connection takes over the initialisation made by RuvOpenCA, which therefore undoes it only
  // when no handle came out.
  content->HoldConnectivityApi();
  *connection = static_cast<CHandleBaseCA*>(content);
  // The code of the open is passed on instead of a plain ResultOk, so a positive code reaches the
  // caller together with a usable handle.
  return opened;
}

}  // namespace

// Accepts versions 1 to 30; 0 and 31 are refused and leave the count alone. Success answers the
// new use count, not ResultOk: the first call gives 1, the second 2.
uint32_t CAAPI_Initialize(uint32_t version) {
  if (version == 0 || version > kApiVersion) return ErrorBadVersion;
  return CaInitCounter.fetch_add(1) + 1;
}

uint32_t CAAPI_Terminate() { return core::TerminateFamily(CaInitCounter, CAHandleSet(), &CloseAllCAHandles); }

uint32_t CAGetAPIVersion() { return kApiVersion; }

uint32_t RuvOpenCA(const char16_t* serial, uint32_t* media, uint32_t contentType, void** connection) {
  return core::Guarded([&] {
    core::CheckPointer(connection);
    *connection = nullptr;
    const core::OpenCall opening(CAHandleSet());
    if (OstrumInitialize(OstrumGetAPIVersion(), 0, 0) != ResultOk) return ErrorInitFailed;
    // The inner guard turns a code thrown by OpenContent into a result, so the line after it still
    // runs. With the outer guard alone, a throw would skip the uninitialise and leave the
    // connectivity API held.
    const uint32_t result = core::Guarded([&] { return OpenContent(serial, media, contentType, connection); });
    // The handle was cleared at the start, so null here means that no connection took over the
    // initialisation.
    if (*connection == nullptr) OstrumUninitialize(0);
    return result;
  });
}

uint32_t RuvCloseCA(void* connection) {
  return core::Guarded([&] {
    content::CaCall call(connection, {HandleKind::ContentConnection});
    // Even the content class's close waits for calls and deliveries still
    // inside the connection: it ends the phone connection they are using.
    CContentConnectionBase* content = &ConnectionOf(connection);
    // The pointer is captured by value because the close may run after this export's own frame has
    // gone. Close comes first, since DeleteConnection frees the object.
    return call.Close([content] {
      content->Close();
      DeleteConnection(content);
      return ResultOk;
    });
  });
}

uint32_t CAGetFolderInfo(void* connection, CA_FOLDER_INFO* root) {
  return core::Guarded([&] {
    content::CaCall call(connection, {HandleKind::ContentConnection});
    CContentConnectionBase& content = ConnectionOf(connection);
    core::CheckPointer(root);
    // The caller fills in the size before the call; a record of another layout is refused before
    // anything is written to it. The lost check comes later, so a wrong size on a lost connection
    // still answers ErrorBadArgument.
    if (root->size != sizeof(CA_FOLDER_INFO)) throw uint32_t{ErrorBadArgument};
    CheckConnectionLost(content);
    const uint32_t prepared = content.PrepareFolderInfo();
    // Any code other than ResultOk from the preparation, even a positive one, is returned as it is
    // and the folder record is not filled. A filled tree goes back through
    // CAFreeFolderInfoStructure.
    return prepared == ResultOk ? content.GetFolderInfo(root) : prepared;
  });
}

uint32_t CAGetIDList(void* connection, uint32_t folderId, uint32_t flags, CA_ID_LIST* list) {
  return core::Guarded([&] {
    content::CaCall call(connection, {HandleKind::ContentConnection});
    CContentConnectionBase& content = ConnectionOf(connection);
    if (flags != 0) throw uint32_t{ErrorBadArgument};
    core::CheckPointer(list);
    if (list->size != sizeof(CA_ID_LIST)) throw uint32_t{ErrorBadArgument};
    CheckConnectionLost(content);
    const uint32_t prepared = content.PrepareIDList(nullptr);
    // As with the folders, the listing is fetched only after a preparation that answered exactly
    // ResultOk; it is freed with CAFreeIdListStructure.
    return prepared == ResultOk ? content.GetIDList(folderId, list) : prepared;
  });
}

uint32_t CABeginOperation(void* connection, uint32_t flags, void** operation) {
  return core::Guarded([&] {
    content::CaCall call(connection, {HandleKind::ContentConnection});
    CContentConnectionBase& content = ConnectionOf(connection);
    core::CheckPointer(operation);
    if (flags != 0) throw uint32_t{ErrorBadArgument};
    CheckConnectionLost(content);
    const core::OpenCall opening(CAHandleSet());
    // The plain new would throw a C++ exception; the nothrow form gives null, which becomes the
    // family's own result code.
    auto* buffer = new (std::nothrow) COperationBuffer(content.GetContentType(), &content);
    if (buffer == nullptr) throw uint32_t{ErrorOutOfMemory};
    buffer->StartListening();
    // The serial copy is held by its owner for this call only, so the operation must not keep the
    // pointer it is given.
    const platform::BstrOwner serial(content.CopyDeviceId());
    buffer->SetDeviceId(serial.get());
    *operation = static_cast<CHandleBaseCA*>(buffer);
    // The connection has to know its operations, because they use it and must close before it
    // does.
    content.AddOperation(buffer);
  });
}

uint32_t CAReadItem(void* operation, CA_ITEM_ID* id, uint32_t readFlags, uint32_t format, void* item) {
  return core::Guarded([&] {
    content::CaCall call(operation, {HandleKind::ContentOperation});
    // The queue exports' pointer checks serve the read as well, although a read is carried out at
    // once and its result returned.
    COperationBuffer& buffer = QueueTarget(operation, id, item);
    CheckFormat(format);
    CheckDeviceLost(buffer);
    const uint32_t read = buffer.ReadItem(format, readFlags, id, item);
    // Marking needs a read that answered exactly ResultOk, since it looks into the record that the
    // read has just filled.
    if (read == ResultOk && (readFlags & CaReadMarkRead) != 0) MarkReadAfterRead(buffer, id, format, item);
    return read;
  });
}

// The unnamed third argument is ignored: no value in it is refused or passed on.
uint32_t CAWriteItem(void* operation, CA_ITEM_ID* id, uint32_t, uint32_t format, void* item) {
  return core::Guarded([&] {
    content::CaCall call(operation, {HandleKind::ContentOperation});
    COperationBuffer& buffer = QueueTarget(operation, id, item);
    CheckFormat(format);
    CheckDeviceLost(buffer);
    return buffer.QueueWriteItem(format, id, item);
  });
}

uint32_t CADeleteItem(void* operation, CA_ITEM_ID* id) {
  return core::Guarded([&] {
    content::CaCall call(operation, {HandleKind::ContentOperation});
    // There is no data pointer to test, so this export makes its own checks instead of calling
    // QueueTarget.
    COperationBuffer& buffer = OperationOf(operation);
    core::CheckPointer(id);
    CheckDeviceLost(buffer);
    return buffer.QueueDeleteItem(id);
  });
}

uint32_t CAWriteField(void* operation, CA_ITEM_ID* id, uint32_t reserved, void* field) {
  // The member pointer is all that differs from CADeleteField; the reserved value is passed on
  // unchecked.
  return QueueField(operation, id, reserved, field, &COperationBuffer::QueueWriteField);
}

uint32_t CADeleteField(void* operation, CA_ITEM_ID* id, uint32_t reserved, void* field) {
  return QueueField(operation, id, reserved, field, &COperationBuffer::QueueDeleteField);
}

uint32_t CACommitOperations(void* operation, CA_COMMIT_RESULTS* results) {
  return core::Guarded([&] {
    content::CaCall call(operation, {HandleKind::ContentOperation});
    COperationBuffer& buffer = OperationOf(operation);
    CheckDeviceLost(buffer);
    // The results pointer is not tested here, so a null one reaches Commit and is for Commit to
    // handle.
    return buffer.Commit(results);
  });
}

uint32_t CAEndOperation(void* operation) {
  return core::Guarded([&] {
    // No lost check follows: an operation can still be ended, and its memory freed, after the
    // phone has gone.
    content::CaCall call(operation, {HandleKind::ContentOperation});
    COperationBuffer* buffer = &OperationOf(operation);
    // A call still inside the operation (the commit whose progress a listener
    // ends it from, say) keeps its owner until it returns.
    return call.Close([buffer] {
      buffer->End();
      delete buffer;
      return ResultOk;
    });
  });
}

uint32_t CAFreeItemData(void* connection, uint32_t format, void* item) {
  return core::Guarded([&] {
    // The connection is needed because its content class knows how the item was built. It may
    // already be lost, so that items read earlier can still be freed.
    content::CaCall call(connection, {HandleKind::ContentConnection});
    CContentConnectionBase& content = ConnectionOf(connection);
    core::CheckPointer(item);
    CheckFormat(format);
    return content.FreeItemData(format, item);
  });
}

uint32_t CARegisterNotifyCallback(void* handle, uint32_t action, void* callback) {
  // Shares its whole path with CARegisterOperationCallback, so each of the two exports accepts a
  // connection or an operation.
  return RegisterCallback(handle, action, callback);
}

uint32_t CARegisterOperationCallback(void* handle, uint32_t action, void* callback) {
  return RegisterCallback(handle, action, callback);
}

uint32_t CARegisterNotifyIF(void* handle, uint32_t action, void* listener) {
  return RegisterListener(handle, action, listener);
}

uint32_t CARegisterOperationNotifyIF(void* handle, uint32_t action, void* listener) {
  return RegisterListener(handle, action, listener);
}

uint32_t CAFindBegin(void* connection, void*, CA_FIND_OPTIONS* options, void** find) {
  return core::Guarded([&] {
    content::CaCall call(connection, {HandleKind::ContentConnection});
    CContentConnectionBase& content = ConnectionOf(connection);
    core::CheckPointer(options);
    core::CheckPointer(find);
    const uint32_t contentType = content.GetContentType();
    // Content that cannot be searched is refused before a search object is made; this and the
    // earlier failures leave the caller's find pointer as it was.
    if (!IsSearchableContent(contentType)) throw uint32_t{ErrorNotAvailable};
    const platform::BstrOwner serial(content.CopyDeviceId());
    const core::OpenCall opening(CAHandleSet());
    // The search gets the content type and serial but not the connection. The unique_ptr frees it
    // when opening the store or checking the options throws.
    auto search = std::unique_ptr<CContentSearchBase>(new (std::nothrow) CContentSearchBase(contentType, serial.get()));
    if (search == nullptr) throw uint32_t{ErrorOutOfMemory};
    *find = nullptr;
    core::ThrowIfFailed(search->OpenStore());
    core::ThrowIfFailed(search->CheckFindOptions(options));
    // The handle goes out whatever this call answers, so the caller ends the search with CAFindEnd
    // even after a failure code.
    const uint32_t begun = search->FindBegin(options);
    *find = static_cast<CHandleBaseCA*>(search.release());
    return begun;
  });
}

uint32_t CAFindNext(void* find, uint32_t value, void* out) {
  return core::Guarded([&] {
    content::CaCall call(find, {HandleKind::ContentFind});
    CContentSearchBase& search = SearchOf(find);
    core::CheckPointer(out);
    return search.FindNext(value, out);
  });
}

uint32_t CAFindEnd(void* find) {
  return core::Guarded([&] {
    content::CaCall call(find, {HandleKind::ContentFind});
    CContentSearchBase* search = &SearchOf(find);
    return call.Close([search] {
      // The result is kept before the store closes and the object is deleted, because nothing can
      // be asked of the search afterwards.
      const uint32_t ended = search->FindEnd();
      search->CloseStore();
      delete search;
      return ended;
    });
  });
}
