// The notes of a feature phone as content type 3: entries of list kind 3 of
// the calendar message group in one root folder, each named by its 4-byte
// location (most significant byte first), exchanged as the native record
// CA_NOTE_DATA only (format 1).
#pragma once

#include <cstdint>
#include <vector>

#include "content/qel/QelCalendarGroupContent.h"
#include "outside/VeskCalendar.h"

class CQelNotesContent final : public CQelCalendarGroupContent {
 public:
  CQelNotesContent() = default;
  ~CQelNotesContent() override;

  uint32_t Open(const WCHAR* serial, uint32_t* media) override;
  uint32_t FreeItemData(uint32_t format, void* item) override;
  uint32_t ReadItem(uint32_t format, uint32_t readFlags, CA_ITEM_ID* id, void* item) override;
  // A temporary index writes a new note; the phone's location for it is
  // known after the next listing.
  uint32_t WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) override;
  uint32_t DeleteItem(CA_ITEM_ID* id) override;
  uint32_t GetContentType() override { return ContentNotes; }
  uint32_t ValidateItem(uint32_t format, CA_ITEM_ID* id, void* item, uint32_t idResult) override;

 private:
  std::vector<uint8_t> ListedKinds() const override { return {NotesEntryKind}; }
  uint32_t ReadNote(uint32_t location, uint32_t format, CA_NOTE_DATA& note);
  uint32_t WriteNote(uint32_t location, const CA_NOTE_DATA& note);
};
