// What every smartphone content class shares on top of the PIM server
// connection: the item table of the last listing (each index's key is the
// server id, eight bytes most significant first), the folder table of the
// last folder listing, and the operations that read and write through them.
#pragma once

#include <cstdint>

#include "RuvContentAccess.h"
#include "content/ItemIdMap.h"
#include "content/vor/PIMSyncConnBase.h"
#include "core/device/DeviceAccessInfo.h"

class CVorContentBase : public CPIMSyncConnBase {
 public:
  uint32_t Open(const WCHAR* serial, uint32_t* media) override;
  // Answers 0 whatever the steps answered: a close always ends the connection.
  uint32_t Close() override;
  // The root alone, which becomes folder 1; the message and bookmark
  // contents list their folders instead.
  uint32_t GetFolderInfo(CA_FOLDER_INFO* root) override { return GetSingleRootFolderInfo(root); }
  uint32_t GetIDList(uint32_t folderId, CA_ID_LIST* list) override {
    return GetIDListByFolder(folderId, nullptr, list);
  }
  uint32_t FreeItemData(uint32_t format, void* item) override;
  uint32_t ValidateItemId(CA_ITEM_ID* id) override;
  // Every smartphone type is handled as the first one.
  uint32_t GetPlatformId() override { return DeviceTypeVorA; }

  // Index numbers with a non-zero high half are temporary indexes of new items.
  static constexpr uint32_t TemporaryIndexMask = 0xFFFF0000;

 protected:
  CVorContentBase() = default;

  // The folder tree of a content with the root alone, which becomes folder 1.
  uint32_t GetSingleRootFolderInfo(CA_FOLDER_INFO* root);
  // The items of one folder (its server folder as GetItemIDs names it), each
  // a new entry of the item table.
  uint32_t GetIDListByFolder(uint32_t folderId, const WCHAR* folderPath, CA_ID_LIST* list);
  // Throws ErrorBadArgument for a folder id the last folder listing did not give.
  void RequireFolder(uint32_t folderId);
  // The server id the table holds for the identifier's index; throws
  // ErrorBadArgument for an index the last listing did not give.
  uint64_t ListedServerId(const CA_ITEM_ID& id);
  // The server id a write of this identifier replaces; 0 writes a new item.
  uint64_t ServerIdOfWrite(const CA_ITEM_ID& id);
  // The calendar's read: the output checked, the item read as versit text
  // or through the converter.
  uint32_t ReadListedVersitItem(uint32_t format, const CA_ITEM_ID& id, void* item);
  // The delete of a listed item.
  uint32_t DeleteListedItem(const CA_ITEM_ID& id);

  CItemIdMap items_;    // the items of the last listing
  CItemIdMap folders_;  // the folders of the last folder listing
};
