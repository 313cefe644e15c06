// The live-handle base of every object of the content-access family:
// connections, operations and find handles are in CAHandleSet for exactly
// their lifetime.
#pragma once

#include <initializer_list>

#include "core/HandleBase.h"
#include "core/HandleCalls.h"

class CHandleBaseCA : public core::FamilyHandle<CAHandleSet> {
 protected:
  using FamilyHandle::FamilyHandle;
};

// True when `handle` is the address of a live object of the family (and,
// where given, of that kind). Never reads through the pointer.
bool IsValidCAHandle(const void* handle);
bool IsValidCAHandle(const void* handle, core::HandleKind kind);

// The family's last terminate: every object still in the set gets its slot 2
// and is deleted, whatever the order (one with a call or a delivery inside
// once that has left); a connection deletes its operations with its slot 2,
// so the walk starts again from the first object each time.
void CloseAllCAHandles();

namespace content {

// An export call on a handle of the family (see core::HandleCall).
class CaCall : public core::HandleCall {
 public:
  CaCall(const void* handle, std::initializer_list<core::HandleKind> kinds) : HandleCall(CAHandleSet(), handle, kinds) {}
};

}  // namespace content
