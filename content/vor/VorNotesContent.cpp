/*
 * Passes note reads, writes and deletes to the base class once the server is required and the
 * identifier is known not to be null. A read also requires the folder named in the identifier,
 * while a write hands on just the server id and the record.
 */
#include "content/vor/VorNotesContent.h"

#include "RuvResultCodes.h"
#include "core/Guarded.h"

CVorNotesContent::~CVorNotesContent() { Close(); }

uint32_t CVorNotesContent::ReadItem(uint32_t, uint32_t, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    core::CheckPointer(id);
    // Notes have the native record only, whatever the caller asked for.
    const uint32_t empty = ValidateItemBuffer(ItemDataNative, item);
    if (empty != ResultOk) return empty;
    RequireFolder(id->folderId);
    return ReadNote(ListedServerId(*id), static_cast<CA_NOTE_DATA*>(item));
  });
}

uint32_t CVorNotesContent::WriteItem(uint32_t, CA_ITEM_ID* id, void* item) {
  return KeepPendingPlace([&] {
    RequireServer();
    core::CheckPointer(id);
    return WriteNote(ServerIdOfWrite(*id), static_cast<CA_NOTE_DATA*>(item), nullptr);
  });
}

uint32_t CVorNotesContent::DeleteItem(CA_ITEM_ID* id) {
  return KeepPendingPlace([&] {
    RequireServer();
    core::CheckPointer(id);
    return DeleteListedItem(*id);
  });
}

uint32_t CVorNotesContent::ValidateItem(uint32_t format, CA_ITEM_ID*, void*, uint32_t) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    // Judges the format alone: 1 gives 0, 2 gives ErrorBadArgument, and the record is not looked
    // at.
    return format == ItemDataNative ? ResultOk : ErrorBadArgument;
  });
}
