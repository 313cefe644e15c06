/*
 * Funnels four registration calls into one locked change to either of two pointer sets, which
 * share a single lock.
 */
#include "core/SetBase.h"

#include "RuvResultCodes.h"

uint32_t CSetBase::AddCallback(void* callback) { return Change(Lock(), callbacks_, callback, true); }
uint32_t CSetBase::AddListener(void* listener) { return Change(Lock(), listeners_, listener, true); }
uint32_t CSetBase::RemoveCallback(void* callback) { return Change(Lock(), callbacks_, callback, false); }
uint32_t CSetBase::RemoveListener(void* listener) { return Change(Lock(), listeners_, listener, false); }

uint32_t CSetBase::Change(CRITICAL_SECTION* lock, core::PointerSet& set, void* member, bool add) {
  CAutoLock hold(lock);
  // Checked for removals too, so a bad pointer is refused there instead of being answered like an
  // absent one.
  if (IsBadCodePtr(member)) return ErrorBadArgument;
  if (add) {
    set.insert(member);
  } else {
    set.erase(member);
  }
  return ResultOk;
}
