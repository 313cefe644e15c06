/*
 * Passes MMS reads, writes and deletes to the message helpers of the base class, and carries out
 * the read mark itself. Each operation runs inside Guarded or KeepPendingPlace and requires the
 * server first. Where the identifier is used, CheckPointer comes before the first access to it,
 * because it reports a null pointer by throwing.
 */
#include "content/vor/VorMmsContent.h"

#include "RuvResultCodes.h"
#include "core/Guarded.h"

CVorMmsContent::~CVorMmsContent() { Close(); }

uint32_t CheckMmsRecord(const CA_MMS_DATA* record) {
  // The record is tested before its data member is read. An unreadable record gives
  // ErrorBadPointer; a readable one with unreadable data or a dataSize of 0 gives
  // ErrorBadArgument.
  if (IsBadCodePtr(record)) return ErrorBadPointer;
  return IsBadCodePtr(record->data) || record->dataSize == 0 ? ErrorBadArgument : ResultOk;
}

uint32_t CVorMmsContent::ReadItem(uint32_t format, uint32_t, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    core::CheckPointer(id);
    // Answered ahead of the buffer check, so a caller asking for format 2 gets this code whatever
    // item points to.
    if (format == ItemDataVersit) return ErrorNotAvailable;
    const uint32_t empty = ValidateItemBuffer(format, item);
    if (empty != ResultOk) return empty;
    RequireFolder(id->folderId);
    return ReadMms(id->folderId, ListedServerId(*id), format, static_cast<CA_MMS_DATA*>(item));
  });
}

uint32_t CVorMmsContent::WriteItem(uint32_t, CA_ITEM_ID* id, void* item) {
  return KeepPendingPlace([&] {
    RequireServer();
    core::CheckPointer(id);
    return WriteMms(id->folderId, ServerIdOfWrite(*id), static_cast<CA_MMS_DATA*>(item), nullptr);
  });
}

uint32_t CVorMmsContent::DeleteItem(CA_ITEM_ID* id) {
  return KeepPendingPlace([&] {
    RequireServer();
    core::CheckPointer(id);
    return DeleteMessage(*id, true);
  });
}

uint32_t CVorMmsContent::ValidateItem(uint32_t format, CA_ITEM_ID*, void* item, uint32_t) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    if (format != ItemDataNative) return ErrorBadArgument;
    return CheckMmsRecord(static_cast<const CA_MMS_DATA*>(item));
  });
}

uint32_t CVorMmsContent::MarkItemRead(CA_ITEM_ID* id) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    core::CheckPointer(id);
    platform::ComRef<IUnknown> opened;
    platform::ComRef<IVeskPIMItem> item;
    OpenForReadMark(*id, opened, item);
    const platform::BstrOwner inbox(SysAllocString(PimFolderInbox));
    if (!inbox) return ErrorOutOfMemory;
    platform::VariantOwner noData;
    const auto updated = static_cast<uint32_t>(item->Update(PimItemReplace, inbox.get(), PimDataItemBytes, noData.Get()));
    // Any nonzero answer, a success code such as S_FALSE included, ends the mark before
    // PrepareIDList.
    if (updated != ResultOk) return updated;
    return PrepareIDList(opened.Get());
  });
}
