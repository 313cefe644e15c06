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
#include <functional>
#include <optional>

#include "backup/DECTHandler.h"

namespace backup {
class ContentRecordReader;
}

class CDECTHandlerQel : public CDECTHandler {
 public:
  CDECTHandlerQel() = default;

  uint32_t Backup(uint32_t options, uint32_t contentBits, uint32_t subBits, uint32_t reserved,
                  const DEVICE_ACCESS_INFO* access) override;
  uint32_t Restore(uint32_t options, uint32_t contentBits, uint32_t subBits, uint32_t reserved,
                   const DEVICE_ACCESS_INFO* access) override;

  // A cancel, a lost connection, a busy device and no memory are kept; a bad
  // handle becomes a lost connection; anything else becomes 0, unless the
  // cancel event is set.
  uint32_t CheckCancel(uint32_t result);

 private:
  using Step = std::function<uint32_t()>;

  // One section of a backup between its begin and end notifications; the
  // writer's raw result.
  uint32_t BackupSection(uint32_t content, uint32_t detail, const GUID& section, const Step& write);
  // Nothing when the file's masks lack the section.
  std::optional<uint32_t> RestoreSection(uint32_t content, uint32_t detail, const GUID& section, bool inFile,
                                         const Step& read, bool endCarriesResult = false);

  uint32_t BackupVersitContent(uint32_t contentType);
  uint32_t BackupNotes();
  uint32_t BackupRootItems(uint32_t contentType, uint32_t content, uint32_t detail, uint32_t format);
  uint32_t BackupMessages(uint32_t subBit, const DEVICE_ACCESS_INFO& access);
  uint32_t CountMessageItems(CContentConnectionBase& content, const CA_FOLDER_INFO& root, uint32_t* total);
  uint32_t BackupBookmarks(const DEVICE_ACCESS_INFO& access);
  uint32_t CountBookmarkItems(CContentConnectionBase& content, const CA_FOLDER_INFO& folder);
  uint32_t BackupBookmarkFolder(CContentConnectionBase& content, const CA_FOLDER_INFO& folder,
                                COperationBuffer& buffer);
  // Reads each listed item and writes it after a record count at the
  // current position, which is made to match what was written. The running
  // result after CheckCancel.
  uint32_t CopyItems(CContentConnectionBase& content, COperationBuffer& buffer, const CA_ID_LIST& ids,
                     uint32_t contentBit, uint32_t detail, uint32_t format, uint32_t* written);

  uint32_t RestoreVersitContent(uint32_t contentType);
  uint32_t RestoreNotes();
  uint32_t RestoreSms(const DEVICE_ACCESS_INFO& access);
  uint32_t RestoreMms();
  uint32_t RestoreBookmarks(const DEVICE_ACCESS_INFO& access);
  uint32_t CommitQueued(COperationBuffer& buffer, uint32_t content, uint32_t detail);

  // A content opened for one step, with its folder tree (unless the step reads
  // its own) and an operation buffer; each goes in the reverse order.
  struct OpenedStep {
    backup::ContentOwner content;
    std::optional<backup::OpenedContent> connection;
    backup::FolderTree tree;
    backup::BufferOwner buffer;
  };
  // Connecting and connected around the content's Open. `noClass` when the
  // family has no class for the content and method, Open's failure, or 0.
  uint32_t OpenStep(OpenedStep& step, uint32_t contentType, uint16_t method, uint32_t operation, uint32_t contentBit,
                    uint32_t detail, uint32_t noClass, bool readTree = true);
  void Tell(uint32_t operation, uint32_t phase, uint32_t content, uint32_t detail, uint32_t value);
  void StartProgress(uint32_t count);
};
