// The sync item of a PC folder: scans its tree, copies its files to another
// PC item or to a phone item, deletes and creates, and keeps the state file
// in its root.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foldersync/FolderSyncItem.h"
#include "foldersync/PcTreeListing.h"
#include "platform/RuntimeFiles.h"

// Creates every missing folder of the path that a separator follows; the
// last part, when no separator follows it, is not created. 0, or
// ErrorCreateFolder (0x80500003).
uint32_t CreateDirectoryChain(const char16_t* path);

class CComputerSyncItem : public CFolderSyncItem {
 public:
  explicit CComputerSyncItem(CFolderSyncOwner* owner);

  // 0; ErrorCancelled before the start; ErrorBadArgument for an empty root;
  // ErrorFolderNotWritable for a root or folder that cannot be read; a
  // failure of the walk (cancel, memory) leaves no tree.
  uint32_t Scan(const SyncProgressRange* window) override;
  void ListTreeAhead() override;
  void DropTreeListing() override;
  uint32_t CancelTransfer() override;
  uint32_t CopyToComputer(const SYNC_FILE_INFO* file, CFolderSyncItem* destination) override;
  uint32_t CopyToDevice(const SYNC_FILE_INFO* file, CFolderSyncItem* destination) override;
  uint32_t DeleteFile(const SYNC_FILE_INFO* file) override;
  uint32_t CreateFolder(const SYNC_FOLDER_INFO* folder) override;
  uint32_t DeleteFolder(const SYNC_FOLDER_INFO* folder) override;
  uint32_t GetStateFileInfo(SYNC_FILE_INFO* out) override;
  uint32_t LoadStateFile(CXMLParser* document) override;
  uint32_t StageStateFile(CXMLParser* document, const FILETIME* modified) override;
  uint32_t PlaceStateFile() override;
  void DiscardStateFile() override;
  uint32_t FillFolderInfo(SYNC_FOLDER_INFO* out, SYNC_FOLDER_INFO* parent, const _wfinddata64_t* found);
  uint32_t FillFileInfo(SYNC_FILE_INFO* out, SYNC_FOLDER_INFO* parent, const _wfinddata64_t* found);

  // The built-in filters, asked with the find record of each entry.
  static uint32_t FilterDotFolders(void* filterSet, const void* found);
  static uint32_t FilterHidden(void* filterSet, const void* found);
  static uint32_t FilterSystem(void* filterSet, const void* found);

 private:
  std::u16string StateFilePath() const;
  std::u16string StagedStateFilePath() const;
  // The listing made ahead for this root, else one made now.
  foldersync::PcTreeListing TakeTreeListing(const std::u16string& rootFolder);
  void BuildTree(foldersync::PcTreeListing& listing, const std::u16string& rootFolder,
                 const SyncProgressRange& range);
  void CheckCancel() const;

  std::atomic<HANDLE> runningCopySession_{nullptr};
  std::unique_ptr<foldersync::PcTreeListingAhead> listingAhead_;
};
