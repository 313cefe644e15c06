// What the smartphone's text and multimedia message contents share: the
// message folders, listings by folder, the read mark's server item and the
// delete by the identifier's own key.
#pragma once

#include <cstdint>

#include "content/vor/VorContentBase.h"

class CVorMessageContent : public CVorContentBase {
 public:
  // The root with one sub-folder per folder the server reports; each
  // sub-folder's id is registered, the root's is not.
  uint32_t GetFolderInfo(CA_FOLDER_INFO* root) override;
  uint32_t GetIDList(uint32_t folderId, CA_ID_LIST* list) override {
    return GetIDListByFolder(folderId, nullptr, list);
  }

 protected:
  CVorMessageContent() = default;

  // The server id in the identifier's own key, when that is 8 readable bytes.
  static bool OwnKeyServerId(const CA_ITEM_ID& id, uint64_t& serverId);
  // The listed item's server id, else that of its own key; opened for the
  // read mark and asked for its item interface; answers that server id. The
  // first failure is thrown.
  uint64_t OpenForReadMark(const CA_ITEM_ID& id, platform::ComRef<IUnknown>& opened,
                       platform::ComRef<IVeskPIMItem>& item);
  // The delete of the identifier's own key, else of its listed index (and,
  // when `folderMustBeListed`, of a folder the last folder listing gave).
  uint32_t DeleteMessage(const CA_ITEM_ID& id, bool folderMustBeListed);
};
