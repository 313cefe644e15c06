// Joins the calling thread to a COM apartment for one scope.
#pragma once

#include "platform/Com.h"

namespace core {

// Joins the multithreaded apartment, or the apartment-threaded one when the
// thread already belongs to that kind (RPC_E_CHANGED_MODE); `hint` adds flags
// such as COINIT_SPEED_OVER_MEMORY to both attempts. Undoes its own join at
// the end of the scope when that join succeeded (S_OK, or S_FALSE for a thread
// that was in the apartment already, which is counted too), so the thread is
// left in the apartment it had before.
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
