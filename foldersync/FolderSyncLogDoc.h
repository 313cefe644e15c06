// The new state of a synchronisation, built in memory as a transfer-log
// document: one "folder-listing" per folder, keyed by location and name
// ignoring case, one "file" per file under it, keyed by its exact name. Both
// keys are found through indexes beside the document.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/xml/XMLParser.h"
#include "foldersync/FolderSyncOwner.h"
#include "transfer/TransferLog.h"

class CFolderSyncLogDoc : public CXMLParser {
 public:
  explicit CFolderSyncLogDoc(CFolderSyncOwner* owner) : owner_(owner) {}

  uint32_t CreateSkeleton();
  // The first listing of that location and name (ignoring case), else a new
  // one appended; a new reference in *out.
  uint32_t FindOrAddFolderListing(const char16_t* location, const char16_t* name, IXMLDOMNode** out);
  // The listing's "file" whose "source-name" is exactly `name`.
  uint32_t FindFile(IXMLDOMNode* listing, const char16_t* name, IXMLDOMNode** out);
  uint32_t AddFile(const SYNC_FILE_INFO* file);
  uint32_t AddFolder(const SYNC_FOLDER_INFO* folder);

  CFolderSyncOwner* Owner() const { return owner_; }

 private:
  void IndexListings();
  void IndexFiles(IXMLDOMNode* listing);

  CFolderSyncOwner* owner_;
  bool listingsIndexed_ = false;
  std::unordered_map<std::u16string, transfer::NodeRef> listings_;
  std::unordered_set<IXMLDOMNode*> listingsWithFileIndex_;
  // By FileIndexKey: the listing and the exact name.
  std::unordered_map<std::u16string, transfer::NodeRef> files_;
};
