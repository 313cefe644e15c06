// CDECTHandlerQel: the item-level handler of feature phones. It backs up
// contacts, calendar entries, notes, text and multimedia messages and
// bookmarks item by item into six sections, and restores them, through the
// feature-phone content classes and an operation buffer used as plain
// objects; it never speaks to the phone itself.
//
// An item that fails with a code that does not end the run is left out (and
// reported in a backup); its section is still closed with what was written
// and a restore still commits what it queued. Only a cancel or a fatal code
// drops a section or skips a commit.
#pragma once

#include <cstdint>

#include "backup/DECTHandler.h"

class CDECTHandlerQel : public CDECTHandler {
 public:
  CDECTHandlerQel() = default;

  // A cancel, a lost connection, a busy device and no memory are kept; a bad
  // handle becomes a lost connection; anything else becomes 0, unless the
  // cancel event is set.
  uint32_t CheckCancel(uint32_t result) override;

 private:
  void BeginRun() override;
  void EndRun() override;

  uint32_t BackupVersitContent(uint32_t contentType) override;
  uint32_t BackupNotes() override;
  uint32_t BackupMessages(uint32_t subBit, const DEVICE_ACCESS_INFO& access) override;
  uint32_t CountMessageItems(CContentConnectionBase& content, const CA_FOLDER_INFO& root, uint32_t* total);
  uint32_t BackupBookmarks(const DEVICE_ACCESS_INFO& access) override;
  uint32_t CopyItems(CContentConnectionBase& content, COperationBuffer& buffer, const CA_ID_LIST& ids,
                     uint32_t contentBit, uint32_t detail, uint32_t format, uint32_t* written) override;

  uint32_t RestoreVersitContent(uint32_t contentType) override;
  uint32_t RestoreNotes() override;
  uint32_t RestoreMessageContent(uint32_t subBits, uint32_t fileSubBits, const DEVICE_ACCESS_INFO& access) override;
  uint32_t RestoreSms(const DEVICE_ACCESS_INFO& access);
  uint32_t RestoreMms();
  uint32_t RestoreBookmarks(const DEVICE_ACCESS_INFO& access) override;
  uint32_t CommitQueued(OpenedStep& step, uint32_t content, uint32_t detail) override;
};
