#include "core/HandleSets.h"

namespace core {

void HandleSet::Insert(void* address, HandleKind kind) {
  CAutoLock hold(lock_.Native());
  members_.emplace(address, kind);
}

void HandleSet::Erase(const void* address) {
  CAutoLock hold(lock_.Native());
  members_.erase(address);
}

bool HandleSet::Contains(const void* address) {
  CAutoLock hold(lock_.Native());
  return members_.contains(address);
}

bool HandleSet::Contains(const void* address, HandleKind kind) {
  CAutoLock hold(lock_.Native());
  auto found = members_.find(address);
  return found != members_.end() && found->second == kind;
}

size_t HandleSet::Count() {
  CAutoLock hold(lock_.Native());
  return members_.size();
}

void* HandleSet::First() {
  CAutoLock hold(lock_.Native());
  return members_.empty() ? nullptr : const_cast<void*>(members_.begin()->first);
}

void HandleSet::Clear() {
  CAutoLock hold(lock_.Native());
  members_.clear();
}

}  // namespace core

core::HandleSet& PimDeHandleSet() {
  static core::HandleSet set;
  return set;
}

core::HandleSet& CAHandleSet() {
  static core::HandleSet set;
  return set;
}

core::HandleSet& IEHandleSet() {
  static core::HandleSet set;
  return set;
}

core::HandleSet& FolderSyncHandleSet() {
  static core::HandleSet set;
  return set;
}

bool IsValidPimDeHandle(const void* handle) { return PimDeHandleSet().Contains(handle); }
bool IsValidPimDeHandle(const void* handle, core::HandleKind kind) { return PimDeHandleSet().Contains(handle, kind); }
bool IsValidIEHandle(const void* handle) { return IEHandleSet().Contains(handle); }
bool IsValidIEHandle(const void* handle, core::HandleKind kind) { return IEHandleSet().Contains(handle, kind); }
bool IsValidFolderSyncHandle(const void* handle) { return FolderSyncHandleSet().Contains(handle); }
