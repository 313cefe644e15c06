// The sync item of a phone folder, reached only through the connectivity
// API's file-system services on a session of its own: one listing of the
// whole tree per scan, copies to PC items, deletions and creations, and the
// state file in its root on the phone.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "foldersync/FolderSyncItem.h"

// What the built-in filter is asked about: a file of the listing and its node.
struct DeviceListedFile {
  const OSTRUM_FOLDER_LISTING* node;
  const OSTRUM_FILE_INFO* file;
};

class CDeviceSyncItem : public CFolderSyncItem, public CFolderSyncFileFilter {
 public:
  explicit CDeviceSyncItem(CFolderSyncOwner* owner);
  ~CDeviceSyncItem() override;

  uint32_t Scan(const SyncProgressRange* window) override;
  uint32_t ReleaseTree() override;
  uint32_t CancelTransfer() override;
  uint32_t CopyToComputer(const SYNC_FILE_INFO* file, CFolderSyncItem* destination) override;
  uint32_t CopyToDevice(const SYNC_FILE_INFO* file, CFolderSyncItem* destination) override;
  uint32_t DeleteFile(const SYNC_FILE_INFO* file) override;
  uint32_t CreateFolder(const SYNC_FOLDER_INFO* folder) override;
  uint32_t DeleteFolder(const SYNC_FOLDER_INFO* folder) override;
  // Two backslashes in front and one at the end, where the path lacks them.
  uint32_t SetRootFolderPath(const char16_t* path) override;
  uint32_t GetStateFileInfo(SYNC_FILE_INFO* out) override;
  uint32_t LoadStateFile(CXMLParser* document) override;
  uint32_t StageStateFile(CXMLParser* document, const FILETIME* modified) override;
  // The phone's file system renames nothing: the staged copy is deleted and
  // its bytes written again under the state file's name, which replaces the
  // old copy whole.
  uint32_t PlaceStateFile() override;
  void DiscardStateFile() override;
  HANDLE GetFileSystemHandle() override;
  uint32_t SetFilePreDeleteCallback(SyncFilePreDeleteCallback callback, uint32_t action) override;
  uint32_t SetFolderPreDeleteCallback(SyncFolderPreDeleteCallback callback, uint32_t action) override;
  uint32_t SetPreDeleteObject(CFolderSyncPreDeleteAction* object, uint32_t action) override;
  uint32_t FillFolderInfo(SYNC_FOLDER_INFO* out, SYNC_FOLDER_INFO* parent, const OSTRUM_LISTING_FOLDER* listed);
  uint32_t FillFileInfo(SYNC_FILE_INFO* out, SYNC_FOLDER_INFO* parent, const OSTRUM_FILE_INFO* listed);

  uint32_t OpenFileSystem();
  // Leaves out a file whose attribute word, without 0x400, is 0.
  static uint32_t FilterAttributes(void* filterSet, const void* listedFile);

 private:
  uint32_t BuildTreeFromListing(const SyncProgressRange& window);
  void PostScanProgress(const SyncProgressRange& window);
  void CloseFileSystem();
  // Writes a file of the root.
  uint32_t WriteRootFile(const char16_t* name, const std::string& bytes, const FILETIME& modified);

  // The state file's copy written under the staged name, until it is placed
  // or discarded.
  struct StagedState {
    std::string bytes;  // UTF-8
    FILETIME modified{};
  };
  std::optional<StagedState> stagedState_;

  std::atomic<HANDLE> session_{nullptr};
  OSTRUM_FOLDER_LISTING listing_{};
  uint32_t treeFileCount_ = 0;
  uint32_t filesDone_ = 0;
};
