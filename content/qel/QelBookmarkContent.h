// The bookmarks of a feature phone as content type 6: every bookmark is one
// bookmark file below "\\C:\predefbookmarks\bookmarks\", whose real
// sub-folders are the bookmark folders. The class reaches them through a
// file-system session of the connectivity API only; it opens no
// connectivity-layer connection and keeps no PC-side cache.
//
// Folder ids map to paths relative to that root ("\" for the root itself,
// "Work" or "Work\Old" below it). A path that would name anything outside the
// root (a "." or ".." part, a drive, ":" or "/" in a part, a leading "\\")
// is refused, and a folder the phone lists under such a name is left out.
#pragma once

#include <cstdint>
#include <string>

#include "RuvContentAccess.h"
#include "content/ContentConnectionBase.h"
#include "content/ItemIdMap.h"
#include "outside/Ostrum.h"
#include "platform/Owners.h"

class CQelBookmarkContent final : public CContentConnectionBase, public IFSAPINotify {
 public:
  CQelBookmarkContent() = default;
  ~CQelBookmarkContent() override;

  uint32_t Open(const WCHAR* serial, uint32_t* media) override;
  // ErrorNoConnection when no session is open.
  uint32_t Close() override;
  uint32_t GetFolderInfo(CA_FOLDER_INFO* root) override;
  uint32_t GetIDList(uint32_t folderId, CA_ID_LIST* list) override;
  uint32_t FreeItemData(uint32_t format, void* item) override;
  uint32_t ReadItem(uint32_t format, uint32_t readFlags, CA_ITEM_ID* id, void* item) override;
  // A temporary index writes a new file under the first free name; the next
  // listing shows it.
  uint32_t WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) override;
  uint32_t DeleteItem(CA_ITEM_ID* id) override;
  uint32_t GetContentType() override { return ContentBookmarks; }
  uint32_t GetPlatformId() override;
  uint32_t ValidateItem(uint32_t format, CA_ITEM_ID* id, void* item, uint32_t idResult) override;
  uint32_t ValidateItemId(CA_ITEM_ID* id) override;
  uint32_t GetFolderPath(uint32_t folderId, BSTR* path) override;
  uint32_t CreateFolder(const WCHAR* path, CA_ITEM_ID* id) override;
  uint32_t DeleteFolder(uint32_t folderId) override;
  uint32_t RegisterFolder(uint32_t temporaryFolderId, const WCHAR* path) override;

  // IFSAPINotify, on the connectivity API's thread: the phone's removal is
  // CaEvent 7, after which the connection stays lost.
  uint32_t OnProgress(uint32_t, uint32_t) override { return 0; }
  uint32_t OnDeviceRemoved(const WCHAR* serial) override;
  uint32_t OnError(uint32_t) override { return 0; }

 private:
  HANDLE RequireSession() const;
  // The folder's relative path from the folder table; its failure is thrown.
  std::u16string RelativePathOf(uint32_t folderId);
  // The name the item table holds for an index; ErrorBadArgument for none.
  std::u16string FileNameOf(uint32_t index);
  uint32_t ListFolders(const std::u16string& relativePath, CA_FOLDER_INFO& record);
  void RegisterFolderTree(const CA_FOLDER_INFO& record);
  bool HasListeners();
  uint32_t ReadBookmarkFile(const std::u16string& relativePath, const std::u16string& fileName, uint32_t format,
                            void* item);
  uint32_t WriteBookmarkFile(const std::u16string& deviceFolder, const std::u16string* fileName, uint32_t format,
                             void* item);
  uint32_t FindFreeBookmarkName(const std::u16string& deviceFolder, std::u16string& name);
  // Answers whether the phone has the file, or throws the failure of the probe.
  bool FileExists(const std::u16string& deviceFolder, const std::u16string& name);
  uint32_t CreateFolderPath(const std::u16string& path);

  CItemIdMap items_;    // the bookmark files of the last listing, keyed by name
  CItemIdMap folders_;  // CA folder ids to relative paths
  HANDLE session_ = nullptr;
};
