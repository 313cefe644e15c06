// CDECTHandler: what the item-level (content-transfer) handlers of both
// phone families share: the progress adapter they put into the content
// layer's listener sets, their Cancel, and the record writers over the open
// section. The owners below hold what the content classes hand out for the
// length of one step.
#pragma once

#include <cstdint>
#include <memory>

#include "RuvContentAccess.h"
#include "backup/DEHandlerBase.h"
#include "backup/DEOperNotify.h"
#include "content/ContentConnectionBase.h"
#include "content/OperationBuffer.h"

class CDECTHandler : public CDEHandlerBase {
 public:
  // Sets the adapter's flag, then the cancel event while a run is going; 0,
  // or ErrorUnexpected for a handler that was never opened.
  uint32_t Cancel() override;

  uint32_t WriteVersitRecord(const VERSIT_DATA* record);
  uint32_t WriteMmsRecord(const CA_MMS_DATA* record);

 protected:
  CDECTHandler() { operNotify_.SetOwner(this); }

  CDEOperNotify operNotify_;
};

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
