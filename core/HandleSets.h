// The process-wide sets of live handle objects, one per family, the lookups
// the exported functions make before they touch a handle, and the calls in
// progress inside each object.
//
// A handle is the address of the object that serves it. A set records, beside
// each address, the kind of object behind it, because one family's set holds
// objects of several kinds (a connection and its operations, a session and its
// finds): an export that expects one kind asks for it, so that a handle of the
// wrong kind is refused instead of reaching the wrong virtual table. Lookups
// never read through the pointer, so any value is safe to check.
//
// Calls inside an object: an export that has passed its handle check, and a
// delivery to the caller's callbacks and listeners on whichever thread it
// runs (the object's notification thread, the connectivity layer's thread, a
// stand-in's thread), count as calls inside the object (a call inside an
// object that another one owns, such as an operation of a connection, counts
// inside the owner too). A close made while calls are inside takes the object
// out of the set at once, so that no further call or delivery enters it, and
// the close runs when the last call has left; the owner's count drops only
// after the owned object's close has run, so an owner outlives what it owns.
// A close that falls to a delivery's end runs on a thread of its own: the
// delivering thread may be the one the close waits for. No lock of the set is
// held while a close, a delivery or an object's operation runs.
//
// Of several closes of one member only the first retires it; the set tells
// each close whether it was that one. An open counts as a call inside each
// object it puts into the set, from the moment the object is in it until the
// open returns, so that a close-all made meanwhile closes the object only once
// the open is done with it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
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

class HandleSet {
 public:
  HandleSet() = default;
  HandleSet(const HandleSet&) = delete;
  HandleSet& operator=(const HandleSet&) = delete;

  // An address already present stays once, with its first kind. Inside an
  // open on this thread (BeginOpen), the member counts a call of the open.
  void Insert(void* address, HandleKind kind);
  // Forgets the address (the object's destructor), with the call of an open
  // that failed.
  void Erase(const void* address);
  // Live members only: a member being closed is no longer in the set.
  bool Contains(const void* address);
  bool Contains(const void* address, HandleKind kind);
  size_t Count();
  // Takes a live member without calls inside out of the set, for the caller
  // to delete; false when it is not such a member (another close has it).
  bool Take(const void* address);

  // Calls inside `owned` count inside `owner` too (those already inside it
  // from now on), and `owner` closes only after `owned` has.
  void SetOwner(const void* owned, const void* owner);

  // An open on this thread: the members it inserts until EndOpen count a call
  // each, which EndOpen leaves (running a close that waits for it).
  void BeginOpen();
  void EndOpen();

  // Enters an export call on a live member of one of `kinds` whose owner is
  // live; the kind found, or ErrorBadHandle thrown.
  HandleKind EnterCall(const void* address, std::initializer_list<HandleKind> kinds);
  // Enters a delivery on a live member; false when it is not one (closed or
  // closing), and then nothing is to be delivered.
  bool EnterDelivery(const void* address);
  // Leaves a call or a delivery; runs the close that was waiting for it.
  void Leave(const void* address, bool delivery);
  // Called from inside a call on `address`: the member leaves the set now and
  // `close`, which deletes the object, runs when the last call has left. True
  // for the call that retired it; false when another close had already.
  bool Retire(const void* address, std::function<void()> close);
  // Calls and deliveries inside members, and closes still running, on every
  // thread but the calling one (whose own calls cannot end while it waits).
  uint32_t CallsInProgressElsewhere() const;
  // The calls and deliveries the calling thread has inside `address`, those
  // inside the members it owns among them: a close that waited for them would
  // wait for itself.
  uint32_t CallsOnThisThreadInside(const void* address) const;

  // The family's last terminate: every member is closed with `close` (which
  // deletes it), at once when no call is inside, else when its last call
  // leaves. A close may delete further members (a connection its
  // operations), so the first live member is taken again each round, for at
  // most as many rounds as there were members.
  void CloseAll(const std::function<void(void*)>& close);

 private:
  struct Member {
    HandleKind kind;
    uint32_t calls = 0;
    bool retired = false;
    const void* owner = nullptr;
    std::function<void()> close;
  };

  bool IsLive(const void* address) const;
  // One call more inside `member` (at `address`) and its owner, on this thread.
  void CountCall(const void* address, Member& member);
  // Drops `address` from this thread's open under way; false when that open
  // did not insert it.
  bool ForgetOpenLocked(const void* address);
  // One call fewer on `address`; what is to run now: its close when that was
  // the last call of a retired member (the owner's count dropped after it),
  // else the owner's drop.
  std::function<void()> DropLocked(const void* address);
  // Runs `work` on a thread of its own, counted as a call until it is done;
  // AwaitClosesApart waits for that thread.
  void RunApart(std::function<void()> work);

  std::map<const void*, Member> members_;
  std::atomic<uint32_t> calls_{0};
  CriticalSection lock_;
};

// A close left to the end of the delivery it was made from counts from its
// close call until it has run (or was dropped).
void DeferClose();
void DeferredCloseEnded();

// Waits until every close left to a delivery and every close run apart, in
// any set, has ended, unless the calling thread is inside a call or a
// delivery (a close may be waiting for it). The last uninitialisation and
// the library's unload call it, so that no such thread outlives what it uses.
void AwaitClosesApart();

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
