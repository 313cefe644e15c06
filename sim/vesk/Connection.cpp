/*
 * Holds what one open connection remembers between calls, and reads the two store counts it is
 * compared with. Callers' threads and the layer's thread both use it, so each member function here
 * takes mutex_ for one short step and calls nobody outside while holding it. The layer copies the
 * listeners or callbacks, then asks again before each call whether the entry still stands.
 */
#include "sim/vesk/Connection.h"

#include "sim/phone/PhonebookStore.h"
#include "sim/phone/SmsStore.h"

#include <algorithm>
#include <utility>

namespace sim::vesk {

namespace {

template <class Member>
void Change(std::vector<Member>& members, Member member, bool on) {
  // A member is kept once however often it is added, so a single removal is enough to silence it.
  const bool present = std::find(members.begin(), members.end(), member) != members.end();
  if (on && !present) members.push_back(member);
  if (!on) std::erase(members, member);
}

template <class Member>
bool Contains(const std::vector<Member>& members, Member member) {
  return std::find(members.begin(), members.end(), member) != members.end();
}

}  // namespace

bool Connection::MarkLost() {
  std::lock_guard lock(mutex_);
  // The first call exchanges false for true and answers true; a later one finds true and answers
  // false, so the loss is queued once.
  return !std::exchange(lost_, true);
}

bool Connection::Lost() const {
  std::lock_guard lock(mutex_);
  return lost_;
}

void Connection::MarkClosed() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

bool Connection::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void Connection::Subscribe(uint32_t notificationId, bool on) {
  std::lock_guard lock(mutex_);
  if (on) {
    subscriptions_.insert(notificationId);
  } else {
    subscriptions_.erase(notificationId);
  }
}

bool Connection::Subscribed(uint32_t notificationId) const {
  std::lock_guard lock(mutex_);
  return subscriptions_.count(notificationId) != 0;
}

void Connection::ChangeListener(IVeskNotify* listener, bool on) {
  std::lock_guard lock(mutex_);
  Change(listeners_, listener, on);
}

void Connection::ChangeCallback(VESK_CALLBACK callback, bool on) {
  std::lock_guard lock(mutex_);
  Change(callbacks_, callback, on);
}

bool Connection::HasListener(IVeskNotify* listener) const {
  std::lock_guard lock(mutex_);
  // Asked before each call, because an earlier listener of the same delivery may have removed this
  // one or closed the connection.
  return !closed_ && Contains(listeners_, listener);
}

bool Connection::HasCallback(VESK_CALLBACK callback) const {
  std::lock_guard lock(mutex_);
  return !closed_ && Contains(callbacks_, callback);
}

std::vector<IVeskNotify*> Connection::Listeners() const {
  std::lock_guard lock(mutex_);
  return listeners_;
}

std::vector<VESK_CALLBACK> Connection::Callbacks() const {
  std::lock_guard lock(mutex_);
  return callbacks_;
}

bool Connection::Listened() const {
  std::lock_guard lock(mutex_);
  return !closed_ && (!listeners_.empty() || !callbacks_.empty());
}

void Connection::SeeDeliveries(uint64_t delivered) {
  std::lock_guard lock(mutex_);
  deliveriesSeen_ = delivered;
}

uint64_t Connection::NewDeliveries(uint64_t delivered) {
  std::lock_guard lock(mutex_);
  // A seen count of 5 and a store count of 8 give 3; a store count below the one seen gives 0,
  // where the unsigned subtraction would wrap.
  const uint64_t added = delivered > deliveriesSeen_ ? delivered - deliveriesSeen_ : 0;
  deliveriesSeen_ = delivered;
  return added;
}

uint64_t Connection::SeePhonebookChanges(uint64_t changes) {
  std::lock_guard lock(mutex_);
  return std::exchange(phonebookChangesSeen_, changes);
}

uint64_t PhonebookUserChanges(const Device& device) {
  try {
    return PhonebookStore(device).UserChanges();
  } catch (uint32_t) {
    // An exception that left the layer's thread would end the process, so a failed read becomes a
    // count.
    return 0;
  }
}

uint64_t NetworkDeliveries(const Device& device) {
  try {
    return SmsStore(device).Deliveries();
  } catch (uint32_t) {
    return 0;
  }
}

}  // namespace sim::vesk
