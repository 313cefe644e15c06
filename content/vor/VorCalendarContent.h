// The calendar of a smartphone (content type 2) through the PIM server, as
// CA_CALENDAR_DATA (format 1, through the converter) or vCalendar text
// (format 2). The first smartphone type keeps its entries in local time.
#pragma once

#include <cstdint>

#include "content/vor/VorContentBase.h"

class CVorCalendarContent final : public CVorContentBase {
 public:
  CVorCalendarContent() = default;
  ~CVorCalendarContent() override;

  uint32_t ReadItem(uint32_t format, uint32_t readFlags, CA_ITEM_ID* id, void* item) override;
  uint32_t WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) override;
  uint32_t DeleteItem(CA_ITEM_ID* id) override;
  uint32_t GetContentType() override { return ContentCalendar; }
  // Needs no open connection: it looks at the record alone.
  uint32_t ValidateItem(uint32_t format, CA_ITEM_ID* id, void* item, uint32_t idResult) override;
};
