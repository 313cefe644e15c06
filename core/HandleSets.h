// The process-wide sets of live handle objects, one per family, and the
// lookups the exported functions make before they touch a handle.
//
// A handle is the address of the object that serves it. A set records, beside
// each address, the kind of object behind it, because one family's set holds
// objects of several kinds (a connection and its operations, a session and its
// finds): an export that expects one kind asks for it, so that a handle of the
// wrong kind is refused instead of reaching the wrong virtual table. Lookups
// never read through the pointer, so any value is safe to check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "core/AutoLock.h"

namespace core {

enum class HandleKind : uint8_t {
  PimHandler,
  BackupHandle,
  ContentConnection,
  ContentOperation,
  ContentFind,
  FileFindingSession,
  FileFind,
  FolderSync,
};

// Opened and closed handles and lookups come from several threads at once, so
// the set has a lock of its own. It is held only inside these members, never
// while an object's constructor, destructor or operation runs.
class HandleSet {
 public:
  HandleSet() = default;
  HandleSet(const HandleSet&) = delete;
  HandleSet& operator=(const HandleSet&) = delete;

  // An address already present stays once, with its first kind.
  void Insert(void* address, HandleKind kind);
  void Erase(const void* address);
  bool Contains(const void* address);
  bool Contains(const void* address, HandleKind kind);
  size_t Count();
  // The smallest address, or null when the set is empty.
  void* First();
  // Forgets every address; the objects are not touched.
  void Clear();

 private:
  std::map<const void*, HandleKind> members_;
  CriticalSection lock_;
};

}  // namespace core

// The four sets. Each is built on first use and destroyed when the library is
// unloaded; destroying a set never deletes the objects whose addresses it holds.
core::HandleSet& PimDeHandleSet();       // PIM handlers and backup handle objects
core::HandleSet& CAHandleSet();          // content-access connections, operations and finds
core::HandleSet& IEHandleSet();          // file-finding sessions and find handles
core::HandleSet& FolderSyncHandleSet();  // folder-synchronisation handles

// True when `handle` is the address of a live object of the family (and, where
// given, of that kind); the exports answer ErrorBadHandle otherwise.
bool IsValidPimDeHandle(const void* handle);
bool IsValidPimDeHandle(const void* handle, core::HandleKind kind);
bool IsValidIEHandle(const void* handle);
bool IsValidIEHandle(const void* handle, core::HandleKind kind);
bool IsValidFolderSyncHandle(const void* handle);
