// The catch clauses of every export of the stand-ins: a thrown result code is
// the answer, anything else is an unexpected failure. The export's call is
// one span of store looks (StoreChanges::CallScope).
#pragma once

#include <cstdint>

#include "include/RuvResultCodes.h"
#include "sim/phone/StoreChanges.h"

namespace sim {

template <class Body>
uint32_t Guarded(Body&& body) {
  const StoreChanges::CallScope call;
  try {
    return body();
  } catch (uint32_t code) {
    return code;
  } catch (...) {
    return ErrorUnexpected;
  }
}

inline void CheckPointer(const void* pointer) {
  if (pointer == nullptr) throw uint32_t{ErrorBadPointer};
}

}  // namespace sim
