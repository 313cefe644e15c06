/*
 * Changes the registered pointer sets under the same lock that the delivery walks hold.
 */
#include "core/NotificationBase.h"

void CNotificationBase::Register(Registry registry, void* member) {
  CAutoLock hold(NotificationLock());
  SetOf(registry).insert(member);
}

void CNotificationBase::Unregister(Registry registry, void* member) {
  CAutoLock hold(NotificationLock());
  SetOf(registry).erase(member);
}

// Takes no lock itself: callers hold the notification lock while they use the reference.
core::PointerSet& CNotificationBase::SetOf(Registry registry) {
  switch (registry) {
    case Registry::Callbacks:
      return callbacks_;
    case Registry::Listeners:
      return listeners_;
    case Registry::Interfaces:
      break;
  }
  return interfaces_;
}
