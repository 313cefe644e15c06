// The bookmarks of a smartphone (content type 6) through the PIM server, in
// a folder tree of one level whose folders the server knows by their paths
// (the root by the empty text).
#pragma once

#include <cstdint>

#include "content/vor/VorContentBase.h"

class CVorBookmarkContent final : public CVorContentBase {
 public:
  CVorBookmarkContent() = default;
  ~CVorBookmarkContent() override;

  uint32_t GetFolderInfo(CA_FOLDER_INFO* root) override;
  uint32_t GetIDList(uint32_t folderId, CA_ID_LIST* list) override;
  uint32_t ReadItem(uint32_t format, uint32_t readFlags, CA_ITEM_ID* id, void* item) override;
  uint32_t WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) override;
  uint32_t DeleteItem(CA_ITEM_ID* id) override;
  // The store is refreshed before the folders are read, not per folder.
  uint32_t PrepareIDList(void* item) override;
  // Refreshes the store; answers 0 whatever the refresh answered.
  uint32_t PrepareFolderInfo() override;
  uint32_t GetContentType() override { return ContentBookmarks; }
  uint32_t ValidateItem(uint32_t format, CA_ITEM_ID* id, void* item, uint32_t idResult) override;
  uint32_t GetFolderPath(uint32_t folderId, BSTR* path) override;
  // Creates a folder the last folder listing did not report; a refused name
  // keeps its place in the commit's pending list as a null entry.
  uint32_t CreateFolder(const WCHAR* name, CA_ITEM_ID* id) override;
  uint32_t DeleteFolder(uint32_t folderId) override;
  uint32_t RegisterFolder(uint32_t temporaryFolderId, const WCHAR* path) override;

 private:
  // The server's name of a listed folder: its path, the root's the empty
  // text. Throws ErrorBadArgument for a folder the table does not hold.
  platform::BstrOwner ServerFolderPath(uint32_t folderId);
};
