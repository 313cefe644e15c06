// The calendar of a feature phone as content type 2: one root folder holding
// the entries of the phone's list kinds 1 and 2, each item keyed by its
// 4-byte location (most significant byte first), exchanged as the native
// record CA_CALENDAR_DATA (format 1) or as vCalendar text (format 2) made and
// read by the converter.
#pragma once

#include <cstdint>
#include <vector>

#include "content/qel/QelCalendarGroupContent.h"
#include "outside/VeskCalendar.h"

class CQelCalendarContent final : public CQelCalendarGroupContent {
 public:
  CQelCalendarContent() = default;
  ~CQelCalendarContent() override;

  uint32_t Open(const WCHAR* serial, uint32_t* media) override;
  // Format 1 frees the record's fields, format 2 gives the text back to the
  // converter; any other format does nothing.
  uint32_t FreeItemData(uint32_t format, void* item) override;
  uint32_t ReadItem(uint32_t format, uint32_t readFlags, CA_ITEM_ID* id, void* item) override;
  // An identifier with a temporary index writes a new entry; the phone's
  // location for it is known after the next listing.
  uint32_t WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) override;
  uint32_t DeleteItem(CA_ITEM_ID* id) override;
  uint32_t GetContentType() override { return ContentCalendar; }
  uint32_t ValidateItem(uint32_t format, CA_ITEM_ID* id, void* item, uint32_t idResult) override;

 private:
  std::vector<uint8_t> ListedKinds() const override { return {CalendarListFirst, CalendarListSecond}; }
  uint32_t ReadEntry(uint32_t location, uint32_t format, void* item);
  uint32_t WriteEntry(uint32_t location, uint32_t format, void* item);
  uint32_t DeleteEntry(uint32_t location);
};
