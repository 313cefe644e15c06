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

#include "core/ComApartment.h"
#include "core/Guarded.h"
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

// Deletes every object still in the family's set, each after its
// StopNotifications, for a family's last terminate. An object's operation may
// delete further members (a connection deletes its operations), so the set is
// read again from its first member each round, for at most as many rounds as
// the set had members at the start; then the set is emptied. A failure ends the
// walk and is not passed on.
template <HandleSet& (*FamilySet)()>
void CloseAllHandles() {
  ComApartment apartment;
  HandleSet& set = FamilySet();
  Guarded([&] {
    for (size_t rounds = set.Count(); rounds > 0; --rounds) {
      auto* handle = static_cast<FamilyHandle<FamilySet>*>(set.First());
      if (handle == nullptr) break;
      handle->StopNotifications();
      delete handle;
    }
  });
  set.Clear();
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
