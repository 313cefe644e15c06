// CDECTHandlerVor: the item-level handler of smartphones. The same six
// sections as the feature phones', through the smartphone content classes,
// which bring their stores up to date from the phone's PIM server while the
// handler's adapter listens; that listening carries the progress and the
// cancel. The run's events stay untouched: Cancel and the filter work through
// the adapter's flag alone.
//
// A message folder whose id is the root's (a server folder the family does
// not name) is not backed up as a folder, and the bookmark root keeps only
// its own items: either listing is the whole store, which would come back
// twice.
#pragma once

#include <cstdint>

#include "backup/DECTHandler.h"

class CDECTHandlerVor : public CDECTHandler {
 public:
  CDECTHandlerVor() { operNotify_.ClearComputedProgress(); }

  // A device failure, a cancel, a lost connection, a busy device and no
  // memory are kept; anything else becomes 0, then a cancel once Cancel ran.
  uint32_t CheckCancel(uint32_t result) override;

 private:
  uint32_t AfterOpen(CContentConnectionBase& content, uint32_t operation, uint32_t contentBit) override;
  // Brings the content up to date from the server while the adapter listens.
  uint32_t ListFromServer(CContentConnectionBase& content, uint32_t contentBit, uint32_t detail, bool folders);

  uint32_t BackupVersitContent(uint32_t contentType) override;
  uint32_t BackupNotes() override;
  uint32_t BackupMessages(uint32_t subBit, const DEVICE_ACCESS_INFO& access) override;
  uint32_t BackupMessageFolders(uint32_t subBit);
  uint32_t BackupBookmarks(const DEVICE_ACCESS_INFO& access) override;
  // A folder's listing holds its sub-folders' items too (the root's is the
  // whole store); each item is backed up in its own folder only.
  uint32_t ListFolderItems(CContentConnectionBase& content, const CA_FOLDER_INFO& folder,
                           backup::IdList& ids) override;
  uint32_t CopyItems(CContentConnectionBase& content, COperationBuffer& buffer, const CA_ID_LIST& ids,
                     uint32_t contentBit, uint32_t detail, uint32_t format, uint32_t* written) override;

  uint32_t RestoreVersitContent(uint32_t contentType) override;
  uint32_t RestoreNotes() override;
  uint32_t RestoreMessageContent(uint32_t subBits, uint32_t fileSubBits, const DEVICE_ACCESS_INFO& access) override;
  uint32_t RestoreMms();
  uint32_t RestoreBookmarks(const DEVICE_ACCESS_INFO& access) override;
  uint32_t CommitQueued(OpenedStep& step, uint32_t content, uint32_t detail) override;
};
