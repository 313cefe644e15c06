// The notes of a feature phone as content type 3: entries of list kind 3 of
// the calendar message group in one root folder, each named by its 4-byte
// location (most significant byte first), exchanged as the native record
// CA_NOTE_DATA only (format 1).
#pragma once

#include <cstdint>
#include <vector>

#include "content/qel/QelContentBase.h"

class CQelNotesContent final : public CQelContentBase {
 public:
  CQelNotesContent() = default;
  ~CQelNotesContent() override;

  uint32_t Open(const WCHAR* serial, uint32_t* media) override;
  uint32_t GetFolderInfo(CA_FOLDER_INFO* root) override;
  uint32_t GetIDList(uint32_t folderId, CA_ID_LIST* list) override;
  uint32_t FreeItemData(uint32_t format, void* item) override;
  uint32_t ReadItem(uint32_t format, uint32_t readFlags, CA_ITEM_ID* id, void* item) override;
  // A temporary index writes a new note; the phone's location for it is
  // known after the next listing.
  uint32_t WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) override;
  uint32_t DeleteItem(CA_ITEM_ID* id) override;
  uint32_t GetContentType() override { return ContentNotes; }
  uint32_t ValidateItem(uint32_t format, CA_ITEM_ID* id, void* item, uint32_t idResult) override;
  uint32_t ValidateItemId(CA_ITEM_ID* id) override;

 private:
  uint32_t ListNotes(std::vector<uint32_t>& locations);
  uint32_t ReadNote(uint32_t location, uint32_t format, CA_NOTE_DATA& note);
  uint32_t WriteNote(uint32_t location, uint32_t format, const CA_NOTE_DATA& note);
  // The location the identifier's index names in the item table; the
  // table's error for an unknown index.
  uint32_t LocationOf(const CA_ITEM_ID& id);
  void RequireFolder(const CA_ITEM_ID& id);
  uint32_t Send(uint32_t messageId, void* record);
};
