/*
 * Puts the calendar's checks in front of the shared item operations: reads and deletes go through
 * the last listing's tables, and writes and deletes only prepare server objects for the flush.
 */
#include "content/vor/VorCalendarContent.h"

#include "RuvResultCodes.h"
#include "content/RecordHelpers.h"
#include "content/vor/VorRecordChecks.h"
#include "core/Guarded.h"

CVorCalendarContent::~CVorCalendarContent() { Close(); }

uint32_t CVorCalendarContent::ReadItem(uint32_t format, uint32_t, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&] {
    RequireServer();
    core::CheckPointer(id);
    return ReadListedVersitItem(format, *id, item);
  });
}

uint32_t CVorCalendarContent::WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) {
  return KeepPendingPlace([&] {
    RequireServer();
    core::CheckPointer(id);
    // ServerIdOfWrite also checks the folder and throws for an unlisted one, so this method needs
    // no RequireFolder of its own, unlike DeleteItem. An answer of 0 makes WriteVersitItem create
    // a new entry.
    return WriteVersitItem(id->folderId, ServerIdOfWrite(*id), format, item, nullptr);
  });
}

uint32_t CVorCalendarContent::DeleteItem(CA_ITEM_ID* id) {
  return KeepPendingPlace([&] {
    RequireServer();
    core::CheckPointer(id);
    RequireFolder(id->folderId);
    return DeleteListedItem(*id);
  });
}

uint32_t CVorCalendarContent::ValidateItem(uint32_t format, CA_ITEM_ID*, void* item, uint32_t) {
  return core::Guarded([&]() -> uint32_t {
    if (format == ItemDataNative) return ValidateVorCalendarRecord(static_cast<const CA_CALENDAR_DATA*>(item));
    if (format == ItemDataVersit) return ValidateVersitData(static_cast<const VERSIT_DATA*>(item));
    return ErrorBadArgument;
  });
}
