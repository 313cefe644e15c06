// The PIM handler of a feature phone's calendar, over the calendar messages
// of the connectivity layer: entries of list kind 1 as PIM_UIDs, read as
// PIM_CALENDAR_DATA or vCalendar text, written as new entries, deleted.
// It keeps no state between calls besides its connection and target path,
// and receives no notifications.
#pragma once

#include <cstdint>
#include <vector>

#include "core/vesk/VeskApi.h"
#include "outside/VeskCalendar.h"
#include "pim/BaseHandler.h"
#include "pim/TargetPath.h"

class CVeskCalendarHandler : public CBaseHandler {
 public:
  // Takes one reference on the connectivity layer (its answer does not
  // matter: a layer that failed to load answers every later call).
  CVeskCalendarHandler();
  ~CVeskCalendarHandler() override;

  uint32_t Open(uint32_t media, uint32_t connectionId, uint32_t contentType) override;
  uint32_t OpenBySerial(const WCHAR* serial, uint32_t* media, uint32_t contentType) override;
  // The layer's answer to closing the connection; 0 when none is open.
  uint32_t Close() override;
  // Reads every entry to make its identifier. An entry that cannot be read
  // is left out, but a connection lost meanwhile fails the listing.
  uint32_t GetUIDList(uint32_t* count, PIM_UID** list) override;
  uint32_t GetTargetPaths(uint16_t* count, TARGET_PATH** paths) override;
  uint32_t SetTargetPath(const TARGET_PATH* path) override { return targetPath_.Set(path); }
  uint32_t ReadItem(const PIM_UID* uid, uint32_t format, void* item) override;
  uint32_t DeleteItem(const PIM_UID* uid) override;
  uint32_t WriteItem(PIM_UID* uid, uint32_t format, void* item) override;
  uint32_t FreeItemData(uint32_t format, void* item) override;

 private:
  uint32_t Send(uint32_t messageId, void* record);
  // The device's answer to reading the entry at `location` into `reply`.
  uint32_t ReadEntry(uint32_t location, CALENDAR_ENTRY_MSG& reply);
  uint32_t ListLocations(std::vector<uint32_t>& locations);
  uint32_t WriteRecord(PIM_UID& uid, const PIM_CALENDAR_DATA& record);

  VeskConnection connection_ = nullptr;
  KeptTargetPath targetPath_;
};
