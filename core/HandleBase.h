// Bases that keep an object in its family's handle set for exactly its
// lifetime: from the moment the base constructor has run until the base
// destructor runs, so that no derived constructor, operation or destructor can
// run while the handle is invalid, and the handle is invalid for the exports as
// soon as the destructor chain reaches the base.
//
// The base must be the first base of the handle class, so that the object's
// address is the handle.
#pragma once

#include <cstdint>

#include "core/HandleSets.h"
#include "core/SetBase.h"

namespace core {

// The common form of the handle bases of the families whose handles have the
// two notification hooks; `FamilySet` names the family's set.
template <HandleSet& (*FamilySet)()>
class FamilyHandle {
 public:
  virtual ~FamilyHandle() { FamilySet().Erase(this); }
  FamilyHandle(const FamilyHandle&) = delete;
  FamilyHandle& operator=(const FamilyHandle&) = delete;

  virtual uint32_t StartNotifications() { return 0; }
  // Close-all calls this before it deletes the object.
  virtual uint32_t StopNotifications() { return 0; }

 protected:
  explicit FamilyHandle(HandleKind kind) { FamilySet().Insert(this, kind); }
};

// Closes every object still in the family's set, each with its
// StopNotifications and then deleted, for a family's last terminate; an object
// with a call inside is closed when that call has left.
template <HandleSet& (*FamilySet)()>
void CloseAllHandles() {
  FamilySet().CloseAll([](void* address) {
    auto* handle = static_cast<FamilyHandle<FamilySet>*>(address);
    handle->StopNotifications();
    delete handle;
  });
}

}  // namespace core

// PIM handlers and backup handle objects.
class CHandleBase : public core::FamilyHandle<PimDeHandleSet> {
 protected:
  using FamilyHandle::FamilyHandle;
};

// File-finding sessions and find handles.
class CHandleBaseIE : public core::FamilyHandle<IEHandleSet> {
 protected:
  using FamilyHandle::FamilyHandle;
};

// The folder-synchronisation handle: its callback and listener sets, and its
// place in the family's set.
class CHandleBase2 : public CSetBase {
 public:
  CHandleBase2() { FolderSyncHandleSet().Insert(this, core::HandleKind::FolderSync); }
  ~CHandleBase2() override { FolderSyncHandleSet().Erase(this); }
};

// Closes every file-finding handle still open (the family's last terminate).
void CloseAllIEHandles();
