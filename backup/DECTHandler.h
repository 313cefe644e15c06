// CDECTHandler: what the item-level (content-transfer) handlers of both
// phone families share: the progress adapter they put into the content
// layer's listener sets, their Cancel, and the record writers over the open
// section. The owners below hold what the content classes hand out for the
// length of one step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "RuvContentAccess.h"
#include "RuvResultCodes.h"
#include "backup/DEHandlerBase.h"
#include "backup/DEOperNotify.h"
#include "content/ContentConnectionBase.h"
#include "content/OperationBuffer.h"

namespace backup {

// A content object used as a plain object: its notification thread runs
// while it lives, and it is closed when its Open succeeded.
struct ContentRelease {
  void operator()(CContentConnectionBase* content) const;
};
using ContentOwner = std::unique_ptr<CContentConnectionBase, ContentRelease>;

// Null when the family has no class for the content and access method;
// ErrorOutOfMemory thrown when one cannot be made.
ContentOwner MakeContent(uint32_t contentType, uint16_t accessMethod);

// Closes an opened content on leaving the step.
class OpenedContent {
 public:
  explicit OpenedContent(CContentConnectionBase& content) : content_(content) {}
  ~OpenedContent() { content_.Close(); }
  OpenedContent(const OpenedContent&) = delete;
  OpenedContent& operator=(const OpenedContent&) = delete;

 private:
  CContentConnectionBase& content_;
};

struct BufferRelease {
  void operator()(COperationBuffer* buffer) const;
};
using BufferOwner = std::unique_ptr<COperationBuffer, BufferRelease>;

// An operation buffer on the content, listening for the phone's removal;
// ErrorOutOfMemory thrown when it cannot be made.
BufferOwner MakeBuffer(CContentConnectionBase& content);

struct FolderTree {
  FolderTree() { root.size = sizeof(CA_FOLDER_INFO); }
  ~FolderTree() { CAFreeFolderInfoStructure(&root); }
  FolderTree(const FolderTree&) = delete;
  FolderTree& operator=(const FolderTree&) = delete;
  CA_FOLDER_INFO root{};
};

struct IdList {
  IdList() { list.size = sizeof(CA_ID_LIST); }
  ~IdList() { CAFreeIdListStructure(&list); }
  IdList(const IdList&) = delete;
  IdList& operator=(const IdList&) = delete;
  CA_ID_LIST list{};
};

// Puts one listener into a notification set for the length of a call.
class ListenerScope {
 public:
  ListenerScope(CNotificationBase& target, void* listener) : target_(target), listener_(listener) {
    target_.Register(CNotificationBase::Registry::Listeners, listener_);
  }
  ~ListenerScope() { target_.Unregister(CNotificationBase::Registry::Listeners, listener_); }
  ListenerScope(const ListenerScope&) = delete;
  ListenerScope& operator=(const ListenerScope&) = delete;

 private:
  CNotificationBase& target_;
  void* listener_;
};

}  // namespace backup

// The run both families share: the contents in their order, each section
// between its notifications, and the bookmark tree walk. The families differ
// in their filter, their run events and their content steps.
namespace backup {
class ContentRecordReader;
}

class CDECTHandler : public CDEHandlerBase {
 public:
  uint32_t Backup(uint32_t options, uint32_t contentBits, uint32_t subBits, uint32_t reserved,
                  const DEVICE_ACCESS_INFO* access) override;
  uint32_t Restore(uint32_t options, uint32_t contentBits, uint32_t subBits, uint32_t reserved,
                   const DEVICE_ACCESS_INFO* access) override;
  // Sets the adapter's flag, then the cancel event while a run is going; 0,
  // or ErrorUnexpected for a handler that was never opened.
  uint32_t Cancel() override;

  uint32_t WriteVersitRecord(const VERSIT_DATA* record);
  uint32_t WriteMmsRecord(const CA_MMS_DATA* record);

  // The filter after every section and between items: 0 unless the run is to stop.
  virtual uint32_t CheckCancel(uint32_t result) = 0;

 protected:
  using Step = std::function<uint32_t()>;

  CDECTHandler() { operNotify_.SetOwner(this); }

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

  // The busy event around a run, for the family whose Cancel waits on it.
  virtual void BeginRun() {}
  virtual void EndRun() {}

