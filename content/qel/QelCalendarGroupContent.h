// What the feature-phone content classes of the calendar message group share
// (the calendar with list kinds 1 and 2, the notes with kind 3): one root
// folder, a listing of the locations of their kinds with one progress tick
// each, and items keyed by their 4-byte location (most significant byte
// first).
#pragma once

#include <cstdint>
#include <vector>

#include "content/qel/QelContentBase.h"

class CQelCalendarGroupContent : public CQelContentBase {
 public:
  uint32_t GetFolderInfo(CA_FOLDER_INFO* root) override;
  uint32_t GetIDList(uint32_t folderId, CA_ID_LIST* list) override;
  // 0 when the index names an item of the last listing.
  uint32_t ValidateItemId(CA_ITEM_ID* id) override;

 protected:
  // The list kinds of the class, listed in this order: the first must
  // answer (no entries lists none), a later kind that fails lists nothing,
  // since not every phone has it.
  virtual std::vector<uint8_t> ListedKinds() const = 0;

  uint32_t Send(uint32_t messageId, void* record);
  void RequireFolder(const CA_ITEM_ID& id);
  // The location the identifier's index names in the item table; the
  // table's error for an unknown index.
  uint32_t LocationOf(const CA_ITEM_ID& id);

 private:
  uint32_t ListLocations(std::vector<uint32_t>& locations);
};
