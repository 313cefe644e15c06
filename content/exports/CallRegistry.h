// The calls in progress on a family's handles (content access, file finding).
//
// An export that has passed its handle check counts itself in CaCallCounter
// and on its handle (an operation's call also on the operation's connection,
// which the operation uses). An object is closed and freed only once no call
// is inside it any more: a close that finds calls inside (CAAPI_Terminate
// after its wait, or a close from another thread or a listener) marks the
// object closed, so that no further call enters, and the last call that
// leaves it runs the close. A close that falls to the object's own
// notification thread (a listener closing from its delivery) runs on a
// finaliser thread of its own instead, since the object's end waits for that
// thread; it counts as a call in progress until it is done.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>

#include "core/HandleSets.h"

class CVeskThread;

namespace content {

class CallRegistry {
 public:
  // What the registry needs of a family: its handle set, the close of one
  // object at the family's last terminate, and the close of all of them.
  struct Family {
    core::HandleSet& (*handleSet)();
    void (*closeAndDelete)(void* handle);
    void (*closeAllHandles)();
  };

  // The content-access family's registry.
  static CallRegistry& Instance();
  explicit CallRegistry(Family family) : family_(family) {}

  // Enters a call on a live handle of one of `kinds`, not yet closed; the
  // kind found, or ErrorBadHandle thrown.
  core::HandleKind Enter(void* handle, std::initializer_list<core::HandleKind> kinds);
  void Leave(void* handle);
  // CaCallCounter: calls between Enter and Leave.
  uint32_t CallsInProgress() const { return calls_.load(); }

  // An operation begun by CABeginOperation on `connection`: its calls count on
  // the connection too, and it closes with the connection.
  void AddOperation(void* operation, void* connection);
  // Called by a call inside `handle`: no new call enters it, and `close` runs
  // when the last call inside it (the caller's own included) has left.
  // `worker` is the object's notification thread, if it has one.
  void Retire(void* handle, std::function<void()> close, const CVeskThread* worker = nullptr);
  // A family's terminate on its use count: lowers it and answers its new
  // value; whenever it is 0 afterwards, waits (at most 30 times 1000 ms) for
  // the calls still inside, then CloseAll.
  uint32_t Terminate(std::atomic<uint32_t>& useCount);
  // The family's last terminate: every object without a call inside is closed
  // now (its slot 2, then deleted); the others when their calls return.
  void CloseAll();

 private:
  struct Entry {
    uint32_t calls = 0;
    bool retired = false;
    std::function<void()> close;
    const CVeskThread* worker = nullptr;
  };

  bool IsRetired(void* handle) const;
  void* OwnerOf(void* handle) const;
  // One call fewer; the close to run when that was the last call of a retired handle.
  std::function<void()> Drop(void* handle);
  // Forgets the handle and, for a connection, the operations begun on it.
  void Forget(void* handle);
  // What starts `close` on a thread of its own; the close counts in
  // CaCallCounter from now until it has returned.
  std::function<void()> OnFinaliserThread(std::function<void()> close);

  const Family family_;
  mutable std::mutex lock_;
  std::map<const void*, Entry> entries_;
  std::map<const void*, void*> owners_;  // operation -> connection
  bool closingAll_ = false;
  std::atomic<uint32_t> calls_{0};
};

// The frame's handle check and in-call count for one export call.
class RegisteredCall {
 public:
  RegisteredCall(CallRegistry& registry, void* handle, std::initializer_list<core::HandleKind> kinds)
      : registry_(registry), handle_(handle), kind_(registry.Enter(handle, kinds)) {}
  ~RegisteredCall() { registry_.Leave(handle_); }
  RegisteredCall(const RegisteredCall&) = delete;
  RegisteredCall& operator=(const RegisteredCall&) = delete;

  core::HandleKind Kind() const { return kind_; }

 private:
  CallRegistry& registry_;
  void* handle_;
  core::HandleKind kind_;
};

// One call of the content-access family.
class CaCall : public RegisteredCall {
 public:
  CaCall(void* handle, std::initializer_list<core::HandleKind> kinds)
      : RegisteredCall(CallRegistry::Instance(), handle, kinds) {}
};

}  // namespace content