  virtual uint32_t BackupVersitContent(uint32_t contentType) = 0;
  virtual uint32_t BackupNotes() = 0;
  virtual uint32_t BackupMessages(uint32_t subBit, const DEVICE_ACCESS_INFO& access) = 0;
  virtual uint32_t BackupBookmarks(const DEVICE_ACCESS_INFO& access) = 0;
  virtual uint32_t RestoreVersitContent(uint32_t contentType) = 0;
  virtual uint32_t RestoreNotes() = 0;
  // The messages content between its begin and end notifications; its result after CheckCancel.
  virtual uint32_t RestoreMessageContent(uint32_t subBits, uint32_t fileSubBits, const DEVICE_ACCESS_INFO& access) = 0;
  virtual uint32_t RestoreBookmarks(const DEVICE_ACCESS_INFO& access) = 0;
  // Reads each listed item and writes it after a record count at the
  // current position, which is made to match what was written. The running
  // result after CheckCancel.
  virtual uint32_t CopyItems(CContentConnectionBase& content, COperationBuffer& buffer, const CA_ID_LIST& ids,
                             uint32_t contentBit, uint32_t detail, uint32_t format, uint32_t* written) = 0;

  // One section of a backup between its begin and end notifications; the
  // writer's raw result.
  uint32_t BackupSection(uint32_t content, uint32_t detail, const GUID& section, const Step& write);
  // Nothing when the file's masks lack the section.
  std::optional<uint32_t> RestoreSection(uint32_t content, uint32_t detail, const GUID& section, bool inFile,
                                         const Step& read, bool endCarriesResult = false);

  // The family's commit of what a restore step queued.
  virtual uint32_t CommitQueued(OpenedStep& step, uint32_t content, uint32_t detail) = 0;
  // Called after a step's Open, before its folder tree is read; a failure ends the step.
  virtual uint32_t AfterOpen(CContentConnectionBase&, uint32_t /*operation*/, uint32_t /*contentBit*/) {
    return ResultOk;
  }

  // The steps both families run alike, on the family's class for `method`.
  uint32_t BackupRootItems(uint32_t contentType, uint16_t method, uint32_t contentBit, uint32_t detail,
                           uint32_t format);
  uint32_t BackupBookmarkTree(uint16_t method);
  uint32_t RestoreRootVersits(uint32_t contentType, uint16_t method);
  uint32_t RestoreRootNotes(uint16_t method);
  uint32_t RestoreSmsFolders(uint16_t method);
  // Each folder's records go to the device folder of its name, from a tree
  // read for each folder or once for the step.
  uint32_t RestoreMmsFolders(uint16_t method, bool treePerFolder);
  uint32_t RestoreBookmarkFolders(uint16_t method);
  // Queues `count` versit records into the folder while CheckCancel allows;
  // the last record's result.
  uint32_t QueueVersits(backup::ContentRecordReader& reader, COperationBuffer& buffer, uint32_t folderId,
                        uint32_t count, uint32_t* queued);

  // The items a bookmark folder of its own holds.
  virtual uint32_t ListFolderItems(CContentConnectionBase& content, const CA_FOLDER_INFO& folder,
                                   backup::IdList& ids) {
    return content.GetIDList(folder.folderId, &ids.list);
  }
  uint32_t CountBookmarkItems(CContentConnectionBase& content, const CA_FOLDER_INFO& folder);
  uint32_t BackupBookmarkFolder(CContentConnectionBase& content, const CA_FOLDER_INFO& folder,
                                COperationBuffer& buffer);

  void Tell(uint32_t operation, uint32_t phase, uint32_t content, uint32_t detail, uint32_t value);
  void StartProgress(uint32_t count);

  CDEOperNotify operNotify_;

 private:
  // A section of a backup that did not reach the file, or one the file holds
  // that did not reach the phone, is a failure of the run even where the
  // filter lets the next contents go on (LosesSection): the run answers the
  // first one unless it stopped on a failure of its own.
  void KeepLoss(uint32_t result, bool restore);
  uint32_t Answer(uint32_t result) const;

  uint32_t firstLoss_ = ResultOk;
};

namespace backup {

inline bool IsFailure(uint32_t result) { return static_cast<int32_t>(result) < 0; }

// The larger of the records read into one zeroed block.
union ItemRecord {
  uint32_t size;
  VERSIT_DATA versit;
  CA_NOTE_DATA note;
  CA_MMS_DATA mms;
};

uint32_t RecordSize(uint32_t contentType, uint32_t format);
CA_ITEM_ID ItemIdIn(uint32_t folderId);
// How many of the two sub bits `subBits` holds.
uint32_t SelectedCount(uint32_t subBits, uint32_t first, uint32_t second);
const CA_FOLDER_INFO* DirectSubFolder(const CA_FOLDER_INFO& root, uint32_t folderId);
// Compared without regard to case.
const CA_FOLDER_INFO* DirectSubFolderNamed(const CA_FOLDER_INFO& root, const WCHAR* name);
// The open sub-item's payload end, or the section's when its extent is unknown.
uint64_t SubItemEnd(CFileAccess& file, uint32_t id);

}  // namespace backup
