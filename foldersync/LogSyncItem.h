// The previous state as a sync item: the tree and entries that a loaded
// state file describes, keyed as the PC and phone items key theirs. Its
// operations that would change a folder do nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/xml/XMLParser.h"
#include "foldersync/AbstractSyncItem.h"
#include "platform/Owners.h"
#include "transfer/TransferLog.h"

class CLogSyncItem : public CAbstractSyncItem {
 public:
  explicit CLogSyncItem(CFolderSyncOwner* owner) : CAbstractSyncItem(owner, SyncItemState) {}
  ~CLogSyncItem() override;

  uint32_t SetDocument(CXMLParser* document);
  // The records and entries of a scan are copies: the document may go once
  // the scan is done. A later scan fails as without a document.
  void ForgetDocument() { document_ = nullptr; }
  // 0; ErrorCancelled; ErrorBadArgument without a document or its
  // "folder-listings"; ErrorAlreadyExists for two listings of one key;
  // ErrorNotFound without a root listing; ErrorOutOfMemory.
  uint32_t Scan(const SyncProgressRange* window) override;
  uint32_t ReleaseTree() override;
  uint32_t CreateFolderReported(const SYNC_FOLDER_INFO*) override { return 0; }
  uint32_t DeleteFolderChecked(const SYNC_FOLDER_INFO*) override { return 0; }
  uint32_t CancelTransfer() override { return 0; }
  uint32_t CopyFileTo(const SYNC_FILE_INFO*, CAbstractSyncItem*) override { return 0; }
  uint32_t DeleteFileChecked(const SYNC_FILE_INFO*) override { return 0; }

  const SYNC_FOLDER_INFO* Root() const { return root_; }

 private:
  // The scan's working record of one folder listing.
  struct StateListingRecord {
    std::u16string key;
    SYNC_FOLDER_INFO* folder;
    transfer::NodeRef node;
  };

  // The texts of one file element, and its key, in buffers that the files
  // of a listing reuse. The key starts with the folder's key.
  struct FileEntryTexts {
    std::u16string name;
    std::u16string size;
    std::u16string modified;
    std::u16string key;
    size_t folderKeyLength = 0;
  };

  uint32_t ReadFolderListings(IXMLDOMNode* listings, const SyncProgressRange& window);
  uint32_t ReadFiles(SYNC_FOLDER_INFO& folder, IXMLDOMNode* listing);
  bool ReadFileEntry(SYNC_FILE_INFO& file, SYNC_FOLDER_INFO& parent, const platform::XmlChildReader& element,
                     FileEntryTexts& texts);
  uint32_t LinkFolders(const SyncProgressRange& window);
  uint32_t FindRoot();
  void ReportPassedOver(uint32_t code, std::u16string text);
  // The records no other record holds, each with what is below it: the tree
  // is not only reachable from the root (a listing may name no parent).
  void FreeFolders();

  CXMLParser* document_ = nullptr;
  SYNC_FOLDER_INFO* root_ = nullptr;
  std::vector<StateListingRecord> listingRecords_;
  std::vector<SYNC_FOLDER_INFO*> folders_;
};
