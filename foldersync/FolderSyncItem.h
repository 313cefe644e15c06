// The common base of the PC item and the phone item: root path, built-in
// filters, device serial, the root of the item's tree, the pre-delete
// callbacks and object; the paths of the item's folders and files; and the
// reporting and pre-delete protocol around the derived items' raw operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/xml/XMLParser.h"
#include "foldersync/AbstractSyncItem.h"
#include "foldersync/FileFilterSet.h"
#include "outside/Ostrum.h"
#include "platform/Owners.h"

class CFolderSyncItem : public CAbstractSyncItem, public COstrumFSNotify {
 public:
  CFolderSyncItem(CFolderSyncOwner* owner, uint32_t itemType);
  ~CFolderSyncItem() override;

  uint32_t ReleaseTree() override;
  uint32_t CreateFolderReported(const SYNC_FOLDER_INFO* folder) override;
  uint32_t DeleteFolderChecked(const SYNC_FOLDER_INFO* folder) override;
  uint32_t CopyFileTo(const SYNC_FILE_INFO* file, CAbstractSyncItem* destination) override;
  uint32_t DeleteFileChecked(const SYNC_FILE_INFO* file) override;

  // An item whose tree the file system alone can list starts listing it,
  // for the scan that follows, on a thread of its own; what it listed goes
  // with the next scan or a drop.
  virtual void ListTreeAhead() {}
  virtual void DropTreeListing() {}

  // The raw operations: each acts on the record's relative place under this
  // item's root (records may come from another item) and reports nothing.
  virtual uint32_t CopyToComputer(const SYNC_FILE_INFO* file, CFolderSyncItem* destination) = 0;
  virtual uint32_t CopyToDevice(const SYNC_FILE_INFO* file, CFolderSyncItem* destination) = 0;
  virtual uint32_t DeleteFile(const SYNC_FILE_INFO* file) = 0;
  virtual uint32_t CreateFolder(const SYNC_FOLDER_INFO* folder) = 0;
  virtual uint32_t DeleteFolder(const SYNC_FOLDER_INFO* folder) = 0;
  virtual uint32_t SetRootFolderPath(const char16_t* path);
  virtual uint32_t GetStateFileInfo(SYNC_FILE_INFO* out) = 0;
  virtual uint32_t LoadStateFile(CXMLParser* document) = 0;
  // The state file is saved in two steps, so that the copies in two roots
  // change together or not at all: StageStateFile writes the document beside
  // the state file under the staged name, PlaceStateFile then puts that copy
  // in place of the state file, and DiscardStateFile drops a staged copy
  // that is not to be placed. With a time, the copy carries it, so that the
  // copies in two roots read alike. A stage refused for a cancel answers
  // ErrorCancelled; a placement goes ahead whatever the cancel flag says.
  virtual uint32_t StageStateFile(CXMLParser* document, const FILETIME* modified) = 0;
  virtual uint32_t PlaceStateFile() = 0;
  virtual void DiscardStateFile() = 0;
  // Both steps for this root alone; a failed step leaves its state file as it was.
  uint32_t SaveStateFile(CXMLParser* document, const FILETIME* modified = nullptr);
  virtual uint32_t GetLocationPath(BSTR* out, const SYNC_FOLDER_INFO* folder);
  virtual uint32_t GetFolderPath(BSTR* out, const SYNC_FOLDER_INFO* folder);
  virtual uint32_t GetFileFolderPath(BSTR* out, const SYNC_FILE_INFO* file);
  virtual HANDLE GetFileSystemHandle() { return nullptr; }
  virtual uint32_t SetFilePreDeleteCallback(SyncFilePreDeleteCallback callback, uint32_t action);
  virtual uint32_t SetFolderPreDeleteCallback(SyncFolderPreDeleteCallback callback, uint32_t action);
  virtual uint32_t SetPreDeleteObject(CFolderSyncPreDeleteAction* object, uint32_t action);

  uint32_t IsSameItem(const CFolderSyncItem* other) const;
  uint32_t SetDeviceId(const char16_t* serial);
  uint32_t GetRootFolderPath(BSTR* out) const;
  uint32_t GetAbsolutePath(BSTR* out, const SYNC_FILE_INFO* file);
  uint32_t FilterFile(const void* rawRecord) { return ownFilters_->FilterFile(rawRecord); }
  const SYNC_FOLDER_INFO* Root() const { return root_; }

  // The paths as text: the folder's parent, the folder (ending in a
  // separator), and a file's absolute path. They are written with the
  // root's own separator throughout ("/" under a PC root such as
  // "/home/user/sync", "\" otherwise), so that the paths the caller is
  // told of read as the root does.
  std::u16string LocationPathOf(const SYNC_FOLDER_INFO& folder) const;
  std::u16string FolderPathOf(const SYNC_FOLDER_INFO& folder) const;
  std::u16string AbsolutePathOf(const SYNC_FILE_INFO& file) const;

  // The connectivity API's listener, which no item registers.
  uint32_t OnProgress(uint32_t operation, uint32_t percent) override;
  uint32_t OnError(uint32_t code) override;

 protected:
  // Ends a scan that could not read its whole tree: no partial tree stays.
  uint32_t FailScan(uint32_t failure);
  // Enters a record of the scan; answers whether it was entered, reporting
  // one whose name could leave the root or whose key another entry holds.
  // Throws any other failure.
  bool EnterScannedFolder(SYNC_FOLDER_INFO& folder);
  bool EnterScannedFile(SYNC_FILE_INFO& file);
  void PostProgress(const SyncProgressRange& window, uint64_t done, uint64_t total);

  // The separator the root path is written with; "\" when it has none.
  char16_t RootSeparator() const;
  // The name of the state file's staged copy in the root.
  std::u16string StagedStateFileName() const;

  platform::BstrOwner rootPath_;
  std::unique_ptr<CFileFilterSet> ownFilters_;
  platform::BstrOwner deviceSerial_;
  SYNC_FOLDER_INFO* root_ = nullptr;
  const char16_t* stateFileName_;
  SyncFilePreDeleteCallback filePreDelete_ = nullptr;
  SyncFolderPreDeleteCallback folderPreDelete_ = nullptr;
  CFolderSyncPreDeleteAction* preDeleteObject_ = nullptr;
};

namespace foldersync {
// The name under which a new state file is written before it is put in
// place; a copy left behind by an interrupted save is no file of the user's.
std::u16string StagedStateFileName(std::u16string_view stateFileName);
}  // namespace foldersync

// Throws ErrorBadArgument for a record whose names could leave the root.
void RequirePlainFolder(const SYNC_FOLDER_INFO* folder);
void RequirePlainFile(const SYNC_FILE_INFO* file);
