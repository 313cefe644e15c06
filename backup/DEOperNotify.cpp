/*
 * Turns the content layer's reports into progress notifications of the owning handler, stamped
 * with the content, detail and operation last set, and hands a pending cancel back as the answer.
 * SetCancel only raises a flag, so a cancel takes effect at the next report that is answered with
 * it.
 */
#include "backup/DEOperNotify.h"

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/DEHandlerBase.h"
#include "core/Guarded.h"

uint32_t CDEOperNotify::SetOwner(CDEHandlerBase* owner) {
  owner_.store(owner);
  return ResultOk;
}

uint32_t CDEOperNotify::SetOperation(uint32_t content, uint32_t detail, uint32_t operation) {
  content_.store(content);
  detail_.store(detail);
  operation_.store(operation);
  return ResultOk;
}

// The owner and the computed-progress choice outlive a reset.
void CDEOperNotify::Reset() {
  cancel_.store(0);
  SetOperation(0, 0, 0);
}

uint32_t CDEOperNotify::SetCancel() {
  cancel_.store(1);
  return ResultOk;
}

uint32_t CDEOperNotify::IsCancelled(uint32_t* out) const {
  return core::Guarded([&] {
    core::CheckPointer(out);
    *out = cancel_.load();
  });
}

uint32_t CDEOperNotify::Answer() const { return cancel_.load() != 0 ? ErrorCancelled : ResultOk; }

uint32_t CDEOperNotify::OnEvent(uint32_t code, uint32_t value, uint32_t) {
  return core::Guarded([&]() -> uint32_t {
    if (code != CaEventListProgress) return ResultOk;
    CDEHandlerBase* owner = owner_.load();
    if (owner == nullptr) return Answer();
    owner->NotifyProgress(operation_.load(), DEPhaseProgress, content_.load(), detail_.load(), value,
                                  nullptr);
    return Answer();
  });
}

uint32_t CDEOperNotify::OnProgress(uint32_t, uint32_t, uint32_t, uint32_t value, void*) {
  return core::Guarded([&]() -> uint32_t {
    CDEHandlerBase* owner = owner_.load();
    if (owner == nullptr) return ResultOk;
    // A step of 0.0 takes the percentage from the owner; the reported value is used only after
    // ClearComputedProgress.
    const uint32_t percent = computedProgress_.load() != 0 ? owner->AdvanceProgress(0.0, nullptr) : value;
    owner->NotifyProgress(operation_.load(), DEPhaseProgress, content_.load(), detail_.load(), percent, nullptr);
    return Answer();
  });
}
