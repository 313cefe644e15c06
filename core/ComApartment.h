// Joins the calling thread to a COM apartment for one scope.
#pragma once

#include "platform/Com.h"

namespace core {

// Joins the multithreaded apartment, or the apartment-threaded one when the
// thread already belongs to that kind (RPC_E_CHANGED_MODE); `hint` adds flags
// such as COINIT_SPEED_OVER_MEMORY to both attempts. Leaves the apartment at
// the end of the scope only when its own join answered exactly S_OK, so a
// thread that was in an apartment before stays in it.
class ComApartment {
 public:
  explicit ComApartment(DWORD hint = 0);
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  HRESULT joined_;
};

}  // namespace core
