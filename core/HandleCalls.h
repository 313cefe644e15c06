// Scopes that count a call or a delivery inside a handle object of a family's
// set, so that a close made meanwhile, on any thread, waits for it to leave
// (see HandleSet).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "core/HandleSets.h"

namespace core {

// The frame's handle check and in-call count for one export call: throws
// ErrorBadHandle unless `handle` is a live member of one of `kinds`.
class HandleCall {
 public:
  HandleCall(HandleSet& set, const void* handle, std::initializer_list<HandleKind> kinds)
      : set_(set), handle_(handle), kind_(set.EnterCall(handle, kinds)) {}
  ~HandleCall() {
    if (!left_) set_.Leave(handle_, false);
  }
  HandleCall(const HandleCall&) = delete;
  HandleCall& operator=(const HandleCall&) = delete;

  HandleKind Kind() const { return kind_; }

  // The close of the handle, the one way every family's close and end takes
  // it: retires the handle with `close` (which ends and deletes the object
  // and answers the close's result), or throws ErrorBadHandle when another
  // close retired it first. `beforeWait` then runs, still inside the object
  // (to cancel work in progress that the close would wait for), and the call
  // leaves. The close runs once the last call and delivery inside the object
  // have left; this call waits for that and answers the close's result,
  // unless this thread is itself inside the object (a close from one of its
  // deliveries), which cannot end while it waits: then the close is left to
  // the last of them and this call answers 0.
  uint32_t Close(std::function<uint32_t()> close, const std::function<void()>& beforeWait = nullptr);

 private:
  HandleSet& set_;
  const void* handle_;
  HandleKind kind_;
  bool left_ = false;
};

// An export that makes handle objects: each object it puts into `set` counts
// as a call inside it until the export returns (see HandleSet::BeginOpen).
class OpenCall {
 public:
  explicit OpenCall(HandleSet& set) : set_(set) { set_.BeginOpen(); }
  ~OpenCall() { set_.EndOpen(); }
  OpenCall(const OpenCall&) = delete;
  OpenCall& operator=(const OpenCall&) = delete;

 private:
  HandleSet& set_;
};

// One delivery to the caller's callbacks and listeners of `handle`, from the
// first call to the last and whatever the delivering thread does with the
// object afterwards. When the object is closed or closing, Entered() is false
// and nothing may be delivered or touched.
class Delivery {
 public:
  Delivery(HandleSet& set, const void* handle) : set_(set), handle_(handle), entered_(set.EnterDelivery(handle)) {}
  ~Delivery() {
    if (entered_) set_.Leave(handle_, true);
  }
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  bool Entered() const { return entered_; }

 private:
  HandleSet& set_;
  const void* handle_;
  bool entered_;
};

// A family's terminate on its use count: lowers it (never below 0) and
// answers its new value. The call that brings it to 0 first waits, at most 30
// times 1000 ms, for the calls and deliveries still inside the family's
// objects on other threads (a terminate made from inside one cannot wait for
// it), then closes every object with `closeAll`.
uint32_t TerminateFamily(std::atomic<uint32_t>& useCount, HandleSet& set, void (*closeAll)());

}  // namespace core
