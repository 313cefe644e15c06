// Callback functions and listener, filter or resolver objects of the
// folder-synchronisation family and of the file finder's filter lists.
#pragma once

#include <cstdint>

#include "core/AutoLock.h"
#include "core/PointerSet.h"

class CSetBase {
 public:
  CSetBase() = default;
  // Forgets the registered pointers; never calls or frees what they point at.
  virtual ~CSetBase() = default;
  CSetBase(const CSetBase&) = delete;
  CSetBase& operator=(const CSetBase&) = delete;

  // Under the lock; a null pointer answers ErrorBadArgument. Adding a present
  // pointer keeps one copy; removing an absent one answers 0.
  uint32_t AddCallback(void* callback);
  uint32_t AddListener(void* listener);
  uint32_t RemoveCallback(void* callback);
  uint32_t RemoveListener(void* listener);

  // Call `visit` with each member, holding the lock for the whole walk so that
  // an add or remove on another thread waits until the walk is over.
  template <class Visit>
  void ForEachCallback(Visit&& visit) {
    CAutoLock hold(Lock());
    core::VisitEach(callbacks_, visit);
  }
  template <class Visit>
  void ForEachListener(Visit&& visit) {
    CAutoLock hold(Lock());
    core::VisitEach(listeners_, visit);
  }

  CRITICAL_SECTION* Lock() { return lock_.Native(); }

 private:
  static uint32_t Change(CRITICAL_SECTION* lock, core::PointerSet& set, void* member, bool add);

  core::PointerSet callbacks_;
  core::PointerSet listeners_;
  core::CriticalSection lock_;
};
