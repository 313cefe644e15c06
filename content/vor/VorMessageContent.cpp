/*
 * Finds the server item behind a message identifier in two ways, by its index in the last listing
 * or by the eight-byte key it carries itself. Opening for the read mark tries the index first,
 * while deleting tries the key first. The folder listing must run before items are listed, since
 * it registers the folders that are checked there.
 */
#include "content/vor/VorMessageContent.h"

#include "RuvResultCodes.h"
#include "content/RecordHelpers.h"
#include "core/Guarded.h"

namespace {

constexpr uint32_t kServerKeyLength = 8;

}  // namespace

uint32_t CVorMessageContent::GetFolderInfo(CA_FOLDER_INFO* root) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    folders_.Clear();
    const uint32_t made = GetFolderTree(root);
    if (made != ResultOk) return made;
    for (uint32_t i = 0; i < root->subFolderCount; ++i) {
      core::ThrowIfFailed(folders_.AddFolder(root->subFolders[i].folderId, CItemIdMap::FolderIdIsDeviceFolder));
    }
    return ResultOk;
  });
}

bool CVorMessageContent::OwnKeyServerId(const CA_ITEM_ID& id, uint64_t& serverId) {
  // On false, `serverId` is left untouched, so callers must test the answer before they use it.
  if (id.keyLength != kServerKeyLength || IsBadCodePtr(id.key)) return false;
  KeyToU64(id.keyLength, id.key, &serverId);
  return true;
}

uint64_t CVorMessageContent::OpenForReadMark(const CA_ITEM_ID& id, platform::ComRef<IUnknown>& opened,
                                         platform::ComRef<IVeskPIMItem>& item) {
  uint64_t serverId = 0;
  uint32_t keyLength = 0;
  uint8_t* key = nullptr;
  const uint32_t listed = items_.GetKey(id.index, &keyLength, &key);
  const content::KeyBlock owned(key);
  if (listed == ResultOk) {
    KeyToU64(keyLength, key, &serverId);
  } else if (!OwnKeyServerId(id, serverId)) {
    // When neither way gives an id, the table's own code is reported.
    throw listed;
  }
  platform::ComRef<IVeskPIMDataStoreHandler> store;
  core::ThrowIfFailed(GetDataStoreHandler(store.Put()));
  const platform::BstrOwner idText = ServerIdText(serverId);
  core::ThrowIfFailed(static_cast<uint32_t>(store->OpenItem(PimOpenExistingItem, idText.get(), opened.Put())));
  // A successful open is not taken as proof of an item; the pointer is checked before it is used
  // below.
  if (!opened) throw uint32_t{ErrorUnexpected};
  core::ThrowIfFailed(
      static_cast<uint32_t>(opened->QueryInterface(IID_IVeskPIMItem, reinterpret_cast<void**>(item.Put()))));
  return serverId;
}

uint32_t CVorMessageContent::DeleteMessage(const CA_ITEM_ID& id, bool folderMustBeListed) {
  uint64_t serverId = 0;
  // A message with a usable key can be deleted without a listing, and its folder is then not
  // checked even if `folderMustBeListed` is set.
  if (OwnKeyServerId(id, serverId)) return DeleteItemById(serverId, nullptr);
  if (folderMustBeListed) RequireFolder(id.folderId);
  return DeleteItemById(ListedServerId(id), nullptr);
}
