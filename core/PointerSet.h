// The ordered set of untyped pointers in which handle objects keep their
// callers' callback functions and listener objects.
#pragma once

#include <set>

namespace core {

// Ordered by address; inserting a present pointer keeps one copy. The pointers
// are never owned.
using PointerSet = std::set<void*>;

// Calls `visit` with each member in address order. The walk steps to the next
// member by value, so a member erased by `visit` itself (on the thread that
// holds the owner's lock) ends neither the walk nor the process.
template <class Visit>
void VisitEach(const PointerSet& set, Visit&& visit) {
  for (auto at = set.begin(); at != set.end();) {
    void* member = *at;
    visit(member);
    at = set.upper_bound(member);
  }
}

}  // namespace core
