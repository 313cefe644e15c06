// CDEOperNotify: the listener an item-level handler puts straight into the
// listener set of a content object or an operation buffer. Each report of
// the content layer becomes a progress notification of the owning handler,
// and the handler's cancel request goes back as the answer ErrorCancelled,
// which stops a listing or a commit.
//
// Cancel arrives from another thread while the content layer reports on its
// own: the flags and values are single words, read and written atomically.
#pragma once

#include <atomic>
#include <cstdint>

#include "RuvContentAccess.h"

class CDEHandlerBase;

class CDEOperNotify : public ICANotify, public ICAOperationNotify {
 public:
  CDEOperNotify() = default;
  ~CDEOperNotify() { owner_.store(nullptr); }
  CDEOperNotify(const CDEOperNotify&) = delete;
  CDEOperNotify& operator=(const CDEOperNotify&) = delete;

  uint32_t SetOwner(CDEHandlerBase* owner);
  // The content, detail and operation every later notification carries.
  uint32_t SetOperation(uint32_t content, uint32_t detail, uint32_t operation);
  // From then on a commit's progress passes the reported value on as it is.
  void ClearComputedProgress() { computedProgress_.store(0); }
  // At the start of each run: cancel flag, content, detail and operation 0.
  void Reset();
  uint32_t SetCancel();
  uint32_t IsCancelled(uint32_t* out) const;

  // A listing or commit event of a connection; only event 1 is passed on.
  uint32_t OnEvent(uint32_t code, uint32_t value, uint32_t reserved) override;
  // One record of an operation buffer's commit.
  uint32_t OnProgress(uint32_t kind, uint32_t index, uint32_t count, uint32_t value, void* unused) override;

 private:
  uint32_t Answer() const;

  std::atomic<CDEHandlerBase*> owner_{nullptr};
  std::atomic<uint32_t> content_{0};
  std::atomic<uint32_t> detail_{0};
  std::atomic<uint32_t> operation_{0};
  std::atomic<uint32_t> computedProgress_{1};
  std::atomic<uint32_t> cancel_{0};
};
