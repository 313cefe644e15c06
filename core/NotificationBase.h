// The callback functions and listener objects of a handle object that reports
// events to its caller.
#pragma once

#include "core/AutoLock.h"
#include "core/PointerSet.h"

class CNotificationBase {
 public:
  // Which of the three sets an operation works on.
  enum class Registry {
    Callbacks,  // plain callback functions
    Listeners,  // listener objects of the exported listening functions
    Interfaces  // listener interfaces of the interface registrations
  };

  CNotificationBase() = default;
  // Forgets the registered pointers; never calls or frees what they point at.
  virtual ~CNotificationBase() = default;
  CNotificationBase(const CNotificationBase&) = delete;
  CNotificationBase& operator=(const CNotificationBase&) = delete;

  // Each takes the notification lock around its change.
  void Register(Registry registry, void* member);
  void Unregister(Registry registry, void* member);

  // Calls `visit` with every member of one set while holding the notification
  // lock from before the first call to after the last: no set changes under
  // the walk, and an Unregister that has returned guarantees that its member
  // is no longer being called.
  template <class Visit>
  void ForEachRegistered(Registry registry, Visit&& visit) {
    CAutoLock hold(NotificationLock());
    core::VisitEach(SetOf(registry), visit);
  }

  // One delivery walk: every callback, then every listener object, under one
  // hold of the notification lock from before the first call to after the
  // last, so that an Unregister that has returned on another thread
  // guarantees its member is called by no part of a walk begun before it.
  template <class VisitCallback, class VisitListener>
  void ForEachCallbackThenListener(VisitCallback&& visitCallback, VisitListener&& visitListener) {
    CAutoLock hold(NotificationLock());
    core::VisitEach(callbacks_, visitCallback);
    core::VisitEach(listeners_, visitListener);
  }

  // For families that hold the lock over more than one walk (listing, ending a find).
  CRITICAL_SECTION* NotificationLock() { return lock_.Native(); }

 private:
  core::PointerSet& SetOf(Registry registry);

  core::PointerSet callbacks_;
  core::PointerSet listeners_;
  core::PointerSet interfaces_;
  core::CriticalSection lock_;
};
